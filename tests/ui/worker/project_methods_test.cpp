// ctest-labels: s14
// The worker's project methods over a real runner and a recorded output: answer shapes and
// error codes, parameter defaults, the event that precedes a method's answer, and the repair
// instruction of `task.submit`.
#include <gtest/gtest.h>

#include "plumbing/project_run_diagnostics.hpp"
#include "support/temp_dir.hpp"
#include "ui/worker/project_methods.hpp"
#include "ui/worker/worker_fixture.hpp"

namespace {

using namespace dz::ui::worker;
using nlohmann::json;

// Drives `dispatch_project_run_rpc` over a real project runner and checks the lines it writes.
// `SetUp` hooks a listener to that runner, so a state change writes a `project.state` line to the
// same output as the answers. `call` sends one request, expects it to be claimed, and returns the
// last line, which is the answer because the event is written first. Lines add up over a test, so
// the line counts below cover its earlier calls too. The prompt test at the end needs no worker
// and uses a bare runner.
class ProjectRunRpc : public ::testing::Test, protected dz::testing::WorkerFixture {
protected:
    dz::testing::TempDir home;
    // Must stay below `home`: members are initialised in order of declaration, and this one reads
    // `home.path()`. Destruction runs the other way, so `HOME` is let go before the folder is.
    dz::testing::ScopedEnv env{"HOME", home.path().string()};

    void SetUp() override {
        install_project_state_push_listener(*handles.project_runner, handles.out, handles.events,
                                            "ws-own", "sess-own");
    }

    json call(const std::string& method, json params) {
        EXPECT_TRUE(dispatch_project_run_rpc(request(method, std::move(params)), handles));
        return last_line();
    }
};

TEST_F(ProjectRunRpc, AnswersOnlyItsOwnMethods) {
    for (const auto* method : {"project.tasks.list", "Project.status", "project.statusx"}) {
        // False means the request was not claimed, and then nothing may be written. The names show
        // that the match is on the whole name and its letter case: a shared prefix, a capital and
        // one extra letter all miss.
        EXPECT_FALSE(dispatch_project_run_rpc(request(method, json::object()), handles)) << method;
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(ProjectRunRpc, HealingPushesItsEventBeforeItsAnswer) {
    const auto answer = call("project.healing", {{"enabled", false}});
    const auto all = lines();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["type"], "project.state");
    EXPECT_EQ(all[0]["seq"], 1);
    EXPECT_EQ(all[0]["workspace"], "ws-own");
    EXPECT_EQ(all[0]["session"], "sess-own");
    EXPECT_FALSE(all[0].contains("timestamp"));
    // Event and answer carry the same state object, so a client that reads either one sees the
    // same revision.
    EXPECT_EQ(all[0]["payload"], answer["result"]);
    EXPECT_EQ(answer["result"]["healing"]["phase"], "paused");
    EXPECT_EQ(answer["result"]["revision"], 2);
    // Not a boolean: a plain status request.
    for (const json& params : {json{{"enabled", "no"}}, json::object(), json("x")}) {
        // The revision stays at 2 for a string, a missing key and params that are no object, so
        // none of them switched healing.
        EXPECT_EQ(call("project.healing", params)["result"]["revision"], 2) << params;
    }
}

TEST_F(ProjectRunRpc, StartAndConfigureRefusalsCarryTheirCodes) {
    struct Case {
        std::string method;
        json params;
        std::string code;
        std::string message;
        std::string cause; // the runner's own code, when it gave one
    };
    // A number as `id` reads like a missing one, hence the empty target name in both messages. A
    // command of blanks is refused like an absent one.
    const std::vector<Case> cases = {
        {"project.start", json::object(), "PROJECT_START_FAILED",
         "PROJECT_CHANGED: Run target '' is no longer available.", "PROJECT_CHANGED"},
        {"project.start",
         {{"id", 7}},
         "PROJECT_START_FAILED",
         "PROJECT_CHANGED: Run target '' is no longer available.", "PROJECT_CHANGED"},
        {"project.configure",
         {{"command", "   "}},
         "PROJECT_CONFIG_FAILED",
         "Run command cannot be empty.", ""},
        {"project.configure", json::object(), "PROJECT_CONFIG_FAILED",
         "Run command cannot be empty.", ""},
    };
    for (const auto& c : cases) {
        const auto line = call(c.method, c.params);
        EXPECT_EQ(line["kind"], "response");
        json error{{"code", c.code}, {"message", c.message}};
        // `cause` is added for the runner's own refusals alone; the two configure rows expect an
        // error object without that key.
        if (!c.cause.empty()) error["cause"] = c.cause;
        EXPECT_EQ(line["error"].dump(), error.dump()) << c.params;
    }
    // Four refused calls leave four lines, one answer per call; a pushed event would make it five.
    EXPECT_EQ(lines().size(), cases.size()) << "refusals push no event";
}

TEST_F(ProjectRunRpc, StopWithNothingRunningStillPushes) {
    const auto answer = call("project.stop", json::object());
    const auto all = lines();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["type"], "project.state");
    EXPECT_EQ(answer["result"]["state"], "idle");
    EXPECT_EQ(call("project.clearOutput", json::object())["result"]["revision"], 2);
}

TEST(ResolveRepairProjectPrompt, OnlyARepairObjectWithABlankTextBuildsTheInstruction) {
    dz::infrastructure::ProjectRunner runner;
    const std::string built =
        dz::plumbing::build_repair_prompt(runner.status(), std::string_view("L"));
    struct Case {
        json params;
        std::string text;
        std::string instruction;
        // An empty string means a repair object that names no launch; nullopt means there was no
        // repair object, as with `true` or no key.
        std::optional<std::string> launch;
    };
    // Blank text is replaced by the built prompt, while "fix it" is kept and the launch is still
    // reported. Without a repair object even an empty text stays as it is.
    const std::vector<Case> cases = {
        {{{"repairProject", {{"launch", "L"}}}}, "  ", built, "L"},
        {{{"repairProject", {{"launch", "L"}}}}, "fix it", "fix it", "L"},
        {{{"repairProject", json::object()}}, "fix it", "fix it", ""},
        {{{"repairProject", true}}, "", "", std::nullopt},
        {json::object(), "hello", "hello", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto resolved = resolve_repair_project_prompt(c.params, c.text, runner);
        EXPECT_EQ(resolved.instruction, c.instruction) << c.params;
        EXPECT_EQ(resolved.launch_id, c.launch) << c.params;
    }
    // The rows compare against `built` itself, so its content needs this separate check that the
    // launch id is in it.
    EXPECT_NE(built.find("(launch L)"), std::string::npos) << built;
}

} // namespace
