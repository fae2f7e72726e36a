// ctest-labels: s12
// ctest-resource-lock: port_1455
// `signIn` through the worker: the browser line, the answer, and the configured provider
// afterwards, against a loopback token endpoint.
#include <gtest/gtest.h>
#include <httplib.h>

#include "infrastructure/providers/codex_oauth.hpp"
#include "support/fake_oauth_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "ui/worker/stdio_worker.hpp"
#include "ui/worker/worker_fixture.hpp"

namespace {

using namespace dz::ui::worker;
using nlohmann::json;
using namespace std::chrono_literals;

// Runs a whole `signIn` through the worker, with the test in the role of the browser. `SetUp`
// points the OAuth addresses at a local fake server and gives the worker an account store and a
// `HOME` inside a temporary folder. `sign_in` sends the request, waits for the line with the
// address, calls the local callback with the state from it and returns the final answer. The tests
// then look at what the sign-in did to the configuration file.
class SignInTask : public ::testing::Test, protected dz::testing::WorkerFixture {
protected:
    dz::testing::TempDir home;
    dz::testing::FakeOAuthServer fake;
    dz::testing::ScopedEnv env;

    void SetUp() override {
        fake.point_env_here(env);
        // The services are copied, changed and put back as a whole, so the object the fixture
        // first shared is left as it was.
        auto services = std::make_shared<ExtendedServices>(*handles.extended);
        services->account_store = [path = home.path() / "accounts.json"] {
            dz::infrastructure::CodexAccountStore::Options options;
            options.timings.sign_in_deadline = 30s;
            options.timings.request_read_limit = 5s;
            return std::make_shared<dz::infrastructure::CodexAccountStore>(path, options);
        };
        // Names other than `HOME` read as unset, so variables of the machine do not reach code
        // that asks through this function.
        services->env = [root = home.path().string()](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME") return root;
            return std::nullopt;
        };
        handles.extended = services;
    }

    // Starts the sign-in, plays the browser with the address it was given, and returns the
    // answer.
    json sign_in() {
        // Lines add up over a test, so a second sign-in has to start looking behind those of the
        // first.
        const std::size_t before = lines().size();
        (void)dispatch_worker_request(request("signIn", json::object(), "s"), handles);
        EXPECT_TRUE(dz::testing::wait_until([&] { return lines().size() > before; }));
        const json browser = lines().at(before);
        EXPECT_EQ(browser["event"], "browser");
        const std::string url = browser.value("url", "");
        const auto at = url.find("&state=");
        EXPECT_NE(at, std::string::npos);
        // "&state=" is 7 characters long, so the value starts at `at + 7`. In "&state=ab&x" it
        // starts at 7, the next "&" is at 9, and 9 - 0 - 7 gives 2 characters. If no "&" follows,
        // the length becomes huge and `substr` stops at the end of the address.
        const std::string state = url.substr(at + 7, url.find('&', at + 7) - at - 7);
        // The callback has to come back with the state the worker issued, on the port that its
        // redirect uses.
        httplib::Client browser_client("127.0.0.1", 1455);
        auto page = browser_client.Get("/auth/callback?code=c1&state=" + state, {{"Host", "localhost:1455"}});
        EXPECT_TRUE(page && page->status == 200);
        // The callback page can be served before the task has written its answer; the last line is
        // read once the tasks are done.
        EXPECT_TRUE(handles.tasks.wait_all(30s));
        return last_line();
    }
};

// A stored "openai" gives way to the account route and the model beside it stays. In the second
// half there is no file, and the sign-in creates one.
TEST_F(SignInTask, ASuccessfulSignInMakesTheAccountRouteTheProviderWhenNoneWasChosen) {
    home.write(".vaveviv/config.json", R"({"provider":"openai","model":"gpt-5"})");
    const json answer = sign_in();
    ASSERT_TRUE(answer.contains("result")) << answer;
    EXPECT_EQ(answer["kind"], "response");
    EXPECT_TRUE(answer["result"]["account"].contains("id"));
    EXPECT_TRUE(answer["result"]["accounts"].is_array());
    const json config = json::parse(home.read(".vaveviv/config.json"));
    EXPECT_EQ(config["provider"], "openai-codex");
    EXPECT_EQ(config["model"], "gpt-5");

    std::filesystem::remove(home / ".vaveviv/config.json");
    ASSERT_TRUE(sign_in().contains("result"));
    EXPECT_EQ(json::parse(home.read(".vaveviv/config.json"))["provider"], "openai-codex");
}

TEST_F(SignInTask, AnotherProviderAndAnUnreadableFileAreLeftAsTheyWere) {
    home.write(".vaveviv/config.json", R"({"provider":"anthropic"})");
    ASSERT_TRUE(sign_in().contains("result"));
    // The text is compared, not the parsed values, so rewriting the file with the same content in
    // another layout would fail too.
    EXPECT_EQ(home.read(".vaveviv/config.json"), R"({"provider":"anthropic"})");

    // These bytes are not valid UTF-8, so the file cannot be parsed. The sign-in still succeeds,
    // and the damaged file is kept byte for byte instead of being replaced.
    const std::string damaged = std::string("{\"provider\":\"") + "\xff\xfe" + "\"}";
    home.write(".vaveviv/config.json", damaged);
    handles.active_sign_in.reset();
    ASSERT_TRUE(sign_in().contains("result"));
    EXPECT_EQ(home.read(".vaveviv/config.json"), damaged);
}

} // namespace
