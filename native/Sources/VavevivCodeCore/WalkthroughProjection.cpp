/*
 * Keeps the activity list inside a run's JSON record ordered, free of repeated ids when updates
 * are folded in, and within a count and a byte limit. Whole records go through bounded or merged,
 * which decode every activity and finish in storeBounded. Live updates go through apply, which
 * edits the list in place and repeats the same trimming on raw JSON, so a change to the ordering
 * or the limits concerns both paths.
 */
#include "VavevivCodeCore/WalkthroughProjection.hpp"

#include <algorithm>
#include <map>
#include <optional>

namespace vaveviv::core {

namespace {

constexpr std::size_t kMaxActivities = 120;
constexpr std::size_t kMaxActivityBytes = 262144;

// Pairs the raw record with its decoded form: the decoded one drives ordering and comparison,
// while the raw one is what gets stored.
struct Entry {
    Json record;
    WalkthroughActivity decoded;
};

std::vector<Entry> decodedEntries(const Json& run) {
    std::vector<Entry> entries;
    if (const auto* list = jsonArray(run, "activities")) {
        entries.reserve(list->size());
        for (const auto& record : *list)
            if (auto decoded = WalkthroughActivity::parse(record))
                entries.push_back({record, std::move(*decoded)});
    }
    return entries;
}

std::int64_t integerOr(const Json& object, std::string_view key, std::int64_t fallback) {
    return jsonInteger(object, key).value_or(fallback);
}

// Orders `entries` and keeps the newest that fit both limits; writes them into `run`.
void storeBounded(Json& run, std::vector<Entry> entries, std::int64_t held,
                  std::int64_t highest) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.decoded.sequence != b.decoded.sequence)
            return a.decoded.sequence < b.decoded.sequence;
        return a.decoded.order < b.decoded.order;
    });
    // Walks back from the newest entry, so what is kept is an unbroken run at the end of the list.
    std::size_t first = entries.size();
    std::size_t bytes = 2; // the brackets
    while (first > 0 && entries.size() - first < kMaxActivities) {
        // An entry that cannot be measured ends the walk, which drops it and everything older.
        const auto size = compactJsonByteCount(entries[first - 1].record);
        if (!size) break;
        // Each entry but the first one taken costs a comma. Records of 20 and 10 bytes come to 2 +
        // 20 + 11 = 33. A newest record that alone exceeds the limit leaves the list empty.
        const auto added = *size + (first == entries.size() ? 0 : 1);
        if (bytes + added > kMaxActivityBytes) break;
        bytes += added;
        --first;
    }
    Json::array_t kept;
    kept.reserve(entries.size() - first);
    for (std::size_t i = first; i < entries.size(); ++i) kept.push_back(std::move(entries[i].record));
    run["activities"] = std::move(kept);
    // The count covers trimmed activities too and does not go down: 130 held and 120 kept still
    // gives at least 130.
    run["activityCount"] = std::max(integerOr(run, "activityCount", 0), held);
    run["activitySequence"] = std::max(integerOr(run, "activitySequence", 0), highest);
}

} // namespace

std::vector<WalkthroughActivity> WalkthroughProjection::activities(const Json& run) {
    std::vector<WalkthroughActivity> result;
    if (const auto* list = jsonArray(run, "activities")) {
        result.reserve(list->size());
        for (const auto& record : *list)
            if (auto decoded = WalkthroughActivity::parse(record)) result.push_back(std::move(*decoded));
    }
    return result;
}

Json WalkthroughProjection::bounded(const Json& run) {
    const auto* list = jsonArray(run, "activities");
    // A run without a list is returned as it is, with no counters added.
    if (!list) return run;
    Json result = run;
    auto entries = decodedEntries(run);
    std::int64_t highest = 0;
    for (const auto& entry : entries) highest = std::max(highest, entry.decoded.sequence);
    // The held count is the raw list's size, so it includes records that did not decode.
    storeBounded(result, std::move(entries), static_cast<std::int64_t>(list->size()), highest);
    return result;
}

