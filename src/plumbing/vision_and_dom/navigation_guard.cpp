#include "plumbing/vision_and_dom/navigation_guard.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "plumbing/ascii_text.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::vision_and_dom {

namespace {

// Each table is tried in this order; the first entry found names the refusal.
constexpr std::array<std::string_view, 6> kBlockedSchemes = {
    "javascript:", "vbscript:", "data:text/html", "chrome://", "chrome-extension://", "view-source:"};
// The standard prefixes of provider keys and tokens, lower-cased.
constexpr std::array<std::string_view, 8> kCredentialPrefixes = {"sk-ant-", "sk-proj-", "ghp_", "gho_",
                                                                 "akia",    "aiza",     "xoxb-", "xoxp-"};
constexpr std::string_view kGoogleMetadataHost = "metadata.google.internal";
constexpr std::string_view kGoogleMetadataShortHost = "metadata.goog";
constexpr std::array<std::string_view, 13> kMetadataPatterns = {
    "169.254.169.254",
    "169.254.169.253",
    "169.254.170.2",
    kGoogleMetadataHost,
    kGoogleMetadataShortHost,
    "100.100.100.200",
    "100.64.",
    "fd00:ec2::254",
    "[fd00:ec2::254]",
    "::ffff:169.254.169.254",
    "::ffff:0:169.254.169.254",
    "0:0:0:0:0:ffff:a9fe:a9fe",
    "0.0.0.0",
};
constexpr std::array<std::string_view, 6> kSensitiveFileFragments = {"/etc/", "/root/", "/var/run/",
                                                                     "/proc/", "/sys/", "/private/etc/"};
constexpr std::array<std::string_view, 6> kPrivateLiteralPatterns = {"://127.0.0.1", "://localhost", "://[::1]",
                                                                     "://10.", "://192.168.", "://172.16."};
constexpr std::array<std::string_view, 3> kLiteralSchemes = {"http://", "https://", "file://"};

Result<std::string> refuse(std::string message) { return std::unexpected(Error::text(std::move(message))); }

template <std::size_t N>
std::optional<std::string_view> first_contained(std::string_view text, const std::array<std::string_view, N>& table) {
    for (const std::string_view entry : table)
        if (text.find(entry) != std::string_view::npos) return entry;
    return std::nullopt;
}

// The text lower-cased (ASCII) with the ideographic, fullwidth and halfwidth full stops read
// as plain ones, as a URL parser maps them in host names.
std::string checking_text(std::string_view text) {
    static constexpr std::array<std::string_view, 3> kFullStops = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const std::string_view stop : kFullStops)
            if (text.substr(i, stop.size()) == stop) {
                out += '.';
                i += stop.size();
                replaced = true;
                break;
            }
        if (replaced) continue;
        out += ascii_lower_char(text[i]);
        ++i;
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and two characters read as one unsigned hexadecimal byte ("+" and one digit count,
// as a lenient number reader takes them); every other character as it is. The bytes are
// then read as UTF-8, invalid runs becoming U+FFFD.
std::string percent_decoded(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const char a = text[i + 1];
            const char b = text[i + 2];
            int value = -1;
            if (hex_value(a) >= 0 && hex_value(b) >= 0) value = hex_value(a) * 16 + hex_value(b);
            else if (a == '+' && hex_value(b) >= 0) value = hex_value(b);
            if (value >= 0) {
                bytes += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    return utf8::decode_lossy(bytes);
}

Result<std::string> check_file_address(std::string_view checking, std::string accepted) {
    std::string decoded = percent_decoded(checking);
    for (char& c : decoded)
        if (c == '\\') c = '/';
    if (decoded.find("/../") != std::string::npos || decoded.ends_with("/.."))
        return refuse("Blocked path traversal in file:// URL");
    constexpr std::string_view kLocalhostPrefix = "file://localhost";
    std::string_view path = decoded;
    path.remove_prefix(path.starts_with(kLocalhostPrefix) ? kLocalhostPrefix.size() : std::string_view("file://").size());
    // A query or fragment is not part of the file: "/etc?x" names /etc as much as "/etc".
    path = path.substr(0, path.find_first_of("?#"));
    if (DeterministicSecretRedactor::classify_sensitive_path(path, true) || path == "/etc" ||
        path == "/private/etc" || first_contained(decoded, kSensitiveFileFragments))
        return refuse("Blocked sensitive local file:// path");
    return accepted;
}

using Ipv4 = std::uint32_t;

bool is_blocked_ipv4(Ipv4 a) {
    const auto in = [a](Ipv4 network, unsigned prefix) { return (a >> (32 - prefix)) == (network >> (32 - prefix)); };
    return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
           in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xE0000000, 4) ||
           a == 0xFFFFFFFF;
}

Ipv4 ipv4_at(const unsigned char* bytes) {
    return (Ipv4{bytes[0]} << 24) | (Ipv4{bytes[1]} << 16) | (Ipv4{bytes[2]} << 8) | Ipv4{bytes[3]};
}

bool is_blocked_ipv6(const std::array<unsigned char, 16>& b) {
    const auto zeros = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (b[i] != 0) return false;
        return true;
    };
    if (zeros(0, 15) && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    if ((b[0] & 0xFE) == 0xFC) return true;                         // fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;         // fe80::/10
    const bool mapped = zeros(0, 10) && b[10] == 0xFF && b[11] == 0xFF;
    const bool compatible = zeros(0, 12);
    const bool translated = zeros(0, 8) && b[8] == 0xFF && b[9] == 0xFF && b[10] == 0 && b[11] == 0;
    const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && zeros(4, 12);
    return (mapped || compatible || translated || nat64) && is_blocked_ipv4(ipv4_at(&b[12]));
}

// One part of a legacy numeric host: "0x" and hex digits, "0" and octal digits, or decimal
// digits, with at most one "+" before them (then decimal). None when it is not a number or
// does not fit 64 bits.
std::optional<std::uint64_t> legacy_number(std::string_view part) {
    unsigned base = 10;
    if (part.starts_with('+')) part.remove_prefix(1);
    else if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : part) {
        const int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
        if (value > (UINT64_MAX - static_cast<unsigned>(digit)) / base) return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
    }
    return value;
}

// The address of a 1-4 part numeric host as the legacy resolver reads it ("127.1",
// "0x7f000001", "0177.0.0.1"); none when it is not one.
std::optional<Ipv4> legacy_ipv4(std::string_view host) {
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        if (count == parts.size()) return std::nullopt;
        const std::size_t dot = host.find('.', start);
        const auto number = legacy_number(host.substr(start, dot == std::string_view::npos ? host.npos : dot - start));
        if (!number) return std::nullopt;
        parts[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    Ipv4 address = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 255) return std::nullopt;
        address |= static_cast<Ipv4>(parts[i]) << (24 - 8 * i);
    }
    const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - count));
    if (parts[count - 1] >= last_limit) return std::nullopt;
    return address | static_cast<Ipv4>(parts[count - 1]);
}

