#pragma once
// A request of the inspector's documents and commands: sent through the window model's current
// client, its reply handled only while the panel, the model and that client still exist and the
// window is not closing.

#include <memory>
#include <string>

#include "VavevivCode/inspector/InspectorPanel.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::app {

template <typename Handler>
void InspectorPanel::sendGuarded(const std::string& method, core::Json params, Handler handler) {
    auto& model = workspace();
    std::weak_ptr<core::WorkspaceWindowModel> weak = model.shared_from_this();
    const auto serial = model.clientSerial();
    model.client().request(method, std::move(params), core::makeUuid(),
                           [self = guard(), weak, serial,
                            handler = std::move(handler)](core::RequestResult result) mutable {
                               const auto m = weak.lock();
                               if (!self || !m || m->clientSerial() != serial || m->closing())
                                   return;
                               handler(*self, *m, result);
                           });
}

} // namespace vaveviv::app
