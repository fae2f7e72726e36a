#pragma once
// The project run console as the workspace window drives it.

#include <memory>
#include <optional>
#include <string>

#include "VavevivCodeCore/Json.hpp"

namespace vaveviv::core {

class WorkspaceClient;

// Whether the console may offer a repair of the app, as the window's status pass decides it.
struct ProjectRepairOffer {
    bool repairSupported = false;
    bool repairEnabled = false;
    bool repairNavigationEnabled = false;
    bool automaticSupported = false;
    std::optional<std::string> repairConversation;
    std::string repairHint;

    friend bool operator==(const ProjectRepairOffer&, const ProjectRepairOffer&) = default;
};

class ProjectRunView {
public:
    virtual ~ProjectRunView() = default;
    // Attaches the window's current client; the console holds it weakly.
    virtual void connect(const std::weak_ptr<WorkspaceClient>& client) = 0;
    virtual bool connected() const = 0;
    virtual void render(const Json& state) = 0;
    virtual bool inAppPreviewEnabled() const = 0;
    // Switches the in-app preview off, updates the console's controls and reports its state.
    virtual void switchOffInAppPreview() = 0;
    // Takes the repair offer and redraws the console's controls.
    virtual void updateControls(const ProjectRepairOffer& /*offer*/) {}
    // The project's app runs (its last reported state is "running" or "stopping").
    virtual bool running() const { return false; }
    // Stops its timers and disposes the in-app preview.
    virtual void dispose() {}
};

} // namespace vaveviv::core
