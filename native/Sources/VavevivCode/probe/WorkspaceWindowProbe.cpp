// The workspace window's side of the integration probe: a step makes the window act through its
// ordinary operations, and the layout report reads it back. Linked only into programs built
// with the test hooks, so the installed program carries none of it.
#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBoundaryFinder>

#include "VavevivCode/approvals/ApprovalStrip.hpp"
#include "VavevivCode/conversations/ConversationMemoryPanel.hpp"
#include "VavevivCode/conversations/ConversationSidebar.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"
#include "VavevivCode/project_run/NativeAppPreviewView.hpp"
#include "VavevivCode/project_run/ProjectRunPanel.hpp"
#include "VavevivCode/transcript/TranscriptScrollView.hpp"
#include "VavevivCode/walkthrough/WalkthroughPanel.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/workspace/NoticeBar.hpp"
#include "VavevivCode/workspace/PostureButton.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"
#include "VavevivCodeCore/probe/WorkspaceProbeSteps.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "VavevivCodeCore/workspace/window/ModelPickerHooks.hpp"

namespace vaveviv::app {
namespace {

using Json = core::Json;
using Model = core::WorkspaceWindowModel;

// Drives a workspace window by step names and reports what came of it. A step name passes through
// a fixed chain of handlers until one claims it, a condition name is answered by reading the
// models, and the layout report gathers the state of panes, dialogs and controls into one JSON
// object. All three work on the window's own models and widgets, so what one step leaves behind is
// what the next step, condition or report meets. Conditions change nothing themselves, which lets
// a caller repeat them between a step and the report that depends on it.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(30, 30, 32));
    p.setColor(QPalette::WindowText, QColor(235, 235, 240));
    p.setColor(QPalette::Base, QColor(22, 22, 24));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    p.setColor(QPalette::Text, QColor(235, 235, 240));
    p.setColor(QPalette::Button, QColor(48, 48, 52));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 158));
    p.setColor(QPalette::Mid, QColor(70, 70, 76));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// Sets the same roles as the dark palette, so switching looks leaves no colour of the other
