/*
 * Reads, combines and trims the activity lists inside run records, and chooses which run and which
 * summary to show. `bounded`, `merged` and `apply` share one path: decode the records, settle
 * which version of an activity counts, then let `retained` write back the newest that fit.
 * Sequence numbers decide what is newer, while `order` fixes the place in the timeline. The stored
 * count and sequence are kept apart from the list, so they still cover activities that were
 * trimmed away.
 */
#include "VavevivCodeCore/walkthrough/WalkthroughProjection.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

// The byte total starts with the opening and closing bracket, the size of an empty list.
constexpr std::size_t kArrayBrackets = 2;

// The run's "activities" when it is a list of objects; one entry of another type makes the
// whole list unreadable, as the engine never writes one.
const Json::array_t* activityRecords(const Json& run) {
    const auto* list = jsonArray(run, "activities");
    if (list == nullptr) return nullptr;
    for (const auto& entry : *list)
        if (!entry.is_object()) return nullptr;
    return list;
}

// An absent or unreadable number counts as 0, so a run without a revision is older than one at
// revision 1.
std::int64_t integerOrZero(const Json& object, std::string_view key) {
    return jsonInteger(object, key).value_or(0);
}

// Activities by id in first-seen order, so retention gets a stable input order.
class ActivityTable {
public:
    // The pointer leads into `entries_`, and a later `put` may move that storage; read what is
    // needed before putting.
    WalkthroughActivity* find(const std::string& id) {
        const auto it = index_.find(id);
        return it == index_.end() ? nullptr : &entries_[it->second];
    }
    void put(WalkthroughActivity activity) {
        if (auto* existing = find(activity.id)) {
            *existing = std::move(activity);
            return;
        }
        index_.emplace(activity.id, entries_.size());
        entries_.push_back(std::move(activity));
    }
    std::size_t size() const { return entries_.size(); }
    // Starts at 0, which is also the answer for an empty table.
    std::int64_t greatestSequence() const {
        std::int64_t greatest = 0;
        for (const auto& entry : entries_) greatest = std::max(greatest, entry.sequence);
        return greatest;
    }
    // Empties the entries but not the index, so the table must not be used afterwards. Size and
    // greatest sequence have to be read first.
    std::vector<WalkthroughActivity> take() { return std::move(entries_); }

private:
    std::vector<WalkthroughActivity> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};


// A run that has ended leaves nothing in progress: an activity it started and never finished
// takes the run's ending, so no "in progress" or "paused" marker outlives the run.
void closeLiveActivities(std::vector<WalkthroughActivity>& activities, const Json& run) {
    const auto* state = jsonText(run, "state");
    if (!state || !WalkthroughProjection::terminal().contains(*state)) return;
    // "interrupted" and "timed_out" are endings of a run, not of a step, so its open steps become
    // "failed".
    const std::string ending = *state == "completed"   ? "completed"
                               : *state == "cancelled" ? "cancelled"
                                                       : "failed";
    for (auto& activity : activities) {
        if (!activity.isActive()) continue;
        activity.status = ending;
        // A progress line ("Live edit in progress for …") is stale once the run completed;
        // after a failure or a stop it is the last thing known and stays.
        if (ending == "completed") activity.detail.clear();
    }
}

} // namespace

const std::set<std::string, std::less<>>& WalkthroughProjection::terminal() {
    static const std::set<std::string, std::less<>> states = {"completed", "failed", "cancelled",
                                                              "interrupted", "timed_out"};
    return states;
}

std::vector<WalkthroughActivity> WalkthroughProjection::activities(const Json& run) {
    std::vector<WalkthroughActivity> out;
    const auto* records = activityRecords(run);
    if (records == nullptr) return out;
    out.reserve(records->size());
    // A record that does not parse is left out and the others are kept, so the result may be
    // shorter than the list.
    for (const auto& record : *records)
        if (auto activity = WalkthroughActivity::parse(record)) out.push_back(std::move(*activity));
    return out;
}

// Keeps the newest activities within both a count and a byte limit, and returns them oldest first.
Json::array_t WalkthroughProjection::retained(std::vector<WalkthroughActivity> activities) {
    std::ranges::stable_sort(activities, [](const auto& a, const auto& b) {
        return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
    });
    // Newest first, so the budget drops the oldest activities.
    std::vector<Json> kept;
    // The total follows the compact written form: forms of 100 and 50 bytes cost 2 + 100, then 50
    // plus a comma, 153 in all.
    std::size_t total = kArrayBrackets;
    std::size_t considered = 0;
    for (auto it = activities.rbegin(); it != activities.rend(); ++it) {
        // Activities that cannot be written still use up a place in the count limit, though not in
        // the byte limit.
        if (considered++ == kMaxActivities) break;
        Json form = it->retainedValue();
        const auto bytes = compactJsonByteCount(form);
        if (!bytes) continue; // a form that cannot be written is left out, not counted
        const std::size_t cost = *bytes + (kept.empty() ? 0 : 1);
        // Stops at the first activity that does not fit instead of trying smaller, older ones, so
        // the byte limit leaves no gap in the middle of the history.
        if (total + cost > kMaxActivityBytes) break;
        total += cost;
        kept.push_back(std::move(form));
    }
    // `kept` was filled newest first; reading it backwards restores the timeline order.
    return Json::array_t(std::make_move_iterator(kept.rbegin()),
                         std::make_move_iterator(kept.rend()));
}

