/*
 * Reads typed values out of a parsed JSON document without throwing on a missing member or a wrong
 * type. Each reader accepts nullptr, so the result of a member lookup can go straight into it, and
 * the readers over several keys are the same single reads tried in turn. Texts, objects and arrays
 * come back as pointers into the document, so they are valid only while it lives unchanged;
 * booleans and numbers are copied.
 */
#include "VavevivCodeCore/foundation/Json.hpp"

#include <cmath>
#include <limits>

namespace vaveviv::core {

const Json* jsonMember(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto& map = object.get_ref<const Json::object_t&>();
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

const std::string* jsonText(const Json* value) {
    if (value == nullptr || !value->is_string()) return nullptr;
    return &value->get_ref<const std::string&>();
}

std::optional<bool> jsonBool(const Json* value) {
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<double> jsonNumber(const Json* value) {
    // nlohmann keeps booleans apart from numbers, so is_number() is already false for them.
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::int64_t> jsonInteger(const Json* value) {
    if (value == nullptr) return std::nullopt;
    // This test must come first, because the library's is_number_integer() is also true for
    // unsigned values. A value above the int64 maximum would turn negative if read as signed, so
    // it is refused here.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // -2^63 is exact in a double; 2^63 is the first value beyond int64.
        constexpr double kLow = -9223372036854775808.0;
        constexpr double kHigh = 9223372036854775808.0;
        // The range is checked before the cast because converting an out-of-range double to an
        // integer is undefined. The upper bound is exclusive: 2^63 itself is refused, while -2^63
        // is accepted.
        if (!std::isfinite(d) || std::trunc(d) != d || d < kLow || d >= kHigh) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

const Json::object_t* jsonObject(const Json* value) {
    if (value == nullptr || !value->is_object()) return nullptr;
    return &value->get_ref<const Json::object_t&>();
}

const Json::array_t* jsonArray(const Json* value) {
    if (value == nullptr || !value->is_array()) return nullptr;
    return &value->get_ref<const Json::array_t&>();
}

namespace {

// The first non-empty read of `read` over the members named `keys`.
template <typename Read>
auto firstOf(const Json& object, std::initializer_list<std::string_view> keys, Read read)
    -> decltype(read(static_cast<const Json*>(nullptr))) {
    for (const auto key : keys) {
        // What counts is whether the read gave a result, not the value itself: false, 0 and an
        // empty text all win. With {"a": 7, "b": "x"}, a text read over "a", "b" passes over the
        // number and gives "x".
        if (auto value = read(jsonMember(object, key))) return value;
    }
    return {};
}

} // namespace

const std::string* jsonFirstText(const Json& object, std::initializer_list<std::string_view> keys) {
    return firstOf(object, keys, [](const Json* v) { return jsonText(v); });
}
std::optional<bool> jsonFirstBool(const Json& object, std::initializer_list<std::string_view> keys) {
    return firstOf(object, keys, [](const Json* v) { return jsonBool(v); });
}
std::optional<double> jsonFirstNumber(const Json& object,
                                      std::initializer_list<std::string_view> keys) {
    return firstOf(object, keys, [](const Json* v) { return jsonNumber(v); });
}
std::optional<std::int64_t> jsonFirstInteger(const Json& object,
                                              std::initializer_list<std::string_view> keys) {
    return firstOf(object, keys, [](const Json* v) { return jsonInteger(v); });
}
const Json::object_t* jsonFirstObject(const Json& object,
                                      std::initializer_list<std::string_view> keys) {
    return firstOf(object, keys, [](const Json* v) { return jsonObject(v); });
}
const Json::array_t* jsonFirstArray(const Json& object,
                                    std::initializer_list<std::string_view> keys) {
    return firstOf(object, keys, [](const Json* v) { return jsonArray(v); });
}

// An empty array gives an empty list, which callers can tell from nothing. One entry of another
// type refuses the whole list, so no partial list is returned.
std::optional<std::vector<std::string>> jsonTextList(const Json* value) {
    const auto* array = jsonArray(value);
    if (array == nullptr) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const auto& entry : *array) {
        const auto* text = jsonText(&entry);
        if (text == nullptr) return std::nullopt;
        out.push_back(*text);
    }
    return out;
}

std::optional<std::string> compactJson(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// Serialises the whole value just to measure it. The count is in bytes, not characters: the text
// "é" counts 4, two for the letter and two for the quotes.
std::optional<std::size_t> compactJsonByteCount(const Json& value) {
    auto text = compactJson(value);
    if (!text) return std::nullopt;
    return text->size();
}

} // namespace vaveviv::core
