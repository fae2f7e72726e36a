#include "domain/types/profile_types.hpp"

namespace dz::domain::types {

namespace json = dz::plumbing::json;

std::string ci_gate_receipt_to_indented(const CiGateReceipt& receipt) { return json::to_indented(receipt); }

nlohmann::json ci_gate_receipt_to_value(const CiGateReceipt& receipt) { return json::to_value(receipt); }

nlohmann::json ci_gate_frame_value(const std::optional<CiGateReceipt>& receipt) {
    return receipt ? ci_gate_receipt_to_value(*receipt) : nlohmann::json(nullptr);
}

} // namespace dz::domain::types
