// ctest-labels: s05
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tool_registry.hpp"
#include "core/tool_registry_support.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::core::DispatchCall;
using dz::core::ToolCallRecord;
using dz::core::extract_target_resources;
using dz::core::extract_target_resources_from_map;
using dz::core::ToolRegistry;
using dz::domain::types::CancellationToken;
using dz::domain::types::MeowAccess;
using nlohmann::json;

constexpr std::uint8_t kFullAccess = 4;

DispatchCall dispatch_call(std::string id, std::string name, json arguments) {
    return DispatchCall{std::move(id), std::move(name), std::move(arguments)};
}

// File tools whose calls wait until the test lets them go, so that the test can watch what
// runs at the same time. The state is shared with the handler: a call abandoned by a
// cancelled run may still be finishing when the test ends.
class HeldFiles {
public:
    explicit HeldFiles(dz::testing::FakeWorkspaceFileTools& files) {
        files.set_handler([state = state_](std::string_view name,
                                           const json& arguments) -> dz::core::FileToolOutcome {
            const std::string label =
                arguments.value("path", arguments.value("query", std::string(name)));
            std::unique_lock lock(state->mutex);
            state->started.push_back(label);
            state->peak_running = std::max(state->peak_running, ++state->running);
            state->changed.notify_all();
            state->changed.wait(
                lock, [&] { return state->released_all || state->released.contains(label); });
            --state->running;
            if (state->failing.contains(label))
                return std::unexpected(dz::Error::text("failed: " + label));
            return json{{"tool", std::string(name)}, {"label", label}};
        });
    }

