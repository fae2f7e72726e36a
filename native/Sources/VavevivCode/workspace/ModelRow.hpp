#pragma once
// The window's model row as a panel: "Model & Provider…", the active model line, the reasoning
// picker and the posture button. The row owns these widgets; the window's redraw sets what
// they say, and what the buttons do comes in as services.

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCodeCore/models/ModelRowState.hpp"

class QLabel;
class QObject;
class QPushButton;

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

    ModelRow(Services services, QWidget* parent);
    ~ModelRow() override;

    // Registers the row for the window's model row place.
    static void registerIn(PanelRegistry& registry, Services services);

    QWidget* widget() const override { return row; }
    // Draws the model choice as the row's state decided it; `enabled` is the status pass's
    // word on whether the picker may open.
    void present(const core::ModelRowPresentation& model, bool enabled);
    void dispose() override;

    QWidget* row = nullptr;
    QPushButton* modelButton = nullptr;
    QLabel* activeModelLabel = nullptr;
    ReasoningPickerButton* reasoningPicker = nullptr;
    PostureButton* posture = nullptr;

private:
    Services services_;
    // The row, while the window has not deleted it: dispose() touches the widgets only then.
    QPointer<QWidget> alive_;
    // The context of every connection the row makes: they go with the row.
    std::unique_ptr<QObject> connections_;
};

// Registers the row with the window's posture control and the screen's model picker.
void installModelRow(FeaturePanelSite& site);

} // namespace vaveviv::app
