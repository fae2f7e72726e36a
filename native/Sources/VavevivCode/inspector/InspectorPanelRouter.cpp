// The inspector panel's router: every destination opens through inspect(), which records it in
// the history, resets the pane, checks that the engine can serve it and sends the one request
// that fetches it. Replies are drawn only while they still belong to the load on screen; Back,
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

#include "VavevivCode/inspector/InspectorPanel.hpp"

#include "VavevivCode/conversations/ConversationContextFormat.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/foundation/StyledTextFormats.hpp"
#include "VavevivCode/foundation/WorkspacePaths.hpp"
#include "VavevivCode/inspector/NativeDocumentView.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/RequestPreviewText.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::app {
namespace {

using Kind = core::InspectionDestination::Kind;

constexpr int kReportPointSize = 14;
constexpr int kCodePointSize = 12;
constexpr std::size_t kSavedRunTitleCharacters = 60;
constexpr std::int64_t kReceiptsShown = 24;

core::DateTimeFormatter mediumDateShortTime() {
    return core::makeDateTimeFormatter(core::DateTimeStyle::medium,
                                       core::DateTimeStyle::shortStyle);
}

} // namespace

// --- Opening destinations ---------------------------------------------------------------------

void InspectorPanel::inspect(const core::InspectionDestination& destination, bool addToHistory) {
    if (workspace().conversations().switchingConversation()) return;
    saveViewport();
    workspace().inspector().setCurrentViewport(std::nullopt);
    workspace().inspector().setViewportBranch(std::nullopt);
    if (destination.kind == Kind::diff)
        workspace().layout().changeContext(core::WindowLayoutModel::ContextTab::changes);
    if (addToHistory) inspectionHistory.visit(destination);
    updateInspectionHistoryButtons();
    window_->updateJumpBar();
    const auto self = guard();
    reloadInspection = [self, destination] {
        if (self) self->inspect(destination, false);
    };
    followingLine.reset();
    pendingLineJump.reset();

    const auto& target = destination.target;
    const auto unavailable = workspace().inspector().unavailableReason(destination);
    switch (destination.kind) {
    case Kind::file:
        prepareInspection(lastComponent(target), target, false, false);
        openWorkspaceFile(target);
        break;
    case Kind::diff: {
        prepareInspection(target + (destination.staged ? " (staged)" : " (working tree)"), target,
                          true, false);
        if (auto* segment = diffScope ? diffScope->button(destination.staged ? 1 : 0) : nullptr)
            segment->setChecked(true);
        workspace().inspector().showPage(
            "changes.read", core::Json{{"path", target}, {"staged", destination.staged}}, 0, {},
            std::nullopt, std::nullopt);
        break;
    }
    case Kind::run:
        prepareInspection("Run Details", std::nullopt, false, true);
        showReportStyle();
        if (unavailable) {
            inspectionFailed(std::string(*unavailable), true);
            break;
        }
        workspace().inspector().inspectorRequest(
            "history.read", core::Json{{"run", target}}, [self](const core::RequestResult& result) {
                if (!self) return;
                if (result)
                    self->showRunDetails(*result);
                else
                    self->inspectionFailed(core::errorMessage(result.error()), true);
            });
        break;
    case Kind::output:
        prepareInspection("Recorded Output", std::nullopt, false, false);
        workspace().inspector().showPage("artifact.read", core::Json{{"run", target}}, 0, {},
                                         std::nullopt, std::nullopt);
        break;
    case Kind::context:
        prepareInspection("Conversation Context", std::nullopt, false, true);
        showReportStyle();
        if (unavailable) {
            inspectionFailed(std::string(*unavailable), true);
            break;
        }
        workspace().inspector().inspectReport("context.inspect", target);
        break;
    case Kind::contextHistory:
        prepareInspection("Retained History", std::nullopt, false, true);
        workspace().inspector().showPage("context.history", core::Json{{"conversation", target}}, 0,
                                         {}, std::nullopt, std::nullopt);
        break;
    case Kind::dazazod:
        prepareInspection("Code Check", std::nullopt, false, true);
        showReportStyle();
        if (unavailable) {
            inspectionFailed(std::string(*unavailable), true);
            break;
        }
        workspace().inspector().inspectReport("dazazod.check", target);
        break;
    case Kind::savedState:
        prepareInspection("Saved State", std::nullopt, false, true);
        if (unavailable) {
            inspectionFailed(std::string(*unavailable), true);
            break;
        }
        workspace().inspector().inspectReport("state.inspect", target);
        break;
    case Kind::requestPreview: {
        prepareInspection("Outbound Request Preview", std::nullopt, false, true);
        if (unavailable) {
            inspectionFailed(std::string(*unavailable), true);
            break;
        }
        const auto prompt = std::string(core::trimWhiteSpace(window_->composerText()));
        workspace().inspector().inspectorRequest(
            "request.preview", core::Json{{"prompt", prompt}},
            [self](const core::RequestResult& result) {
                if (!self) return;
                if (result)
                    self->showReport("request.preview", *result);
                else
                    self->inspectionFailed(core::errorMessage(result.error()), true);
            });
        break;
    }
    case Kind::receipts:
        prepareInspection("Turn Receipts Ledger", std::nullopt, false, true);
        if (unavailable) {
            inspectionFailed(std::string(*unavailable), true);
            break;
        }
        workspace().inspector().inspectorRequest(
            "receipts.list", core::Json{{"limit", kReceiptsShown}},
            [self](const core::RequestResult& result) {
                if (!self) return;
                if (result)
                    self->showReport("receipts.list", *result);
                else
                    self->inspectionFailed(core::errorMessage(result.error()), true);
            });
        break;
    }
}

