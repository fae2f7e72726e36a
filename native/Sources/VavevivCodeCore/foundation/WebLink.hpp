#pragma once
// Web addresses from outside (settings, a repository's remote configuration, the engine, a
// project's preview) are split in one place and checked for loopback in one place. Each use
// then applies its own policy on top: a link for the default browser, a preview address, an
// update feed, a heartbeat endpoint.
//
// The split is strict rather than forgiving: an address that a browser or an HTTP library
// would read differently from this split (white space, controls, a backslash, bytes outside
// ASCII, a second "@") is refused, so the host a policy approves is the host that is reached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vaveviv::core {

// "scheme://[user-information@]host[:port][/path][?query][#fragment]", split.
struct WebAddress {
    std::string scheme; // lower case
    bool hasUserInfo = false;
    // As written; an IPv6 literal keeps its brackets ("[::1]"), the form `isLoopbackHost` takes.
    std::string host;
    std::optional<std::uint16_t> port;
    std::string rest; // path, query and fragment as written, from the first "/", "?" or "#"

    // The host in lower case and without IPv6 brackets, for comparing one host with another.
    std::string hostName() const;
    bool isLoopback() const;
};

// The parts of `text`, or nothing when it is not a web address of that shape: no "://", a
// scheme of other than letters, digits, "+", "-" and ".", an empty host, a port that is not a
// decimal number up to 65535 (an empty one included), or a byte outside printable ASCII or a
// backslash anywhere.
std::optional<WebAddress> splitWebAddress(std::string_view text);

// The one loopback predicate: `host` (as `WebAddress::host` gives it) is "localhost" in any
// letter case, "127.0.0.1" or "[::1]". Anything else is not loopback: other 127/8 addresses,
// "localhost.", a bare "::1", shorthand forms such as "127.1", and names that merely start
// with a loopback address.
bool isLoopbackHost(std::string_view host);

// Whether a credential or a report may be sent to `text`: https, or plain http to a loopback
// host, and no user information in either.
bool isHttpsOrLoopbackHttp(std::string_view text);

// What may be handed to the default browser: http or https, and no user information
// ("user:password@"), on top of `splitWebAddress`.
struct WebLink {
    std::string scheme; // "http" or "https", lower case
    std::string host; // lower case, without brackets or port
};

std::optional<WebLink> parseWebLink(std::string_view text);

// Whether `text` may be handed to the default browser (see parseWebLink).
bool isSafeWebLink(std::string_view text);

} // namespace vaveviv::core
