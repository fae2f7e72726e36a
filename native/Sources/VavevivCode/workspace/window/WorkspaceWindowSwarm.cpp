// The window's swarm, command-recovery and settings dialogs: the model decides every step; this
// file shows its alert descriptions as AlertDialogs over the window (message, plain-text
// informative text, stacked accessory, buttons in order) and answers 1000, 1001, … with the
// controls as the user left them. It also routes the menu and palette entries to the model.
#include <memory>

#include <QCoreApplication>

#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindowSwarmAccessory.hpp"

namespace vaveviv::app {

namespace {

class SwarmAlertDialogs final : public core::SwarmAlertPresenter {
public:
    SwarmAlertDialogs(QWidget* window, std::weak_ptr<core::WorkspaceWindowModel> model)
        : window_(window), model_(std::move(model)) {}
    ~SwarmAlertDialogs() override {
        if (const auto model = model_.lock()) model->setSwarmAlertPresenter(nullptr);
    }

    void present(core::SwarmAlert alert, std::function<void(core::AlertAnswer)> answered) override {
        if (!window_) return;
        auto accessory = std::make_shared<SwarmAccessory>(alert);
        AlertDialog::Content content;
        content.message = QString::fromStdString(alert.message);
        content.informative = QString::fromStdString(alert.informativeText);
        for (const auto& button : alert.buttons) content.buttons << QString::fromStdString(button);
        content.accessory = accessory->widget();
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
    std::weak_ptr<core::WorkspaceWindowModel> model_;
};

} // namespace

void WorkspaceWindow::installSwarmAlerts() {
    swarmAlerts_ = std::make_shared<SwarmAlertDialogs>(this, model_);
    model_->setSwarmAlertPresenter(swarmAlerts_.get());
}

bool WorkspaceWindow::performSwarmAction(core::MenuAction action) {
    using core::MenuAction;
    auto& model = *model_;
    switch (action) {
    case MenuAction::engageSpecialists: model.engageSpecialists(); return true;
    case MenuAction::showFormationStatus: model.showFormationStatus(); return true;
    case MenuAction::showFormationHistory: model.showFormationHistory(); return true;
    case MenuAction::showLatestSpecialistStream: model.showLatestSpecialistStream(); return true;
    case MenuAction::requestCriticalReview: model.requestCriticalReview(); return true;
    case MenuAction::toggleAgentDefer: model.toggleAgentDefer(); return true;
    case MenuAction::showCommandRecovery: model.showCommandRecovery(); return true;
    case MenuAction::showAgentSwarmSettings: model.showAgentSwarmSettings(); return true;
    default: return false;
    }
}

} // namespace vaveviv::app
