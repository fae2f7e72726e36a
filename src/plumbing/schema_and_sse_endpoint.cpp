/*
 * Reduces an endpoint to what may be displayed: trimmed text is split at its authority, and the
 * path, query and user information are dropped.
 */
#include "plumbing/ascii_text.hpp"
#include "plumbing/schema_and_sse.hpp"
#include "plumbing/url.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing {

std::string redact_endpoint_for_display(std::string_view endpoint) {
    const std::string_view text = utf8::trim(endpoint);
    if (text.empty()) return "(unset)";
    const auto authority = url::find_authority(text);
    if (!authority) return "(invalid-endpoint)";
    const std::string_view scheme = text.substr(0, authority->begin - 3);
    // User information (a key pasted into the URL) is never shown.
    const std::string_view host =
        text.substr(authority->host_begin, authority->end - authority->host_begin);
    if (host.empty()) return std::string(scheme) + "://(invalid-host)";
    return ascii_lower(scheme) + "://" + std::string(host);
}

} // namespace dz::plumbing
