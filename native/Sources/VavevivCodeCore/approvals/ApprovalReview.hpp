#pragma once
// The sheet that shows one approval request whole and offers the same three decisions as the
// banner. The window writes its state; the sheet reports a decision and its own closing.

#include <functional>
#include <memory>
#include <string>

#include "VavevivCodeCore/approvals/ApprovalRequest.hpp"

namespace vaveviv::core {

class ApprovalReview {
public:
    // Called with the sheet's request and "allow", "allow_session" or "deny", after the sheet
    // has marked itself submitting.
    using Decide = std::function<void(const ApprovalRequest&, const std::string&)>;
    // Makes the sheet for `request` and begins it on the window; `didClose` runs when the sheet
    // is closed, by the user or by dismiss().
    using Factory = std::function<std::shared_ptr<ApprovalReview>(
        const ApprovalRequest& request, Decide decide, std::function<void()> didClose)>;

    virtual ~ApprovalReview() = default;
    virtual const ApprovalRequest& request() const = 0;
    virtual void setSubmitting(bool submitting) = 0;
    // Also enables or disables the three decision buttons.
    virtual void setCanDecide(bool canDecide) = 0;
    virtual void setMessage(const std::string& message) = 0;
    // Ends the sheet on its parent, orders its window out and calls `didClose`.
    virtual void dismiss() = 0;
};

} // namespace vaveviv::core
