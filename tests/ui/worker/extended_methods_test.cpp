// ctest-labels: s12
// The worker's second method match over an in-memory engine: its name table, the control,
// account, key, approval, formation, legacy-turn, side-question and automation methods.
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/skill_tree.hpp"
#include "plumbing/json/access.hpp"
#include "support/fakes/fake_tool_families.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "ui/worker/stdio_worker.hpp"
#include "ui/worker/worker_methods.hpp"
#include "ui/worker/swarm_formation_methods.hpp"
#include "ui/worker/worker_fixture.hpp"
#include "ui/worker/extended_fakes.hpp"

namespace {

using namespace dz::ui::worker;
using dz::domain::types::ExecutionOutcome;
using dz::domain::types::ExecutionPosture;
using dz::testing::EngineHarness;
using dz::testing::FakeLlmProvider;
using nlohmann::json;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- the name table

TEST(ExtendedMethodMatch, ListedNamesWinOverSuffixesAndCaseCounts) {
    // The pointers are compared, not just the names. Two rows sharing a name would fail here,
    // because the lookup can return only one of them.
    for (const auto& row : worker_methods()) {
        EXPECT_EQ(find_worker_method(row.name), &row) << row.name;
    }
    // The row each name reaches: its own, a provider pattern, or none ("").
    const std::vector<std::pair<std::string, std::string_view>> rows = {
        {"project.status", "project.status"},
        {"soul.status", "soul.status"},
        {"openai.status", "*.status"},
        {"openai.clearKey", "*.clearKey"},
        {"openrouter.saveKey", "*.saveKey"},
        {".status", "*.status"},
        {"Ping", ""},
        {"pin", ""},
        {"", ""},
        {"status.x", ""},
        {"agentSwarm.formReconcilee", ""},
        {"signin", ""},
    };
    // A null result is mapped to the empty name, so names without a row fit in the same table.
    // `.status` does match the pattern with an empty provider; refusing it is left to the handler.
    // "signin" and "Ping" miss because case counts.
    for (const auto& [name, expected] : rows) {
        const WorkerMethod* found = find_worker_method(name);
        EXPECT_EQ(found != nullptr ? found->name : std::string_view(), expected) << name;
    }
    // `soul.status` ends like a provider's status request, so its lane shows that the listed row
    // was used and not the pattern.
    EXPECT_EQ(find_worker_method("soul.status")->lane, CapabilityLane::Automation);
    EXPECT_EQ(find_worker_method("computer.action")->lane, CapabilityLane::Automation);
    // Holds as well for a row that names no lane, since an empty optional differs from any lane.
    EXPECT_NE(find_worker_method("project.tasks.move")->lane, CapabilityLane::Automation);
}

// ---------------------------------------------------------------- fixture

std::shared_ptr<dz::core::AgentEngine> engine_with_display(EngineHarness& harness) {
    // Starts from the harness's services and swaps in the tool families that the display, skill
    // and pattern methods need. The rest of the engine stays as the harness sets it up.
    auto services = harness.services();
    services.tool_services.tool_families = [](dz::domain::interfaces::MemorySaver) {
        dz::core::ToolFamilyServices families;
        families.display = std::make_shared<dz::testing::FakeVirtualDisplay>();
        families.skill_tree = std::make_shared<dz::domain::SkillTreeCatalog>();
        auto store = std::make_shared<dz::testing::FakeBehavioralStore>();
        dz::domain::types::BehavioralPattern pattern;
        // This pattern and the procedure below are what `computer.patterns` must list later, so
        // changing them means changing that test.
        pattern.pattern_id = "btn-swarm";
        pattern.success_count = 2;
        store->patterns.push_back(pattern);
        dz::domain::types::BehavioralProcedure procedure;
        procedure.goal = "run";
        store->procedures.push_back(procedure);
        families.behavioral_store = store;
        return families;
    };
    return dz::core::AgentEngine::create(EngineHarness::kRoot, EngineHarness::config(),
                                         std::make_shared<FakeLlmProvider>("openai"), services);
}

// The worker fixture is the base class, so it is built before these members and destroyed after
// them. Spawned work uses `planner`, `swarm` and `now`, so it has to be finished when a test ends;
// `ask` waits for that, and tests that dispatch by themselves call `wait_all`.
class Extended : public ::testing::Test, protected dz::testing::WorkerFixture {
protected:
    Extended() : WorkerFixture(engine_with_display) {}

    dz::testing::TempDir home;
    std::shared_ptr<dz::testing::FixedPlanner> planner = std::make_shared<dz::testing::FixedPlanner>();
    dz::testing::RecordingSwarmRunner swarm;
    // A fixed clock, so times in replies can be compared exactly. The service reads the member on
    // each call, so a test may also move it.
    std::uint64_t now = 1'700'000'000'123;

    // Fills the services before the first request, as the methods reach them through
    // `handles.extended`.
    void SetUp() override {
        auto services = std::make_shared<ExtendedServices>();
        services->account_store = [] { return std::make_shared<dz::testing::MemoryAccountStore>(); };
        services->flight_suite = [] {
            dz::domain::types::FlightSuiteReport report;
            report.suite = "flight";
            report.summary.total = 1;
            report.summary.passed = 1;
            report.summary.passRate = 1.0;
            dz::domain::types::FlightScenarioResult scenario;
            scenario.id = "FT-01";
            scenario.passed = true;
            scenario.checks.push_back({"ran", true, std::nullopt});
            report.scenarios.push_back(scenario);
            return report;
        };
        services->swarm_classifier = planner;
        services->run_swarm = swarm.runner();
        // Every variable except HOME is unset, and HOME is a temporary folder. The tests thus
        // neither pick up settings from the machine nor write to the real configuration.
        services->env = [root = home.path().string()](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME") return root;
            return std::nullopt;
        };
        services->now_ms = [this] { return now; };
        handles.extended = services;
    }

