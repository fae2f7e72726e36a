#include "plumbing/url.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include "plumbing/ascii_text.hpp"
#include "plumbing/curl_library.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::url {

namespace {

struct UrlHandleDeleter {
    const CurlLibrary* curl = nullptr;
    void operator()(CURLU* handle) const { curl->url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

std::optional<std::string> part(const CurlLibrary& curl, CURLU* handle, CURLUPart which) {
    char* text = nullptr;
    if (curl.url_get(handle, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl.free(text);
    return out;
}

} // namespace

std::optional<UrlParts> parse(std::string_view text) {
    const std::string trimmed(utf8::trim(text));
    if (trimmed.empty()) return std::nullopt;
    // Without libcurl no text parses as a URL: callers refuse it as they refuse a bad one.
    const auto library = curl_library();
    if (!library) return std::nullopt;
    const CurlLibrary& curl = **library;
    UrlHandle handle(curl.url(), UrlHandleDeleter{&curl});
    if (!handle) return std::nullopt;
    // The flags a transfer sets when it reads CURLOPT_URL: a text without a scheme is guessed
    // (plain http for most hosts), and schemes libcurl was built without still parse.
    constexpr unsigned kTransferFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
    if (curl.url_set(handle.get(), CURLUPART_URL, trimmed.c_str(), kTransferFlags) != CURLUE_OK) {
        return std::nullopt;
    }
    UrlParts parts;
    auto scheme = part(curl, handle.get(), CURLUPART_SCHEME);
    auto host = part(curl, handle.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    parts.scheme = ascii_lower(*scheme);
    parts.host = std::move(*host);
    parts.has_user_info = part(curl, handle.get(), CURLUPART_USER).has_value() ||
                          part(curl, handle.get(), CURLUPART_PASSWORD).has_value() ||
                          part(curl, handle.get(), CURLUPART_OPTIONS).has_value();
    if (auto port = part(curl, handle.get(), CURLUPART_PORT)) {
        std::uint16_t value = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
        parts.port = value;
    }
    return parts;
}

bool is_loopback_host(std::string_view host) {
    return equals_ignore_ascii_case(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

bool is_loopback_http(std::string_view text) {
    const auto parts = parse(text);
    return parts && parts->scheme == "http" && is_loopback_host(parts->host);
}

std::string percent_encode(std::string_view text) {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 15]);
    }
    return out;
}

std::optional<AuthoritySpan> find_authority(std::string_view text) {
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    AuthoritySpan span;
    span.begin = separator + 3;
    span.end = std::min(text.find_first_of("/?#", span.begin), text.size());
    const auto authority = text.substr(span.begin, span.end - span.begin);
    const auto at = authority.rfind('@');
    span.host_begin = at == std::string_view::npos ? span.begin : span.begin + at + 1;
    return span;
}

} // namespace dz::plumbing::url
