#pragma once
// The review of the one operation that waits for approval: a window-modal sheet on the workspace
// window showing the tool, scope, reason and full arguments, with Allow Once, Allow for Session,
// Deny and Close. It decides nothing itself: a decision goes to the window, whose refresh keeps
// the sheet's state current.

#include <memory>

#include <QDialog>
#include <QLabel>

#include "VavevivCodeCore/approvals/ApprovalReviewSheetState.hpp"

class QPushButton;
class QTextEdit;

namespace vaveviv::app {

// The sheet's tool line: the tool's words in the sheet's font, then its name as the engine spells
// it, monospaced and quieter. Too narrow, it gives way in the middle of its runs, never at the
// end, so both the words and the name keep their ends in view. `text()` is the whole line.
class ApprovalToolLine final : public QLabel {
public:
    ApprovalToolLine(const std::string& tool, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The two runs as drawn at `width`.
    std::pair<QString, QString> shown(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString words_;
    QString name_;
    QFont nameFont_;
};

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
    ApprovalToolLine* toolLine() const { return toolLine_; }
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
    ApprovalToolLine* toolLine_ = nullptr;
    QTextEdit* details_ = nullptr;
    QPushButton* allowButton_ = nullptr;
    QPushButton* allowSessionButton_ = nullptr;
    QPushButton* denyButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

} // namespace vaveviv::app
