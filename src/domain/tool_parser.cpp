#include "domain/tool_parser.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "plumbing/edit_distance.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/json_repair.hpp"
#include "plumbing/unicode_case.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain {

namespace {

using nlohmann::json;
using types::ToolParamKind;

constexpr std::string_view kFence = "```";

struct AliasRow {
    std::string_view canonical;
    std::initializer_list<std::string_view> aliases;
};

// The same table serves every tool; rows are applied in this order, aliases in theirs.
constexpr std::size_t kAliasRows = 12;
const std::array<AliasRow, kAliasRows> kAliasTable = {{
    {"path", {"filePath", "file_path", "file", "targetFile", "target_file", "targetPath", "target_path", "filename",
              "directory", "dir", "subpath"}},
    {"paths", {"filePaths", "file_paths", "files", "targetFiles"}},
    {"source", {"sourcePath", "source_path", "from", "src", "inputPath"}},
    {"target", {"targetContent", "target_content", "targetSnippet", "find", "oldName", "old_name", "search_text", "to",
                "dest", "destination", "outputPath"}},
    {"replacement", {"replacementContent", "replacement_content", "replace", "newName", "new_name", "new_text",
                     "newText", "newContent", "new_content"}},
    {"command", {"cmd", "script", "shellCommand", "shell_command", "run"}},
    {"content", {"text", "body", "data", "code", "fileContent", "file_content", "value", "fact"}},
    {"diff", {"patch", "patchText", "unifiedDiff", "v4aPatch"}},
    {"query", {"pattern", "symbol", "search_term", "searchTerm", "search_query", "term", "q"}},
    {"name", {"skillName", "skill_name", "skill", "toolName", "tool_name"}},
    {"startLine", {"start_line", "fromLine", "start"}},
    {"endLine", {"end_line", "toLine", "end"}},
}};

struct AliasHit {
    std::size_t row = 0;
    std::size_t position = 0;
    const json* value = nullptr;
};

// Every alias of the table with its row and its position in the row.
const std::unordered_map<std::string_view, std::vector<AliasHit>>& alias_index() {
    static const auto index = [] {
        std::unordered_map<std::string_view, std::vector<AliasHit>> out;
        for (std::size_t row = 0; row < kAliasTable.size(); ++row) {
            std::size_t position = 0;
            for (const auto alias : kAliasTable[row].aliases) out[alias].push_back({row, position++, nullptr});
        }
        return out;
    }();
    return index;
}

// Writing "" for these is how a model empties a file or deletes a passage, so an empty
// text is a value here, not a missing one.
bool empty_text_allowed(std::string_view name) { return name == "content" || name == "replacement"; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::optional<json> parse_json(std::string_view text) {
    auto value = plumbing::json::parse_value(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::optional<json> parse_object(std::string_view text) {
    auto value = parse_json(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// ---------------------------------------------------------------- numbers

// Optional "+" or "-", then one or more digits and nothing else, within the signed 64-bit
// range.
std::optional<std::int64_t> read_decimal_integer(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
    }
    // from_chars takes a leading minus but no plus: hand it the sign it understands.
    const std::string_view spelled = negative ? text.substr(text.size() - digits.size() - 1) : digits;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(spelled.data(), spelled.data() + spelled.size(), value);
    if (ec != std::errc() || end != spelled.data() + spelled.size()) return std::nullopt;
    return value;
}

bool is_non_finite_word(std::string_view word) {
    return equals_ignoring_ascii_case(word, "inf") || equals_ignoring_ascii_case(word, "infinity") ||
           equals_ignoring_ascii_case(word, "nan");
}

// A floating-point literal: optional sign; digits with an optional fraction, or a fraction
// alone; optional exponent; or one of inf, infinity and nan in any case. Hexadecimal forms
// are not literals here. Gives the value, which may be infinite or NaN.
std::optional<double> read_float_literal(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (is_non_finite_word(body)) {
        const double magnitude = ascii_lower(body.front()) == 'n' ? std::nan("") : HUGE_VAL;
        return negative ? -magnitude : magnitude;
    }

    std::size_t i = 0;
    std::size_t int_digits = 0;
    bool int_part_zero = true;
    while (i < body.size() && is_digit(body[i])) {
        int_part_zero = int_part_zero && body[i] == '0';
        ++i;
        ++int_digits;
    }
    std::size_t frac_digits = 0;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) {
            ++i;
            ++frac_digits;
        }
    }
    if (int_digits == 0 && frac_digits == 0) return std::nullopt;
    std::optional<bool> exponent_negative;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            exp_negative = body[i] == '-';
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) {
            ++i;
            ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
        exponent_negative = exp_negative;
    }
    if (i != body.size()) return std::nullopt;

    double value = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone when it does not fit: tell an underflow (which
        // reads as zero) from an overflow (which reads as infinity).
        const bool underflow = exponent_negative.has_value() ? *exponent_negative : int_part_zero;
        value = underflow ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// ---------------------------------------------------------------- coercion by kind

struct Coerced {
    std::optional<json> replacement;   // the converted value, when it changes
    std::optional<std::string> error;  // the problem, when there is one
};

// Parameters that name a file or folder: "path" everywhere, and those declared as a path
// under another name (the source and target of a move).
bool holds_path(const types::ToolParamSpec& param) {
    return param.name == "path" || param.description.find("file path") != std::string_view::npos;
}

// A path or a file's content written as a number or an object is a confused call, not a
// value to turn into text: writing "42" into a file the model meant to name is worse than
// asking again.
bool refuses_non_text(std::string_view name) { return name == "path" || name == "content"; }

Coerced coerce_string(const json& value, const types::ToolParamSpec& param) {
    const std::string_view name = param.name;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (holds_path(param) && text.find('\0') != std::string::npos) {
            return {std::nullopt, std::string(kPathNulText)};
        }
        if (param.required && !empty_text_allowed(name) && plumbing::utf8::trim(text).empty()) {
            return {std::nullopt, fmt::format("Required string parameter '{}' cannot be empty", name)};
        }
        return {};
    }
    if (refuses_non_text(name)) return {std::nullopt, fmt::format("Parameter '{}' expected string", name)};
    return {json(plumbing::json::to_compact(value)), std::nullopt};
}

Coerced coerce_number(const json& value, std::string_view name) {
    if (value.is_number()) return {};
    if (!value.is_string()) return {std::nullopt, fmt::format("Parameter '{}' expected number", name)};
    const auto& sent = value.get_ref<const std::string&>();
    const auto text = plumbing::utf8::trim(sent);
    if (auto integer = read_decimal_integer(text)) return {json(*integer), std::nullopt};
    auto not_finite = [&] {
        return Coerced{std::nullopt, fmt::format("Parameter '{}' expected finite number, got '{}'", name, sent)};
    };
    if (auto number = read_float_literal(text)) {
        if (!std::isfinite(*number)) return not_finite();
        return {json(*number), std::nullopt};
    }
    if (!text.empty() && text.back() == '%') {
        if (auto percent = read_float_literal(plumbing::utf8::trim(text.substr(0, text.size() - 1)))) {
            const double fraction = *percent / 100.0;
            if (!std::isfinite(fraction)) return not_finite();
            return {json(fraction), std::nullopt};
        }
    }
    return {std::nullopt, fmt::format("Parameter '{}' expected number, got '{}'", name, sent)};
}

Coerced coerce_integer(const json& value, std::string_view name) {
    if (value.is_number_integer()) return {};
    if (!value.is_string()) return {std::nullopt, fmt::format("Parameter '{}' expected integer", name)};
    const auto& sent = value.get_ref<const std::string&>();
    if (auto integer = read_decimal_integer(plumbing::utf8::trim(sent))) return {json(*integer), std::nullopt};
    return {std::nullopt, fmt::format("Parameter '{}' expected integer, got '{}'", name, sent)};
}

Coerced coerce_boolean(const json& value, std::string_view name) {
    if (value.is_boolean()) return {};
    if (!value.is_string()) return {std::nullopt, fmt::format("Parameter '{}' expected boolean", name)};
    const auto& sent = value.get_ref<const std::string&>();
    const auto word = ascii_lowered(plumbing::utf8::trim(sent));
    if (word == "true" || word == "1" || word == "yes") return {json(true), std::nullopt};
    if (word == "false" || word == "0" || word == "no") return {json(false), std::nullopt};
    return {std::nullopt, fmt::format("Parameter '{}' expected boolean, got '{}'", name, sent)};
}

Coerced coerce_array(const json& value, std::string_view name) {
    if (value.is_array()) return {};
    if (!value.is_string()) return {std::nullopt, fmt::format("Parameter '{}' expected array", name)};
    const auto& sent = value.get_ref<const std::string&>();
    if (auto parsed = parse_json(sent); parsed && parsed->is_array()) return {std::move(*parsed), std::nullopt};
    return {json::array({sent}), std::nullopt};
}

Coerced coerce_object(const json& value, std::string_view name) {
    if (value.is_object()) return {};
    if (!value.is_string()) return {std::nullopt, fmt::format("Parameter '{}' expected object", name)};
    if (auto parsed = parse_object(value.get_ref<const std::string&>())) return {std::move(*parsed), std::nullopt};
    return {std::nullopt, fmt::format("Parameter '{}' expected JSON object", name)};
}

Coerced coerce(const json& value, const types::ToolParamSpec& param) {
    switch (param.kind) {
    case ToolParamKind::String: return coerce_string(value, param);
    case ToolParamKind::Number: return coerce_number(value, param.name);
    case ToolParamKind::Integer: return coerce_integer(value, param.name);
    case ToolParamKind::Boolean: return coerce_boolean(value, param.name);
    case ToolParamKind::Array: return coerce_array(value, param.name);
    case ToolParamKind::Object: return coerce_object(value, param.name);
    }
    return {};
}

// ---------------------------------------------------------------- tolerant parsing steps

// What follows the first fence, without its language line, up to the next fence.
std::string strip_code_fence(std::string_view text) {
    const std::size_t open = text.find(kFence);
    if (open == std::string_view::npos) return std::string(text);
    std::string_view inner = text.substr(open + kFence.size());
    if (const std::size_t line_end = inner.find('\n'); line_end != std::string_view::npos) {
        inner.remove_prefix(line_end + 1);
    }
    if (const std::size_t close = inner.find(kFence); close != std::string_view::npos) inner = inner.substr(0, close);
    return std::string(plumbing::utf8::trim(inner));
}

// From the first "{" to the last "}" when that closes after it; to the end otherwise.
std::string cut_to_braces(std::string text) {
    const std::size_t first = text.find('{');
    if (first == std::string::npos) return text;
    const std::size_t last = text.rfind('}');
    if (last != std::string::npos && last > first) return text.substr(first, last - first + 1);
    return text.substr(first);
}

// A near-miss key for a missing parameter: equal after lower-casing, or a small edit
// distance between texts long enough for a typo to be told apart from another word.
bool is_near_name(std::string_view lowered_name, std::string_view lowered_key) {
    if (lowered_name == lowered_key) return true;
    const std::size_t shorter = std::min(lowered_name.size(), lowered_key.size());
    if (shorter < 5) return false;
    const std::size_t distance = plumbing::levenshtein_distance(lowered_name, lowered_key);
    return shorter >= 8 ? distance <= 2 : distance <= 1;
}

bool names_declared_parameter(std::string_view key, ToolCallArgParser::Params parameters) {
    for (const auto& param : parameters) {
        if (equals_ignoring_ascii_case(key, param.name)) return true;
    }
    return false;
}

json not_json_arguments() {
    json error = json::object();
    error[std::string(kInvalidArgumentsErrorKey)] = std::string(kInvalidArgumentsText);
    return error;
}

} // namespace

ParsedArguments ToolCallArgParser::parse_raw_arguments(std::string_view text) {
    const auto trimmed = plumbing::utf8::trim(text);
    if (trimmed.empty() || trimmed == "{}" || trimmed == "null" || trimmed == "undefined") return {};

    if (auto value = parse_json(trimmed)) {
        if (value->is_object()) return {std::move(*value), false};
    }

    auto split = plumbing::extract_json_roots(trimmed);
    if (split.roots.size() >= 2 && plumbing::utf8::trim(split.rest).empty()) {
        const auto& first = split.roots.front();
        bool all_same = true;
        for (const auto& root : split.roots) all_same = all_same && root.is_object() && root == first;
        if (all_same) return {first, true};
        json error = json::object();
        error[std::string(kConcatenationErrorKey)] =
            fmt::format("Tool arguments contain {} distinct concatenated JSON payloads.", split.roots.size());
        return {std::move(error), false};
    }

    const std::string candidate = cut_to_braces(strip_code_fence(trimmed));
    if (auto object = parse_object(candidate)) return {std::move(*object), true};
    if (auto object = parse_object(plumbing::repair_json_string(candidate))) return {std::move(*object), true};
    return {not_json_arguments(), true};
}

json ToolCallArgParser::normalize_aliases(json arguments, Params parameters) {
    if (!arguments.is_object()) return arguments;

    if (!arguments.empty()) {
        // Which alias of each row the map holds, by the alias's position in its row. No
        // canonical key is an alias of another row, so rows do not depend on each other and
        // one look at the map's keys finds them all.
        std::array<std::optional<AliasHit>, kAliasRows> found{};
        for (auto it = arguments.begin(); it != arguments.end(); ++it) {
            const auto hits = alias_index().find(it.key());
            if (hits == alias_index().end()) continue;
            for (const auto& hit : hits->second) {
                auto& best = found[hit.row];
                if (!best || hit.position < best->position) best = AliasHit{hit.row, hit.position, &it.value()};
            }
        }
        for (std::size_t row = 0; row < kAliasTable.size(); ++row) {
            if (!found[row]) continue;
            const std::string canonical(kAliasTable[row].canonical);
            if (arguments.contains(canonical)) continue;
            json copy = *found[row]->value;
            arguments[canonical] = std::move(copy);
        }
    }

    for (const auto& param : parameters) {
        const std::string name(param.name);
        if (arguments.contains(name)) continue;
        const std::string lowered_name = plumbing::unicode_case::to_lower(param.name);
        for (auto it = arguments.begin(); it != arguments.end(); ++it) {
            if (names_declared_parameter(it.key(), parameters)) continue;
            if (!is_near_name(lowered_name, plumbing::unicode_case::to_lower(it.key()))) continue;
            json copy = it.value();
            arguments[name] = std::move(copy);
            break;
        }
    }
    return arguments;
}

ValidatedArguments ToolCallArgParser::coerce_and_validate(json arguments, Params parameters) {
    ValidatedArguments result;
    if (arguments.is_null()) arguments = json::object();
    if (!arguments.is_object()) arguments = not_json_arguments();

    for (const std::string_view key : {kConcatenationErrorKey, kInvalidArgumentsErrorKey}) {
        const auto found = arguments.find(std::string(key));
        if (found == arguments.end() || !found->is_string()) continue;
        result.errors.push_back(found->get<std::string>());
        result.hints.emplace_back(kConcatenationHint);
        result.valid = false;
        result.arguments = std::move(arguments);
        return result;
    }

    for (const auto& param : parameters) {
        const auto found = arguments.find(std::string(param.name));
        if (found == arguments.end() || found->is_null()) {
            if (param.required) {
                result.errors.push_back(fmt::format("Missing required parameter '{}' ({})", param.name,
                                                    types::tool_param_type_name(param.kind)));
                result.hints.push_back(fmt::format("Provide '{}': {}", param.name, param.description));
            }
            continue;
        }
        auto coerced = coerce(*found, param);
        if (coerced.replacement) *found = std::move(*coerced.replacement);
        if (coerced.error) result.errors.push_back(std::move(*coerced.error));
    }
    result.valid = result.errors.empty();
    result.arguments = std::move(arguments);
    return result;
}

ValidatedArguments ToolCallArgParser::prepare_arguments(const json& arguments, Params parameters) {
    json map = json::object();
    if (arguments.is_object()) map = arguments;
    else if (arguments.is_string()) map = parse_raw_arguments(arguments.get_ref<const std::string&>()).arguments;
    else if (!arguments.is_null()) map = not_json_arguments();
    return coerce_and_validate(normalize_aliases(std::move(map), parameters), parameters);
}

} // namespace dz::domain