// Works on a copy and trims its list. A `run` that is no object gives an object with an empty list
// and zero counters.
Json WalkthroughProjection::bounded(const Json& run) {
    Json out = run.is_object() ? run : Json::object();
    const auto* records = activityRecords(run);
    std::vector<WalkthroughActivity> decoded;
    std::int64_t greatestSequence = 0;
    std::size_t length = 0;
    if (records != nullptr) {
        length = records->size();
        for (const auto& record : *records) {
            // The sequence is read from the raw record, so one that fails to parse still raises
            // the high mark and its number is not taken for new later.
            if (const auto sequence = jsonInteger(record, "sequence"))
                greatestSequence = std::max(greatestSequence, *sequence);
            if (auto activity = WalkthroughActivity::parse(record))
                decoded.push_back(std::move(*activity));
        }
    }
    // Taken before trimming: with a stored count of 3 and five records listed the result is 5,
    // whatever `retained` then drops.
    const auto count =
        std::max(integerOrZero(run, "activityCount"), static_cast<std::int64_t>(length));
    const auto sequence = std::max(integerOrZero(run, "activitySequence"), greatestSequence);
    // Must come before `retained`, which turns the activities into their stored form.
    closeLiveActivities(decoded, out);
    out["activities"] = retained(std::move(decoded));
    out["activityCount"] = count;
    out["activitySequence"] = sequence;
    return out;
}

Json WalkthroughProjection::merged(const Json& stored, const Json& incoming) {
    // An incoming run with a lower revision is ignored entirely, its activities included. Equal
    // revisions go on to be merged.
    if (integerOrZero(incoming, "revision") < integerOrZero(stored, "revision"))
        return bounded(stored);

    ActivityTable table;
    // Stored records go in first, and an incoming one replaces its namesake only with a higher
    // sequence; on a tie the stored version stays.
    for (const Json* run : {&stored, &incoming}) {
        const auto* records = activityRecords(*run);
        if (records == nullptr) continue;
        for (const auto& record : *records) {
            auto activity = WalkthroughActivity::parse(record);
            if (!activity) continue;
            const auto* existing = table.find(activity->id);
            if (existing != nullptr && existing->sequence >= activity->sequence) continue;
            table.put(std::move(*activity));
        }
    }

    // All other fields come from the incoming run; only the list and its two counters are combined
    // from both sides.
    Json out = incoming.is_object() ? incoming : Json::object();
    const auto sequence =
        std::max({integerOrZero(stored, "activitySequence"),
                  integerOrZero(incoming, "activitySequence"), table.greatestSequence()});
    const auto count =
        std::max({integerOrZero(stored, "activityCount"), integerOrZero(incoming, "activityCount"),
                  static_cast<std::int64_t>(table.size())});
    auto united = table.take();
    closeLiveActivities(united, out);
    out["activities"] = retained(std::move(united));
    out["activitySequence"] = sequence;
    out["activityCount"] = count;
    return out;
}

// Adds new activity records to a live run and tells whether anything changed. `run` is written
// only at the end, so a false result leaves it untouched. A run that has ended accepts no more
// records.
bool WalkthroughProjection::apply(const Json::array_t& records, Json& run) {
    if (!run.is_object()) return false;
    const auto* state = jsonText(run, "state");
    if (state != nullptr && terminal().contains(*state)) return false;

    auto current = activities(run);
    // The high mark is the greater of the stored sequence and those of the loaded activities, so a
    // counter that lags behind does not let old records in again.
    std::int64_t highWater = integerOrZero(run, "activitySequence");
    for (const auto& activity : current) highWater = std::max(highWater, activity.sequence);
    const auto storedCount = jsonInteger(run, "activityCount");
    std::int64_t count =
        std::max<std::int64_t>(storedCount.value_or(static_cast<std::int64_t>(current.size())), 0);

    ActivityTable table;
    for (auto& activity : current) {
        const auto* existing = table.find(activity.id);
        // If the run lists an id twice, the higher sequence wins, and on a tie the later entry.
        if (existing != nullptr && existing->sequence > activity.sequence) continue;
        table.put(std::move(activity));
    }

    std::vector<WalkthroughActivity> incoming;
    incoming.reserve(records.size());
    for (const auto& record : records)
        if (auto activity = WalkthroughActivity::parse(record))
            incoming.push_back(std::move(*activity));
    if (incoming.empty()) return false;
    // Sorted first because the mark rises as records are taken: if 9 came before 8, the 8 would be
    // thrown away as stale.
    std::ranges::stable_sort(incoming, {}, &WalkthroughActivity::sequence);

    bool changed = false;
    for (auto& activity : incoming) {
        // With the mark at 7, incoming sequences 6, 8 and 8 give one change: 6 is old, the first 8
        // raises the mark, and the second no longer exceeds it.
        if (activity.sequence <= highWater) continue; // stale or repeated
        highWater = activity.sequence;
        if (const auto* existing = table.find(activity.id)) {
            // An activity keeps its place in the timeline however often it is updated.
            activity.order = existing->order;
        } else if (count < std::numeric_limits<std::int64_t>::max()) {
            ++count;
        }
        table.put(std::move(activity));
        changed = true;
    }
    if (!changed) return false;

    run["activities"] = retained(table.take());
    run["activitySequence"] = highWater;
    run["activityCount"] = count;
    return true;
}

