/*
 * Builds JSON reports from state that the caller owns and passes in, and keeps nothing between
 * calls. Two of the functions write to their arguments: the preview delta replaces the baseline,
 * and the annotation mutation edits the list it is given. A ledger query is first parsed into a
 * set of optional filters, and each entry is then tested against that set. Entries and snapshots
 * are read leniently: an absent or mistyped member becomes an empty text, a zero or a default
 * instead of an error.
 */
#include "plumbing/display_telemetry.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/number_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::display_telemetry {

namespace {

using nlohmann::json;
namespace pj = dz::plumbing::json;

// Inclusive bound: 19 successes out of 20 give 0.95 and are healthy, 18 out of 19 (about 0.947)
// are not.
constexpr double kHealthyRate = 0.95;
// The percentiles reported when no entry carries a usable duration.
constexpr std::uint64_t kEmptyP50 = 1;
constexpr std::uint64_t kEmptyP95 = 2;
// The steps include the gaps: columns start at x 40, 400 and 760 and are 320 wide, leaving 40
// between them; rows are 40 high in steps of 56, leaving 16.
constexpr std::int32_t kGridLeft = 40;
constexpr std::int32_t kGridTop = 80;
constexpr std::int32_t kGridColumnStep = 360;
constexpr std::int32_t kGridRowStep = 56;
constexpr std::int32_t kGridWidth = 320;
constexpr std::int32_t kGridHeight = 40;
constexpr std::size_t kGridColumns = 3;

// The view points into the JSON value, so it must not outlive the entry or snapshot it came from.
std::string_view text_or_empty(const json* value) {
    const auto* s = pj::string_of(value);
    return s ? std::string_view(*s) : std::string_view();
}

// An unset filter accepts every entry, and the set ones must all hold. A repeated filter
// overwrites the earlier one, while free-text terms add up.
struct LedgerQuery {
    std::optional<std::string> action;
    std::optional<std::string> window;
    std::optional<std::string> status;
    std::optional<std::string> element;
    std::optional<std::string> delivery;
    std::optional<std::uint64_t> below;
    std::optional<std::uint64_t> above;
    std::vector<std::string> terms;
};

// For example, `action:Click duration>50 Save` gives action "click", above 50 and the single term
// "save". There is no quoting, so a filter value cannot contain white space.
LedgerQuery parse_query(std::string_view query) {
    LedgerQuery q;
    std::size_t at = 0;
    const auto take_token = [&](std::string_view token) {
        // Prefixes are matched case-sensitively: "Action:click" is no filter and ends up as the
        // free-text term "action:click".
        const auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
            if (!token.starts_with(prefix)) return std::nullopt;
            return token.substr(prefix.size());
        };
        // The window value keeps its case because window ids are compared exactly. Action and
        // status are lowered here but not on the entry's side, so they match entries that store
        // them in lower case.
        if (auto v = after("action:")) q.action = ascii_lower(*v);
        else if (auto v2 = after("window:")) q.window = std::string(*v2);
        else if (auto v3 = after("status:")) q.status = ascii_lower(*v3);
        else if (auto v4 = after("element:")) q.element = ascii_lower(*v4);
        else if (auto v5 = after("mode:")) q.delivery = ascii_lower(*v5);
        else if (auto v6 = after("delivery:")) q.delivery = ascii_lower(*v6);
        else if (auto v7 = after("duration<")) q.below = parse_unsigned_decimal(*v7);
        else if (auto v8 = after("duration>")) q.above = parse_unsigned_decimal(*v8);
        else q.terms.push_back(ascii_lower(token));
    };
    // Start of the current token in bytes; `at` runs ahead of it one code point at a time.
    std::size_t token_start = 0;
    while (at < query.size()) {
        const auto step = utf8::decode_at(query, at);
        // Undecodable bytes do not separate tokens; they stay part of the token around them. The
        // length check below keeps runs of white space from producing empty tokens.
        if (step.valid && utf8::is_white_space(step.code_point)) {
            if (at > token_start) take_token(query.substr(token_start, at - token_start));
            token_start = at + step.length;
        }
        at += step.length;
    }
    // The last token has no white space after it, so the loop has not taken it yet.
    if (query.size() > token_start) take_token(query.substr(token_start));
    return q;
}

