#pragma once
// Pure text functions of the ChatGPT-account sign-in: hex for the PKCE values, decoding of
// URL and form components, the callback's query string, the identity
// claims inside token-endpoint replies, the authorize URL and the callback page.
//
// Nothing here keeps state, performs I/O or reports an error text: a decoder that cannot
// read its input answers nullopt and the caller decides what that means.
//
// The claim readers do not check a token's signature. They are only ever given tokens that
// came straight from the token endpoint (over TLS, or a loopback override); never a token
// taken from the browser's callback or any other input.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plumbing/html_escape.hpp"

namespace dz::plumbing::oauth_pkce {

using QueryMap = std::map<std::string, std::string>;

// %XX and '+' decoded; a '%' without two hex digits is kept; invalid UTF-8 in the result
// becomes U+FFFD.
std::string url_decode_component(std::string_view text);

std::string encode_hex_lower(std::span<const std::uint8_t> bytes);
std::string encode_hex_lower(std::string_view bytes);

// The query part of a URL (a leading '?' and a '#' fragment are tolerated); the last
// occurrence of a key wins.
QueryMap parse_query_params(std::string_view text);

// The payload of a three-part token as JSON, without checking the signature.
std::optional<nlohmann::json> parse_jwt_claims(std::string_view token);
std::optional<std::string> extract_openai_account_id(std::string_view token);
std::optional<std::string> extract_openai_email(std::string_view token);
std::optional<std::string> extract_openai_plan_type(std::string_view token);
// "exp" in milliseconds, saturating at the largest u64; absent for 0 or anything that is
// not a non-negative integer.
std::optional<std::uint64_t> extract_jwt_expiry_ms(std::string_view token);

// `base` then "?" and the ten sign-in parameters in their fixed order, each key and value
// percent-encoded.
std::string build_openai_authorize_url(std::string_view base, std::string_view client_id,
                                       std::string_view redirect_uri, std::string_view scope,
                                       std::string_view code_challenge, std::string_view state);

using plumbing::escape_html;

// The page the browser shows after the redirect to the loopback listener. Heading and
// message are escaped; the badge follows the status alone.
std::string render_oauth_callback_html(int status, std::string_view heading, std::string_view message);

} // namespace dz::plumbing::oauth_pkce
