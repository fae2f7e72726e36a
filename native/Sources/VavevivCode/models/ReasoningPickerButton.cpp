#include "VavevivCode/models/ReasoningPickerButton.hpp"

#include <QAction>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionToolButton>

namespace vaveviv::app {

ReasoningPickerButton* ReasoningPickerButton::attach(QWidget* parent,
                                                     core::ReasoningPicker::Binding binding,
                                                     std::function<void(const std::string&)> notice,
                                                     std::function<void()> pendingChanged) {
    auto* button = new ReasoningPickerButton(parent);
    auto* picker = &button->picker();
    picker->request = std::move(binding.request);
    if (binding.canApply) picker->canApply = std::move(binding.canApply);
    picker->onSelection = std::move(binding.onSelection);
    picker->onError = std::move(notice);
    picker->onPending = std::move(pendingChanged);
    if (binding.adopt) binding.adopt(*picker);
    if (binding.release)
        QObject::connect(button, &QObject::destroyed,
                         [release = std::move(binding.release), picker] { release(picker); });
    return button;
}

ReasoningPickerButton::ReasoningPickerButton(QWidget* parent) : QToolButton(parent) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Reasoning level"));
    menu_ = new QMenu(this);
    setMenu(menu_);
    picker_.onRender = [this] { render(); };
    render();
}

ReasoningPickerButton::~ReasoningPickerButton() {
    picker_.onRender = nullptr;
}

QSize ReasoningPickerButton::sizeHint() const {
    // An instant pop-up draws its arrow in the button's lower right corner, over the centred
    // title, and its size hint leaves no room for it: the title gets the arrow's width on each
    // side, so that it stays centred and clear of the arrow.
    QStyleOptionToolButton option;
    initStyleOption(&option);
    auto size = QToolButton::sizeHint();
    size.rwidth() += 2 * style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
    return size;
}

void ReasoningPickerButton::render() {
    setVisible(!picker_.hidden());
    setText(QString::fromStdString(picker_.title()));
    setEnabled(picker_.enabled());
    setToolTip(QString::fromStdString(picker_.tooltip()));
    setAccessibleDescription(QString::fromStdString(picker_.accessibilityValue()));
    menu_->clear();
    auto* title = menu_->addAction(QString::fromStdString(picker_.title()));
    title->setEnabled(false);
    menu_->addSeparator();
    for (const auto& item : picker_.items()) {
        auto* action = menu_->addAction(QString::fromStdString(item.title));
        action->setCheckable(item.level != "refresh");
        action->setChecked(item.checked);
        const auto level = item.level;
        // Queued: choosing rebuilds this menu, which must not happen inside its own signal.
        connect(action, &QAction::triggered, this, [this, level] { picker_.select(level); },
                Qt::QueuedConnection);
    }
}

} // namespace vaveviv::app
