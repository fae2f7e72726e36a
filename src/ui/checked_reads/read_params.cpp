/*
 * Turns the loosely typed JSON parameters of a read request into plain C++ values. The functions
 * share no state, and a missing or wrongly typed value gives a default, an empty optional or
 * false, not an error.
 */
#include "ui/checked_reads/read_params.hpp"

#include <algorithm>
#include <string_view>

#include "plumbing/json/access.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui::checked_reads {

namespace pj = plumbing::json;
using nlohmann::json;

std::uint64_t read_page_limit(const json& params) {
    const auto given = pj::non_negative_integer(pj::member(params, "limit"));
    if (!given) return kReadPageDefault;
    return std::clamp<std::uint64_t>(*given, 1, kReadPageMax);
}

std::uint64_t read_offset(const json& params) {
    return pj::non_negative_integer(pj::member(params, "offset")).value_or(0);
}

std::string text_read_path(const json& params) {
    const json* chosen = pj::member(params, "path");
    // The fallback hangs on the key being absent, not on its type: {"path": 5, "id": "a.md"} stays
    // with "path" and ends at "README.md".
    if (chosen == nullptr) chosen = pj::member(params, "id");
    const std::string* path = pj::string_of(chosen);
    return path != nullptr ? *path : std::string("README.md");
}

std::optional<std::string> read_validator(const json& params) {
    const json* chosen = pj::member(params, "ifNoneMatch");
    if (chosen == nullptr) chosen = pj::member(params, "knownRevision");
    const std::string* text = pj::string_of(chosen);
    if (text == nullptr) return std::nullopt;
    const std::string_view trimmed = plumbing::utf8::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

bool read_refresh(const json& params) {
    for (const std::string_view key : {"refresh", "force"}) {
        // The type test must come before get<bool>(), which throws on other types. The text "true"
        // does not count, and a false "refresh" still leaves "force" to be looked at.
        const json* value = pj::member(params, key);
        if (value != nullptr && value->is_boolean() && value->get<bool>()) return true;
    }
    return false;
}

} // namespace dz::ui::checked_reads