    // One request through the extended match; waits for what it spawned; the last line.
    json ask(const std::string& method, json params = json::object(), const std::string& id = "r") {
        (void)dispatch_worker_request(request(method, std::move(params), id), handles);
        // An EXPECT, because ASSERT cannot be used in a function that returns a value. On a
        // timeout the failure is recorded and the last line so far is returned. Reading before the
        // wait could give an older line.
        EXPECT_TRUE(handles.tasks.wait_all(20s));
        return last_line();
    }
    std::shared_ptr<FakeLlmProvider> provider() {
        // The engine holds its provider as const; the test scripts the fake it built.
        return std::const_pointer_cast<FakeLlmProvider>(
            std::dynamic_pointer_cast<const FakeLlmProvider>(engine->provider_arc()));
    }
    // Builds `a1` to `a<count>`, where each one after the first depends on `a1`. With 3, `a2` and
    // `a3` are independent of each other, so the failure of one says nothing about the other.
    static json plan_assignments(int count) {
        json list = json::array();
        for (int i = 1; i <= count; ++i) {
            list.push_back({{"id", "a" + std::to_string(i)}, {"role", "R"}, {"objective", "do " + std::to_string(i)},
                            {"dependsOn", i == 1 ? json::array() : json::array({"a1"})},
                            {"assignedFiles", json::array({"src/x.cpp"})}});
        }
        return list;
    }
};

// ---------------------------------------------------------------- control

TEST_F(Extended, PingAnswersTheOlderLineEvenToAVersionedRequest) {
    // Sets a posture that differs from a fresh worker's, so the reply has to come from the engine
    // and not from a default.
    engine->set_posture(ExecutionPosture::Plan);
    const json line = ask("ping", json::object(), "p");
    // A versioned answer has `kind`; its absence, together with `type`, identifies the older
    // shape.
    EXPECT_FALSE(line.contains("kind"));
    EXPECT_EQ(line["type"], "result");
    EXPECT_EQ(line["status"], "ok");
    EXPECT_EQ(line["posture"], "plan");
    EXPECT_EQ(line["queueActive"], false);
    EXPECT_EQ(line["queuePending"], 0);
    EXPECT_TRUE(line["timestamp"].is_number_unsigned());
}

// Every row of the method table through the worker's request path, with every lane full: a
// row with a lane answers with that lane's rejection (so the loop admits it to the lane the
// row names), and a row answered on the loop answers its own id with anything but "unknown".
TEST_F(Extended, EveryRowOfTheMethodTableIsReachedByARequest) {
    // The permits stay in this vector until the test ends. Dropping one would free its slot and
    // let a row's real work run.
    std::vector<LanePermit> held;
    for (const auto lane : {CapabilityLane::TurnExecution, CapabilityLane::WorkspaceIo,
                            CapabilityLane::ExternalNetwork, CapabilityLane::Automation}) {
        while (auto permit = handles.lanes->try_acquire(lane)) held.push_back(std::move(*permit));
    }
    // Parameters that take a row to its lane rather than to an answer without one.
    const std::map<std::string_view, json> params = {
        {"agentSwarm.form", {{"objective", "o"}, {"assignments", plan_assignments(1)}}},
        {"agentSwarm.formResume", {{"objective", "o"}, {"assignments", plan_assignments(1)}}},
    };
    // The rows that end the worker go last.
    std::vector<WorkerMethod> rows(worker_methods().begin(), worker_methods().end());
    // The stable variant keeps the table's order within both groups, so failures appear in the
    // order of the table. It works on a copy, as the table itself must not be reordered.
    std::ranges::stable_partition(rows, [](const WorkerMethod& row) { return !row.ends_worker; });
    std::size_t n = 0;
    for (const auto& row : rows) {
        // A pattern row is reached by a provider's name.
        const std::string name = is_pattern_row(row) ? "openai" + std::string(row.name.substr(1)) : std::string(row.name);
        // A fresh id for each row ties the answer to its own request; with one shared id, a row
        // that wrote nothing could pass on its predecessor's line.
        const std::string id = "row-" + std::to_string(++n);
        const auto given = params.find(row.name);
        const std::size_t before = lines().size();
        const bool ends = dispatch_worker_request(
            request(name, given != params.end() ? given->second : json::object(), id), handles);
        ASSERT_TRUE(handles.tasks.wait_all(20s)) << name;
        EXPECT_EQ(ends, row.ends_worker) << name;
        const auto all = lines();
        // Checked before `back()`, so the line examined is known to be new.
        ASSERT_GT(all.size(), before) << name;
        const json& answer = all.back();
        EXPECT_EQ(answer["id"], id) << name;
        // `member` gives null for an absent key, so both answer shapes can be looked at without
        // inserting anything or throwing.
        const json* error = dz::plumbing::json::member(answer, "error");
        const json* code = error != nullptr ? dz::plumbing::json::member(*error, "code") : nullptr;
        // The lane in the rejection has to be the lane in the table. That catches a handler which
        // admits its work to another lane than its row declares.
        if (row.lane) {
            ASSERT_NE(error, nullptr) << name << ": " << answer.dump();
            EXPECT_EQ((*error)["lane"], dz::domain::types::lane_name(*row.lane)) << name << ": " << answer.dump();
        } else {
            // The two checks cover the two shapes: the older line has `code` at the top, the
            // versioned one has it inside `error`.
            EXPECT_NE(answer.value("code", ""), "UNKNOWN_METHOD") << name;
            // Compared as JSON and not converted to a string, because account methods answer with
            // a numeric code.
            EXPECT_TRUE(code == nullptr || *code != "UNKNOWN_METHOD") << name << ": " << answer.dump();
        }
    }
}

// Every row whose end changes the workspace or a remote, run through the loop with what makes
// its work run: the epoch has moved by one when its work has ended, whatever the handler. The
// rows of the external_network lane reach a remote service by design and are left to the
// admission's table.
TEST_F(Extended, TheLoopMovesTheEpochForEveryRowWhoseEffectSaysSo) {
    // Taken before the loop so that `checkpoint.restore` gets an id that exists. Without it the
    // restore would have nothing to restore.
    engine->create_snapshot_with_cas();
    const std::string checkpoint = engine->save_points().list().back().id;
    const std::map<std::string_view, json> params = {
        {"task.submit", {{"text", "hello"}}},
        {"tick", {{"prompt", "hello"}}},
        {"chat", {{"prompt", "hello"}}},
        {"slash", {{"command", "hello"}}},
        {"swarm", {{"objective", "o"}, {"assignments", plan_assignments(1)}}},
        {"agentSwarm.form", {{"objective", "o"}, {"assignments", plan_assignments(1)}}},
        {"agentSwarm.formResume", {{"objective", "o"}, {"assignments", plan_assignments(1)}}},
        {"checkpoint.restore", {{"id", checkpoint}}},
    };
    std::size_t ran = 0;
    for (const auto& row : worker_methods()) {
        // Rows without an effect make no promise about the epoch, so they are skipped together
        // with the network lane.
        if (row.effect == MethodEffect::None || row.lane == CapabilityLane::ExternalNetwork) continue;
        ++ran;
        const auto given = params.find(row.name);
        // Sampled anew for each row, since the rows before it have already moved the epoch.
        const auto epoch = handles.lanes->current_epoch();
        ask(std::string(row.name), given != params.end() ? given->second : json::object(), "e");
        // Exactly one step: an unchanged epoch means the effect was not announced, and two steps
        // mean that both the handler and the loop announced it.
        EXPECT_EQ(handles.lanes->current_epoch(), epoch + 1) << row.name << ": " << last_line().dump();
    }
    // Guards against an empty loop, which would otherwise pass without checking a row.
    EXPECT_GT(ran, 0u);
}

// A request without `v` gets a flat line with `type` and `code`, while a versioned one gets an
// `error` or `result` object. The dispatcher's return value tells the loop whether to stop: false
// for an unknown method, true for `exit` and `shutdown`.
TEST_F(Extended, UnknownMethodsAndExitAnswerInTheShapeOfTheRequest) {
    auto older = build_worker_request(json{{"id", "5"}, {"method", "Ping"}}, "w", "s");
    EXPECT_FALSE(dispatch_worker_request(older, handles));
    EXPECT_EQ(last_line(), (json{{"v", 1}, {"id", "5"}, {"type", "error"}, {"code", "UNKNOWN_METHOD"},
                                 {"message", "Unsupported method: Ping"}}));
    EXPECT_EQ(ask("nope")["error"], (json{{"code", "UNKNOWN_METHOD"}, {"message", "Unsupported method: nope"}}));

    auto exit = build_worker_request(json{{"id", "e"}, {"method", "exit"}}, "w", "s");
    EXPECT_TRUE(dispatch_worker_request(exit, handles));
    EXPECT_EQ(last_line(), (json{{"v", 1}, {"id", "e"}, {"type", "shutdown"}}));
    EXPECT_TRUE(dispatch_worker_request(request("shutdown", json::object(), "s"), handles));
    EXPECT_EQ(last_line()["result"], (json{{"stopped", true}}));
}

// ---------------------------------------------------------------- accounts and keys

TEST_F(Extended, AccountMethodsReadTheirParametersAtTheTopLevelAndFailWithTheNumber) {
    auto rename = build_worker_request(json{{"v", 1}, {"id", "x"}, {"method", "rename"}, {"account", "a1"},
                                            {"label", "Home"}},
                                       "w", "s");
    (void)dispatch_worker_request(rename, handles);
    EXPECT_EQ(last_line()["result"]["accounts"][0]["label"], "Home");
    // This family uses the number -32000 as its code, where other methods use words such as
    // "INVALID_PARAMS". The message is the store's own text with the requested id in it.
    EXPECT_EQ(ask("switch", {{"account", "zz"}})["error"],
              (json{{"code", -32000}, {"message", "Account 'zz' was not found."}}));
    EXPECT_EQ(ask("status")["result"]["autoSwitch"], false);
    // Cancelling with no sign-in under way is no error; it answers with the account snapshot.
    EXPECT_EQ(ask("cancel")["result"]["accounts"].size(), 1u);
}

// The key makes a full round: saved, found in the file under the temporary HOME, then removed by
// `clearKey`. The file is read directly, because the replies say only whether a key is saved.
TEST_F(Extended, SavedKeysArePersistedWithoutTheFlagAndOversizedOnesAreRefused) {
    const json saved = ask("openrouter.saveKey", {{"apiKey", "sk-or-1234567890abcdef"}});
    ASSERT_TRUE(saved.contains("result")) << saved;
    EXPECT_EQ(saved["result"]["saved"], true);
    // Searches the whole serialised reply, so the key would be found under any field name.
    EXPECT_EQ(saved.dump().find("sk-or-1234567890abcdef"), std::string::npos) << "the key came back in the reply";
    const std::string written = home.read(".vaveviv/config.json");
    EXPECT_NE(written.find("sk-or-1234567890abcdef"), std::string::npos);

    // 4097 bytes is one more than the limit. The refusal comes before `clearKey`, so the key saved
    // earlier is still there to be cleared.
    const json refused = ask("openrouter.saveKey", {{"apiKey", std::string(4097, 'k')}});
    EXPECT_EQ(refused["error"], (json{{"code", "INVALID_PARAMS"}, {"message", "API key exceeds 4096-byte safety limit."}}));
    // The name matches the status pattern, but its provider part is empty, and the handler refuses
    // that.
    EXPECT_EQ(ask(".status")["error"]["code"], "INVALID_PARAMS");
    EXPECT_EQ(ask("openrouter.clearKey")["result"]["saved"], false);
    EXPECT_EQ(home.read(".vaveviv/config.json").find("sk-or-1234567890abcdef"), std::string::npos);
}

TEST_F(Extended, ASecondSignInCancelsTheFirstAndCancelStopsTheSecond) {
    (void)dispatch_worker_request(request("signIn", json::object(), "s1"), handles);
    // Waits for the first sign-in's browser line before the second request goes out. This ensures
    // that there is a running sign-in to cancel, and that `out.front()` is a browser line.
    ASSERT_TRUE(dz::testing::wait_until([&] { return lines().size() >= 1; }));
    (void)dispatch_worker_request(request("signIn", json::object(), "s2"), handles);
    (void)dispatch_worker_request(request("cancel", json::object(), "c"), handles);
    // The fake sign-in ends only when its token is cancelled, so reaching this point in time
    // proves that both were.
    ASSERT_TRUE(handles.tasks.wait_all(20s));
    const auto out = lines();
    // Answers are looked up by id, as the sign-ins end on other threads and their order is not
    // fixed. Browser lines have no id and are counted instead.
    std::map<std::string, json> answers;
    std::size_t browser_lines = 0;
    for (const auto& line : out) {
        if (line.value("event", "") == "browser") ++browser_lines;
        if (line.contains("id")) answers[line["id"]] = line;
    }
    EXPECT_EQ(browser_lines, 2u);
    EXPECT_EQ(out.front(), (json{{"v", 1}, {"event", "browser"}, {"url", "https://auth.example/authorize?state=s"}}));
    for (const char* id : {"s1", "s2"}) {
        EXPECT_EQ(answers[id]["error"], (json{{"code", -32000}, {"message", "ChatGPT sign-in was cancelled."}}));
    }
    EXPECT_TRUE(answers["c"].contains("result"));
}

// ---------------------------------------------------------------- approvals

TEST_F(Extended, ApprovalDecisionsReachOnlyTheNamedWaitingGate) {
    std::vector<ApprovalChoice> delivered;
    handles.state->with([&](WorkerSharedState& state) {
        // Stands in for a waiting gate: the map goes from approval id to a callback that takes the
        // choice, and returning true means it was delivered. It refers to the local `delivered`,
        // so it must not be called after this test.
        state.pending_approvals["apr_1"] = [&](ApprovalChoice choice) {
            delivered.push_back(choice);
            return true;
        };
    });
    // `operation` is read before `id`. A number there makes the request invalid, even though `id`
    // names a waiting approval, and the callback must stay untouched.
    EXPECT_EQ(ask("approval.resolve", {{"operation", 5}, {"id", "apr_1"}})["error"],
              (json{{"code", "INVALID_PARAMS"}, {"message", "approval.resolve needs the approval id."}}));
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(ask("approval.resolve", {{"operation", "apr_1"}, {"decision", "no"}, {"approved", true}})["result"],
              (json{{"resolved", true}, {"delivered", true}, {"choice", "Deny"}}));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], ApprovalChoice::Deny);
    // Delivery consumes the entry, so a repeated answer is reported as not delivered and cannot
    // turn the denial into an allow.
    EXPECT_EQ(ask("approval.resolve", {{"id", "apr_1"}, {"decision", "yes"}})["result"]["delivered"], false);
}