// behind. A role added to one palette has to be added to the other as well.
QPalette lightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(246, 246, 248));
    p.setColor(QPalette::WindowText, QColor(20, 20, 22));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(236, 236, 240));
    p.setColor(QPalette::Text, QColor(20, 20, 22));
    p.setColor(QPalette::Button, QColor(250, 250, 252));
    p.setColor(QPalette::ButtonText, QColor(20, 20, 22));
    p.setColor(QPalette::PlaceholderText, QColor(120, 120, 128));
    p.setColor(QPalette::Mid, QColor(200, 200, 206));
    p.setColor(QPalette::Highlight, QColor(0, 122, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// The first `count` user-perceived characters.
QString leadingGraphemes(const QString& text, int count) {
    // A character may take several UTF-16 units, so the cut is made at a boundary and not at a
    // unit count. For "e" with a separate combining accent followed by "x", a count of 1 gives end
    // 2 and keeps the accent with its letter.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const auto next = finder.toNextBoundary();
        // A negative boundary means the text ran out before the count was reached, so all of it is
        // returned. Empty text leaves here on the first turn.
        if (next < 0) return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}


} // namespace

void WorkspaceWindow::submitProbe(const std::string& text) {
    // submit() is given no text, so the composer has to hold it first. Any draft already there is
    // replaced.
    composerPane().composer->setText(QString::fromStdString(text));
    model_->submission().submit();
}

// Returns true when a handler claims the name, even if its target was absent and nothing happened.
// The first handler to claim a name wins, so a new step must not reuse a name that an earlier
// handler already takes.
bool WorkspaceWindow::navigateProbe(const std::string& name) {
    // The inspector's, the navigator's, the omnibar's and the tutor's own steps come first.
    if (name != "memory" && (inspectorProbeStep(name) || navigatorProbeStep(name) ||
                             conversationProbeStep(name) || quickOpenProbeStep(name) ||
                             tutorProbeStep(name))) {
        // The common tail (below) follows exact names, not prefixed steps.
        if (core::parseWorkspaceProbeStep(name).prefix.empty() && modelPicker_ != nullptr)
            modelPicker_->setPalette(palette());
        // This path returns before the common tail, so it has to redraw for itself.
        render();
        return true;
    }
    // For "send:/undo" the prefix is "send:" and the rest is "/undo". A name without a prefix is
    // compared as a whole further down.
    const auto step = core::parseWorkspaceProbeStep(name);
    auto* navigation = model_->collaborators().navigation;
    // Everything in this block ends in the same return of true, so a prefixed name is claimed even
    // when no branch acts on it. It also skips the common tail, which is why the branch that shows
    // the walkthrough redraws for itself.
    if (!step.prefix.empty() || name == "memory") {
        if (ModelProviderWindow::probeStep(this, core::modelPickerSite(model_), services_, name)) {
            // "model-select:", "model-draft:", "model-search:" and "reasoning:" drive the model
            // window and the reasoning picker.
        } else if (name == "memory") {
            showMemory();
        } else if (step.prefix == "send:") {
            // The composer's text sent as Send does, local commands ("/undo") included.
            submitProbe(step.rest);
        } else if (step.prefix == "memory:") {
            // Acts only on a memory window that already exists; without one the action is dropped.
            if (memoryWindow_ != nullptr) memoryWindow_->navigateProbe(step.rest);
        } else if (step.prefix == "walkthrough-") {
            if (step.rest == "queue") {
                submitProbe("Queued fixture instruction: explain the changes.");
            } else if (step.rest == "deny") {
                // With no approval waiting there is nothing to decide, so the decision is skipped.
                if (model_->approvals().current()) model_->approvals().deny();
            } else if (step.rest == "allow" || step.rest.starts_with("allow-")) {
                // What follows "allow-" is not read: "allow-first" and "allow-second" do the same
                // thing, so a pass can answer several approvals under different step names. One
                // step answers at most one.
                if (model_->approvals().current()) model_->approvals().allowOnce();
            } else if (step.rest == "reconnect") {
                model_->runControl().reconnect();
            } else {
                // The walkthrough is brought up before its panel is looked for. If the window
                // still holds no panel, the action is skipped.
                model_->showWalkthrough();
                // The walkthrough panel's own actions ("issues", "reduced", "history", ...),
                // wherever the window holds it.
                if (auto* panel = findChild<WalkthroughPanel*>()) panel->navigateProbe(step.rest);
                render();
            }
        }
        // "related:", "palette-search:" and "quick-open:" went to the inspector's and the
        // omnibar's own steps above.
        return true;
    }

    // Selects tab 1, reveals the sidebar of the compact layout and then moves the navigation to
    // the files, so a step that reads a file starts from the same place whichever tab was open.
    const auto revealFiles = [&] {
        showNavigatorTab(1);
        model_->layout().setCompactSidebarRevealed(true);
        navigation->navigateToFiles();
    };
    // The status is updated after the text is set, so that it is worked out with the new draft in
    // place before the redraw.
    const auto setDraft = [&](const char* text) {
        composerPane().composer->setText(QString::fromUtf8(text));
        model_->status().update();
    };
    // Lets names that differ only in what the capture is called share a branch. "draft" and
    // "draft-light" do the same work, and neither sets the colours; the steps "light" and "dark"
    // do that.
    const auto isOneOf = [&](std::initializer_list<std::string_view> names) {
        return std::ranges::find(names, std::string_view(name)) != names.end();
    };
    // Cleared only by the last branch, which an unknown name reaches. Tests that parse the name
    // let a value they cannot read pass on down the chain: "posture-" is eight characters long, so
    // "posture-ask" is looked up as "ask".
    bool handled = true;

    if (isOneOf({"context", "context-empty"})) {
        showContext();
    } else if (name == "walkthrough") {
        model_->showWalkthrough();
    } else if (name == "project") {
        model_->layout().showProjectRun();
    } else if (name == "engage-specialists") {
        // As the menu item "Engage Specialist Team…" does.
        model_->swarm().engageSpecialists();
    } else if (name == "preview-stop-app") {
        // The centre preview's own Stop App, as a click on it does.
        if (centerPreviewView_ != nullptr) centerPreviewView_->model().stopPressed();
    } else if (const auto action = core::probeProjectRunAction(name)) {
        // The Run page's own steps ("project-start" runs "start"), on the page in view.
        if (auto* run = projectRunPanel(); run != nullptr) {
            // The Run page is shown and drawn before the action, so the console is in view when it
            // acts. Without a run panel the step is claimed and nothing runs.
            model_->layout().showProjectRun();
            render();
            run->console().navigateProbe(*action);
        }
    } else if (isOneOf({"models", "models-reopen"})) {
        showModels();
    } else if (ModelProviderWindow::probeStep(this, core::modelPickerSite(model_), services_, name)) {
        // The model window's and the reasoning picker's own steps.
    } else if (checkpointProbeStep(name)) {
        // The checkpoint browser's steps and "queue-edit".
    } else if (name == "close-workspace") {
        // As the window's close button does; a pass ends with it.
        close();
        // Returns before the common tail, so a window that was just told to close is not
        // recoloured or redrawn.
        return true;
    } else if (name == "queue") {
        model_->instructionQueue().show();
    } else if (const auto stop = name.starts_with("posture-")
                                     ? core::ExecutionPostureStop::fromRawValue(
                                           std::string_view(name).substr(std::size("posture-") - 1))
                                     : std::nullopt) {
        // "posture-ask", "posture-auto-review", ...: the stop chosen as the user chooses it,
        // and told to the engine.
        model_->posture().applyPosture(*stop, true);
    } else if (isOneOf({"approval", "approval-wide", "approval-light", "approval-dark"})) {
        model_->approvals().showReview();
    } else if (name == "approval-close") {
        // The review exists only while one is open, so closing without one does nothing.
        if (const auto& review = model_->approvals().review()) review->dismiss();
    } else if (name == "task-context") {
        model_->layout().switchSurface(core::WindowLayoutModel::Surface::taskContext);
    } else if (name == "conversation-sidebar") {
        toggleNavigation();
    } else if (isOneOf({"quick-open-focus", "conversation", "checkpoint-close"})) {
        focusComposer();
    } else if (name == "context-close-memory") {
        if (memoryWindow_ != nullptr) {
            // Dismissed first and released second, because the dismissal still needs the window
            // that memoryWindow_ refers to.
            memoryWindow_->dismiss();
            releaseMemoryWindow();
        }
    } else if (isOneOf({"saved-state", "saved-state-empty"})) {
        showSavedState();
    } else if (name == "dazazod") {
        showCodeCheck();
    } else if (name == "dazazod-review") {
        // The draft is put in place first, so the step covers a composer that already holds text
        // and not just an empty one.
        composerPane().composer->setText(QStringLiteral("Keep this existing draft."));
        draftCodeReview();
    } else if (name == "context-files") {
        revealFiles();
    } else if (name == "files") {
        revealFiles();
        // The file name is fixed, so the open project has to contain this file for the step to
        // show its text.
        navigation->readFile("fixture.txt");
    } else if (isOneOf({"code", "compact-code"})) {
        revealFiles();
        navigation->readFile("WorkspaceExample.swift");
    } else if (name == "dazazod-file") {
        revealFiles();
        navigation->readFile("entry.ts");
    } else if (name == "missing-file") {
        // Does not reveal the files first, so the request is made from whichever tab and page an
        // earlier step left.
        navigation->readFile("missing.txt");
    } else if (name == "changes") {
        // Tab 2 is the one the layout report calls "Source Control". The changes are selected
        // before the diff of a single file is asked for.
        showNavigatorTab(2);
        model_->layout().setCompactSidebarRevealed(true);
        navigation->selectChanges();
        navigation->inspectDiff("fixture.txt");
    } else if (isOneOf({"checkpoints", "checkpoints-compact", "checkpoints-after-restore"})) {
        model_->checkpointRestore().openCheckpoints(std::nullopt);
    } else if (const auto checkpoint = core::probeCheckpointLink(name)) {
        const auto& runs = model_->transcript().runs();
        // Runs are counted from 1, and a link without a run number means the last run. With three
        // runs that gives place 3 and index 2, while 0 and 4 fail the range test. With no runs the
        // place is 0, so nothing is opened.
        const auto place = checkpoint->run.value_or(runs.size());
        if (place >= 1 && place <= runs.size()) {
            // The field chooses which of the run's values is taken as the checkpoint. A run that
            // has no text under it opens nothing.
            const auto* link = core::jsonText(runs[place - 1], std::string(checkpoint->field));
            if (link) model_->checkpointRestore().openCheckpoints(*link);
        }
    } else if (isOneOf({"conversation-delete-cancel", "conversation-delete-cancel-compact",
                        "conversation-delete-confirm"})) {
        // The attached sheet ends with its first (1000) or second (1001) button.
        for (auto* sheet : findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly)) {
            // A sheet that was answered earlier may still be a child of the window, so hidden ones
            // are passed over.
            if (!sheet->isVisible()) continue;
            const auto buttons = sheet->buttons();
            const auto at = name == "conversation-delete-confirm" ? 1 : 0;
            // The position relies on the order in which the sheet lists its buttons. With a single
            // button the size is 1, so position 1 fails the test and nothing is clicked.
            if (buttons.size() > at) buttons[at]->click();
            break;
        }
    } else if (name == "models-disconnect") {
        // The failure is raised on the client itself, so the window meets a lost connection and
        // not just a changed label. A client that is already closed is left alone.
        if (!model_->client().closed()) model_->client().fail("Disconnected · Connection closed.");
    } else if (name == "models-reconnect") {
        model_->runControl().reconnect();
    } else if (isOneOf({"draft", "draft-light"})) {
        setDraft("Keep the conversation in focus as you refine the sidebar.");
    } else if (isOneOf({"clear-draft", "clear-draft-light"})) {
        setDraft("");
    } else if (isOneOf({"expanded", "expanded-light"})) {
        const auto& rows = model_->transcript().rows();
        const auto found = std::ranges::find_if(rows, [](const auto& r) { return r.activity; });
        if (found != rows.end()) {
            // Only the first activity row is expanded. Its id is taken before the rebuild, since
            // found points into the rows and may not outlive it.
            model_->transcript().mutableExpandedActions().insert(found->id);
            model_->transcript().rebuildRows();
        }
    } else if (isOneOf({"collapsed", "collapsed-light"})) {
        // Collapses every expanded action, not just the one the "expanded" step opened. The
        // rebuild then makes the rows follow the emptied set.
        model_->transcript().mutableExpandedActions().clear();
        model_->transcript().rebuildRows();
    } else if (name == "wide") {
        const auto* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            const auto visible = screen->availableGeometry();
            // The initial size is cut down to what the screen offers, then centred across and
            // placed at the top. On an area 1000 wide starting at 0, the centre is 499, so a
            // window 800 wide starts at 499 - 400 = 99.
            const int w = std::min(visible.width(), kInitialWidth);
            const int h = std::min(visible.height(), kInitialHeight);
            setGeometry(visible.center().x() - w / 2, visible.top(), w, h);
        }
        model_->layout().switchSurface(core::WindowLayoutModel::Surface::taskContext);
        // Runs last, so the navigation adapts to the new size and surface and not to the old ones.
        navigation->adapt();
    } else if (name == "narrow") {
        const auto origin = geometry().topLeft();
        setGeometry(origin.x(), origin.y(), 720, 480);
        // Closes a sidebar that a file step may have revealed, before the navigation adapts to the
        // small window, so the narrow capture does not depend on the steps before it.
        model_->layout().setCompactSidebarRevealed(false);
        navigation->adapt();
    } else if (name == "dark" || name == "light") {
        // The name is kept because the layout report returns it as "appearance". The palette goes
        // to this window here, and the common tail passes it to an open model picker.
        appearance_ = QString::fromStdString(name);
        setPalette(name == "dark" ? darkPalette() : lightPalette());
    } else {
        // The tail still runs for an unknown name; the result alone tells the caller that nothing
        // matched.
        handled = false;
    }
    // The common tail: an open picker follows the window's look.
    if (modelPicker_ != nullptr) modelPicker_->setPalette(palette());
    render();
    return handled;
}

