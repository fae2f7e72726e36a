#pragma once
// The application's one JSON policy for engine replies and events. Every record reads its
// fields through these accessors, so the same value is accepted or refused everywhere:
// - a boolean is never a number;
// - null is present but of no type, so it fails every type test;
// - an integer is a number with an exact integral value inside int64 (3.0 gives 3; 3.5 and
//   1e20 are refused). A float is never narrowed with get<int64_t>(), which truncates.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vaveviv::core {

using Json = nlohmann::json;

// The member `key` of `object`, or nullptr when `object` is not an object or has no such key.
const Json* jsonMember(const Json& object, std::string_view key);

// Typed reads of a value; nullptr or nothing when the value is not of that type.
const std::string* jsonText(const Json* value);
std::optional<bool> jsonBool(const Json* value);
std::optional<double> jsonNumber(const Json* value);
std::optional<std::int64_t> jsonInteger(const Json* value);
const Json::object_t* jsonObject(const Json* value);
const Json::array_t* jsonArray(const Json* value);

// The same reads on a member of an object.
inline const std::string* jsonText(const Json& object, std::string_view key) {
    return jsonText(jsonMember(object, key));
}
inline std::optional<bool> jsonBool(const Json& object, std::string_view key) {
    return jsonBool(jsonMember(object, key));
}
inline std::optional<double> jsonNumber(const Json& object, std::string_view key) {
    return jsonNumber(jsonMember(object, key));
}
inline std::optional<std::int64_t> jsonInteger(const Json& object, std::string_view key) {
    return jsonInteger(jsonMember(object, key));
}
inline const Json::object_t* jsonObject(const Json& object, std::string_view key) {
    return jsonObject(jsonMember(object, key));
}
inline const Json::array_t* jsonArray(const Json& object, std::string_view key) {
    return jsonArray(jsonMember(object, key));
}

// Tolerant reads over alternative spellings of one field ("file_changes", then "fileChanges"):
// the first of `keys` whose value has the asked type wins; a key whose value has another type
// is passed over, as is a missing one.
const std::string* jsonFirstText(const Json& object, std::initializer_list<std::string_view> keys);
std::optional<bool> jsonFirstBool(const Json& object, std::initializer_list<std::string_view> keys);
std::optional<double> jsonFirstNumber(const Json& object,
                                      std::initializer_list<std::string_view> keys);
std::optional<std::int64_t> jsonFirstInteger(const Json& object,
                                              std::initializer_list<std::string_view> keys);
const Json::object_t* jsonFirstObject(const Json& object,
                                      std::initializer_list<std::string_view> keys);
const Json::array_t* jsonFirstArray(const Json& object,
                                    std::initializer_list<std::string_view> keys);

// The array's entries as texts, or nothing when any entry is not text.
std::optional<std::vector<std::string>> jsonTextList(const Json* value);

// The one compact writer: no white space, keys in byte order. A text holding invalid UTF-8
// refuses the whole value instead of being written with replacement characters, so a count
// of serialised bytes always describes what would really be sent.
std::optional<std::string> compactJson(const Json& value);

// The length of compactJson(value), or nothing when it refuses the value.
std::optional<std::size_t> compactJsonByteCount(const Json& value);

} // namespace vaveviv::core