// ---------------------------------------------------------------- formations

// What the desktop application checks of a formation reply.
void expect_application_accepts_formation(const json& record) {
    // A failed ASSERT leaves this helper but not the test that called it. "pending" is not among
    // the accepted statuses, so plan-only formations are not passed through here.
    ASSERT_TRUE(record["objective"].is_string()) << record;
    const std::string status = record["status"];
    EXPECT_TRUE(status == "completed" || status == "deferred" || status == "partial_failure") << status;
    ASSERT_TRUE(record["reports"].is_array());
    EXPECT_LE(record["reports"].size(), 8u);
    for (const auto& report : record["reports"]) {
        // A missing id becomes the empty string, so the next check reports it instead of an
        // exception.
        const std::string id = report.value("id", "");
        EXPECT_FALSE(id.empty());
        EXPECT_LE(id.size(), 64u);
        const std::string report_status = report.value("status", "");
        EXPECT_TRUE(report_status == "completed" || report_status == "failed" || report_status == "skipped" ||
                    report_status == "deferred")
            << report_status;
    }
}

TEST_F(Extended, ClassifyPassesThePlanOnWithANumericComplexity) {
    // The number 3 among the target files is dropped, not converted, and the order of the others
    // is kept.
    const json plan = ask("agentSwarm.classify", {{"task", "fix the bug"}, {"targetFiles", {"a.rs", 3, "b.rs"}}})["result"];
    EXPECT_EQ(plan["intent"], "FIX");
    EXPECT_TRUE(plan["scores"].is_array());
    // The planner said "medium", and the reply turns that word into the number 2.
    EXPECT_EQ(plan["complexity"], 2);
    EXPECT_EQ(plan["assignments"].size(), 2u);
    ASSERT_EQ(planner->objectives.size(), 1u);
    EXPECT_EQ(planner->objectives[0], "fix the bug");
    EXPECT_EQ(planner->targets[0], (std::vector<std::string>{"a.rs", "b.rs"}));
    (void)ask("agentSwarm.classify", {{"objective", 42}, {"task", "ignored"}});
    // A non-text `objective` is replaced by the default and does not fall back to `task`, though
    // `task` holds a usable text.
    EXPECT_EQ(planner->objectives.back(), kDefaultClassifyObjective);
}

