#pragma once
// Binds the Model & Provider window and the reasoning picker to a workspace window's model:
// requests go through the workspace's engine client, the predicates read its connection and
// work, and confirmed selections become the workspace's model. Everything holds the workspace
// weakly; a request made after it went away completes at once with "Workspace closed.".

#include <functional>
#include <memory>
#include <string>

#include "VavevivCodeCore/models/ModelPicker.hpp"
#include "VavevivCodeCore/models/ReasoningPicker.hpp"

namespace vaveviv::core {

class WorkspaceWindowModel;

// The request function of both pickers for `workspace`.
ModelPicker::Request workspaceModelRequest(const std::weak_ptr<WorkspaceWindowModel>& workspace);

// Everything but the on-device service, the accounts opener and the time formatter.
ModelPicker::Hooks modelPickerHooks(const std::shared_ptr<WorkspaceWindowModel>& workspace);

// What the model window (and the probe's model steps) take of a workspace window: the picker's
// hooks, made when the window is first made; the workspace's `modelPicker` collaborator held
// while the window lives (`release` only compares the pointer); and the reasoning picker beside
// it, if there is one.
struct ModelPickerSite {
    std::function<ModelPicker::Hooks()> hooks;
    std::function<void(ModelPicker&)> adopt;
    std::function<void(const ModelPicker*)> release;
    std::function<ReasoningPicker*()> reasoningPicker;
};
ModelPickerSite modelPickerSite(const std::shared_ptr<WorkspaceWindowModel>& workspace);

// The reasoning picker's request, predicate and selection for `workspace`, and the workspace's
// `reasoningPicker` collaborator held while the picker lives.
ReasoningPicker::Binding reasoningPickerBinding(
    const std::shared_ptr<WorkspaceWindowModel>& workspace);

} // namespace vaveviv::core
