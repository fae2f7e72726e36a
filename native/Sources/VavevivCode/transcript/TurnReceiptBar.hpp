#pragma once
// The one-line bar under the transcript that shows the latest finished turn's receipt, with
// buttons to inspect the changes, open the receipts ledger, undo the turn or dismiss the bar.

#include <functional>
#include <optional>

#include <QFrame>

#include "VavevivCodeCore/transcript/TurnReceiptPresentation.hpp"

class QLabel;
class QPushButton;

namespace vaveviv::app {

class TurnReceiptBar final : public QFrame, public core::TurnReceiptSummaryBar {
    Q_OBJECT
public:
    explicit TurnReceiptBar(QWidget* parent = nullptr);

    void update(const std::optional<core::TurnReceiptPresentation>& presentation) override;
    void hide() override { QFrame::hide(); }

    const std::optional<core::TurnReceiptPresentation>& currentReceipt() const {
        return currentReceipt_;
    }
    QLabel* summaryLabel() const { return summaryLabel_; }
    QPushButton* diffButton() const { return diffButton_; }
    QPushButton* receiptButton() const { return receiptButton_; }
    QPushButton* undoButton() const { return undoButton_; }
    QPushButton* closeButton() const { return closeButton_; }

    std::function<void()> onOpenChanges;
    std::function<void()> onOpenReceipts;
    std::function<void()> onUndoTurn;

private:
    QLabel* iconView_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QPushButton* diffButton_ = nullptr;
    QPushButton* receiptButton_ = nullptr;
    QPushButton* undoButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    std::optional<core::TurnReceiptPresentation> currentReceipt_;
    core::TurnReceiptBarState state_;
};

} // namespace vaveviv::app