// Given assignments run even with `live` false, because a reviewed plan needs no planning. The
// checks compare ids, dependencies and files with the request to show that nothing was planned
// anew.
TEST_F(Extended, AReviewedPlanRunsAsGivenAndIsRecorded) {
    const json given = plan_assignments(3);
    const json record = ask("agentSwarm.form", {{"objective", "ship it"}, {"assignments", given}, {"live", false}},
                            "f1")["result"];
    expect_application_accepts_formation(record);
    EXPECT_EQ(record["id"], "formation-1");
    EXPECT_EQ(record["status"], "completed");
    ASSERT_EQ(swarm.runs().size(), 1u);
    const auto ran = swarm.runs()[0];
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[1].id, "a2");
    EXPECT_EQ(ran[1].objective, "do 2");
    EXPECT_EQ(ran[1].dependsOn, std::vector<std::string>{"a1"});
    EXPECT_EQ(ran[2].assignedFiles, std::vector<std::string>{"src/x.cpp"});
    // Child sessions are numbered by position in the plan, so the third report has `cs-3`.
    EXPECT_EQ(record["reports"][2]["childSessionId"], "cs-3");
    EXPECT_EQ(engine->tool_registry() != nullptr, true);
    EXPECT_EQ(ask("agentSwarm.formStatus")["result"]["id"], "formation-1");
    EXPECT_EQ(handles.lanes->workspace_epoch()->load(), 2u);
}