// An entry without a usable duration counts as 0 here, so it passes "duration<10" and fails
// "duration>0". The health summary leaves such entries out instead.
std::uint64_t duration_of(const json& entry) {
    return pj::non_negative_integer(pj::member(entry, "durationMs")).value_or(0);
}

bool matches(const json& entry, const LedgerQuery& q) {
    if (q.action && text_or_empty(pj::member(entry, "action")) != *q.action) return false;
    if (q.window && text_or_empty(pj::member(entry, "window")) != *q.window) return false;
    if (q.status && text_or_empty(pj::member(entry, "status")) != *q.status) return false;
    const json* detail = pj::member(entry, "detail");
    // Element ids match by substring, unlike the filters above, which need the whole value.
    if (q.element) {
        const std::string element = ascii_lower(text_or_empty(detail ? pj::member(*detail, "elementId") : nullptr));
        if (element.find(*q.element) == std::string::npos) return false;
    }
    if (q.delivery &&
        !equals_ignore_ascii_case(text_or_empty(detail ? pj::member(*detail, "deliveryMode") : nullptr), *q.delivery))
        return false;
    const std::uint64_t duration = duration_of(entry);
    // Tests whether a bound is present, not its value, so "duration<0" is applied and matches
    // nothing.
    if (q.below && !(duration < *q.below)) return false;
    if (q.above && !(duration > *q.above)) return false;
    // The entry is serialized only when there are terms to look for. The search covers the whole
    // text, member names included, so the term "status" matches any entry that has such a member.
    if (!q.terms.empty()) {
        pj::Writer writer;
        writer.value(entry);
        const std::string text = ascii_lower(writer.str());
        for (const auto& term : q.terms)
            if (text.find(term) == std::string::npos) return false;
    }
    return true;
}

// Annotations without a string "ref" are kept.
void remove_ref(std::vector<json>& annotations, std::string_view ref) {
    std::erase_if(annotations, [&](const json& a) {
        const auto* r = pj::string_of(pj::member(a, "ref"));
        return r != nullptr && *r == ref;
    });
}

} // namespace

// With baseline {a: 1, b: 2} and current {b: 3, c: 4}, the delta holds added [4], changed [3] and
// removed ["a"]: values for what exists now, keys for what is gone.
json compute_preview_delta(const PreviewMap& current, PreviewMap& baseline, bool full) {
    json result;
    if (full) {
        json elements = json::array();
        for (const auto& [key, value] : current) elements.push_back(value);
        result = json{{"count", current.size()}, {"elements", std::move(elements)}, {"mode", "full"}};
    } else {
        json added = json::array();
        json changed = json::array();
        json removed = json::array();
        for (const auto& [key, value] : current) {
            const auto old = baseline.find(key);
            if (old == baseline.end()) added.push_back(value);
            else if (old->second != value) changed.push_back(value);
        }
        for (const auto& [key, value] : baseline)
            if (!current.contains(key)) removed.push_back(key);
        result = json{{"added", std::move(added)}, {"changed", std::move(changed)}, {"mode", "delta"},
                      {"removed", std::move(removed)}};
    }
    // Must come after the comparison. A second delta call with the same map then answers three
    // empty lists.
    baseline = current;
    return result;
}

json apply_annotation_mutation(std::vector<json>& annotations, std::string_view op, std::string_view ref,
                               std::string_view note) {
    // Removing first keeps at most one annotation per ref, and a replaced one moves to the end.
    // `ref` and `note` are read again after the removal, so they must not point into the
    // annotation being replaced.
    const auto put = [&](std::string_view kind) {
        remove_ref(annotations, ref);
        annotations.push_back(json{{"kind", kind}, {"note", note}, {"ref", ref}});
    };
    // "add" is stored with kind "pin", so the list does not tell the two apart; the answer's "op"
    // still echoes the word given.
    if (op == "add" || op == "pin") put("pin");
    else if (op == "hold") put("hold");
    else if (op == "unpin" || op == "remove") remove_ref(annotations, ref);
    else if (op == "clear") annotations.clear();
    return json{{"annotationCount", annotations.size()}, {"annotations", annotations}, {"op", op}};
}