// Speaks only for a run whose activities are all of the snapshot scope; one of another scope, or
// an empty list, gives nothing and the caller uses its own text.
std::optional<std::string> WalkthroughProjection::captureWait(const std::vector<WalkthroughActivity>& activities) {
    const WalkthroughActivity* latest = nullptr;
    bool finished = false;
    for (const auto& activity : activities) {
        if (activity.scope != "snapshot") return std::nullopt;
        // Every file done: the capture is over, whatever report comes after it.
        if (activity.completedSteps && activity.totalSteps && *activity.completedSteps >= *activity.totalSteps)
            finished = true;
        if (!latest || activity.sequence > latest->sequence) latest = &activity;
    }
    if (!latest) return std::nullopt;
    // The latest message would still describe the capture, so a finished one, such as 40 of 40, is
    // replaced by what the run now waits for.
    if (finished) return std::string("Waiting for the model\u2026");
    return latest->message;
}

// Tries four choices in turn: the pinned run, the last live one in the list, the last one not
// waiting in the queue, and the first entry. The pointer leads into `runs`.
const Json* WalkthroughProjection::preferredRun(const Json::array_t& runs,
                                                std::optional<std::string_view> pinned) {
    // A pinned id that is not found is no error; the choice goes on as if nothing were pinned.
    if (pinned) {
        for (const auto& run : runs) {
            const auto* id = jsonText(run, "id");
            if (id != nullptr && *id == *pinned) return &run;
        }
    }
    if (runs.empty()) return nullptr;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        const auto* state = jsonText(*it, "state");
        if (state != nullptr && isAnyOf(*state, {"running", "awaiting_approval", "cancelling"}))
            return &*it;
    }
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (!waitingInQueue(*it)) return &*it;
    }
    // Everything listed is waiting in the queue, so the first entry is shown instead of the last.
    return &runs.front();
}

bool WalkthroughProjection::startingFromQueue(const Json& run) {
    const auto* state = jsonText(run, "state");
    if (state == nullptr || *state != "queued") return false;
    // The raw list is tested for entries without decoding them, and the count covers a record
    // whose list is missing or empty.
    const auto* list = jsonArray(run, "activities");
    return (list != nullptr && !list->empty()) || jsonInteger(run, "activityCount").value_or(0) > 0;
}

bool WalkthroughProjection::waitingInQueue(const Json& run) {
    const auto* state = jsonText(run, "state");
    return state != nullptr && *state == "queued" && !startingFromQueue(run);
}

// Gives the batch progress of a live turn when it is known, otherwise counts by outcome. Nothing
// to count gives an empty string, which `update` relies on.
std::string WalkthroughProjection::progressSummary(
    const std::vector<WalkthroughActivity>& activities, bool live) {
    if (live) {
        const auto turn = std::ranges::find_if(activities.rbegin(), activities.rend(),
                                               [](const auto& a) { return a.scope == "turn"; });
        // The step numbers must make sense: at least one step in total and no more finished than
        // there are. "5 of 3" falls through to the counts below.
        if (turn != activities.rend() && turn->totalSteps && *turn->totalSteps >= 1 &&
            turn->completedSteps && *turn->completedSteps <= *turn->totalSteps) {
            return "Current batch · " + formatInteger(*turn->completedSteps) + " of " +
                   formatInteger(*turn->totalSteps) + " actions finished";
        }
    }
    std::int64_t running = 0;
    std::int64_t completed = 0;
    std::int64_t issues = 0;
    for (const auto& activity : activities) {
        // The turn wraps the other steps and would be counted on top of them; kinds other than
        // action and verification are left out as well.
        if (activity.scope == "turn") continue;
        const auto kind = activity.kind();
        if (kind != WalkthroughActivity::Kind::action &&
            kind != WalkthroughActivity::Kind::verification)
            continue;
        if (activity.isActive())
            ++running;
        else if (activity.status == "completed")
            ++completed;
        else if (isAnyOf(activity.status, {"failed", "denied", "cancelled"}))
            ++issues;
    }
    std::vector<std::string> parts;
    // Once the run is no longer live, a step still marked active is not called running, only
    // lacking a finish. Two completed and one failed step read "2 completed · 1 issue".
    if (running > 0)
        parts.push_back(formatInteger(running) +
                        (live ? " running" : " without a recorded finish"));
    if (completed > 0) parts.push_back(formatInteger(completed) + " completed");
    if (issues > 0) parts.push_back(formatInteger(issues) + (issues == 1 ? " issue" : " issues"));
    return joined(parts, " · ");
}

} // namespace vaveviv::core
