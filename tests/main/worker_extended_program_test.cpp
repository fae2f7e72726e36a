// ctest-labels: s12
// The extended methods of the built worker, line by line.
#include <sstream>

#include <gtest/gtest.h>

#include "infrastructure/providers/codex_oauth.hpp"
#include "main/worker_session_support.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class WorkerExtendedProgram : public dz::testing::WorkerSession {};

// The exact line a request gets.
std::string reply_line(dz::testing::ProgramSession& session, const json& request) {
    EXPECT_TRUE(session.write_line(request.dump()));
    auto line = session.read_line();
    return line.value_or("");
}

TEST_F(WorkerExtendedProgram, ApprovalSettingsUnknownAndShutdownAnswerTheirExactLines) {
    launch();
    const std::vector<std::pair<json, std::string>> rows = {
        {{{"v", 1}, {"kind", "request"}, {"id", "1"}, {"method", "approval.resolve"},
          {"params", {{"operation", "apr_1"}, {"decision", "no"}, {"approved", true}}}},
         R"({"error":{"code":"APPROVAL_NOT_FOUND","message":"No approval is waiting with that id."},"id":"1","kind":"response","result":{"choice":"Deny","delivered":false,"resolved":false},"v":1})"},
        {{{"v", 1}, {"kind", "request"}, {"id", "2"}, {"method", "agentSwarm.settings"},
          {"params", {{"action", "set"}}}},
         R"({"error":{"code":"UNSUPPORTED","message":"Swarm settings are fixed in this version and were not changed."},"id":"2","kind":"response","v":1})"},
        {{{"v", 1}, {"kind", "request"}, {"id", "3"}, {"method", "nope"}, {"params", json::object()}},
         R"({"error":{"code":"UNKNOWN_METHOD","message":"Unsupported method: nope"},"id":"3","kind":"response","v":1})"},
        {{{"id", "5"}, {"method", "Ping"}},
         R"({"code":"UNKNOWN_METHOD","id":"5","message":"Unsupported method: Ping","type":"error","v":1})"},
        {{{"v", 1}, {"kind", "request"}, {"id", "4"}, {"method", "shutdown"}, {"params", json::object()}},
         R"({"id":"4","kind":"response","result":{"stopped":true},"v":1})"},
    };
    for (const auto& [request, expected] : rows) EXPECT_EQ(reply_line(*session, request), expected);
    const auto run = session->finish();
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(WorkerExtendedProgram, AnOverlongChatIsAnnouncedThenRefused) {
    launch();
    ASSERT_TRUE(session->write_line(json{{"v", 1}, {"kind", "request"}, {"id", "7"}, {"method", "chat"},
                                         {"params", {{"prompt", std::string(16001, 'x')}}}}
                                        .dump()));
    const json notice = next(*session);
    EXPECT_EQ(notice["type"], "deprecation.notice");
    EXPECT_EQ(notice["payload"].dump(),
              R"({"message":"Method 'chat' is deprecated; migrate to 'task.submit'.","method":"chat","replacement":"task.submit"})");
    EXPECT_TRUE(notice.contains("seq"));
    EXPECT_FALSE(notice.contains("timestamp"));
    EXPECT_EQ(session->read_line().value_or(""),
              R"({"code":"INVALID_PARAMS","id":"7","message":"Instruction exceeds 16000 character limit.","type":"error","v":1})");
}

TEST_F(WorkerExtendedProgram, TheTaskBoardAndFormationsReachTheWorker) {
    launch();
    EXPECT_EQ(send("t", "project.tasks.list")["result"]["tasks"], json::array());
    EXPECT_EQ(send("s", "agentSwarm.formStatus")["result"], (json{{"id", "form-idle"}, {"status", "none"}}));
    const json plan = send("c", "agentSwarm.classify", {{"objective", "Fix the failing login test"}})["result"];
    EXPECT_TRUE(plan["complexity"].is_number());
    EXPECT_TRUE(plan["intent"].is_string());
    EXPECT_FALSE(plan["assignments"].empty());
    EXPECT_TRUE(send("d", "project.discover")["result"]["targets"].is_array());
}

TEST_F(WorkerExtendedProgram, TheAccountProcessListsASignedInStore) {
    const auto path = home.path() / "accounts" / "accounts.json";
    dz::domain::types::ChatGptAccountStoreData data;
    data.active_id = "a";
    dz::domain::types::ChatGptAccountCredentials account;
    account.id = "a";
    account.label = "Work";
    account.access_token = "at-secret-value";
    data.accounts = {account};
    ASSERT_TRUE(dz::infrastructure::CodexAccountStore(path).save_accounts_store(data));

    dz::testing::ProgramOptions options;
    options.arguments = {"--desktop-account"};
    options.env = environment();
    options.env["VAVEVIV_ACCOUNTS_PATH"] = path.string();
    options.working_folder = home.path();
    options.input = "{\"v\":1,\"id\":\"1\",\"method\":\"accounts\"}\n";
    const auto run = dz::testing::run_program(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("at-secret-value"), std::string::npos) << "a token reached the output";
    bool answered = false;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const json frame = json::parse(line);
        if (frame.value("id", "") != "1") continue;
        answered = true;
        EXPECT_EQ(frame["result"]["saved"], true);
        ASSERT_EQ(frame["result"]["accounts"].size(), 1u);
        EXPECT_EQ(frame["result"]["accounts"][0]["active"], true);
    }
    EXPECT_TRUE(answered) << run.out;
}

TEST_F(WorkerExtendedProgram, AnOpenRouterKeyIsSavedAndMasked) {
    launch();
    json result = send("k", "openrouter.saveKey", {{"key", "sk-or-1234567890"}})["result"];
    EXPECT_TRUE(result["updatedAt"].is_number_float());
    result.erase("updatedAt");
    EXPECT_EQ(result, (json{{"canonicalProvider", "openrouter"}, {"configured", true}, {"maskedKey", "sk-o...7890"},
                            {"provider", "openrouter"}, {"saved", true}}));
    EXPECT_NE(home.read(".vaveviv/config.json").find("sk-or-1234567890"), std::string::npos);
}

} // namespace
