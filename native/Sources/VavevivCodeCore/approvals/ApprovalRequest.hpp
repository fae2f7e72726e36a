#pragma once
// An operation of a run that waits for the user's decision.

#include <string>

namespace vaveviv::core {

struct ApprovalRequest {
    std::string run;
    std::string operation;
    std::string tool;
    std::string scope;
    std::string reason;
    std::string arguments;

    friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
};

} // namespace vaveviv::core
