#pragma once
// Picking the worker's run records that belong to one conversation.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dz::domain::types {

// Copies, in list order, of the records of `conversation`. Only an object whose
// `conversation` member is a string naming another conversation is left out; records
// without that member, with a non-string there, and values that are not objects are kept.
std::vector<nlohmann::json> conversation_records(const std::vector<nlohmann::json>& records,
                                                 std::string_view conversation);

} // namespace dz::domain::types
