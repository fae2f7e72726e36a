#pragma once
// The window side of the approvals, apart from their model: the window's model implements it,
// and the code that reads the window needs it without the approvals' model.

#include <string>

#include "VavevivCodeCore/approvals/ApprovalReview.hpp"

namespace vaveviv::core {

// What the approvals ask of the window they sit in.
class ApprovalsHost {
public:
    virtual ~ApprovalsHost() = default;
    // A stop of the work was asked for and has not ended: nothing may be approved meanwhile.
    virtual bool cancelRequested() const = 0;
    // The connection's own id: a decision made under another one no longer applies.
    virtual const std::string& sessionContextID() const = 0;
    // Makes the review sheet; empty: no sheet can be shown.
    virtual const ApprovalReview::Factory& approvalReviewFactory() const = 0;
    // The workspace's root folder: what a request touches is named from it.
    virtual const std::string& workspaceFolder() const = 0;
};

} // namespace vaveviv::core
