#pragma once
// The dependency plan of one batch of tool calls: how each call touches the workspace, which
// call must finish before which, and how long a chain of calls waits behind each. Two reads
// never conflict; a write conflicts with whatever touches an overlapping path; a barrier
// conflicts with everything. What the planner cannot understand it treats as a barrier.
//
// Everything here is a pure function of its inputs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dz::domain::types {

enum class MeowAccess : std::uint8_t { Read, Write, Barrier };

// What the planner derives from one call.
struct MeowPlanEntry {
    std::string tool_name;                 // canonical
    std::vector<std::string> target_paths; // normalised, no two the same
    MeowAccess access = MeowAccess::Barrier;
    std::optional<std::string> cache_key; // cacheable reads whose arguments prepare cleanly
};

struct MeowPlanNode {
    std::string tool_name;
    std::vector<std::string> target_paths;
    std::vector<std::size_t> depends_on; // earlier nodes, ascending
    std::vector<std::size_t> dependents; // later nodes, in the order the edges were made
    std::optional<std::string> cache_key;
    std::size_t index = 0;
    // 0 when nothing waits for the node, else 1 + the largest level among its dependents.
    std::size_t level = 0;
    MeowAccess access = MeowAccess::Barrier;
};

struct MeowBatchPlan {
    std::vector<MeowPlanNode> nodes;
    std::uint64_t edge_count = 0;

    // One node per entry and an edge for every conflict that no chain of other edges
    // already implies (the plan is transitively reduced). O(n²) time and space.
    static MeowBatchPlan build(std::vector<MeowPlanEntry> entries);
    // The nodes that wait for nothing, ascending.
    std::vector<std::size_t> initial_ready() const;
    // Recomputes every level from the last node to the first.
    void recompute_levels();
};

// Whether two path texts have the same components ("a//b" and "a/./b" are "a/b").
bool same_path(std::string_view a, std::string_view b);
// Whether two path texts name the same path or one lies inside the other, compared
// component by component: "a//b" and "a/./b" are "a/b", and "src/a" does not contain
// "src/ab". An empty text contains every path.
bool same_or_nested_path(std::string_view a, std::string_view b);
// Whether any path of `a` is the same as, an ancestor of or a descendant of any path of
// `b`. False when either list is empty.
bool paths_overlap(std::span<const std::string> a, std::span<const std::string> b);

// Whether the later call `later` must wait for the earlier call `earlier`.
bool meow_conflicts(const MeowPlanEntry& earlier, const MeowPlanEntry& later);

// Up to 8 segments joined by "&&", each a listing, reading, searching or version-printing
// command of a fixed table, with no redirection, pipe, substitution or sequencing anywhere.
// Anything else, and anything the quoting makes unclear, is not provably read-only.
bool is_provably_readonly_shell_command(std::string_view command);

} // namespace dz::domain::types
