// The inspector's paged texts: a page reply drawn with its label and its Next Page and Previous
// requests, the file line each page starts at, going to a line, and the tint of the lines that
// changed since the last commit.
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

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/foundation/StyledTextFormats.hpp"
#include "VavevivCode/inspector/RecentChangeTint.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace vaveviv::app {
namespace {

// A reply goes through the inspector model, and a page it accepts resets the pane, fills the
// editor and leaves closures behind for the neighbouring pages. Those closures send their request
// back to the model, whose next reply starts the round again. Lines are counted in two ways,
// within the file and within the page, and the page's lineBase, the file line its first line has,
// converts between them. The change tint arrives later than the text, from a git diff, and is
// dropped if the inspector has moved on by then.
constexpr int kPageReportPointSize = 14;
constexpr double kPageCodePointSize = 12;
constexpr double kKibibyte = 1024;

} // namespace

// The model checks the reply before anything is drawn, and only the show outcome reaches the code
// that reads outcome.page. A failure passes on whether it hit the initial request. textPageShown
// comes last so that it finds the new page already in the pane.
void WorkspaceWindow::showPage(const std::string& method, const core::Json& reply,
                               std::int64_t offset, const std::vector<std::int64_t>& trail) {
    using Kind = core::InspectorModel::PageReply::Kind;
    auto outcome = model_->inspector().acceptPageReply(method, reply, offset, trail);
    switch (outcome.kind) {
    case Kind::failed: inspectionFailed(outcome.message, outcome.initial); return;
    case Kind::dropped:
    case Kind::firstPageRequested: return;
    case Kind::show: break;
    }
    renderTextPage(outcome.request, *outcome.page);
    if (method == "files.read") textPageShown();
}

void WorkspaceWindow::renderTextPage(const core::PageRequest& request, const core::TextPage& page) {
    const auto& method = request.method;
    const bool fileRead = method == "files.read";
    std::string text = page.baseline ? *page.baseline + "\n\n" + page.text : page.text;
    if (method == "changes.read" && page.text.empty()) text = "No changes in this comparison.";

    // Marks of the previous page go first. The new ones come asynchronously, and until then the
    // old ones would colour unrelated lines of the new text.
    pane().recentChanges = {};
    pane().pageChanges = {};
    pane().inspection->setExtraSelections({});
    if (fileRead || method == "changes.read") {
        const auto styled = core::CodeOutline::highlight(std::string_view(text),
                                                         method == "changes.read", kPageCodePointSize);
        QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        code.setPointSizeF(kPageCodePointSize);
        // The flag covers the font change as well as the fill, marking both as a load rather than
        // typing by the user.
        pane().inspectionLoading = true;
        pane().inspection->setFont(code);
        pane().inspection->document()->setDefaultFont(code);
        StyledTextFormats::fill(*pane().inspection->document(), styled,
                                StyledTextFormats::appearanceOf(palette()));
        pane().inspectionLoading = false;
    } else {
        setInspectionPlainText(qt(text), kPageReportPointSize, false);
    }
    const bool binary = page.binary == true;
    pane().fileGuideButton->setText(QStringLiteral("Explain This"));
    pane().fileGuideButton->setVisible(fileRead && !binary);

    const auto* path = request.path();
    const bool editable = core::PageRules::editable(request, page);
    pane().inspection->setReadOnly(!editable);
    // Cleared only after the fill, so that loading a page never counts as an edit. Save stays
    // disabled for the same reason, even on an editable page.
    pane().editorDirty = false;
    pane().saveFileButton->setVisible(editable);
    pane().saveFileButton->setEnabled(false);
    // This record describes the text on screen. goToLine and the diff callback read lineBase from
    // it, so it has to be replaced before either can run for the new page.
    pane().shownTextPage = ShownTextPage{method,          path ? *path : std::string(),
                                         page.offset,     page.size,
                                         page.revision,   editable,
                                         request.lineBase};
    pane().shownPageRequest = request;

    // When the model says the last page restores a place, the cursor is left where it is.
    if (fileRead && !model_->inspector().lastPageRestores())
        pane().inspection->moveCursor(QTextCursor::Start);
    pane().inspection->verticalScrollBar()->setValue(0);

    // The tint names file lines, so it needs the line the page starts at.
    const bool tintable = fileRead && !binary && path != nullptr && request.lineBase.has_value();
    pane().highlightChangesButton->setVisible(tintable);
    // The choice belongs to the pane and outlasts a page change, so the button is set from it. The
    // jump button stays hidden until the diff shows that this page has changes.
    pane().highlightChangesButton->setChecked(pane().highlightRecentChanges);
    pane().jumpToChangesButton->hide();
    if (tintable) loadRecentChangeHighlights(*path);

    auto label = qt(core::PageRules::label(page, fileRead && editable));
    setPageLabel(label);
    // The tooltip is built from the full label before the label is shortened, so the details
    // remain readable there.
    if (method == "context.history" && page.observedAt) {
        const auto observed = QLocale().toString(
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*page.observedAt)),
            QLocale::ShortFormat);
        const auto tooltip = label + QStringLiteral(" · Observed ") + observed +
                             QStringLiteral(" · Find searches this page");
        if (page.size == 0) {
            label = QStringLiteral("No messages · Read only");
        } else {
            // Sizes are rounded up so that a few bytes never read as 0. With nextOffset 1500 and
            // size 4096 the label is "2 / 4 KiB".
            const auto kib = [](std::int64_t bytes) {
                return QString::number(
                    static_cast<std::int64_t>(std::ceil(static_cast<double>(bytes) / kKibibyte)));
            };
            label = kib(page.nextOffset) + QStringLiteral(" / ") + kib(page.size) +
                    QStringLiteral(" KiB");
        }
        setPageLabel(label, tooltip);
    }

    QPointer<WorkspaceWindow> self(this);
    const auto next = core::PageRules::next(request, page);
    pane().moreButton->setVisible(next.has_value());
    pane().moreButton->setEnabled(next.has_value());
    // The closure keeps its own copy of the request and a guarded pointer, so it stays valid after
    // this call returns and does nothing once the window is gone.
    pane().nextChunk = next ? std::function<void()>([self, next = *next] {
        if (self) self->requestPage(next);
    })
                            : nullptr;
    const auto previous = core::PageRules::previous(request, page);
    pane().previousButton->setEnabled(previous.has_value());
    // The first page of a longer text shows Previous disabled. A text with no page before or after
    // this one hides it.
    pane().previousButton->setVisible(previous.has_value() || page.more);
    pane().previousChunk = previous ? std::function<void()>([self, previous = *previous] {
        if (self) self->requestPage(previous);
    })
                                    : nullptr;
    if (const auto notice = core::PageRules::truncationNotice(method, page); !notice.empty())
        model_->showNotice(notice);

    // A line asked for before the page arrived: on this page, or on a later one.
    if (pane().followingLine && fileRead && path && pane().followingLine->first == *path &&
        request.lineBase) {
        const auto lastLine = *request.lineBase + page.lineFeeds();
        if (pane().followingLine->second > lastLine && next) {
            loadNextPage();
            return;
        }
        pane().followingLine.reset();
    }
    // The target is taken out before the jump, so a later page cannot repeat it.
    if (const auto jump = std::exchange(pane().pendingLineJump, std::nullopt))
        goToLine(jump->first, jump->second);
}

