/*
 * Turns the JSON record of a formation into readable text and into lists of its specialists.
 * formationRoadmapText() gathers lines from the roadmap, or failing that from reports, and joins
 * them under a length limit. inspectableSpecialists() merges the saved assignments with those that
 * the roadmap or the reports give, then picks the entries that show work. Optional fields that are
 * missing or of the wrong type are skipped or replaced by a default, and the input records are not
 * changed.
 */
#include "VavevivCodeCore/swarm/WorkspaceFormation.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

// Shown for a rerouted assignment that carries no readable "attempts".
constexpr std::int64_t kDefaultAttempts = 2;

std::string replacingUnderscores(std::string_view text) {
    std::string out(text);
    std::ranges::replace(out, '_', ' ');
    return out;
}

// All or nothing: one entry that is not an object rejects the whole list, so callers can read
// members without checking each entry. An empty list still gives a valid pointer, so callers that
// need entries test for that separately. The pointer leads into `object`, which must outlive its
// use.
const Json::array_t* formationObjectList(const Json& object, std::string_view key) {
    const auto* list = jsonArray(object, key);
    if (list == nullptr) return nullptr;
    for (const auto& entry : *list)
        if (!entry.is_object()) return nullptr;
    return list;
}

const std::string* nonEmptyFormationText(const Json& object, std::string_view key) {
    const auto* text = jsonText(object, key);
    return text != nullptr && !text->empty() ? text : nullptr;
}

// The leading newline leaves a blank line above the heading once the caller joins its lines:
// "Blockers" with the items a and b becomes "\nBlockers\n• a\n• b".
std::string bulleted(std::string_view heading, const std::vector<std::string>& items) {
    std::string out = "\n" + std::string(heading);
    for (const auto& item : items) out += "\n• " + item;
    return out;
}

std::string nameOf(const Json& specialist, std::string_view fallback) {
    if (const auto* role = jsonText(specialist, "role")) return *role;
    if (const auto* id = jsonText(specialist, "id")) return *id;
    return std::string(fallback);
}

// Adds lines in a fixed order for the parts that are present. An assignment without a status
// counts as pending, so role "Tester" depending on "plan" and "build" reads "• Tester · Waiting ·
// after plan, build".
void appendRoadmap(const Json& roadmap, std::vector<std::string>& lines) {
    if (const auto* sync = jsonText(roadmap, "synchronizationStatus"))
        lines.push_back("Synchronization: " + replacingUnderscores(*sync));
    if (const auto done = jsonTextList(jsonMember(roadmap, "completedWork"));
        done && !done->empty())
        lines.push_back("Completed: " + joined(*done, ", "));
    if (const auto open = jsonTextList(jsonMember(roadmap, "outstandingWork"));
        open && !open->empty())
        lines.push_back("Outstanding: " + joined(*open, ", "));
    if (const auto* assignments = formationObjectList(roadmap, "assignments");
        assignments != nullptr && !assignments->empty()) {
        lines.emplace_back("\nSpecialists");
        for (const auto& assignment : *assignments) {
            const auto* status = jsonText(assignment, "status");
            std::string line = "• " + nameOf(assignment, "specialist") + " · " +
                               formationStatusLabel(status != nullptr ? *status : "pending");
            if (const auto after = jsonTextList(jsonMember(assignment, "dependsOn"));
                after && !after->empty())
                line += " · after " + joined(*after, ", ");
            lines.push_back(std::move(line));
            if (const auto* role = jsonText(assignment, "replacementRole"))
                lines.push_back(
                    "  Rerouted to: " + *role + " · " +
                    formatInteger(jsonInteger(assignment, "attempts").value_or(kDefaultAttempts)) +
                    " attempts");
            if (const auto* stream = jsonText(assignment, "childSessionId"))
                lines.push_back("  Stream: " + *stream);
            if (const auto* reason = nonEmptyFormationText(assignment, "reason"))
                lines.push_back("  Blocker: " + *reason);
            if (const auto* summary = nonEmptyFormationText(assignment, "summary"))
                lines.push_back("  Report: " + *summary);
        }
    }
    if (const auto blockers = jsonTextList(jsonMember(roadmap, "blockers"));
        blockers && !blockers->empty())
        lines.push_back(bulleted("Blockers", *blockers));
    if (const auto next = jsonTextList(jsonMember(roadmap, "nextActions")); next && !next->empty())
        lines.push_back(bulleted("Next actions", *next));
}

