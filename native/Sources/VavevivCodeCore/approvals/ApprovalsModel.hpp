#pragma once
// The approval a workspace window shows: the one request the engine's records report waiting,
// its banner, its review sheet and the decision carried back to the engine. A decision applies
// only to the request it was made for and only on the connection it was made on; at most one is
// in flight per window. Replies act only while the model is attached to its window, not torn
// down, and the client they were sent through is still the bound one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VavevivCodeCore/approvals/ApprovalRequest.hpp"
#include "VavevivCodeCore/approvals/ApprovalReview.hpp"
#include "VavevivCodeCore/approvals/ApprovalsHost.hpp"
#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"

namespace vaveviv::core {

class ApprovalsModel : public std::enable_shared_from_this<ApprovalsModel> {
public:
    struct ApprovalDecision {
        std::string id;
        ApprovalRequest request;
        std::string context;
        friend bool operator==(const ApprovalDecision&, const ApprovalDecision&) = default;
    };
    struct ApprovalBanner {
        bool hidden = true;
        std::string text;
        bool reviewEnabled = false;
        bool decideEnabled = false;
    };
    // The most of a command's first line the banner shows before it ends in "…".
    static constexpr std::size_t kBannerCommandGraphemes = 200;
    static constexpr std::string_view kDecisionUnknown =
        "Decision outcome unknown. Reconnect to recover recorded state before deciding again.";

    // The host and the services outlive the model or detach it first.
    ApprovalsModel(ApprovalsHost& host, const Closing& closing, Notices& notices,
                   const RequestIds& requestIds, const ConversationState& conversation,
                   WindowFacts& window, StatusPass& statusPass);
    ApprovalsModel(const ApprovalsModel&) = delete;
    ApprovalsModel& operator=(const ApprovalsModel&) = delete;

    // The client decisions go through and the serial the window gave it: replies to decisions
    // sent through an earlier client are dropped.
    void bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial);
    // The window goes: nothing reaches it any more.
    void detach();
    // The window is torn down: the review sheet is dismissed and no reply or sheet decision
    // acts any more.
    void dispose();
    // A new connection: the decision in flight and its failure are forgotten and the review
    // sheet of the old one is dismissed.
    void forgetConnection();

    // The request the engine's records report waiting now (none: nothing waits).
    const std::optional<ApprovalRequest>& current() const { return current_; }
    void setCurrent(std::optional<ApprovalRequest> request) { current_ = std::move(request); }

    bool canReview() const;
    bool canDecide() const;
    // Sends `decision` ("allow", "allow_session" or "deny") for `request`; false when it is
    // refused (another word, not the current request, a blank run or operation, not connected,
    // a decision in flight, stopping, closing or switching conversation).
    bool resolve(const ApprovalRequest& request, const std::string& decision);
    void allowOnce();
    void deny();
    void allowForSession();
    void showReview();
    // Drops decisions that no longer apply and brings the banner and the sheet up to date.
    void update();

    // The banner's two lines: what the request allows, as it will run. The tool, with the folder
    // a command runs in when that is not the workspace root; then the command's first line
    // (cut with "…") or the path of the file, relative to the workspace.
    static std::string bannerText(const ApprovalRequest& request, std::string_view workspaceFolder);

    const ApprovalBanner& banner() const { return banner_; }
    const std::optional<ApprovalDecision>& deciding() const { return deciding_; }
    const std::optional<std::string>& failure() const { return failure_; }
    const std::shared_ptr<ApprovalReview>& review() const { return review_; }

private:
    // Whether a reply to a decision sent through the client of `serial` may still act.
    bool replyCurrent(std::uint64_t serial) const;
    bool ready() const { return client_ && client_->isReady(); }
    // A decision began or ended: the status line, the banner and the controls follow.
    void changed() {
        if (host_) statusPass_->updateStatus();
    }

    ApprovalsHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    Notices* notices_ = nullptr;
    const RequestIds* requestIds_ = nullptr;
    const ConversationState* conversation_ = nullptr;
    WindowFacts* window_ = nullptr;
    StatusPass* statusPass_ = nullptr;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t clientSerial_ = 0;
    bool disposed_ = false;

    std::optional<ApprovalRequest> current_;
    ApprovalBanner banner_;
    std::optional<ApprovalDecision> deciding_;
    std::optional<std::string> failure_;
    std::optional<ApprovalDecision> failureAttempt_;
    std::shared_ptr<ApprovalReview> review_;
    std::optional<std::string> reviewContext_;
};

} // namespace vaveviv::core