    // Waits until `count` calls have started (or fails the test after a while).
    bool wait_started(std::size_t count) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return state_->started.size() >= count; });
    }
    void release(const std::string& label) {
        std::lock_guard lock(state_->mutex);
        state_->released.insert(label);
        state_->changed.notify_all();
    }
    void release_all() {
        std::lock_guard lock(state_->mutex);
        state_->released_all = true;
        state_->changed.notify_all();
    }
    void fail(const std::string& label) {
        std::lock_guard lock(state_->mutex);
        state_->failing.insert(label);
    }
    std::vector<std::string> started() {
        std::lock_guard lock(state_->mutex);
        return state_->started;
    }
    // The most calls that were inside the handler at one time, counted by the handler itself.
    std::size_t peak_running() {
        std::lock_guard lock(state_->mutex);
        return state_->peak_running;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> started;
        std::set<std::string> released;
        std::set<std::string> failing;
        bool released_all = false;
        std::size_t running = 0;
        std::size_t peak_running = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class Scheduler : public ::testing::Test {
protected:
    dz::testing::TempDir workspace;
    dz::testing::FakeToolServices services;
    std::shared_ptr<ToolRegistry> registry = [this] {
        auto made = services.make_registry();
        // Nothing here is about approvals: every call may run.
        made->configure_turn_security(dz::domain::types::ExecutionPosture::FullAccess, std::nullopt,
                                      nullptr);
        return made;
    }();

    std::string key(const std::string& rel) const {
        return fs::canonical(workspace.path()).native() + "/" + rel;
    }
    const fs::path& root() const { return workspace.path(); }
};

// ---------------------------------------------------------------- target resources

TEST_F(Scheduler, TargetsAreNormalisedDeduplicatedPathsInKeyOrder) {
    workspace.write("src/a.rs", "");
    const json args = {{"path", "src/a.rs"},
                       {"target", key("src/a.rs")},
                       {"cwd", " src "},
                       {"dest", "multi\nline"},
                       {"file", 7},
                       {"dir", "  "},
                       {"to", "new/dir/x.txt"}};
    EXPECT_EQ(extract_target_resources_from_map("move_file", args, root()),
              (std::vector<std::string>{key("src/a.rs"), key("src"), key("new/dir/x.txt")}));
    // Argument text is parsed first; text that is no object names nothing.
    EXPECT_EQ(extract_target_resources(
                  dispatch_call("1", "view_file", json(R"({"path":"./src/../src/a.rs"})")), root()),
              std::vector<std::string>{key("src/a.rs")});
    EXPECT_TRUE(extract_target_resources(dispatch_call("1", "view_file", json("not json")), root())
                    .empty());
    EXPECT_TRUE(
        extract_target_resources(dispatch_call("1", "view_file", json::array()), root()).empty());
}

TEST_F(Scheduler, PatchTargetsFollowThePatchOrder) {
    const std::string v4a =
        "*** Begin Patch\n*** Update File: src/b.rs\n@@\n-x\n+y\n*** Add File: docs/a.md\n+hi\n"
        "*** End Patch\n";
    EXPECT_EQ(
        extract_target_resources_from_map("apply_unified_diff", {{"diff", v4a}}, root()),
        (std::vector<std::string>{key("src/b.rs"), key("docs/a.md")}));
    const std::string unified = "--- a/src/c.rs\n+++ b/src/c.rs\n@@ -1 +1 @@\n-x\n+y\n";
    EXPECT_EQ(extract_target_resources_from_map("apply_unified_diff",
                                                          {{"patch", unified}}, root()),
              std::vector<std::string>{key("src/c.rs")});
}

// ---------------------------------------------------------------- classification

TEST_F(Scheduler, CallsAreClassifiedByHowTheyTouchTheWorkspace) {
    struct Row {
        const char* name;
        DispatchCall call;
        MeowAccess access;
        std::vector<std::string> paths;
        bool cache_key;
    };
    const json steps_read_write = {
        {"calls",
         {{{"tool", "view_file"}, {"args", {{"path", "a.txt"}}}},
          {{"tool", "view_file"}, {"args", {{"path", "b.txt"}}}},
          {{"name", "write_file"}, {"arguments", {{"path", "c.txt"}, {"content", "x"}}}}}}};
    json with_make = steps_read_write;
    with_make["calls"].push_back({{"tool", "run_command"}, {"args", {{"command", "make"}}}});
    const json reads_only = {
        {"calls",
         {{{"tool", "grep_search"}, {"args", {{"query", "x"}, {"path", "src"}}}},
          {{"tool", "run_command"}, {"args", {{"command", "git status"}}}}}}};

    const std::vector<Row> rows = {
        {"read-only shell",
         dispatch_call("1", "run_command", {{"command", "ls -la src && git status"}}),
         MeowAccess::Read,
         {},
         false},
        {"read-only shell under its other key",
         dispatch_call("1", "sh", {{"CommandLine", "pwd"}}),
         MeowAccess::Read,
         {},
         false},
        {"other shell",
         dispatch_call("1", "run_command", {{"command", "make"}, {"cwd", "src"}}),
         MeowAccess::Barrier,
         {},
         false},
        {"write with a path",
         dispatch_call("1", "write_file", {{"path", "a.txt"}, {"content", ""}}),
         MeowAccess::Write,
         {key("a.txt")},
         false},
        {"write without a path",
         dispatch_call("1", "write_file", {{"content", ""}}),
         MeowAccess::Barrier,
         {},
         false},
        {"batch replacement",
         dispatch_call("1", "batch_replace_regex", {{"path", "a.txt"}}),
         MeowAccess::Barrier,
         {},
         false},
        {"rollback",
         dispatch_call("1", "rollback_last_mutation", json::object()),
         MeowAccess::Barrier,
         {},
         false},
        {"unregistered tool with a path",
         dispatch_call("1", "frobnicate", {{"path", "a.txt"}}),
         MeowAccess::Write,
         {key("a.txt")},
         false},
        {"cacheable read", dispatch_call("1", "grep_search", {{"query", "x"}}), MeowAccess::Read, {}, true},
        {"cacheable read with bad arguments",
         dispatch_call("1", "grep_search", json::object()),
         MeowAccess::Read,
         {},
         false},
        {"read that is not cacheable",
         dispatch_call("1", "search_memory", {{"query", "x"}}),
         MeowAccess::Read,
         {},
         false},
        {"materialising skill",
         dispatch_call("1", "use_skill", {{"name", " lint "}, {"materialize", true}}),
         MeowAccess::Write,
         {key(".agents/skills/lint")},
         false},
        {"skill that only loads",
         dispatch_call("1", "use_skill", {{"name", "lint"}}),
         MeowAccess::Read,
         {},
         false},
        {"batch of reads and a write",
         dispatch_call("1", "execute_tools", steps_read_write),
         MeowAccess::Write,
         {key("a.txt"), key("b.txt"), key("c.txt")},
         false},
        {"batch with a mutating command",
         dispatch_call("1", "execute_tools", with_make),
         MeowAccess::Barrier,
         {},
         false},
        {"batch of reads",
         dispatch_call("1", "execute_tools", reads_only),
         MeowAccess::Read,
         {key("src")},
         false},
        {"batch with a malformed step",
         dispatch_call("1", "execute_tools", {{"calls", {"view_file"}}}),
         MeowAccess::Barrier,
         {},
         false},
        {"batch without steps",
         dispatch_call("1", "execute_tools", {{"calls", json::array()}}),
         MeowAccess::Barrier,
         {},
         false},
        {"nested batch",
         dispatch_call("1", "execute_tools", {{"calls", {{{"tool", "codemode"}}}}}),
         MeowAccess::Barrier,
         {},
         false},
    };
    for (const auto& row : rows) {
        const auto plan = registry->batch_scheduler().build_meow_plan(std::vector<DispatchCall>{row.call}, root());
        ASSERT_EQ(plan.nodes.size(), 1u);
        EXPECT_EQ(plan.nodes[0].access, row.access) << row.name;
        EXPECT_EQ(plan.nodes[0].target_paths, row.paths) << row.name;
        EXPECT_EQ(plan.nodes[0].cache_key.has_value(), row.cache_key) << row.name;
    }
}

TEST_F(Scheduler, PlanOrdersAReadBeforeTheWriteOfItsFile) {
    const std::vector<DispatchCall> calls = {
        dispatch_call("1", "view_file", {{"path", "src/a.rs"}}),
        dispatch_call("2", "write_file", {{"path", "src/a.rs"}, {"content", ""}}),
        dispatch_call("3", "view_file", {{"path", "docs/x.md"}})};
    const auto plan = registry->batch_scheduler().build_meow_plan(calls, root());
    EXPECT_EQ(plan.edge_count, 1u);
    EXPECT_EQ(plan.nodes[1].depends_on, std::vector<std::size_t>{0});
    EXPECT_EQ(plan.nodes[0].level, 1u);
    EXPECT_EQ(plan.initial_ready(), (std::vector<std::size_t>{0, 2}));
}

// ---------------------------------------------------------------- waves

std::vector<std::vector<std::string>>
wave_ids(const std::vector<std::vector<DispatchCall>>& waves) {
    std::vector<std::vector<std::string>> ids;
    for (const auto& wave : waves) {
        ids.emplace_back();
        for (const auto& c : wave) ids.back().push_back(c.id);
    }
    return ids;
}

TEST_F(Scheduler, PartitionWavesSplitsGreedily) {
    std::vector<DispatchCall> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(dispatch_call(std::to_string(i), "view_file", {{"path", "f" + std::to_string(i)}}));
    const auto waves = registry->batch_scheduler().partition_waves(nine, root());
    ASSERT_EQ(waves.size(), 2u);
    EXPECT_EQ(waves[0].size(), 8u);
    EXPECT_EQ(waves[1].size(), 1u);

    const std::vector<DispatchCall> mixed = {
        dispatch_call("A", "view_file", {{"path", "a"}}),
        dispatch_call("B", "write_file", {{"path", "b"}, {"content", ""}}),
        dispatch_call("C", "view_file", {{"path", "c"}})};
    EXPECT_EQ(wave_ids(registry->batch_scheduler().partition_waves(mixed, root())),
              (std::vector<std::vector<std::string>>{{"A"}, {"B", "C"}}));

    const std::vector<DispatchCall> exclusive = {
        dispatch_call("A", "view_file", {{"path", "a"}}), dispatch_call("S", "run_command", {{"command", "ls"}}),
        dispatch_call("B", "view_file", {{"path", "b"}}),
        dispatch_call("W", "write_file", {{"path", "b"}, {"content", ""}})};
    EXPECT_EQ(wave_ids(registry->batch_scheduler().partition_waves(exclusive, root())),
              (std::vector<std::vector<std::string>>{{"A"}, {"S"}, {"B"}, {"W"}}));

    EXPECT_TRUE(registry->batch_scheduler().partition_waves({}, root()).empty());
    EXPECT_EQ(registry->batch_scheduler().partition_waves(std::vector<DispatchCall>{dispatch_call("x", "nothing", {})}, root())
                  .size(),
              1u);
}

// ---------------------------------------------------------------- executor

TEST_F(Scheduler, RunsAtMostEightCallsAtOnce) {
    HeldFiles held(*services.files);
    std::vector<dz::domain::types::ToolCall> calls;
    for (int i = 0; i < 10; ++i) {
        calls.push_back({std::to_string(i),
                         "function",
                         "view_file",
                         json{{"path", "f" + std::to_string(i)}}.dump(),
                         {}});
    }
    auto run = std::async(std::launch::async, [&] {
        return registry->batch_scheduler().execute_batch_meow(calls, root(), kFullAccess, {});
    });
    ASSERT_TRUE(held.wait_started(8));
    EXPECT_EQ(held.started().size(), 8u);
    const auto started = held.started();
    const std::set<std::string> first(started.begin(), started.end());
    EXPECT_FALSE(first.contains("f8"));
    EXPECT_FALSE(first.contains("f9"));

    held.release("f0");
    ASSERT_TRUE(held.wait_started(9));
    EXPECT_EQ(held.started()[8], "f8");
    held.release_all();
    const auto result = run.get();
    EXPECT_EQ(result.peak_parallelism, 8u);
    // Every call is held until the test lets it go, so a ninth call started beside the first
    // eight at any moment shows here, however late it came.
    EXPECT_EQ(held.peak_running(), 8u);
    ASSERT_EQ(result.records.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_TRUE(result.records[i].success) << i;
        EXPECT_EQ(result.records[i].call_id, std::to_string(i));
    }
    EXPECT_FALSE(result.halted);
    EXPECT_TRUE(result.first_result_ms.has_value());
}

TEST_F(Scheduler, HeadsOfLongerChainsStartFirst) {
    registry->batch_scheduler().set_max_parallel(1);
    HeldFiles held(*services.files);
    held.release_all();
    const std::vector<DispatchCall> calls = {
        dispatch_call("R1", "view_file", {{"path", "a"}}), dispatch_call("R2", "view_file", {{"path", "b"}}),
        dispatch_call("W", "write_file", {{"path", "b"}, {"content", "x"}})};
    const auto outcome = registry->batch_scheduler().execute_batch_meow_raw(calls, root(), kFullAccess, {}, false);
    EXPECT_EQ(held.started(), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(outcome.peak_parallelism, 1u);
}

TEST_F(Scheduler, IdenticalReadsRunOnceAndFollowersGetCopies) {
    HeldFiles held(*services.files);
    held.release_all();
    const std::vector<DispatchCall> calls = {dispatch_call("g1", "grep_search", {{"query", "x"}}),
                                             dispatch_call("g2", "rg", {{"query", "x"}, {"path", "."}})};
    std::vector<std::pair<std::size_t, std::string>> progress;
    const auto outcome = registry->batch_scheduler().execute_batch_meow_raw(
        calls, root(), kFullAccess, {}, false,
        [&](std::size_t done, std::size_t total, const ToolCallRecord& record) {
            EXPECT_EQ(total, 2u);
            progress.emplace_back(done, *record.call_id);
        });
    EXPECT_EQ(services.files->dispatch_count.load(), 1);
    EXPECT_EQ(outcome.coalesced, 1u);
    ASSERT_TRUE(outcome.records[1]);
    EXPECT_EQ(outcome.records[1]->tool, "rg");
    EXPECT_EQ(outcome.records[1]->call_id, "g2");
    EXPECT_EQ(outcome.records[1]->duration_ms, 0u);
    EXPECT_EQ(outcome.records[1]->output, outcome.records[0]->output);
    EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::string>>{{1, "g1"}, {2, "g2"}}));
}

