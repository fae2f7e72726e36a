#pragma once
// A turn receipt as the receipt bar shows it, and the bar.

#include <optional>

#include "VavevivCodeCore/Json.hpp"

namespace vaveviv::core {

// A turn receipt as the receipt bar shows it.
struct TurnReceiptPresentation {
    Json receipt;
    // None when the dictionary does not describe a receipt.
    static std::optional<TurnReceiptPresentation> parse(const Json& receipt);
};

class TurnReceiptSummaryBar {
public:
    virtual ~TurnReceiptSummaryBar() = default;
    virtual void update(const std::optional<TurnReceiptPresentation>& presentation) = 0;
};

} // namespace vaveviv::core
