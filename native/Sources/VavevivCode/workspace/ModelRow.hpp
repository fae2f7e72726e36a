#pragma once
// The window's model row as a panel: "Model & Provider…", the active model line, the reasoning
// picker and the posture button. The row owns these widgets; the window's redraw sets what
// the model line says, the posture button draws the posture control's own presentation, and
// what the buttons do comes in as services.

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCodeCore/models/ModelRowState.hpp"

class QLabel;
class QObject;
class QPushButton;

namespace vaveviv::core {
class PostureControl;
}

namespace vaveviv::app {

class FeaturePanelSite;

class PostureButton;
class ReasoningPickerButton;

class ModelRow final : public WindowPanel {
public:
    // What the row asks of the window; an unset service does nothing, and without
    // `makeReasoningPicker` the row has no picker.
    struct Services {
        std::function<void()> showModels;
        std::function<void()> stepPosture;
        // Makes the reasoning picker, bound to the window's engine, inside `parent`.
        std::function<ReasoningPickerButton*(QWidget* parent)> makeReasoningPicker;
    };

    // Without a posture control the posture button keeps what it shows.
    ModelRow(std::weak_ptr<const core::PostureControl> postureControl, Services services,
             QWidget* parent);
    ~ModelRow() override;

    // Registers the row for the window's model row place.
    static void registerIn(PanelRegistry& registry,
                           std::weak_ptr<const core::PostureControl> postureControl,
                           Services services);

    QWidget* widget() const override { return row; }
    // Draws the model choice as the row's state decided it (`enabled` is the status pass's
    // word on whether the picker may open) and the posture as the posture control shows it.
    void present(const core::ModelRowPresentation& model, bool enabled);
    void dispose() override;

    QWidget* row = nullptr;
    QPushButton* modelButton = nullptr;
    QLabel* activeModelLabel = nullptr;
    ReasoningPickerButton* reasoningPicker = nullptr;
    PostureButton* posture = nullptr;

private:
    std::weak_ptr<const core::PostureControl> postureControl_;
    Services services_;
    // The row, while the window has not deleted it: dispose() touches the widgets only then.
    QPointer<QWidget> alive_;
    // The context of every connection the row makes: they go with the row.
    std::unique_ptr<QObject> connections_;
};

// Registers the row with the window's posture control and the screen's model picker.
void installModelRow(FeaturePanelSite& site);

} // namespace vaveviv::app
