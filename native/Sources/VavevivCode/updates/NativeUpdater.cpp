/*
 * Binds an update controller to a set of checkable and plain menu actions. A triggered action goes
 * to the controller or its restart gate, and the state the controller reports for an item flows
 * back into visibility, enablement and check mark. The constructor makes the controller first,
 * then the actions, and ends with a refresh that needs both. It leaves the call that starts
 * automatic checks to startUpdater.
 */
#include "VavevivCode/updates/NativeUpdater.hpp"

#include <unistd.h>

#include <filesystem>

#include <QAction>
#include <QMenu>

namespace vaveviv::app {

using core::UpdateMenuItem;

NativeUpdater::NativeUpdater(core::UpdateRestartGate::Readiness readiness,
                             std::function<void()> waiting,
                             core::UpdateController::Dependencies dependencies, QObject* parent)
    : QObject(parent) {
    dependencies.readiness = std::move(readiness);
    dependencies.waiting = std::move(waiting);
    controller_ = core::UpdateController::create(std::move(dependencies));
    for (auto which : core::updateMenuItems()) {
        const auto title = core::updateMenuTitle(which);
        // The length is passed along, so the title need not end in a null byte.
        auto* action = new QAction(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                                   this);
        switch (which) {
        case UpdateMenuItem::checkForUpdates:
            connect(action, &QAction::triggered, this, [this] { controller_->checkForUpdates(true); });
            break;
        case UpdateMenuItem::installDownloadedUpdate:
            connect(action, &QAction::triggered, this, [this] { resumeInstall(); });
            break;
        case UpdateMenuItem::automaticChecks:
            action->setCheckable(true);
            connect(action, &QAction::triggered, this, [this] { toggleChecks(); });
            break;
        case UpdateMenuItem::automaticDownloads:
            action->setCheckable(true);
            connect(action, &QAction::triggered, this, [this] { toggleDownloads(); });
            break;
        }
        items_.emplace_back(action, which);
    }
    // The controller is shared and may outlive this object. The guarded pointer becomes null on
    // destruction, so a later gate change does nothing.
    QPointer<NativeUpdater> self(this);
    controller_->gate().changed = [self] {
        if (self) self->validateMenuItems();
    };
    validateMenuItems();
}

core::UpdateConfiguration NativeUpdater::builtInConfiguration(const std::string& runningVersion) {
    core::UpdateConfiguration configuration{VAVEVIV_UPDATE_FEED_URL, VAVEVIV_UPDATE_PUBLIC_KEY, {},
                                            runningVersion};
    // Only an installed program (<prefix>/bin/VavevivCode) replaces itself.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && self.filename() == "VavevivCode" && self.parent_path().filename() == "bin") {
        // Two levels up from the program: /opt/app/bin/VavevivCode gives /opt/app. If the link
        // can't be read or the layout differs, the prefix stays as initialized above.
        configuration.installPrefix = self.parent_path().parent_path().string();
    }
    return configuration;
}

QAction* NativeUpdater::item(UpdateMenuItem which) const {
    for (const auto& [action, kind] : items_) {
        if (kind == which) return action;
    }
    return nullptr;
}

void NativeUpdater::addMenuItems(QMenu* menu, QAction* before) {
    for (const auto& [action, kind] : items_) menu->insertAction(before, action);
    connect(menu, &QMenu::aboutToShow, this, [this] { validateMenuItems(); });
}

void NativeUpdater::validateMenuItems() {
    for (const auto& [action, kind] : items_) {
        const auto state = controller_->validate(kind);
        action->setVisible(state.visible);
        action->setEnabled(state.enabled);
        // An item without a check state is left alone. setChecked emits toggled but not triggered,
        // so a refresh can't run the toggle handlers.
        if (state.checked) action->setChecked(*state.checked);
    }
}

void NativeUpdater::startUpdater() { controller_->startAutomaticChecks(); }

void NativeUpdater::resumeInstall() { controller_->gate().resume(); }

void NativeUpdater::toggleChecks() {
    controller_->toggleChecks();
    // Qt has already flipped the check mark on a click; this puts back whatever the controller now
    // reports.
    validateMenuItems();
}

void NativeUpdater::toggleDownloads() {
    controller_->toggleDownloads();
    validateMenuItems();
}

} // namespace vaveviv::app