TEST_F(Scheduler, CancelledTokenDispatchesNothing) {
    CancellationToken token;
    token.cancel();
    const std::vector<dz::domain::types::ToolCall> calls = {
        {"1", "function", "view_file", R"({"path":"a"})", {}},
        {"2", "function", "list_dir", "{}", {}}};
    const auto result = registry->batch_scheduler().execute_batch_meow(calls, root(), kFullAccess, token);
    EXPECT_TRUE(result.halted);
    EXPECT_EQ(services.files->dispatch_count.load(), 0);
    for (const auto& record : result.records) {
        EXPECT_EQ(record.error, "Tool execution cancelled by user before dispatch");
        EXPECT_FALSE(record.success);
        EXPECT_EQ(record.output,
                  (json{{"error", "Tool execution cancelled by user before dispatch"}}));
    }
    EXPECT_EQ(result.records[0].arguments, json(R"({"path":"a"})"));
}

TEST_F(Scheduler, CancellationAbandonsRunningCallsAndStartsNoMore) {
    HeldFiles held(*services.files);
    CancellationToken token;
    const std::vector<dz::domain::types::ToolCall> calls = {
        {"1", "function", "view_file", R"({"path":"a"})", {}},
        {"2", "function", "view_file", R"({"path":"b"})", {}},
        {"3", "function", "write_file", R"({"path":"a","content":"x"})", {}}};
    auto run = std::async(std::launch::async, [&] {
        return registry->batch_scheduler().execute_batch_meow(calls, root(), kFullAccess, token);
    });
    ASSERT_TRUE(held.wait_started(2));
    token.cancel();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto result = run.get();
    EXPECT_TRUE(result.halted);
    ASSERT_EQ(result.records.size(), 3u);
    // The two that had started ran: their records keep what they ran on.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(result.records[i].error, "Tool execution interrupted by the user while it ran");
        EXPECT_EQ(result.records[i].arguments, json::parse(calls[i].arguments));
    }
    EXPECT_EQ(result.records[2].error, "Tool execution cancelled by user before dispatch");
    held.release_all();
    EXPECT_EQ(held.started().size(), 2u);
}

