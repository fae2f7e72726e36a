// ctest-labels: s21
// The account-service client against a /bin/sh stand-in for the engine's account mode: framing,
// answers and their error forms, busy limits, deadlines on stepped time, the sign-in address
// check, disconnection, restarts and the ends of the process.
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/engine/AccountClient.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "engine/AccountTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::AccountClient;
using vaveviv::core::AccountResult;
using vaveviv::core::EngineManager;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::testing::eventually;
using vaveviv::testing::kFakeAccountEngine;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;

constexpr std::string_view kAuthority = "auth.example.test";

// An ended process keeps its /proc entry until its parent collects it, so true means that the
// child has been reaped as well.
bool processGone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Time on the main queue is simulated, so deadlines move when a test advances it, while the engine
// is a real child process that needs real time. Tests therefore wait for the process with runUntil
// or eventually before they step the clock. The files under fake are the channel to the script:
// answers and flags go in, and requests.log and start.log come out.
struct AccountClientFixture : ::testing::Test {
    TempFolder temp;
    MainQueue main{MainQueue::Time::simulated};
    std::shared_ptr<AccountClient> client;
    std::vector<std::string> browsers;

    void SetUp() override {
        std::filesystem::create_directories(temp / "home");
        std::filesystem::create_directories(temp / "fake");
        writeFile(temp / "engine.sh", kFakeAccountEngine, true);
        client = make(temp / "engine.sh");
    }
    // The client may already have been released by the test itself.
    void TearDown() override {
        if (client) client->stop("Test over.");
    }

    std::shared_ptr<AccountClient> make(std::optional<std::string> cli) {
        AccountClient::Dependencies deps;
        deps.main = &main;
        deps.engines = EngineManager({temp / "app", temp / "app", temp.path(), false});
        // The TERM value given here is not the one the engine should see: the expected start.log
        // line has dumb in its place, so the client has to override it.
        deps.environment = {{"HOME", temp / "home"},
                            {"PATH", "/usr/bin:/bin"},
                            {"FAKE", temp / "fake"},
                            {"TERM", "xterm-256color"}};
        deps.authorityHost = std::string(kAuthority);
        auto made = AccountClient::create(std::move(deps), std::nullopt, std::move(cli));
        made->onBrowser = [this](const std::string& url) { browsers.push_back(url); };
        return made;
    }
    // The script looks the answer up by the request's method and puts the request's own id in
    // place of @ID@, since the ids are random. The file stays until it is overwritten or removed,
    // so later requests get the same answer. A method without a file gets none and its request
    // stays pending.
    void answer(const std::string& method, std::string_view lines) {
        writeFile(temp / ("fake/" + method), lines);
    }
    void flag(const std::string& name) { writeFile(temp / ("fake/" + name), ""); }
    // An empty slot means that the request is still pending. The completion holds its own share of
    // the slot, so a caller may discard the returned pointer and a late completion still has
    // somewhere to write.
    std::shared_ptr<std::optional<AccountResult>> send(const std::string& method,
                                                       Json params = Json::object()) {
        auto slot = std::make_shared<std::optional<AccountResult>>();
        client->request(method, std::move(params), [slot](AccountResult result) {
            EXPECT_FALSE(slot->has_value()) << "a completion runs once";
            *slot = std::move(result);
        });
        return slot;
    }
    // Runs the main queue until the answer arrives. If none comes, the result is the error "no
    // answer", so a comparison in the test fails instead of an empty optional being read.
    AccountResult call(const std::string& method, Json params = Json::object()) {
        auto slot = send(method, std::move(params));
        main.runUntil([&] { return slot->has_value(); }, 20s);
        return slot->value_or(std::unexpected(std::string("no answer")));
    }
    // Reads the whole log again on each call and returns the requests in the order in which the
    // engine received them.
    std::vector<Json> requests() {
        std::vector<Json> out;
        const auto text = readFile(temp / "fake/requests.log");
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            out.push_back(Json::parse(text.substr(start, end - start)));
            start = end + 1;
        }
        return out;
    }
    // Satisfied by more than count as well, so a test that needs an exact number compares the size
    // afterwards.
    bool waitForRequests(std::size_t count) {
        return eventually(main, [&] { return requests().size() >= count; }, 20s);
    }
};