void appendReports(const Json::array_t& reports, std::vector<std::string>& lines) {
    lines.emplace_back("\nSpecialist reports");
    for (const auto& report : reports) {
        const auto* status = jsonText(report, "status");
        // Reports show the engine's status word as it is, only capitalised.
        lines.push_back("• " + nameOf(report, "Specialist") + " · " +
                        capitalizedWords(status != nullptr ? *status : "unknown"));
        if (const auto* reason = jsonText(report, "reason"))
            lines.push_back("  Blocker: " + *reason);
        if (const auto* response = nonEmptyFormationText(report, "response"))
            lines.push_back("  Report: " + *response);
    }
}

// Text is returned without JSON quotes; other values are dumped on one line. The replace handler
// substitutes invalid UTF-8, where the default one would throw.
std::string plainDescription(const Json& value) {
    if (const auto* text = jsonText(&value)) return *text;
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool isNonBlankText(const Json& object, std::string_view key) {
    const auto* text = jsonText(object, key);
    return text != nullptr && !trimWhiteSpace(*text).empty();
}

} // namespace

// Known statuses get a fixed label. For others the underscores become spaces first, so "on_hold"
// is capitalized as "on hold". The transparent comparator lets a string_view be looked up without
// building a string.
std::string formationStatusLabel(std::string_view status) {
    static const std::map<std::string, std::string, std::less<>> kLabels = {
        {"completed", "Finished"},
        {"deferred", "Paused"},
        {"partial_failure", "Finished with issues"},
        {"needs_reconciliation", "Needs review"},
        {"reconciling", "Recovery in progress"},
        {"running", "In progress"},
        {"pending", "Waiting"},
        {"failed", "Needs attention"},
        {"skipped", "Skipped"},
    };
    if (const auto it = kLabels.find(status); it != kLabels.end()) return it->second;
    return capitalizedWords(replacingUnderscores(status));
}

std::string formationRoadmapText(const Json& value) {
    if (!value.is_object())
        return std::string(prefixGraphemes(plainDescription(value), kFormationRoadmapCharacters));

    std::vector<std::string> lines;
    const auto* status = jsonText(value, "status");
    lines.push_back("Status: " + formationStatusLabel(status != nullptr ? *status : "unknown"));
    if (const auto* objective = nonEmptyFormationText(value, "objective"))
        lines.push_back("Objective: " + *objective);
    if (const auto* reason = nonEmptyFormationText(value, "reason")) lines.push_back("Recovery: " + *reason);
    if (const auto* error = nonEmptyFormationText(value, "error")) lines.push_back("Error: " + *error);

    const Json* roadmap = jsonMember(value, "roadmap");
    const Json* result = jsonMember(value, "result");
    // The first source that is an object decides: a roadmap object hides the result, and a result
    // object hides top-level reports even when it has none of its own.
    if (roadmap != nullptr && roadmap->is_object()) {
        appendRoadmap(*roadmap, lines);
    } else if (result != nullptr && result->is_object()) {
        if (const auto* reports = formationObjectList(*result, "reports");
            reports != nullptr && !reports->empty())
            appendReports(*reports, lines);
    } else if (const auto* reports = formationObjectList(value, "reports");
               reports != nullptr && !reports->empty()) {
        // A formation that has just run answers with its reports at the top level.
        appendReports(*reports, lines);
    }
    if (status != nullptr && *status == "needs_reconciliation")
        lines.emplace_back("\nInspect child streams and workspace effects before retrying. "
                           "Uncertain operations are not replayed automatically.");
    // The limit counts graphemes over the whole joined text, so what comes last is cut first.
    const auto text = joined(lines, "\n");
    return std::string(prefixGraphemes(text, kFormationRoadmapCharacters));
}

