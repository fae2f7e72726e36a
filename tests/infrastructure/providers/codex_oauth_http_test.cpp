// ctest-labels: s02
#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/providers/codex_oauth.hpp"
#include "infrastructure/providers/codex_oauth_http.hpp"
#include "infrastructure/net/curl_http_client.hpp"
#include "support/fake_oauth_server.hpp"
#include "infrastructure/providers/http_provider_helpers.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/openai_oauth_settings.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
namespace http = dz::infrastructure::codex_oauth_http;
namespace settings = dz::plumbing::openai_oauth_settings;
using namespace std::chrono_literals;
using dz::domain::types::ChatGptAccountCredentials;
using dz::domain::types::ChatGptAccountStoreData;
using dz::domain::types::ChatGptFreshCredentials;
using dz::infrastructure::CodexAccountStore;
using dz::infrastructure::RefreshWait;
using dz::testing::jwt_with;
using nlohmann::json;

namespace {

constexpr std::uint64_t kExchangeNow = 1'700'000'000'000;
const std::string kNs(settings::kClaimNamespace);

dz::Result<ChatGptAccountCredentials> parse_token_reply(const json& reply, std::optional<ChatGptAccountCredentials> earlier = {}) {
    return http::parse_token_response(reply, earlier, kExchangeNow);
}

TEST(CodexTokenReply, RefusesRepliesWithoutAnAccessToken) {
    const json replies[] = {json::array({1}), json::object(), json{{"access_token", ""}}, json{{"access_token", 5}},
                            json("text")};
    for (const auto& reply : replies) {
        auto c = parse_token_reply(reply);
        ASSERT_FALSE(c) << reply.dump();
        EXPECT_EQ(c.error().message, "OpenAI token response did not contain access_token.");
    }
}

TEST(CodexTokenReply, ExpiryPrefersTheTokensOwnClaim) {
    struct Case {
        json reply;
        std::uint64_t expires;
    };
    const Case cases[] = {
        {{{"access_token", "opaque"}, {"expires_in", 3600}}, kExchangeNow + 3600000},
        {{{"access_token", jwt_with({{"exp", 1800000000}})}, {"expires_in", 3600}}, 1800000000000ull},
        {{{"access_token", "opaque"}}, kExchangeNow + 3600000},
        {{{"access_token", "opaque"}, {"expires_in", -5}}, kExchangeNow + 3600000},
        {{{"access_token", "opaque"}, {"expires_in", 1.5}}, kExchangeNow + 3600000},
        {{{"access_token", "opaque"}, {"expires_in", 0}}, kExchangeNow},
        {{{"access_token", "opaque"}, {"expires_in", std::numeric_limits<std::uint64_t>::max()}},
         std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        auto creds = parse_token_reply(c.reply);
        ASSERT_TRUE(creds) << creds.error().message;
        EXPECT_EQ(creds->expires_at_ms, c.expires) << c.reply.dump();
        EXPECT_EQ(creds->updated_at_ms, kExchangeNow);
    }
}

TEST(CodexTokenReply, AFirstSignInNamesTheAccountFromItsClaims) {
    const std::string id_token =
        jwt_with({{"email", "me@x.io"}, {kNs + "/auth", {{"chatgpt_account_id", "acct-9"}, {"chatgpt_plan_type", "pro"}}}});
    auto c = parse_token_reply({{"access_token", "a"}, {"refresh_token", "r"}, {"id_token", id_token}});
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->id, "acct-9");
    EXPECT_EQ(c->account_id, "acct-9");
    EXPECT_EQ(c->label, "me@x.io");
    EXPECT_EQ(c->email, "me@x.io");
    EXPECT_EQ(c->plan_type, "pro");
    EXPECT_EQ(c->refresh_token, "r");
    EXPECT_EQ(c->id_token, id_token);
    EXPECT_FALSE(c->limited_until_ms);
    EXPECT_FALSE(c->limit_estimated);

    // The reply's own "email" comes first; the access token is the second source of claims.
    auto from_access = parse_token_reply({{"access_token", jwt_with({{"account_id", "acct-a"}, {"email", "claim@x.io"}})},
                              {"email", "reply@x.io"}});
    ASSERT_TRUE(from_access);
    EXPECT_EQ(from_access->account_id, "acct-a");
    EXPECT_EQ(from_access->label, "reply@x.io");
}

TEST(CodexTokenReply, WithoutAnAccountIdAFirstSignInMakesOneUp) {
    auto c = parse_token_reply({{"access_token", "a"}});
    ASSERT_TRUE(c);
    ASSERT_EQ(c->id.size(), 16u);
    EXPECT_TRUE(c->id.starts_with("acc-")) << c->id;
    EXPECT_EQ(c->id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << c->id;
    EXPECT_EQ(c->label, "ChatGPT Account");
    EXPECT_FALSE(c->account_id);
    auto other = parse_token_reply({{"access_token", "a"}});
    EXPECT_NE(other->id, c->id);
}

TEST(CodexTokenReply, CutsIdAndLabelByCharacters) {
    const std::string long_id = std::string(70, 'i');
    const std::string long_email = std::string(99, 'e') + "\xC3\xA9" + "@x.io";
    auto c = parse_token_reply({{"access_token", jwt_with({{"chatgpt_account_id", long_id}, {"email", long_email}})}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, std::string(64, 'i'));
    EXPECT_EQ(c->account_id, long_id);
    EXPECT_EQ(c->label, std::string(99, 'e') + "\xC3\xA9");
}

TEST(CodexTokenReply, ARefreshKeepsWhatTheReplyLeavesOut) {
    ChatGptAccountCredentials earlier;
    earlier.id = "stored";
    earlier.label = "My label";
    earlier.access_token = "old";
    earlier.refresh_token = "old-refresh";
    earlier.id_token = jwt_with({{"email", "old@x.io"}, {"chatgpt_account_id", "acct-old"}, {"chatgpt_plan_type", "plus"}});
    earlier.limited_until_ms = 99;
    earlier.limit_estimated = true;

    auto kept = parse_token_reply({{"access_token", "new"}}, earlier);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->refresh_token, "old-refresh");
    EXPECT_EQ(kept->id_token, earlier.id_token);
    EXPECT_EQ(kept->account_id, "acct-old");
    EXPECT_EQ(kept->email, "old@x.io");
    EXPECT_EQ(kept->plan_type, "plus");
    EXPECT_EQ(kept->limited_until_ms, 99u);
    EXPECT_TRUE(kept->limit_estimated);

    auto renamed = parse_token_reply({{"access_token", "new"}, {"id_token", jwt_with({{"email", "other@x.io"}, {"account_id", "acct-new"}})}},
                         earlier);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->id, "stored");
    EXPECT_EQ(renamed->label, "My label");
    EXPECT_EQ(renamed->email, "other@x.io");
    EXPECT_EQ(renamed->account_id, "acct-new");

    ChatGptAccountCredentials bare = earlier;
    bare.id_token.reset();
    bare.email = "kept@x.io";
    bare.account_id = "acct-kept";
    auto fallback = parse_token_reply({{"access_token", "opaque"}}, bare);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->email, "kept@x.io");
    EXPECT_EQ(fallback->account_id, "acct-kept");
}

