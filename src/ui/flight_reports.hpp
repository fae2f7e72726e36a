#pragma once
// The reports of the self-test modes: flight (the flight suite's text or JSON report, also
// written to a file on request), bench (micro and stress benchmarks and the workspace
// scenarios around the flight summary) and smoke (three turns of a real engine and the
// flight summary). All three end with status 1 when a flight scenario failed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/report_types.hpp"
#include "plumbing/env.hpp"
#include "ui/benchmark_runner.hpp"
#include "ui/cli_args.hpp"

namespace dz::ui::flight_reports {

// What a mode prints on standard output (its last line feed included), on standard error,
// and its status.
struct ModeOutput {
    std::string stdout_text;
    std::string stderr_text;
    int status = 0;
};

// 1 when a scenario failed, else 0.
int status_for(const domain::types::FlightSummary& summary);

// Why the flight report cannot be written to `path`, as the sentence the mode prints: its
// folder must exist already (no folder is made, so a mistyped path leaves nothing behind)
// and the path must not be a folder. None when it can be tried.
std::optional<std::string> output_path_problem(const std::filesystem::path& path);

// The flight mode after the suite ran: the JSON or the text report, and the JSON report
// written to the output path when one was given. A path that cannot be written gives its
// reason on standard error and status 1; the report is printed all the same.
ModeOutput flight_mode_output(const domain::types::FlightSuiteReport& report, const CliArgs& args);

// The stress part of a bench report.
struct StressPart {
    nlohmann::json stress_benchmarks;
    std::vector<benchmark_runner::WorkspaceTaskResult> tasks;
    std::uint64_t total_duration_ms = 0;
};

// {"total", "passed", "passRate", "scenarios"}; passRate 1.0 without tasks.
nlohmann::json workspace_tasks_value(const std::vector<benchmark_runner::WorkspaceTaskResult>& tasks);

// "runtime", "microBenchmarks", "flightSuite" and, with the stress part, "stressBenchmarks",
// "workspaceTasks" and "totalDurationMs". Keys are written in byte order.
nlohmann::json bench_report(const nlohmann::json& micro, const domain::types::FlightSummary& flight,
                            const std::optional<StressPart>& stress);

// The tests folder of the bench mode: "--tests-dir" as given, else VAVEVIV_BENCH_TESTS_DIR
// when it is UTF-8 and names something whose metadata can be read; else none.
std::optional<std::filesystem::path> bench_tests_dir(const CliArgs& args, const plumbing::env::Reader& env);

// What the bench mode runs, so that tests can hand in a canned flight suite and fakes.
struct BenchRun {
    std::function<domain::types::FlightSuiteReport()> flight_suite;
    benchmark_runner::SpatialBenchServices spatial;
    plumbing::env::Reader env = plumbing::env::process();
};

// Micro benchmarks, then the flight suite, then (with "--stress" or "--tests-dir") the stress
// benchmarks and the workspace scenarios. Failed workspace tasks do not change the status.
ModeOutput run_bench(const CliArgs& args, const BenchRun& run);

// {"flightSummary", "memoryFastPath", "smoke", "snapshot", "stats"}: "smoke" is always
// "PASS"; "stats" is the reply's JSON value when it is one JSON document, else its text.
nlohmann::json smoke_report(std::string_view memory_reply, std::string_view stats_reply,
                            std::string_view snapshot_reply, const domain::types::FlightSummary& flight);

inline constexpr std::string_view kSmokeMemoryInstruction = "remember: DOVOZAD-UDIZA uses a 16-MiB Arena slab.";

// The smoke mode over an engine: `turn` runs one instruction and gives its reply text.
ModeOutput run_smoke(const std::function<std::string(std::string_view instruction)>& turn,
                     const std::function<domain::types::FlightSuiteReport()>& flight_suite);

} // namespace dz::ui::flight_reports
