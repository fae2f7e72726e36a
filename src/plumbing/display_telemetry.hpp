#pragma once
// Reports on the virtual display that change none of its windows: the delta between two
// previews, the annotation list, a small query language over the action ledger, a health
// summary of that ledger, and element tuples laid out on a grid from a DOM snapshot. The
// display owns the lists; the callers pass its fields in.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dz::plumbing::display_telemetry {

// One JSON object per recorded action, oldest first.
using ActionLedger = std::deque<nlohmann::json>;
// Preview entries by key; the display keeps the last one as its baseline.
using PreviewMap = std::map<std::string, nlohmann::json, std::less<>>;

// Full: {"count", "elements", "mode": "full"}; otherwise {"added", "changed", "mode":
// "delta", "removed"} against the baseline. Either way the baseline becomes the current map.
nlohmann::json compute_preview_delta(const PreviewMap& current, PreviewMap& baseline, bool full);

// "add"/"pin" and "hold" put one annotation {"kind", "note", "ref"} on the ref (replacing any
// earlier one), "unpin"/"remove" take it off, "clear" empties the list, other ops change
// nothing. Answers {"annotationCount", "annotations", "op"}.
nlohmann::json apply_annotation_mutation(std::vector<nlohmann::json>& annotations, std::string_view op,
                                         std::string_view ref, std::string_view note);

// Entries matching a query of blank-separated tokens: "action:", "window:", "status:",
// "element:", "mode:"/"delivery:" filters, "duration<N" and "duration>N" bounds (strict), and
// free-text terms matched in the entry's compact JSON. Answers {"matchCount", "matches",
// "query", "totalActions"}.
nlohmann::json query_action_ledger_dsl(const ActionLedger& ledger, std::string_view query);

struct LedgerHealthInputs {
    std::size_t undo_depth = 0;
    std::size_t redo_depth = 0;
    std::string_view active_window_id;
    std::size_t window_count = 0;
    std::size_t clipboard_length = 0;
    bool mouse_pressed = false;
    std::string_view lease_holder;
    std::uint64_t lease_epoch = 0;
};
// Success rate, latency percentiles and the display figures given: {"activeWindowId",
// "clipboardLength", "healthy", "leaseEpoch", "leaseHolder", "mousePressed", "p50LatencyMs",
// "p95LatencyMs", "redoDepth", "successRate", "totalActions", "undoDepth", "windowCount"}.
nlohmann::json compute_action_ledger_health(const ActionLedger& ledger, const LedgerHealthInputs& inputs);

// An element of a DOM snapshot placed on the display.
struct DomUiTuple {
    std::string id;
    std::string role;
    std::string label;
    std::string href;
    std::uint32_t som_id = 0;
    // x, y, width, height.
    std::array<std::int32_t, 4> bounds{};

    bool operator==(const DomUiTuple&) const = default;
};
// The snapshot's "interactiveElements" (else "elements"), three to a row, rows 56 pixels apart.
std::vector<DomUiTuple> extract_dom_ui_tuples(const nlohmann::json& snapshot);

} // namespace dz::plumbing::display_telemetry
