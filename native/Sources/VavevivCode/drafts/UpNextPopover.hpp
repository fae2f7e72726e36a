#pragma once
// The Up Next popover under the queue button: the instructions waiting in the engine's queue,
// each with Edit… and Remove. It draws QueuedInstructionsList and reports the entry a button
// names; the workspace window does the rest.

#include <functional>

#include <QFrame>
#include <QPointer>

#include "VavevivCodeCore/drafts/QueuedInstructionsList.hpp"

class QVBoxLayout;

namespace vaveviv::app {

class UpNextPopover : public QFrame, public core::QueuedInstructions {
    Q_OBJECT
public:
    // `anchor` is the button the popover opens under.
    UpNextPopover(QWidget* parent, QWidget* anchor);

    std::function<void(const core::QueuedInstruction&)> onEdit;
    std::function<void(const core::QueuedInstruction&)> onRemove;

    // core::QueuedInstructions
    void update(const std::vector<core::QueuedInstruction>& entries, bool enabled, bool editing,
                bool removing, const std::set<std::string>& busy) override;
    bool popoverShown() const override { return isVisible(); }
    void showPopover() override;
    void closePopover() override { hide(); }

    const core::QueuedInstructionsList& list() const { return list_; }
    // How often the rows were rebuilt (an unchanged update rebuilds nothing).
    int builds() const { return builds_; }
    QSize preferredSize() const { return preferred_; }

    // `text` cut to at most `lines` lines of `width` pixels in `font`, the last line elided.
    static QString elidedLines(const QString& text, const QFont& font, int width, int lines);

private:
    void rebuild();

    QPointer<QWidget> anchor_;
    QWidget* content_ = nullptr;
    QVBoxLayout* stack_ = nullptr;
    core::QueuedInstructionsList list_;
    QSize preferred_;
    int builds_ = 0;
};

} // namespace vaveviv::app
