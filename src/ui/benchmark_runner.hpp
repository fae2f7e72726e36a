#pragma once
// The engine's benchmarks: micro benchmarks (one total time per hot operation), stress
// benchmarks (timed batches summarised as latency metrics) and the workspace scenarios that
// run a folder of small test projects through the engine's tools and their own tests.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/interfaces/computer_use_model.hpp"

namespace dz::ui::benchmark_runner {

// The spatial services the benchmarks ground actions with and read pages through. An empty
// slot makes every grounding (or DOM snapshot) fail, which the benchmarks record as such.
struct SpatialBenchServices {
    domain::interfaces::SpatialMediatorFactory make_mediator;
    std::shared_ptr<const domain::interfaces::IHtmlDomSnapshotter> dom;
};

// {"arena100kAllocsUs", "compactor500RunsUs", "parser10kRepairsUs", "redactor10kScansUs",
//  "spatial10kGroundingsUs"}: whole microseconds each.
nlohmann::json run_micro_benchmarks(const SpatialBenchServices& spatial);

// One member per workload, each {"metrics": <LatencyMetrics>, <its fixed totals>}.
nlohmann::json run_stress_benchmarks(const SpatialBenchServices& spatial);

// One workspace scenario that ran.
struct WorkspaceTaskResult {
    std::string name;
    std::string project;
    std::string language;
    std::vector<std::string> steps;
    nlohmann::json metrics = nlohmann::json::object();
    std::uint64_t duration = 0;  // milliseconds
    bool passed = false;
};

// The scenarios python-calc, rust-cli, node-web and frontend-kanban, in that order, over the
// projects of that name in `tests_dir`; a project that is not there is skipped. The project
// commands run unsandboxed: the user named the folder, so running its tests is the job.
std::vector<WorkspaceTaskResult> run_workspace_tasks(const std::filesystem::path& tests_dir,
                                                     const SpatialBenchServices& spatial);

// The scenario's report object: "name", "project", "language", "passed", "durationMs",
// "steps", "metrics".
nlohmann::json workspace_task_to_value(const WorkspaceTaskResult& result);

// Pure pieces of the scenarios, shared with their tests.
namespace detail {
// "pass " or "tests " in stdout, exit 0, and "fail 0" or no "fail " at all.
bool npm_tests_passed(std::int64_t exit_code, const std::string& stdout_text);
// The first four lines of stdout (a CR before the LF dropped), joined with " | ".
std::string output_snippet(const std::string& stdout_text);
// The 32-bit FNV-1a hash of 1 MiB of 0x5A bytes and the microseconds it took.
std::uint32_t fnv1a_megabyte_checksum(std::uint64_t& elapsed_us);
} // namespace detail

} // namespace dz::ui::benchmark_runner
