#pragma once
// The checkpoint browser: lists, previews and restores the engine's save points of the
// workspace's files through the three services the workspace window hands it.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

class CheckpointWindow {
public:
    struct Services {
        // "checkpoint.list", "checkpoint.preview" and "checkpoint.flag".
        std::function<void(const std::string& method, Json params, Completion completion)> request;
        std::function<bool()> canRestore;
        // A checkpoint id, the confirmed preview's token and a completion taking success or
        // the error's text.
        std::function<void(const std::string& id, const std::string& token,
                           std::function<void(std::expected<void, std::string>)>)>
            restore;
    };
    using Factory = std::function<std::shared_ptr<CheckpointWindow>(
        Services services, const std::optional<std::string>& selected)>;

    virtual ~CheckpointWindow() = default;
    virtual bool visible() const = 0;
    virtual void selectCheckpoint(const std::string& id) = 0;
    // Makes the browser key and brings it to the front.
    virtual void bringToFront() = 0;
    // Attaches to the workspace window, comes forward and starts loading.
    virtual void present() = 0;
    // Marks it closed and drops its closures.
    virtual void dispose() = 0;

    // Closes the browser as its close button does, but also while a request is in flight.
    virtual void closePanel() {}
    // Whether a restore may start changed (a project started or stopped): the browser reads
    // it again for its controls.
    virtual void selectionChanged() {}

    // Probe hooks: what the browser shows, and one scripted step named by exact text.
    virtual Json diagnostics() const { return Json::object(); }
    virtual void navigateProbe(const std::string& step) { (void)step; }
};

} // namespace vaveviv::core