// With Failed set, the fake fails just the last specialist, so `a1` and `a2` count as completed
// and `a3` does not. Resuming makes a new formation that runs `a3` alone. Its dependency on `a1`
// must be removed, since `a1` is not part of the new run and would be waited for in vain.
TEST_F(Extended, AFailedRunIsAPartialFailureAndResumingRerunsWhatDidNotComplete) {
    swarm.outcome = ExecutionOutcome::Failed;
    const json record = ask("agentSwarm.form", {{"assignments", plan_assignments(3)}})["result"];
    expect_application_accepts_formation(record);
    EXPECT_EQ(record["status"], "partial_failure");
    EXPECT_EQ(record["outcome"], "failed");
    EXPECT_EQ(record["reports"][2]["status"], "failed");

    swarm.outcome = ExecutionOutcome::Completed;
    const json resumed = ask("agentSwarm.formResume", {{"formationId", "formation-1"}})["result"];
    EXPECT_EQ(resumed["id"], "formation-2");
    ASSERT_EQ(swarm.runs().size(), 2u);
    const auto rerun = swarm.runs()[1];
    ASSERT_EQ(rerun.size(), 1u);
    EXPECT_EQ(rerun[0].id, "a3");
    EXPECT_TRUE(rerun[0].dependsOn.empty()) << "a1 completed, so nothing waits for it";
    // Nothing left to run: the record itself.
    EXPECT_EQ(ask("agentSwarm.formResume", {{"formationId", "formation-2"}})["result"]["id"], "formation-2");
    // Still two: resuming a completed formation hands back its record and does not start the
    // executor.
    EXPECT_EQ(swarm.runs().size(), 2u);
    EXPECT_EQ(ask("agentSwarm.formResume", {{"formationId", "formation-9"}})["error"],
              (json{{"code", "NOT_FOUND"}, {"message", "Formation 'formation-9' was not found."}}));
}

// The order of the steps is the point. The gate is taken first, so the formation has to queue; the
// run is held, so it is still active when cancelled; and the token is fetched after the run was
// logged, when it is sure to be registered.
TEST_F(Extended, ALiveFormationWaitsForTheTurnGateCountsAsATurnAndStopsOnCancel) {
    swarm.hold = true;
    auto held = TurnGate::acquire_shared(handles.turn_gate, std::nullopt);
    ASSERT_TRUE(held);
    (void)dispatch_worker_request(request("agentSwarm.form", {{"objective", "o"}, {"live", true}}, "live"), handles);
    EXPECT_TRUE(lines().empty());
    // Counted as soon as dispatch returns, while the work still waits for the gate. Conversation
    // switches are therefore refused during the wait as well.
    EXPECT_EQ(handles.pending_turns->load(), 1u);
    EXPECT_TRUE(swarm.runs().empty()) << "ran beside the turn that holds the gate";
    held.reset();
    ASSERT_TRUE(dz::testing::wait_until([&] { return swarm.runs().size() == 1; }));
    // Copied out so that `cancel` runs without the state's lock. Tokens are stored under the
    // request id, here "live".
    const auto token = handles.state->with([](WorkerSharedState& state) { return state.run_cancel_tokens.at("live"); });
    token.cancel();
    ASSERT_TRUE(handles.tasks.wait_all(20s));
    const json record = last_line()["result"];
    expect_application_accepts_formation(record);
    EXPECT_EQ(record["status"], "partial_failure");
    // `status` keeps to the few words the application accepts, while `outcome` tells a cancelled
    // run from a failed one.
    EXPECT_EQ(record["outcome"], "cancelled");
    // Both marks of a running turn must be gone at the end. A count left behind would block
    // conversation changes for good.
    EXPECT_EQ(handles.pending_turns->load(), 0u);
    EXPECT_FALSE(handles.state->with([](WorkerSharedState& state) { return state.run_cancel_tokens.contains("live"); }));
}

