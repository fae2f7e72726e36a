#pragma once
// The files attached to the next instruction, one removable token each (icon, name, size). The
// list itself is the core's; this draws it and is hidden while it is empty.

#include <QWidget>

#include "VavevivCodeCore/drafts/AttachmentTokenBar.hpp"

class QHBoxLayout;

namespace vaveviv::app {

class AttachmentTokenBarView : public QWidget, public core::AttachmentTokenBar {
    Q_OBJECT
public:
    explicit AttachmentTokenBarView(QWidget* parent = nullptr);

    void render() override;
    // The tokens now shown, in order (tests).
    QList<QWidget*> tokens() const;

private:
    QHBoxLayout* row_ = nullptr;
    QList<QWidget*> tokens_;
};

} // namespace vaveviv::app
