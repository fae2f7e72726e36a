#pragma once
// Whether a run's changes were verified, as one short line, and whether the newest run can be
// continued and under which title. Pure functions over run records (JSON objects); any
// missing key or value of another type falls back to its default.

#include <cstdint>
#include <optional>
#include <string>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct WorkspaceVerificationPresentation {
    // The verification label of a run record, never empty: "2 project checks passed",
    // "Changes need more work", … with " · Recorded output incomplete" when the run's output
    // was cut.
    static std::string label(const Json& run);
    // The verification status a run reports: its verification record's "status" when that is
    // text, else the run's own "verification" text; null when neither is.
    static const std::string* status(const Json& run);
};

// The continue action for the newest run when it ended unfinished.
struct WorkspaceContinuation {
    std::string run; // the id of the run to continue
    std::int64_t revision = 0; // that run record's revision
    std::string title; // "Continue repair" or "Continue work"

    // The continuation of the newest run (by createdAt, then queueOrder, then id; the first
    // in the list among equals) when it failed, was cancelled, interrupted or timed out and
    // has a usable id and revision; nothing otherwise.
    static std::optional<WorkspaceContinuation> latest(const Json::array_t& runs);

    friend bool operator==(const WorkspaceContinuation&, const WorkspaceContinuation&) = default;
};

} // namespace vaveviv::core
