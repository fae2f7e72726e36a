/*
 * Gives profiles and gate receipts their JSON forms through the shared codec, which takes keys and
 * members from the RecordTraits field lists.
 */
#include "domain/types/profile_types.hpp"
#include "plumbing/json/value.hpp"

namespace dz::domain::types {

namespace json = dz::plumbing::json;

std::expected<std::vector<AgentProfile>, json::JsonError> read_agent_profiles(std::string_view text) {
    return json::read_record<std::vector<AgentProfile>>(text);
}

nlohmann::json agent_profile_to_value(const AgentProfile& profile) { return json::to_value(profile); }

std::string ci_gate_receipt_to_indented(const CiGateReceipt& receipt) { return json::to_indented(receipt); }

nlohmann::json ci_gate_receipt_to_value(const CiGateReceipt& receipt) { return json::to_value(receipt); }

// Null keeps "no gate ran" apart from a failed gate, whose receipt is an object with `passed`
// false.
nlohmann::json ci_gate_frame_value(const std::optional<CiGateReceipt>& receipt) {
    return receipt ? ci_gate_receipt_to_value(*receipt) : nlohmann::json(nullptr);
}

} // namespace dz::domain::types
