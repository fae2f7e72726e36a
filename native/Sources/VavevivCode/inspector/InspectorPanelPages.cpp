// The inspector panel's paged texts: a page reply drawn with its label and its Next Page and
// Previous requests, the file line each page starts at, going to a line, and the tint of the lines
// that changed since the last commit.
#include <algorithm>
#include <cmath>
#include <utility>

#include <QApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "VavevivCode/inspector/InspectorPanel.hpp"

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/foundation/StyledTextFormats.hpp"
#include "VavevivCode/inspector/RecentChangeTint.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::app {
namespace {

constexpr int kPageReportPointSize = 14;
// Used for both the highlighted text and the view's fixed-width font, so that the two agree in
// size.
constexpr double kPageCodePointSize = 12;
constexpr double kKibibyte = 1024;
constexpr std::string_view kActivityRecorded =
    "Workspace activity recorded · Reload to update preview";

} // namespace

// Lets the inspector model judge the reply before anything is drawn. A failure is reported, and a
// dropped reply or one answered by asking for the first page leaves the screen as it is.
void InspectorPanel::showPage(const std::string& method, const core::Json& reply,
                              std::int64_t offset, const std::vector<std::int64_t>& trail) {
    using Kind = core::InspectorModel::PageReply::Kind;
    auto outcome = workspace().inspector().acceptPageReply(method, reply, offset, trail);
    switch (outcome.kind) {
    case Kind::failed: inspectionFailed(outcome.message, outcome.initial); return;
    case Kind::dropped:
    case Kind::firstPageRequested: return;
    case Kind::show: break;
    }
    renderTextPage(outcome.request, *outcome.page);
    // Comes after drawing because textPageShown reads shownTextPage, and because renderTextPage
    // scrolls to the top, which would undo a restored position.
    if (method == "files.read") textPageShown();
}

