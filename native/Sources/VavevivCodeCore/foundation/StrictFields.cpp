/*
 * The typed reads share one flag, ok_. Each goes through member(), which looks a key up only while
 * ok_ is still true, and a failed lookup or conversion clears the flag for good. Values read
 * before a failure stay with the caller, so none should be used until ok() has been asked after
 * the last read.
 */
#include "VavevivCodeCore/foundation/StrictFields.hpp"

namespace vaveviv::core {

namespace {

// A static, so the reference that object() hands out after a failed read stays valid after the
// call.
const Json& emptyObject() {
    static const Json value = Json::object();
    return value;
}

const Json::array_t& emptyList() {
    static const Json::array_t value;
    return value;
}

} // namespace

// Only a reference to the Json is kept, so it must outlive this reader.
StrictFields::StrictFields(const Json& object) : object_(object), ok_(object.is_object()) {}

const Json* StrictFields::member(std::string_view key) {
    const Json* value = ok_ ? jsonMember(object_, key) : nullptr;
    if (value == nullptr) ok_ = false;
    return value;
}

std::string StrictFields::text(std::string_view key) {
    // member() returns null after a failure, so the conversion helpers used here must accept null.
    const auto* value = jsonText(member(key));
    if (value == nullptr) {
        ok_ = false;
        return {};
    }
    return *value;
}

std::int64_t StrictFields::integer(std::string_view key) {
    const auto value = jsonInteger(member(key));
    if (!value) ok_ = false;
    return value.value_or(0);
}

double StrictFields::number(std::string_view key) {
    const auto value = jsonNumber(member(key));
    if (!value) ok_ = false;
    return value.value_or(0);
}

bool StrictFields::boolean(std::string_view key) {
    const auto value = jsonBool(member(key));
    if (!value) ok_ = false;
    return value.value_or(false);
}

std::vector<std::string> StrictFields::texts(std::string_view key) {
    auto value = jsonTextList(member(key));
    if (!value) ok_ = false;
    return value ? std::move(*value) : std::vector<std::string>();
}

const Json::array_t& StrictFields::list(std::string_view key) {
    const auto* value = jsonArray(member(key));
    if (value == nullptr) ok_ = false;
    return value != nullptr ? *value : emptyList();
}

const Json& StrictFields::object(std::string_view key) {
    const Json* value = member(key);
    if (value == nullptr || !value->is_object()) {
        ok_ = false;
        return emptyObject();
    }
    return *value;
}

} // namespace vaveviv::core