// The parameters include id, method and v on purpose. Parameters share the top level with the
// client's own keys, so the client's values have to win: method stays rename and not remove, and v
// stays 1 and not 2.
TEST_F(AccountClientFixture, RequestsCarryTheirOwnKeysAndParametersAtTheTop) {
    answer("rename", R"({"v":1,"id":"@ID@","result":{"accounts":[]}})" "\n");
    auto result = call("rename", {{"account", "a1"}, {"label", "Work"}, {"id", "mine"},
                                  {"method", "remove"}, {"v", 2}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (Json{{"accounts", Json::array()}}));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0]["method"], "rename");
    EXPECT_EQ(sent[0]["v"], 1);
    EXPECT_EQ(sent[0]["account"], "a1");
    EXPECT_EQ(sent[0]["label"], "Work");
    // The id must be a fresh UUID and not the "mine" passed in. The length check requires the
    // 36-character form with hyphens, and the comparison below requires upper case.
    const auto id = sent[0]["id"].get<std::string>();
    EXPECT_TRUE(vaveviv::core::isUuid(id) && id.size() == 36) << id;
    EXPECT_EQ(id, vaveviv::core::uppercased(id));
    for (const char* key : {"kind", "params", "workspace", "session"}) {
        EXPECT_FALSE(sent[0].contains(key)) << key;
    }
    // One line is written for each start of the process, so this also shows that it was started
    // once.
    EXPECT_EQ(readFile(temp / "fake/start.log"),
              temp / "home" + "|1|dumb|--desktop-account\n");
}

// The cases fix an order of precedence. Error text wins, even over a result; an error object
// counts if it has a message; otherwise a result object is taken. An error object with just a code
// thus yields to the result {"x":1} beside it, and becomes an invalid response when there is none.
TEST_F(AccountClientFixture, AnswersAreReadThroughTheirErrorTextOrResultObject) {
    const struct {
        const char* name;
        std::string line;
        AccountResult expected;
    } cases[] = {
        {"result", R"({"v":1,"id":"@ID@","result":{"ok":true}})", Json{{"ok", true}}},
        {"error text", R"({"v":1,"id":"@ID@","error":"No such account."})",
         std::unexpected(std::string("No such account."))},
        {"error object", R"({"v":1,"id":"@ID@","error":{"code":-32000,"message":"Nope."}})",
         std::unexpected(std::string("Nope."))},
        {"error text beats result", R"({"v":1,"id":"@ID@","error":"E.","result":{}})",
         std::unexpected(std::string("E."))},
        {"error object without message", R"({"v":1,"id":"@ID@","error":{"code":-32000}})",
         std::unexpected(std::string(vaveviv::core::kAccountServiceInvalidResponseText))},
        {"error object without message and a result",
         R"({"v":1,"id":"@ID@","error":{"code":7},"result":{"x":1}})", Json{{"x", 1}}},
        {"result not an object", R"({"v":1,"id":"@ID@","result":[1]})",
         std::unexpected(std::string(vaveviv::core::kAccountServiceInvalidResponseText))},
        {"neither", R"({"v":1,"id":"@ID@"})",
         std::unexpected(std::string(vaveviv::core::kAccountServiceInvalidResponseText))},
    };
    for (const auto& c : cases) {
        // Frames for other ids and events other than a sign-in address pass by unnoticed.
        answer("status", R"({"v":1,"id":"someone-else","result":{}})" "\n"
                         R"({"v":1,"event":"browser"})" "\n" +
                             c.line + "\n");
        EXPECT_EQ(call("status"), c.expected) << c.name;
    }
    EXPECT_EQ(requests().size(), std::size(cases)) << "one process served every request";
}

