// The palette's action list over a snapshot of the window, the commands its entries run, the
// entry points that open the palette and the omnibar, and the omnibar's closures.
#include <algorithm>

#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {
namespace {

// Commands of the application rather than of this window.
bool isApplicationCommand(WorkspaceCommand command) {
    return command == WorkspaceCommand::openWorkspace || command == WorkspaceCommand::newProject ||
           command == WorkspaceCommand::swarmRadar;
}

} // namespace

// Copies everything the list depends on into a plain value read at one moment. Later changes don't
// reach a list already built from it, so a command whose conditions may have changed has to test
// them again when it runs.
WorkspaceActionState WorkspaceWindowModel::actionState() const {
    WorkspaceActionState s;
    s.activePosture = posture_->activePosture();
    s.ready = client_->isReady();
    s.processRunning = client_->processRunning();
    s.closing = closing_;
    s.capabilities = client_->capabilities();
    s.uncertainSubmission = submission_->uncertainSubmission().has_value();
    s.checkingSubmission = submission_->checkingSubmission();
    s.hasWork = hasWork();
    s.canOpenFile = canOpenFile();
    s.canChooseModels = canChooseModels();
    s.canToggleAgentDefer = canToggleAgentDefer();
    s.swarmDeferEnabled = swarm_->swarmDeferEnabled();
    s.swarmDeferred = swarm_->swarmDeferred();
    s.criticalReviewEnabled = swarm_->criticalReviewEnabled();
    s.diriduEnabled = swarm_->diriduEnabled();
    s.canShowMemory = canShowMemory();
    s.canShowContext = canShowContext();
    s.canCheckCode = canCheckCode();
    s.canShowSavedState = canShowSavedState();
    s.canSwitchConversation = conversations_->canSwitchConversation();
    s.canReviewApproval = approvals_->canReview();
    s.canDecideApproval = approvals_->canDecide();
    s.canRequestRecovery = canRequestRecovery();
    // The continuation is looked up only when recovery can be requested and the engine advertises
    // the capability. In any other case latestContinuation keeps its default and the run list
    // isn't copied into a Json array.
    if (s.canRequestRecovery && s.capabilities.contains("task-continuation-v1")) {
        const auto& runs = transcript_->runs();
        s.latestContinuation = WorkspaceContinuation::latest(Json::array_t(runs.begin(), runs.end()));
    }
    s.showingInspector = showingInspector_;
    // view() can be null, so it is tested before each use here and in the methods below. Without a
    // view, the panel counts as hidden and no sheet as attached.
    s.contextPanelVisible = view() && view()->contextPanelVisible();
    s.isContextMaximized = isContextMaximized_;
    s.hasSheet = view() && view()->hasAttachedSheet();
    // With no host, these fields keep the defaults of WorkspaceActionState.
    if (actionHost_) {
        s.inspectionIndex = actionHost_->inspectionIndex();
        s.inspectionCount = actionHost_->inspectionCount();
        s.inspectorVisible = actionHost_->inspectorVisible();
        s.documentViewHidden = actionHost_->documentViewHidden();
        s.walkthroughVisible = actionHost_->walkthroughVisible();
        s.reasoningPickerEnabled = actionHost_->reasoningPickerEnabled();
    }
    return s;
}

// Supplies the entries for both the palette and the omnibar. The closure holds the model weakly
// because the model owns the surfaces that receive these entries, and a strong pointer could keep
// the two alive through each other.
std::vector<WorkspaceAction> WorkspaceWindowModel::buildActions() {
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    // Taken by value, so the closure doesn't need the model to reach it: an application command
    // still runs from a list that outlives the window's model. Replacing the member later has no
    // effect on lists already built.
    auto application = applicationCommand;
    return buildWorkspaceActions(
        actionState(), [weak, application](WorkspaceCommand command,
                                           const WorkspaceCommandArgument& argument) {
            // With no application callback set, these commands fall through to performAction,
            // whose default case offers them to the host.
            if (isApplicationCommand(command) && application) {
                application(command);
                return;
            }
            // The locked pointer keeps the model alive until the command returns, even if the
            // command itself releases the window.
            if (const auto self = weak.lock()) self->performAction(command, argument);
        });
}

