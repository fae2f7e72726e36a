#pragma once
// The plain texts the inspector shows for two engine replies: the manifest of the provider
// request the engine would send next (`request.preview`) and the ledger of recent turn receipts
// (`receipts.list`). Both read their reply tolerantly and never fail: every missing or mistyped
// value has a default.

#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct RequestPreviewFormatter {
    // `localeName` chooses the digit grouping (ICU name; empty for the user's own locale).
    static std::string format(const Json& result, std::string_view localeName = {});
};

struct ReceiptsLedgerFormatter {
    static std::string format(const Json& result);
};

} // namespace vaveviv::core
