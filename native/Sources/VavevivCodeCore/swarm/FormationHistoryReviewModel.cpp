/*
 * Turns one saved formation record into the review alert's flags and button titles. The
 * constructor settles the status, id and merged assignments first, because the three flags are
 * derived from them and the titles from the flags.
 */
#include "VavevivCodeCore/swarm/FormationHistoryReviewModel.hpp"

#include "VavevivCodeCore/swarm/WorkspaceFormation.hpp"

namespace vaveviv::core {

bool FormationHistoryReviewModel::automaticOf(const Json& record) {
    return jsonBool(record, "automatic") == true && jsonBool(record, "parentRunQueued") != false;
}

FormationHistoryReviewModel::FormationHistoryReviewModel(const Json& entry) {
    const auto* given = jsonText(entry, "status");
    status = given != nullptr ? *given : "unknown";
    if (const auto* id = jsonText(entry, "id")) formationId = *id;
    automatic = automaticOf(entry);
    const auto* saved = jsonArray(entry, "assignments");
    assignments = mergeFormationAssignments(saved != nullptr ? *saved : Json::array_t(),
                                            formationRoadmapAssignments(entry));
    // Recovery and resuming need different statuses, so at most one of them leads the buttons. A
    // `deferred` record with an id but no assignments can still resume: it gets its resume button
    // and "Close", without the inspect button.
    canRecover = status == "needs_reconciliation" && formationId && !assignments.empty();
    canResume = status == "deferred" && formationId;
    canInspect = status != "none" && status != "missing" && formationId && !assignments.empty();
    if (canRecover) {
        buttonTitles.push_back("Review Recovery…");
    } else if (canResume) {
        buttonTitles.push_back(automatic ? "Resume Run" : "Resume Formation");
    }
    if (canInspect) buttonTitles.push_back("Inspect Saved Stream…");
    buttonTitles.push_back("Close");
}

} // namespace vaveviv::core
