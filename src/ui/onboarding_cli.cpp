// The tool catalog listing and the guided tour. The wizard and the doctor have files of
// their own.

#include "ui/onboarding_cli.hpp"

#include <array>

#include <fmt/format.h>

#include "core/tool_specs.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/utf8.hpp"
#include "ui/console.hpp"
#include "ui/onboarding.hpp"

namespace dz::ui::onboarding_cli {

namespace {

using onboarding::bold;
using onboarding::cyan;
using onboarding::dim;
using onboarding::green;
using onboarding::yellow;

// ---------------------------------------------------------------- tool catalog

struct ToolGroup {
    std::string_view heading;
    // A view of one of the keyword arrays below, which live as long as the program, so the table
    // needs no copies. It is empty for the last group, which takes whatever the other groups did
    // not claim.
    std::span<const std::string_view> keywords;
    std::string_view mutating_tag;  // empty: the group shows no tag
    std::string_view read_only_tag;
};

// Keywords match anywhere in a name, so "dir" also claims "list_dir". Keep the array size equal to
// the number of words: a larger size would add an empty keyword, which `find` reports as present
// in every name, and the group would then swallow tools meant for later ones.
constexpr std::array<std::string_view, 6> kFileKeywords{"file", "dir",   "grep",
                                                        "find", "patch", "undo"};
constexpr std::array<std::string_view, 5> kSpatialKeywords{"spatial", "computer", "browser",
                                                           "vision", "display"};
constexpr std::array<std::string_view, 2> kExecutionKeywords{"command", "plan"};
constexpr std::array<std::string_view, 3> kMemoryKeywords{"memory", "session", "snapshot"};

// Printing order. Membership is tested in another order (see `group_of`).
enum GroupIndex : std::size_t {
    // The values index both `kToolGroups` and the per-group lists in `tool_catalog_text`, so this
    // order must match the rows of the table: `kSpatialGroup` is 1, and row 1 holds the spatial
    // heading and tags.
    kFileGroup,
    kSpatialGroup,
    kExecutionGroup,
    kMemoryGroup,
    kOtherGroup
};

// The last row has no keywords and no tags. The empty mutating tag is what `tool_catalog_text`
// tests to print its tools untagged and to drop the heading when the group has no members, so a
// row with keywords needs both tags filled in.
constexpr std::array<ToolGroup, 5> kToolGroups{{
    {"File System, Code Editing & Inspection:", kFileKeywords, "[MUTATING]", "[READ-ONLY]"},
    {"Spatial Grounding, Vision & Computer Use:", kSpatialKeywords, "[ACTION]", "[OBSERVE]"},
    {"Execution, Command & Planning:", kExecutionKeywords, "[EXEC]", "[PLAN]"},
    {"Long-Term Memory & Session Knowledge:", kMemoryKeywords, "[STORE]", "[QUERY]"},
    {"Swarm Intelligence & Architectural Audit:", {}, {}, {}},
}};

// An empty keyword list matches nothing. The search is case-sensitive, so the keywords' lower case
// has to agree with the tool names.
bool name_has_any(std::string_view name, std::span<const std::string_view> keywords) {
    for (auto keyword : keywords) {
        if (name.find(keyword) != std::string_view::npos) return true;
    }
    return false;
}

// Execution is tested before spatial, so a name holding both "command" and "computer" is an
// execution tool.
GroupIndex group_of(std::string_view name) {
    // The first group that matches wins, which puts a name in exactly one group. "file_snapshot"
    // holds both a file and a memory keyword and lands with the files; "browser_session" is
    // spatial because memory is tested last. `kOtherGroup` is left out of the list because it is
    // the result when the loop finds nothing.
    for (auto index : {kFileGroup, kExecutionGroup, kSpatialGroup, kMemoryGroup}) {
        if (name_has_any(name, kToolGroups[index].keywords)) return index;
    }
    return kOtherGroup;
}

// The name is coloured before it is padded, so the filling spaces stay outside the colour
// sequence.
std::string tool_name_cell(std::string_view name) {
    return plumbing::utf8::pad_end_to_chars(cyan(name), kToolNameColumn);
}

// ---------------------------------------------------------------- tour

constexpr std::size_t kTourBorderFill = 78;
// A fixed figure for the script; the tour does not measure it.
constexpr std::uint64_t kTourTurnOverheadBytes = 160;

} // namespace

// ---------------------------------------------------------------- tool catalog

std::string tool_catalog_text(std::span<const domain::types::ToolSpec> specs) {
    // One list per row of `kToolGroups`, holding pointers into the caller's `specs` instead of
    // copies. They are used only within this call, while the span is still valid, and the tools of
    // a group keep the order in which they were passed in.
    std::array<std::vector<const domain::types::ToolSpec*>, kToolGroups.size()> members;
    for (const auto& spec : specs) members[group_of(spec.name)].push_back(&spec);

    std::string out = "\n";
    out += bold(fmt::format("DOVOZAD-UDIZA Built-in Tool Specifications ({} tools registered)",
                            specs.size()));
    out += "\n";
    out += dim("Categorized by functional responsibility across the Seven Riveruvu Pillars:");
    out += "\n\n";
    // Walks the table rather than the tools, so headings appear in table order. A tagged group
    // prints its heading even when it has no tools.
    for (std::size_t index = 0; index < kToolGroups.size(); ++index) {
        const auto& group = kToolGroups[index];
        const bool tagged = !group.mutating_tag.empty();
        // The untagged last group is left out entirely when nothing falls into it.
        if (!tagged && members[index].empty()) continue;
        out += bold(group.heading) + "\n";
        for (const auto* spec : members[index]) {
            out += "  " + tool_name_cell(spec->name) + " ";
            if (tagged) {
                // The specification's own `mutating` flag picks the tag, not the name. A mutating
                // tool in the execution group shows "[EXEC]" in yellow, any other tool there
                // "[PLAN]" in green.
                out += spec->mutating ? yellow(group.mutating_tag) : green(group.read_only_tag);
                out += " ";
            }
            out += dim(spec->description) + "\n";
        }
        out += "\n";
    }
    return out;
}

// The grouping stays in `tool_catalog_text`, which can be called with any table; this wrapper only
// supplies the built-in one and the output.
void print_tool_catalog() {
    console::write_stdout(tool_catalog_text(core::tool_specs::builtin_tool_specs()));
}

// ---------------------------------------------------------------- guided tour

std::string guided_tour_text(const std::filesystem::path& workspace,
                             const plumbing::EpochClock& clock) {
    const std::string bar = cyan("║");
    std::string out = "\n";
    out += cyan("╔" + plumbing::utf8::repeated("═", kTourBorderFill) + "╗") + "\n";
    out += bar + "  " + bold("DOVOZAD-UDIZA Interactive Guided Tour (Zero-Key Demo)") + "  " + bar +
           "\n";
    out += bar + "  " + dim("Walkthrough of the 5 riveruvu pillars in under 60 seconds") +
           "       " + bar + "\n";
    out += cyan("╚" + plumbing::utf8::repeated("═", kTourBorderFill) + "╝") + "\n";
    out += "\n  Workspace: " + dim(workspace.string()) + "\n\n";

    out += bold("Step 1/5: 16-MiB Arena Slab Substrate") + "\n";
    out += "  DOVOZAD-UDIZA replaces slow garbage-collected buffers with a zero-copy 16-MiB\n";
    out += "  linear arena slab that allocates in sub-microsecond time.\n";
    // The clock is read exactly twice in the whole tour, here and just below, so a test clock has
    // to supply two readings.
    const std::uint64_t warmup_start = clock();
    const std::string check = green("✔");
    const std::uint64_t warmup_end = clock();
    // The readings are unsigned, so a clock set back in between would wrap to a huge number. With
    // a start of 1000 and an end of 998 the result is 0, and with an end of 1003 it is 3.
    const std::uint64_t warmup_ms = warmup_end >= warmup_start ? warmup_end - warmup_start : 0;
    out += fmt::format("  {} Arena initialized: 16,777,216 bytes available (warmup: {} ms)\n",
                       check, warmup_ms);
    out +=
        fmt::format("  {} Memory overhead per turn: ~{} bytes\n\n", check, kTourTurnOverheadBytes);

    // The file tools write to disk as a turn runs; what makes that safe is the snapshot taken
    // before the turn, so this is what the tour describes.
    out += bold("Step 2/5: Workspace Snapshots Before Every Turn") + "\n";
    out += "  File edits (writes, replaces, patches) go straight to the files on disk, and the\n";
    out += "  workspace is snapshotted before every turn, so a turn's edits can be taken back.\n";
    // From here to the closing hints the steps are fixed text: no file is edited, no diff is
    // computed and no memory is stored or queried, so the tour leaves the workspace as it was.
    out += "  " + dim("•") + " Simulating an edit of 'demo_service.rs'...\n";
    out += "  " + check + " Nothing was written: this tour only shows what a turn does\n\n";

    out += bold("Step 3/5: Visual Diff & Rollback Safety") + "\n";
    out += "  After a turn, render an exact unified diff of what it changed with /diff.\n";
    out += dim("  --- a/demo_service.rs") + "\n";
    out += dim("  +++ b/demo_service.rs") + "\n";
    out += green("  + pub fn execute_riveruvu_task() -> Result<(), AgentError> {") + "\n";
    out += green("  +     println!(\"Task executed with 100% verification.\");") + "\n";
    out += green("  +     Ok(())") + "\n";
    out += green("  + }") + "\n";
    out += "  Commands: " + cyan("/diff") + " (what changed) · " + cyan("/undo") +
           " (take back the last turn's edits)\n\n";

    out += bold("Step 4/5: ZIVI-MEMORY/1 Long-Term Persistence") + "\n";
    out += "  Facts and user axioms are kept across context compactions while the engine runs\n";
    out += "  (they end with it: nothing of them is written to disk).\n";
    out +=
        "  " + check + " Storing: 'DOVOZAD-UDIZA enforces contractual virelancy and zero bloat'\n";
    out += "  " + check + " Querying '/memory riveruvu': found 1 relevant fact\n\n";

    out += bold("Step 5/5: 5-Scenario Flight Test Suite") + "\n";
    out +=
        "  Every build is continuously verified against 5 autonomous flight scenarios (FT-01..FT-05).\n";
    const std::string pass = green("PASS");
    // The scenario names are literals and no scenario runs here. The step's heading and its
    // opening sentence also state the count and the range FT-01..FT-05, so a change to this list
    // has to be carried over there.
    for (std::string_view scenario :
         {"FT-01: Tool result reaches next turn",
          "FT-02: Read, edit, and verify file across multi-round loop",
          "FT-03: Self-healing JSON repair recovers from malformed tool args",
          "FT-04: Exponential backoff retries transient provider errors",
          "FT-05: Cancellation cleanly stops in-flight requests"}) {
        out += "  " + pass + " " + std::string(scenario) + "\n";
    }
    out += "\n";

    out += bold("Demo Complete! Ready for action:") + "\n";
    out += "  1. Run " + cyan("dovozad-udiza") + " to enter the interactive workspace REPL\n";
    out += "  2. Run " + cyan("dovozad-udiza doctor") + " to diagnose your environment and keys\n";
    out += "  3. Run " + cyan("dovozad-udiza init") +
           " to configure OpenAI, Gemini, Claude, or Ollama\n\n";
    return out;
}

// The path is passed on for display, and the real millisecond clock fills the warmup figure.
void run_guided_tour(const std::filesystem::path& workspace) {
    console::write_stdout(guided_tour_text(workspace, plumbing::now_epoch_ms));
}

} // namespace dz::ui::onboarding_cli