// Both buttons are off while a request is out, which prevents a second one from the same page.
// renderTextPage sets them again from the page that arrives.
void WorkspaceWindow::requestPage(core::PageRequest request) {
    pane().moreButton->setEnabled(false);
    pane().previousButton->setEnabled(false);
    model_->inspector().requestPage(std::move(request));
}

void WorkspaceWindow::inspectFileLine(const std::string& path, std::int64_t line,
                                      std::optional<std::int64_t> column) {
    inspect({core::InspectionDestination::Kind::file, path, false}, true);
    // Two targets are kept because they do different work in renderTextPage: this one, tied to the
    // path, decides how far to page on, and the next carries the column for the final jump.
    pane().followingLine = std::make_pair(path, line);
    pane().pendingLineJump = std::make_pair(line, column);
}

// --- Lines ------------------------------------------------------------------------------------

void WorkspaceWindow::goToLine(std::int64_t line, std::optional<std::int64_t> column) {
    // An empty editor has no line to go to, so the call ends before it opens the inspector column.
    const auto text = pane().inspection->toPlainText();
    if (text.isEmpty()) return;
    pane().centerInspectorOpen = true;
    adapt();
    // A file line becomes a line of the page shown when the page's first line is known.
    if (pane().shownTextPage && pane().shownTextPage->lineBase)
        line = line - *pane().shownTextPage->lineBase + 1;
    const auto lines = text.split(QLatin1Char('\n'));
    const auto count = static_cast<std::int64_t>(lines.size());
    // A line outside the page lands on its first or last line. Splitting yields at least one
    // entry, so the range is never empty.
    line = std::clamp<std::int64_t>(line, 1, count);
    qsizetype start = 0;
    for (std::int64_t i = 0; i + 1 < line; ++i)
        start += lines[static_cast<qsizetype>(i)].size() + 1;
    const auto length = lines[static_cast<qsizetype>(line - 1)].size();
    // The column may be one past the last character, which is the end of the line. On a line of 3
    // characters, column 9 becomes 4 and only places the cursor, while columns 1 to 3 also select
    // the character there, making the spot visible.
    const auto col = std::clamp<std::int64_t>(column.value_or(1), 1, length + 1);
    const auto at = std::min<qsizetype>(start + static_cast<qsizetype>(col) - 1, text.size());
    QTextCursor cursor(pane().inspection->document());
    cursor.setPosition(static_cast<int>(at));
    if (col <= length) cursor.setPosition(static_cast<int>(at) + 1, QTextCursor::KeepAnchor);
    pane().inspection->setTextCursor(cursor);
    pane().inspection->ensureCursorVisible();
    pane().inspection->setFocus(Qt::OtherFocusReason);
}

