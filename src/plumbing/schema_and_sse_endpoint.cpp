#include "plumbing/ascii_text.hpp"
#include "plumbing/schema_and_sse.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing {

std::string redact_endpoint_for_display(std::string_view endpoint) {
    const std::string_view text = utf8::trim(endpoint);
    if (text.empty()) return "(unset)";
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return "(invalid-endpoint)";
    const std::string_view scheme = text.substr(0, separator);
    std::string_view rest = text.substr(separator + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string_view authority = rest.substr(0, rest.find('/'));
    // User information (a key pasted into the URL) is never shown.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return std::string(scheme) + "://(invalid-host)";
    return ascii_lower(scheme) + "://" + std::string(authority);
}

} // namespace dz::plumbing