// How a case ends matters: break leads to the render at the bottom, while return skips it. For
// example, focusComposer breaks and is followed by a render, but projectLibrary returns straight
// after its callback. A new case that changes what this window draws should break.
void WorkspaceWindowModel::performAction(WorkspaceCommand command,
                                         const WorkspaceCommandArgument& argument) {
    using C = WorkspaceCommand;
    switch (command) {
    case C::setPosture:
        // A command that arrives without its payload changes nothing; only the render follows.
        // continueWork below treats a missing continuation the same way.
        if (argument.posture) posture_->applyPosture(*argument.posture, true);
        break;
    case C::focusComposer:
        if (view()) view()->focusComposer();
        break;
    case C::showWalkthrough: showWalkthrough(); break;
    case C::showQueue: instructionQueue_->show(); break;
    case C::goToLine: presentQuickOpen(OmnibarMode::line); break;
    case C::goToSymbol: presentQuickOpen(OmnibarMode::symbols); break;
    case C::commandPalette: presentQuickOpen(OmnibarMode::actions); break;
    case C::openFile: presentQuickOpen(OmnibarMode::files); break;
    case C::refreshDestination: c_.navigation->refreshNavigation(); break;
    case C::reconnect: runControl_->reconnect(); break;
    case C::checkInstructionStatus: submission_->reconcileSubmission(); break;
    case C::projectLibrary:
    case C::chatGPTConnection: {
        // The application's callbacks, where the run-control panels carry them; otherwise the
        // window's own.
        const auto& callback = command == C::projectLibrary ? runControl_->panels().onProjects
                                                            : runControl_->panels().onAccount;
        if (callback)
            callback();
        else if (actionHost_)
            actionHost_->perform(command, argument);
        return;
    }
    case C::requestPreview: showRequestPreview(); break;
    case C::turnReceipts: showTurnReceipts(); break;
    case C::undoLastTurn: posture_->undoLastTurn(); break;
    case C::commandRecovery: swarm_->showCommandRecovery(); break;
    case C::agentSwarmSettings: swarm_->showAgentSwarmSettings(); break;
    case C::runProject: showProjectRun(); break;
    // No checkpoint is preselected here, whereas choosing one in the omnibar passes its id to the
    // same call.
    case C::checkpoints: checkpointRestore_->openCheckpoints(std::nullopt); break;
    case C::context: showContext(); break;
    case C::checkCode:
        // The list is a snapshot: the entry checks again that a checkable file is inspected.
        if (canCheckCode() && inspectedFile_) showCodeCheck();
        break;
    case C::savedState:
        // Tested again for the same reason as checkCode: the entry may have been built before the
        // state changed.
        if (canShowSavedState()) showSavedState();
        break;
    case C::newConversation: conversations_->switchConversation(std::nullopt, false); break;
    case C::stopAllWork: runControl_->stop(); break;
    case C::reviewRequest: approvals_->showReview(); break;
    case C::allowOnce: approvals_->allowOnce(); break;
    case C::allowForSession: approvals_->allowForSession(); break;
    case C::deny: approvals_->deny(); break;
    case C::continueWork:
        if (argument.continuation) submission_->continueWork(*argument.continuation);
        break;
    case C::toggleMaximizeContext: toggleMaximizeContext(); break;
    default:
        // Everything else is the screen's: its sidebars, inspector, pickers and dialogs.
        if (actionHost_) actionHost_->perform(command, argument);
        return;
    }
    // The window draws what the command changed (a page, a surface, a posture).
    render();
}

void WorkspaceWindowModel::showActions() {
    if (view() && view()->hasAttachedSheet()) return;
    if (palette_) {
        // The member is emptied before dismiss runs, so anything dismiss calls back into finds no
        // open palette. The local pointer keeps the old one until the call is over.
        auto open = std::move(palette_);
        palette_.reset();
        open->dismiss(true);
    }
    if (!paletteFactory_) return;
    palette_ = paletteFactory_(buildActions());
    if (palette_) palette_->present();
}

void WorkspaceWindowModel::showRequestPreview() {
    if (!client_->isReady() || conversations_->switchingConversation() || closing_) return;
    c_.navigation->inspect({InspectionDestination::Kind::requestPreview, {}, false}, true);
}

void WorkspaceWindowModel::showTurnReceipts() {
    if (!client_->isReady() || conversations_->switchingConversation() || closing_) return;
    c_.navigation->inspect({InspectionDestination::Kind::receipts, {}, false}, true);
}

