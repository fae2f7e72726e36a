#pragma once
// Weak entity tags for worker answers, and the weak comparison a client's validator gets.
//
// A tag is W/"<opaque>". An answer that carries its own non-empty "revision" text uses it as
// the opaque part; any other answer uses 16 hex digits of the SHA-256 of its compact JSON.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dz::plumbing {

// W/" + the first 8 bytes of SHA-256(bytes) in lower-case hex + ".
std::string compute_weak_etag(std::string_view bytes);

// The tag of an answer: its "revision" when that is a non-empty text, else the weak tag of
// its compact JSON.
std::string compute_value_etag(const nlohmann::json& value);

// Whether a comma-separated validator names `tag`: "*" matches any tag with an opaque part;
// otherwise opaque parts are compared with the W/ prefix and surrounding quotes ignored.
bool etag_matches(const std::optional<std::string_view>& validator, std::string_view tag);

} // namespace dz::plumbing
