/*
 * Accepts any non-empty JSON object as a receipt and keeps it whole, without checking its members.
 */
#include "VavevivCodeCore/TurnReceiptPresentation.hpp"

namespace vaveviv::core {

std::optional<TurnReceiptPresentation> TurnReceiptPresentation::parse(const Json& receipt) {
    if (!receipt.is_object() || receipt.empty()) return std::nullopt;
    return TurnReceiptPresentation{receipt};
}

} // namespace vaveviv::core
