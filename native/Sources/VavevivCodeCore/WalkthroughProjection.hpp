#pragma once
// The walkthrough's view of run records: their activities decoded, bounded and merged.

#include <string>
#include <vector>

#include "VavevivCodeCore/Json.hpp"
#include "VavevivCodeCore/WalkthroughActivity.hpp"

namespace vaveviv::core {

struct WalkthroughProjection {
    // The record's "activities" that decode, in stored order; empty without a list.
    static std::vector<WalkthroughActivity> activities(const Json& run);
    // The record with its decodable activities ordered by (sequence, order), at most the newest
    // 120 and no more than fit, newest first, into 262,144 bytes of compact JSON;
    // "activityCount" and "activitySequence" raised to cover what the record held.
    static Json bounded(const Json& run);
    // The record to store when `newer` arrives for the run stored as `stored`.
    static Json merged(const Json& stored, const Json& newer);
    // Folds activity records into `run`; true when the record changed.
    static bool apply(const Json::array_t& activities, Json& run);
    // One progress line for a run's activities; possibly empty.
    static std::string progressSummary(const std::vector<WalkthroughActivity>& activities,
                                       bool live);
};

} // namespace vaveviv::core
