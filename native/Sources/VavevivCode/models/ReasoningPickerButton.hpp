#pragma once
// The reasoning pull-down beside the model button: a tool button whose instant menu holds a
// title item and the engine's offered levels. The core ReasoningPicker decides what it shows.

#include <functional>
#include <memory>
#include <string>

#include <QToolButton>

#include "VavevivCodeCore/models/ReasoningPicker.hpp"

class QMenu;

namespace vaveviv::core {
class WorkspaceWindowModel;
}

namespace vaveviv::app {

class ReasoningPickerButton : public QToolButton {
    Q_OBJECT
public:
    // A picker for `workspace`: bound to its client, installed as its `reasoningPicker`
    // collaborator; `notice` shows texts in the workspace's notice line. Owned by `parent`.
    static ReasoningPickerButton* attach(
        QWidget* parent, const std::shared_ptr<core::WorkspaceWindowModel>& workspace,
        std::function<void(const std::string&)> notice, std::function<void()> pendingChanged = {});

    explicit ReasoningPickerButton(QWidget* parent = nullptr);
    ~ReasoningPickerButton() override;

    core::ReasoningPicker& picker() { return picker_; }
    QMenu* levels() const { return menu_; }
    QSize sizeHint() const override;

private:
    void render();

    core::ReasoningPicker picker_;
    QMenu* menu_ = nullptr;
};

} // namespace vaveviv::app
