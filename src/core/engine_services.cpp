#include "core/engine_services.hpp"

#include <thread>

namespace dz::core {

bool sleep_on_token(std::chrono::milliseconds delay, const std::optional<domain::types::CancellationToken>& token) {
    if (token) return token->wait_for(delay);
    std::this_thread::sleep_for(delay);
    return false;
}

} // namespace dz::core
