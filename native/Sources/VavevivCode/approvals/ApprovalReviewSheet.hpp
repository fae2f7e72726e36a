#pragma once
// The review of the one operation that waits for approval: a window-modal sheet on the workspace
// window showing the tool, scope, reason and full arguments, with Allow Once, Allow for Session,
// Deny and Close. It decides nothing itself: a decision goes to the window, whose refresh keeps
// the sheet's state current.

#include <memory>

#include <QDialog>

#include "VavevivCodeCore/approvals/ApprovalReviewSheetState.hpp"

class QLabel;
class QPushButton;
class QTextEdit;

namespace vaveviv::app {

class ApprovalReviewSheet final : public QDialog, public core::ApprovalReview {
    Q_OBJECT
public:
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 380;

    // Builds the sheet on `parent` and opens it (never a nested event loop).
    static std::shared_ptr<ApprovalReviewSheet> begin(QWidget* parent,
                                                      const core::ApprovalRequest& request,
                                                      Decide decide,
                                                      std::function<void()> didClose);
    ApprovalReviewSheet(QWidget* parent, const core::ApprovalRequest& request, Decide decide,
                        std::function<void()> didClose);
    ~ApprovalReviewSheet() override;

    const core::ApprovalRequest& request() const override { return model_.request(); }
    void setSubmitting(bool submitting) override;
    void setCanDecide(bool canDecide) override;
    void setMessage(const std::string& message) override;
    void dismiss() override;

    bool submitting() const { return model_.submitting(); }
    bool canDecide() const { return model_.canDecide(); }
    QLabel* message() const { return message_; }
    QLabel* toolLine() const { return toolLine_; }
    QTextEdit* details() const { return details_; }
    QPushButton* allowButton() const { return allowButton_; }
    QPushButton* allowSessionButton() const { return allowSessionButton_; }
    QPushButton* denyButton() const { return denyButton_; }
    QPushButton* closeButton() const { return closeButton_; }

    void allow() { resolve("allow"); }
    void allowSession() { resolve("allow_session"); }
    void deny() { resolve("deny"); }

protected:
    // Escape and the close box dismiss without a decision.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void resolve(const std::string& decision);
    void render();

    core::ApprovalReviewSheetModel model_;
    bool dismissed_ = false;
    QLabel* message_ = nullptr;
    QLabel* toolLine_ = nullptr;
    QTextEdit* details_ = nullptr;
    QPushButton* allowButton_ = nullptr;
    QPushButton* allowSessionButton_ = nullptr;
    QPushButton* denyButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

} // namespace vaveviv::app