// Replaces the text and then everything that depends on it: edit state, buttons, tint, label and
// paging. Jumps to a line come last, as they need the new text and its first file line.
void InspectorPanel::renderTextPage(const core::PageRequest& request, const core::TextPage& page) {
    const auto& method = request.method;
    const bool fileRead = method == "files.read";
    // A baseline goes above the page text with an empty line between them: "A" and "B" give "A",
    // an empty line, then "B".
    std::string text = page.baseline ? *page.baseline + "\n\n" + page.text : page.text;
    // The test looks at page.text, not at the joined text, so for an empty comparison the message
    // also takes the place of a baseline.
    if (method == "changes.read" && page.text.empty()) text = "No changes in this comparison.";

    // The old tint and change list refer to lines of the previous text. They are cleared before
    // the new text goes in; new ones arrive later, when the diff has been loaded.
    recentChanges = {};
    pageChanges = {};
    inspection->setExtraSelections({});
    if (fileRead || method == "changes.read") {
        const auto styled = core::CodeOutline::highlight(
            std::string_view(text), method == "changes.read", kPageCodePointSize);
        QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        code.setPointSizeF(kPageCodePointSize);
        inspectionLoading = true;
        inspection->setFont(code);
        inspection->document()->setDefaultFont(code);
        StyledTextFormats::fill(*inspection->document(), styled,
                                StyledTextFormats::appearanceOf(inspector->window()->palette()));
        inspectionLoading = false;
    } else {
        setInspectionPlainText(qt(text), kPageReportPointSize, false);
    }
    const bool binary = page.binary == true;
    fileGuideButton->setText(QStringLiteral("Explain This"));
    fileGuideButton->setVisible(fileRead && !binary);

    // Null when the request names no path; the shown page then records an empty one, and no tint
    // is loaded.
    const auto* path = request.path();
    const bool editable = core::PageRules::editable(request, page);
    inspection->setReadOnly(!editable);
    editorDirty = false;
    // The text as read is what undo returns to as unmodified.
    inspection->document()->setModified(false);
    // Save is visible for an editable page but starts disabled, since the text has just been read
    // and nothing has been edited.
    saveFileButton->setVisible(editable);
    saveFileButton->setEnabled(false);
    // Filled before the diff is requested and before any jump below, because goToLine and the diff
    // callback take the page's first file line from here.
    shownTextPage = ShownTextPage{method,          path ? *path : std::string(),
                                  page.offset,     page.size,
                                  page.revision,   editable,
                                  request.lineBase};
    shownPageRequest = request;

    // When the page is shown to restore a position, the cursor is left to restoreTextViewport; any
    // other file page starts at the top.
    if (fileRead && !workspace().inspector().lastPageRestores())
        inspection->moveCursor(QTextCursor::Start);
    inspection->verticalScrollBar()->setValue(0);

    // The tint names file lines, so it needs the line the page starts at.
    const bool tintable = fileRead && !binary && path != nullptr && request.lineBase.has_value();
    highlightChangesButton->setVisible(tintable);
    // The user's choice carries over from page to page. The jump button stays hidden until the
    // diff shows that this page has changes.
    highlightChangesButton->setChecked(highlightRecentChanges);
    jumpToChangesButton->hide();
    if (tintable) loadRecentChangeHighlights(*path);

    auto label = qt(core::PageRules::label(page, fileRead && editable));
    setPageLabel(label);
    if (method == "context.history" && page.observedAt) {
        const auto observed = QLocale().toString(
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*page.observedAt)),
            QLocale::ShortFormat);
        // Built while label still holds the full text, because the label itself is shortened just
        // below.
        const auto tooltip = label + QStringLiteral(" · Observed ") + observed +
                             QStringLiteral(" · Find searches this page");
        if (page.size == 0) {
            label = QStringLiteral("No messages · Read only");
        } else {
            // Rounds up, so a single byte already counts as 1 KiB. With nextOffset 1500 and size
            // 10240 the label reads "2 / 10 KiB".
            const auto kib = [](std::int64_t bytes) {
                return QString::number(
                    static_cast<std::int64_t>(std::ceil(static_cast<double>(bytes) / kKibibyte)));
            };
            label = kib(page.nextOffset) + QStringLiteral(" / ") + kib(page.size) +
                    QStringLiteral(" KiB");
        }
        setPageLabel(label, tooltip);
    }

    // The paging callbacks are kept after this call returns, so they hold a guarded handle to the
    // panel and their own copy of the request instead of references to locals.
    const auto self = guard();
    const auto next = core::PageRules::next(request, page);
    moreButton->setVisible(next.has_value());
    moreButton->setEnabled(next.has_value());
    nextChunk = next ? std::function<void()>([self, next = *next] {
        if (self) self->requestPage(next);
    })
                     : nullptr;
    const auto previous = core::PageRules::previous(request, page);
    previousButton->setEnabled(previous.has_value());
    // On the first of several pages the button is visible but disabled, because there is more text
    // though no earlier page.
    previousButton->setVisible(previous.has_value() || page.more);
    previousChunk = previous ? std::function<void()>([self, previous = *previous] {
        if (self) self->requestPage(previous);
    })
                             : nullptr;
    if (const auto notice = core::PageRules::truncationNotice(method, page); !notice.empty())
        workspace().showNotice(notice);

    // A line asked for before the page arrived: on this page, or on a later one.
    if (followingLine && fileRead && path && followingLine->first == *path && request.lineBase) {
        const auto lastLine = *request.lineBase + page.lineFeeds();
        // The wanted line lies further on, so the next page is requested and the method returns
        // before pendingLineJump is taken. This repeats page by page until the line is reached or
        // no page follows; in that case goToLine settles on the last line.
        if (followingLine->second > lastLine && next) {
            nextPage();
            return;
        }
        followingLine.reset();
    }
    // The exchange empties the member before jumping, so the jump happens once and not again on
    // the next page.
    if (const auto jump = std::exchange(pendingLineJump, std::nullopt))
        goToLine(jump->first, jump->second);
}

// Both buttons are disabled while the request is out, to keep a second click from asking again;
// renderTextPage sets them anew for the page that arrives.
void InspectorPanel::requestPage(core::PageRequest request) {
    moreButton->setEnabled(false);
    previousButton->setEnabled(false);
    workspace().inspector().requestPage(std::move(request));
}

// Two notes are left for renderTextPage: followingLine, with the path, keeps it paging until the
// line is in reach, and pendingLineJump, with the column, places the cursor on that page.
void InspectorPanel::inspectFileLine(const std::string& path, std::int64_t line,
                                     std::optional<std::int64_t> column) {
    inspect({core::InspectionDestination::Kind::file, path, false}, true);
    followingLine = std::make_pair(path, line);
    pendingLineJump = std::make_pair(line, column);
}

// --- Lines ------------------------------------------------------------------------------------

void InspectorPanel::goToLine(std::int64_t line, std::optional<std::int64_t> column) {
    const auto text = inspection->toPlainText();
    // With no text there is no line to go to, and the method returns before it opens the
    // inspector.
    if (text.isEmpty()) return;
    centerInspectorOpen = true;
    window_->adapt();
    // A file line becomes a line of the page shown when the page's first line is known.
    if (shownTextPage && shownTextPage->lineBase) line = line - *shownTextPage->lineBase + 1;
    const auto lines = text.split(QLatin1Char('\n'));
    const auto count = static_cast<std::int64_t>(lines.size());
    line = std::clamp<std::int64_t>(line, 1, count);
    qsizetype start = 0;
    for (std::int64_t i = 0; i + 1 < line; ++i)
        start += lines[static_cast<qsizetype>(i)].size() + 1;
    const auto length = lines[static_cast<qsizetype>(line - 1)].size();
    // One column past the last character is allowed, so an empty line still has column 1.
    const auto col = std::clamp<std::int64_t>(column.value_or(1), 1, length + 1);
    const auto at = std::min<qsizetype>(start + static_cast<qsizetype>(col) - 1, text.size());
    QTextCursor cursor(inspection->document());
    cursor.setPosition(static_cast<int>(at));
    // Selects the one character at the target so that it stands out. At the end of a line there is
    // none left, and just the cursor is placed.
    if (col <= length) cursor.setPosition(static_cast<int>(at) + 1, QTextCursor::KeepAnchor);
    inspection->setTextCursor(cursor);
    inspection->ensureCursorVisible();
    inspection->setFocus(Qt::OtherFocusReason);
}

