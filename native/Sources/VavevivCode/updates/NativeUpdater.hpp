#pragma once
// The updater in the application menu: "Check for Updates…", "Install Downloaded Update…"
// (shown only while a verified update waits), and the two automatic settings. It answers the
// relaunch question with the restart gate, so a verified update installs and relaunches only
// when the application says no window has work.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "VavevivCodeCore/updates/UpdateController.hpp"

class QAction;
class QMenu;

namespace vaveviv::app {

class NativeUpdater : public QObject {
    Q_OBJECT
public:
    // `readiness` and `waiting` as the gate takes them; `dependencies` supplies the rest (its
    // readiness and waiting are replaced).
    NativeUpdater(core::UpdateRestartGate::Readiness readiness, std::function<void()> waiting,
                  core::UpdateController::Dependencies dependencies, QObject* parent = nullptr);

    // The build's feed and key, and the installation this program runs from.
    static core::UpdateConfiguration builtInConfiguration(const std::string& runningVersion);

    // Inserts the four items into `menu` before `before` (at the end when null).
    void addMenuItems(QMenu* menu, QAction* before = nullptr);
    void validateMenuItems();
    void startUpdater();
    void resumeInstall();
    void toggleChecks();
    void toggleDownloads();

    core::UpdateController& controller() { return *controller_; }
    QAction* item(core::UpdateMenuItem which) const;
    QAction* resumeItem() const { return item(core::UpdateMenuItem::installDownloadedUpdate); }

private:
    std::shared_ptr<core::UpdateController> controller_;
    std::vector<std::pair<QAction*, core::UpdateMenuItem>> items_;
};

} // namespace vaveviv::app
