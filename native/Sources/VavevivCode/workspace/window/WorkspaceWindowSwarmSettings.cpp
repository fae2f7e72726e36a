// The accessory of a swarm alert as widgets: check boxes, pop-ups (alone or in a row after
// their label) and text fields stacked top to bottom, read back into the model's control
// records and refreshed after the master-switch rule of the settings dialog changed them.
#include "VavevivCode/workspace/window/WorkspaceWindowSwarmAccessory.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"

namespace vaveviv::app {

namespace {

// Builds one widget per control record and keeps both lists in step, so widgets_[i] always belongs
// to controls_.controls[i]. The constructor creates the widgets and show() fills them from the
// records, while read() copies the user's input the other way. A click on a check box runs
// toggled(), which reads, lets the alert's callback change the records and shows them again. A
// width or height of zero or less leaves the widget's own size in force.
void applySize(QWidget* widget, const core::AlertControl& control) {
    if (control.width > 0) widget->setFixedWidth(static_cast<int>(control.width));
    if (control.height > 0) widget->setMinimumHeight(static_cast<int>(control.height));
}

} // namespace

SwarmAccessory::SwarmAccessory(const core::SwarmAlert& alert) : controls_(alert.accessory) {
    onToggle_ = alert.onToggle;
    // With no controls, widget_ stays null and widgets_ empty, so read() loops over nothing and
    // returns the empty records.
    if (controls_.controls.empty()) return;
    widget_ = new QWidget;
    auto* stack = new QVBoxLayout(widget_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(static_cast<int>(alert.accessorySpacing));
    if (alert.accessoryWidth > 0) widget_->setMinimumWidth(static_cast<int>(alert.accessoryWidth));
    for (const auto& control : controls_.controls) {
        QWidget* made = nullptr;
        switch (control.kind) {
        case core::AlertControl::Kind::checkbox: {
            auto* box = new QCheckBox(qt(control.title), widget_);
            const auto id = control.id;
            // clicked comes from the user and not from setChecked, so show() can set the box
            // without running toggled() again. The lambda holds this, so the accessory has to live
            // as long as its boxes can be clicked.
            QObject::connect(box, &QCheckBox::clicked, widget_, [this, id] { toggled(id); });
            made = box;
            break;
        }
        case core::AlertControl::Kind::popup: {
            auto* popup = new QComboBox(widget_);
            for (const auto& item : control.items) popup->addItem(qt(item));
            made = popup;
            break;
        }
        case core::AlertControl::Kind::textField: {
            auto* field = new QLineEdit(widget_);
            field->setPlaceholderText(qt(control.placeholder));
            made = field;
            break;
        }
        }
        made->setObjectName(qt(control.id));
        made->setAccessibleName(
            qt(control.accessibilityLabel.empty() ? control.title : control.accessibilityLabel));
        applySize(made, control);
        widgets_.push_back(made);
        // Only a titled pop-up needs a label beside it. A check box draws its title itself, and a
        // text field's title serves just as its accessible name when accessibilityLabel is empty.
        if (control.kind == core::AlertControl::Kind::popup && !control.title.empty()) {
            auto* row = new QHBoxLayout;
            row->setSpacing(10);
            row->addWidget(new QLabel(qt(control.title), widget_), 0, Qt::AlignVCenter);
            row->addWidget(made, 0, Qt::AlignVCenter);
            row->addStretch(1);
            stack->addLayout(row);
        } else {
            stack->addWidget(made, 0, Qt::AlignLeft);
        }
    }
    show();
}

void SwarmAccessory::show() {
    for (std::size_t i = 0; i < widgets_.size(); ++i) {
        const auto& control = controls_.controls[i];
        auto* widget = widgets_[i];
        widget->setEnabled(control.enabled);
        if (auto* box = qobject_cast<QCheckBox*>(widget)) box->setChecked(control.checked);
        if (auto* popup = qobject_cast<QComboBox*>(widget))
            popup->setCurrentIndex(control.selected);
        // setText moves the cursor to the end and drops the undo history, so a field whose text
        // already matches is left alone.
        if (auto* field = qobject_cast<QLineEdit*>(widget);
            field && field->text() != qt(control.text))
            field->setText(qt(control.text));
    }
}

// The result refers to the accessory's own records: it lasts as long as the accessory, and a later
// read() or toggle changes it in place.
const core::AlertControls& SwarmAccessory::read() {
    for (std::size_t i = 0; i < widgets_.size(); ++i) {
        auto& control = controls_.controls[i];
        auto* widget = widgets_[i];
        if (auto* box = qobject_cast<QCheckBox*>(widget)) control.checked = box->isChecked();
        if (auto* popup = qobject_cast<QComboBox*>(widget))
            control.selected = popup->currentIndex();
        if (auto* field = qobject_cast<QLineEdit*>(widget))
            control.text = field->text().toStdString();
    }
    return controls_;
}

void SwarmAccessory::toggled(const std::string& id) {
    if (!onToggle_) return;
    // Without this read, show() would put older records back and wipe out text typed or choices
    // made since the last one.
    read();
    onToggle_(id, controls_);
    show();
}

} // namespace vaveviv::app
