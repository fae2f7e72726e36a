#pragma once
// A request of the window's documents and commands: sent through the model's current client,
// its reply handled only while the window, the model and that client still exist and the window
// is not closing.

#include <memory>
#include <string>

#include <QPointer>

#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"

namespace vaveviv::app {

template <typename Handler>
void sendGuarded(WorkspaceWindow* window, core::WorkspaceWindowModel& model,
                 const std::string& method, core::Json params, Handler handler) {
    QPointer<WorkspaceWindow> self(window);
    std::weak_ptr<core::WorkspaceWindowModel> weak = model.shared_from_this();
    const auto serial = model.clientSerial();
    model.client().request(
        method, std::move(params), core::makeUuid(),
        [self, weak, serial, handler = std::move(handler)](core::RequestResult result) mutable {
            const auto m = weak.lock();
            if (!self || !m || m->clientSerial() != serial || m->closing()) return;
            handler(*self, *m, result);
        });
}

} // namespace vaveviv::app