// Unlike formationRoadmapText(), this goes on to the next source when a list is missing or
// unusable. An empty list still counts as found and ends the search.
Json::array_t formationRoadmapAssignments(const Json& record) {
    if (const Json* roadmap = jsonMember(record, "roadmap"))
        if (const auto* list = formationObjectList(*roadmap, "assignments")) return *list;
    if (const Json* result = jsonMember(record, "result"))
        if (const auto* list = formationObjectList(*result, "reports")) return *list;
    if (const auto* list = formationObjectList(record, "reports")) return *list;
    return {};
}

// Keeps the saved order and overlays what the roadmap reports. A saved entry with id a, role
// Tester and status pending, met by a roadmap entry with id a, role QA and status completed, gives
// role Tester with status completed. With nothing saved the roadmap list is returned whole,
// entries without an id included; otherwise such roadmap entries are left out.
Json::array_t mergeFormationAssignments(const Json::array_t& savedAssignments,
                                        const Json::array_t& roadmapAssignments) {
    if (savedAssignments.empty()) return roadmapAssignments;

    // Points into roadmapAssignments, which stays unchanged during the call. If an id occurs
    // twice, the later entry wins.
    std::map<std::string, const Json*, std::less<>> index;
    for (const auto& entry : roadmapAssignments)
        if (const auto* id = nonEmptyFormationText(entry, "id")) index[*id] = &entry;

    Json::array_t out;
    std::set<std::string, std::less<>> seen;
    for (const auto& saved : savedAssignments) {
        const auto* id = nonEmptyFormationText(saved, "id");
        // Without an id there is nothing to match on, so the saved entry is kept as it is.
        if (id == nullptr) {
            out.push_back(saved);
            continue;
        }
        seen.insert(*id);
        const auto found = index.find(*id);
        if (found == index.end()) {
            out.push_back(saved);
            continue;
        }
        Json entry = saved;
        for (const auto& [key, value] : found->second->items()) entry[key] = value;
        entry["id"] = *id;
        // The saved plan names the specialist; the roadmap only reports on it.
        for (const char* key : {"role", "objective"})
            if (isNonBlankText(saved, key)) entry[key] = saved[key];
        // An empty or unreadable saved list leaves the roadmap's dependencies in place.
        if (const auto depends = jsonTextList(jsonMember(saved, "dependsOn"));
            depends && !depends->empty())
            entry["dependsOn"] = saved["dependsOn"];
        out.push_back(std::move(entry));
    }
    // Specialists that only the roadmap knows go last, in its order.
    for (const auto& entry : roadmapAssignments) {
        const auto* id = nonEmptyFormationText(entry, "id");
        if (id != nullptr && !seen.contains(*id)) out.push_back(entry);
    }
    return out;
}

// Prefers specialists with signs of work and falls back on those that are merely not pending or
// skipped. A pending entry with a "childSessionId" counts as worked; one with the status "queued"
// and no other sign is returned only when no entry has worked.
Json::array_t inspectableSpecialists(const Json& record) {
    const auto* saved = formationObjectList(record, "assignments");
    const auto merged = mergeFormationAssignments(saved != nullptr ? *saved : Json::array_t(),
                                                  formationRoadmapAssignments(record));
    static const std::set<std::string, std::less<>> kWorkedStatuses = {
        "completed",   "deferred",       "failed", "running", "needs_reconciliation",
        "reconciling", "partial_failure"};

    Json::array_t worked;
    Json::array_t started;
    for (const auto& entry : merged) {
        // The merge can keep entries without an id, so they are dropped here.
        if (nonEmptyFormationText(entry, "id") == nullptr) continue;
        const auto* status = jsonText(entry, "status");
        if (nonEmptyFormationText(entry, "childSessionId") != nullptr ||
            (status != nullptr && kWorkedStatuses.contains(*status)) ||
            nonEmptyFormationText(entry, "summary") != nullptr ||
            nonEmptyFormationText(entry, "response") != nullptr || nonEmptyFormationText(entry, "reason") != nullptr)
            worked.push_back(entry);
        // A missing status counts as started.
        if (status == nullptr || (*status != "pending" && *status != "skipped"))
            started.push_back(entry);
    }
    return !worked.empty() ? worked : started;
}

} // namespace vaveviv::core
