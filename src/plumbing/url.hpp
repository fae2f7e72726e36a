#pragma once
// URLs read the way the HTTP client reads them. The checks that decide whether a credential
// may go to an endpoint parse with libcurl's own URL parser and its connection flags, so the
// host a check approves is the host a transfer connects to. Only parsing happens here; no
// transfer is made.
//
// Display helpers need something different: they must hide user information even in text
// libcurl refuses, so they cut the authority out of the text leniently instead.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dz::plumbing::url {

struct UrlParts {
    // Lower-case; "http" when the text names none (libcurl guesses it from the host).
    std::string scheme;
    // As libcurl normalises it: percent-decoded, IPv4 in dotted form ("127.1" reads
    // "127.0.0.1"), IPv6 compressed inside brackets ("[::1]"), letters as written.
    std::string host;
    // User information is present (even an empty user name before "@").
    bool has_user_info = false;
    std::optional<std::uint16_t> port;
};

// The parts of a URL as a transfer of it would use them; none when libcurl refuses the text.
// White space around the text is not part of it.
std::optional<UrlParts> parse(std::string_view text);

// The one loopback predicate: a host as `parse` gives it is "localhost" (in any letter
// case), "127.0.0.1" or "[::1]". Anything else is not loopback: other 127/8 addresses,
// "localhost." and names that merely start with a loopback address.
bool is_loopback_host(std::string_view host);

// Whether plain http to a loopback host: the URL parses, its scheme is "http" and its host
// passes `is_loopback_host`. User information does not change the host.
bool is_loopback_http(std::string_view text);

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex): safe as a path
// segment, a query key or value and a form field alike.
std::string percent_encode(std::string_view text);

// Where the authority of a URL-like text lies, found without validating anything: it starts
// after the first "://" and ends before the next "/", "?" or "#". User information runs up
// to the last "@" inside it. None without "://".
struct AuthoritySpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    // Index of the host, just past the last "@"; equal to `begin` without user information.
    std::size_t host_begin = 0;

    bool has_user_info() const { return host_begin != begin; }
};
std::optional<AuthoritySpan> find_authority(std::string_view text);

} // namespace dz::plumbing::url
