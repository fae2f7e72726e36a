// The workspace window's posture control, turn receipt bar and approval review sheet: the
// widgets report to the model, and the model drives them through its collaborators.
#include <QPointer>

#include "VavevivCode/approvals/ApprovalReviewSheet.hpp"
#include "VavevivCode/transcript/TurnReceiptBar.hpp"
#include "VavevivCode/workspace/PostureButton.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"

namespace vaveviv::app {

void WorkspaceWindow::wirePostureAndReceipts() {
    std::weak_ptr<core::WorkspaceWindowModel> weak = model_;
    receipts_->onOpenChanges = [weak] {
        if (const auto model = weak.lock()) model->collaborators().navigation->selectChanges();
    };
    receipts_->onOpenReceipts = [weak] {
        const auto model = weak.lock();
        if (!model || !model->client().isReady()) return;
        model->collaborators().navigation->inspect(
            {core::InspectionDestination::Kind::receipts, {}, false}, true);
    };
    receipts_->onUndoTurn = [weak] {
        if (const auto model = weak.lock()) model->posture().undoLastTurn();
    };
    model_->collaborators().receiptBar = receipts_;

    QPointer<WorkspaceWindow> self(this);
    model_->runControl().panels().makeApprovalReview =
        [self](const core::ApprovalRequest& request, core::ApprovalReview::Decide decide,
               std::function<void()> didClose) -> std::shared_ptr<core::ApprovalReview> {
        if (!self) return nullptr;
        return ApprovalReviewSheet::begin(self, request, std::move(decide), std::move(didClose));
    };
}

} // namespace vaveviv::app