// Only reads, so it can be asked repeatedly until it holds. An unknown condition is false, so
// waiting for a misspelt one ends only when the caller gives up.
bool WorkspaceWindow::probeConditionHolds(std::string_view condition) const {
    const auto& client = model_->client();
    // Looks at all runs of the transcript and not just the latest; a run without a text state does
    // not match.
    const auto runsIn = [&](std::string_view state) {
        return std::ranges::any_of(model_->transcript().runs(), [&](const Json& run) {
            const auto* value = core::jsonText(run, "state");
            return value && *value == state;
        });
    };
    // Read once for the two checkpoint conditions. Without a browser it is an empty object, and
    // the defaults given to value() then make both conditions false.
    const auto browser = checkpointProbeLayout();
    // Asks for three things at once: a window without work is still not idle while its client is
    // not ready or a conversation switch is under way.
    if (condition == "idle")
        return client.isReady() && !model_->hasWork() &&
               !model_->conversations().switchingConversation();
    if (condition == "running") return runsIn("running");
    // "approval", or "approval-<what>" where a pass waits for several.
    if (condition == "approval" || condition.starts_with("approval-"))
        return model_->approvals().current().has_value();
    if (condition == "connected") return client.isReady();
    // Also holds before any undo was asked for, as it only tests that none is pending. The undo
    // has to be sent before this is waited for.
    if (condition == "undo-answered") return !model_->posture().undoPending();
    // A client that is merely not ready does not count; its process must have stopped running too.
    if (condition == "disconnected") return !client.isReady() && !client.processRunning();
    if (condition == "checkpoint-selected")
        return browser.value("visible", false) && browser.value("restoreEnabled", false) &&
               !browser.value("selected", std::string()).empty();
    // The centre preview shows its page, loaded.
    if (condition == "preview-shown") {
        // The view may exist while the area that holds it is hidden, so both are tested.
        if (centerPreviewView_ == nullptr || centerPreview_->isHidden()) return false;
        auto& preview = centerPreviewView_->model();
        // Loaded means that there is an address, the server is no longer waited for, no banner is
        // shown and the spinner has stopped. A page that failed with a banner therefore never
        // satisfies this.
        return preview.currentURL() && !preview.isWaitingForServer() &&
               preview.presentation().banner.empty() && !preview.presentation().spinning;
    }
    // Compares the exact wording of the browser's status, so a change to that sentence has to be
    // made here too or the condition stops holding.
    if (condition == "checkpoint-reviewing")
        return browser.value("status", std::string()) == "Review the comparison before restoring.";
    return false;
}

