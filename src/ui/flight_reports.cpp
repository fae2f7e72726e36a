/*
 * Turns the results of the self-test modes into text to print, an exit status and, for the flight
 * mode, a file on disk. Small functions shape the JSON values; the functions for the modes call
 * the work in a fixed order and wrap what comes back in a ModeOutput. No function here writes to a
 * standard stream or ends the process itself. The status starts from the flight summary, and only
 * a report file that could not be written can turn a 0 into a 1.
 */
#include "ui/flight_reports.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "plumbing/atomic_write.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/utf8.hpp"
#include "ui/flight_runner.hpp"

namespace dz::ui::flight_reports {

namespace fs = std::filesystem;
namespace types = dz::domain::types;

namespace {

constexpr std::string_view kRuntimeName = "dovozad-udiza";
constexpr std::string_view kBenchTestsDirVariable = "VAVEVIV_BENCH_TESTS_DIR";

// A report is for reading and sharing, not a secret.
constexpr mode_t kReportFileMode = 0644;

} // namespace

std::optional<std::string> output_path_problem(const fs::path& path) {
    const auto refuse = [&](std::string why) {
        return "Error: Cannot write the flight report to '" + path.string() + "': " + why + ".";
    };
    // A bare name such as "report.json" has no parent path, so the folder looked at is the current
    // one.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    const auto folder_status = fs::status(folder, ec);
    if (!fs::exists(folder_status)) return refuse("the folder '" + folder.string() + "' does not exist");
    if (!fs::is_directory(folder_status)) return refuse("'" + folder.string() + "' is not a folder");
    // A file that does not exist yet passes here: its status is "not found", which is not a
    // folder, and the error code is left unread.
    if (fs::is_directory(fs::status(path, ec))) return refuse("it is a folder");
    return std::nullopt;
}

int status_for(const types::FlightSummary& summary) { return summary.failed != 0 ? 1 : 0; }

ModeOutput flight_mode_output(const types::FlightSuiteReport& report, const CliArgs& args) {
    const std::string json = types::flight_report_to_indented(report);
    ModeOutput out;
    // The chosen format affects standard output alone; the output file gets the JSON in either
    // case.
    out.stdout_text = (is_json_format(args.format) ? json : flight_runner::format_flight_test_report(report)) + "\n";
    out.status = status_for(report.summary);
    if (args.output) {
        if (auto problem = output_path_problem(*args.output)) {
            out.stderr_text = *problem + "\n";
        } else {
            plumbing::AtomicWriteOptions options;
            options.final_mode = kReportFileMode;
            if (auto written = plumbing::atomic_write_file(*args.output, json, options); !written) {
                out.stderr_text = "Error: Cannot write the flight report: " + written.error().message() + "\n";
            }
        }
        // Both ways to fail leave text in `stderr_text`, so a suite with every scenario passed
        // still ends with 1 when its report was not saved.
        if (!out.stderr_text.empty()) out.status = 1;
    }
    return out;
}

nlohmann::json workspace_tasks_value(const std::vector<benchmark_runner::WorkspaceTaskResult>& tasks) {
    std::uint64_t passed = 0;
    nlohmann::json scenarios = nlohmann::json::array();
    for (const auto& t : tasks) {
        if (t.passed) ++passed;
        scenarios.push_back(benchmark_runner::workspace_task_to_value(t));
    }
    // Without tasks the division would be 0/0, which is not a number. With 3 of 4 passed the rate
    // is 0.75.
    const double rate = tasks.empty() ? 1.0 : static_cast<double>(passed) / static_cast<double>(tasks.size());
    return nlohmann::json{
        {"total", tasks.size()}, {"passed", passed}, {"passRate", rate}, {"scenarios", std::move(scenarios)}};
}

nlohmann::json bench_report(const nlohmann::json& micro, const types::FlightSummary& flight,
                            const std::optional<StressPart>& stress) {
    nlohmann::json report = {
        {"runtime", kRuntimeName},
        {"microBenchmarks", micro},
        {"flightSuite", {{"passed", flight.passed}, {"total", flight.total}, {"durationMs", flight.durationMs}}},
    };
    if (stress) {
        report["stressBenchmarks"] = stress->stress_benchmarks;
        report["workspaceTasks"] = workspace_tasks_value(stress->tasks);
        report["totalDurationMs"] = stress->total_duration_ms;
    }
    return report;
}

std::optional<fs::path> bench_tests_dir(const CliArgs& args, const plumbing::env::Reader& env) {
    // The option wins without a look at the disk; the checks below apply to the variable's value
    // alone.
    if (args.tests_dir) return fs::path(*args.tests_dir);
    if (!env) return std::nullopt;
    const auto value = env(std::string(kBenchTestsDirVariable));
    if (!value || !plumbing::utf8::is_valid(*value)) return std::nullopt;
    std::error_code ec;
    const auto st = fs::status(*value, ec);
    if (ec || !fs::exists(st)) return std::nullopt;
    return fs::path(*value);
}

ModeOutput run_bench(const CliArgs& args, const BenchRun& run) {
    const nlohmann::json micro = benchmark_runner::run_micro_benchmarks(run.spatial);
    const types::FlightSuiteReport flight = run.flight_suite();

    std::optional<StressPart> stress;
    // The variable alone does not switch the stress part on, since `bench_tests_dir` is asked only
    // inside this branch.
    if (args.stress || args.tests_dir) {
        // The clock starts after the micro benchmarks and the flight suite, so `totalDurationMs`
        // covers the stress part alone.
        const auto started = std::chrono::steady_clock::now();
        StressPart part;
        part.stress_benchmarks = benchmark_runner::run_stress_benchmarks(run.spatial);
        // With no folder the task list stays empty, and the report shows a total of 0 and a pass
        // rate of 1.0.
        if (const auto dir = bench_tests_dir(args, run.env)) {
            part.tasks = benchmark_runner::run_workspace_tasks(*dir, run.spatial);
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        part.total_duration_ms =
            elapsed.count() < 0
                ? 0
                : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        stress = std::move(part);
    }
    ModeOutput out;
    out.stdout_text = plumbing::json::to_indented(bench_report(micro, flight.summary, stress)) + "\n";
    out.status = status_for(flight.summary);
    return out;
}

nlohmann::json smoke_report(std::string_view memory_reply, std::string_view stats_reply,
                            std::string_view snapshot_reply, const types::FlightSummary& flight) {
    // The plain text is set first and gives way only to a successful parse, so a reply that is not
    // JSON is still reported.
    nlohmann::json stats = std::string(stats_reply);
    if (auto parsed = plumbing::json::parse_value(stats_reply)) stats = std::move(*parsed);
    return nlohmann::json{{"smoke", "PASS"},
                          {"memoryFastPath", std::string(memory_reply)},
                          {"stats", std::move(stats)},
                          {"snapshot", std::string(snapshot_reply)},
                          {"flightSummary", types::flight_summary_to_value(flight)}};
}

ModeOutput run_smoke(const std::function<std::string(std::string_view instruction)>& turn,
                     const std::function<types::FlightSuiteReport()>& flight_suite) {
    // Each reply goes into a variable of its own because C++ does not fix the order in which
    // function arguments are evaluated; as arguments of one call, the turns could run in another
    // order.
    const std::string memory = turn(kSmokeMemoryInstruction);
    const std::string stats = turn("/stats");
    const std::string snapshot = turn("/snapshot");
    const types::FlightSuiteReport flight = flight_suite();
    ModeOutput out;
    out.stdout_text = plumbing::json::to_indented(smoke_report(memory, stats, snapshot, flight.summary)) + "\n";
    out.status = status_for(flight.summary);
    return out;
}

} // namespace dz::ui::flight_reports
