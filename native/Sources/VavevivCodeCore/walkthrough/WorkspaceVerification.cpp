/*
 * Reads a run's JSON record to word its verification result and to decide whether work can be
 * continued from it. Both answers take the status from verificationStatus, so the label and the
 * continue offer rest on the same value. Nothing is stored, and status returns a pointer into the
 * run, valid only while that run lives unchanged.
 */
#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"

#include <algorithm>
#include <tuple>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

// The verification record's status when it has one as text, else the run's own
// "verification" text.
const std::string* verificationStatus(const Json& run) {
    if (const auto* record = jsonMember(run, "workspaceVerification"))
        if (const auto* status = jsonText(*record, "status")) return status;
    return jsonText(run, "verification");
}


} // namespace

const std::string* WorkspaceVerificationPresentation::status(const Json& run) {
    return verificationStatus(run);
}

std::string WorkspaceVerificationPresentation::label(const Json& run) {
    // Static, so the reference below has a lasting value to bind to when the run has no record.
    static const Json kNone;
    const Json* record = jsonMember(run, "workspaceVerification");
    const Json& verification = record != nullptr ? *record : kNone;
    const auto* found = verificationStatus(run);
    const std::string_view status = found != nullptr ? std::string_view(*found) : "not_run";
    const auto checks = jsonInteger(verification, "checks").value_or(0);
    const auto* revision = jsonText(verification, "revision");

    std::string text;
    // A "passed" status alone is not enough: with 3 checks and a revision that is not blank the
    // text is "3 project checks passed", but with 0 checks or no revision it falls through to
    // "Checks not confirmed", as unknown statuses do.
    if (status == "passed" && checks >= 1 && revision != nullptr &&
        !trimWhiteSpace(*revision).empty())
        text = formatInteger(checks) +
               (checks == 1 ? " project check passed" : " project checks passed");
    else if (status == "failed")
        text = "Changes need more work";
    else if (status == "unavailable")
        text = "Checks could not finish";
    else if (status == "cancelled")
        text = "Checks stopped";
    else if (status == "not_required")
        text = "No code changes to check";
    else if (status == "evidence_available")
        text = "Tool results recorded · Checks not confirmed";
    else
        text = "Checks not confirmed";

    if (jsonBool(run, "outputLimited").value_or(false)) text += " · Recorded output incomplete";
    return text;
}

std::optional<WorkspaceContinuation> WorkspaceContinuation::latest(const Json::array_t& runs) {
    // Runs compare by creation time, then queue order, then id, so of two created at the same time
    // the one with queue order 2 beats 1. On a full tie the earlier in the list stays.
    const auto key = [](const Json& run) {
        const auto* id = jsonText(run, "id");
        return std::make_tuple(jsonNumber(run, "createdAt").value_or(0),
                               jsonInteger(run, "queueOrder").value_or(0),
                               id != nullptr ? std::string_view(*id) : std::string_view());
    };
    const Json* newest = nullptr;
    for (const auto& run : runs)
        if (newest == nullptr || key(*newest) < key(run)) newest = &run;
    if (newest == nullptr) return std::nullopt;

    const auto* id = jsonText(*newest, "id");
    const auto revision = jsonInteger(*newest, "revision");
    const auto* state = jsonText(*newest, "state");
    // Only the newest run is considered: if it is running or completed there is no offer, even
    // when an older run failed.
    if (id == nullptr || id->empty() || !revision || *revision < 1 || state == nullptr ||
        !isAnyOf(*state, {"failed", "cancelled", "interrupted", "timed_out"}))
        return std::nullopt;

    const auto* status = verificationStatus(*newest);
    // The wording follows the verification status, not the run state, so a failed run without a
    // status gives "Continue work".
    const bool repair =
        status != nullptr && isAnyOf(*status, {"failed", "unavailable", "cancelled"});
    return WorkspaceContinuation{*id, *revision, repair ? "Continue repair" : "Continue work"};
}

} // namespace vaveviv::core
