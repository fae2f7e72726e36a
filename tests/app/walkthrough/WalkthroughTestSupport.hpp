/*
 * Turns short specs into JSON records, so that tests exercise the real decoder instead of filling
 * its result by hand. One function writes a single record from a spec; the others build on it,
 * either decoding that record into an activity or collecting several into a run.
 */
#pragma once
// Activity and run records for the walkthrough's tests, in the engine's wire form.

#include <cstdint>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"

// Specs name only the fields a test is about; the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vaveviv::testing {

// The defaults describe a finished file read, so a spec needs little more than an id.
struct ActivitySpec {
    std::string id;
    std::int64_t sequence = 1;
    std::string phase = "reading";
    std::string status = "completed";
    std::string message = "Read a file";
    std::string detail;
    double timestamp = 0;
    std::string itemType = "read_file";
    std::string scope = "activity";
    std::vector<std::string> files;
    std::string previewKind; // none when empty
    std::string previewText;
    bool limited = false;
    std::int64_t outputIdleMs = -1; // left out when negative
};

// Optional keys are left out, not written empty, when the spec holds their default. An
// outputIdleMs of 0 is written, as only negative values mean absent, but a timestamp of 0 is not.
inline core::Json activityRecord(const ActivitySpec& spec) {
    core::Json metadata = {{"scope", spec.scope}, {"itemType", spec.itemType}};
    if (!spec.files.empty()) metadata["files"] = spec.files;
    if (spec.outputIdleMs >= 0) metadata["outputIdleMs"] = spec.outputIdleMs;
    core::Json record = {{"activityId", spec.id},   {"sequence", spec.sequence},
                         {"phase", spec.phase},     {"status", spec.status},
                         {"message", spec.message}, {"metadata", metadata}};
    if (!spec.detail.empty()) record["detail"] = spec.detail;
    if (spec.timestamp != 0) record["timestamp"] = spec.timestamp;
    if (!spec.previewKind.empty())
        record["preview"] = {
            {"kind", spec.previewKind}, {"text", spec.previewText}, {"limited", spec.limited}};
    return record;
}

// The spec must give a record that parse accepts, as the result is used without a check.
inline core::WalkthroughActivity activity(const ActivitySpec& spec) {
    return *core::WalkthroughActivity::parse(activityRecord(spec));
}

inline core::Json walkthroughRunRecord(const std::string& id, const std::string& state,
                            const std::vector<ActivitySpec>& activities,
                            double createdAt = 1700000000000.0) {
    // Starts as an array so that a run without activities holds an empty list and not null.
    core::Json list = core::Json::array();
    for (const auto& spec : activities) list.push_back(activityRecord(spec));
    return {{"id", id},
            {"state", state},
            {"createdAt", createdAt},
            {"revision", 1},
            {"activities", list}};
}

} // namespace vaveviv::testing
