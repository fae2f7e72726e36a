#pragma once
// The reasoning pull-down beside the model button: a tool button whose instant menu holds a
// title item and the engine's offered levels. The core ReasoningPicker decides what it shows.

#include <functional>
#include <string>

#include <QToolButton>

#include "VavevivCodeCore/models/ReasoningPicker.hpp"

class QMenu;

namespace vaveviv::app {

class ReasoningPickerButton : public QToolButton {
    Q_OBJECT
public:
    // A picker bound as its window's `binding` says, held by the window until it goes;
    // `notice` shows texts in the window's notice line. Owned by `parent`.
    static ReasoningPickerButton* attach(QWidget* parent, core::ReasoningPicker::Binding binding,
                                         std::function<void(const std::string&)> notice,
                                         std::function<void()> pendingChanged = {});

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