Json WalkthroughProjection::merged(const Json& stored, const Json& newer) {
    // A lower revision means the incoming record is out of date and is ignored entirely; equal
    // revisions are merged.
    if (integerOr(newer, "revision", 0) < integerOr(stored, "revision", 0)) return bounded(stored);
    std::vector<Entry> entries;
    // Maps an activity id to its position in the entries; a position stays valid when the vector
    // grows, unlike a pointer.
    std::map<std::string, std::size_t, std::less<>> byId;
    auto fold = [&](std::vector<Entry> incoming) {
        for (auto& entry : incoming) {
            auto found = byId.find(entry.decoded.id);
            if (found == byId.end()) {
                byId.emplace(entry.decoded.id, entries.size());
                entries.push_back(std::move(entry));
                continue;
            }
            auto& earlier = entries[found->second];
            // On equal sequences the entry already folded wins. As the stored run is folded first,
            // a tie keeps the stored record.
            if (entry.decoded.sequence <= earlier.decoded.sequence) continue;
            // An update may omit where its activity started, so the start is carried over: stored
            // sequence 5 started at 3, replaced by sequence 9 without a start, becomes 9 started
            // at 3. The decoded order is copied too, because the sort reads that and not the raw
            // record.
            if (!jsonMember(entry.record, "startedSequence")) {
                if (const auto* started = jsonMember(earlier.record, "startedSequence")) {
                    entry.record["startedSequence"] = *started;
                    entry.decoded.order = earlier.decoded.order;
                }
            }
            earlier = std::move(entry);
        }
    };
    fold(decodedEntries(stored));
    fold(decodedEntries(newer));
    std::int64_t highest = std::max(integerOr(stored, "activitySequence", 0),
                                    integerOr(newer, "activitySequence", 0));
    // The highest sequence is taken before trimming, so it also covers entries about to be
    // dropped.
    for (const auto& entry : entries) highest = std::max(highest, entry.decoded.sequence);
    const auto distinct = static_cast<std::int64_t>(entries.size());
    const auto count = std::max({integerOr(stored, "activityCount", 0),
                                 integerOr(newer, "activityCount", 0), distinct});
    // Everything besides the activities and the two counters comes from the newer record.
    Json result = newer;
    result["activityCount"] = count;
    result["activitySequence"] = highest;
    storeBounded(result, std::move(entries), count, highest);
    return result;
}

// Expects a list that has already been bounded. Returns false for a finished run and when no
// incoming record is both decodable and newer than its stored counterpart.
bool WalkthroughProjection::apply(const Json::array_t& activities, Json& run) {
    if (activities.empty() || !run.is_object()) return false;
    // A finished run takes no more live activity.
    if (const auto* state = jsonText(run, "state");
        state && (*state == "completed" || *state == "failed" || *state == "cancelled" ||
                  *state == "interrupted" || *state == "timed_out"))
        return false;
    // Activity arrives many times a second: the stored list is already bounded and decodable,
    // so only the incoming records are decoded and the list is changed in place.
    auto& list = run["activities"];
    if (!list.is_array()) list = Json::array();
    std::int64_t highest = integerOr(run, "activitySequence", 0);
    std::int64_t added = 0;
    bool changed = false;
    for (const auto& record : activities) {
        const auto decoded = WalkthroughActivity::parse(record);
        if (!decoded) continue;
        auto found = std::find_if(list.begin(), list.end(), [&](const Json& stored) {
            const auto* id = jsonText(stored, "activityId");
            return id && *id == decoded->id;
        });
        if (found == list.end()) {
            list.push_back(record);
            ++added;
        } else {
            // A stored record without a sequence counts as -1, so an update with sequence 0 or
            // more replaces it.
            if (decoded->sequence <= integerOr(*found, "sequence", -1)) continue;
            Json replacement = record;
            if (!jsonMember(record, "startedSequence"))
                if (const auto* started = jsonMember(*found, "startedSequence"))
                    replacement["startedSequence"] = *started;
            *found = std::move(replacement);
        }
        highest = std::max(highest, decoded->sequence);
        changed = true;
    }
    // With nothing added or replaced, the sort and the measuring of sizes are skipped.
    if (!changed) return false;

    auto& entries = list.get_ref<Json::array_t&>();
    // Works on raw JSON, with a missing start falling back to the sequence: sequence 7 without a
    // start sorts as (7, 7), after one that started at 4 as (7, 4).
    const auto key = [](const Json& a) {
        const auto sequence = integerOr(a, "sequence", 1);
        return std::pair(sequence, integerOr(a, "startedSequence", sequence));
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const Json& a, const Json& b) { return key(a) < key(b); });
    // Same walk as in storeBounded, starting from 2 bytes for the brackets.
    std::size_t first = entries.size();
    std::size_t bytes = 2;
    while (first > 0 && entries.size() - first < kMaxActivities) {
        const auto size = compactJsonByteCount(entries[first - 1]);
        if (!size) break;
        const auto more = *size + (first == entries.size() ? 0 : 1);
        if (bytes + more > kMaxActivityBytes) break;
        bytes += more;
        --first;
    }
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(first));
    // Only new ids raise the count; replacements do not. A count of 120 with 3 new activities
    // becomes 123, while the list holds at most 120.
    const auto count = integerOr(run, "activityCount", 0) + added;
    run["activityCount"] = std::max(count, static_cast<std::int64_t>(entries.size()));
    run["activitySequence"] = highest;
    return true;
}

std::string WalkthroughProjection::progressSummary(const std::vector<WalkthroughActivity>&,
                                                   bool) {
    return {};
}

} // namespace vaveviv::core