void InspectorPanel::prepareInspection(const std::string& title,
                                       const std::optional<std::string>& file, bool diff,
                                       bool contextSummary) {
    (void)contextSummary;
    clearInspectedPage(title, file, diff);
    centerInspectorOpen = true;
    // The file or diff takes the user's attention: the context panel stops browsing.
    workspace().layout().stopBrowsing();
    setInspectionPlainText(QStringLiteral("Loading…"), kCodePointSize, true);
    pageLabel->setText(QStringLiteral("Loading…"));
    pageLabel->setToolTip(QString());
    if (workspace().layout().surface() != core::WindowLayoutModel::Surface::taskContext)
        workspace().layout().switchSurface(core::WindowLayoutModel::Surface::taskContext);
    window_->adapt();
}

void InspectorPanel::clearInspectedPage(const std::string& title,
                                        const std::optional<std::string>& file, bool diff) {
    // Replies of what was being read are dropped, and nothing of its page stays editable,
    // saved, tinted or linked.
    workspace().inspector().beginInspection();
    documents->hide();
    inspection->show();
    inspectionFind->setEnabled(true);
    if (findBar != nullptr) findBar->hide();
    workspace().inspector().setInspected(file, diff);
    workspace().inspector().setCodeCheck(std::nullopt, false);
    editorDirty = false;
    recentChanges = {};
    pageChanges = {};
    inspection->setExtraSelections({});
    inspection->setReadOnly(true);
    saveFileButton->hide();
    saveFileButton->setEnabled(false);
    highlightChangesButton->hide();
    inspectorTitle->setText(qt(title));
    inspectorTitle->setToolTip(qt(title));
    shownTextPage.reset();
    shownPageRequest.reset();
    recordedOutput->hide();
    prepareCodeReview->hide();
    jumpToChangesButton->hide();
    savedStateDetails.reset();
    evidenceLinks.clear();
    setRelatedEvidence({}, {}, QStringLiteral("Related evidence for this instruction"),
                       QStringLiteral("Open activity, the previous instruction, or a recorded "
                                      "checkpoint"),
                       nullptr);
    fileGuideButton->hide();
    revealButton->setVisible(file.has_value());
    diffBar->setVisible(diff);
    clearPageButtons();
}

void InspectorPanel::updateInspectionHistoryButtons() {
    const auto& history = inspectionHistory;
    inspectionBack->setEnabled(history.canGoBack());
    inspectionForward->setEnabled(history.canGoForward());
    window_->historyChanged(history.canGoBack(), history.canGoForward());
}

