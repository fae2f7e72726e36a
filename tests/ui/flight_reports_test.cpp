// ctest-labels: s06
// The bench and smoke reports around the flight summary: their keys, the stress part and its
// tests folder, and the status that only the flight suite decides.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/json/value.hpp"
#include "support/temp_dir.hpp"
#include "ui/flight_reports.hpp"
#include "support/test_text.hpp"

namespace {

namespace fs = std::filesystem;
namespace rep = dz::ui::flight_reports;
using namespace dz::domain::types;
using dz::testing::env_of;
using dz::testing::keys_of;

// The failed count is `5 - passed` on unsigned numbers, so `passed` must lie between 0 and 5; a 6
// would wrap round to a huge count. With 4 the summary is total 5, passed 4, failed 1, rate 0.8,
// duration 42. No scenarios are filled in, so the reports under test can draw only on the summary.
FlightSuiteReport canned_flight(std::uint64_t passed) {
    FlightSuiteReport r;
    r.suite = "agent-flight-test-v1";
    r.summary = {5, passed, 5 - passed, static_cast<double>(passed) / 5.0, 42};
    return r;
}

// The flight suite is replaced by a stub, so no scenario runs in these tests and the outcome is
// whatever count is given. The lambda copies `passed`, because the run outlives this function's
// parameters.
rep::BenchRun bench_run(std::uint64_t passed, std::map<std::string, std::string> vars = {}) {
    rep::BenchRun run;
    run.flight_suite = [passed] { return canned_flight(passed); };
    run.env = env_of(std::move(vars));
    return run;
}

// Uses EXPECT and not ASSERT, because an ASSERT can only return from a void function. On bad text
// the test is marked failed with the text shown, and a null value goes back so that the caller can
// carry on.
nlohmann::json parse(const std::string& text) {
    auto v = dz::plumbing::json::parse_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : nlohmann::json();
}

TEST(BenchReport, WithoutStressHasExactlyThreeKeys) {
    const auto out = rep::run_bench(dz::ui::CliArgs{}, bench_run(5));
    EXPECT_EQ(out.status, 0);
    ASSERT_TRUE(out.stdout_text.ends_with("}\n"));
    // `rfind(prefix, 0)` can match only at position 0, so this is a starts-with test. It fixes the
    // two-space indent and the key order inside `flightSuite`, and stops before the micro
    // benchmarks, whose contents it leaves open.
    EXPECT_EQ(out.stdout_text.rfind("{\n  \"flightSuite\": {\n    \"durationMs\": 42,\n    \"passed\": 5,\n"
                                    "    \"total\": 5\n  },\n  \"microBenchmarks\": {\n",
                                    0),
              0u)
        << out.stdout_text;
    const auto report = parse(out.stdout_text);
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"flightSuite", "microBenchmarks", "runtime"}));
    EXPECT_EQ(report["runtime"], "dovozad-udiza");
    EXPECT_EQ(keys_of(report["microBenchmarks"]).size(), 5u);
}

TEST(BenchReport, TestsDirAloneRunsTheStressPart) {
    dz::testing::TempDir tests;
    dz::ui::CliArgs args;
    // The stress flag is not touched here; naming a folder is enough to add the three extra keys
    // checked below. The folder is empty, so there is no project to run a task on.
    args.tests_dir = tests.path().string();
    args.format = "text";  // the format does not change the report
    const auto out = rep::run_bench(args, bench_run(5));
    const auto report = parse(out.stdout_text);
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"flightSuite", "microBenchmarks", "runtime",
                                                         "stressBenchmarks", "totalDurationMs", "workspaceTasks"}));
    EXPECT_EQ(keys_of(report["stressBenchmarks"]).size(), 6u);
    // A non-negative whole number parses as unsigned, so a fraction or a negative duration would
    // fail here.
    EXPECT_TRUE(report["totalDurationMs"].is_number_unsigned());
    // With no tasks the rate is 1.0 and not the result of 0 / 0.
    EXPECT_EQ(report["workspaceTasks"],
              (nlohmann::json{{"passRate", 1.0}, {"passed", 0}, {"scenarios", nlohmann::json::array()}, {"total", 0}}));
    // Compared as JSON values, 1 and 1.0 are equal, so the check above would accept either. Only
    // the raw text shows that the rate is written with its fraction.
    EXPECT_NE(out.stdout_text.find("\"passRate\": 1.0"), std::string::npos);
}

TEST(BenchReport, StressUsesTheEnvironmentFolderAndFailedFlightGivesStatusOne) {
    dz::testing::TempDir tests;
    // The package has another name than the scenario wants, which makes the very first step fail
    // and with it the one task found.
    tests.write("node-web/package.json", "{\"name\": \"other\"}");
    tests.write("node-web/.npmrc", "update-notifier=false\n");
    dz::ui::CliArgs args;
    args.stress = true;
    // `tests_dir` stays unset, so the folder can reach the report only through the environment
    // variable. The canned 4 of 5 is what turns the status to 1.
    const auto out = rep::run_bench(args, bench_run(4, {{"VAVEVIV_BENCH_TESTS_DIR", tests.path().string()}}));
    EXPECT_EQ(out.status, 1);
    const auto report = parse(out.stdout_text);
    const auto& tasks = report["workspaceTasks"];
    EXPECT_EQ(tasks["total"], 1);
    EXPECT_EQ(tasks["passed"], 0);
    EXPECT_EQ(tasks["passRate"], 0.0);
    EXPECT_EQ(tasks["scenarios"][0]["project"], "node-web");
    EXPECT_EQ(tasks["scenarios"][0]["steps"][0], "Read package.json: FAIL");
}

