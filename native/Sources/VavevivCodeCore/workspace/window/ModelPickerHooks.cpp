/*
 * Connects the model picker and the reasoning picker to a workspace window through callbacks that
 * hold the window model weakly, so a callback that outlives the window finds nothing to lock
 * instead of keeping it alive. Both pickers send requests through the same function. Each
 * registers itself in the window's collaborators on adopt and is taken out on release, which is
 * how a reply to the reasoning picker also reaches an open model picker.
 */
#include "VavevivCodeCore/workspace/window/ModelPickerHooks.hpp"

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

namespace {

// False once the window is gone or while its client is not ready, so a capability counts only on a
// ready connection.
bool offers(const std::weak_ptr<WorkspaceWindowModel>& workspace, const char* capability) {
    const auto model = workspace.lock();
    return model && model->client().isReady() &&
           model->client().capabilities().contains(capability);
}

} // namespace

ModelPicker::Request workspaceModelRequest(const std::weak_ptr<WorkspaceWindowModel>& workspace) {
    return [workspace](const std::string& method, Json params, Completion done) {
        const auto model = workspace.lock();
        if (!model) {
            // The completion still runs when the window is gone, with an error and before this
            // call returns, so callers must be ready for an answer from within their own request.
            done(std::unexpected(RequestError(BridgeError{std::string(kWorkspaceClosedText)})));
            return;
        }
        // An id maker set in the collaborators takes precedence; without one, a fresh UUID is
        // used.
        const auto& makeId = model->collaborators().makeRequestId;
        model->client().request(method, std::move(params), makeId ? makeId() : makeUuid(),
                                std::move(done));
    };
}

ModelPicker::Hooks modelPickerHooks(const std::shared_ptr<WorkspaceWindowModel>& workspace) {
    const std::weak_ptr<WorkspaceWindowModel> weak = workspace;
    ModelPicker::Hooks hooks;
    hooks.request = workspaceModelRequest(weak);
    hooks.connected = [weak] { return offers(weak, "model-selection-v1"); };
    hooks.supportsDiscovery = [weak] { return offers(weak, "model-discovery-v1"); };
    hooks.supportsCredentials = [weak] { return offers(weak, "openrouter-credentials-v1"); };
    // Changes are held back while the window has work, in addition to the model's own test.
    hooks.canApply = [weak] {
        const auto model = weak.lock();
        return model && model->canChooseModels() && !model->hasWork();
    };
    hooks.onSelection = [weak](const WorkspaceModelSelection& selection) {
        if (const auto model = weak.lock()) model->updateModel(selection);
    };
    return hooks;
}

ModelPickerSite modelPickerSite(const std::shared_ptr<WorkspaceWindowModel>& workspace) {
    const std::weak_ptr<WorkspaceWindowModel> weak = workspace;
    ModelPickerSite site;
    site.hooks = [weak] {
        const auto model = weak.lock();
        return model ? modelPickerHooks(model) : ModelPicker::Hooks{};
    };
    site.adopt = [weak](ModelPicker& picker) {
        if (const auto model = weak.lock()) model->collaborators().modelPicker = &picker;
    };
    // The slot is cleared only if it still holds the picker being released. If A is adopted, then
    // B, a late release of A leaves B in place.
    site.release = [weak](const ModelPicker* picker) {
        const auto model = weak.lock();
        if (model && model->collaborators().modelPicker == picker)
            model->collaborators().modelPicker = nullptr;
    };
    site.reasoningPicker = [weak]() -> ReasoningPicker* {
        const auto model = weak.lock();
        return model ? model->collaborators().reasoningPicker : nullptr;
    };
    return site;
}

ReasoningPicker::Binding reasoningPickerBinding(
    const std::shared_ptr<WorkspaceWindowModel>& workspace) {
    const std::weak_ptr<WorkspaceWindowModel> weak = workspace;
    ReasoningPicker::Binding binding;
    binding.request = workspaceModelRequest(weak);
    binding.canApply = [weak] {
        const auto model = weak.lock();
        // The model window's test would count the picker's own pending save; it has none here.
        return model && model->client().isReady() && !model->hasWork();
    };
    // A reply that does not parse as a selection leaves the window's model unchanged, yet an
    // adopted model picker still receives it in full.
    binding.onSelection = [weak](const Json& reply) {
        const auto model = weak.lock();
        if (!model) return;
        if (const auto selection = WorkspaceModelSelection::parse(reply))
            model->updateModel(*selection);
        if (auto* window = model->collaborators().modelPicker) window->receive(reply);
    };
    binding.adopt = [weak](ReasoningPicker& picker) {
        if (const auto model = weak.lock()) model->collaborators().reasoningPicker = &picker;
    };
    // The collaborators keep a bare pointer, so a picker has to be released before it is
    // destroyed. The comparison keeps an older picker from clearing its successor.
    binding.release = [weak](const ReasoningPicker* picker) {
        const auto model = weak.lock();
        if (model && model->collaborators().reasoningPicker == picker)
            model->collaborators().reasoningPicker = nullptr;
    };
    return binding;
}

} // namespace vaveviv::core
