/*
 * Decides, from the method name and the decoded JSON alone, whether a worker's reply has the
 * fields, types and limits that the method calls for. validResult picks a branch by method and
 * combines small field predicates, which answer false for a missing or mistyped member. Replies
 * that carry runs go through validRun, which also ties each run to the caller's session, while
 * some payloads are handed to the checks in PayloadChecks. No state is kept between calls, so the
 * session and queue limit come in as arguments. The outcome is a plain yes or no with no reason
 * attached.
 */
#include "VavevivCodeCore/engine/RuntimeValidation.hpp"

#include <cmath>
#include <set>
#include <string>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

// Accepts a null pointer and answers false, so callers can pass the result of jsonText straight
// in. It also means that a text which passed is known to be non-null and may be dereferenced
// afterwards, as validRun does with the state.
bool isOneOf(const std::string* text, std::initializer_list<std::string_view> choices) {
    if (text == nullptr) return false;
    for (auto choice : choices) {
        if (*text == choice) return true;
    }
    return false;
}

// Both bounds are inclusive and count bytes, not characters, so a text of 128 two-byte characters
// measures 256 here. A low bound of 1 is how callers refuse an empty text.
bool textWithin(const Json& object, std::string_view key, std::size_t low, std::size_t high) {
    const auto* text = jsonText(object, key);
    return text != nullptr && text->size() >= low && text->size() <= high;
}

bool isText(const Json& object, std::string_view key) { return jsonText(object, key) != nullptr; }
bool isBool(const Json& object, std::string_view key) { return jsonBool(object, key).has_value(); }
// Comparing the optional with true fails for an absent value as well as for false, so a missing
// acknowledgement is never taken for a positive one.
bool isTrue(const Json& object, std::string_view key) { return jsonBool(object, key) == true; }
bool isNumber(const Json& object, std::string_view key) {
    return jsonNumber(object, key).has_value();
}
bool isObject(const Json& object, std::string_view key) {
    return jsonObject(object, key) != nullptr;
}

// An array of objects with at most `limit` elements, each passing `each`.
template <class Each>
bool objectsWithin(const Json& object, std::string_view key, std::size_t limit, Each each) {
    const auto* array = jsonArray(object, key);
    // A missing array fails, but an empty one passes without `each` being called. Exactly `limit`
    // elements still pass.
    if (array == nullptr || array->size() > limit) return false;
    for (const auto& element : *array) {
        if (!element.is_object() || !each(element)) return false;
    }
    return true;
}

bool objects(const Json& object, std::string_view key) {
    // SIZE_MAX leaves the count unbounded; only the element type is checked, so lists checked this
    // way have no length limit here.
    return objectsWithin(object, key, SIZE_MAX, [](const Json&) { return true; });
}

bool conversationId(const Json& object, std::string_view key) {
    return textWithin(object, key, 1, 128);
}

// An absent time passes whatever `nullable` says; the flag only decides about an explicit null. A
// field that must be present therefore needs a separate check, which validRun makes for createdAt.
bool timeValue(const Json& run, std::string_view key, bool nullable) {
    const auto* value = jsonMember(run, key);
    if (value == nullptr) return true;
    if (value->is_null()) return nullable;
    const auto number = jsonNumber(value);
    return number && std::isfinite(*number) && *number >= 0 &&
           *number <= static_cast<double>(kMaxSequence);
}

