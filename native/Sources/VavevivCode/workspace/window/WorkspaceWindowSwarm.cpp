// The window's swarm, command-recovery and settings dialogs: the panel model decides every step;
// this file shows its alert descriptions as AlertDialogs over the window (message, plain-text
// informative text, stacked accessory, buttons in order) and answers 1000, 1001, … with the
// controls as the user left them. It also routes the menu and palette entries to the panel.
#include <memory>

#include <QCoreApplication>

#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindowSwarmAccessory.hpp"

namespace vaveviv::app {

namespace {

class SwarmAlertDialogs final : public core::SwarmAlertPresenter {
public:
    SwarmAlertDialogs(QWidget* window, std::weak_ptr<core::SwarmPanelModel> panel)
        : window_(window), panel_(std::move(panel)) {}
    ~SwarmAlertDialogs() override {
        if (const auto panel = panel_.lock()) panel->setAlertPresenter(nullptr);
    }

    void present(core::SwarmAlert alert, std::function<void(core::AlertAnswer)> answered) override {
        if (!window_) return;
        auto accessory = std::make_shared<SwarmAccessory>(alert);
        AlertDialog::Content content;
        content.message = QString::fromStdString(alert.message);
        content.informative = QString::fromStdString(alert.informativeText);
        for (const auto& button : alert.buttons) content.buttons << QString::fromStdString(button);
        content.accessory = accessory->widget();
        if (alert.refusesAnyAnswer()) {
            content.refusal = [accessory, alert](int index) {
                return QString::fromStdString(
                    alert.refusal(core::kAlertFirstButton + index, accessory->read()));
            };
        }
        const int last = static_cast<int>(alert.buttons.size()) - 1;
        AlertDialog::present(
            window_, content, [accessory, last, answered = std::move(answered)](int index) {
                // The answer runs once the alert has closed, never inside the
                // button's own signal.
                core::AlertAnswer answer{core::kAlertFirstButton + (index < 0 ? last : index),
                                         accessory->read()};
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [answered, answer] { answered(answer); },
                    Qt::QueuedConnection);
            });
    }

private:
    QPointer<QWidget> window_;
    std::weak_ptr<core::SwarmPanelModel> panel_;
};

} // namespace

void WorkspaceWindow::installSwarmAlerts() {
    swarmAlerts_ = std::make_shared<SwarmAlertDialogs>(this, model_->swarmPanel());
    model_->swarm().setAlertPresenter(swarmAlerts_.get());
}

} // namespace vaveviv::app
