#include "ui/benchmark_runner.hpp"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/session_compactor.hpp"
#include "core/shared_memory_store.hpp"
#include "core/tool_registry.hpp"
#include "domain/arena.hpp"
#include "domain/tool_parser.hpp"
#include "domain/types/report_types.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "infrastructure/shell/shell_runner.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/fuzzy_patch.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/utf8.hpp"
#include "ui/bench_fixtures.hpp"

namespace dz::ui::benchmark_runner {

namespace fs = std::filesystem;
namespace types = dz::domain::types;

using Clock = std::chrono::steady_clock;
using domain::types::ChatMessage;
using domain::types::ChatRole;
using domain::types::LatencyMetrics;

namespace {

// ---------------------------------------------------------------- clocks

// Whole microseconds since `start`; 0 when the clock went backwards.
std::uint64_t elapsed_us(Clock::time_point start) {
    const auto d = Clock::now() - start;
    if (d.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// Fractional milliseconds since `start`.
double elapsed_fractional_ms(Clock::time_point start) {
    const auto d = Clock::now() - start;
    if (d.count() < 0) return 0.0;
    return std::chrono::duration<double, std::milli>(d).count();
}

std::uint64_t elapsed_whole_ms(Clock::time_point start) { return elapsed_us(start) / 1000; }

// ---------------------------------------------------------------- inputs

constexpr std::size_t kArenaValueBytes = 8;
constexpr std::uint64_t kMicroArenaResetBytes = 12 * 1024 * 1024;
constexpr std::string_view kArenaValue("\0\0\0\0\0\0\0\0", kArenaValueBytes);

std::vector<ChatMessage> conversation(std::string_view system, std::size_t turns, std::string_view user_form,
                                      std::string_view assistant_form) {
    std::vector<ChatMessage> messages;
    messages.reserve(1 + 2 * turns);
    messages.push_back(ChatMessage::system(std::string(system)));
    for (std::size_t k = 0; k < turns; ++k) {
        messages.push_back(ChatMessage::make(ChatRole::User, fmt::format(fmt::runtime(user_form), k)));
        messages.push_back(ChatMessage::make(ChatRole::Assistant, fmt::format(fmt::runtime(assistant_form), k)));
    }
    return messages;
}

std::vector<ChatMessage> stress_messages() {
    return conversation("System Prompt with architecture rules", 40, "User command {} with payload",
                        "Assistant executed step {} with status ok");
}

std::vector<ChatMessage> micro_messages() {
    return conversation("System prompt", 24, "User request #{} with context payload",
                        "Assistant response #{} with findings");
}

core::CompactionPolicy compaction_policy(std::uint64_t threshold, std::uint64_t keep_turns) {
    core::CompactionPolicy policy;
    policy.max_messages = threshold;
    policy.keep_recent_turns = keep_turns;
    return policy;
}

void compact_once(const std::vector<ChatMessage>& messages, const core::CompactionPolicy& policy) {
    // The settings the engine gives its own compactor.
    const core::SessionCompactor compactor{40, 4, 2048};
    (void)compactor.compact(messages, policy, messages);
}

types::SpatialTarget grid_target(std::uint32_t n, std::string label, std::string role, std::int32_t x,
                                 std::int32_t y, std::int32_t width, std::int32_t height) {
    types::SpatialTarget t;
    t.id = fmt::format("el-{}", n);
    t.som_id = n;
    t.role = std::move(role);
    t.label = std::move(label);
    t.bounds = {x, y, width, height};
    t.confidence = 1.0f;
    t.provenance = types::TargetProvenance::DomTree;
    t.z_order = 1;
    t.enabled = true;
    t.focused = false;
    t.layout_epoch = 1;
    return t;
}

types::SpatialScene stress_scene() {
    types::SpatialScene scene;
    scene.width = 1920;
    scene.height = 1080;
    scene.dpr = 1.0;
    scene.window_id = "stress-win";
    for (std::uint32_t n = 0; n < 100; ++n) {
        scene.targets.push_back(grid_target(n, fmt::format("Interactive Element {}", n), n % 2 == 0 ? "button" : "input",
                                            static_cast<std::int32_t>((n % 10) * 180),
                                            static_cast<std::int32_t>((n / 10) * 80), 150, 40));
    }
    return scene;
}

types::SpatialScene micro_scene() {
    types::SpatialScene scene;
    scene.width = 1440;
    scene.height = 900;
    scene.dpr = 1.0;
    scene.window_id = "bench-win";
    for (std::uint32_t n = 0; n < 50; ++n) {
        scene.targets.push_back(grid_target(n, fmt::format("Element {}", n), "button",
                                            static_cast<std::int32_t>((n % 10) * 120),
                                            static_cast<std::int32_t>((n / 10) * 60), 100, 40));
    }
    return scene;
}

types::SpatialActionContract click_contract(std::string target) {
    types::SpatialActionContract contract;  // the default contract: a click
    contract.action_name = "click";
    contract.target_selector = std::move(target);
    return contract;
}

// A mediator with the scene installed, or none when the services have no mediator.
std::unique_ptr<domain::interfaces::ISpatialActionMediator> mediator_over(const SpatialBenchServices& spatial,
                                                                          types::SpatialScene scene) {
    if (!spatial.make_mediator) return nullptr;
    auto mediator = spatial.make_mediator();
    if (mediator) mediator->update_scene(std::move(scene));
    return mediator;
}

bool ground(const domain::interfaces::ISpatialActionMediator* mediator, const types::SpatialActionContract& contract) {
    return mediator && mediator->ground_action(contract).success;
}

std::vector<core::DispatchCall> wave_calls() {
    std::vector<core::DispatchCall> calls;
    for (int h = 0; h < 30; ++h) {
        const char* tool = h % 3 == 0 ? "read_file" : h % 3 == 1 ? "edit_file" : "run_command";
        calls.emplace_back(fmt::format("call-{}", h), tool,
                           nlohmann::json{{"path", fmt::format("src/file_{}.rs", h % 10)}});
    }
    return calls;
}

fs::path current_folder() {
    std::error_code ec;
    auto here = fs::current_path(ec);
    return ec ? fs::path(".") : here;
}

// ---------------------------------------------------------------- stress batches

// Runs `batches` timed batches of `per_batch` operations; a sample is the batch time in
// microseconds divided by `divisor`.
template <class Op>
std::vector<double> timed_batches(std::size_t batches, std::size_t per_batch, double divisor, Op&& op) {
    std::vector<double> samples;
    samples.reserve(batches);
    for (std::size_t i = 0; i < batches; ++i) {
        const auto start = Clock::now();
        for (std::size_t j = 0; j < per_batch; ++j) op(i, j);
        samples.push_back(static_cast<double>(elapsed_us(start)) / divisor);
    }
    return samples;
}

nlohmann::json workload(std::vector<double> samples, double total_ms, nlohmann::json totals) {
    totals["metrics"] = types::latency_metrics_to_value(LatencyMetrics::compute(std::move(samples), total_ms));
    return totals;
}

// ---------------------------------------------------------------- workspace scenarios

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the path's metadata can be read (a link is followed).
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    return !ec && fs::exists(st);
}

using plumbing::contains;

struct CommandResult {
    bool ran = false;          // the runner gave a result
    std::string failure;       // the runner's error text when it did not
    std::int64_t exit_code = -1;
    std::string stdout_text;
    std::string stderr_text;
};

CommandResult run_command(const fs::path& folder, std::string_view command, std::uint64_t timeout_ms) {
    CommandResult r;
    auto result = infrastructure::shell_runner::execute_shell_command(command, folder, timeout_ms, nullptr);
    if (!result) {
        r.failure = result.error().message;
        return r;
    }
    r.ran = true;
    const auto& v = *result;
    if (v.is_object()) {
        if (auto it = v.find("exitCode"); it != v.end()) {
            if (it->is_number_integer() && !(it->is_number_unsigned() &&
                                             it->get<std::uint64_t>() >
                                                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
                r.exit_code = it->get<std::int64_t>();
            }
        }
        if (auto it = v.find("stdout"); it != v.end() && it->is_string()) r.stdout_text = it->get<std::string>();
        if (auto it = v.find("stderr"); it != v.end() && it->is_string()) r.stderr_text = it->get<std::string>();
    }
    return r;
}

std::uint64_t count_lines(std::string_view text) {
    if (text.empty()) return 0;
    std::uint64_t lines = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        ++lines;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return lines;
}

WorkspaceTaskResult python_calc(const fs::path& folder) {
    const auto started = Clock::now();
    WorkspaceTaskResult r{"Python Engine Inspection & Test Validation", "python-calc", "python", {}, {}, 0, false};
    const std::string core = read_text(folder / "calc/core.py");
    r.steps.push_back(std::string("Inspect AST/Class Calculator: ") +
                      (contains(core, "class Calculator") ? "FOUND" : "MISSING"));

    const auto test_started = Clock::now();
    const auto tests = run_command(folder, "python3 run_tests.py", 10000);
    const std::uint64_t test_ms = elapsed_whole_ms(test_started);
    const std::string output = tests.ran ? tests.stdout_text + "\n" + tests.stderr_text : tests.failure;
    const bool passed = tests.exit_code == 0 && (contains(output, "OK") || contains(output, "Ran"));
    r.steps.push_back(fmt::format("Run python3 run_tests.py: exit={}", tests.exit_code));

    nlohmann::json stress = nlohmann::json::object();
    if (metadata_readable(folder / "calc/benchmark.py")) {
        const auto bench = run_command(folder, "python3 calc/benchmark.py", 10000);
        if (bench.ran) {
            if (auto parsed = plumbing::json::parse_value(bench.stdout_text)) stress = std::move(*parsed);
        }
        r.steps.push_back("Run python3 calc/benchmark.py: stress benchmarks captured");
    }
    r.metrics = {{"sourceLines", count_lines(core)},
                 {"testOutput", std::string(plumbing::utf8::trim(output))},
                 {"testDurationMs", test_ms},
                 {"stressBenchmarks", std::move(stress)}};
    r.passed = passed;
    r.duration = elapsed_whole_ms(started);
    return r;
}

constexpr std::string_view kRustPatch = "--- a/src/lib.rs\n"
                                        "+++ b/src/lib.rs\n"
                                        "@@ -25,2 +25,7 @@\n"
                                        "+pub fn crc32_dummy(data: &[u8]) -> u32 {\n"
                                        "+    data.len() as u32\n"
                                        "+}\n";

WorkspaceTaskResult rust_cli(const fs::path& folder) {
    const auto started = Clock::now();
    WorkspaceTaskResult r{"Rust Substrate Symbol Indexing & Compilation", "rust-cli", "rust", {}, {}, 0, false};

    const auto index_started = Clock::now();
    const auto symbols = infrastructure::search_tools::extract_workspace_symbols_cancellable(
        folder / "src/lib.rs", folder, "", std::nullopt, 100, std::nullopt);
    const std::uint64_t index_us = elapsed_us(index_started);
    r.steps.push_back(fmt::format("Indexed {} symbols in {}us", symbols.size(), index_us));

    const std::string lib = read_text(folder / "src/lib.rs");
    const bool v4a = contains(kRustPatch, "*** Begin Patch") || contains(kRustPatch, "*** Update File:") ||
                     contains(kRustPatch, "*** Add File:");
    const auto files = v4a ? plumbing::DeterministicPatchEngine::parse_v4a(kRustPatch)
                           : plumbing::DeterministicPatchEngine::parse_unified(kRustPatch);
    const bool applied = !files.empty() && plumbing::DeterministicPatchEngine::apply_hunks(lib, files[0].hunks);
    r.steps.push_back(std::string("Fuzzy patch engine simulation: ") + (applied ? "APPLIED" : "SKIPPED"));

    const auto tests = run_command(folder, "cargo test", 15000);
    const bool passed = tests.exit_code == 0 && (contains(tests.stdout_text, "test result: ok") ||
                                                 contains(tests.stdout_text, "passed"));
    r.steps.push_back(fmt::format("Run cargo test: exit={}", tests.exit_code));

    std::uint64_t hash_us = 0;
    const std::uint32_t checksum = detail::fnv1a_megabyte_checksum(hash_us);
    r.steps.push_back(fmt::format("Substrate FNV-1a 1MB buffer hashed in {}us (checksum=0x{})", hash_us,
                                  plumbing::format_fnv1a_32(checksum)));

    r.metrics = {{"symbolsCount", symbols.size()},
                 {"symbolIndexLatencyUs", index_us},
                 {"cargoTestPass", passed},
                 {"fnv1a1MbHashUs", hash_us}};
    r.passed = passed;
    r.duration = elapsed_whole_ms(started);
    return r;
}

WorkspaceTaskResult node_web(const fs::path& folder) {
    const auto started = Clock::now();
    WorkspaceTaskResult r{"Node.js REST Service Validation & Endpoint Testing", "node-web", "javascript", {}, {}, 0,
                          false};
    const std::string package = read_text(folder / "package.json");
    r.steps.push_back(std::string("Read package.json: ") + (contains(package, "node-web") ? "OK" : "FAIL"));
    const auto tests = run_command(folder, "npm test", 10000);
    const bool passed = detail::npm_tests_passed(tests.exit_code, tests.stdout_text);
    r.steps.push_back(fmt::format("Run npm test: exit={}", tests.exit_code));
    r.metrics = {{"testOutputSnippet", detail::output_snippet(tests.stdout_text)}};
    r.passed = passed;
    r.duration = elapsed_whole_ms(started);
    return r;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

WorkspaceTaskResult frontend_kanban(const fs::path& folder, const SpatialBenchServices& spatial) {
    const auto started = Clock::now();
    WorkspaceTaskResult r{"Frontend Spatial DOM Inspection & State Lifecycle", "frontend-kanban", "html/javascript",
                          {}, {}, 0, false};
    const std::string html = read_text(folder / "index.html");
    // The snapshot's own ceiling on elements; the page is the user's, so take all it allows.
    constexpr std::uint64_t kMaxElements = 250;
    const nlohmann::json snapshot =
        spatial.dom ? spatial.dom->snapshot_html_dom(html, "file://index.html", kMaxElements) : nlohmann::json();
    nlohmann::json elements = nlohmann::json::array();
    if (snapshot.is_object()) {
        if (auto it = snapshot.find("interactiveElements"); it != snapshot.end() && it->is_array()) elements = *it;
    }
    r.steps.push_back(fmt::format("DOM snapshot extracted {} interactive elements", elements.size()));

    types::SpatialScene scene;
    scene.window_id = "kanban-window";
    scene.width = 1440;
    scene.height = 900;
    scene.dpr = 1.0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        types::SpatialTarget t;
        t.id = text_member(elements[i], "id").value_or(fmt::format("elem-{}", i));
        t.role = text_member(elements[i], "tag").value_or("div");
        t.label = text_member(elements[i], "label").value_or("");
        t.bounds = {static_cast<std::int32_t>(100 + 300 * (i % 4)), static_cast<std::int32_t>(150 + 80 * (i / 4)), 240,
                    60};
        t.confidence = 1.0f;
        scene.targets.push_back(std::move(t));
    }
    const auto mediator = mediator_over(spatial, std::move(scene));
    const bool grounded = ground(mediator.get(), click_contract("btn-add-card"));
    r.steps.push_back(std::string("Spatial grounding 'btn-add-card': ") + (grounded ? "GROUNDED" : "NOT FOUND"));

    const auto tests = run_command(folder, "npm test", 10000);
    const bool npm_passed = detail::npm_tests_passed(tests.exit_code, tests.stdout_text);
    r.steps.push_back(fmt::format("Run npm test: exit={}", tests.exit_code));
    r.metrics = {{"domElementsCount", elements.size()}, {"spatialGroundingSuccess", grounded}};
    r.passed = npm_passed && grounded;
    r.duration = elapsed_whole_ms(started);
    return r;
}

} // namespace

// ---------------------------------------------------------------- micro

nlohmann::json run_micro_benchmarks(const SpatialBenchServices& spatial) {
    nlohmann::json result = nlohmann::json::object();
    {
        domain::ArenaAllocator arena;
        const auto start = Clock::now();
        for (int i = 0; i < 100000; ++i) {
            (void)arena.allocate_str(kArenaValue);
            if (arena.used_bytes() > kMicroArenaResetBytes) arena.reset();
        }
        result["arena100kAllocsUs"] = elapsed_us(start);
    }
    {
        const auto start = Clock::now();
        for (int i = 0; i < 10000; ++i) (void)domain::ToolCallArgParser::parse_raw_arguments(bench_fixtures::kParserFixtures[0]);
        result["parser10kRepairsUs"] = elapsed_us(start);
    }
    {
        const auto start = Clock::now();
        for (int i = 0; i < 10000; ++i) (void)plumbing::DeterministicSecretRedactor::redact(bench_fixtures::kRedactorFixtures[0]);
        result["redactor10kScansUs"] = elapsed_us(start);
    }
    {
        const auto policy = compaction_policy(12, 3);
        const auto start = Clock::now();
        for (int i = 0; i < 500; ++i) compact_once(micro_messages(), policy);
        result["compactor500RunsUs"] = elapsed_us(start);
    }
    {
        const auto start = Clock::now();
        for (int i = 0; i < 10000; ++i) {
            const auto mediator = mediator_over(spatial, micro_scene());
            (void)ground(mediator.get(), click_contract("el-25"));
        }
        result["spatial10kGroundingsUs"] = elapsed_us(start);
    }
    return result;
}

// ---------------------------------------------------------------- stress

nlohmann::json run_stress_benchmarks(const SpatialBenchServices& spatial) {
    nlohmann::json result = nlohmann::json::object();
    {
        const auto start = Clock::now();
        domain::ArenaAllocator arena;
        std::vector<double> samples;
        for (int i = 0; i < 50; ++i) {
            arena.reset();
            const auto batch = Clock::now();
            for (int j = 0; j < 10000; ++j) (void)arena.allocate_str(kArenaValue);
            samples.push_back(static_cast<double>(elapsed_us(batch)));
        }
        result["arenaAllocationStress"] =
            workload(std::move(samples), elapsed_fractional_ms(start), {{"slabResets", 50}, {"totalAllocations", 500000}});
    }
    {
        const auto start = Clock::now();
        const auto& inputs = bench_fixtures::kParserFixtures;
        auto samples = timed_batches(250, 100, 100.0, [&](std::size_t i, std::size_t j) {
            (void)domain::ToolCallArgParser::parse_raw_arguments(inputs[(100 * i + j) % inputs.size()]);
        });
        result["toolParserRepairStress"] =
            workload(std::move(samples), elapsed_fractional_ms(start), {{"totalRepairs", 25000}});
    }
    {
        const auto start = Clock::now();
        const auto& inputs = bench_fixtures::kRedactorFixtures;
        auto samples = timed_batches(250, 100, 100.0, [&](std::size_t i, std::size_t j) {
            (void)plumbing::DeterministicSecretRedactor::redact(inputs[(100 * i + j) % inputs.size()]);
        });
        result["secretRedactorStress"] =
            workload(std::move(samples), elapsed_fractional_ms(start), {{"totalScans", 25000}});
    }
    {
        const auto start = Clock::now();
        const auto mediator = mediator_over(spatial, stress_scene());
        std::vector<types::SpatialActionContract> contracts;
        for (int k = 0; k < 100; ++k) contracts.push_back(click_contract(fmt::format("el-{}", k)));
        auto samples = timed_batches(250, 100, 100.0, [&](std::size_t i, std::size_t j) {
            (void)ground(mediator.get(), contracts[(100 * i + j) % contracts.size()]);
        });
        result["spatialGroundingStress"] =
            workload(std::move(samples), elapsed_fractional_ms(start), {{"totalGroundings", 25000}});
    }
    {
        const auto start = Clock::now();
        const auto messages = stress_messages();
        const auto policy = compaction_policy(15, 4);
        auto samples = timed_batches(100, 10, 10.0, [&](std::size_t, std::size_t) { compact_once(messages, policy); });
        result["sessionCompactionStress"] =
            workload(std::move(samples), elapsed_fractional_ms(start), {{"totalCompactions", 1000}});
    }
    {
        const auto start = Clock::now();
        const auto registry = core::ToolRegistry::create(std::make_shared<core::SharedMemoryStore>());
        const auto calls = wave_calls();
        const auto root = current_folder();
        auto samples = timed_batches(100, 10, 10.0,
                                     [&](std::size_t, std::size_t) { (void)registry->batch_scheduler().partition_waves(calls, root); });
        result["waveSchedulerPartitionStress"] =
            workload(std::move(samples), elapsed_fractional_ms(start), {{"totalPartitions", 1000}});
    }
    return result;
}

// ---------------------------------------------------------------- workspace scenarios

std::vector<WorkspaceTaskResult> run_workspace_tasks(const fs::path& tests_dir, const SpatialBenchServices& spatial) {
    std::vector<WorkspaceTaskResult> results;
    if (metadata_readable(tests_dir / "python-calc")) results.push_back(python_calc(tests_dir / "python-calc"));
    if (metadata_readable(tests_dir / "rust-cli")) results.push_back(rust_cli(tests_dir / "rust-cli"));
    if (metadata_readable(tests_dir / "node-web")) results.push_back(node_web(tests_dir / "node-web"));
    if (metadata_readable(tests_dir / "frontend-kanban")) results.push_back(frontend_kanban(tests_dir / "frontend-kanban", spatial));
    return results;
}

nlohmann::json workspace_task_to_value(const WorkspaceTaskResult& result) {
    return nlohmann::json{{"name", result.name},         {"project", result.project},
                          {"language", result.language}, {"passed", result.passed},
                          {"durationMs", result.duration}, {"steps", result.steps},
                          {"metrics", result.metrics}};
}

namespace detail {

bool npm_tests_passed(std::int64_t exit_code, const std::string& stdout_text) {
    if (exit_code != 0) return false;
    if (!contains(stdout_text, "pass ") && !contains(stdout_text, "tests ")) return false;
    return contains(stdout_text, "fail 0") || !contains(stdout_text, "fail ");
}

std::string output_snippet(const std::string& stdout_text) {
    if (stdout_text.empty()) return {};
    std::vector<std::string_view> lines;
    std::string_view rest = stdout_text;
    while (lines.size() < 4) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
        if (rest.empty()) break;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += " | ";
        out += lines[i];
    }
    return out;
}

std::uint32_t fnv1a_megabyte_checksum(std::uint64_t& elapsed) {
    const std::string buffer(1048576, '\x5A');
    const auto start = Clock::now();
    const std::uint32_t hash = plumbing::fnv1a_32(buffer);
    elapsed = elapsed_us(start);
    return hash;
}

} // namespace detail

} // namespace dz::ui::benchmark_runner