TEST(BenchReport, TestsFolderChoice) {
    dz::testing::TempDir dir;
    dz::ui::CliArgs args;
    const std::string existing = dir.path().string();
    // An `expected` of nullopt means that no folder is chosen, which differs from a folder that is
    // chosen but absent.
    struct Case {
        const char* name;
        std::optional<std::string> option;
        std::map<std::string, std::string> vars;
        std::optional<std::string> expected;
    };
    // The first row holds both a missing option folder and a valid environment folder: the option
    // still wins, so it is returned without a look at the disk. The environment's value is used
    // only when it is readable text and names something that exists; otherwise the answer is
    // nullopt.
    const std::vector<Case> cases = {
        {"option wins, unchecked", "/no/such/folder", {{"VAVEVIV_BENCH_TESTS_DIR", existing}}, "/no/such/folder"},
        {"environment folder", std::nullopt, {{"VAVEVIV_BENCH_TESTS_DIR", existing}}, existing},
        {"environment names nothing", std::nullopt, {{"VAVEVIV_BENCH_TESTS_DIR", existing + "/absent"}}, std::nullopt},
        {"environment not UTF-8", std::nullopt, {{"VAVEVIV_BENCH_TESTS_DIR", "\xff\xfe"}}, std::nullopt},
        {"nothing", std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        args.tests_dir = c.option;
        const auto got = rep::bench_tests_dir(args, env_of(c.vars));
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.expected) << c.name;
    }
}

TEST(WorkspaceTasksValue, PassRateOfTasks) {
    // The braces fill the members by position: name, project, language, steps, metrics, duration,
    // passed. The expected object below shows which key each one ends up under.
    dz::ui::benchmark_runner::WorkspaceTaskResult ok{"n", "p", "l", {"s"}, {{"k", 1}}, 3, true};
    auto bad = ok;
    bad.passed = false;
    // Three of four pass, giving 3 / 4 = 0.75, which a double holds exactly, so plain equality
    // works.
    const auto value = rep::workspace_tasks_value({ok, bad, ok, ok});
    EXPECT_EQ(value["total"], 4);
    EXPECT_EQ(value["passed"], 3);
    EXPECT_EQ(value["passRate"], 0.75);
    EXPECT_EQ(value["scenarios"][0],
              (nlohmann::json{{"name", "n"}, {"project", "p"}, {"language", "l"}, {"passed", true},
                              {"durationMs", 3}, {"steps", {"s"}}, {"metrics", {{"k", 1}}}}));
}

TEST(SmokeReport, StatsAsJsonOrTextAndAlwaysPass) {
    std::vector<std::string> asked;
    // Stands in for the engine: it notes each instruction in order and answers `/stats` with JSON
    // text and the others with plain text. The return type must be written out, since the two
    // returns have different types and could not be deduced.
    const auto turn = [&](std::string_view instruction) -> std::string {
        asked.emplace_back(instruction);
        if (instruction == "/stats") return R"({"turns": 2})";
        return "reply to " + std::string(instruction);
    };
    const auto out = rep::run_smoke(turn, [] { return canned_flight(5); });
    // The order matters as well as the content: the fact to remember goes in before the statistics
    // and the snapshot are asked for.
    EXPECT_EQ(asked, (std::vector<std::string>{"remember: DOVOZAD-UDIZA uses a 16-MiB Arena slab.", "/stats",
                                               "/snapshot"}));
    EXPECT_EQ(out.status, 0);
    const auto report = parse(out.stdout_text);
    EXPECT_EQ(keys_of(report),
              (std::vector<std::string>{"flightSummary", "memoryFastPath", "smoke", "snapshot", "stats"}));
    EXPECT_EQ(report["smoke"], "PASS");
    // A reply that parses as JSON is embedded as an object and not as a quoted string.
    EXPECT_EQ(report["stats"], (nlohmann::json{{"turns", 2}}));
    EXPECT_EQ(report["snapshot"], "reply to /snapshot");
    EXPECT_EQ(keys_of(report["flightSummary"]),
              (std::vector<std::string>{"durationMs", "failed", "passRate", "passed", "total"}));
    EXPECT_NE(out.stdout_text.find("\"passRate\": 1.0"), std::string::npos);

    // Each turn now answers with text that is not JSON, and the flight has 4 of 5. The statistics
    // fall back to the raw string, `smoke` still says PASS, and the status of 1 comes from the
    // flight.
    const auto failing = rep::run_smoke([](std::string_view) { return std::string("not json {"); },
                                        [] { return canned_flight(4); });
    EXPECT_EQ(failing.status, 1);
    const auto failed_report = parse(failing.stdout_text);
    EXPECT_EQ(failed_report["stats"], "not json {");
    EXPECT_EQ(failed_report["smoke"], "PASS");
}

} // namespace