// Builds a new object on each call. Optional parts such as the memory window give an empty object
// when absent, so a reader finds their key either way.
Json WorkspaceWindow::probeLayout() const {
    Json layout = Json::object();
    Json roles = Json::array();
    for (const auto& row : model_->transcript().rows())
        roles.push_back(std::string(row.roleName()));
    // Both values come from one check, so the flag and the list of issues describe the same state
    // of the transcript.
    auto [fits, issues] = transcriptLayoutChecks();
    layout["messageLayoutIssues"] = std::move(issues);
    layout["messageContentFits"] = fits;
    layout["selectedSurface"] =
        model_->layout().surface() == core::WindowLayoutModel::Surface::taskContext ? 1 : 0;
    layout["contextVisible"] = !contextPanel_->isHidden();
    layout["conversationSidebarVisible"] = !conversations_->isHidden();
    layout["conversationCount"] = conversationSidebar_ != nullptr
                                      ? conversationSidebar_->model().all().size()
                                      : 0;
    layout["deleteSheetVisible"] = hasAttachedSheet();
    auto* run = projectRunPanel();
    Json projectRun = run != nullptr ? run->console().diagnostics() : Json::object();
    // Says that the Run tab is the selected one in the layout model, which can be true while the
    // context panel itself is hidden. It is written after the console's diagnostics, so it
    // replaces a "visible" key found there.
    projectRun["visible"] =
        model_->layout().contextTab() == core::WindowLayoutModel::ContextTab::run;
    projectRun["centerPreviewVisible"] = centerPreview_ != nullptr && !centerPreview_->isHidden();
    projectRun["centerPreviewURL"] =
        centerPreviewView_ != nullptr ? centerPreviewView_->model().currentURL().value_or("") : "";
    projectRun["centerPreviewTitle"] =
        centerPreviewView_ != nullptr ? centerPreviewView_->pageTitle().toStdString() : "";
    layout["projectRun"] = std::move(projectRun);
    layout["memory"] = memoryWindow_ != nullptr ? memoryWindow_->diagnostics() : Json::object();
    layout["checkpoints"] = checkpointProbeLayout();
    layout["messageRoles"] = std::move(roles);
    Json titles = Json::array();
    for (const auto& row : model_->transcript().rows()) titles.push_back(row.title);
    layout["messageTitles"] = std::move(titles);
    // The alert open over the window: its message, its fields, whether it has the keyboard and
    // which field holds the focus, and the reason it refused an answer.
    Json alert = Json{{"visible", false}};
    // Hidden alerts are passed over and the first visible one ends the search. With none, the
    // object keeps just "visible" as false.
    for (const auto* dialog : findChildren<AlertDialog*>()) {
        if (!dialog->isVisible()) continue;
        Json fields = Json::array();
        bool fieldFocused = false;
        if (const auto* accessory = dialog->accessory()) {
            for (const auto* field : accessory->findChildren<QLineEdit*>()) {
                fields.push_back(field->text().toStdString());
                // Joined with the earlier result, so a later field without focus does not undo one
                // that has it.
                fieldFocused = fieldFocused || field->hasFocus();
            }
        }
        // Found by its object name, so the dialog must give the label this same name. A missing or
        // hidden label is reported as an empty refusal.
        const auto* refusal = dialog->findChild<QLabel*>(QStringLiteral("alertRefusal"));
        alert = Json{{"visible", true},
                     {"message", dialog->text().toStdString()},
                     {"fields", std::move(fields)},
                     {"active", dialog->isActiveWindow()},
                     {"fieldFocused", fieldFocused},
                     {"refusal", refusal != nullptr && !refusal->isHidden()
                                     ? refusal->text().toStdString()
                                     : std::string()}};
        break;
    }
    layout["alert"] = std::move(alert);
    layout["quickOpen"] = Json::object();
    // This method is const while the call takes a window that is not, so the cast is needed to
    // pass it.
    const Json pickers =
        ModelProviderWindow::probeLayout(const_cast<WorkspaceWindow*>(this),
                                         core::modelPickerSite(model_));
    layout["modelPicker"] = pickers.value("modelPicker", Json::object());
    // When the answer has no reasoning picker of its own, the button in the model row supplies the
    // enabled state and title.
    layout["reasoningPicker"] = pickers.value(
        "reasoningPicker", Json{{"enabled", modelRowPane().reasoningPicker->isEnabled()},
                                {"title", modelRowPane().reasoningPicker->text().toStdString()}});
    layout["actionPalette"] = Json::object();
    layout["workspaceKey"] = isActiveWindow();
    // focusWidget() alone can name the composer while another window has the keyboard; hasFocus()
    // rules that case out.
    layout["composerFocused"] =
        focusWidget() == composerPane().composer && composerPane().composer->hasFocus();
    layout["conversation"] = model_->conversations().currentConversation().value_or("");
    layout["switchingConversation"] = model_->conversations().switchingConversation();
    layout["walkthrough"] = Json{{"stage", walkthroughStage()}};
    if (const auto* panel = findChild<WalkthroughPanel*>()) {
        // Merged over the stage set above, so a key of the same name in the panel's diagnostics
        // wins. The activities are added after the merge and cannot be replaced by it.
        layout["walkthrough"].update(panel->diagnostics());
        // The rows as the panel holds them: what each says and the preview it offers.
        Json rows = Json::array();
        for (const auto& activity : panel->model().visibleActivities()) {
            Json row = {{"title", activity.displayTitle()},
                        {"status", activity.status},
                        {"caption", activity.caption(false)},
                        {"detail", activity.detail}};
            // The key is written only for an activity with a preview, so its absence means that
            // none is offered.
            if (activity.preview)
                row["preview"] = {{"kind", activity.preview->kind},
                                  {"title", activity.previewTitle()},
                                  {"text", activity.preview->text}};
            rows.push_back(std::move(row));
        }
        layout["walkthrough"]["activities"] = std::move(rows);
    }

    // Qt leaves the window frame out of width() and height(). The controls below are measured
    // against this same area.
    layout["windowFrameWidth"] = static_cast<double>(width());
    layout["windowFrameHeight"] = static_cast<double>(height());

    Json controls = Json::object();
    // Either panel may be missing; its controls are then listed as null and left out of the
    // report.
    const auto* strip = findPanel<ApprovalStrip>();
    const auto* notices = findPanel<NoticeBar>();
    const std::pair<const char*, QWidget*> candidates[] = {
        {"transcript", transcript_},
        {"jumpLatest", jumpButton_},
        {"model", modelRowPane().modelButton},
        {"reasoning", modelRowPane().reasoningPicker},
        {"posture", modelRowPane().posture},
        {"send", composerPane().sendButton},
        {"queue", composerPane().queueButton},
        {"stop", composerPane().stopButton},
        {"reviewApproval", strip != nullptr ? strip->reviewButton() : nullptr},
        {"deny", strip != nullptr ? strip->denyButton() : nullptr},
        {"inspection", pane().inspection},
        {"inspectionBack", pane().inspectionBack},
        {"inspectionForward", pane().inspectionForward},
        {"inspectionFind", pane().inspectionFind},
        {"recordedOutput", pane().recordedOutput},
        {"relatedEvidence", pane().relatedEvidence},
        {"composer", composerPane().composer},
        {"reconnect", notices != nullptr ? notices->reconnectButton() : nullptr},
        {"undoTurn", findChild<QWidget*>(QStringLiteral("receiptUndo"))},
        {"approvalText", strip != nullptr ? strip->text() : nullptr}};
    const QRect window(0, 0, width(), height());
    for (const auto& [key, view] : candidates) {
        // A control that is hidden, or sits in a hidden container, is not reported.
        if (view == nullptr || !view->isVisibleTo(this)) continue;
        // Maps the control's corner into the window's coordinates, where the window starts at 0,
        // 0. In a window 720 wide, a control at x 700 with a width of 40 reaches column 739, past
        // the last one at 719, so it is reported as not wholly within the window.
        const QRect rect(view->mapTo(this, QPoint(0, 0)), view->size());
        controls[key] = Json{{"visibleWithinWindow", window.contains(rect)},
                             {"x", static_cast<double>(rect.x())},
                             {"y", static_cast<double>(rect.y())},
                             {"width", static_cast<double>(rect.width())},
                             {"height", static_cast<double>(rect.height())}};
    }
    // The approval banner also says what it asks to allow, and whether it can be answered.
    if (controls.contains("approvalText")) {
        // The key is present only if the strip exists and its text was visible, so the strip needs
        // no null test here.
        controls["approvalText"]["text"] = strip->text()->toPlainText().toStdString();
        controls["approvalText"]["decideEnabled"] = strip->allowButton()->isEnabled();
    }
    // The posture as its button shows it, so a check can tell that nothing changed it.
    if (controls.contains("posture"))
        controls["posture"]["text"] = modelRowPane().posture->text().toStdString();
    layout["controls"] = std::move(controls);
    // Any value other than 2 is reported as "Files", including the -1 that Qt returns when no
    // button is checked.
    const int tab = navigatorTabs_->checkedId();
    layout["destination"] = tab == 2 ? "Source Control" : "Files";
    layout["navigationVisible"] = !navigator().sidebar->isHidden();
    // Keeps a long page from filling the report, and cuts between whole characters.
    layout["inspectionPreview"] =
        leadingGraphemes(pane().inspection->toPlainText(), 240).toStdString();
    layout["inspectionTitle"] = pane().inspectorTitle->text().toStdString();
    layout["inspectionPage"] = pane().pageLabel->text().toStdString();
    // Defaults for keys the inspector writes itself. inspectorProbeLayout has to run after them,
    // or they would replace its answers.
    layout["canInspectBack"] = false;
    layout["canInspectForward"] = false;
    layout["recordedOutputAvailable"] = !pane().recordedOutput->isHidden();
    layout["relatedEvidence"] = Json::array();
    layout["findBarVisible"] = false;
    layout["appearance"] = appearance_.toStdString();
    layout["forceStopAvailable"] = model_->runControl().forceAvailable();
    // QString counts UTF-16 units, so one emoji outside the basic plane adds 2.
    layout["composerUTF16Count"] =
        static_cast<std::int64_t>(composerPane().composer->toPlainText().size());
    layout["draftSaveFailed"] = model_->submission().draftSaveFailed();
    layout["submissionNeedsReconciliation"] =
        model_->submission().uncertainSubmission().has_value();
    const auto& shown = model_->presentation();
    layout["notice"] = Json{{"visible", shown.noticeVisible}, {"text", shown.notice}};
    // The inspector, the navigator and the omnibar fill in their own keys.
    inspectorProbeLayout(layout);
    navigatorProbeLayout(layout);
    quickOpenProbeLayout(layout);
    return layout;
}

} // namespace vaveviv::app