TEST_F(Scheduler, StopOnErrorHaltsAfterAFailedCall) {
    HeldFiles held(*services.files);
    held.fail("x");
    held.release_all();
    const std::vector<DispatchCall> calls = {
        dispatch_call("A", "view_file", {{"path", "a"}}),
        dispatch_call("B", "write_file", {{"path", "x"}, {"content", "1"}}),
        dispatch_call("C", "view_file", {{"path", "x"}})};
    const auto outcome = registry->batch_scheduler().execute_batch_meow_raw(calls, root(), kFullAccess, {}, true);
    EXPECT_TRUE(outcome.halted);
    ASSERT_TRUE(outcome.records[0]);
    ASSERT_TRUE(outcome.records[1]);
    EXPECT_FALSE(outcome.records[1]->success);
    EXPECT_FALSE(outcome.records[2]);
    // The write waited for everything before it.
    EXPECT_EQ(outcome.plan.nodes[1].depends_on, std::vector<std::size_t>{0});
}

TEST_F(Scheduler, StopOnErrorAddsNoEdgesBetweenReadsAndEmptyBatchesDoNothing) {
    const std::vector<DispatchCall> reads = {dispatch_call("A", "view_file", {{"path", "a"}}),
                                             dispatch_call("B", "view_file", {{"path", "a"}})};
    const auto outcome = registry->batch_scheduler().execute_batch_meow_raw(reads, root(), kFullAccess, {}, true);
    EXPECT_EQ(outcome.plan.edge_count, 0u);
    EXPECT_FALSE(outcome.halted);

    const auto empty = registry->batch_scheduler().execute_batch_meow_raw({}, root(), kFullAccess, {}, false);
    EXPECT_TRUE(empty.records.empty());
    EXPECT_EQ(empty.elapsed_ms, 0u);
    EXPECT_FALSE(empty.halted);
    EXPECT_FALSE(empty.first_result_ms);
}

