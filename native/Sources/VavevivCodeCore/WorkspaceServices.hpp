#pragma once
// The neighbours a workspace window works with, as far as its core depends on them: the
// walkthrough panel, the model and reasoning pickers, the project run console, the receipt
// bar, the conversation and navigation members that live with the inspector, and the
// integration probe's hooks. The widgets implement them; tests record calls through fakes.

#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/Json.hpp"
#include "VavevivCodeCore/WorkspaceModelSelection.hpp"

namespace vaveviv::core {

class WorkspaceClient;

class WalkthroughView {
public:
    virtual ~WalkthroughView() = default;
    virtual void update(const std::vector<Json>& runs, bool connected) = 0;
    virtual void followCurrentInstruction() = 0;
    virtual void selectRecordedRun(const std::string& run) = 0;
    virtual void selectActivity(const std::string& activity, bool expand) = 0;
    virtual std::string stage() const = 0;
};

class ReasoningPicker {
public:
    virtual ~ReasoningPicker() = default;
    virtual bool pending() const = 0;
    virtual void receive(const WorkspaceModelSelection& selection) = 0;
    virtual void refresh(bool supported) = 0;
    virtual void connectionLost() = 0;
};

class ModelPicker {
public:
    virtual ~ModelPicker() = default;
    virtual void connectionChanged() = 0;
    virtual void receive(const Json& selection) = 0;
    virtual void syncPresentation(bool recenter) = 0;
};

class ProjectRunView {
public:
    virtual ~ProjectRunView() = default;
    // Attaches the window's current client; the console holds it weakly.
    virtual void connect(const std::weak_ptr<WorkspaceClient>& client) = 0;
    virtual bool connected() const = 0;
    virtual void render(const Json& state) = 0;
};

// A turn receipt as the receipt bar shows it.
struct TurnReceiptPresentation {
    Json receipt;
    // None when the dictionary does not describe a receipt.
    static std::optional<TurnReceiptPresentation> parse(const Json& receipt);
};

class TurnReceiptSummaryBar {
public:
    virtual ~TurnReceiptSummaryBar() = default;
    virtual void update(const std::optional<TurnReceiptPresentation>& presentation) = 0;
};

// The members of the window that belong to conversation switching, navigation and the
// walkthrough's loading.
class WorkspaceNavigation {
public:
    virtual ~WorkspaceNavigation() = default;
    virtual void adapt() {}
    virtual void loadConversations(bool /*next*/) {}
    virtual void renderConversations() {}
    virtual void refreshNavigation() {}
    virtual void refreshProjectTasks() {}
    virtual void scheduleWorkspaceRefresh() {}
    virtual void loadWalkthrough() {}
    virtual void updateWalkthroughVisibility() {}
    virtual void checkViewportBranch() {}
    virtual void recheckWorkspaceFolderAccessIfNeeded() {}
    virtual void inspectDiff(const std::string& /*path*/) {}
    virtual void dismissQuickOpen() {}
};

// The integration probe's hooks of a workspace window.
class WorkspaceProbe {
public:
    virtual ~WorkspaceProbe() = default;
    // The probe submits an instruction of its own.
    virtual bool hasInstruction() const = 0;
    virtual void connected() = 0;
    virtual void walkthroughChanged(const std::string& stage) = 0;
    virtual void outcome(const std::string& state) = 0;
};

} // namespace vaveviv::core