// Ordinary requests are refused once 14 are pending, while cancel is accepted up to 16, which
// leaves room to cancel when the client is otherwise full. Here 14 accounts requests fill the
// first limit and two cancels bring the count to 16. The refused requests do not add to the count.
TEST_F(AccountClientFixture, BusyLimitsCountWhatIsPendingBeforeTheRequest) {
    std::vector<std::shared_ptr<std::optional<AccountResult>>> pending;
    for (int i = 0; i < 14; ++i) pending.push_back(send("accounts"));
    EXPECT_EQ(client->pendingCount(), 14U);
    auto refused = send("accounts");
    ASSERT_TRUE(refused->has_value()) << "a refusal completes before request returns";
    EXPECT_EQ(**refused, std::unexpected(std::string(vaveviv::core::kAccountServiceBusyText)));
    send("cancel");
    send("cancel");
    EXPECT_EQ(client->pendingCount(), 16U);
    auto cancelRefused = send("cancel");
    ASSERT_TRUE(cancelRefused->has_value());
    EXPECT_EQ(**cancelRefused,
              std::unexpected(std::string(vaveviv::core::kAccountServiceBusyText)));
    // Waiting for all 16 first gives a wrongly written request time to show up, before the exact
    // count is compared.
    ASSERT_TRUE(waitForRequests(16));
    EXPECT_EQ(requests().size(), 16U) << "refused requests are never written";
    for (const auto& slot : pending) EXPECT_FALSE(slot->has_value());
}

// The accounts request has 15 seconds, reached here as 14.9 plus 0.1. Its timeout closes the whole
// link, so the sign-in fails with the same text long before its own deadline. The process then has
// 2 more seconds, reached as 1.9 plus 0.1, before it is ended.
TEST_F(AccountClientFixture, OneLateAnswerEndsTheLinkAndTheProcessTwoSecondsLater) {
    // Keeps the engine running after its link has closed; one that left by itself would hide the
    // grace period.
    flag("linger");
    auto accounts = send("accounts");
    auto signIn = send("signIn");
    ASSERT_TRUE(waitForRequests(2));
    // Taken while the link is up, because the process is watched after the client has let go of
    // it.
    const auto pid = client->pid();
    ASSERT_TRUE(pid);
    main.advanceBy(14900ms);
    EXPECT_FALSE(accounts->has_value());
    main.advanceBy(100ms);
    const auto timedOut = std::unexpected(std::string(vaveviv::core::kAccountServiceTimedOutText));
    ASSERT_TRUE(accounts->has_value());
    EXPECT_EQ(**accounts, timedOut);
    ASSERT_TRUE(signIn->has_value()) << "every pending request fails with the link";
    EXPECT_EQ(**signIn, timedOut);
    EXPECT_FALSE(client->linked());

    main.advanceBy(1900ms);
    EXPECT_FALSE(processGone(*pid)) << "the process keeps its grace period";
    main.advanceBy(100ms);
    EXPECT_TRUE(eventually(main, [&] { return processGone(*pid); }, 20s));
}

// The deadline is 180 seconds, stepped as 179 plus 1. The status request in between is answered on
// the same link and must neither extend the wait nor end it.
TEST_F(AccountClientFixture, ASignInMayWaitThreeMinutes) {
    auto signIn = send("signIn");
    ASSERT_TRUE(waitForRequests(1));
    main.advanceBy(179s);
    EXPECT_FALSE(signIn->has_value());
    answer("status", R"({"v":1,"id":"@ID@","result":{}})" "\n");
    EXPECT_TRUE(call("status")) << "a later request does not move the sign-in's deadline";
    main.advanceBy(1s);
    ASSERT_TRUE(signIn->has_value());
    EXPECT_EQ(**signIn,
              std::unexpected(std::string(vaveviv::core::kAccountServiceTimedOutText)));
}

