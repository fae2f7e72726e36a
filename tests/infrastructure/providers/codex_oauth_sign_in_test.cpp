// ctest-labels: s02
// ctest-resource-lock: port_1455
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/providers/codex_oauth.hpp"
#include "infrastructure/providers/codex_oauth_http.hpp"
#include "support/fake_oauth_server.hpp"
#include "plumbing/base64.hpp"
#include "plumbing/oauth_pkce.hpp"
#include "plumbing/openai_oauth_settings.hpp"
#include "plumbing/sha256.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace settings = dz::plumbing::openai_oauth_settings;
using namespace std::chrono_literals;
using dz::domain::interfaces::SignInOutcome;
using dz::domain::types::CancellationToken;
using dz::infrastructure::CodexAccountStore;
using dz::testing::jwt_with;
using nlohmann::json;

namespace {

sockaddr_in loopback_1455() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(1455);
    return addr;
}

// Another program holding the port: a listening socket on 127.0.0.1:1455.
class PortHolder {
public:
    PortHolder() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto addr = loopback_1455();
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
    }
    ~PortHolder() { release(); }
    bool bound() const { return bound_; }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

bool port_is_free() {
    PortHolder probe;
    return probe.bound();
}

// The "browser": one connection, the raw request, everything the listener answers.
std::string browse(const std::string& raw) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto addr = loopback_1455();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "connect failed";
    }
    if (!raw.empty()) (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

// A local program that connects to the listener and sends nothing.
class IdleConnection {
public:
    IdleConnection() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto addr = loopback_1455();
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~IdleConnection() { ::close(fd_); }
    IdleConnection(const IdleConnection&) = delete;
    IdleConnection& operator=(const IdleConnection&) = delete;
    bool connected() const { return connected_; }
    // Whether the listener has closed it (an end of stream is waiting), without blocking.
    bool dropped() const {
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string get(const std::string& target, const std::string& host = "localhost:1455") {
    return browse("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: text/html\r\n\r\n");
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

bool all_of_set(std::string_view text, std::string_view set) { return text.find_first_not_of(set) == std::string_view::npos; }

// The value of `key` in a URL's query, up to the next "&".
std::string query_value(const std::string& url, const std::string& key) {
    const auto at = url.find("&" + key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 2;
    return url.substr(start, url.find('&', start) - start);
}

class CodexSignInTest : public ::testing::Test {
protected:
    dz::testing::TempDir dir;
    dz::testing::FakeOAuthServer fake;
    dz::testing::ScopedEnv env;
    fs::path path = dir.path() / "home" / ".vaveviv" / "accounts.json";
    std::atomic<int> sleeps{0};
    std::function<void()> on_sleep;
    CodexAccountStore::Options options;

    void SetUp() override {
        fake.point_env_here(env);
        options.timings.sign_in_deadline = 30s;
        options.timings.request_read_limit = 5s;
        options.sleep = [this](std::chrono::milliseconds) {
            ++sleeps;
            if (on_sleep) on_sleep();
        };
    }
    void TearDown() override { EXPECT_TRUE(port_is_free()); }

    CodexAccountStore store() const { return CodexAccountStore(path, options); }

    struct Run {
        std::future<SignInOutcome> outcome;
        std::shared_future<std::string> url;
        std::string state;
        std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    };

    Run start(CancellationToken token = {}) {
        Run run;
        auto promise = std::make_shared<std::promise<std::string>>();
        run.url = promise->get_future().share();
        run.outcome = store().sign_in_async(token, [promise, calls = run.calls](std::string url) {
            ++*calls;
            promise->set_value(std::move(url));
        });
        return run;
    }
    // Waits for the URL to be handed over and reads the state out of it.
    void await_url(Run& run) {
        ASSERT_EQ(run.url.wait_for(20s), std::future_status::ready);
        const std::string state = query_value(run.url.get(), "state");
        ASSERT_EQ(state.size(), 32u);
        ASSERT_TRUE(all_of_set(state, "0123456789abcdef")) << state;
        run.state = state;
    }
    SignInOutcome finish(Run& run) {
        if (run.outcome.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "sign-in did not end";
            return std::unexpected(dz::Error::text("hung"));
        }
        return run.outcome.get();
    }
    SignInOutcome complete_with_code(Run& run, const std::string& code = "c1") {
        await_url(run);
        if (run.state.empty()) return std::unexpected(dz::Error::text("no state"));
        const std::string reply = get("/auth/callback?code=" + code + "&state=" + run.state);
        EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
        return finish(run);
    }
};

TEST_F(CodexSignInTest, SignsInThroughTheBrowserAndStoresTheAccount) {
    Run run = start();
    await_url(run);
    ASSERT_FALSE(run.state.empty());
    const std::string url = run.url.get();
    const std::string challenge = query_value(url, "code_challenge");
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_TRUE(all_of_set(challenge, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")) << challenge;
    EXPECT_EQ(url, std::string(settings::kAuthorizeEndpoint) + "?client_id=" + std::string(settings::kClientId) +
                       "&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
                       "&scope=openid%20profile%20email%20offline_access&code_challenge=" + challenge +
                       "&code_challenge_method=S256&state=" + run.state +
                       "&id_token_add_organizations=true&codex_cli_simplified_flow=true&originator=codex_cli");

    const std::string icon = get("/favicon.ico");
    EXPECT_EQ(status_line(icon), "HTTP/1.1 404 Not Found");
    EXPECT_NE(icon.find("<span>Waiting</span>"), std::string::npos);

    const std::string wrong = get("/auth/callback?code=c0&state=" + std::string(32, '0'));
    EXPECT_EQ(status_line(wrong), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(wrong.find("<h1>Invalid state</h1>"), std::string::npos);

    const std::string ok = get("/auth/callback?code=c1&state=" + run.state);
    const auto split = ok.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(ok.substr(0, split + 4), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                       "Cache-Control: no-store\r\nContent-Length: " +
                                           std::to_string(ok.size() - split - 4) + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(ok.find("You&#39;re connected"), std::string::npos);
    EXPECT_NE(ok.find("<span>Connected</span>"), std::string::npos);

    auto result = finish(run);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["created"], true);
    EXPECT_EQ((*result)["accessChecked"], true);
    EXPECT_EQ((*result)["modelCount"], 3);
    EXPECT_EQ((*result)["saved"], true);
    EXPECT_EQ((*result)["account"], json::parse(R"({"id":"acct-1","label":"new@x.io"})"));
    EXPECT_EQ(run.calls->load(), 1);

    const auto exchanges = fake.token_requests();
    ASSERT_EQ(exchanges.size(), 1u);
    const auto form = dz::plumbing::oauth_pkce::parse_query_params(exchanges[0].body);
    EXPECT_EQ(exchanges[0].body.substr(0, exchanges[0].body.find("&code_verifier=")),
              "grant_type=authorization_code&client_id=" + std::string(settings::kClientId) +
                  "&code=c1&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback");
    EXPECT_EQ(form.at("code_verifier").size(), 43u);
    EXPECT_EQ(dz::plumbing::base64::encode_url(dz::plumbing::sha256(form.at("code_verifier"))), challenge);

    const auto lists = fake.model_requests();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].header("Accept"), "application/json");
    EXPECT_EQ(lists[0].header("originator"), "codex_cli");
    EXPECT_EQ(lists[0].header("Authorization"), "Bearer " + jwt_with({{"exp", 4102444800}}));
    EXPECT_EQ(lists[0].header("ChatGPT-Account-ID"), "acct-1");

    auto data = store().try_load_accounts_store();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->accounts.size(), 1u);
    EXPECT_EQ(data->active_id, "acct-1");
    EXPECT_EQ(data->accounts[0].refresh_token, "refresh-2");

    EXPECT_TRUE(port_is_free());
    Run again = start();
    auto second = complete_with_code(again, "c2");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ((*second)["created"], false);
    EXPECT_EQ(store().try_load_accounts_store()->accounts.size(), 1u);
}

TEST_F(CodexSignInTest, AnErrorCallbackEndsTheSignInWithItsEscapedDescription) {
    struct Case {
        std::string query;
        std::string shown;
        std::string error;
    };
    const Case cases[] = {
        {"error=access_denied&error_description=%3Cb%3EBad%3C%2Fb%3E+%26+%22x%22", "<p>&lt;b&gt;Bad&lt;/b&gt; &amp; &quot;x&quot;</p>",
         "ChatGPT sign-in failed: <b>Bad</b> & \"x\""},
        {"error=access_denied", "<p>access_denied</p>", "ChatGPT sign-in failed: access_denied"},
        {"error=&code=c1", "<p></p>", "ChatGPT sign-in failed: "},
    };
    for (const auto& c : cases) {
        Run run = start();
        await_url(run);
        const std::string reply = get("/auth/callback?" + c.query + "&state=" + run.state);
        EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
        EXPECT_NE(reply.find("<h1>Sign-in cancelled</h1>"), std::string::npos);
        EXPECT_NE(reply.find(c.shown), std::string::npos) << reply;
        EXPECT_EQ(reply.find("<b>Bad</b>"), std::string::npos);
        auto result = finish(run);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
        EXPECT_TRUE(port_is_free());
    }
    EXPECT_TRUE(fake.token_requests().empty());
}

TEST_F(CodexSignInTest, RequestsThatAreNotTheCallbackLeaveTheWaitRunning) {
    options.timings.request_read_limit = 200ms;
    Run run = start();
    await_url(run);
    // An idle connection is dropped without an answer once the read limit passes.
    EXPECT_EQ(browse(""), "");
    EXPECT_EQ(status_line(get("/auth/callback?code=&state=" + run.state)), "HTTP/1.1 400 Bad Request");
    const std::string foreign = get("/auth/callback?code=c1&state=" + run.state, "evil.example:1455");
    EXPECT_EQ(status_line(foreign), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(foreign.find("<h1>Invalid state</h1>"), std::string::npos);
    EXPECT_EQ(status_line(browse("garbage\r\n\r\n")), "HTTP/1.1 404 Not Found");
    const std::string spaced = browse("PUT \t  /auth/callback?state=" + run.state + "&code=\t HTTP/1.1\r\n\r\n");
    EXPECT_NE(spaced.find("<h1>Missing code</h1>"), std::string::npos) << spaced;
    EXPECT_EQ(status_line(get("/auth/callbackx?code=c1")), "HTTP/1.1 400 Bad Request");
    // Any method, no Host header, a path that merely begins with the callback's.
    const std::string ok = browse("POST /auth/callback/extra?state=" + run.state + "&code=c9 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(ok), "HTTP/1.1 200 OK");
    auto result = finish(run);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(fake.token_requests().size(), 1u);
    EXPECT_NE(fake.token_requests()[0].body.find("&code=c9&"), std::string::npos);
}

// A connection that sends nothing is read on its own: the browser's requests, coming after
// it, are answered while the idle one still waits for its read deadline (5 s here), so the
// redirect is not held back by it.
TEST_F(CodexSignInTest, AnIdleConnectionDoesNotHoldBackTheRedirect) {
    Run run = start();
    await_url(run);
    IdleConnection bystander;
    ASSERT_TRUE(bystander.connected());
    EXPECT_EQ(status_line(get("/favicon.ico")), "HTTP/1.1 404 Not Found");
    EXPECT_FALSE(bystander.dropped()) << "the answer waited for the idle connection's read deadline";
    const std::string reply = get("/auth/callback?code=c1&state=" + run.state);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    auto result = finish(run);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(bystander.dropped()) << "the end of the sign-in closes what was still being read";
}

// Eight connections are read at once; a ninth waits in the queue until one of them is done
// (here: dropped at its read deadline), and is then answered.
TEST_F(CodexSignInTest, AtMostEightConnectionsAreReadAtOnce) {
    options.timings.request_read_limit = 1s;
    Run run = start();
    await_url(run);
    std::vector<std::unique_ptr<IdleConnection>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<IdleConnection>());
        ASSERT_TRUE(idle.back()->connected());
    }
    // A request that does not end the sign-in, so that nothing else closes the idle ones.
    EXPECT_EQ(status_line(get("/favicon.ico")), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(std::ranges::any_of(idle, [](const auto& c) { return c->dropped(); }))
        << "the ninth connection was read while eight others were";
    EXPECT_EQ(status_line(get("/auth/callback?code=c1&state=" + run.state)), "HTTP/1.1 200 OK");
    auto result = finish(run);
    ASSERT_TRUE(result) << result.error().message;
}

TEST_F(CodexSignInTest, APortHeldByAnotherProgramGivesSixAttemptsAndTheSystemsText) {
    PortHolder holder;
    ASSERT_TRUE(holder.bound());
    Run run = start();
    auto result = finish(run);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Could not start local sign-in listener on 127.0.0.1:1455: Address already in use");
    EXPECT_EQ(sleeps.load(), 5);
    EXPECT_EQ(run.calls->load(), 0);
    holder.release();
}

TEST_F(CodexSignInTest, APortFreedDuringTheAttemptsIsTaken) {
    PortHolder holder;
    ASSERT_TRUE(holder.bound());
    on_sleep = [&] {
        if (sleeps.load() == 2) holder.release();
    };
    CancellationToken token;
    Run run = start(token);
    await_url(run);
    EXPECT_EQ(sleeps.load(), 2);
    token.cancel();
    auto result = finish(run);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "ChatGPT sign-in was cancelled.");
}

TEST_F(CodexSignInTest, AnAlreadyCancelledTokenEndsBeforeBinding) {
    PortHolder holder;  // a bind attempt would fail differently
    CancellationToken token;
    token.cancel();
    Run run = start(token);
    auto result = finish(run);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "ChatGPT sign-in was cancelled.");
    EXPECT_EQ(sleeps.load(), 0);
    EXPECT_EQ(run.calls->load(), 0);
    holder.release();
}

TEST_F(CodexSignInTest, CancellingOrRunningOutOfTimeWhileWaiting) {
    CancellationToken token;
    Run cancelled = start(token);
    await_url(cancelled);
    token.cancel();
    auto c = finish(cancelled);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, "ChatGPT sign-in was cancelled.");
    EXPECT_TRUE(port_is_free());

    options.timings.sign_in_deadline = 200ms;
    Run late = start();
    auto t = finish(late);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, "ChatGPT sign-in timed out after 3 minutes.");
    EXPECT_EQ(late.calls->load(), 1);
    EXPECT_TRUE(fake.token_requests().empty());
}

TEST_F(CodexSignInTest, TokenEndpointFailuresEndTheSignIn) {
    struct Case {
        dz::testing::FakeOAuthServer::Reply reply;
        std::string error;
    };
    const Case cases[] = {
        {{400, R"({"error":"invalid_grant"})"}, R"(OpenAI token exchange failed (400 Bad Request): {"error":"invalid_grant"})"},
        {{200, std::string(1048577, ' ')}, "OAuth response exceeded 1048576 byte cap"},
        {{200, "[1,"}, "Invalid token JSON: EOF while parsing a value at line 1 column 3"},
        {{200, R"({"access_token":""})"}, "OpenAI token response did not contain access_token."},
    };
    for (const auto& c : cases) {
        fake.set_token_reply(c.reply);
        Run run = start();
        auto result = complete_with_code(run);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(CodexSignInTest, AnUnreachableTokenEndpointIsASendingFailure) {
    env.set("VAVEVIV_OPENAI_TOKEN_URL", "http://127.0.0.1:1/oauth/token");
    Run run = start();
    auto result = complete_with_code(run);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("OpenAI token exchange request failed: ")) << result.error().message;
}

TEST_F(CodexSignInTest, TheModelListCheckNeverEndsTheSignIn) {
    struct Case {
        dz::testing::FakeOAuthServer::Reply reply;
        bool checked;
        int count;
    };
    const Case cases[] = {
        {{401, R"({"detail":"no"})"}, false, 0},
        {{200, "[" + std::string("{},{},{},{},{},{},{},{},{},{},{},") + "{}]"}, true, 12},
        {{200, R"({"data":[1,2]})"}, true, 0},
        {{200, "not json"}, false, 0},
    };
    for (const auto& c : cases) {
        fake.set_model_reply(c.reply);
        Run run = start();
        auto result = complete_with_code(run);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ((*result)["accessChecked"], c.checked) << c.reply.body;
        EXPECT_EQ((*result)["modelCount"], c.count) << c.reply.body;
    }
}

TEST_F(CodexSignInTest, AStoreThatCannotBeLoadedEndsTheSignInAfterTheExchange) {
    dir.write("home/.vaveviv/accounts.json", R"({"accounts":[]})");
    Run run = start();
    auto result = complete_with_code(run);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Corrupt accounts store: missing field `version` at line 1 column 15");
    EXPECT_EQ(fake.token_requests().size(), 1u);
}

} // namespace