void InspectorPanel::selectDeclaration(const core::CodeDeclaration& declaration) {
    // The outline was made from the page on screen, so its range and line are the page's own,
    // not the file's: no page base applies.
    const auto text = inspection->toPlainText();
    // The view passed here points into text's own buffer, so text must stay alive and unchanged
    // during the call.
    const auto range = core::CodeOutline::jumpSelection(
        declaration,
        {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())});
    centerInspectorOpen = true;
    window_->adapt();
    QTextCursor cursor(inspection->document());
    cursor.setPosition(static_cast<int>(range.location));
    cursor.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
    inspection->setTextCursor(cursor);
    inspection->ensureCursorVisible();
    inspection->setFocus(Qt::OtherFocusReason);
}

// Counts from 1 within the page, not the file, and uses the start of a selection. Block numbers
// count from 0, hence the added 1.
int InspectorPanel::currentPageLine() const {
    const auto position = inspection->textCursor().selectionStart();
    return inspection->document()->findBlock(position).blockNumber() + 1;
}

// Changes the label and nothing else: the page is not reloaded, so the text, cursor and edits
// stay. Diffs and panels without a file are left alone.
void InspectorPanel::workspaceActivityRecorded() {
    if (workspace().inspector().inspectedFile() && !workspace().inspector().inspectedDiff())
        pageLabel->setText(qt(kActivityRecorded));
}

// --- Recent-change tint -----------------------------------------------------------------------

void InspectorPanel::loadRecentChangeHighlights(const std::string& path) {
    // The diff call needs main(); without it none is requested and the page stays without tint.
    if (window_->main() == nullptr) return;
    const auto generation = workspace().inspector().generations().inspection;
    const auto self = guard();
    core::loadGitDiff(
        {"/usr/bin/git", window_->folder(), path, window_->environment()}, *window_->main(),
        [self, generation, path](std::optional<std::string> diff) {
            // The diff arrives later, so it is used only if the panel still exists, the inspector
            // still shows this file's text from the same inspection, and the page's first file
            // line is known. A missing diff simply leaves the page untinted.
            if (!self || !diff || !self->workspace().inspector().showsFileText(generation, path) ||
                !self->shownTextPage || !self->shownTextPage->lineBase)
                return;
            self->recentChanges = core::RecentChanges::parse(*diff);
            const auto lines = self->inspection->document()->blockCount();
            self->pageChanges = self->recentChanges.onPage(*self->shownTextPage->lineBase, lines);
            const auto total = self->pageChanges.total();
            // Depends on the changes on this page alone, not on whether the tint is switched on.
            self->jumpToChangesButton->setVisible(total > 0);
            self->jumpToChangesButton->setText(qt(core::jumpToChangesTitle(total)));
            self->applyRecentChangeHighlights();
        });
}

void InspectorPanel::applyRecentChangeHighlights() {
    if (!workspace().inspector().inspectedFile() || workspace().inspector().inspectedDiff()) return;
    // Setting an empty list removes tints already drawn. pageChanges is kept, so switching the
    // tint back on needs no new diff.
    inspection->setExtraSelections(highlightRecentChanges
                                       ? recentChangeTints(*inspection->document(), pageChanges)
                                       : QList<QTextEdit::ExtraSelection>());
}

void InspectorPanel::toggleRecentChanges() {
    highlightRecentChanges = highlightChangesButton->isChecked();
    applyRecentChangeHighlights();
}

void InspectorPanel::jumpToRecentChanges() {
    // The search starts from the cursor's page line, and without a target neither the cursor nor
    // the tint setting changes.
    const auto target = pageChanges.jumpTarget(currentPageLine());
    if (!target) return;
    // Jumping also turns the tint on, together with its button, so that the change is visible on
    // arrival.
    if (!highlightRecentChanges) {
        highlightRecentChanges = true;
        highlightChangesButton->setChecked(true);
        applyRecentChangeHighlights();
    }
    // goToLine takes file lines.
    const auto base = shownTextPage && shownTextPage->lineBase ? *shownTextPage->lineBase : 1;
    goToLine(*target + base - 1, 1);
}

} // namespace vaveviv::app