TEST(AccountClientAddress, OnlyTheAuthoritysAuthorizePagesPass) {
    // The address has to match exactly, without any normalising: scheme and host are
    // case-sensitive, the one port allowed is an explicit 443, and an encoded slash is not
    // decoded. A query or fragment may follow one of the two accepted paths, but a further segment
    // or a trailing slash may not. The backslash case matters because URL parsers disagree on
    // whether a backslash ends the host.
    const struct {
        std::string url;
        bool accepted;
    } cases[] = {
        {"https://auth.example.test/oauth/authorize?client_id=x&state=y", true},
        {"https://auth.example.test:443/oauth/authorize", true},
        {"https://auth.example.test/api/accounts/authorize#top", true},
        {"https://auth.example.test/oauth/authorize", true},
        {"http://auth.example.test/oauth/authorize", false},
        {"HTTPS://auth.example.test/oauth/authorize", false},
        {"https://Auth.example.test/oauth/authorize", false},
        {"https://auth.example.test.evil.test/oauth/authorize", false},
        {"https://evil.test/oauth/authorize", false},
        {"https://user@auth.example.test/oauth/authorize", false},
        {"https://user:pw@auth.example.test/oauth/authorize", false},
        {"https://auth.example.test:8443/oauth/authorize", false},
        {"https://auth.example.test:/oauth/authorize", false},
        {"https://auth.example.test/oauth/authorize/x", false},
        {"https://auth.example.test/oauth%2Fauthorize", false},
        {"https://auth.example.test/oauth/authorize/", false},
        {"https://auth.example.test/OAuth/authorize", false},
        {"https://auth.example.test", false},
        {"https://auth.example.test/oauth/authorize?x=a b", false},
        {"https://auth.example.test\\@evil.test/oauth/authorize", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AccountClient::authorizationURL(c.url, kAuthority).has_value(), c.accepted)
            << c.url;
    }
    // Without a second argument the built-in authority applies.
    EXPECT_TRUE(AccountClient::authorizationURL("https://auth.openai.com/oauth/authorize"));
}

// Each round starts from a stopped link, so its first request has to bring up a new one. The
// accounts request has no answer file and stays pending, which lets the test see that the bad
// address fails everything on the link and not just the sign-in.
TEST_F(AccountClientFixture, ARejectedSignInAddressStopsTheLinkWithoutOpeningAnything) {
    for (const auto* url : {"http://auth.example.test/oauth/authorize",
                            "https://other.example.test/oauth/authorize",
                            "https://AUTH.EXAMPLE.TEST/oauth/authorize",
                            "https://me@auth.example.test/oauth/authorize",
                            "https://auth.example.test:8443/oauth/authorize",
                            "https://auth.example.test/oauth/authorize/x",
                            "https://auth.example.test/oauth%2Fauthorize"}) {
        answer("signIn", R"({"v":1,"event":"browser","url":")" + std::string(url) + "\"}\n");
        auto other = send("accounts");
        EXPECT_EQ(call("signIn"), std::unexpected(std::string(
                                      vaveviv::core::kUnsupportedSignInAddressText)))
            << url;
        ASSERT_TRUE(other->has_value());
        EXPECT_EQ(**other,
                  std::unexpected(std::string(vaveviv::core::kUnsupportedSignInAddressText)));
    }
    EXPECT_TRUE(browsers.empty());
}

// The event announces an address but does not answer the request, so the sign-in remains pending
// after the owner has been told. The address arrives exactly as sent, with its explicit port and
// its query.
TEST_F(AccountClientFixture, AnAcceptedSignInAddressGoesToTheOwnerAndTheSignInWaits) {
    const std::string url = "https://auth.example.test:443/oauth/authorize?state=s1";
    answer("signIn", R"({"v":1,"event":"browser","url":")" + url + "\"}\n");
    auto signIn = send("signIn");
    ASSERT_TRUE(main.runUntil([&] { return !browsers.empty(); }, 20s));
    EXPECT_EQ(browsers, std::vector<std::string>{url});
    EXPECT_FALSE(signIn->has_value());
    EXPECT_EQ(client->pendingCount(), 1U);
}

