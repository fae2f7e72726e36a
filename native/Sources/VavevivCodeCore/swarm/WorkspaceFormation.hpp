#pragma once
// The texts and lists the specialist-team dialogs share about one formation record (a JSON
// object from the engine's agentSwarm.* methods): status labels, the roadmap text, the merge of
// saved assignments with the roadmap's, and the specialists whose saved streams are worth
// inspecting. Every key is read defensively: a missing key, or one of another JSON type,
// counts as absent, and nothing here fails.

#include <cstddef>
#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// The roadmap text never holds more characters than this.
inline constexpr std::size_t kFormationRoadmapCharacters = 6000;

// "Finished", "Paused", … for the statuses the dialogs know; any other status with "_" read as
// a space and each word capitalised ("needs_more_input" gives "Needs More Input").
std::string formationStatusLabel(std::string_view status);

// The multi-line roadmap of a formation record, cut to its first 6,000 characters without a
// marker. A value that is not an object is shown as its own text (a JSON string as itself,
// anything else as compact JSON), cut the same way.
std::string formationRoadmapText(const Json& value);

// The roadmap's specialist records: roadmap.assignments, else result.reports, else the
// top-level reports, whichever first is a list of objects; else none.
Json::array_t formationRoadmapAssignments(const Json& record);

// The saved assignments with the roadmap's records laid over them by id (the roadmap wins on
// shared keys, but the saved id, a non-blank saved role and objective and a non-empty saved
// dependsOn stay), then the roadmap records with ids the saved list does not name. With no
// saved assignments the roadmap list is returned as it is.
Json::array_t mergeFormationAssignments(const Json::array_t& savedAssignments,
                                        const Json::array_t& roadmapAssignments);

// The merged specialists with an id that show some sign of work (a stream, a status past
// waiting, a summary, a response or a blocker); failing that, those with an id that are
// neither pending nor skipped.
Json::array_t inspectableSpecialists(const Json& record);

} // namespace vaveviv::core
