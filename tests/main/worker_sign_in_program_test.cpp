// ctest-labels: s12
// ctest-resource-lock: port_1455
// The account process's browser sign-in, cancelled by the client.
#include <gtest/gtest.h>

#include "main/worker_session_support.hpp"

namespace {

using nlohmann::json;

// Borrows `session`, `seen` and `read_until` from the worker fixture but not `launch`, which would
// pass `--stdio`.
class AccountProcess : public dz::testing::WorkerSession {};

TEST_F(AccountProcess, ACancelledSignInAnswersWithTheAccountServiceError) {
    dz::testing::TempDir accounts;
    dz::testing::ProgramOptions options;
    options.arguments = {"--desktop-account"};
    options.env = environment();
    options.env["VAVEVIV_ACCOUNTS_PATH"] = (accounts.path() / "accounts.json").string();
    options.working_folder = home.path();
    session = dz::testing::ProgramSession::start(options);
    ASSERT_TRUE(session);
    ASSERT_EQ(next(*session).value("type", ""), "ready");
    // Written directly because `send` would block waiting for the response to `s` before the
    // cancel could go out.
    ASSERT_TRUE(session->write_line(R"({"v":1,"id":"s","method":"signIn"})"));
    const json browser = read_until([](const json& line) { return line.contains("event"); });
    EXPECT_EQ(browser["event"], "browser");
    EXPECT_EQ(browser["v"], 1);
    EXPECT_TRUE(browser["url"].get<std::string>().starts_with("https://"));
    ASSERT_TRUE(session->write_line(R"({"v":1,"id":"c","method":"cancel"})"));
    // Keyed by id, so the two responses may come in either order; `read_until` drops lines of
    // other kinds.
    std::map<std::string, json> answers;
    while (answers.size() < 2) {
        const json line = read_until([](const json& out) { return out.value("kind", "") == "response"; });
        // `read_until` has already recorded the failure; going on would index a null value.
        if (line.is_null()) break;
        answers[line["id"]] = line;
    }
    EXPECT_TRUE(answers["c"].contains("result")) << answers["c"];
    // `dump` writes object keys in alphabetical order, so the expected text starts with `error`
    // whatever order the process wrote.
    EXPECT_EQ(answers["s"].dump(),
              R"({"error":{"code":-32000,"message":"ChatGPT sign-in was cancelled."},"id":"s","kind":"response","v":1})");
}

} // namespace