// Goes through three engine processes: the first is dropped for a line that is not JSON, the
// second exits after one request, and the third answers. No restart is asked for; the next request
// brings it about.
TEST_F(AccountClientFixture, AnEngineThatEndsOrGarblesFailsEverythingAndTheNextRequestRestarts) {
    answer("status", "not json\n");
    auto waiting = send("accounts");
    EXPECT_EQ(call("status"),
              std::unexpected(std::string(vaveviv::core::kAccountServiceDisconnectedText)));
    ASSERT_TRUE(waiting->has_value());
    EXPECT_EQ(**waiting,
              std::unexpected(std::string(vaveviv::core::kAccountServiceDisconnectedText)));

    std::filesystem::remove(temp / "fake/status");
    flag("exit-after-one");
    const auto first = send("accounts");
    // The log is not cleared between processes: accounts and status from the first make two, and
    // this accounts request is the third.
    ASSERT_TRUE(waitForRequests(3));
    const auto pid = client->pid();
    main.runUntil([&] { return first->has_value(); }, 20s);
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(**first,
              std::unexpected(std::string(vaveviv::core::kAccountServiceDisconnectedText)));

    std::filesystem::remove(temp / "fake/exit-after-one");
    answer("accounts", R"({"v":1,"id":"@ID@","result":{}})" "\n");
    EXPECT_TRUE(call("accounts"));
    EXPECT_NE(client->pid(), pid);
    // Equal lines make the size a count of starts, here exactly three.
    EXPECT_EQ(readFile(temp / "fake/start.log").size(),
              3 * (temp / "home" + "|1|dumb|--desktop-account\n").size());
}

// Covers the gap between the end of the process and the moment the main queue handles it. In that
// gap the link still looks usable, so the request itself has to notice that the process is gone.
TEST_F(AccountClientFixture, AnEndedProcessNotYetNoticedRefusesWithTheReconnectingText) {
    flag("exit-after-one");
    auto first = send("accounts");
    ASSERT_TRUE(client->linked());
    // Wait for the exit without running the main queue, so the end of output is not handled.
    const auto until = std::chrono::steady_clock::now() + 20s;
    // pid() turns empty without help from the main queue. The limit uses the real clock, because
    // simulated time stands still in this loop.
    while (client->pid() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms); // polling a condition, not timing it
    }
    ASSERT_FALSE(client->pid());
    // Refused before request returns, with a text of its own. The first request was already sent,
    // so it gets the disconnected text once the queue runs below.
    auto second = send("accounts");
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ(**second,
              std::unexpected(std::string(vaveviv::core::kAccountServiceReconnectingText)));
    main.runUntil([&] { return first->has_value(); }, 20s);
    EXPECT_EQ(**first,
              std::unexpected(std::string(vaveviv::core::kAccountServiceDisconnectedText)));
}

// Nothing exists at this path, so the request fails before it returns and no link is set up.
TEST_F(AccountClientFixture, NoEngineProgramMeansTheMissingText) {
    client = make(temp / "nowhere/dovozad-udiza");
    auto result = send("accounts");
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result,
              std::unexpected(std::string(vaveviv::core::kAccountServiceMissingText)));
    EXPECT_FALSE(client->linked());
}

// Compares the two ways to end a client. stop() completes what is pending with the given text,
// lets the process have its grace period and leaves the client usable. Releasing the client ends
// the process at once and runs no completions.
TEST_F(AccountClientFixture, StoppingFailsEveryPendingRequestAndReleasingEndsTheProcessAtOnce) {
    flag("linger");
    auto a = send("accounts");
    auto b = send("signIn");
    const auto pid = client->pid();
    ASSERT_TRUE(pid);
    client->stop("The account connection was closed.");
    for (const auto& slot : {a, b}) {
        ASSERT_TRUE(slot->has_value());
        EXPECT_EQ(**slot, std::unexpected(std::string("The account connection was closed.")));
    }
    EXPECT_EQ(client->pendingCount(), 0U);

    answer("accounts", R"({"v":1,"id":"@ID@","result":{}})" "\n");
    // The same client starts a new process after stop(), while the first may still be in its grace
    // period since no simulated time has been stepped.
    EXPECT_TRUE(call("accounts"));
    const auto second = client->pid();
    ASSERT_TRUE(second);
    EXPECT_NE(second, pid);
    auto dropped = send("signIn");
    // Drops the fixture's reference to the client while a sign-in is pending. TearDown then finds
    // no client to stop.
    client.reset();
    EXPECT_TRUE(eventually(main, [&] { return processGone(*second); }, 20s))
        << "released without waiting for any grace period";
    EXPECT_FALSE(dropped->has_value()) << "pending completions are dropped on release";
    // Steps past the grace period of the first process, which must still be ended although the
    // client that started it no longer exists.
    main.advanceBy(2s);
    EXPECT_TRUE(eventually(main, [&] { return processGone(*pid); }, 20s));
}

} // namespace