// ---------------------------------------------------------------- execute_tools

class ExecuteTools : public Scheduler {
protected:
    dz::core::ToolCallOutcome run(json arguments) {
        return registry->execute_builtin_tool("execute_tools", arguments, root(), kFullAccess,
                                              dz::domain::types::ExecutionPosture::FullAccess,
                                              std::nullopt);
    }
    std::string failure(json arguments) {
        auto outcome = run(std::move(arguments));
        EXPECT_FALSE(outcome);
        return outcome ? "" : outcome.error().message;
    }
    static json view(const std::string& path) {
        return {{"tool", "view_file"}, {"args", {{"path", path}}}};
    }
};

TEST_F(ExecuteTools, RefusesMalformedBatchesBeforeAnyStepRuns) {
    json many = json::array();
    for (int i = 0; i < 33; ++i) many.push_back(view("f" + std::to_string(i)));
    EXPECT_EQ(failure({{"calls", many}}), "execute_tools exceeds maximum step budget (33 > 32)");
    EXPECT_EQ(failure({{"calls", json::array()}}), "execute_tools 'calls' array cannot be empty");
    EXPECT_EQ(failure({{"calls", {"view_file"}}}), "execute_tools step #0 must be a JSON object");
    EXPECT_EQ(failure({{"calls", {view("a"), {{"tool", 5}, {"name", "view_file"}}}}}),
              "execute_tools step #1 missing 'tool' string");
    EXPECT_EQ(failure({{"calls", {{{"tool", "codemode"}}}}}),
              "Nested execute_tools recursion is forbidden");
    EXPECT_EQ(failure({{"calls", {view("a"), {{"tool", " engage_swarm "}}}}}),
              "engage_swarm cannot be invoked inside execute_tools");
    EXPECT_EQ(services.files->dispatch_count.load(), 0);

    many.erase(many.begin());
    auto accepted = run({{"calls", many}});
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->value["totalRequested"], 32);
    EXPECT_EQ(accepted->value["executedCount"], 32);
}

