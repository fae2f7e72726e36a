// Skill forging, power-up packs, cloning and lint with autofix. Each operation either
// answers a JSON object or fails with a text and leaves the catalog as it was.

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "domain/skill_tree.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/vision_and_dom/trojan_unicode.hpp"

namespace dz::domain {

namespace {

using nlohmann::json;
using types::SkillTreeNode;
namespace utf8 = plumbing::utf8;
using plumbing::vision_and_dom::sanitize_trojan_unicode;

constexpr std::string_view kDefaultForgePrompt = "custom-riveruvu-skill";
constexpr std::uint8_t kDefaultForgeTier = 2;
constexpr std::uint8_t kMinTier = 1;
constexpr std::uint8_t kMaxTier = 5;
constexpr std::uint8_t kForgedMastery = 90;
constexpr std::uint8_t kPackMasteryStep = 5;
// From this value on, mastery is set to the maximum instead of being raised. 94 becomes 99, while
// 95 and above become 100, so the sum cannot pass 100 or wrap the eight-bit field.
constexpr std::uint8_t kPackMasteryCeilingFrom = 95;
constexpr std::uint8_t kMaxMastery = 100;
// Lint thresholds, in bytes after trimming.
constexpr std::size_t kMinDescriptionBytes = 16;
constexpr std::size_t kMinInstructionBytes = 24;

// The views point at string literals, which live as long as the program, so a row can be used
// without copying it.
struct PowerUpPack {
    std::string_view name;
    std::string_view alias;
    std::string_view directive; // appended after a line feed
};

// Names and aliases must be lower case, because apply_power_up_pack compares them with a
// lower-cased request. The names are repeated by hand in its error text, so a new row needs a
// change there too. The directive text also serves as the mark that a pack was applied: once it is
// reworded, a skill holding the old wording receives the new one as well.
constexpr std::array<PowerUpPack, 6> kPowerUpPacks = {{
    {"tdd-enforcer", "tdd",
     "- [Power-Up: TDD Enforcer] Write failing deterministic tests before mutating implementation "
     "code."},
    {"security-hardener", "security",
     "- [Power-Up: Security Hardener] Validate all inputs, block SSRF/path traversal, and redact "
     "secrets."},
    {"latency-optimizer", "performance",
     "- [Power-Up: Latency Optimizer] Bound allocations, avoid O(N^2) scans, and enforce p95 "
     "latency budgets."},
    {"accessibility-som", "som",
     "- [Power-Up: Set-of-Marks UX] Ensure every interactive widget exposes deterministic role, "
     "label, and somId."},
    {"ruzedozev-strict", "ruzedozev",
     "- [Power-Up: Ruzedozev Strict] Enforce [LAYER: <ZONE>] headers, single-line imports, and "
     "<800 line caps."},
    {"telemetry-auditor", "telemetry",
     "- [Power-Up: Telemetry Auditor] Emit structured progress events and verify zero silent "
     "failures."},
}};

// The pointer leads into the request and is good only as long as the request is. A member that is
// present with a JSON null gives a pointer, not nullptr, and this difference decides the choice in
// forge_prompt.
const json* member(const json& request, std::string_view key) {
    if (!request.is_object()) return nullptr;
    const auto it = request.find(key);
    return it == request.end() ? nullptr : &*it;
}

// A value of another type looks the same as an absent one, so the caller's default applies to
// both. An empty string counts as given.
std::optional<std::string> string_member(const json& request, std::string_view key) {
    const json* value = member(request, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The string elements of an array member, in order; nothing when the member is absent or not
// an array.
std::optional<std::vector<std::string>> string_items(const json& request, std::string_view key) {
    const json* value = member(request, key);
    if (value == nullptr || !value->is_array()) return std::nullopt;
    std::vector<std::string> items;
    for (const json& item : *value) {
        // Other elements are dropped without failing: [1, "a"] gives one item. An array without
        // strings gives an empty list rather than nothing, so the caller's default is not used for
        // it.
        if (item.is_string()) items.push_back(item.get<std::string>());
    }
    return items;
}

// A JSON integer of at least 0, signed or unsigned, clamped to 1..5; 2 for anything else
// (a negative or fractional number included).
std::uint8_t forge_tier(const json& request) {
    const json* value = member(request, "tier");
    if (value == nullptr || !value->is_number_integer()) return kDefaultForgeTier;
    std::uint64_t tier = 0;
    // The unsigned case is read on its own because a number above the signed 64-bit range would
    // come out negative if read as signed, and would then be taken for the default tier.
    if (value->is_number_unsigned()) {
        tier = value->get<std::uint64_t>();
    } else {
        const std::int64_t signed_tier = value->get<std::int64_t>();
        if (signed_tier < 0) return kDefaultForgeTier;
        tier = static_cast<std::uint64_t>(signed_tier);
    }
    // The clamp comes before the narrowing. 256 becomes 5 this way; narrowed first it would be 0
    // and end as tier 1.
    return static_cast<std::uint8_t>(std::clamp<std::uint64_t>(tier, kMinTier, kMaxTier));
}

// A request with "prompt" set to 7 and a "name" gets the default prompt, since the name is looked
// at only when "prompt" is absent. The result is cleaned here because forge_skill may take both
// the id and the name from it.
std::string forge_prompt(const json& request) {
    // "prompt" wins when present, even when it is not a string.
    const json* value = member(request, "prompt");
    if (value == nullptr) value = member(request, "name");
    const std::string prompt = value != nullptr && value->is_string()
                                   ? value->get<std::string>()
                                   : std::string(kDefaultForgePrompt);
    return sanitize_trojan_unicode(prompt);
}

// The elements of an initializer list are const, so each value is copied into the object here,
// even where the caller moved it into the list.
json result_object(std::initializer_list<std::pair<std::string_view, json>> members) {
    json out = json::object();
    for (const auto& [key, value] : members) out[std::string(key)] = value;
    return out;
}

std::string not_found(std::string_view id) { return fmt::format("Skill '{}' not found", id); }

} // namespace

// The node is built completely in a local variable and the one refusal comes before upsert_node,
// so a failed request changes nothing. The order of the fields matters, because later defaults are
// made from earlier fields.
Result<json> SkillTreeCatalog::forge_skill(const json& request) {
    const std::string prompt = forge_prompt(request);
    const std::optional<std::string> given_id = string_member(request, "id");
    SkillTreeNode node;
    // An "id" that is not a string counts as missing, and the id is then derived from the prompt.
    node.id = slug(given_id ? *given_id : prompt);
    node.name = std::string(utf8::trim(string_member(request, "name").value_or(prompt)));
    node.category = string_member(request, "category").value_or("custom");
    node.tier = forge_tier(request);
    const std::optional<std::string> description = string_member(request, "description");
    // The default text quotes the name, so the name has to be set first. The default instructions
    // depend on it in the same way.
    node.description = description ? sanitize_trojan_unicode(*description)
                                   : fmt::format("Synthesized capability for: {}", node.name);
    const std::optional<std::string> instructions = string_member(request, "instructions");
    node.instructions = instructions
                            ? sanitize_trojan_unicode(*instructions)
                            : fmt::format("1. Analyze target context for {}.\n"
                                          "2. Execute minimal, deterministic mutations.\n"
                                          "3. Verify outcome with tests and structural checks.",
                                          node.name);
    // The root skill is filled in only when the member is missing or not an array. An explicit
    // empty array leaves the skill without prerequisites.
    node.prerequisites =
        string_items(request, "prerequisites").value_or(std::vector{std::string(kRootSkillId)});
    // The check runs after the default is filled in. A request whose id equals the root id and
    // that names no prerequisites is therefore refused as well.
    if (std::find(node.prerequisites.begin(), node.prerequisites.end(), node.id) !=
        node.prerequisites.end()) {
        return std::unexpected(
            Error::text(fmt::format("Skill '{}' cannot list itself as a prerequisite.", node.id)));
    }
    // Without a "tags" array the category chosen above becomes the first tag, so a plain request
    // ends with the tags custom and forged.
    node.tags =
        string_items(request, "tags").value_or(std::vector<std::string>{node.category, "forged"});
    node.mastery = kForgedMastery;
    node.unlocked = true;
    node.source_format = "forged";

    // The markdown and the JSON are both taken before the node is moved into the catalog; after
    // the move its strings can no longer be relied on.
    std::string markdown = render_skill_markdown(node);
    json skill = types::skill_tree_node_to_value(node);
    upsert_node(std::move(node));
    return result_object(
        {{"markdown", std::move(markdown)}, {"skill", std::move(skill)}, {"status", "forged"}});
}

Result<json> SkillTreeCatalog::apply_power_up_pack(std::string_view skill_id,
                                                   std::string_view pack) {
    // The pack is checked before the skill, so an unknown pack on an unknown skill names the pack.
    const std::string normalized = plumbing::ascii_lower(utf8::trim(pack));
    // The full name and the alias are equal in rank, so "tdd" and "tdd-enforcer" find the same
    // row.
    const auto row =
        std::find_if(kPowerUpPacks.begin(), kPowerUpPacks.end(), [&](const PowerUpPack& p) {
            return p.name == normalized || p.alias == normalized;
        });
    if (row == kPowerUpPacks.end()) {
        return std::unexpected(
            Error::text(fmt::format("Unknown power-up pack '{}'. Supported: tdd-enforcer, "
                                    "security-hardener, latency-optimizer, "
                                    "accessibility-som, ruzedozev-strict, telemetry-auditor",
                                    normalized)));
    }
    SkillTreeNode* node = find_node_mut(skill_id);
    if (node == nullptr) return std::unexpected(Error::text(not_found(skill_id)));

    // The line feed is part of the text searched for, so a directive counts as present only where
    // it follows a line break. Applying a pack a second time finds it and adds no second copy.
    const std::string directive = "\n" + std::string(row->directive);
    if (node->instructions.find(directive) == std::string::npos) node->instructions += directive;
    // Mastery rises even when the directive was there already.
    node->mastery = node->mastery < kPackMasteryCeilingFrom
                        ? static_cast<std::uint8_t>(node->mastery + kPackMasteryStep)
                        : kMaxMastery;
    // Taken after both changes, so the answer shows the new instructions and the raised mastery.
    json skill = types::skill_tree_node_to_value(*node);
    // The node was changed in place without passing through upsert_node, so the competencies have
    // to be recomputed here after the change of mastery.
    recompute_competencies();
    // "pack" repeats the caller's own spelling, not the normalized name or the full name of the
    // row.
    return result_object(
        {{"pack", std::string(pack)}, {"skill", std::move(skill)}, {"status", "power_up_applied"}});
}

Result<json> SkillTreeCatalog::clone_skill(std::string_view source_id, std::string_view new_id,
                                           std::optional<std::string_view> new_name) {
    const SkillTreeNode* source = find_node(source_id);
    if (source == nullptr)
        return std::unexpected(Error::text(fmt::format("Source skill '{}' not found", source_id)));
    // The ids are compared after slugging, so a new id that is spelled differently but slugs to
    // the source's id is refused too. Otherwise the clone would reach upsert_node under the id of
    // its own source.
    const std::string target_id = slug(new_id);
    if (target_id == source->id)
        return std::unexpected(Error::text("Target clone ID must differ from source skill ID"));

    // Everything not set below carries over from the source: tier, mastery, tags, category,
    // instructions and the unlocked state. The source pointer is last used before upsert_node, so
    // a change in the catalog's storage cannot leave it dangling while in use.
    SkillTreeNode clone = *source;
    clone.id = target_id;
    clone.name = new_name ? std::string(*new_name) : source->name + " (Fork)";
    // The list is replaced, not extended. The clone depends on its source alone, and the source's
    // own prerequisites are not repeated.
    clone.prerequisites = {source->id};
    json skill = types::skill_tree_node_to_value(clone);
    upsert_node(std::move(clone));
    return result_object(
        {{"skill", std::move(skill)}, {"sourceId", std::string(source_id)}, {"status", "cloned"}});
}

Result<json> SkillTreeCatalog::lint_and_autofix_skill(std::string_view skill_id, bool autofix) {
    SkillTreeNode* stored = find_node_mut(skill_id);
    if (stored == nullptr) return std::unexpected(Error::text(not_found(skill_id)));

    // Each check sees the node as the fixes before it left it; without autofix nothing changes.
    SkillTreeNode node = *stored;
    std::vector<std::string> issues;
    // Length is counted in bytes, so eight letters of two bytes each make 16 and pass. Surrounding
    // white space does not help a short text.
    if (utf8::trim(node.description).size() < kMinDescriptionBytes) {
        issues.emplace_back("Description is too short (< 16 chars)");
        if (autofix) {
            // The replacement is longer than the limit even when the name is empty, so a second
            // run does not report the description again. The same is true of the replacement
            // instructions below.
            node.description = fmt::format(
                "Riveruvu operational capability for {} with deterministic verification.",
                node.name);
        }
    }
    if (utf8::trim(node.instructions).size() < kMinInstructionBytes) {
        issues.emplace_back("Instructions lack actionable steps (< 24 chars)");
        if (autofix) {
            node.instructions = fmt::format(
                "1. Inspect target scope for {}.\n2. Apply minimal changes.\n3. Verify with tests.",
                node.name);
        }
    }
    if (node.tags.empty()) {
        issues.emplace_back("Skill has no discovery tags");
        // Even an empty category adds an element, so the list is no longer empty on the next run.
        if (autofix) node.tags.push_back(node.category);
    }
    // The cleaned text is compared by size alone, which relies on the cleaning to change the
    // length whenever it changes the text.
    std::string cleaned = sanitize_trojan_unicode(node.instructions);
    if (cleaned.size() != node.instructions.size()) {
        issues.emplace_back("Instructions contained hidden Trojan Unicode codepoints");
        if (autofix) node.instructions = std::move(cleaned);
    }
    // The scan reads the instructions as the fixes left them, or as stored when autofix is off.
    // Its findings are only reported; no fix is applied for them.
    for (const std::string& finding :
         plumbing::SafetyPolicy::scan_for_threats(node.instructions, "context")) {
        issues.push_back("Security threat detected in skill instructions: " + finding);
    }

    // The fixes reach the catalog in one assignment, after all the checks have run. The id is not
    // touched by any fix.
    if (autofix) *stored = node;
    const bool autofixed = autofix && !issues.empty();
    // Counted before the list is moved into the answer, since a moved-from list has no dependable
    // size.
    const std::size_t count = issues.size();
    return result_object({{"autofixed", autofixed},
                          {"issueCount", count},
                          {"issues", std::move(issues)},
                          {"skill", types::skill_tree_node_to_value(*stored)},
                          {"skillId", stored->id}});
}

} // namespace dz::domain
