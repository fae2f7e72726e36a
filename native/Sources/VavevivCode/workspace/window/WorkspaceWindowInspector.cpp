// The inspector's router: every destination opens through inspect(), which records it in the
// history, resets the pane, checks that the engine can serve it and sends the one request that
// fetches it. Replies are drawn only while they still belong to the load on screen; Back,
// Forward, Reload, Find, the reports, the related-evidence menu and the failure page live here.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include "VavevivCode/conversations/ConversationContextFormat.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/foundation/StyledTextFormats.hpp"
#include "VavevivCode/inspector/NativeDocumentView.hpp"
#include "VavevivCode/tasks/TaskContextColumn.hpp"
#include "VavevivCode/walkthrough/WalkthroughPanel.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindowPaths.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/RequestPreviewText.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"

namespace vaveviv::app {
namespace {

using Kind = core::InspectionDestination::Kind;

// Reports in running text use this size with the application font; the manifests and the loading
// text use kCodePointSize with the fixed-pitch font.
constexpr int kReportPointSize = 14;
constexpr int kCodePointSize = 12;
// Counted in graphemes, so a shortened title is not cut inside a combined character. It limits
// only the menu text; the run is opened by its position in the list.
constexpr std::size_t kSavedRunTitleCharacters = 60;
constexpr std::int64_t kReceiptsShown = 24;

core::DateTimeFormatter mediumDateShortTime() {
    return core::makeDateTimeFormatter(core::DateTimeStyle::medium,
                                       core::DateTimeStyle::shortStyle);
}

} // namespace

// --- Opening destinations ---------------------------------------------------------------------

void WorkspaceWindow::inspect(const core::InspectionDestination& destination, bool addToHistory) {
    // While a conversation switch is under way the call does nothing at all: no reading position
    // is saved, no history entry is made and the page on screen stays.
    if (model_->conversations().switchingConversation()) return;
    // The reading position has to be taken now, while the old text is still in the view;
    // prepareInspection() below replaces the text and scrolls to the top.
    saveViewport();
    model_->inspector().setCurrentViewport(std::nullopt);
    model_->inspector().setViewportBranch(std::nullopt);
    if (destination.kind == Kind::diff)
        model_->layout().changeContext(core::WindowLayoutModel::ContextTab::changes);
    // Back, Forward and Reload pass false, since they show a destination the history already
    // holds. New openings pass true.
    if (addToHistory) pane().inspectionHistory.visit(destination);
    updateInspectionHistoryButtons();
    updateJumpBar();
    QPointer<WorkspaceWindow> self(this);
    // The closure owns a copy of the destination and runs the whole route again without recording
    // it, so Reload also repeats the availability check and, for a request preview, reads the
    // composer afresh.
    pane().reloadInspection = [self, destination] {
        if (self) self->inspect(destination, false);
    };
    // Line targets of the previous destination must not act on the new one. A jump wanted inside
    // the new page therefore has to be set after this point, or it is lost here.
    pane().followingLine.reset();
    pane().pendingLineJump.reset();

    // What the target holds depends on the kind: a path for files and diffs, a run id for runs and
    // their output, a conversation id for the context kinds. The request preview and the receipts
    // do not read it.
    const auto& target = destination.target;
    // Holds a reason when the destination cannot be served, otherwise nothing. The kinds that
    // consult it do so after prepareInspection(), so the failure page replaces the loading text
    // and not the other way round.
    const auto unavailable = model_->inspector().unavailableReason(destination);
    switch (destination.kind) {
    case Kind::file:
        // The pane is prepared before the file is requested, because preparing drops outstanding
        // replies and would drop this one too if the order were turned round.
        prepareInspection(lastComponent(target), target, false, false);
        openWorkspaceFile(target);
        break;
    case Kind::diff: {
        prepareInspection(target + (destination.staged ? " (staged)" : " (working tree)"), target,
                          true, false);
        // Button 0 is the working tree and button 1 the staged changes. Back or Reload can bring
        // up either, so the control is made to follow the destination; a pane without the control
        // is passed over.
        if (auto* segment =
                pane().diffScope ? pane().diffScope->button(destination.staged ? 1 : 0) : nullptr)
            segment->setChecked(true);
        model_->inspector().showPage("changes.read",
                                     core::Json{{"path", target}, {"staged", destination.staged}},
                                     0, {}, std::nullopt, std::nullopt);
        break;
    }
    case Kind::run:
        prepareInspection("Run Details", std::nullopt, false, true);
        // prepareInspection() leaves the loading text in the fixed-pitch face, so the report face
        // is applied after it; called earlier, it would be overwritten.
        showReportStyle();
        if (unavailable) {
            inspectionFailed(std::string(*unavailable), true);
            break;
        }
        model_->inspector().inspectorRequest(
            "history.read", core::Json{{"run", target}}, [self](const core::RequestResult& result) {
                // The reply can arrive after the window is gone, and the weak pointer is then
                // null. A failed reply counts as an initial failure because nothing of this run
                // has been drawn yet.
                if (!self) return;
                if (result)
                    self->showRunDetails(*result);
                else
                    self->inspectionFailed(core::errorMessage(result.error()), true);
            });
        break;
    case Kind::output:
        prepareInspection("Recorded Output", std::nullopt, false, false);
        model_->inspector().showPage("artifact.read", core::Json{{"run", target}}, 0, {},
                                     std::nullopt, std::nullopt);
        break;
    case Kind::context:
        prepareInspection("Conversation Context", std::nullopt, false, true);
        showReportStyle();
        if (unavailable) {
            inspectionFailed(std::string(*unavailable), true);
            break;
        }
        // The report's method name is also the key by which showReport() picks its branch, so the
        // two spellings have to stay equal.
        model_->inspector().inspectReport("context.inspect", target);
        break;
    case Kind::contextHistory:
        prepareInspection("Retained History", std::nullopt, false, true);
        model_->inspector().showPage("context.history", core::Json{{"conversation", target}}, 0, {},
                                     std::nullopt, std::nullopt);
        break;
    case Kind::dazazod:
        prepareInspection("Code Check", std::nullopt, false, true);
        showReportStyle();
        if (unavailable) {
            inspectionFailed(std::string(*unavailable), true);
            break;
        }
        model_->inspector().inspectReport("dazazod.check", target);
        break;
    case Kind::savedState:
        prepareInspection("Saved State", std::nullopt, false, true);
        if (unavailable) {
            inspectionFailed(std::string(*unavailable), true);
            break;
        }
        model_->inspector().inspectReport("state.inspect", target);
        break;
    case Kind::requestPreview: {
        prepareInspection("Outbound Request Preview", std::nullopt, false, true);
        if (unavailable) {
            inspectionFailed(std::string(*unavailable), true);
            break;
        }
        // The prompt is whatever the composer holds at this moment, with outer white space
        // removed. Editing the composer and pressing Reload therefore previews the edited prompt.
        const auto prompt = std::string(core::trimWhiteSpace(composerText()));
        model_->inspector().inspectorRequest("request.preview", core::Json{{"prompt", prompt}},
                                             [self](const core::RequestResult& result) {
                                                 if (!self) return;
                                                 if (result)
                                                     self->showReport("request.preview", *result);
                                                 else
                                                     self->inspectionFailed(
                                                         core::errorMessage(result.error()), true);
                                             });
        break;
    }
    case Kind::receipts:
        prepareInspection("Turn Receipts Ledger", std::nullopt, false, true);
        if (unavailable) {
            inspectionFailed(std::string(*unavailable), true);
            break;
        }
        model_->inspector().inspectorRequest("receipts.list", core::Json{{"limit", kReceiptsShown}},
                                             [self](const core::RequestResult& result) {
                                                 if (!self) return;
                                                 if (result)
                                                     self->showReport("receipts.list", *result);
                                                 else
                                                     self->inspectionFailed(
                                                         core::errorMessage(result.error()), true);
                                             });
        break;
    }
}

// Puts the pane into its loading state for a new destination: old page state goes first, then the
// centre is opened and the placeholder set, and the layout is adapted last. It sends no request;
// the caller does that afterwards.
void WorkspaceWindow::prepareInspection(const std::string& title,
                                        const std::optional<std::string>& file, bool diff,
                                        bool contextSummary) {
    (void)contextSummary;
    clearInspectedPage(title, file, diff);
    pane().centerInspectorOpen = true;
    // The file or diff takes the user's attention: the context panel stops browsing.
    model_->layout().stopBrowsing();
    setInspectionPlainText(QStringLiteral("Loading…"), kCodePointSize, true);
    pane().pageLabel->setText(QStringLiteral("Loading…"));
    // The label is written directly because setPageLabel() would repeat the text as a tooltip; the
    // tooltip of the previous page is removed instead.
    pane().pageLabel->setToolTip(QString());
    if (model_->layout().surface() != core::WindowLayoutModel::Surface::taskContext)
        model_->layout().switchSurface(core::WindowLayoutModel::Surface::taskContext);
    adapt();
}

// Shared by prepareInspection() and resetConversationInspection(). It resets the state and the
// controls but leaves the old text and the page label in place, so both callers write their own
// text and label straight after it.
void WorkspaceWindow::clearInspectedPage(const std::string& title,
                                         const std::optional<std::string>& file, bool diff) {
    // Replies of what was being read are dropped, and nothing of its page stays editable,
    // saved, tinted or linked.
    model_->inspector().beginInspection();
    // The document view may have taken the place of the text view for the previous page, so the
    // text view is brought back before anything is written to it.
    pane().documents->hide();
    pane().inspection->show();
    pane().inspectionFind->setEnabled(true);
    if (pane().findBar != nullptr) pane().findBar->hide();
    model_->inspector().setInspected(file, diff);
    model_->inspector().setCodeCheck(std::nullopt, false);
    pane().editorDirty = false;
    pane().recentChanges = {};
    pane().pageChanges = {};
    pane().inspection->setExtraSelections({});
    // Read-only is the resting state. Code that shows an editable file has to lift it again after
    // this call.
    pane().inspection->setReadOnly(true);
    pane().saveFileButton->hide();
    pane().saveFileButton->setEnabled(false);
    pane().highlightChangesButton->hide();
    pane().inspectorTitle->setText(qt(title));
    pane().inspectorTitle->setToolTip(qt(title));
    // With no shown page, openFileGuide() returns at once and openFileGuideWhenShown() keeps
    // waiting, so neither can take the old file for the one being loaded.
    pane().shownTextPage.reset();
    pane().shownPageRequest.reset();
    pane().recordedOutput->hide();
    pane().prepareCodeReview->hide();
    pane().jumpToChangesButton->hide();
    pane().savedStateDetails.reset();
    pane().evidenceLinks.clear();
    // An empty list and a null function empty the menu and hide its button, so a choice made for
    // the old page cannot be offered on the new one. A report that has links fills it again when
    // it is drawn.
    setRelatedEvidence({}, {}, QStringLiteral("Related evidence for this instruction"),
                       QStringLiteral("Open activity, the previous instruction, or a recorded "
                                      "checkpoint"),
                       nullptr);
    pane().fileGuideButton->hide();
    // Files and diffs pass a path and get the reveal button; reports, recorded output and the
    // empty pane pass none.
    pane().revealButton->setVisible(file.has_value());
    pane().diffBar->setVisible(diff);
    clearPageButtons();
}

// Has to follow each change to the history, as the buttons do not watch it themselves. The two
// window-level controls may not exist yet, hence their null checks; the pane's own buttons are
// taken as present.
void WorkspaceWindow::updateInspectionHistoryButtons() {
    const auto& history = pane().inspectionHistory;
    pane().inspectionBack->setEnabled(history.canGoBack());
    pane().inspectionForward->setEnabled(history.canGoForward());
    if (historyBack_ != nullptr) historyBack_->setEnabled(history.canGoBack());
    if (historyForward_ != nullptr) historyForward_->setEnabled(history.canGoForward());
}

// Writes the text already in the view back in the report face. As this replaces the whole
// document, it drops character formatting and returns to the top, so it suits the loading text and
// not a finished report.
void WorkspaceWindow::showReportStyle() {
    setInspectionPlainText(pane().inspection->toPlainText(), kReportPointSize, false);
}

void WorkspaceWindow::setInspectionPlainText(const QString& text, int pointSize, bool monospaced) {
    QFont font =
        monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    font.setPointSize(pointSize);
    // The flag marks the replacement as a load, not as typing by the user. It is a plain switch
    // and not a counter: a call made inside another load would turn it off early, which is why
    // showReport() raises it again for its own formatting.
    pane().inspectionLoading = true;
    pane().inspection->setFont(font);
    pane().inspection->document()->setDefaultFont(font);
    pane().inspection->setPlainText(text);
    pane().inspectionLoading = false;
    // Each call ends at the top of the text, so a saved reading position has to be restored after
    // it, not before.
    pane().inspection->moveCursor(QTextCursor::Start);
    pane().inspection->verticalScrollBar()->setValue(0);
}

// A null tooltip means the label text is repeated as the tooltip, which helps when the label is
// cut short. An empty string that is not null is kept as it is and gives no tooltip.
void WorkspaceWindow::setPageLabel(const QString& text, const QString& tooltip) {
    pane().pageLabel->setText(text);
    pane().pageLabel->setToolTip(tooltip.isNull() ? text : tooltip);
}

void WorkspaceWindow::clearPageButtons() {
    pane().moreButton->hide();
    pane().previousButton->hide();
    pane().previousButton->setEnabled(false);
    // With these functions empty, loadNextPage() and loadPreviousPage() do nothing, even when
    // called from somewhere other than the buttons.
    pane().nextChunk = nullptr;
    pane().previousChunk = nullptr;
}

// --- Reports ----------------------------------------------------------------------------------

void WorkspaceWindow::showReport(const std::string& method, const core::Json& reply) {
    // The method name selects one branch and each branch draws a complete page. A name that
    // matches none of them leaves the pane as it was.
    const auto appearance = StyledTextFormats::appearanceOf(palette());
    if (method == "request.preview" || method == "receipts.list") {
        const auto text = method == "request.preview"
                              ? core::RequestPreviewFormatter::format(reply)
                              : core::ReceiptsLedgerFormatter::format(reply);
        // Both are column-aligned manifests: they stay in the page's monospaced face.
        setInspectionPlainText(qt(text), kCodePointSize, true);
        setPageLabel(method == "request.preview"
                         ? QStringLiteral("Zero-side-effect manifest · Reload to update")
                         : QStringLiteral("Verifiable runtime receipts · Reload to update"));
        return;
    }
    const auto* current = pane().inspectionHistory.current();
    if (method == "state.inspect") {
        const auto conversation = model_->conversations().currentConversation().value_or("");
        // The reply is read against the current conversation. If it does not parse, the failure
        // page is shown and no part of the report reaches the view.
        auto details = core::SavedStateDetails::parse(reply, conversation);
        if (!details) {
            inspectionFailed("Saved state could not be read. Use Reload to try again.", true);
            return;
        }
        const auto format = mediumDateShortTime();
        // The styled text goes straight into the document and not through
        // setInspectionPlainText(), so the loading flag and the return to the top are handled
        // here.
        pane().inspectionLoading = true;
        StyledTextFormats::fill(*pane().inspection->document(), details->attributedText(format),
                                appearance);
        pane().inspectionLoading = false;
        pane().inspection->moveCursor(QTextCursor::Start);
        setPageLabel(qt(details->observed(format)));
        std::vector<std::string> titles;
        // Titles and runs share their order: the third menu entry has index 2 and opens runs[2].
        // Leaving out or sorting titles here would make entries open the wrong run.
        for (const auto& run : details->report().runs)
            titles.emplace_back(core::prefixGraphemes(run.title, kSavedRunTitleCharacters));
        // The titles are taken before this move, since afterwards the local details no longer own
        // the report. The menu reads the runs from the pane from now on.
        pane().savedStateDetails = std::move(details);
        QPointer<WorkspaceWindow> self(this);
        setRelatedEvidence("Open Instruction…", titles, QStringLiteral("Open a saved instruction"),
                           QStringLiteral("Review the selected instruction’s saved result and "
                                          "related evidence"),
                           [self, conversation](std::size_t index) {
                               // The menu may be used long after it was filled. The choice is
                               // dropped if saved state can no longer be shown, if another
                               // conversation is current, or if the page was cleared and its
                               // details reset.
                               if (!self || !self->model_->inspector().canShowSavedState() ||
                                   self->model_->conversations().currentConversation() !=
                                       conversation ||
                                   !self->pane().savedStateDetails)
                                   return;
                               const auto& runs = self->pane().savedStateDetails->report().runs;
                               // The destination receives its own copy of the run id before
                               // inspect() starts. That matters because inspect() clears
                               // savedStateDetails, and this list goes with it.
                               if (index < runs.size())
                                   self->inspect({Kind::run, runs[index].id, false}, true);
                           });
        return;
    }
    if (method == "dazazod.check") {
        // The report is read together with the file it was requested for, which is known only from
        // the current history entry; the reply handler is not given it separately.
        const auto file = current && current->kind == Kind::dazazod ? current->target : "";
        auto details = core::DazazodCheckDetails::parse(reply, file);
        if (!details) {
            inspectionFailed(
                "The code-check report could not be verified. Use Reload to try again.", true);
            return;
        }
        pane().inspectionLoading = true;
        StyledTextFormats::fill(*pane().inspection->document(), details->attributedText(),
                                appearance);
        pane().inspectionLoading = false;
        pane().inspection->moveCursor(QTextCursor::Start);
        setPageLabel(qt(details->observed(core::makeDateTimeFormatter(
                         core::DateTimeStyle::shortStyle, core::DateTimeStyle::shortStyle))),
                     qt(details->observedDetail(core::makeDateTimeFormatter(
                         core::DateTimeStyle::full, core::DateTimeStyle::medium))));
        // The file list is copied out before the details are moved into the model. The menu
        // handler keeps its own copy, so its indexes stay right whatever the model does with the
        // report.
        const auto files = details->files();
        model_->inspector().setCodeCheck(std::move(details), true);
        QPointer<WorkspaceWindow> self(this);
        setRelatedEvidence("Open File…", files, QStringLiteral("Open a code-check file"),
                           QStringLiteral("Inspect a file named in this report"),
                           [self, files](std::size_t index) {
                               if (!self || !self->model_->client().isReady() ||
                                   self->model_->conversations().switchingConversation() ||
                                   index >= files.size())
                                   return;
                               self->readFile(files[index]);
                           });
        // Shown only once the report has parsed; clearInspectedPage() hides it again, so it does
        // not stay behind on another page.
        pane().prepareCodeReview->show();
        return;
    }
    if (method == "context.inspect") {
        const auto conversation = model_->conversations().currentConversation().value_or("");
        const auto details = ConversationContextFormat::details(reply, conversation);
        if (!details) {
            inspectionFailed(std::string(core::ConversationContextDetails::kRefusedText), true);
            return;
        }
        setInspectionPlainText(qt(details->text), kReportPointSize, false);
        // The first occurrence of each heading, with its line break, is set in semibold.
        QTextCharFormat heading;
        QFont bold = QApplication::font();
        bold.setPointSize(kReportPointSize);
        bold.setWeight(QFont::DemiBold);
        heading.setFont(bold);
        // Changing character formats also changes the document, so the loading flag covers this
        // step as well.
        pane().inspectionLoading = true;
        for (const auto title : core::ConversationContextDetails::headings) {
            const auto found = pane().inspection->document()->find(qt(std::string(title)));
            // A heading that the text does not contain is skipped and the others are still styled.
            if (found.isNull()) continue;
            auto cursor = found;
            // The hit covers the heading's own characters; one more step takes in the line break
            // after it.
            cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(heading);
        }
        pane().inspectionLoading = false;
        pane().inspection->moveCursor(QTextCursor::Start);
        setPageLabel(qt(details->caption));
        // The menu follows the order of kConversationContextLinks, and the handler turns the index
        // back into a link through the same table, so neither side may filter it alone.
        std::vector<std::string> titles;
        for (const auto link : core::kConversationContextLinks)
            titles.emplace_back(core::menuTitle(link));
        QPointer<WorkspaceWindow> self(this);
        setRelatedEvidence(
            std::string(core::ConversationContextLinkMenu::kTitle), titles,
            qt(std::string(core::ConversationContextLinkMenu::kAccessibilityLabel)),
            qt(std::string(core::ConversationContextLinkMenu::kToolTip)),
            [self, conversation](std::size_t index) {
                if (!self || index >= core::kConversationContextLinks.size()) return;
                auto& w = *self;
                // The links belong to the conversation the report was made for. Once another one
                // is current, or context can no longer be shown, a late choice does nothing.
                if (!w.model_->inspector().canShowContext() ||
                    w.model_->conversations().currentConversation() != conversation)
                    return;
                using L = core::ConversationContextLink;
                // Worked out when the entry is chosen, not when the menu is filled. The request
                // preview and the receipts are the two links that consult it.
                const bool open = w.model_->client().isReady() &&
                                  !w.model_->conversations().switchingConversation() &&
                                  !w.model_->closing();
                switch (core::kConversationContextLinks[index]) {
                case L::history:
                    w.inspect({Kind::contextHistory, conversation, false}, true);
                    break;
                case L::memory: w.showMemory(); break;
                case L::savedState:
                    if (w.model_->inspector().canShowSavedState())
                        w.inspect({Kind::savedState, conversation, false}, true);
                    break;
                case L::runs:
                    // The list is asked for afresh, and the sidebar is both revealed for the
                    // compact layout and marked as preferred, before the navigation; adapt() then
                    // applies the changed state.
                    w.model_->conversations().loadConversations(false);
                    w.model_->layout().setCompactSidebarRevealed(true);
                    w.pane().sidebarPreferred = true;
                    w.navigate(core::WorkspaceDestination::sessions);
                    w.adapt();
                    break;
                case L::checkpoints:
                    // No checkpoint is named here, unlike the checkpoint link of a run, which
                    // passes its id.
                    w.model_->checkpointRestore().openCheckpoints(std::nullopt);
                    break;
                case L::requestPreview:
                    if (open) w.inspect({Kind::requestPreview, {}, false}, true);
                    break;
                case L::receipts:
                    if (open) w.inspect({Kind::receipts, {}, false}, true);
                    break;
                }
            });
    }
}

void WorkspaceWindow::showRunDetails(const core::Json& reply) {
    const auto details = core::RunDetails::make(reply, mediumDateShortTime());
    setInspectionPlainText(qt(details.text), kReportPointSize, false);
    setPageLabel(QStringLiteral("Last recorded state · Reload to update"));
    using RelatedKind = core::RunDetails::Related::Kind;
    // The menu is built from the links that servedEvidence() returns and not from the report's
    // full list. Titles and evidenceLinks then agree index by index, which the handler below
    // depends on.
    pane().evidenceLinks = model_->inspector().servedEvidence(details.related);
    std::vector<std::string> titles;
    for (const auto& link : pane().evidenceLinks) titles.push_back(link.label);
    QPointer<WorkspaceWindow> self(this);
    setRelatedEvidence("Related…", titles, QStringLiteral("Open related evidence"),
                       QStringLiteral("Review the original instruction, an activity, or a recorded "
                                      "checkpoint"),
                       [self](std::size_t index) {
                           if (!self) return;
                           auto& w = *self;
                           // The links are valid only while a run is the current destination. An
                           // index past the end is refused too, because clearing the page empties
                           // the list while an old choice may still arrive.
                           const auto* current = w.pane().inspectionHistory.current();
                           if (!current || current->kind != Kind::run ||
                               !w.model_->client().isReady() ||
                               w.model_->conversations().switchingConversation() ||
                               index >= w.pane().evidenceLinks.size())
                               return;
                           // Taken as a copy: inspect() clears evidenceLinks on its way, and a
                           // reference into the list would be left dangling while it is still in
                           // use.
                           const auto link = w.pane().evidenceLinks[index];
                           switch (link.kind) {
                           case RelatedKind::run:
                               w.inspect({Kind::run, link.id, false}, true);
                               break;
                           case RelatedKind::checkpoint:
                               w.model_->checkpointRestore().openCheckpoints(link.id);
                               break;
                           case RelatedKind::activity:
                               w.model_->submission().showProjectRepair(link.id);
                               break;
                           }
                       });
    // This visibility also acts as the record that the run has output, since openRecordedOutput()
    // tests it before opening anything.
    pane().recordedOutput->setVisible(details.outputAvailable);
}

// Fills the menu of links beside a page. The position in the item list is the one thing handed to
// the open function, so the caller must keep its own data in the same order.
void WorkspaceWindow::setRelatedEvidence(const std::string& title,
                                         const std::vector<std::string>& items,
                                         const QString& accessibility, const QString& tooltip,
                                         std::function<void(std::size_t)> open) {
    pane().relatedTitles = items;
    pane().openRelated = std::move(open);
    // A single ampersand in button text marks a keyboard shortcut and is not drawn. Doubling it
    // keeps it visible: "A & B" is passed as "A && B" and reads "A & B".
    pane().relatedEvidence->setText(qt(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    pane().relatedEvidence->setAccessibleName(accessibility);
    pane().relatedEvidence->setToolTip(tooltip);
    pane().relatedMenu->clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* action = pane().relatedMenu->addAction(qt(items[i]));
        // The action holds just its index and goes through chooseRelatedEvidence(), so the
        // function in place at the moment of the click is the one that runs.
        connect(action, &QAction::triggered, this, [this, i] { chooseRelatedEvidence(i); });
    }
    pane().relatedEvidence->setVisible(!items.empty() && pane().openRelated != nullptr);
}

std::vector<std::string> WorkspaceWindow::relatedEvidenceTitles() const {
    return pane().relatedTitles;
}

// The copy taken below keeps the handler and its captures alive for the whole call. Opening a run,
// for example, leads through inspect() to setRelatedEvidence(), which overwrites openRelated while
// the handler is still running.
void WorkspaceWindow::chooseRelatedEvidence(std::size_t index) {
    if (pane().openRelated) {
        auto open = pane().openRelated; // opening may replace the menu
        open(index);
    }
}

void WorkspaceWindow::openRecordedOutput() {
    const auto* current = pane().inspectionHistory.current();
    // isHidden() reports whether the button itself was hidden, not whether it can be seen, so the
    // command still works when a parent of the button is off screen.
    if (!current || current->kind != Kind::run || pane().recordedOutput->isHidden()) return;
    // The target is copied into the new destination before inspect() records a visit, as the
    // pointer into the history need not stay valid after that.
    inspect({Kind::output, current->target, false}, true);
}

void WorkspaceWindow::resetConversationInspection() {
    // The inspector belongs to the conversation it was opened in: the next one starts with no
    // file, no page and no Back and Forward list of its own.
    if (inspectorPanel_ == nullptr) return;
    // Runs first, while the page and the history entry it belongs to are still there; the lines
    // below discard both.
    saveViewport();
    model_->inspector().setCurrentViewport(std::nullopt);
    model_->inspector().setViewportBranch(std::nullopt);
    pane().inspectionHistory = {};
    // Reload has nothing to repeat until the next inspect() sets it again.
    pane().reloadInspection = nullptr;
    pane().nextChunk = nullptr;
    pane().previousChunk = nullptr;
    pane().followingLine.reset();
    pane().pendingLineJump.reset();
    updateInspectionHistoryButtons();
    // Called directly and not through prepareInspection(), which would open the centre inspector
    // and switch the surface, while here the pane is to be closed.
    clearInspectedPage("Inspect", std::nullopt, false);
    pane().centerInspectorOpen = false;
    setInspectionPlainText(
        QStringLiteral("Choose a file, change, or recorded instruction to inspect."),
        kReportPointSize, false);
    setPageLabel(QStringLiteral("Read only"));
    updateJumpBar();
    adapt();
}

// --- Failures ---------------------------------------------------------------------------------

void WorkspaceWindow::inspectionFailed(const std::string& message, bool initial) {
    // An initial failure means no page of the destination was drawn, so the message takes over the
    // view. Otherwise a further page failed, and the text already loaded stays with a notice
    // beside it.
    if (initial) {
        // Nothing of a page is on screen any more: nothing is editable, saved or tinted.
        pane().shownTextPage.reset();
        pane().shownPageRequest.reset();
        pane().inspection->setReadOnly(true);
        pane().inspection->setExtraSelections({});
        pane().saveFileButton->hide();
        pane().highlightChangesButton->hide();
        pane().jumpToChangesButton->hide();
        // The history and the reload function are left alone, which is what lets the Reload and
        // Back named in this text work.
        setInspectionPlainText(QStringLiteral("Could not load this content.\n\n") +
                                   qt(message) +
                                   QStringLiteral("\n\nUse Reload to try again, or go Back to your "
                                                  "previous view."),
                               kReportPointSize, false);
        setPageLabel(QStringLiteral("Could not load · use Reload"));
    } else {
        model_->showNotice("Could not load the requested page. The last loaded page is still "
                           "visible. " +
                           message);
        setPageLabel(QStringLiteral("Page unchanged · use Reload"));
    }
    // Paging ends after either kind of failure. Reload is the way on, and it opens the destination
    // from its beginning.
    pane().moreButton->hide();
    pane().previousButton->setEnabled(false);
    pane().nextChunk = nullptr;
    pane().previousChunk = nullptr;
}

// --- Back, Forward, Reload and Find ------------------------------------------------------------

void WorkspaceWindow::inspectBack() {
    // The history moves first and inspect() then shows the entry it returns without recording it.
    // With a sheet attached to the window nothing moves.
    if (!pane().inspectionHistory.canGoBack() || hasAttachedSheet()) return;
    if (const auto destination = pane().inspectionHistory.back()) inspect(*destination, false);
}

void WorkspaceWindow::inspectForward() {
    if (!pane().inspectionHistory.canGoForward() || hasAttachedSheet()) return;
    if (const auto destination = pane().inspectionHistory.forward()) inspect(*destination, false);
}

void WorkspaceWindow::refreshInspection() {
    // The function is copied before it is called because inspect() assigns a new reloadInspection
    // while the old one is running; called in place, it would destroy its own captures.
    if (auto reload = pane().reloadInspection) reload();
}

void WorkspaceWindow::loadNextPage() {
    // Copied for the same reason: clearing the page buttons or a failed load sets nextChunk to
    // null, possibly during the call.
    if (auto next = pane().nextChunk) next();
}

void WorkspaceWindow::loadPreviousPage() {
    if (auto previous = pane().previousChunk) previous();
}

void WorkspaceWindow::findInInspection() {
    // Which search Find opens is decided from the same state the menus use; when neither the page
    // nor the walkthrough can be searched, the command does nothing.
    switch (core::workspaceFind(menuState().window)) {
    case core::WorkspaceFind::page: pane().showFindBar(); break;
    case core::WorkspaceFind::walkthrough: focusWalkthroughFilter(); break;
    case core::WorkspaceFind::nothing: break;
    }
}

void WorkspaceWindow::focusWalkthroughFilter() {
    auto* column = taskColumn();
    auto* walkthrough = column != nullptr ? column->walkthrough() : nullptr;
    if (walkthrough == nullptr) return;
    // What the user types next filters the activity; it must not reach the composer.
    auto* field = walkthrough->searchField();
    // The old filter is selected along with the focus, so typing replaces it and does not add to
    // it.
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

bool WorkspaceWindow::findBarVisible() const {
    // The panel is tested first because this can be asked before the inspector has been built, and
    // the pane must not be consulted then.
    return inspectorPanel_ != nullptr && pane().findBarVisible();
}

} // namespace vaveviv::app