TEST_F(ExecuteTools, SummarisesEveryStep) {
    services.files->set_handler(
        [](std::string_view name, const json& arguments) -> dz::core::FileToolOutcome {
            return json{{"tool", std::string(name)}, {"arguments", arguments}};
        });
    const auto outcome =
        run({{"calls",
              {view("a.txt"),
               {{"name", "list_dir"}, {"arguments", {{"path", "src"}}}},
               {{"tool", "list_dir"}},
               {{"tool", "write_file"}, {"args", {{"path", "b.txt"}, {"content", "x"}}}}}}});
    ASSERT_TRUE(outcome);
    const json& summary = outcome->value;
    EXPECT_EQ(summary["totalRequested"], 4);
    EXPECT_EQ(summary["executedCount"], 4);
    EXPECT_EQ(summary["succeededCount"], 4);
    EXPECT_EQ(
        summary["waveCount"],
        registry->batch_scheduler()
            .partition_waves(
                std::vector<DispatchCall>{
                    dispatch_call("", "view_file", {{"path", "a.txt"}}),
                    dispatch_call("", "list_dir", {{"path", "src"}}), dispatch_call("", "list_dir", json::object()),
                    dispatch_call("", "write_file", {{"path", "b.txt"}, {"content", "x"}})},
                root())
            .size());
    EXPECT_EQ(summary["haltedEarly"], false);
    EXPECT_FALSE(outcome->denied);
    const json& steps = summary["steps"];
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0]["step"], "batch_step_1");
    EXPECT_EQ(steps[3]["step"], "batch_step_4");
    EXPECT_EQ(steps[1]["tool"], "list_dir");
    // A step without arguments runs with the empty object.
    EXPECT_EQ(json::parse(steps[2]["output"].get<std::string>())["arguments"], json::object());
    EXPECT_EQ(json::parse(steps[1]["output"].get<std::string>())["arguments"],
              (json{{"path", "src"}}));
    for (const auto& step : steps) {
        EXPECT_EQ(step["denied"], false);
        EXPECT_EQ(step["error"], nullptr);
        EXPECT_EQ(step["spillId"], nullptr);
        EXPECT_TRUE(step["durationMs"].is_number_unsigned());
        EXPECT_FALSE(step.contains("command"));
    }
}

