/*
 * Covers the text side of a browser sign-in: it builds the authorize URL, splits and decodes the
 * query that comes back, reads single claims out of a token's payload and renders the page shown
 * in the browser. The claim readers all go through object_claims and then chain member and
 * non_empty_text, so a missing or wrongly typed claim becomes an empty optional. Nothing is kept
 * between calls.
 */
#include "plumbing/oauth_pkce.hpp"

#include <array>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "plumbing/base64.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/openai_oauth_settings.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/url.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::oauth_pkce {

namespace {

// Reinterprets the characters in place without copying, so the span is valid only as long as the
// text behind the view.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Returns -1 for anything but a hex digit, which lets callers test the sign before combining two
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Gives a pointer into the object, valid only while that object lives unchanged. Null means no
// such key or not an object; a key holding JSON null still gives a non-null pointer.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

// Accepts null so that it can wrap member directly. Numbers and other types are not converted to
// text; they count as absent, like an empty string.
std::optional<std::string> non_empty_text(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& s = value->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
}

// parse_jwt_claims accepts any JSON value as payload, so arrays and scalars are filtered out here
// before claims are looked up by name.
std::optional<nlohmann::json> object_claims(std::string_view token) {
    auto claims = parse_jwt_claims(token);
    if (!claims || !claims->is_object()) return std::nullopt;
    return claims;
}

// Claim names under the identity service's namespace.
std::string claim_name(std::string_view suffix) {
    return fmt::format("{}{}", openai_oauth_settings::kClaimNamespace, suffix);
}
std::string auth_claim() { return claim_name("/auth"); }
std::string profile_claim() { return claim_name("/profile"); }
// This is one literal key containing a dot, not a path into the object stored under auth_claim().
std::string flat_account_claim() { return claim_name("/auth.chatgpt_account_id"); }

} // namespace

std::string url_decode_component(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text. A truncated or malformed escape such as "%4" at
        // the end or "%zz" keeps its percent sign, and the characters after it are read as
        // ordinary text.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>((hi << 4) | lo);
                // The loop's own increment steps past the third character of the escape.
                i += 2;
                continue;
            }
        }
        bytes += c == '+' ? ' ' : c;
    }
    // UTF-8 is decoded only once all bytes are collected, because one character may span several
    // escapes: "%C3%A9" yields two bytes that form a single letter.
    return utf8::decode_lossy(bytes);
}

std::string encode_hex_lower(std::span<const std::uint8_t> bytes) { return to_hex(bytes.data(), bytes.size()); }

std::string encode_hex_lower(std::string_view bytes) { return encode_hex_lower(as_bytes(bytes)); }

// Maps "?code=ab&state=x%20y#top" to code "ab" and state "x y". Only leading question marks are
// dropped, so a caller holding a full URL must pass just its query part.
QueryMap parse_query_params(std::string_view text) {
    QueryMap out;
    if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    while (!text.empty() && text.front() == '?') text.remove_prefix(1);
    while (!text.empty()) {
        const auto amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (piece.empty()) continue;
        // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its value.
        // Only the first equals sign separates: "a=b=c" gives a the value "b=c", and a piece
        // without one gets an empty value.
        const auto eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        // When a key is repeated, its last value wins.
        out.insert_or_assign(url_decode_component(key), url_decode_component(value));
    }
    return out;
}