// An empty query sets no filter and returns the whole ledger, in its own order.
json query_action_ledger_dsl(const ActionLedger& ledger, std::string_view query) {
    const LedgerQuery q = parse_query(query);
    json found = json::array();
    for (const auto& entry : ledger)
        if (matches(entry, q)) found.push_back(entry);
    // Taken before `found` is moved into the answer.
    const std::size_t count = found.size();
    return json{{"matchCount", count}, {"matches", std::move(found)}, {"query", query}, {"totalActions", ledger.size()}};
}

json compute_action_ledger_health(const ActionLedger& ledger, const LedgerHealthInputs& inputs) {
    std::size_t successes = 0;
    std::vector<std::uint64_t> durations;
    for (const auto& entry : ledger) {
        if (text_or_empty(pj::member(entry, "status")) == "success") ++successes;
        // Entries without a duration are skipped so that they do not pull the percentiles towards
        // 0; they still count in the success rate.
        if (auto d = pj::non_negative_integer(pj::member(entry, "durationMs"))) durations.push_back(*d);
    }
    // An empty ledger counts as fully successful, which also avoids dividing zero by zero.
    const double rate =
        ledger.empty() ? 1.0 : static_cast<double>(successes) / static_cast<double>(ledger.size());
    std::ranges::sort(durations);
    const std::size_t n = durations.size();
    // Both indexes stay below n for any n above 0, and rely on the sort. For 10, 20, 30, 40 the
    // p50 is index 2, so 30, the upper of the two middle values; with 20 durations the p95 is
    // index 19, the largest.
    const std::uint64_t p50 = n == 0 ? kEmptyP50 : durations[n / 2];
    const std::uint64_t p95 = n == 0 ? kEmptyP95 : durations[n * 95 / 100];
    return json{
        {"activeWindowId", inputs.active_window_id},
        {"clipboardLength", inputs.clipboard_length},
        {"healthy", rate >= kHealthyRate},
        {"leaseEpoch", inputs.lease_epoch},
        {"leaseHolder", inputs.lease_holder},
        {"mousePressed", inputs.mouse_pressed},
        {"p50LatencyMs", p50},
        {"p95LatencyMs", p95},
        {"redoDepth", inputs.redo_depth},
        {"successRate", rate},
        {"totalActions", ledger.size()},
        {"undoDepth", inputs.undo_depth},
        {"windowCount", inputs.window_count},
    };
}

std::vector<DomUiTuple> extract_dom_ui_tuples(const json& snapshot) {
    const json* items = pj::member(snapshot, "interactiveElements");
    // Tried only when the first member is absent. An "interactiveElements" that is not an array
    // gives an empty result without a look at "elements".
    if (items == nullptr) items = pj::member(snapshot, "elements");
    if (items == nullptr || !items->is_array()) return {};
    std::vector<DomUiTuple> tuples;
    tuples.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        const json& item = (*items)[i];
        DomUiTuple t;
        const auto mark = pj::non_negative_integer(pj::member(item, "somId"));
        // The defaults build on each other, so this order matters: a second item with no members
        // gets mark 2, id "dom-el-2", role "generic" and label "dom-el-2".
        t.som_id = mark ? static_cast<std::uint32_t>(*mark) : static_cast<std::uint32_t>(i + 1);
        // An empty id is replaced, whereas an empty role or label is kept as given.
        const auto* id = pj::non_empty_string_of(pj::member(item, "id"));
        t.id = id ? *id : "dom-el-" + std::to_string(t.som_id);
        const auto* role = pj::string_of(pj::member(item, "role"));
        t.role = role ? *role : "generic";
        const auto* label = pj::string_of(pj::member(item, "label"));
        t.label = label ? *label : t.id;
        t.href = text_or_empty(pj::member(item, "href"));
        // The place depends on the array index alone, not on the mark: index 4 is column 1, row 1,
        // hence x 400 and y 136.
        const auto column = static_cast<std::int64_t>(i % kGridColumns);
        const auto row = static_cast<std::int64_t>(i / kGridColumns);
        t.bounds = {saturating_add_i32(kGridLeft, column * kGridColumnStep),
                    saturating_add_i32(kGridTop, row * kGridRowStep), kGridWidth, kGridHeight};
        tuples.push_back(std::move(t));
    }
    return tuples;
}

} // namespace dz::plumbing::display_telemetry
