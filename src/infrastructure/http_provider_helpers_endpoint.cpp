/*
 * Decides from the URL text alone, with no name lookup, whether an endpoint means plain http to a
 * host other than three exact loopback spellings.
 */
#include "infrastructure/http_provider_helpers.hpp"

#include <string>

#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::http_provider_helpers {

bool is_non_loopback_cleartext_http(std::string_view endpoint) {
    const std::string url = plumbing::ascii_lower(plumbing::utf8::trim(endpoint));
    constexpr std::string_view kScheme = "http://";
    if (!url.starts_with(kScheme)) return false;

    std::string_view authority = std::string_view(url).substr(kScheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User information ends at the last '@': "http://127.0.0.1@evil.example/" goes to
    // evil.example.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host;
    if (authority.starts_with('[')) {
        // The cut keeps the opening bracket, which the loop then strips: "[::1]:8080" gives
        // "[::1", then "::1". Cutting at the first ':' would leave only "[".
        host = authority.substr(0, authority.find(']'));
        while (host.starts_with('[')) host.remove_prefix(1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    return host != "localhost" && host != "127.0.0.1" && host != "::1";
}

} // namespace dz::infrastructure::http_provider_helpers
