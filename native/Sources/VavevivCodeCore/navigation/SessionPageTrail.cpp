#include "VavevivCodeCore/navigation/SessionPageTrail.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/navigation/NavigationLists.hpp"

namespace vaveviv::core {

std::optional<SessionPage> nextSessionPage(const SessionPage& current, const Json& reply) {
    const auto* next = jsonObject(reply, "nextCursor");
    if (next == nullptr) return std::nullopt;
    return SessionPage{Json(*next), advancedTrail(current.trail, current.cursor)};
}

std::optional<SessionPage> previousSessionPage(const SessionPage& current) {
    if (current.trail.empty()) return std::nullopt;
    auto back = current.trail;
    auto last = std::move(back.back());
    back.pop_back();
    std::optional<Json> at;
    if (!last.empty()) at = std::move(last);
    return SessionPage{std::move(at), std::move(back)};
}

} // namespace vaveviv::core