TEST_F(ExecuteTools, ShellStepsReportTheirCommandAndAFailureHaltsTheBatch) {
    services.shell->set_handler([](std::string_view) -> dz::Result<json> {
        return json{{"exitCode", 2}, {"success", false}, {"sandboxed", true},
                    {"stdout", ""},  {"stderr", "boom"}, {"timedOut", false}};
    });
    const auto outcome = run(
        {{"calls", {{{"tool", "run_command"}, {"args", {{"command", "make"}}}}, view("a.txt")}}});
    ASSERT_TRUE(outcome);
    const json& summary = outcome->value;
    EXPECT_EQ(summary["haltedEarly"], true);
    EXPECT_EQ(summary["executedCount"], 1);
    EXPECT_EQ(summary["succeededCount"], 0);
    const json& step = summary["steps"][0];
    EXPECT_EQ(step["command"], "make");
    EXPECT_EQ(step["sandboxed"], true);
    EXPECT_EQ(step["exitCode"], 2);
    EXPECT_EQ(step["success"], false);

    auto carry_on =
        run({{"calls", {{{"tool", "sh"}, {"args", {{"command", "make"}}}}, view("a.txt")}},
             {"stopOnError", false}});
    ASSERT_TRUE(carry_on);
    EXPECT_EQ(carry_on->value["executedCount"], 2);
    EXPECT_EQ(carry_on->value["steps"][0]["tool"], "sh");
    EXPECT_EQ(carry_on->value["steps"][0]["command"], "make");
}

TEST_F(ExecuteTools, LongStepOutputsAreGovernedWithASpill) {
    services.files->set_handler([](std::string_view, const json&) -> dz::core::FileToolOutcome {
        return json{{"content", std::string(40000, 'x')}};
    });
    const auto outcome = run({{"calls", {view("big.txt")}}});
    ASSERT_TRUE(outcome);
    const json& step = outcome->value["steps"][0];
    EXPECT_EQ(step["spillId"], "spill_1");
    EXPECT_LE(step["output"].get<std::string>().size(), 16000u);
}

TEST_F(ExecuteTools, RoundOfEightBatchesOfEightReadsCompletesOnTheSharedPool) {
    // 8 batches of 8 reads wait on 64 file jobs at once, four times the 16 threads the shared
    // pool has on a small machine: the waits must sit on threads that no file job needs.
    services.files->set_handler(
        [](std::string_view, const json& arguments) -> dz::core::FileToolOutcome {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return json{{"read", arguments.value("path", "")}};
        });
    std::vector<dz::domain::types::ToolCall> round;
    for (int b = 0; b < 8; ++b) {
        json steps = json::array();
        for (int s = 0; s < 8; ++s)
            steps.push_back(view("f" + std::to_string(b) + "_" + std::to_string(s)));
        round.push_back({"b" + std::to_string(b),
                         "function",
                         "execute_tools",
                         json{{"calls", steps}}.dump(),
                         {}});
    }
    auto run_round = std::async(std::launch::async, [&] {
        return registry->batch_scheduler().execute_batch_meow(round, root(), kFullAccess, {});
    });
    ASSERT_EQ(run_round.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto result = run_round.get();
    ASSERT_EQ(result.records.size(), 8u);
    for (const auto& record : result.records) {
        ASSERT_TRUE(record.success) << record.output.dump();
        EXPECT_EQ(record.output["succeededCount"], 8);
    }
    EXPECT_EQ(services.files->dispatch_count.load(), 64);
}

} // namespace
