/*
 * Carries an update from a menu choice or timer to an install block handed to the restart gate. A
 * check starts on the main queue, fetches on the work queue and posts its result back to the main
 * queue, where finished() stays quiet, sends a message or hands over the install. busy_ spans that
 * round trip and turns away a second check meanwhile. The settings are read again at each
 * decision, so a toggle needs no restart to take effect.
 */
#include "VavevivCodeCore/updates/UpdateController.hpp"

namespace vaveviv::core {

const std::vector<UpdateMenuItem>& updateMenuItems() {
    static const std::vector<UpdateMenuItem> items = {
        UpdateMenuItem::checkForUpdates, UpdateMenuItem::installDownloadedUpdate,
        UpdateMenuItem::automaticChecks, UpdateMenuItem::automaticDownloads};
    return items;
}

std::string_view updateMenuTitle(UpdateMenuItem item) {
    switch (item) {
    case UpdateMenuItem::checkForUpdates: return "Check for Updates…";
    case UpdateMenuItem::installDownloadedUpdate: return "Install Downloaded Update…";
    case UpdateMenuItem::automaticChecks: return "Check for Updates Automatically";
    case UpdateMenuItem::automaticDownloads: return "Download Updates Automatically";
    }
    return {};
}

// The install item shows only while the gate holds a block. Downloads depend on checks and on
// permission to replace the programs: with checks off and downloads on, that item yields {true,
// false, true}, so it keeps its tick but is disabled.
UpdateMenuValidation validateUpdateMenuItem(UpdateMenuItem item, bool automaticChecks,
                                            bool automaticDownloads, bool allowsAutomaticUpdates,
                                            bool holdsInstall) {
    switch (item) {
    case UpdateMenuItem::checkForUpdates: return {true, true, std::nullopt};
    case UpdateMenuItem::installDownloadedUpdate: return {holdsInstall, holdsInstall, std::nullopt};
    case UpdateMenuItem::automaticChecks: return {true, true, automaticChecks};
    case UpdateMenuItem::automaticDownloads:
        return {true, automaticChecks && allowsAutomaticUpdates, automaticDownloads};
    }
    return {};
}

// Objects must be owned by a shared_ptr: without one weak_from_this() gives an empty pointer, and
// the posted callbacks would do nothing.
std::shared_ptr<UpdateController> UpdateController::create(Dependencies dependencies) {
    return std::shared_ptr<UpdateController>(new UpdateController(std::move(dependencies)));
}

UpdateController::UpdateController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Reads deps_ and not the parameter, which the initializer list has already moved from.
    gate_ = UpdateRestartGate::create(deps_.readiness, deps_.waiting);
}

bool UpdateController::setting(std::string_view key, bool fallback) const {
    if (deps_.defaults == nullptr) {
        return key == kAutomaticUpdateChecksKey ? memoryChecks_ : memoryDownloads_;
    }
    auto value = deps_.defaults->value(key);
    // A stored value of another type counts as missing, so get<bool>() is reached only for a real
    // boolean.
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

void UpdateController::store(std::string_view key, bool value) {
    if (deps_.defaults == nullptr) {
        (key == kAutomaticUpdateChecksKey ? memoryChecks_ : memoryDownloads_) = value;
        return;
    }
    deps_.defaults->setValue(key, value);
    deps_.defaults->synchronize();
}

bool UpdateController::automaticChecks() const { return setting(kAutomaticUpdateChecksKey, true); }

bool UpdateController::automaticDownloads() const {
    return setting(kAutomaticUpdateDownloadsKey, false);
}

void UpdateController::toggleChecks() {
    store(kAutomaticUpdateChecksKey, !automaticChecks());
    // A timer still pending from before checks were switched off is kept, so no second chain
    // starts beside it. Without one, the next check comes a full interval later, not at once.
    if (automaticChecks() && !timer_) scheduleNextCheck();
}

void UpdateController::toggleDownloads() {
    store(kAutomaticUpdateDownloadsKey, !automaticDownloads());
}

bool UpdateController::allowsAutomaticUpdates() const {
    return deps_.update && deps_.update->allowsAutomaticUpdates();
}

UpdateMenuValidation UpdateController::validate(UpdateMenuItem item) const {
    return validateUpdateMenuItem(item, automaticChecks(), automaticDownloads(),
                                  allowsAutomaticUpdates(), gate_->holdsInstall());
}

void UpdateController::checkForUpdates(bool manual) {
    if (busy_ || !deps_.update) return;
    // A verified update already waits behind the menu item: nothing new to fetch.
    if (gate_->holdsInstall()) {
        if (manual) gate_->resume();
        return;
    }
    busy_ = true;
    // A manual check downloads even with the downloads setting off, provided this process may
    // install. Working it out here keeps the background block from reading settings.
    const bool download = allowsAutomaticUpdates() && (manual || automaticDownloads());
    auto update = deps_.update;
    auto poster = deps_.main->poster();
    // The block shares ownership of the updater but holds the controller weakly, so a slow
    // download does not keep a closed controller alive and its late answer is dropped.
    std::weak_ptr<UpdateController> weak = weak_from_this();
    work_.async([update, poster, weak, manual, download] {
        auto feed = update->check();
        std::optional<UpdateResult<StagedUpdate>> staged;
        if (feed && download) staged = update->download(*feed);
        poster.post([weak, manual, feed = std::move(feed), staged = std::move(staged)]() mutable {
            if (auto self = weak.lock()) self->finished(manual, std::move(feed), std::move(staged));
        });
    });
}

void UpdateController::finished(bool manual, UpdateResult<UpdateFeed> feed,
                                std::optional<UpdateResult<StagedUpdate>> staged) {
    // Cleared before anything is reported, so a check started from one of the callbacks below is
    // not turned away as busy.
    busy_ = false;
    const auto tell = [&](const std::string& text) {
        if (deps_.notify) deps_.notify(text);
    };
    if (!feed) {
        // Automatic checks stay quiet about failures and about being up to date.
        if (manual) tell(feed.error().message);
        return;
    }
    // A good feed with no staged result means no download was tried. The version is then announced
    // for automatic checks too.
    if (!staged) {
        tell("VAVEVIV-VEZE " + feed->version + " is available. " +
             std::string(kUpdateLeftToInstallerText));
        return;
    }
    if (!*staged) {
        tell(staged->error().message);
        return;
    }
    // Copies are captured instead of the controller, because the controller owns the gate and the
    // gate owns the block; a strong pointer back would form a cycle.
    auto update = deps_.update;
    auto relaunch = deps_.relaunch;
    auto notify = deps_.notify;
    gate_->postpone([update, files = std::move(**staged), relaunch, notify] {
        auto installed = update->install(files);
        if (!installed) {
            if (notify) notify(installed.error().message);
            return;
        }
        if (relaunch) relaunch();
    });
}

void UpdateController::startAutomaticChecks() {
    if (!automaticChecks()) return;
    checkForUpdates(false);
    scheduleNextCheck();
}

void UpdateController::scheduleNextCheck() {
    std::weak_ptr<UpdateController> weak = weak_from_this();
    timer_ = deps_.main->postAt(deps_.main->now() + kUpdateCheckInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The fired timer is forgotten before the setting is read. If checks are off the chain
        // ends here, and the empty timer_ lets toggleChecks() start a new one.
        self->timer_.reset();
        if (!self->automaticChecks()) return;
        self->checkForUpdates(false);
        self->scheduleNextCheck();
    });
}

} // namespace vaveviv::core