// Nothing runs in this test. `live` true with an empty plan has nobody to run, and the text "true"
// is not the boolean, so the second formation is only planned.
TEST_F(Extended, PlanOnlyFormationsArePendingAndIdsStayUniqueBeyondTheKeptHistory) {
    planner->count = 0;
    const json empty = ask("agentSwarm.form", {{"live", true}})["result"];
    EXPECT_EQ(empty["status"], "pending");
    EXPECT_TRUE(empty["reports"].empty());
    EXPECT_TRUE(swarm.runs().empty());
    planner->count = 3;
    const json planned = ask("agentSwarm.form", {{"live", "true"}})["result"];
    EXPECT_EQ(planned["assignments"][0]["childSessionId"], "cs-1");
    EXPECT_EQ(planned["assignments"][2]["status"], "pending");
    EXPECT_EQ(planned["reports"][1]["response"], "Planned specialist scope: part 2");
    // Each resume without a formation id adds a record, which brings the total to 66. The history
    // keeps the newest 50, so it starts at 66 - 50 + 1 = 17, and the ids go on counting instead of
    // following the list's length.
    for (int i = 3; i <= 66; ++i) (void)ask("agentSwarm.formResume");
    const json history = ask("agentSwarm.formHistory")["result"]["formations"];
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history.front()["id"], "formation-17");
    EXPECT_EQ(history.back()["id"], "formation-66");
    const json newest = ask("agentSwarm.formHistory", {{"limit", 2}})["result"]["formations"];
    ASSERT_EQ(newest.size(), 2u);
    // `limit` takes from the newest end but keeps the oldest first, so 2 gives 65 and then 66.
    EXPECT_EQ(newest[0]["id"], "formation-65");
}

TEST_F(Extended, StreamsReconcileAndFixedAnswers) {
    (void)ask("agentSwarm.form", {{"assignments", plan_assignments(1)}});
    // The excerpt is the fake's "did " followed by the objective "do 1".
    EXPECT_EQ(ask("agentSwarm.formStream", {{"formationId", "formation-1"}, {"specialistId", "a1"}})["result"],
              (json{{"formationId", "formation-1"}, {"specialistId", "a1"}, {"childSessionId", "cs-1"},
                    {"messageCount", 1}, {"excerpt", "did do 1"}}));
    // Without a `specialistId` the lookup uses "spec-1", which this plan does not contain.
    EXPECT_EQ(ask("agentSwarm.formStream", {{"formationId", "formation-1"}})["error"],
              (json{{"code", "NOT_FOUND"}, {"message", "No saved stream for specialist 'spec-1' of formation 'formation-1'."}}));
    const json reconciled =
        ask("agentSwarm.formReconcile", {{"formationId", "formation-1"}, {"confirmation", "checked by hand"},
                                         {"decisions", json::array({{{"specialistId", "a1"}, {"outcome", "retry"}}})}});
    // A decision to retry leaves work open, so the formation goes from completed to deferred.
    EXPECT_EQ(reconciled["result"]["status"], "deferred");
    // The type is checked apart from the value, because the JSON library treats an integer and a
    // float of equal value as equal. The milliseconds fit a double without rounding.
    EXPECT_TRUE(reconciled["result"]["reconciledAt"].is_number_float());
    EXPECT_EQ(reconciled["result"]["reconciledAt"], 1'700'000'000'123.0);
    EXPECT_EQ(reconciled["result"]["reconciliation"]["confirmation"], "checked by hand");
    EXPECT_EQ(ask("agentSwarm.formReconcile", {{"formationId", "nope"}})["error"]["code"], "NOT_FOUND");
    EXPECT_EQ(ask("command.actionReconcile", {{"actionId", "act-9"}})["error"],
              (json{{"code", "NOT_FOUND"}, {"message", "Command action 'act-9' was not found."}}));
    EXPECT_EQ(ask("project.tasks.move", {{"id", "t1"}})["error"],
              (json{{"code", "NOT_FOUND"}, {"message", "Task 't1' was not found."}}));
    EXPECT_EQ(ask("project.tasks.list")["result"],
              (json{{"revision", 1}, {"total", 0}, {"offset", 0}, {"nextOffset", 0}, {"limited", false},
                    {"tasks", json::array()}}));
    EXPECT_EQ(ask("command.actionsList")["result"], (json{{"actions", json::array()}, {"total", 0}, {"truncated", false}}));
    // A change is refused openly instead of being accepted and ignored, while reading the same
    // settings works.
    EXPECT_EQ(ask("agentSwarm.settings", {{"action", "set"}})["error"],
              (json{{"code", "UNSUPPORTED"}, {"message", "Swarm settings are fixed in this version and were not changed."}}));
    EXPECT_EQ(ask("agentSwarm.settings", {{"action", "get"}})["result"]["maxSpecialists"], 8);
}