TEST(CodexEndpoints, OverridesMustBeHttpsOrLoopback) {
    dz::testing::ScopedEnv env;
    struct Case {
        std::optional<std::string> token_env;
        std::string token_url;
        std::optional<std::string> base_env;
        std::string base_url;
    };
    const std::string token_default(settings::kTokenEndpoint);
    const std::string base_default(settings::kCodexBaseUrl);
    const Case cases[] = {
        {std::nullopt, token_default, std::nullopt, base_default},
        {"http://auth.example.com/oauth/token", token_default, "http://chat.example.com/b", base_default},
        {"  ", token_default, " \t", base_default},
        {"\xff", token_default, "///", base_default},
        {" https://auth.example.com/t ", "https://auth.example.com/t", "http://127.0.0.1:9/backend///", "http://127.0.0.1:9/backend"},
        {"http://localhost:8/t/", "http://localhost:8/t/", "HTTPS://B.EXAMPLE/", "HTTPS://B.EXAMPLE"},
    };
    for (const auto& c : cases) {
        env.set("VAVEVIV_OPENAI_TOKEN_URL", c.token_env);
        env.set("VAVEVIV_CODEX_BASE_URL", c.base_env);
        EXPECT_EQ(http::resolve_token_url(), c.token_url);
        EXPECT_EQ(http::resolve_codex_base_url(), c.base_url);
    }
}

TEST(CodexBackendRequest, HeadersInOrderWithoutEmptyIds) {
    dz::infrastructure::CurlHttpClient client;
    auto full = http::codex_request_headers(client, "https://b/responses", "tok", "acct", "sess");
    EXPECT_EQ(full.client, &client);
    EXPECT_EQ(full.request.method, dz::domain::interfaces::HttpMethod::Post);
    EXPECT_EQ(full.request.url, "https://b/responses");
    EXPECT_EQ(full.request.headers, (dz::domain::interfaces::HttpHeaders{{"content-type", "application/json"},
                                                                         {"originator", "codex_cli"},
                                                                         {"Authorization", "Bearer tok"},
                                                                         {"ChatGPT-Account-ID", "acct"},
                                                                         {"session_id", "sess"}}));
    auto bare = http::codex_request_headers(client, "https://b/responses", "tok", "", std::nullopt);
    EXPECT_EQ(bare.request.headers, (dz::domain::interfaces::HttpHeaders{
                                        {"content-type", "application/json"}, {"originator", "codex_cli"}, {"Authorization", "Bearer tok"}}));
}