void WorkspaceWindow::selectDeclaration(const core::CodeDeclaration& declaration) {
    // The outline was made from the page on screen, so its range and line are the page's own,
    // not the file's: no page base applies.
    const auto text = pane().inspection->toPlainText();
    // The view points into text's own buffer, so text has to stay alive and unchanged during the
    // call.
    const auto range = core::CodeOutline::jumpSelection(
        declaration, {reinterpret_cast<const char16_t*>(text.utf16()),
                      static_cast<std::size_t>(text.size())});
    pane().centerInspectorOpen = true;
    adapt();
    QTextCursor cursor(pane().inspection->document());
    cursor.setPosition(static_cast<int>(range.location));
    cursor.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
    pane().inspection->setTextCursor(cursor);
    pane().inspection->ensureCursorVisible();
    pane().inspection->setFocus(Qt::OtherFocusReason);
}

int WorkspaceWindow::currentPageLine() const {
    // The start of the selection is used, not the cursor, so the answer is the same whichever way
    // the user dragged. Block numbers count from 0, hence the added 1.
    const auto position = pane().inspection->textCursor().selectionStart();
    return pane().inspection->document()->findBlock(position).blockNumber() + 1;
}

// --- Recent-change tint -----------------------------------------------------------------------

void WorkspaceWindow::loadRecentChangeHighlights(const std::string& path) {
    if (main_ == nullptr) return;
    // The generation is noted before git starts and compared when it answers, so a slow diff
    // cannot tint a text opened in the meantime.
    const auto generation = model_->inspector().generations().inspection;
    QPointer<WorkspaceWindow> self(this);
    core::loadGitDiff(
        {"/usr/bin/git", folder_, path, services_.environment}, *main_,
        [self, generation, path](std::optional<std::string> diff) {
            if (!self || !diff || !self->model_->inspector().showsFileText(generation, path) ||
                !self->pane().shownTextPage || !self->pane().shownTextPage->lineBase)
                return;
            self->pane().recentChanges = core::RecentChanges::parse(*diff);
            const auto lines = self->pane().inspection->document()->blockCount();
            // The parsed diff speaks of file lines, and onPage cuts it down to the lines on
            // screen. The total below therefore counts changes on this page, not in the whole
            // file.
            self->pane().pageChanges =
                self->pane().recentChanges.onPage(*self->pane().shownTextPage->lineBase, lines);
            const auto total = self->pane().pageChanges.total();
            self->pane().jumpToChangesButton->setVisible(total > 0);
            self->pane().jumpToChangesButton->setText(qt(core::jumpToChangesTitle(total)));
            self->applyRecentChangeHighlights();
        });
}

void WorkspaceWindow::applyRecentChangeHighlights() {
    // The tints belong to a file's text; a diff view leaves its selections alone.
    if (!model_->inspector().inspectedFile() || model_->inspector().inspectedDiff()) return;
    pane().inspection->setExtraSelections(
        pane().highlightRecentChanges
            ? recentChangeTints(*pane().inspection->document(), pane().pageChanges)
            : QList<QTextEdit::ExtraSelection>());
}

void WorkspaceWindow::toggleRecentChangeHighlights() {
    // Here the button leads and the pane's flag follows. jumpToRecentChanges works the other way
    // and has to set both.
    pane().highlightRecentChanges = pane().highlightChangesButton->isChecked();
    applyRecentChangeHighlights();
}

void WorkspaceWindow::jumpToRecentChanges() {
    const auto target = pane().pageChanges.jumpTarget(currentPageLine());
    if (!target) return;
    // Jumping with the tint off would land on a line that looks like its neighbours, so the tint
    // is turned on first.
    if (!pane().highlightRecentChanges) {
        pane().highlightRecentChanges = true;
        pane().highlightChangesButton->setChecked(true);
        applyRecentChangeHighlights();
    }
    // goToLine takes file lines.
    const auto base = pane().shownTextPage && pane().shownTextPage->lineBase
                          ? *pane().shownTextPage->lineBase
                          : 1;
    // The target counts page lines, and goToLine takes the base off again: target 30 on a page
    // starting at 101 is passed as 130 and becomes 30. With no base, 1 is used and the target goes
    // through unchanged.
    goToLine(*target + base - 1, 1);
}

} // namespace vaveviv::app
