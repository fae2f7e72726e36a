/*
 * Looks into value trees by testing the kind before each access, so an unexpected shape ends in
 * null or none. The functions that take a pointer accept null, which lets the result of a member
 * lookup go straight into them. Returned pointers refer into the tree itself and must not outlive
 * it or a change to the part they point at.
 */
#include "plumbing/json/access.hpp"

#include <nlohmann/json.hpp>

namespace dz::plumbing::json {

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

nlohmann::json* member(nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// An empty path gives the value itself.
const nlohmann::json* member_path(const nlohmann::json& value, std::initializer_list<std::string_view> path) {
    const nlohmann::json* at = &value;
    for (auto key : path) {
        at = member(*at, key);
        if (at == nullptr) return nullptr;
    }
    return at;
}

const std::string* string_of(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return nullptr;
    return &value->get_ref<const std::string&>();
}

std::string string_member_or(const nlohmann::json& object, std::string_view key, std::string_view fallback) {
    const std::string* text = string_of(member(object, key));
    return text != nullptr ? *text : std::string(fallback);
}

const std::string* non_empty_string_of(const nlohmann::json* value) {
    const std::string* text = string_of(value);
    return text != nullptr && !text->empty() ? text : nullptr;
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // True for both signed and unsigned storage, but unsigned values have returned above, so a
    // sign test is enough: 5 stored as signed gives 5, -1 gives none.
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

} // namespace dz::plumbing::json
