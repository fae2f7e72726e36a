#pragma once
// The updater's decisions: the automatic-check and automatic-download settings, checks at start
// and every 24 hours, what a check does with its answer, the four menu items and their
// validation, and the restart gate that holds a verified install until no window has work.
// Network and file work runs on a private background queue; everything else on the main queue.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/SerialQueue.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"
#include "VavevivCodeCore/updates/SoftwareUpdate.hpp"
#include "VavevivCodeCore/updates/UpdateRestartGate.hpp"

namespace vaveviv::core {

inline constexpr std::string_view kAutomaticUpdateChecksKey = "updates.automaticChecks";
inline constexpr std::string_view kAutomaticUpdateDownloadsKey = "updates.automaticDownloads";
inline constexpr std::chrono::hours kUpdateCheckInterval{24};

enum class UpdateMenuItem { checkForUpdates, installDownloadedUpdate, automaticChecks,
                            automaticDownloads };

// The four items in the order they are added to the application menu.
const std::vector<UpdateMenuItem>& updateMenuItems();
std::string_view updateMenuTitle(UpdateMenuItem item);

struct UpdateMenuValidation {
    bool visible = true;
    bool enabled = true;
    std::optional<bool> checked; // for the two settings
    friend bool operator==(const UpdateMenuValidation&, const UpdateMenuValidation&) = default;
};

UpdateMenuValidation validateUpdateMenuItem(UpdateMenuItem item, bool automaticChecks,
                                            bool automaticDownloads, bool allowsAutomaticUpdates,
                                            bool holdsInstall);

class UpdateController : public std::enable_shared_from_this<UpdateController> {
public:
    struct Dependencies {
        MainQueue* main = nullptr;
        SettingsStore* defaults = nullptr; // none: the defaults, kept in memory
        std::shared_ptr<SoftwareUpdate> update;
        UpdateRestartGate::Readiness readiness;
        std::function<void()> waiting;
        // Starts the installed program again with this process's arguments and quits.
        std::function<void()> relaunch;
        // A message for the user (a manual check's answer, an announcement, a failed install).
        std::function<void(const std::string&)> notify;
    };

    static std::shared_ptr<UpdateController> create(Dependencies dependencies);

    bool automaticChecks() const;
    bool automaticDownloads() const;
    void toggleChecks();
    void toggleDownloads();
    bool allowsAutomaticUpdates() const;

    UpdateRestartGate& gate() { return *gate_; }
    UpdateMenuValidation validate(UpdateMenuItem item) const;

    // A check now; a manual one reports every answer and downloads when it can install.
    void checkForUpdates(bool manual);
    // Checks now and every 24 hours while automatic checks are on.
    void startAutomaticChecks();
    // A check and its download have finished (for tests).
    bool busy() const { return busy_; }

private:
    explicit UpdateController(Dependencies dependencies);
    bool setting(std::string_view key, bool fallback) const;
    void store(std::string_view key, bool value);
    void finished(bool manual, UpdateResult<UpdateFeed> feed,
                  std::optional<UpdateResult<StagedUpdate>> staged);
    void scheduleNextCheck();

    Dependencies deps_;
    std::shared_ptr<UpdateRestartGate> gate_;
    SerialQueue work_;
    bool busy_ = false;
    std::optional<MainQueue::TimerId> timer_;
    bool memoryChecks_ = true;
    bool memoryDownloads_ = false;
};

} // namespace vaveviv::core
