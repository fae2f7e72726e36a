// The updater's place in the application: readiness reads every workspace window, the waiting
// alert sits on the key window, and a relaunch starts the installed program with the same
// arguments before quitting.
#include <QApplication>

#include "VavevivCode/app/ApplicationDelegate.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/updates/NativeUpdater.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCodeCore/app/ApplicationShell.hpp"
#include "VavevivCodeCore/foundation/ChildProcess.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"

namespace vaveviv::app {

NativeUpdater* ApplicationDelegate::updates() {
    if (updates_ != nullptr) return updates_;
    QPointer<ApplicationDelegate> self(this);
    core::UpdateController::Dependencies deps;
    deps.main = services_.main;
    deps.defaults = services_.defaults;
    const auto configuration = NativeUpdater::builtInConfiguration(VAVEVIV_VERSION);
    deps.update = std::make_shared<core::SoftwareUpdate>(configuration);
    deps.notify = [](const std::string& text) {
        AlertDialog::show(QApplication::activeWindow(), QString::fromStdString(text), {},
                          {QStringLiteral("OK")});
    };
    deps.relaunch = [self, program = configuration.installPrefix + "/bin/VavevivCode"] {
        if (!self) return;
        // Detached through the application's own runner, so the new program inherits none of
        // this one's descriptors (its model service's listening socket among them).
        core::spawnDetached({program, self->services_.arguments, {}, core::processEnvironment()});
        self->requestQuit();
    };
    updates_ = new NativeUpdater(
        [self](std::function<void(bool)> completion) {
            completion(self && !self->quitting_ && self->updateReadiness());
        },
        [self] {
            if (self) self->showUpdateWaiting();
        },
        std::move(deps), this);
    return updates_;
}

void ApplicationDelegate::showUpdateWaiting() {
    QWidget* key = QApplication::activeWindow();
    if (key == nullptr || showsSheet(key)) return;
    auto* alert = AlertDialog::show(key, qt(core::kUpdateWaitingMessage),
                                    qt(core::kUpdateWaitingInfo), {QStringLiteral("Keep Working")});
    alert->setWindowModality(Qt::WindowModal);
}

} // namespace vaveviv::app