bool validAction(const Json& action) {
    if (!textWithin(action, "actionId", 1, 256)) return false;
    const auto* fingerprint = jsonText(action, "commandFingerprint");
    if (fingerprint == nullptr || fingerprint->size() != 64) return false;
    for (char c : *fingerprint) {
        // The cast matters because isxdigit is undefined for negative values, which a plain char
        // can hold for bytes above 127. Upper and lower case digits both pass.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return isOneOf(jsonText(action, "status"), {"running", "unconfirmed"}) &&
           isNumber(action, "updatedAt") && isBool(action, "ownerActive");
}

bool validReport(const Json& report) {
    return !report.empty() && textWithin(report, "id", 1, 64) &&
           isOneOf(jsonText(report, "status"), {"completed", "failed", "skipped", "deferred"});
}

// Shared by snapshot and history.list. Both are held to 64 valid runs with distinct ids; the
// sequence and the count of unfinished runs are checked for a snapshot only.
bool validRuns(const Json& result, std::string_view session, bool snapshot,
               std::int64_t queueLimit) {
    const auto* runs = jsonArray(result, "runs");
    if (runs == nullptr || runs->size() > 64) return false;
    std::set<std::string> ids;
    std::int64_t unfinished = 0;
    for (const auto& run : *runs) {
        if (!run.is_object() || !validRun(run, session)) return false;
        // The dereferences here and on the next line rely on validRun having just confirmed that
        // id and state are texts. insert reports false for an id already seen, so one duplicate
        // rejects the whole reply.
        if (!ids.insert(*jsonText(run, "id")).second) return false;
        if (!isTerminalRunState(*jsonText(run, "state"))) ++unfinished;
    }
    if (!snapshot) return true;
    // A snapshot without seq is accepted, but one that is present must be a valid sequence.
    if (const auto* seq = jsonMember(result, "seq"); seq != nullptr && !validSequence(seq)) {
        return false;
    }
    // One unfinished run is allowed beyond the queue limit: with a limit of 3, four pass and five
    // fail. Runs that are cancelling or awaiting approval count as unfinished too.
    return unfinished <= queueLimit + 1;
}

bool projectState(const Json& result) {
    return isOneOf(jsonText(result, "state"),
                   {"idle", "running", "stopping", "stopped", "completed", "failed"}) &&
           isText(result, "output");
}

bool readWindow(const Json& result) {
    return isText(result, "text") && isText(result, "revision") && isNumber(result, "nextOffset") &&
           isNumber(result, "size");
}

} // namespace

bool passes(const PayloadChecks::Check& check, const Json& payload) {
    // An unset check accepts the payload, so a feature that supplies none does not block its
    // replies.
    return !check || check(payload);
}

// Zero is the lowest sequence accepted, which leaves the client's starting run sequence of -1
// below every valid one.
bool validSequence(const Json* value) {
    const auto integer = jsonInteger(value);
    return integer && *integer >= 0 && *integer <= kMaxSequence;
}

// Must stay in step with the states validRun accepts. One left out here, as queued, running,
// awaiting_approval and cancelling are, counts towards the unfinished limit of a snapshot.
bool isTerminalRunState(std::string_view state) {
    return state == "completed" || state == "failed" || state == "cancelled" ||
           state == "interrupted" || state == "timed_out";
}

bool validRun(const Json& run, std::string_view session) {
    if (!textWithin(run, "id", 1, 128) || !isText(run, "text")) return false;
    const auto* runSession = jsonText(run, "session");
    // A run from another session is refused even when it is otherwise well formed, which keeps it
    // from being shown in the wrong window.
    if (runSession == nullptr || *runSession != session) return false;
    const auto* state = jsonText(run, "state");
    if (!isOneOf(state, {"queued", "running", "awaiting_approval", "cancelling", "completed",
                         "failed", "cancelled", "timed_out", "interrupted"})) {
        return false;
    }
    // Makes createdAt mandatory, since timeValue lets an absent member through; the range is
    // checked further down.
    if (!isNumber(run, "createdAt")) return false;
    // The approval details are required only in this state, where the user needs them to decide.
    // In other states an approval member is not looked at.
    if (*state == "awaiting_approval") {
        const auto* approval = jsonMember(run, "approval");
        if (approval == nullptr || !approval->is_object()) return false;
        for (auto key : {"operation", "tool", "args", "scope"}) {
            if (!isText(*approval, key)) return false;
        }
    }
    if (!timeValue(run, "createdAt", false) || !timeValue(run, "startedAt", true) ||
        !timeValue(run, "finishedAt", true)) {
        return false;
    }
    // Activities may be left out, but if present they must be an array of at most 120 objects.
    // Their contents are not passed to the activity check here, unlike in activity.list.
    if (jsonMember(run, "activities") != nullptr &&
        !objectsWithin(run, "activities", 120, [](const Json&) { return true; })) {
        return false;
    }
    return true;
}

