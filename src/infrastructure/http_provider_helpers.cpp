/*
 * Adapts the outcome of reading a provider's reply: a value moves through without a look at its
 * contents, so valid JSON that describes an error passes as success.
 */
#include "infrastructure/http_provider_helpers.hpp"

#include <fmt/format.h>

namespace dz::infrastructure::http_provider_helpers {

std::expected<nlohmann::json, domain::types::ProviderError> invalid_provider_json_error(
    std::expected<nlohmann::json, plumbing::json::JsonError> outcome) {
    if (outcome) return std::move(*outcome);
    return std::unexpected(domain::types::ProviderError{
        domain::types::ProviderError::Transport{fmt::format("Invalid JSON from provider: {}", outcome.error().what())}});
}

} // namespace dz::infrastructure::http_provider_helpers
