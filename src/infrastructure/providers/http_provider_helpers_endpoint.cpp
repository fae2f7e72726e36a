#include "infrastructure/providers/http_provider_helpers.hpp"

#include <string>

#include "plumbing/ascii_text.hpp"
#include "plumbing/url.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::http_provider_helpers {

bool is_non_loopback_cleartext_http(std::string_view endpoint) {
    const auto parts = plumbing::url::parse(endpoint);
    // A text the client cannot read is never sent; one that still names plain http counts,
    // so that no caller takes it for safe.
    if (!parts) return plumbing::ascii_lower(plumbing::utf8::trim(endpoint)).starts_with("http:");
    return parts->scheme == "http" && !plumbing::url::is_loopback_host(parts->host);
}

} // namespace dz::infrastructure::http_provider_helpers