// Without an objective the older method supplies "Swarm execution" and passes it to the executor
// as well as to the reply.
TEST_F(Extended, TheOlderSwarmMethodRunsUnderItsTokenAndAnswersTheOlderShape) {
    const json line = ask("swarm", {{"assignments", plan_assignments(2)}}, "w");
    EXPECT_FALSE(line.contains("kind"));
    EXPECT_EQ(line["type"], "result");
    EXPECT_EQ(line["swarm"]["objective"], "Swarm execution");
    EXPECT_EQ(line["swarm"]["reports"].size(), 2u);
    EXPECT_EQ(swarm.objectives().back(), "Swarm execution");
    // Assignments that are not a list count as none: the answer is a result with no reports, not
    // an error.
    EXPECT_EQ(ask("swarm", {{"assignments", "nope"}})["swarm"]["reports"].size(), 0u);
    // The token was registered under the request id "w" and has to be removed when the run ends.
    EXPECT_FALSE(handles.state->with([](WorkerSharedState& state) { return state.run_cancel_tokens.contains("w"); }));
}

// ---------------------------------------------------------------- legacy turns, flight, side questions

TEST_F(Extended, LegacyTurnsAnnounceTheirDeprecationAndCountCharacters) {
    // One character over the limit. The notice is still written before the refusal, so the client
    // learns of the replacement even when its request is invalid.
    const json line = ask("chat", {{"prompt", std::string(16001, 'x')}}, "7");
    const auto out = lines();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["type"], "deprecation.notice");
    EXPECT_EQ(out[0]["payload"], (json{{"message", "Method 'chat' is deprecated; migrate to 'task.submit'."},
                                       {"method", "chat"}, {"replacement", "task.submit"}}));
    EXPECT_FALSE(out[0].contains("timestamp"));
    // The notice takes part in the event numbering although it has no timestamp.
    EXPECT_TRUE(out[0].contains("seq"));
    EXPECT_EQ(line, (json{{"v", 1}, {"id", "7"}, {"type", "error"}, {"code", "INVALID_PARAMS"},
                          {"message", "Instruction exceeds 16000 character limit."}}));
    // A refused turn must not stay counted, or later conversation changes would be turned away.
    EXPECT_EQ(handles.pending_turns->load(), 0u);

    // 16000 characters of two bytes each are within the limit.
    std::string wide;
    // This comes to 32000 bytes. A limit that counted bytes would refuse it, so the result line
    // shows that characters are counted.
    for (int i = 0; i < 16000; ++i) wide += "é";
    auto older = build_worker_request(json{{"id", "8"}, {"method", "tick"}, {"prompt", wide}}, "w", "s");
    (void)dispatch_worker_request(older, handles);
    ASSERT_TRUE(handles.tasks.wait_all(20s));
    EXPECT_EQ(last_line()["type"], "result");
    EXPECT_EQ(last_line()["id"], "8");
    EXPECT_TRUE(last_line()["result"].contains("outcome"));
    EXPECT_EQ(handles.pending_turns->load(), 0u);
}

TEST_F(Extended, FlightAnswersTheWholeReport) {
    const json line = ask("flight", json::object(), "fl");
    EXPECT_EQ(line["type"], "result");
    EXPECT_EQ(line["report"]["summary"]["passRate"], 1.0);
    // An absent detail is left out of the object and not written as null.
    EXPECT_FALSE(line["report"]["scenarios"][0]["checks"][0].contains("detail"));
    EXPECT_EQ(lines().size(), 1u) << "no deprecation notice for flight";
}

// `swarm` and `flight` answer while they still hold the turn gate, so that their answer
// comes before anything the next turn writes. The writer looks at the gate on every line.
TEST_F(Extended, SwarmAndFlightAnswerBeforeGivingBackTheTurnGate) {
    // Shared pointers, because the sink holding them is stored in `handles`, which lives longer
    // than this function's locals.
    auto gate_free_at_write = std::make_shared<std::vector<bool>>();
    auto write_mutex = std::make_shared<std::mutex>();
    // Replaces the fixture's output, so `lines()` does not see these answers and the recorded
    // flags are the evidence.
    handles.out = WorkerStdout::with_sink(
        [gate = handles.turn_gate, gate_free_at_write, write_mutex](std::string_view) {
            // The permit is a temporary and is released within this statement. The probe therefore
            // does not keep the gate from the method under test.
            const bool free = TurnGate::try_acquire_shared(gate).has_value();
            std::lock_guard lock(*write_mutex);
            gate_free_at_write->push_back(free);
            return true;
        });
    for (const std::string method : {"swarm", "flight"}) {
        {
            // The sink may run on a task's thread, so clearing takes the same lock. Clearing gives
            // the second method a fresh record.
            std::lock_guard lock(*write_mutex);
            gate_free_at_write->clear();
        }
        (void)dispatch_worker_request(request(method, {{"assignments", plan_assignments(1)}}, "g"),
                                      handles);
        ASSERT_TRUE(handles.tasks.wait_all(20s)) << method;
        std::lock_guard lock(*write_mutex);
        // Expects exactly one written line, at a moment when the gate was taken. An extra line or
        // a gate freed too early both fail here.
        EXPECT_EQ(*gate_free_at_write, std::vector<bool>{false}) << method;
    }
    EXPECT_TRUE(TurnGate::try_acquire_shared(handles.turn_gate))
        << "the gate is given back after the answer";
}

