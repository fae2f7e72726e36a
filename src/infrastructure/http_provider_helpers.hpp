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

// Whether sending a credential to an endpoint would cross the network unencrypted: a
// plain-http URL whose host (after any user information up to the last '@', without the
// port, inside the brackets of an IPv6 form) is not "localhost", "127.0.0.1" or "::1".
// False for every other URL, https included.
bool is_non_loopback_cleartext_http(std::string_view endpoint);

} // namespace dz::infrastructure::http_provider_helpers