std::optional<nlohmann::json> parse_jwt_claims(std::string_view token) {
    const auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = token.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // Exactly three dot-separated parts are required. In "aa.bb.cc" the dots are at 2 and 5, so
    // the payload is the 2 characters from position 3.
    if (token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
    auto payload = base64::decode(token.substr(first + 1, second - first - 1));
    if (!payload) return std::nullopt;
    auto value = json::parse_value(*payload);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// Tries the places an account id may appear, in fixed order: the flat namespaced key, the nested
// auth object, the top-level claims, then the first organization. An empty or non-text value in
// one place lets the search go on to the next.
std::optional<std::string> extract_openai_account_id(std::string_view token) {
    auto claims = object_claims(token);
    if (!claims) return std::nullopt;
    if (auto flat = non_empty_text(member(*claims, flat_account_claim()))) return flat;
    if (const auto* auth = member(*claims, auth_claim()); auth != nullptr && auth->is_object()) {
        if (auto id = non_empty_text(member(*auth, "chatgpt_account_id"))) return id;
    }
    // "account_id" is only a fallback for a missing "chatgpt_account_id", not for a bad one.
    const nlohmann::json* top = member(*claims, "chatgpt_account_id");
    if (top == nullptr) top = member(*claims, "account_id");
    if (auto id = non_empty_text(top)) return id;
    // Only the first organization is considered; if its id is unusable, the later ones are not
    // tried.
    if (const auto* orgs = member(*claims, "organizations"); orgs != nullptr && orgs->is_array() && !orgs->empty()) {
        if (auto id = non_empty_text(member(orgs->front(), "id"))) return id;
    }
    return std::nullopt;
}

std::optional<std::string> extract_openai_email(std::string_view token) {
    auto claims = object_claims(token);
    if (!claims) return std::nullopt;
    // A top-level text decides on its own, even when it is empty.
    if (const auto* email = member(*claims, "email"); email != nullptr && email->is_string()) {
        return non_empty_text(email);
    }
    // Reached when the top-level email is missing or is not a string.
    if (const auto* profile = member(*claims, profile_claim()); profile != nullptr && profile->is_object()) {
        return non_empty_text(member(*profile, "email"));
    }
    return std::nullopt;
}

std::optional<std::string> extract_openai_plan_type(std::string_view token) {
    auto claims = object_claims(token);
    if (!claims) return std::nullopt;
    if (const auto* auth = member(*claims, auth_claim()); auth != nullptr && auth->is_object()) {
        // A nested string settles the result even when empty, giving none; the top-level claim is
        // consulted only if the nested one is missing or not a string.
        if (const auto* plan = member(*auth, "chatgpt_plan_type"); plan != nullptr && plan->is_string()) {
            return non_empty_text(plan);
        }
    }
    return non_empty_text(member(*claims, "chatgpt_plan_type"));
}

std::optional<std::uint64_t> extract_jwt_expiry_ms(std::string_view token) {
    auto claims = object_claims(token);
    if (!claims) return std::nullopt;
    const auto* exp = member(*claims, "exp");
    if (exp == nullptr) return std::nullopt;
    std::uint64_t seconds = 0;
    // The unsigned test comes first because is_number_integer is also true for unsigned values,
    // and those above the int64 range must not be read as signed. Fractional numbers and numeric
    // strings give none.
    if (exp->is_number_unsigned()) {
        seconds = exp->get<std::uint64_t>();
    } else if (exp->is_number_integer()) {
        const auto v = exp->get<std::int64_t>();
        if (v < 0) return std::nullopt;
        seconds = static_cast<std::uint64_t>(v);
    } else {
        return std::nullopt;
    }
    // Zero counts as no expiry rather than as a time in 1970.
    if (seconds == 0) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Saturates where the multiplication would wrap. An ordinary value such as 1700000000 becomes
    // 1700000000000.
    if (seconds > kMax / 1000) return kMax;
    return seconds * 1000;
}

std::string build_openai_authorize_url(std::string_view base, std::string_view client_id,
                                       std::string_view redirect_uri, std::string_view scope,
                                       std::string_view code_challenge, std::string_view state) {
    // The array order is the order in the URL. "S256" declares that code_challenge is derived from
    // a SHA-256 hash, so the caller must pass the finished challenge, not the verifier.
    const std::array<std::pair<std::string_view, std::string_view>, 10> params = {{
        {"client_id", client_id},
        {"response_type", "code"},
        {"redirect_uri", redirect_uri},
        {"scope", scope},
        {"code_challenge", code_challenge},
        {"code_challenge_method", "S256"},
        {"state", state},
        {"id_token_add_organizations", "true"},
        {"codex_cli_simplified_flow", "true"},
        {"originator", "codex_cli"},
    }};
    std::string url(base);
    // The separator is added unconditionally, so base must not carry a query of its own.
    url += '?';
    bool first = true;
    for (const auto& [key, value] : params) {
        if (!first) url += '&';
        first = false;
        url += plumbing::url::percent_encode(key);
        url += '=';
        url += plumbing::url::percent_encode(value);
    }
    return url;
}

namespace {

// Holds views only, so whatever fills it must outlive the rendering; badge_for uses string
// literals and constants.
struct Badge {
    std::string_view label;
    std::string_view css_class;
    std::string_view icon;
    std::string_view foot;
};

// The strokes use currentColor, so the icon takes its colour from the badge's CSS class. It is
// hidden from screen readers, and the label beside it carries the meaning.
constexpr std::string_view kCheckIcon =
    "<svg width=\"16\" height=\"16\" viewBox=\"0 0 16 16\" aria-hidden=\"true\">"
    "<circle cx=\"8\" cy=\"8\" r=\"7\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.5\"/>"
    "<path d=\"M4.8 8.3l2.1 2.1 4.3-4.6\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.6\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";

constexpr std::string_view kExclamationIcon =
    "<svg width=\"16\" height=\"16\" viewBox=\"0 0 16 16\" aria-hidden=\"true\">"
    "<circle cx=\"8\" cy=\"8\" r=\"7\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.5\"/>"
    "<path d=\"M8 4.4v4.4\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.6\" stroke-linecap=\"round\"/>"
    "<circle cx=\"8\" cy=\"11.3\" r=\"0.95\" fill=\"currentColor\"/></svg>";

constexpr std::string_view kFootConnected = "You can safely close this browser tab and return to VAVEVIV-VEZE.";
constexpr std::string_view kFootRetry = "Return to VAVEVIV-VEZE to retry or cancel sign-in.";

// The badge depends on the status alone.
Badge badge_for(int status) {
    // The class names must match the .badge.is-ok and .badge.is-warn rules in kStyle. Any status
    // other than 200 and 404 falls through to the last case.
    if (status == 200) return {"Connected", "is-ok", kCheckIcon, kFootConnected};
    if (status == 404) return {"Waiting", "is-warn", kExclamationIcon, kFootRetry};
    return {"Action Needed", "is-warn", kExclamationIcon, kFootRetry};
}

// Dark mode redefines only the variables, so a colour written directly into a rule below would
// stay the same in both schemes.
constexpr std::string_view kStyle = R"css(
:root { color-scheme: light dark; --bg: #f4f5f7; --card: #ffffff; --text: #111827; --muted: #4b5563;
  --rule: #e5e7eb; --ok-fg: #059669; --ok-bg: #d1fae5; --warn-fg: #d97706; --warn-bg: #fef3c7; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #0b0d12; --card: #161a22; --text: #f3f4f6; --muted: #9ca3af; --rule: #262b36;
    --ok-fg: #34d399; --ok-bg: rgba(52, 211, 153, 0.14); --warn-fg: #fbbf24; --warn-bg: rgba(251, 191, 36, 0.14); }
}
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  padding: 24px; background: var(--bg); color: var(--text);
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif; }
.card { width: 100%; max-width: 440px; background: var(--card); border-radius: 16px; padding: 28px;
  box-shadow: 0 10px 30px rgba(0, 0, 0, 0.08); }
.top { display: flex; align-items: center; justify-content: space-between; margin-bottom: 20px; }
.brand { font-weight: 700; letter-spacing: 0.04em; font-size: 13px; }
.badge { display: inline-flex; align-items: center; gap: 6px; padding: 4px 10px; border-radius: 999px;
  font-size: 12px; font-weight: 600; }
.badge.is-ok { color: var(--ok-fg); background: var(--ok-bg); }
.badge.is-warn { color: var(--warn-fg); background: var(--warn-bg); }
h1 { font-size: 22px; margin: 0 0 8px; }
p { margin: 0; line-height: 1.5; color: var(--muted); }
hr { border: 0; border-top: 1px solid var(--rule); margin: 20px 0 14px; }
.foot { font-size: 13px; }
)css";

} // namespace