TEST_F(Extended, SideQuestionsAnswerTheProviderTextOrItsFailure) {
    auto fake = provider();
    ASSERT_TRUE(fake);
    // The script is replaced before each question, so every request meets exactly the answer meant
    // for it.
    fake->set_script({FakeLlmProvider::answer("  answer \n")});
    // The provider's text is returned with its spaces and newline; trimming plays a part only in
    // deciding whether it is empty.
    EXPECT_EQ(ask("side.query", {{"question", "why?"}})["result"],
              (json{{"conversation", "default-conv"}, {"response", "  answer \n"}, {"contextLimited", false}}));
    fake->set_script({FakeLlmProvider::answer(" \n\t")});
    // Blank characters alone count as no answer and give an error, not an empty response.
    EXPECT_EQ(ask("side.query", {{"question", "why?"}, {"conversation", "c9"}})["error"],
              (json{{"code", "SIDE_QUERY_EMPTY"}, {"message", "Provider returned an empty response."}}));
    fake->set_script({FakeLlmProvider::http_error(500, "boom")});
    // The failure text joins the status and the body, and its code differs from that of an empty
    // answer.
    EXPECT_EQ(ask("side.query", {{"question", "why?"}})["error"],
              (json{{"code", "SIDE_QUERY_FAILED"}, {"message", "HTTP 500: boom"}}));
}

// ---------------------------------------------------------------- automation

TEST_F(Extended, DirectDisplayCallsKeepTheClientsActionAndToolCallsGoThroughDispatch) {
    // The action in the parameters wins over the one implied by the method name:
    // `computer.capture` with "click" clicks, and falls back to "capture" when none is given.
    EXPECT_EQ(ask("computer.capture", {{"action", "click"}})["result"], (json{{"display", {{"action", "click"}}}}));
    EXPECT_EQ(ask("computer.capture")["result"], (json{{"display", {{"action", "capture"}}}}));
    EXPECT_EQ(ask("computer.health")["result"]["display"]["action"], "audit_health");
    EXPECT_EQ(ask("browser.snapshot")["result"], (json{{"browser", {{"action", "snapshot"}}}}));
    // Parameters that are no object reach the tool's own error, which comes back inside `result`
    // and not as a failed request.
    EXPECT_TRUE(ask("computer.capture", "text")["result"].contains("error"));

    // A fresh worker: Accept Edits, under which the tool runs without asking; the tool acts
    // for the agent whatever actor the client names.
    EXPECT_EQ(engine->tool_registry()->effective_posture_for(2), ExecutionPosture::AcceptEdits);
    // Goes through the tool path, unlike the calls above. The fake display echoes what it
    // receives, so "agent" in the reply shows that the client's "human" was overwritten before the
    // call.
    const json click = ask("computer.action", {{"action", "click"}, {"button", "left"}, {"x", 1}, {"y", 1},
                                               {"actor", "human"}})["result"];
    EXPECT_EQ(click, (json{{"display",
                            {{"action", "click"}, {"actor", "agent"}, {"button", "left"}, {"x", 1}, {"y", 1}}}}));
    // Without an id the operator skill is linted.
    const json lint = ask("skills.lint")["result"];
    EXPECT_TRUE(lint.contains("issues")) << lint;
}

TEST_F(Extended, SkillChangesAreRefusedInThePlanPosture) {
    // Set before any request, as the posture decides whether a skill method may write.
    engine->set_posture(ExecutionPosture::Plan);
    EXPECT_EQ(ask("skills.forge", {{"id", "x"}})["result"],
              (json{{"error", "ExecutionPosture::Plan forbids skill mutations."}}));
    // The refusal depends on what is asked and not on the method: linting with `autofix` would
    // change the skill, while linting without it only reads and still answers with issues.
    EXPECT_EQ(ask("skills.lint", {{"autofix", true}})["result"]["error"], "ExecutionPosture::Plan forbids skill mutations.");
    EXPECT_TRUE(ask("skills.lint", {{"autofix", false}})["result"].contains("issues"));
    const json soul = ask("soul.status")["result"];
    EXPECT_TRUE(soul["activeSoul"].contains("name"));
    EXPECT_TRUE(soul["competencies"].is_object());
    // The registry's behavioural store, listed as it is.
    const json patterns = ask("computer.patterns")["result"];
    // Exactly the entry that `engine_with_display` put in the store, under its own field names. An
    // empty list would mean that the request did not reach this engine's store.
    ASSERT_EQ(patterns["patterns"].size(), 1u) << patterns;
    EXPECT_EQ(patterns["patterns"][0]["pattern_id"], "btn-swarm");
    EXPECT_EQ(patterns["patterns"][0]["success_count"], 2);
    ASSERT_EQ(patterns["procedures"].size(), 1u) << patterns;
    EXPECT_EQ(patterns["procedures"][0]["goal"], "run");
}

// ---------------------------------------------------------------- compaction

TEST_F(Extended, CompactionIsForcedAndEchoesTheConversation) {
    // The numeric conversation is not echoed; the current conversation's id takes its place.
    const json result = ask("context.compact", {{"conversation", 7}})["result"];
    EXPECT_EQ(result["conversation"], "default-conv");
    // Only the type is checked, so the test does not depend on whether so short a session had
    // anything to compact.
    EXPECT_TRUE(result["compacted"].is_boolean());
    EXPECT_TRUE(result.contains("before") && result.contains("after") && result.contains("inputTokens"));
}

} // namespace