TEST(CodexProviderJson, ReadingErrorsBecomeTransportErrors) {
    using dz::infrastructure::http_provider_helpers::invalid_provider_json_error;
    auto ok = invalid_provider_json_error(dz::plumbing::json::parse_value(R"({"a":1})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["a"], 1);
    auto bad = invalid_provider_json_error(dz::plumbing::json::parse_value("{"));
    ASSERT_FALSE(bad);
    const auto* transport = bad.error().as<dz::domain::types::ProviderError::Transport>();
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->message, "Invalid JSON from provider: EOF while parsing an object at line 1 column 1");
}

TEST(CodexOAuthBits, RandomBytesAndTheCallbackResponseHead) {
    auto a = http::random_bytes_32();
    auto b = http::random_bytes_32();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);

    const std::string bytes = http::callback_response_bytes(404, "Not found", "Waiting for ChatGPT sign-in.");
    const auto split = bytes.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::string page = bytes.substr(split + 4);
    EXPECT_EQ(bytes.substr(0, split + 4), "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
                                          "Cache-Control: no-store\r\nContent-Length: " +
                                              std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(http::callback_response_bytes(200, "h", "m").starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(http::callback_response_bytes(400, "h", "m").starts_with("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_TRUE(http::callback_response_bytes(500, "h", "m").starts_with("HTTP/1.1 500 Bad Request\r\n"));
}

// ---------------------------------------------------------------- refresh against a fake

class CodexRefreshTest : public ::testing::Test {
protected:
    dz::testing::TempDir dir;
    dz::testing::FakeOAuthServer fake;
    dz::testing::ScopedEnv env;
    fs::path path = dir.path() / "accounts.json";
    std::uint64_t now = dz::plumbing::now_epoch_ms();
    CodexAccountStore store{path};

    void SetUp() override { fake.point_env_here(env); }

    ChatGptAccountCredentials account(std::string id, std::optional<std::uint64_t> expires, std::string refresh = "refresh-1") {
        ChatGptAccountCredentials c;
        c.id = std::move(id);
        c.label = "Label " + c.id;
        c.access_token = "old-" + c.id;
        c.refresh_token = std::move(refresh);
        c.expires_at_ms = expires;
        c.account_id = "acct-" + c.id;
        c.limited_until_ms = 5;
        return c;
    }
    void put(std::vector<ChatGptAccountCredentials> accounts, std::optional<std::string> active = {}) {
        ChatGptAccountStoreData data;
        data.accounts = std::move(accounts);
        data.active_id = std::move(active);
        ASSERT_TRUE(store.save_accounts_store(data));
    }
    ChatGptAccountStoreData load() { return store.try_load_accounts_store().value_or(ChatGptAccountStoreData{}); }
};

TEST_F(CodexRefreshTest, ConcurrentCallersWithAnExpiringTokenShareOneRefresh) {
    put({account("a", now + 30000)});
    fake.set_token_delay(100ms);
    auto first = std::async(std::launch::async, [&] { return store.fresh_active_credentials(); });
    auto second = std::async(std::launch::async, [&] { return store.fresh_active_credentials(); });
    auto r1 = first.get();
    auto r2 = second.get();
    ASSERT_TRUE(r1 && *r1) << (r1 ? "none" : r1.error().message);
    ASSERT_TRUE(r2 && *r2) << (r2 ? "none" : r2.error().message);
    const std::string new_token = jwt_with({{"exp", 4102444800}});
    EXPECT_EQ((*r1)->access_token, new_token);
    EXPECT_EQ((*r2)->access_token, new_token);
    EXPECT_EQ((*r1)->account_id, "acct-1");
    const auto requests = fake.token_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "grant_type=refresh_token&client_id=" + std::string(settings::kClientId) +
                                    "&refresh_token=refresh-1");
    EXPECT_EQ(requests[0].content_type, "application/x-www-form-urlencoded");

    const auto stored = *load().find("a");
    EXPECT_EQ(stored.access_token, new_token);
    EXPECT_EQ(stored.refresh_token, "refresh-2");
    EXPECT_EQ(stored.email, "new@x.io");
    EXPECT_EQ(stored.expires_at_ms, 4102444800000ull);
    EXPECT_EQ(stored.label, "Label a");
    EXPECT_EQ(stored.limited_until_ms, 5u);
}

TEST_F(CodexRefreshTest, FreshTokensAndTokensWithoutExpiryNeedNoRequest) {
    put({account("a", now + 120000), account("b", std::nullopt)}, "a");
    auto fresh = store.fresh_active_credentials();
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ(**fresh, (ChatGptFreshCredentials{"old-a", "acct-a"}));
    put({account("a", now + 120000), account("b", std::nullopt)}, "b");
    fresh = store.fresh_active_credentials();
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ((*fresh)->access_token, "old-b");
    EXPECT_TRUE(fake.token_requests().empty());
}

TEST_F(CodexRefreshTest, ARejectedTokenThatWasAlreadyReplacedMakesNoRequest) {
    put({account("a", now + 120000)});
    auto r = store.refresh_credentials("a", std::string("older-token"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->access_token, "old-a");
    EXPECT_TRUE(fake.token_requests().empty());

    auto rejected = store.refresh_credentials("a", std::string("old-a"));
    ASSERT_TRUE(rejected) << rejected.error().message;
    EXPECT_NE(rejected->access_token, "old-a");
    EXPECT_EQ(fake.token_requests().size(), 1u);
}

TEST_F(CodexRefreshTest, ARefreshWhoseCallerStoppedWaitingStillWritesTheStore) {
    put({account("a", now + 1000)});
    fake.set_token_delay(300ms);
    RefreshWait wait;
    wait.deadline = std::chrono::steady_clock::now() + 20ms;
    auto r = store.refresh_credentials("a", std::nullopt, wait);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "TIMEOUT");

    dz::domain::types::CancellationToken token;
    RefreshWait cancelled;
    cancelled.cancel = &token;
    std::thread canceller([&] { token.cancel(); });
    put({account("b", now + 1000)});
    auto c = store.refresh_credentials("b", std::nullopt, cancelled);
    canceller.join();
    if (!c) {
        EXPECT_EQ(c.error().code, "CANCELLED");
    }

    // The refresh writes the store.
    EXPECT_TRUE(dz::testing::wait_until([&] {
        const auto data = load();
        const auto* b = data.find("b");
        return b != nullptr && b->access_token != "old-b";
    }));
}

TEST_F(CodexRefreshTest, FailuresAnswerTheirTexts) {
    put({account("a", now), account("empty", now, "")});
    EXPECT_EQ(store.refresh_credentials("empty", std::nullopt).error().message,
              "ChatGPT session expired and has no refresh token. Sign in again.");
    EXPECT_EQ(store.refresh_credentials("gone", std::nullopt).error().message, "Active ChatGPT account no longer exists.");

    fake.set_token_reply({400, R"({"error":"invalid_grant"})"});
    EXPECT_EQ(store.refresh_credentials("a", std::nullopt).error().message,
              R"(OpenAI token refresh rejected (400 Bad Request): {"error":"invalid_grant"})");
    fake.set_token_reply({200, "not json"});
    EXPECT_EQ(store.refresh_credentials("a", std::nullopt).error().message,
              "Invalid refresh JSON: expected ident at line 1 column 2");
    fake.set_token_reply({200, R"({"token_type":"bearer"})"});
    EXPECT_EQ(store.refresh_credentials("a", std::nullopt).error().message,
              "OpenAI token response did not contain access_token.");
    fake.set_token_reply({200, std::string(1048577, ' ')});
    EXPECT_EQ(store.refresh_credentials("a", std::nullopt).error().message, "OAuth response exceeded 1048576 byte cap");
    EXPECT_EQ(load().find("a")->access_token, "old-a");

    env.set("VAVEVIV_OPENAI_TOKEN_URL", "http://127.0.0.1:1/oauth/token");
    auto unreachable = store.refresh_credentials("a", std::nullopt);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message.starts_with("OpenAI token refresh failed: ")) << unreachable.error().message;
}

TEST_F(CodexRefreshTest, ARefreshReplacesOnlyTheTokenFieldsOfItsAccount) {
    auto other = account("b", now);
    put({account("a", now), other}, "b");
    auto r = store.refresh_credentials("a", std::nullopt);
    ASSERT_TRUE(r) << r.error().message;
    const auto data = load();
    EXPECT_EQ(data.active_id, "b");
    EXPECT_EQ(*data.find("b"), other);
    const auto& a = *data.find("a");
    EXPECT_EQ(a.id, "a");
    EXPECT_EQ(a.label, "Label a");
    EXPECT_EQ(a.limited_until_ms, 5u);
    EXPECT_EQ(a.account_id, "acct-1");
    EXPECT_EQ(a.refresh_token, "refresh-2");
}

TEST_F(CodexRefreshTest, AnUnreadableStoreHasNoCredentialsButARefreshReportsIt) {
    dir.write("accounts.json", "{");
    auto fresh = store.fresh_active_credentials();
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(*fresh);
    auto r = store.refresh_credentials("a", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Corrupt accounts store: EOF while parsing an object at line 1 column 1");
}

TEST_F(CodexRefreshTest, NoAccountMeansNoCredentials) {
    auto fresh = store.fresh_active_credentials();
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(*fresh);
}

} // namespace
