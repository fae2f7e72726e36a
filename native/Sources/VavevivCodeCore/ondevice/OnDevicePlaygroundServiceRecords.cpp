/*
 * Small value builders for the service's records: JSON error bodies, token estimates, tool ranks
 * and call ids, computed without any state kept between calls.
 */
#include <algorithm>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"

namespace vaveviv::core {

Json errorBody(const std::string& message, const std::string& code) {
    return Json{{"error", {{"message", message}, {"code", code}}}};
}

std::size_t estimatedTokens(std::size_t characters) { return characters < 4 ? 1 : characters / 4; }

std::size_t estimatedTokens(std::string_view text) { return estimatedTokens(graphemeCount(text)); }

std::size_t toolPriority(std::string_view name) {
    const auto at = std::find(kToolPriorityList.begin(), kToolPriorityList.end(), name);
    return static_cast<std::size_t>(at - kToolPriorityList.begin());
}

std::string makeToolCallId() {
    // A UUID has 32 hexadecimal digits once its dashes are gone, so taking the first 16 never runs
    // short.
    std::string digits = makeUuid();
    std::erase(digits, '-');
    return "call_" + digits.substr(0, 16);
}

} // namespace vaveviv::core
