/*
 * Turns a fixed table of built-in rows into agent profiles, finds them by alias, and checks a
 * workspace's own profiles before handing them out. Lookups of built-ins go through one
 * normalizing search of the alias table, so resolving an id and asking whether it is reserved give
 * matching answers. The strict parser rejects the whole file at the first bad entry; otherwise it
 * returns profiles with cleaned ids and settled gate fields. Built-ins win over workspace entries,
 * both while parsing and while resolving. The only stored state is constant tables and one script
 * path built on first use.
 */
#include "domain/profiles.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "plumbing/ascii_text.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/utf8.hpp"
#include "build_config.hpp"

namespace dz::domain::profiles {

std::string_view builtin_methodology_path() { return DZ_METHODOLOGY_DIR; }

// Returns a reference to a function-local static, built once and alive for the rest of the
// program, so callers may keep it. The path is joined by literal concatenation, which needs
// DZ_METHODOLOGY_DIR to be a string literal.
const std::string& builtin_daz_cli_path() {
    static const std::string path = DZ_METHODOLOGY_DIR "/bin/daz-check.mjs";
    return path;
}

// For example, " Read_Only " becomes "read-only", which the alias table maps to row 3.
std::string normalize_profile_lookup_id(std::string_view id) {
    std::string out = plumbing::ascii_lower(plumbing::utf8::trim(id));
    std::ranges::replace(out, '_', '-');
    return out;
}

} // namespace dz::domain::profiles