void InspectorPanel::showReportStyle() {
    setInspectionPlainText(inspection->toPlainText(), kReportPointSize, false);
}

void InspectorPanel::setInspectionPlainText(const QString& text, int pointSize, bool monospaced) {
    QFont font =
        monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    font.setPointSize(pointSize);
    inspectionLoading = true;
    inspection->setFont(font);
    inspection->document()->setDefaultFont(font);
    inspection->setPlainText(text);
    inspectionLoading = false;
    inspection->moveCursor(QTextCursor::Start);
    inspection->verticalScrollBar()->setValue(0);
}

void InspectorPanel::setPageLabel(const QString& text, const QString& tooltip) {
    pageLabel->setText(text);
    pageLabel->setToolTip(tooltip.isNull() ? text : tooltip);
}

void InspectorPanel::clearPageButtons() {
    moreButton->hide();
    previousButton->hide();
    previousButton->setEnabled(false);
    nextChunk = nullptr;
    previousChunk = nullptr;
}

// --- Reports ----------------------------------------------------------------------------------

void InspectorPanel::showReport(const std::string& method, const core::Json& reply) {
    const auto appearance = StyledTextFormats::appearanceOf(inspector->window()->palette());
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
    const auto* current = inspectionHistory.current();
    if (method == "state.inspect") {
        const auto conversation = workspace().conversations().currentConversation().value_or("");
        auto details = core::SavedStateDetails::parse(reply, conversation);
        if (!details) {
            inspectionFailed("Saved state could not be read. Use Reload to try again.", true);
            return;
        }
        const auto format = mediumDateShortTime();
        inspectionLoading = true;
        StyledTextFormats::fill(*inspection->document(), details->attributedText(format),
                                appearance);
        inspectionLoading = false;
        inspection->moveCursor(QTextCursor::Start);
        setPageLabel(qt(details->observed(format)));
        std::vector<std::string> titles;
        for (const auto& run : details->report().runs)
            titles.emplace_back(core::prefixGraphemes(run.title, kSavedRunTitleCharacters));
        savedStateDetails = std::move(details);
        const auto self = guard();
        setRelatedEvidence("Open Instruction…", titles, QStringLiteral("Open a saved instruction"),
                           QStringLiteral("Review the selected instruction’s saved result and "
                                          "related evidence"),
                           [self, conversation](std::size_t index) {
                               if (!self || !self->workspace().inspector().canShowSavedState() ||
                                   self->workspace().conversations().currentConversation() !=
                                       conversation ||
                                   !self->savedStateDetails)
                                   return;
                               const auto& runs = self->savedStateDetails->report().runs;
                               if (index < runs.size())
                                   self->inspect({Kind::run, runs[index].id, false}, true);
                           });
        return;
    }
    if (method == "dazazod.check") {
        const auto file = current && current->kind == Kind::dazazod ? current->target : "";
        auto details = core::DazazodCheckDetails::parse(reply, file);
        if (!details) {
            inspectionFailed(
                "The code-check report could not be verified. Use Reload to try again.", true);
            return;
        }
        inspectionLoading = true;
        StyledTextFormats::fill(*inspection->document(), details->attributedText(), appearance);
        inspectionLoading = false;
        inspection->moveCursor(QTextCursor::Start);
        setPageLabel(qt(details->observed(core::makeDateTimeFormatter(
                         core::DateTimeStyle::shortStyle, core::DateTimeStyle::shortStyle))),
                     qt(details->observedDetail(core::makeDateTimeFormatter(
                         core::DateTimeStyle::full, core::DateTimeStyle::medium))));
        const auto files = details->files();
        workspace().inspector().setCodeCheck(std::move(details), true);
        const auto self = guard();
        setRelatedEvidence("Open File…", files, QStringLiteral("Open a code-check file"),
                           QStringLiteral("Inspect a file named in this report"),
                           [self, files](std::size_t index) {
                               if (!self || !self->workspace().client().isReady() ||
                                   self->workspace().conversations().switchingConversation() ||
                                   index >= files.size())
                                   return;
                               self->window_->readFile(files[index]);
                           });
        prepareCodeReview->show();
        return;
    }
    if (method == "context.inspect") {
        const auto conversation = workspace().conversations().currentConversation().value_or("");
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
        inspectionLoading = true;
        for (const auto title : core::ConversationContextDetails::headings) {
            const auto found = inspection->document()->find(qt(std::string(title)));
            if (found.isNull()) continue;
            auto cursor = found;
            cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(heading);
        }
        inspectionLoading = false;
        inspection->moveCursor(QTextCursor::Start);
        setPageLabel(qt(details->caption));
        std::vector<std::string> titles;
        for (const auto link : core::kConversationContextLinks)
            titles.emplace_back(core::menuTitle(link));
        const auto self = guard();
        setRelatedEvidence(
            std::string(core::ConversationContextLinkMenu::kTitle), titles,
            qt(std::string(core::ConversationContextLinkMenu::kAccessibilityLabel)),
            qt(std::string(core::ConversationContextLinkMenu::kToolTip)),
            [self, conversation](std::size_t index) {
                if (!self || index >= core::kConversationContextLinks.size()) return;
                auto& w = *self;
                if (!w.workspace().inspector().canShowContext() ||
                    w.workspace().conversations().currentConversation() != conversation)
                    return;
                using L = core::ConversationContextLink;
                const bool open = w.workspace().client().isReady() &&
                                  !w.workspace().conversations().switchingConversation() &&
                                  !w.workspace().closing();
                switch (core::kConversationContextLinks[index]) {
                case L::history:
                    w.inspect({Kind::contextHistory, conversation, false}, true);
                    break;
                case L::memory: w.window_->showMemory(); break;
                case L::savedState:
                    if (w.workspace().inspector().canShowSavedState())
                        w.inspect({Kind::savedState, conversation, false}, true);
                    break;
                case L::runs:
                    w.workspace().conversations().loadConversations(false);
                    w.workspace().layout().setCompactSidebarRevealed(true);
                    w.sidebarPreferred = true;
                    w.window_->navigate(core::WorkspaceDestination::sessions);
                    w.window_->adapt();
                    break;
                case L::checkpoints:
                    w.workspace().checkpointRestore().openCheckpoints(std::nullopt);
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

void InspectorPanel::showRunDetails(const core::Json& reply) {
    const auto details = core::RunDetails::make(reply, mediumDateShortTime());
    setInspectionPlainText(qt(details.text), kReportPointSize, false);
    setPageLabel(QStringLiteral("Last recorded state · Reload to update"));
    using RelatedKind = core::RunDetails::Related::Kind;
    evidenceLinks = workspace().inspector().servedEvidence(details.related);
    std::vector<std::string> titles;
    for (const auto& link : evidenceLinks) titles.push_back(link.label);
    const auto self = guard();
    setRelatedEvidence("Related…", titles, QStringLiteral("Open related evidence"),
                       QStringLiteral("Review the original instruction, an activity, or a recorded "
                                      "checkpoint"),
                       [self](std::size_t index) {
                           if (!self) return;
                           auto& w = *self;
                           const auto* current = w.inspectionHistory.current();
                           if (!current || current->kind != Kind::run ||
                               !w.workspace().client().isReady() ||
                               w.workspace().conversations().switchingConversation() ||
                               index >= w.evidenceLinks.size())
                               return;
                           const auto link = w.evidenceLinks[index];
                           switch (link.kind) {
                           case RelatedKind::run:
                               w.inspect({Kind::run, link.id, false}, true);
                               break;
                           case RelatedKind::checkpoint:
                               w.workspace().checkpointRestore().openCheckpoints(link.id);
                               break;
                           case RelatedKind::activity:
                               w.workspace().submission().showProjectRepair(link.id);
                               break;
                           }
                       });
    recordedOutput->setVisible(details.outputAvailable);
}

void InspectorPanel::setRelatedEvidence(const std::string& title,
                                        const std::vector<std::string>& items,
                                        const QString& accessibility, const QString& tooltip,
                                        std::function<void(std::size_t)> open) {
    relatedTitles = items;
    openRelated = std::move(open);
    relatedEvidence->setText(qt(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    relatedEvidence->setAccessibleName(accessibility);
    relatedEvidence->setToolTip(tooltip);
    relatedMenu->clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* action = relatedMenu->addAction(qt(items[i]));
        QObject::connect(action, &QAction::triggered, connections_.get(),
                         [this, i] { chooseRelatedEvidence(i); });
    }
    relatedEvidence->setVisible(!items.empty() && openRelated != nullptr);
}

std::vector<std::string> InspectorPanel::relatedEvidenceTitles() const { return relatedTitles; }

void InspectorPanel::chooseRelatedEvidence(std::size_t index) {
    if (openRelated) {
        auto open = openRelated; // opening may replace the menu
        open(index);
    }
}

void InspectorPanel::openRecordedOutput() {
    const auto* current = inspectionHistory.current();
    if (!current || current->kind != Kind::run || recordedOutput->isHidden()) return;
    inspect({Kind::output, current->target, false}, true);
}

void InspectorPanel::resetConversationInspection() {
    // The inspector belongs to the conversation it was opened in: the next one starts with no
    // file, no page and no Back and Forward list of its own.
    saveViewport();
    workspace().inspector().setCurrentViewport(std::nullopt);
    workspace().inspector().setViewportBranch(std::nullopt);
    inspectionHistory = {};
    reloadInspection = nullptr;
    nextChunk = nullptr;
    previousChunk = nullptr;
    followingLine.reset();
    pendingLineJump.reset();
    updateInspectionHistoryButtons();
    clearInspectedPage("Inspect", std::nullopt, false);
    centerInspectorOpen = false;
    setInspectionPlainText(
        QStringLiteral("Choose a file, change, or recorded instruction to inspect."),
        kReportPointSize, false);
    setPageLabel(QStringLiteral("Read only"));
    window_->updateJumpBar();
    window_->adapt();
}

// --- Failures ---------------------------------------------------------------------------------

void InspectorPanel::inspectionFailed(const std::string& message, bool initial) {
    if (initial) {
        // Nothing of a page is on screen any more: nothing is editable, saved or tinted.
        shownTextPage.reset();
        shownPageRequest.reset();
        inspection->setReadOnly(true);
        inspection->setExtraSelections({});
        saveFileButton->hide();
        highlightChangesButton->hide();
        jumpToChangesButton->hide();
        setInspectionPlainText(QStringLiteral("Could not load this content.\n\n") + qt(message) +
                                   QStringLiteral("\n\nUse Reload to try again, or go Back to your "
                                                  "previous view."),
                               kReportPointSize, false);
        setPageLabel(QStringLiteral("Could not load · use Reload"));
    } else {
        workspace().showNotice("Could not load the requested page. The last loaded page is still "
                               "visible. " +
                               message);
        setPageLabel(QStringLiteral("Page unchanged · use Reload"));
    }
    moreButton->hide();
    previousButton->setEnabled(false);
    nextChunk = nullptr;
    previousChunk = nullptr;
}

// --- Back, Forward, Reload and Find ------------------------------------------------------------

void InspectorPanel::inspectBack() {
    if (!inspectionHistory.canGoBack() || window_->hasAttachedSheet()) return;
    if (const auto destination = inspectionHistory.back()) inspect(*destination, false);
}

void InspectorPanel::inspectForward() {
    if (!inspectionHistory.canGoForward() || window_->hasAttachedSheet()) return;
    if (const auto destination = inspectionHistory.forward()) inspect(*destination, false);
}

void InspectorPanel::reloadPage() {
    if (auto reload = reloadInspection) reload();
}

void InspectorPanel::nextPage() {
    if (auto next = nextChunk) next();
}

void InspectorPanel::previousPage() {
    if (auto previous = previousChunk) previous();
}

void InspectorPanel::findInInspection() { window_->findInInspection(); }

} // namespace vaveviv::app