// Each branch returns, so the first matching name settles the answer. The queue limit has an
// effect only for a snapshot.
bool validResult(const Json& result, std::string_view method, std::string_view session,
                 std::int64_t queueLimit, const PayloadChecks& checks) {
    const auto run = [&](std::string_view key) {
        const auto* value = jsonMember(result, key);
        return value != nullptr && value->is_object() && validRun(*value, session);
    };
    if (method == "models.list" || method == "models.select") {
        return passes(checks.modelCatalog, result);
    }
    if (method == "models.discover") return passes(checks.modelDiscovery, result);
    if (method == "task.submit") return isTrue(result, "accepted") && run("run");
    if (method == "task.lookup") {
        const auto found = jsonBool(result, "found");
        // A lookup that found nothing is a valid answer and needs no run; one that says it found
        // something must carry a valid run.
        return found && (!*found || run("run"));
    }
    if (method == "task.edit") return isTrue(result, "updated") && run("run");
    if (method == "task.cancel" || method == "task.cancelAll") return isTrue(result, "requested");
    if (method == "approval.resolve") return isTrue(result, "resolved");
    if (method == "command.actionsList") {
        const auto* actions = jsonArray(result, "actions");
        // Must come before the count below: it rejects a missing array, which makes the
        // dereference of `actions` sound.
        if (!objectsWithin(result, "actions", 100, validAction)) return false;
        const auto total = jsonInteger(result, "total");
        const auto truncated = jsonBool(result, "truncated");
        const auto count = static_cast<std::int64_t>(actions->size());
        // The flag has to agree with the numbers. With 100 actions and a total of 140, truncated
        // must be true; with 3 of 3 it must be false; a total of 2 for 3 actions fails either way.
        return total && *total >= count && truncated && *truncated == (*total > count);
    }
    if (method == "command.actionReconcile") {
        return isTrue(result, "reconciled") && isText(result, "actionId") &&
               isOneOf(jsonText(result, "outcome"), {"completed", "failed"});
    }
    if (method == "snapshot") return validRuns(result, session, true, queueLimit);
    if (method == "history.list") return validRuns(result, session, false, queueLimit);
    if (method == "history.read") return run("run") && isBool(result, "outputAvailable");
    if (method == "activity.list") {
        const auto decodes = [&](const Json& activity) { return passes(checks.activity, activity); };
        return isText(result, "run") && objectsWithin(result, "activities", 120, decodes) &&
               isNumber(result, "activitySequence") && isNumber(result, "activityCount");
    }
    if (method == "conversation.create" || method == "conversation.select" ||
        method == "conversation.delete" || method == "checkpoint.restore") {
        return conversationId(result, "conversation");
    }
    if (method == "checkpoint.list") return objects(result, "checkpoints") && isBool(result, "more");
    if (method == "checkpoint.preview") {
        return isText(result, "token") && objects(result, "changes") && isNumber(result, "total");
    }
    if (method == "context.compact") {
        return isText(result, "conversation") && isBool(result, "compacted") &&
               isNumber(result, "before") && isNumber(result, "after") &&
               isNumber(result, "inputTokens") && isNumber(result, "outputTokens");
    }
    if (method == "side.query") {
        return conversationId(result, "conversation") && textWithin(result, "response", 1, 65536) &&
               isBool(result, "contextLimited");
    }
    if (method == "workspace.branch") {
        const auto* branch = jsonText(result, "branch");
        // The byte cap includes the prefix: after the nine bytes of "detached:", 4096 are left for
        // the rest.
        return branch != nullptr && !branch->empty() && branch->size() <= 4105 &&
               (*branch == "unversioned" || branch->starts_with("branch:") ||
                branch->starts_with("detached:"));
    }
    if (method == "files.list" || method == "changes.list") return objects(result, "entries");
    if (method == "files.search") {
        return objects(result, "entries") && isNumber(result, "matched") &&
               isBool(result, "more") && isBool(result, "scanLimited") &&
               isOneOf(jsonText(result, "scope"), {"git", "workspace"});
    }
    if (method == "files.read" || method == "artifact.read" || method == "changes.read" ||
        method == "context.history") {
        return readWindow(result);
    }
    if (method == "files.readBinary") {
        return isText(result, "data") && isText(result, "revision") && isNumber(result, "offset") &&
               isNumber(result, "nextOffset") && isNumber(result, "size") &&
               isBool(result, "more");
    }
    if (method == "project.discover") return objects(result, "targets");
    if (method == "project.status" || method == "project.start" || method == "project.stop" ||
        method == "project.healing" || method == "project.clearOutput") {
        return projectState(result);
    }
    if (method == "project.tasks.list") return passes(checks.taskSnapshot, result);
    if (method == "project.tasks.move") {
        // The revision is held to the same integer range as an event sequence.
        return isTrue(result, "updated") && validSequence(jsonMember(result, "revision"));
    }
    if (method == "agentSwarm.form" || method == "agentSwarm.formResume") {
        return isText(result, "objective") &&
               isOneOf(jsonText(result, "status"), {"completed", "deferred", "partial_failure"}) &&
               objectsWithin(result, "reports", 8, validReport);
    }
    if (method == "agentSwarm.formReconcile") {
        return isText(result, "id") && isOneOf(jsonText(result, "status"), {"deferred"}) &&
               isNumber(result, "reconciledAt");
    }
    if (method == "agentSwarm.formStatus") {
        // The id may be absent, but one that is present must be text, so an explicit null fails.
        return isText(result, "status") &&
               (jsonMember(result, "id") == nullptr || isText(result, "id"));
    }
    if (method == "agentSwarm.formHistory") {
        return objectsWithin(result, "formations", 50, [](const Json& formation) {
            return isText(formation, "id") && isText(formation, "status");
        });
    }
    if (method == "agentSwarm.formStream") {
        return isText(result, "formationId") && isText(result, "specialistId") &&
               isText(result, "childSessionId") && isNumber(result, "messageCount") &&
               isText(result, "excerpt");
    }
    if (method == "agentSwarm.classify") {
        // An empty plan is a valid answer; the window tells the user no specialist was chosen.
        return isText(result, "intent") && isText(result, "strategy") &&
               isNumber(result, "complexity") &&
               objectsWithin(result, "assignments", 8, [](const Json&) { return true; });
    }
    if (method == "agentSwarm.settings") {
        return isBool(result, "enabled") && isBool(result, "criticalCompletionReview") &&
               isBool(result, "hierarchicalDefer") && isBool(result, "diridu") &&
               isNumber(result, "maxSpecialists");
    }
    if (method == "task.deferStatus") {
        return isBool(result, "enabled") && isBool(result, "deferred") && isNumber(result, "queued");
    }
    if (method == "profile.list") return isObject(result, "activeProfile") && objects(result, "profiles");
    if (method == "profile.get") return isText(result, "id") && isText(result, "methodology");
    if (method == "profile.set") return isObject(result, "activeProfile");
    if (method == "ci_gate.run") {
        // Only the type of `passed` matters: a gate that did not pass is still a valid reply.
        return isBool(result, "passed") && isText(result, "gate") && isText(result, "summary");
    }
    // A method without a branch above is accepted with any result, so a newly added method goes
    // unchecked until it gets one.
    return true;
}

} // namespace vaveviv::core
