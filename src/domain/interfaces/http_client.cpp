/*
 * Looks up headers by name, reads a whole response body under a byte cap, and turns status numbers
 * into text. The lookup and the phrase search are linear scans that return views instead of
 * copies. The capped read drives the client's streaming send with a body callback, then joins the
 * collected bytes to the head that send returns.
 */
#include "domain/interfaces/http_client.hpp"

#include <array>
#include <utility>

namespace dz::domain::interfaces {

namespace {

// Folds only A to Z, so the result does not depend on the locale and bytes outside ASCII must
// match exactly. "ETag" equals "etag".
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The IANA registry of status codes; RFC 9110's phrases where it defines the code.
constexpr std::array<std::pair<int, std::string_view>, 61> kReasonPhrases = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

} // namespace

// The view points into `headers`, so it must not outlive them or a change to them. A header
// present with an empty value gives an empty view, which differs from nullopt.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (ascii_iequal(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

HttpResult<HttpResponse> fetch_capped(IHttpClient& client, const HttpRequest& request, std::size_t cap,
                                      std::string cap_text) {
    HttpResponse response;
    CappedBody body(cap);
    // No head callback is needed, because send returns the head once the body is complete.
    // Capturing `body` by reference works because send blocks until the transfer ends.
    auto head = client.send(request, {}, [&](std::string_view piece) { return body.append(piece); });
    if (!head) {
        // Checked before the client's own error is passed on: a callback that stops the transfer
        // ends it as `Aborted`, which would hide the cap as the cause. The head has arrived by
        // then, since body pieces come after it.
        if (body.over_cap()) return std::unexpected(HttpError{HttpErrorKind::BodyCap, std::move(cap_text), true});
        return std::unexpected(std::move(head).error());
    }
    response.body = std::move(body).take();
    response.status = head->status;
    response.headers = std::move(head->headers);
    return response;
}

// The phrases are string literals, so the view stays valid for the whole run. A code without an
// entry, such as 299, gives an empty view.
std::string_view reason_phrase(int status) {
    for (const auto& [code, phrase] : kReasonPhrases) {
        if (code == status) return phrase;
    }
    return {};
}

std::string status_with_reason(int status) {
    std::string out = std::to_string(status);
    // The space is added only along with a phrase, so 404 gives "404 Not Found" and 299 gives
    // "299" with no trailing space.
    if (auto phrase = reason_phrase(status); !phrase.empty()) {
        out += ' ';
        out += phrase;
    }
    return out;
}

} // namespace dz::domain::interfaces
