#pragma once
// The window's approval strip as a panel: the pending request's summary with Deny, Review,
// Allow for Session and Allow Once, each going straight to the approvals model, which decides
// what the strip says and which of its controls act; the strip only shows.

#include <memory>

#include "VavevivCode/widgets/WindowPanel.hpp"

class QObject;
class QPlainTextEdit;
class QPushButton;

namespace vaveviv::core {
class ApprovalsModel;
} // namespace vaveviv::core

namespace vaveviv::app {

class ApprovalStrip final : public WindowPanel {
public:
    // The model is held weakly: the strip does nothing once it has gone.
    ApprovalStrip(std::weak_ptr<core::ApprovalsModel> approvals, QWidget* parent);
    ~ApprovalStrip() override;

    // Registers the strip for the window's approval place.
    static void registerIn(PanelRegistry& registry, std::weak_ptr<core::ApprovalsModel> approvals);

    QWidget* widget() const override { return strip_; }
    // Shows the pending request, or hides the strip when none waits.
    void render() override;
    void dispose() override;

    QPlainTextEdit* text() const { return text_; }
    QPushButton* denyButton() const { return deny_; }
    QPushButton* reviewButton() const { return review_; }
    QPushButton* allowButton() const { return allow_; }

private:
    std::weak_ptr<core::ApprovalsModel> model_;
    // The context of every connection the strip makes: they go with the strip.
    std::unique_ptr<QObject> connections_;
    QWidget* strip_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* deny_ = nullptr;
    QPushButton* review_ = nullptr;
    QPushButton* allowSession_ = nullptr;
    QPushButton* allow_ = nullptr;
};

class FeaturePanelSite;

// Installs the approval strip into a window, on the window's approvals.
void installApprovalStrip(FeaturePanelSite& site);

} // namespace vaveviv::app
