/*
 * Maps each posture stop to its fixed texts and turns text back into a stop. One table holds the
 * wire name, label, symbol and tool tip, and the accessors read it through row(). A second table
 * lists the words that parse() accepts after normalizing its input, while fromRawValue() compares
 * the wire names as given. Stepping relies on the numeric order of the enum, not on either table.
 */
#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"

#include <string>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

using Stop = ExecutionPostureStop;

struct StopRow {
    Stop::Value stop;
    std::string_view raw;
    std::string_view label;
    std::string_view symbol;
    std::string_view toolTip;
};

// The tool tips name the sandbox this platform uses, and its key labels ("Shift+Tab").
constexpr std::array<StopRow, 5> kStops = {{
    {Stop::ask, "ask", "Ask", "hand.raised",
     "Ask · prompts before file writes or shell commands (Shift+Tab to cycle)"},
    {Stop::acceptEdits, "accept-edits", "Accept Edits", "checkmark.circle",
     "Accept Edits · workspace edits auto-approved; shell asks (Shift+Tab)"},
    {Stop::plan, "plan", "Plan", "map",
     "Plan · read-only exploration & planning without mutating tool schemas (Shift+Tab)"},
    {Stop::autoReview, "auto-review", "Auto-Review", "eye.circle",
     "Auto-Review · autonomous inside bubblewrap sandbox; prompts on boundary risk (Shift+Tab)"},
    {Stop::fullAccess, "full-access", "Full Access", "bolt.shield",
     "Full Access · autonomous execution across allowed workspace operations (Shift+Tab)"},
}};

// Each word must be stored lower-case and with hyphens, because parse() compares it with a key
// already in that form. The joined spellings are needed too: "acceptEdits" becomes "acceptedits",
// which has no hyphen to match "accept-edits".
struct Alias {
    std::string_view word;
    Stop::Value stop;
};

constexpr std::array<Alias, 15> kAliases = {{
    {"ask", Stop::ask},
    {"confirm", Stop::ask},
    {"accept-edits", Stop::acceptEdits},
    {"acceptedits", Stop::acceptEdits},
    {"edits", Stop::acceptEdits},
    {"plan", Stop::plan},
    {"readonly", Stop::plan},
    {"read-only", Stop::plan},
    {"auto-review", Stop::autoReview},
    {"autoreview", Stop::autoReview},
    {"review", Stop::autoReview},
    {"full-access", Stop::fullAccess},
    {"fullaccess", Stop::fullAccess},
    {"autonomous", Stop::fullAccess},
    {"yolo", Stop::fullAccess},
}};

const StopRow& row(Stop::Value value) {
    for (const auto& entry : kStops)
        if (entry.stop == value) return entry;
    // A value outside the table is shown as Auto-Review, the entry at index 3, so reordering
    // kStops would change this fallback.
    return kStops[3];
}

} // namespace

const std::array<ExecutionPostureStop, 5>& ExecutionPostureStop::all() {
    static const std::array<ExecutionPostureStop, 5> stops = {
        Stop{ask}, Stop{acceptEdits}, Stop{plan}, Stop{autoReview}, Stop{fullAccess}};
    return stops;
}

std::string_view ExecutionPostureStop::rawValue() const { return row(value).raw; }
std::string_view ExecutionPostureStop::label() const { return row(value).label; }
std::string_view ExecutionPostureStop::symbol() const { return row(value).symbol; }
std::string_view ExecutionPostureStop::toolTip() const { return row(value).toolTip; }

ExecutionPostureStop ExecutionPostureStop::next() const {
    // Full access is 4, so (4 + 1) % 5 gives 0, which is ask. The 5 must equal the number of enum
    // values, and they must stay contiguous from 0.
    return Stop{static_cast<Value>((static_cast<int>(value) + 1) % 5)};
}

std::optional<ExecutionPostureStop> ExecutionPostureStop::fromRawValue(std::string_view raw) {
    for (const auto& entry : kStops)
        if (entry.raw == raw) return Stop{entry.stop};
    return std::nullopt;
}

std::optional<ExecutionPostureStop> ExecutionPostureStop::parse(std::string_view word) {
    // Lower-casing is by Unicode rules, so no non-ASCII text can turn into an alias.
    std::string key = lowercased(trimWhiteSpace(word));
    // Trimming came first, so outer spaces do not turn into hyphens. Inner runs are not collapsed:
    // "Read Only" becomes "read-only" and matches, but two spaces between the words give
    // "read--only" and no stop.
    for (auto& c : key)
        if (c == '_' || c == ' ') c = '-';
    for (const auto& alias : kAliases)
        if (alias.word == key) return Stop{alias.stop};
    return std::nullopt;
}

} // namespace vaveviv::core
