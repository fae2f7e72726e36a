#pragma once
// An instruction recorded in the workspace's draft file before it is sent, so that a reply of
// unknown outcome can be settled later.

#include <optional>
#include <string>

namespace vaveviv::core {

struct WorkspaceDraftSubmission {
    std::string id;
    std::string text;
    std::optional<bool> preservesDraft;

    friend bool operator==(const WorkspaceDraftSubmission&,
                           const WorkspaceDraftSubmission&) = default;
};

} // namespace vaveviv::core
