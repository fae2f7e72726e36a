#pragma once
// What the approval review sheet shows and allows, decided without a screen: the six states the
// window's refresh puts it in, the texts of its header and details, and the sheet's own guard
// that turns quick repeated clicks into one decision.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/approvals/ApprovalReview.hpp"

namespace vaveviv::core {

struct ApprovalReviewSheetState {
    enum class State { stale, disconnected, stopping, saving, failed, ready };

    // What the window knows when it refreshes the sheet.
    struct Inputs {
        bool current = false; // the request still waits and the session context is unchanged
        bool connected = false;
        bool stopping = false; // a stop, the window closing, or a conversation switch
        bool submitting = false; // a decision for this request is in flight
        std::optional<std::string> failure; // the last decision attempt's failure text
    };

    static constexpr std::string_view kStale =
        "This request is no longer waiting. Close this review to see the current task.";
    static constexpr std::string_view kDisconnected =
        "Disconnected. Reconnect in the workspace to check this request's status.";
    static constexpr std::string_view kStopping =
        "Stopping this task. This operation cannot be approved.";
    static constexpr std::string_view kSaving = "Saving your decision…";
    static constexpr std::string_view kReady =
        "Allow Once applies only to this operation; Allow for Session remembers this tool for "
        "the session.";

    State state = State::disconnected;
    bool canDecide = false;
    bool submitting = false;
    std::string message{kDisconnected};

    // The first of the six states whose condition holds, in the order above.
    static ApprovalReviewSheetState make(const Inputs& inputs);
};

// The sheet's texts for one request.
struct ApprovalReviewText {
    static constexpr std::string_view kTitle = "Allow this operation?";
    static constexpr std::string_view kWindowTitle = "Review Request";
    static constexpr std::string_view kSeparator = "  ·  ";
    static constexpr std::string_view kNoReason = "Review this operation before it runs.";

    // "write_file" and "write-file" read "Write File".
    static std::string toolWords(std::string_view tool);
    // "Write File  ·  write_file".
    static std::string toolLine(std::string_view tool);

    struct Section {
        std::string heading;
        std::string value;
        bool monospaced = false;
    };
    // Workspace (the scope), Reason (or its default) and Arguments.
    static std::vector<Section> sections(const ApprovalRequest& request);
    static std::string detailsAccessibility(const ApprovalRequest& request);
};

// The sheet's state and its one-decision guard; the widget draws what this holds.
class ApprovalReviewSheetModel {
public:
    ApprovalReviewSheetModel(ApprovalRequest request, ApprovalReview::Decide decide,
                             std::function<void()> didClose);

    const ApprovalRequest& request() const { return request_; }
    bool submitting() const { return submitting_; }
    bool canDecide() const { return canDecide_; }
    const std::string& message() const { return message_; }
    void setSubmitting(bool value) { submitting_ = value; }
    void setCanDecide(bool value) { canDecide_ = value; }
    void setMessage(std::string value) { message_ = std::move(value); }

    // Hands the decision to the window unless the sheet is not ready; true when it did. The
    // sheet is saving from then on until the window's refresh says otherwise.
    bool resolve(const std::string& decision);
    // Tells the window the sheet went.
    void closed();

private:
    ApprovalRequest request_;
    ApprovalReview::Decide decide_;
    std::function<void()> didClose_;
    bool submitting_ = false;
    bool canDecide_ = false;
    std::string message_{ApprovalReviewSheetState::kDisconnected};
};

} // namespace vaveviv::core