namespace dz::domain::types {

namespace {

using namespace profiles;
using P = ExecutionPosture;

constexpr std::string_view kScanContext = "workspace_profile";

// ---------------------------------------------------------------- built-in table

struct BuiltinRow {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::optional<P> default_posture;
    bool enabled;
    bool trigger_on_dev_tasks;
    bool fail_closed;
    std::array<std::string_view, 2> directives;  // an empty second entry is left out
};

// Row order matters: kAliases refers to rows by index, and default_profile takes the first one.
// Moving or inserting a row means renumbering the aliases.
constexpr std::array<BuiltinRow, 4> kBuiltinRows = {{
    {"ruzedozev-architect", "Ruzedozev Architect",
     "Primary riveruvu development profile using VAVEVIV-DAZ as methodology, style, and fail-closed CI gate.",
     std::nullopt, true, true, true,
     {"Triad Audit (Architect/Critic/SRE) -> Producer-Before-Consumer (`PLUMBING->DOMAIN->INFRA->CORE->UI`).",
      "Rules: `[LAYER: <ZONE>]` L1, Geo, <=3 `../`, 0 cycles, `I<Name>`, <800L; `daz-check.mjs`; Docs: "
      "`tirmex-documentation-virelancy`."}},
    {"strict-ci", "Strict CI Guardian",
     "Interactive approval posture with mandatory VAVEVIV-DAZ strict CI gate on every development task.", P::Ask,
     true, true, true,
     {"Follow VAVEVIV-DAZ Triad Audit and Producer-Before-Consumer layering strictly.",
      "Verify every touched file with daz-check.mjs --phase pre-edit and --phase post-edit; fail closed on any TRE "
      "blocking violation."}},
    {"fast-patch", "Fast Patch", "Rapid iteration with VAVEVIV-DAZ style and advisory CI gate reporting.",
     P::AcceptEdits, true, true, false,
     {"Follow VAVEVIV-DAZ 5-zone boundaries and [LAYER: <ZONE>] tagging; keep edits minimal and targeted.", ""}},
    {"research-readonly", "Research Read-Only",
     "Read-only exploration and architectural analysis without workspace mutations or CI gate.", P::Plan, false,
     false, false, {"Analyze architecture through VAVEVIV-DAZ 5-zone lens without mutating files.", ""}},
}};

struct Alias {
    std::string_view text;
    std::size_t row;
};

// Keys must already be in normalized form, lower-case with hyphens, because builtin_row compares
// them exactly with a normalized id; a key containing an underscore could not match. The empty key
// sends a blank id to row 0, so it resolves to the default profile instead of failing.
constexpr std::array<Alias, 18> kAliases = {{
    {"", 0},         {"default", 0},  {"daz", 0},       {"architect", 0},     {"vaveviv-daz", 0},
    {"ruzedozev-architect", 0},       {"ci", 1},        {"strict", 1},        {"guardian", 1},
    {"strict-ci", 1}, {"fast", 2},    {"patch", 2},     {"fast-patch", 2},    {"plan", 3},
    {"research", 3}, {"readonly", 3}, {"read-only", 3}, {"research-readonly", 3},
}};

constexpr std::array<std::string_view, 10> kDevMutationTools = {
    "write_file",  "replace_file_content", "multi_replace_file_content", "edit_file_anchored",
    "apply_unified_diff", "delete_file", "move_file", "batch_replace_regex", "rollback_last_mutation",
    "execute_tools"};

constexpr std::array<std::string_view, 3> kThemes = {"strict", "safety", "relaxed"};
constexpr std::array<std::string_view, 4> kPhases = {"ci", "delta", "pre-edit", "post-edit"};

// The built-ins share script path, theme, phase and timeout from the default policy, and differ in
// the three gate flags. The policy must be assigned before those flags, since assigning it later
// would overwrite them.
AgentProfile profile_of(const BuiltinRow& row) {
    AgentProfile profile;
    profile.id = row.id;
    profile.name = row.name;
    profile.description = row.description;
    profile.methodology = kDefaultMethodology;
    profile.methodologyPath = builtin_methodology_path();
    for (auto directive : row.directives) {
        if (!directive.empty()) profile.styleDirectives.emplace_back(directive);
    }
    profile.defaultPosture = row.default_posture;
    profile.ciGate = CiGatePolicy::default_policy();
    profile.ciGate.enabled = row.enabled;
    profile.ciGate.triggerOnDevTasks = row.trigger_on_dev_tasks;
    profile.ciGate.failClosed = row.fail_closed;
    return profile;
}

// The pointer leads into the constant table, so it stays valid; null means that no alias matched.
const BuiltinRow* builtin_row(std::string_view id) {
    const std::string normalized = normalize_profile_lookup_id(id);
    for (const auto& alias : kAliases) {
        if (alias.text == normalized) return &kBuiltinRows[alias.row];
    }
    return nullptr;
}

template <class Range>
bool has_item(const Range& range, std::string_view text) {
    // The match is exact and case-sensitive, so callers clean the text first if they want to allow
    // variants.
    return std::ranges::find(range, text) != std::ranges::end(range);
}

// ---------------------------------------------------------------- workspace file

bool is_valid_workspace_id(std::string_view id) {
    // The limit counts bytes: 48 pass, 49 fail. The parser lower-cases and trims before calling
    // this, so "My-Team" in the file is accepted, while "my_team" and "my team" are not.
    if (id.empty() || id.size() > kMaxProfileIdBytes) return false;
    return std::ranges::all_of(
        id, [](char c) { return plumbing::is_ascii_lower(c) || plumbing::is_ascii_digit(c) || c == '-'; });
}

std::expected<void, std::string> check_style_directives(const AgentProfile& profile) {
    // The messages below spell out 16 and 240, so they have to be edited together with the
    // constants in profiles.hpp.
    if (profile.styleDirectives.size() > kMaxStyleDirectives) {
        return std::unexpected(fmt::format("Profile '{}' exceeds 16 styleDirectives", profile.id));
    }
    for (const auto& directive : profile.styleDirectives) {
        if (directive.size() > kMaxStyleDirectiveBytes) {
            return std::unexpected(fmt::format("Profile '{}' styleDirective exceeds 240 bytes", profile.id));
        }
        const auto findings = plumbing::SafetyPolicy::scan_for_threats(directive, kScanContext);
        if (!findings.empty()) {
            return std::unexpected(fmt::format("Profile '{}' styleDirective rejected by safety policy: {}", profile.id,
                                               fmt::join(findings, ", ")));
        }
    }
    return {};
}

// Changes the gate in place and may already have set the path when a later check fails. The parser
// then drops the whole list, so a half-settled gate does not get out.
std::expected<void, std::string> settle_ci_gate(const std::string& id, CiGatePolicy& gate) {
    // The gate runs only the engine's own script; a workspace may not point it anywhere else.
    const std::string_view path = plumbing::utf8::trim(gate.dazCliPath);
    if (path.empty()) {
        gate.dazCliPath = builtin_daz_cli_path();
    } else if (path != builtin_daz_cli_path()) {
        return std::unexpected(fmt::format("Profile '{}' attempts to set untrusted dazCliPath '{}'", id, path));
    } else {
        // Stores the trimmed text, so blanks around an accepted path do not reach whoever runs the
        // script.
        gate.dazCliPath = std::string(path);
    }
    // Theme and phase must match a listed word exactly; "CI" or " ci" is refused. The prompt
    // builder puts both words unescaped into its CI gate line, so a new entry in either list must
    // suit that line too.
    if (!has_item(kThemes, gate.theme)) {
        return std::unexpected(fmt::format("Profile '{}' has invalid CI gate theme '{}'", id, gate.theme));
    }
    if (!has_item(kPhases, gate.phase)) {
        return std::unexpected(fmt::format("Profile '{}' has invalid CI gate phase '{}'", id, gate.phase));
    }
    // A timeout outside the range is corrected, not refused: 100 becomes 500 and 600000 becomes
    // 120000.
    gate.timeoutMs = std::clamp(gate.timeoutMs, kMinCiGateTimeoutMs, kMaxCiGateTimeoutMs);
    return {};
}

} // namespace

CiGatePolicy CiGatePolicy::default_policy() {
    CiGatePolicy policy;
    policy.enabled = true;
    policy.triggerOnDevTasks = true;
    policy.dazCliPath = builtin_daz_cli_path();
    policy.theme = "strict";
    policy.phase = "ci";
    policy.failClosed = true;
    policy.timeoutMs = kDefaultCiGateTimeoutMs;
    return policy;
}

AgentProfile AgentProfile::default_profile() { return profile_of(kBuiltinRows.front()); }

std::vector<AgentProfile> AgentProfile::builtin_profiles() {
    std::vector<AgentProfile> out;
    out.reserve(kBuiltinRows.size());
    for (const auto& row : kBuiltinRows) out.push_back(profile_of(row));
    return out;
}

std::optional<AgentProfile> AgentProfile::resolve(std::string_view id) {
    const BuiltinRow* row = builtin_row(id);
    if (row == nullptr) return std::nullopt;
    return profile_of(*row);
}

bool AgentProfile::is_builtin_id(std::string_view id) { return builtin_row(id) != nullptr; }

std::optional<AgentProfile> AgentProfile::resolve_with_custom(std::string_view id,
                                                              std::span<const AgentProfile> workspace_profiles) {
    // Built-ins and their aliases are tried first, so a workspace profile cannot replace one. The
    // fallback compares the normalized id with stored ids, which works because parsed ids are
    // lower-case and free of underscores: asking for "my_team" finds "my-team".
    if (auto builtin = resolve(id)) return builtin;
    const std::string normalized = normalize_profile_lookup_id(id);
    for (const auto& profile : workspace_profiles) {
        if (profile.id == normalized) return profile;
    }
    return std::nullopt;
}

bool AgentProfile::is_dev_mutation_tool(std::string_view tool) { return has_item(kDevMutationTools, tool); }

Result<std::vector<AgentProfile>> AgentProfile::parse_workspace_profiles_strict(
    std::string_view text) {
    // Checked before reading, so an oversized text is not parsed at all. Exactly 65536 bytes still
    // pass.
    if (text.size() > kMaxProfilesFileBytes)
        return std::unexpected(Error::text("Workspace profiles.json exceeds 64 KiB limit"));

    auto parsed = read_agent_profiles(text);
    if (!parsed)
        return std::unexpected(
            Error::text(fmt::format("Invalid profiles.json: {}", parsed.error().what())));
    std::vector<AgentProfile> profiles = std::move(*parsed);
    if (profiles.size() > kMaxWorkspaceProfiles) {
        return std::unexpected(
            Error::text("Workspace profiles.json exceeds maximum of 16 profiles"));
    }

    // Holds cleaned ids, so "Team" and " team " in one file count as duplicates.
    std::vector<std::string> seen;
    for (auto& profile : profiles) {
        // Underscores stay: an id with one is refused, not quietly renamed.
        std::string id = plumbing::ascii_lower(plumbing::utf8::trim(profile.id));
        if (!is_valid_workspace_id(id)) {
            return std::unexpected(
                Error::text(fmt::format("Invalid workspace profile id '{}'", profile.id)));
        }
        // Covers the aliases as well as the full ids: a workspace profile named "ci", "plan" or
        // "default" is refused, since resolve_with_custom would find the built-in first.
        if (is_builtin_id(id)) {
            return std::unexpected(Error::text(
                fmt::format("Workspace profile '{}' cannot shadow reserved built-in profile", id)));
        }
        if (has_item(seen, id))
            return std::unexpected(
                Error::text(fmt::format("Duplicate workspace profile id '{}'", id)));
        // Only FullAccess is refused here; another posture, or none, is kept as read.
        if (profile.defaultPosture == ExecutionPosture::FullAccess) {
            return std::unexpected(Error::text(fmt::format(
                "Workspace profile '{}' cannot escalate defaultPosture to full_access", id)));
        }
        // The copy has to come before the move below, which leaves id unusable. Setting profile.id
        // ahead of the remaining checks makes their messages show the cleaned id.
        seen.push_back(id);
        profile.id = std::move(id);

        if (auto checked = check_style_directives(profile); !checked)
            return std::unexpected(Error::text(checked.error()));
        if (auto settled = settle_ci_gate(profile.id, profile.ciGate); !settled) {
            return std::unexpected(Error::text(settled.error()));
        }
        // Only blank fields are filled in. Other text stays exactly as written, without trimming,
        // and the prompt builder escapes it when it is shown.
        if (plumbing::utf8::trim(profile.methodology).empty()) profile.methodology = kDefaultMethodology;
        if (plumbing::utf8::trim(profile.methodologyPath).empty()) profile.methodologyPath = builtin_methodology_path();
    }
    return profiles;
}

} // namespace dz::domain::types
