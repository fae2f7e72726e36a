// ctest-labels: s02
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plumbing/base64.hpp"
#include "plumbing/oauth_pkce.hpp"
#include "plumbing/openai_oauth_settings.hpp"

namespace b64 = dz::plumbing::base64;
namespace pkce = dz::plumbing::oauth_pkce;

namespace {

// Puts the claim namespace in front of a suffix, so the tables below follow the constant if it
// changes.
std::string ns(std::string_view suffix) {
    return std::string(dz::plumbing::openai_oauth_settings::kClaimNamespace) + std::string(suffix);
}

// A token whose payload is `payload_json`; the signature is never looked at.
std::string token_with(const std::string& payload_json) {
    // The header and signature are fixed text; only the middle part varies. It is encoded as
    // base64url because that is the form parse_jwt_claims decodes.
    return "eyJhbGciOiJub25lIn0." + b64::encode_url(payload_json) + ".c2ln";
}

TEST(OAuthPkceUrlComponent, DecodesPercentAndPlusAndKeepsStrayPercents) {
    struct Case {
        std::string text;
        std::string decoded;
    };
    // A percent sign without two hex digits after it is kept as text. In "%%41" the first percent
    // is followed by "%4", so it stays, and reading goes on one character later, where "%41" gives
    // "A". "%FF" decodes to a byte that is not valid UTF-8 and comes out as the replacement
    // character U+FFFD, while "%e2%82%ac" forms one valid three-byte character.
    const Case cases[] = {
        {"a+b", "a b"},
        {"%2B", "+"},
        {"%zz", "%zz"},
        {"%4", "%4"},
        {"%", "%"},
        {"100%", "100%"},
        {"%41%42", "AB"},
        {"%4a%4A", "JJ"},
        {"%FF", "\xEF\xBF\xBD"},
        {"%e2%82%ac", "\xE2\x82\xAC"},
        {"%%41", "%A"},
    };
    for (const auto& c : cases) EXPECT_EQ(pkce::url_decode_component(c.text), c.decoded) << c.text;
}

TEST(OAuthPkceHex, LowerCaseMostSignificantFirst) {
    // The length 4 is passed because the text starts with a zero byte; built from the bare
    // pointer, the string would be empty.
    EXPECT_EQ(pkce::encode_hex_lower(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    EXPECT_EQ(pkce::encode_hex_lower(std::string(16, '\xab')).size(), 32u);
    EXPECT_EQ(pkce::encode_hex_lower(std::string()), "");
}

TEST(OAuthPkceQuery, ReadsPairsInKeyOrderAndLastOneWins) {
    using Map = pkce::QueryMap;
    struct Case {
        std::string text;
        Map expected;
    };
    // Leading question marks are dropped and everything from '#' on is ignored, so "state=evil"
    // never replaces "xyz". A pair splits at its first '=' only, which leaves "1=2" as the value
    // of x. Decoding comes after the splitting: "%26" becomes an '&' inside the value and does not
    // start a new pair. A key without '=' gets an empty value, empty pairs vanish, and an empty
    // key is kept.
    const Case cases[] = {
        {"?code=abc&state=xyz#state=evil", Map{{"code", "abc"}, {"state", "xyz"}}},
        {"a&b=", Map{{"a", ""}, {"b", ""}}},
        {"a=1&a=2", Map{{"a", "2"}}},
        {"&&", Map{}},
        {"", Map{}},
        {"x=1=2", Map{{"x", "1=2"}}},
        {"??a=1", Map{{"a", "1"}}},
        {"=v", Map{{"", "v"}}},
        {"a%20b=c+d%26", Map{{"a b", "c d&"}}},
        {"#a=1", Map{}},
    };
    for (const auto& c : cases) EXPECT_EQ(pkce::parse_query_params(c.text), c.expected) << c.text;
}

TEST(OAuthPkceClaims, NeedExactlyThreePartsAndAJsonPayload) {
    const std::string payload = b64::encode_url(std::string(R"({"a":1})"));
    EXPECT_EQ(pkce::parse_jwt_claims("h." + payload + ".s"), nlohmann::json({{"a", 1}}));
    // The third part may be empty, but its dot must be there. The next three checks give one, two
    // and four parts, and each is refused.
    EXPECT_EQ(pkce::parse_jwt_claims("h." + payload + "."), nlohmann::json({{"a", 1}}));
    EXPECT_EQ(pkce::parse_jwt_claims(payload), std::nullopt);
    EXPECT_EQ(pkce::parse_jwt_claims("h." + payload), std::nullopt);
    EXPECT_EQ(pkce::parse_jwt_claims("h." + payload + ".s.t"), std::nullopt);
    // '*' is not in the base64url alphabet, so the payload fails at decoding; the next line
    // decodes well and fails at the JSON step. Both give nullopt, and neither throws.
    EXPECT_EQ(pkce::parse_jwt_claims("h.*.s"), std::nullopt);
    EXPECT_EQ(pkce::parse_jwt_claims("h." + b64::encode_url(std::string("not json")) + ".s"), std::nullopt);
}

TEST(OAuthPkceClaims, ANonObjectPayloadGivesNothingToTheExtractors) {
    // An array is valid JSON, so parse_jwt_claims returns it. Each extractor must then see that it
    // is not an object before looking up a key, and must not search the objects inside it: the
    // email in the second element is not found.
    const std::string token = token_with(R"(["a",{"email":"x@y.z"}])");
    EXPECT_EQ(pkce::parse_jwt_claims(token), nlohmann::json::parse(R"(["a",{"email":"x@y.z"}])"));
    EXPECT_EQ(pkce::extract_openai_account_id(token), std::nullopt);
    EXPECT_EQ(pkce::extract_openai_email(token), std::nullopt);
    EXPECT_EQ(pkce::extract_openai_plan_type(token), std::nullopt);
    EXPECT_EQ(pkce::extract_jwt_expiry_ms(token), std::nullopt);
}

TEST(OAuthPkceClaims, AccountIdTakesTheFirstNonEmptySourceInOrder) {
    struct Case {
        nlohmann::json claims;
        std::optional<std::string> expected;
    };
    // The sources are tried in this order: the flat namespaced key, the id inside the auth claim,
    // the top-level id, then the organizations. An empty string or a value of the wrong type moves
    // the search on to the next source. Of the organizations only the first entry counts: where it
    // has no "id", the "org-2" behind it is not used and the result is nullopt.
    const Case cases[] = {
        {{{ns("/auth.chatgpt_account_id"), "flat"}, {ns("/auth"), {{"chatgpt_account_id", "auth"}}}}, "flat"},
        {{{ns("/auth.chatgpt_account_id"), ""}, {ns("/auth"), {{"chatgpt_account_id", "auth"}}}}, "auth"},
        {{{ns("/auth"), {{"chatgpt_account_id", ""}}}, {"chatgpt_account_id", "top"}}, "top"},
        {{{"account_id", "plain"}}, "plain"},
        // A present but unusable "chatgpt_account_id" is not replaced by "account_id".
        {{{"chatgpt_account_id", 5}, {"account_id", "plain"}, {"organizations", {{{"id", "org-1"}}}}}, "org-1"},
        {{{"chatgpt_account_id", ""}, {"account_id", "plain"}}, std::nullopt},
        {{{"organizations", {{{"name", "no id"}}, {{"id", "org-2"}}}}}, std::nullopt},
        {{{"organizations", nlohmann::json::array()}}, std::nullopt},
        {{{ns("/auth"), "not an object"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each claims object goes through a whole token, so the splitting, decoding and JSON
        // parsing run along with the lookup.
        EXPECT_EQ(pkce::extract_openai_account_id(token_with(c.claims.dump())), c.expected) << c.claims.dump();
    }
}

TEST(OAuthPkceClaims, EmailAtTheTopDecidesEvenWhenEmpty) {
    struct Case {
        nlohmann::json claims;
        std::optional<std::string> expected;
    };
    // The top-level email decides as soon as it is a string, so an empty one gives nullopt
    // although the profile has an address. The number 7 is not a string, so there the profile is
    // asked. This differs from the account id, where an empty string moves on to the next source.
    const Case cases[] = {
        {{{"email", "top@x.io"}, {ns("/profile"), {{"email", "profile@x.io"}}}}, "top@x.io"},
        {{{"email", ""}, {ns("/profile"), {{"email", "profile@x.io"}}}}, std::nullopt},
        {{{"email", 7}, {ns("/profile"), {{"email", "profile@x.io"}}}}, "profile@x.io"},
        {{{ns("/profile"), {{"email", ""}}}}, std::nullopt},
        {{{"sub", "1"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pkce::extract_openai_email(token_with(c.claims.dump())), c.expected) << c.claims.dump();
    }
}

TEST(OAuthPkceClaims, PlanTypeInTheAuthClaimDecidesWhenItIsText) {
    struct Case {
        nlohmann::json claims;
        std::optional<std::string> expected;
    };
    // An empty string in the auth claim ends the search with nullopt and hides the top-level
    // "free". The number 1 does not count as text, so the top-level value is used.
    const Case cases[] = {
        {{{ns("/auth"), {{"chatgpt_plan_type", "plus"}}}, {"chatgpt_plan_type", "free"}}, "plus"},
        {{{ns("/auth"), {{"chatgpt_plan_type", ""}}}, {"chatgpt_plan_type", "free"}}, std::nullopt},
        {{{ns("/auth"), {{"chatgpt_plan_type", 1}}}, {"chatgpt_plan_type", "free"}}, "free"},
        {{{"chatgpt_plan_type", ""}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pkce::extract_openai_plan_type(token_with(c.claims.dump())), c.expected) << c.claims.dump();
    }
}

TEST(OAuthPkceClaims, ExpiryInMillisecondsSaturating) {
    struct Case {
        // Kept as raw JSON text and not as a number, because the spelling matters: "1.5" and "1e3"
        // are read as floating point by the JSON library, and the quoted value is a string.
        std::string exp;
        std::optional<std::uint64_t> expected;
    };
    // Only positive whole numbers count, and the seconds are multiplied by 1000. 18446744073709551
    // gives 18446744073709551000, just below the uint64 maximum of 18446744073709551615. One
    // second more would give 18446744073709552000, so the result stays at the maximum and does not
    // wrap to a small, long past time. 100000000000000000000 does not fit a uint64 at all, is read
    // as a double and so gives nullopt.
    const Case cases[] = {
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"\"1700000000\"", std::nullopt},
        {"100000000000000000000", std::nullopt},
        {"1700000000", 1700000000000ull},
        {"18446744073709551", 18446744073709551000ull},
        {"18446744073709552", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        // The number is spliced in as text, since passing it through a json value could change its
        // spelling.
        EXPECT_EQ(pkce::extract_jwt_expiry_ms(token_with(R"({"exp":)" + c.exp + "}")), c.expected) << c.exp;
    }
    EXPECT_EQ(pkce::extract_jwt_expiry_ms(token_with(R"({"iat":1})")), std::nullopt);
}

TEST(OAuthPkceAuthorizeUrl, TenParametersInTheirOrderEncoded) {
    // The whole address is compared, so a change in the order of the parameters fails here too.
    // Blanks in the scope must become %20, not '+', and the ':' and '/' of the redirect address
    // are encoded, while '-' and '_' in the challenge pass unchanged.
    EXPECT_EQ(pkce::build_openai_authorize_url("https://id.example/oauth/authorize", "app_X", "http://localhost:1455/auth/callback",
                                               "openid profile email offline_access", "ch-_", "5a"),
              "https://id.example/oauth/authorize?client_id=app_X&response_type=code"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
              "&scope=openid%20profile%20email%20offline_access&code_challenge=ch-_"
              "&code_challenge_method=S256&state=5a&id_token_add_organizations=true"
              "&codex_cli_simplified_flow=true&originator=codex_cli");
}

TEST(OAuthPkceHtml, EscapesTheFiveCharactersAmpersandFirst) {
    // The ampersand has to be replaced first. Were it last, the "&lt;" just made from '<' would
    // turn into "&amp;lt;".
    EXPECT_EQ(pkce::escape_html(R"(<a href="x">Tom & Jerry's</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
    // Text that already looks escaped gets no special treatment and is escaped again, so the
    // browser shows exactly the characters passed in.
    EXPECT_EQ(pkce::escape_html("&lt;"), "&amp;lt;");
}

TEST(OAuthPkceHtml, BadgeFollowsTheStatusAndTextsAreEscaped) {
    struct Case {
        int status;
        std::string label;
        std::string css;
        std::string foot;
    };
    // 200 gives the good badge and 404 has a label of its own, while 400 and 500 share "Action
    // Needed". The closing line depends only on whether the badge is good.
    const Case cases[] = {
        {200, "Connected", "badge is-ok", "You can safely close this browser tab and return to VAVEVIV-VEZE."},
        {404, "Waiting", "badge is-warn", "Return to VAVEVIV-VEZE to retry or cancel sign-in."},
        {400, "Action Needed", "badge is-warn", "Return to VAVEVIV-VEZE to retry or cancel sign-in."},
        {500, "Action Needed", "badge is-warn", "Return to VAVEVIV-VEZE to retry or cancel sign-in."},
    };
    for (const auto& c : cases) {
        // Both texts hold characters that need escaping, so a place in the page that inserts them
        // raw shows up in the checks below.
        const std::string page = pkce::render_oauth_callback_html(c.status, "You're <b>in</b>", "A & B");
        EXPECT_NE(page.find("<span>" + c.label + "</span>"), std::string::npos) << c.status;
        EXPECT_NE(page.find("class=\"" + c.css + "\""), std::string::npos) << c.status;
        EXPECT_NE(page.find("<p class=\"foot\">" + c.foot + "</p>"), std::string::npos) << c.status;
        EXPECT_NE(page.find("<title>You&#39;re &lt;b&gt;in&lt;/b&gt; \u2014 VAVEVIV-VEZE</title>"), std::string::npos);
        EXPECT_NE(page.find("<h1>You&#39;re &lt;b&gt;in&lt;/b&gt;</h1>"), std::string::npos);
        EXPECT_NE(page.find("<p>A &amp; B</p>"), std::string::npos);
        // The title text appears in more than one place, so finding an escaped copy is not enough;
        // no raw copy may be left anywhere.
        EXPECT_EQ(page.find("<b>in</b>"), std::string::npos);
        EXPECT_NE(page.find("aria-live=\"polite\""), std::string::npos);
        EXPECT_NE(page.find("prefers-color-scheme: dark"), std::string::npos);
        EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
    }
}

} // namespace
