#pragma once
// Small helpers shared by the provider client's requests.

#include <expected>

#include <nlohmann/json.hpp>

#include "domain/types/tick_result.hpp"
#include "plumbing/json/error.hpp"

namespace dz::infrastructure::http_provider_helpers {

// A provider reply read as JSON passes through; a reading error becomes a transport error
// "Invalid JSON from provider: <reader's text>".
std::expected<nlohmann::json, domain::types::ProviderError> invalid_provider_json_error(
    std::expected<nlohmann::json, plumbing::json::JsonError> outcome);

} // namespace dz::infrastructure::http_provider_helpers