std::string render_oauth_callback_html(int status, std::string_view heading, std::string_view message) {
    const Badge badge = badge_for(status);
    // Heading and message come from the caller and are escaped before they enter the markup. The
    // badge parts and the style are inserted as they are, so they must remain constants of this
    // code.
    const std::string h = escape_html(heading);
    const std::string m = escape_html(message);
    std::string page;
    // Only a starting capacity; longer pages still grow as needed.
    page.reserve(4096);
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<meta name=\"color-scheme\" content=\"light dark\">\n";
    page += "<title>" + h + " \u2014 VAVEVIV-VEZE</title>\n";
    page += "<style>";
    page += kStyle;
    page += "</style>\n</head>\n<body>\n";
    page += "<main class=\"card\" role=\"status\" aria-live=\"polite\">\n";
    page += "<div class=\"top\"><span class=\"brand\">VAVEVIV-VEZE</span>";
    page += "<span class=\"badge ";
    page += badge.css_class;
    page += "\">";
    page += badge.icon;
    page += "<span>";
    page += badge.label;
    page += "</span></span></div>\n";
    page += "<h1>" + h + "</h1>\n";
    page += "<p>" + m + "</p>\n";
    page += "<hr>\n<p class=\"foot\">";
    page += badge.foot;
    page += "</p>\n</main>\n</body>\n</html>\n";
    return page;
}

} // namespace dz::plumbing::oauth_pkce