// Only the files mode depends on canOpenFile; lines, symbols and actions can open without it. An
// omnibar that is already open is dismissed and replaced, not switched to the new mode.
void WorkspaceWindowModel::presentQuickOpen(OmnibarMode mode) {
    if (mode == OmnibarMode::files && !canOpenFile()) return;
    if (closing_ || !view() || !view()->hasWindow() || view()->hasAttachedSheet()) return;
    if (quickOpen_) {
        auto open = std::move(quickOpen_);
        quickOpen_.reset();
        open->dismiss(false);
    }
    if (!quickOpenFactory_) return;
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    QuickOpenServices services;
    // The completion is answered even when the model is gone, so a caller waiting for a result
    // still gets an empty one.
    services.search = [weak](const std::string& query, bool refresh, Completion completion) {
        if (const auto self = weak.lock()) {
            self->searchFiles(query, refresh, std::move(completion));
            return;
        }
        if (completion) completion(emptyFileSearchResult());
    };
    // Fixed at the moment of opening, unlike symbols, checkpoints and lines, which are closures
    // that read the current state each time they are called.
    services.actions = buildActions();
    services.symbols = [weak] {
        const auto self = weak.lock();
        return self ? self->quickOpenSymbols() : std::vector<OmnibarSymbol>{};
    };
    services.checkpoints = [weak] {
        const auto self = weak.lock();
        return self ? self->quickOpenCheckpoints() : std::vector<OmnibarCheckpointItem>{};
    };
    services.lines = [weak] {
        const auto self = weak.lock();
        return self ? self->quickOpenLines() : std::vector<std::string>{};
    };
    services.open = [weak](const std::string& path) {
        if (const auto self = weak.lock()) self->c_.navigation->readFile(path);
    };
    services.onSelectSymbol = [weak](std::int64_t index) {
        if (const auto self = weak.lock()) self->selectQuickOpenSymbol(index);
    };
    services.onSelectCheckpoint = [weak](const std::string& id) {
        if (const auto self = weak.lock()) self->checkpointRestore_->openCheckpoints(id);
    };
    services.onSelectLine = [weak](std::int64_t line, std::int64_t column) {
        const auto self = weak.lock();
        // The host is looked up when a line is chosen, not when the closure is made, so a host
        // that has since been detached is simply skipped.
        if (self && self->actionHost_) self->actionHost_->goToLine(line, column);
    };
    quickOpen_ = quickOpenFactory_(folder_, std::move(services));
    if (quickOpen_) quickOpen_->present(mode);
}

void WorkspaceWindowModel::searchFiles(const std::string& query, bool refresh,
                                       Completion completion) {
    // Without a completion nobody could receive the result, so no request is sent.
    if (!completion) return;
    // Repeats the test made on opening, since the state can change while the omnibar is up and
    // other modes skip it. The refusal is delivered before this method returns, not later as a
    // request's answer may be.
    if (closing_ || !canOpenFile()) {
        completion(emptyFileSearchResult());
        return;
    }
    // The omnibar reads the engine's result, or the request's failure, unchanged.
    client_->request("files.search", {{"query", query}, {"refresh", refresh}}, newRequestId(),
                     std::move(completion));
}

std::vector<OmnibarSymbol> WorkspaceWindowModel::quickOpenSymbols() const {
    if (!actionHost_) return {};
    return symbolItems(actionHost_->inspectorText(), actionHost_->declarations());
}

std::vector<OmnibarCheckpointItem> WorkspaceWindowModel::quickOpenCheckpoints() const {
    return checkpointItems(transcript_->runs());
}

std::vector<std::string> WorkspaceWindowModel::quickOpenLines() const {
    if (!actionHost_) return {};
    return textLines(actionHost_->inspectorText());
}

// The index is resolved against the declarations and text length as they are now, not as they were
// when quickOpenSymbols listed them. An index that is no longer known does nothing.
void WorkspaceWindowModel::selectQuickOpenSymbol(std::int64_t index) {
    if (!actionHost_) return;
    const auto selection = symbolSelection(actionHost_->declarations(),
                                           actionHost_->inspectorText().size(), index);
    if (!selection.known) return;
    // The inspector is opened and the layout adapted before the text is selected, so the selection
    // lands in a surface that is already in place. A known symbol without a range stops after the
    // first two steps.
    actionHost_->openInspectorInCentre();
    c_.navigation->adapt();
    if (selection.range) actionHost_->selectInspectorText(*selection.range);
}

// Closes whichever of the two is open and does nothing for one that isn't, so repeated calls are
// harmless. Each pointer is moved out before its dismiss, as in showActions.
void WorkspaceWindowModel::dismissPaletteAndQuickOpen() {
    if (auto open = std::move(palette_)) open->dismiss(false);
    palette_.reset();
    if (auto open = std::move(quickOpen_)) open->dismiss(false);
    quickOpen_.reset();
}

} // namespace vaveviv::core
