/*
 * Turns constitution text into path rules and judges one path at a time against them. Text that
 * does not parse, or that names another schema version, yields no rules but a fail-closed reason,
 * and evaluation looks at that reason before any rule. Otherwise the path and the patterns are
 * brought to one normal form and compared as plain strings, without a look at the disk.
 */
#include "domain/types/posture_types.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"

namespace dz::domain::types {

namespace {

namespace json = plumbing::json;

constexpr std::string_view kMalformedReason =
    "Malformed constitution JSON (fail-closed: all writes require human approval)";
constexpr std::string_view kDefaultRuleId = "rule";
constexpr std::string_view kDefaultRuleDescription = "Protected path";
constexpr std::string_view kDefaultRuleAction = "ask";

// A missing key and a value that is not a string both give the fallback; an empty string is kept
// as it is.
std::string string_member_or(const nlohmann::json& object, std::string_view key, std::string_view fallback) {
    const std::string* text = json::string_of(json::member(object, key));
    return text != nullptr ? *text : std::string(fallback);
}

ConstitutionRule rule_from_value(const nlohmann::json& value) {
    ConstitutionRule rule;
    rule.id = string_member_or(value, "id", kDefaultRuleId);
    rule.description = string_member_or(value, "description", kDefaultRuleDescription);
    // `refuses()` compares exact lower-case words, so "Deny" must be folded here or it would
    // merely ask.
    rule.action = plumbing::ascii_lower(string_member_or(value, "action", kDefaultRuleAction));
    if (const auto* paths = json::member(value, "paths"); paths != nullptr && paths->is_array()) {
        for (const auto& element : *paths) {
            if (element.is_string()) rule.paths.push_back(element.get<std::string>());
        }
    }
    return rule;
}

bool pattern_matches(std::string_view pattern, const std::string& normalized_path) {
    // Must come before the stripping below, which would reduce both forms to an empty prefix that
    // matches nothing.
    if (pattern == "*" || pattern == "/*") return true;
    if (normalize_rule_path(pattern) == normalized_path) return true;

    // Only trailing asterisks widen a pattern, to everything under the folder they follow.
    while (!pattern.empty() && pattern.back() == '*') pattern.remove_suffix(1);
    while (!pattern.empty() && pattern.back() == '/') pattern.remove_suffix(1);
    const std::string prefix = normalize_rule_path(pattern);
    if (prefix.empty()) return false;
    if (normalized_path == prefix) return true;
    // The slash test stops a match in mid-name: "src/gen*" gives the 7-character prefix "src/gen",
    // which covers "src/gen/a.h" but not "src/generic.h", whose character at index 7 is "e".
    return normalized_path.size() > prefix.size() && normalized_path.starts_with(prefix) &&
           normalized_path[prefix.size()] == '/';
}

} // namespace

RepoConstitution RepoConstitution::parse_strict(std::string_view text) {
    RepoConstitution out;
    auto parsed = json::parse_value(text);
    if (!parsed) {
        out.version = 0;
        out.fail_closed_reason = std::string(kMalformedReason);
        return out;
    }
    const nlohmann::json& root = *parsed;
    if (!root.is_object()) return out;

    // Only a well-formed integer counts as a version; anything else reads as the one we know.
    const std::uint64_t version =
        json::non_negative_integer(json::member(root, "version")).value_or(kConstitutionSchemaVersion);
    if (version != kConstitutionSchemaVersion) {
        // Capped, since a bare cast would wrap: 4294967296 would become 0, the mark of unreadable
        // text. The message below still shows the full number.
        out.version = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(version, std::numeric_limits<std::uint32_t>::max()));
        out.fail_closed_reason =
            fmt::format("Unsupported constitution schema version {} (expected 1; fail-closed)", version);
        return out;
    }

    const nlohmann::json* rules = json::member(root, "rules");
    // A second key for the same list, read only when "rules" is absent; the two are not merged.
    if (rules == nullptr) rules = json::member(root, "invariants");
    if (rules != nullptr && rules->is_array()) {
        out.rules.reserve(rules->size());
        for (const auto& element : *rules) out.rules.push_back(rule_from_value(element));
    }
    return out;
}

RepoConstitution RepoConstitution::unreadable(std::string_view read_error) {
    RepoConstitution out;
    out.version = 0;
    out.fail_closed_reason = fmt::format("Failed reading constitution ({}); fail-closed", read_error);
    return out;
}

std::optional<ConstitutionVerdict> RepoConstitution::evaluate_path(std::string_view path) const {
    if (fail_closed_reason) return ConstitutionVerdict{ConstitutionVerdict::Action::Ask, *fail_closed_reason};

    const std::string normalized = normalize_rule_path(path);
    std::optional<ConstitutionVerdict> first_ask;
    for (const auto& rule : rules) {
        const bool matched = std::ranges::any_of(
            rule.paths, [&](const std::string& pattern) { return pattern_matches(pattern, normalized); });
        if (!matched) continue;
        std::string message = fmt::format("RepoLaw [{}]: {}", rule.id, rule.description);
        // A refusing rule wins wherever it stands; asking rules only keep the first message.
        if (rule.refuses()) return ConstitutionVerdict{ConstitutionVerdict::Action::Deny, std::move(message)};
        if (!first_ask) first_ask = ConstitutionVerdict{ConstitutionVerdict::Action::Ask, std::move(message)};
    }
    return first_ask;
}

// Works on the text alone: "a/./b\..\c" becomes "a/c", "a/../../x" becomes "../x", and "/etc/"
// becomes "etc".
std::string normalize_rule_path(std::string_view path) {
    std::vector<std::string_view> kept;
    // The kept segments are views into this copy, so it must stay alive and unchanged until they
    // are joined.
    std::string slashed(path);
    std::ranges::replace(slashed, '\\', '/');

    std::string_view rest = slashed;
    for (;;) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "..") {
            // A kept ".." cannot be cancelled by another, so "../../x" keeps both.
            if (kept.empty() || kept.back() == "..") kept.push_back(segment);
            else kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        // Tested after the segment is handled, so that the last one, which has no slash behind it,
        // is not lost.
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }

    std::string out;
    out.reserve(slashed.size());
    for (const auto& segment : kept) {
        if (!out.empty()) out.push_back('/');
        out.append(segment);
    }
    return out;
}

} // namespace dz::domain::types