Result<std::string> check_web_address(std::string_view checking, std::size_t scheme_length) {
    const std::string_view rest = checking.substr(scheme_length);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('\\') != std::string_view::npos)
        return refuse("Blocked URL with backslash in authority (WHATWG parser differential guard)");
    if (authority.find('@') != std::string_view::npos)
        return refuse("Blocked URL with userinfo '@' in authority (host-spoofing guard)");
    if (authority.find('%') != std::string_view::npos)
        return refuse("Blocked URL with percent-encoded hostname (SSRF obfuscation guard)");
    const std::string_view host = authority_host(authority);
    if (is_blocked_host(host))
        return refuse(fmt::format("Blocked cloud metadata / private / loopback SSRF endpoint: {}", host));
    return std::string();
}

} // namespace

std::string_view authority_host(std::string_view authority) {
    if (authority.starts_with('[')) {
        const std::string_view inside = authority.substr(1);
        return inside.substr(0, inside.find(']'));
    }
    return authority.substr(0, authority.find(':'));
}

bool is_blocked_host(std::string_view given) {
    std::string host = ascii_lower(given);
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty()) return true;
    if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".internal") ||
        host == kGoogleMetadataHost || host == kGoogleMetadataShortHost)
        return true;

    // glibc's reader: exactly four decimal parts without leading zeros, or any standard
    // IPv6 text (IPv4 tail included).
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, host.c_str(), bytes.data()) == 1) return is_blocked_ipv4(ipv4_at(bytes.data()));
    if (inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1) return is_blocked_ipv6(bytes);
    const auto legacy = legacy_ipv4(host);
    return legacy && is_blocked_ipv4(*legacy);
}

Result<std::string> validate_navigation_url(std::string_view address) {
    for (const char c : address)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return refuse("Blocked URL containing control characters (WHATWG authority ambiguity)");
    const std::string_view trimmed = utf8::trim(address);
    if (trimmed.empty()) return refuse("Empty navigation URL");
    const std::string checking = checking_text(trimmed);

    for (const std::string_view scheme : kBlockedSchemes)
        if (checking.starts_with(scheme)) return refuse(fmt::format("Blocked unsafe URL scheme: {}", scheme));
    if (first_contained(checking, kCredentialPrefixes))
        return refuse("Blocked URL containing embedded API key or secret token (exfiltration guard)");

    if (checking.starts_with("file://")) return check_file_address(checking, std::string(trimmed));
    if (checking.starts_with("http://") || checking.starts_with("https://")) {
        if (auto verdict = check_web_address(checking, checking.find("://") + 3); !verdict) return verdict;
    } else if (!checking.starts_with("about:blank")) {
        return refuse("URL must use http://, https://, file://, or about:blank");
    }
    if (const auto pattern = first_contained(checking, kMetadataPatterns))
        return refuse(fmt::format("Blocked cloud metadata / SSRF endpoint: {}", *pattern));
    return std::string(trimmed);
}

std::optional<std::string> expression_targets_blocked_url(std::string_view expression) {
    const std::string lowered = ascii_lower(expression);
    for (const std::string_view scheme : kLiteralSchemes) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t at = lowered.find(scheme, from);
            if (at == std::string::npos) break;
            std::size_t end = lowered.find_first_of(std::string_view("\t\n\r \"');>`"), at);
            if (end == std::string::npos) end = lowered.size();
            const std::string_view literal = expression.substr(at, end - at);
            if (auto verdict = validate_navigation_url(literal); !verdict) return std::move(verdict.error().message);
            if (first_contained(std::string_view(lowered).substr(at, end - at), kPrivateLiteralPatterns))
                return fmt::format("Blocked private/loopback URL literal in JS eval: {}", literal);
            from = end;
        }
    }
    return std::nullopt;
}

} // namespace dz::plumbing::vision_and_dom
