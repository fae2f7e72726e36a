// ctest-labels: s06
// Benchmarks and the workspace scenarios: fixed inputs, result shapes and totals, the pass
// rules, and the scenarios over the tiny projects under tests/fixtures/bench.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/shell/shell_runner.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/secret_redactor.hpp"
#include "support/temp_dir.hpp"
#include "ui/bench_fixtures.hpp"
#include "ui/benchmark_runner.hpp"
#include "support/test_text.hpp"

namespace {

namespace fs = std::filesystem;
namespace br = dz::ui::benchmark_runner;
using namespace dz::domain::types;
using dz::testing::keys_of;

// A mediator that finds a target by exact id, and remembers the scenes it was given.
class FakeMediator final : public dz::domain::interfaces::ISpatialActionMediator {
public:
    explicit FakeMediator(std::shared_ptr<std::vector<SpatialScene>> seen) : seen_(std::move(seen)) {}
    void update_scene(SpatialScene scene) override {
        ++epoch_;
        // The epoch is stamped before the scene is copied, so the scene kept for grounding and the
        // one recorded for the test carry the same number, starting at 1 for each mediator.
        scene.layout_epoch = epoch_;
        scene_ = scene;
        if (seen_) seen_->push_back(std::move(scene));
    }
    dz::domain::SpatialGroundingResult ground_action(const SpatialActionContract& contract) const override {
        dz::domain::SpatialGroundingResult r;
        for (const auto& t : scene_.targets) {
            // A contract without a selector never succeeds, and neither does any contract before
            // the first update_scene, because the scene then has no targets.
            if (contract.target_selector && t.id == *contract.target_selector) r.success = true;
        }
        return r;
    }

private:
    std::shared_ptr<std::vector<SpatialScene>> seen_;
    SpatialScene scene_;
    std::uint64_t epoch_ = 0;
};

// Hands back a fixed snapshot whatever the page.
class FakeDom final : public dz::domain::interfaces::IHtmlDomSnapshotter {
public:
    explicit FakeDom(nlohmann::json snapshot) : snapshot_(std::move(snapshot)) {}
    nlohmann::json snapshot_html_dom(std::string_view, std::string_view url, std::uint64_t) const override {
        // The method is const, so the list and the mutex are mutable. The lock covers calls from
        // several threads; tests read the list directly, after the run has returned.
        std::lock_guard lock(mutex_);
        urls.emplace_back(url);
        return snapshot_;
    }
    mutable std::vector<std::string> urls;

private:
    nlohmann::json snapshot_;
    mutable std::mutex mutex_;
};

br::SpatialBenchServices fake_spatial(std::shared_ptr<std::vector<SpatialScene>> seen = nullptr,
                                      nlohmann::json snapshot = nlohmann::json::object()) {
    br::SpatialBenchServices s;
    // Each call makes a new mediator, but all of them share `seen`. The recorded scenes therefore
    // outlive the mediators, and a test can look at them after the run. With the default null
    // pointer nothing is recorded.
    s.make_mediator = [seen] { return std::make_unique<FakeMediator>(seen); };
    s.dom = std::make_shared<FakeDom>(std::move(snapshot));
    return s;
}

// Whether a program works in the test's environment (its home is a fresh folder, which
// toolchain managers may not like).
bool tool_works(const std::string& command) {
    auto r = dz::infrastructure::shell_runner::execute_shell_command(command + " >/dev/null 2>&1", ".", 10000,
                                                                    nullptr);
    // A command that could not be run and a result without an exit code both count as not working,
    // since the fallback of -1 is not 0.
    return r && r->value("exitCode", -1) == 0;
}

// A copy of the fixture projects, so that builds and caches never land in the source tree.
class BenchProjects {
public:
    // Only the named projects are copied, which is how a test limits the run to the scenarios it
    // is about. The folder is a member, so it exists before this body runs and is removed together
    // with the object.
    explicit BenchProjects(const std::vector<std::string>& projects) {
        for (const auto& p : projects) {
            fs::copy(fs::path(DZ_TEST_FIXTURES_DIR) / "bench" / p, dir_ / p, fs::copy_options::recursive);
        }
    }
    const fs::path& path() const { return dir_.path(); }

private:
    dz::testing::TempDir dir_;
};

TEST(BenchFixtures, ByteCountsAndFakeSecrets) {
    // The sizes are pinned because benchmark timings depend on the input: a changed fixture length
    // would make new figures incomparable with earlier ones.
    const std::vector<std::size_t> parser = {77, 58, 54, 68, 84};
    const std::vector<std::size_t> redactor = {81, 80, 79, 77, 80};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(dz::ui::bench_fixtures::kParserFixtures[i].size(), parser[i]) << i;
        EXPECT_EQ(dz::ui::bench_fixtures::kRedactorFixtures[i].size(), redactor[i]) << i;
    }
    // The first three hold keys the redactor finds; the fourth holds none, and the fifth's
    // short key and bearer value are under the redactor's length floors.
    for (std::size_t i = 0; i < 5; ++i) {
        const auto text = dz::ui::bench_fixtures::kRedactorFixtures[i];
        // Both sides are booleans: for indexes 0 to 2 redaction has to change the text, and for 3
        // and 4 it has to return it as it was.
        EXPECT_EQ(dz::plumbing::DeterministicSecretRedactor::redact(text) == text, i >= 3) << i;
    }
}

TEST(MicroBenchmarks, FiveWholeMicrosecondValuesInByteOrder) {
    const auto micro = br::run_micro_benchmarks(fake_spatial());
    // A JSON object of this library keeps its members sorted by key, so the expected names stand
    // in byte order, whatever order the benchmarks ran in.
    EXPECT_EQ(keys_of(micro), (std::vector<std::string>{"arena100kAllocsUs", "compactor500RunsUs",
                                                        "parser10kRepairsUs", "redactor10kScansUs",
                                                        "spatial10kGroundingsUs"}));
    // This holds only for integers stored as unsigned; a floating-point value such as 12.0 or a
    // signed integer would fail, so it also pins that the values are whole microseconds.
    for (const auto& [k, v] : micro.items()) EXPECT_TRUE(v.is_number_unsigned()) << k;
    const auto text = dz::plumbing::json::to_indented(micro);
    EXPECT_LT(text.find("arena100kAllocsUs"), text.find("compactor500RunsUs"));
}

TEST(StressBenchmarks, SixWorkloadsWithFixedTotalsEvenWhenGroundingFails) {
    // No mediator: every grounding fails, the totals stay.
    const auto stress = br::run_stress_benchmarks(br::SpatialBenchServices{});
    EXPECT_EQ(keys_of(stress),
              (std::vector<std::string>{"arenaAllocationStress", "secretRedactorStress", "sessionCompactionStress",
                                        "spatialGroundingStress", "toolParserRepairStress",
                                        "waveSchedulerPartitionStress"}));
    EXPECT_EQ(stress["arenaAllocationStress"]["slabResets"], 50);
    // 500000 allocations over 50 resets make 10000 allocations for each reset.
    EXPECT_EQ(stress["arenaAllocationStress"]["totalAllocations"], 500000);
    EXPECT_EQ(stress["secretRedactorStress"]["totalScans"], 25000);
    EXPECT_EQ(stress["sessionCompactionStress"]["totalCompactions"], 1000);
    EXPECT_EQ(stress["spatialGroundingStress"]["totalGroundings"], 25000);
    EXPECT_EQ(stress["toolParserRepairStress"]["totalRepairs"], 25000);
    EXPECT_EQ(stress["waveSchedulerPartitionStress"]["totalPartitions"], 1000);
    // The metrics' count is smaller than the totals above: 25000 repairs against a count of 250 is
    // 100 for each counted sample, and 1000 compactions against 100 is 10. Changing a batch size
    // therefore has to keep both tables in step.
    const std::vector<std::pair<std::string, int>> counts = {
        {"arenaAllocationStress", 50},    {"toolParserRepairStress", 250}, {"secretRedactorStress", 250},
        {"spatialGroundingStress", 250}, {"sessionCompactionStress", 100}, {"waveSchedulerPartitionStress", 100}};
    for (const auto& [name, count] : counts) {
        const auto& m = stress[name]["metrics"];
        EXPECT_EQ(m["count"], count) << name;
        EXPECT_EQ(keys_of(m), (std::vector<std::string>{"avgLatencyUs", "count", "p50LatencyUs", "p95LatencyUs",
                                                        "p99LatencyUs", "throughputOpsPerSec", "totalDurationMs"}));
        // Timings differ from run to run, so only their order is checked: the median can never be
        // above the 99th percentile.
        EXPECT_LE(m["p50LatencyUs"].get<double>(), m["p99LatencyUs"].get<double>()) << name;
    }
}

TEST(StressBenchmarks, SpatialWorkloadGroundsOverTheHundredTargetScene) {
    auto seen = std::make_shared<std::vector<SpatialScene>>();
    (void)br::run_stress_benchmarks(fake_spatial(seen));
    // One recorded scene means the workload sets up its scene once and grounds repeatedly against
    // it. ASSERT is needed here because front() on an empty vector is undefined.
    ASSERT_EQ(seen->size(), 1u);
    const auto& scene = seen->front();
    EXPECT_EQ(scene.window_id, "stress-win");
    EXPECT_EQ(scene.width, 1920u);
    ASSERT_EQ(scene.targets.size(), 100u);
    // The positions fit a grid ten columns wide: 37 is column 7 in row 3, which gives x = 7 * 180
    // = 1260 and y = 3 * 80 = 240. Since column and row differ, swapping them would be noticed.
    const auto& t = scene.targets[37];
    EXPECT_EQ(t.id, "el-37");
    EXPECT_EQ(t.label, "Interactive Element 37");
    EXPECT_EQ(t.role, "input");
    EXPECT_EQ(t.bounds, (Rect{7 * 180, 3 * 80, 150, 40}));
    EXPECT_EQ(t.som_id, 37u);
    EXPECT_TRUE(t.enabled);
}

TEST(DefaultSpatialContract, ClickWithConfidenceHalfAndOcclusionSixTenths) {
    const SpatialActionContract c;
    EXPECT_EQ(c.action_name, "click");
    EXPECT_EQ(c.coordinate_space, "screen");
    EXPECT_EQ(c.delivery_mode, "background");
    EXPECT_EQ(c.required_confidence, 0.5f);
    // 0.6 has no exact binary form, so this equality also depends on the field being a double: a
    // float 0.6 widened to double is a different number. The 0.5 above is exact in both types.
    EXPECT_EQ(c.max_occlusion, 0.6);
    EXPECT_TRUE(c.auto_scroll_if_needed);
    EXPECT_FALSE(c.target_selector);
}

TEST(WorkspaceTaskRules, NpmPassRuleAndSnippet) {
    struct Case {
        std::int64_t exit;
        const char* out;
        bool passed;
    };
    // Exit code 0 is necessary but not enough: "nothing to see" fails although the command
    // succeeded. The output must also report passes, and "fail 0" need not appear, as the third
    // case shows. A non-zero exit fails even with a perfect summary.
    const std::vector<Case> cases = {
        {0, "# tests 2\n# pass 2\n# fail 0\n", true},
        {0, "tests 3 fail 1", false},
        {0, "pass 1 and no failures", true},
        {0, "nothing to see", false},
        {1, "pass 2 fail 0", false},
        {-1, "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(br::detail::npm_tests_passed(c.exit, c.out), c.passed) << c.out;

    EXPECT_EQ(br::detail::output_snippet(""), "");
    // Five lines go in and four come out: the snippet stops after the fourth, drops carriage
    // returns and joins the lines with " | ".
    EXPECT_EQ(br::detail::output_snippet("a\r\nb\nc\nd\ne\n"), "a | b | c | d");
    EXPECT_EQ(br::detail::output_snippet("only\n"), "only");
}

TEST(WorkspaceTaskRules, MegabyteChecksum) {
    std::uint64_t us = 0;
    // The checksum is the same on every run, while the time handed back through `us` is not, so
    // only the checksum is compared. The Rust scenario below expects the same value at the end of
    // its last step.
    EXPECT_EQ(br::detail::fnv1a_megabyte_checksum(us), 0xc09c9dc5u);
}

TEST(WorkspaceTasks, EmptyOrMissingFolderGivesNoRecords) {
    dz::testing::TempDir empty;
    EXPECT_TRUE(br::run_workspace_tasks(empty.path(), fake_spatial()).empty());
    // A folder that does not exist gives the same empty result as one without projects, and no
    // exception.
    EXPECT_TRUE(br::run_workspace_tasks(empty / "absent", fake_spatial()).empty());
}

TEST(WorkspaceTasks, PythonProjectPassesOnItsErrorStream) {
    if (!tool_works("python3 --version")) GTEST_SKIP() << "python3 is not available here";
    BenchProjects projects({"python-calc"});
    const auto results = br::run_workspace_tasks(projects.path(), fake_spatial());
    ASSERT_EQ(results.size(), 1u);
    const auto& r = results[0];
    EXPECT_EQ(r.project, "python-calc");
    EXPECT_EQ(r.name, "Python Engine Inspection & Test Validation");
    EXPECT_EQ(r.language, "python");
    EXPECT_TRUE(r.passed) << r.metrics.dump();
    EXPECT_EQ(r.steps, (std::vector<std::string>{"Inspect AST/Class Calculator: FOUND", "Run python3 run_tests.py: exit=0",
                                                 "Run python3 calc/benchmark.py: stress benchmarks captured"}));
    EXPECT_EQ(keys_of(r.metrics),
              (std::vector<std::string>{"sourceLines", "stressBenchmarks", "testDurationMs", "testOutput"}));
    EXPECT_EQ(r.metrics["sourceLines"], 8);
    EXPECT_EQ(r.metrics["stressBenchmarks"]["additions"], 1000);
    EXPECT_NE(r.metrics["testOutput"].get<std::string>().find("OK"), std::string::npos);
}

TEST(WorkspaceTasks, PythonProjectWithoutSourcesOrBenchmark) {
    dz::testing::TempDir dir;
    // The project holds nothing but a test script that exits with 3. It still gets a record: the
    // class is reported as missing, the source lines are 0 and the benchmark step is left out,
    // while its metric stays as an empty object, so readers always find the key.
    dir.write("python-calc/run_tests.py", "import sys\nprint('failing')\nsys.exit(3)\n");
    const auto results = br::run_workspace_tasks(dir.path(), fake_spatial());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].passed);
    EXPECT_EQ(results[0].steps[0], "Inspect AST/Class Calculator: MISSING");
    EXPECT_EQ(results[0].steps.size(), 2u);
    EXPECT_EQ(results[0].metrics["sourceLines"], 0);
    EXPECT_EQ(results[0].metrics["stressBenchmarks"], nlohmann::json::object());
}

TEST(WorkspaceTasks, RustProjectIndexesPatchesAndHashes) {
    BenchProjects projects({"rust-cli"});
    const auto results = br::run_workspace_tasks(projects.path(), fake_spatial());
    ASSERT_EQ(results.size(), 1u);
    const auto& r = results[0];
    EXPECT_EQ(r.name, "Rust Substrate Symbol Indexing & Compilation");
    ASSERT_EQ(r.steps.size(), 4u);
    // rfind with position 0 can match only at the very start, so this is a prefix test. What
    // follows the prefix is not fixed by the test, and the whole step is printed on failure.
    EXPECT_EQ(r.steps[0].rfind("Indexed 5 symbols in ", 0), 0u) << r.steps[0];
    EXPECT_EQ(r.steps[1].rfind("Fuzzy patch engine simulation: ", 0), 0u);
    EXPECT_EQ(r.steps[2].rfind("Run cargo test: exit=", 0), 0u);
    EXPECT_TRUE(r.steps[3].ends_with("(checksum=0xc09c9dc5)")) << r.steps[3];
    EXPECT_EQ(keys_of(r.metrics),
              (std::vector<std::string>{"cargoTestPass", "fnv1a1MbHashUs", "symbolIndexLatencyUs", "symbolsCount"}));
    // This has to hold with or without a working cargo, so it stands before the skip. GTEST_SKIP
    // returns from the test at once; any check that does not need the tool belongs above it.
    EXPECT_EQ(r.metrics["cargoTestPass"], r.passed);

    if (!tool_works("cargo --version")) GTEST_SKIP() << "cargo is not usable here; its test step was not checked";
    EXPECT_TRUE(r.passed) << r.steps[2];
}

TEST(WorkspaceTasks, NodeProjectAloneGivesOneRecord) {
    BenchProjects projects({"node-web"});
    const auto results = br::run_workspace_tasks(projects.path(), fake_spatial());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].project, "node-web");
    EXPECT_EQ(results[0].language, "javascript");
    // The manifest is read without npm, so this step is checked even on machines where the rest of
    // the test is skipped.
    EXPECT_EQ(results[0].steps[0], "Read package.json: OK");
    if (!tool_works("npm --version")) GTEST_SKIP() << "npm is not available here; its test step was not checked";
    EXPECT_TRUE(results[0].passed) << results[0].metrics.dump();
    EXPECT_EQ(results[0].steps[1], "Run npm test: exit=0");
    EXPECT_FALSE(results[0].metrics["testOutputSnippet"].get<std::string>().empty());
}

// A snapshot with deliberate gaps: element 2 has no id and element 5 has no tag, to exercise the
// fallbacks, and element 8 is the button that the kanban scenario looks for.
nlohmann::json nine_elements() {
    nlohmann::json elements = nlohmann::json::array();
    for (int i = 0; i < 9; ++i) {
        nlohmann::json e = {{"tag", "BUTTON"}, {"label", "Button " + std::to_string(i)}};
        if (i != 2) e["id"] = i == 8 ? "btn-add-card" : "b" + std::to_string(i);
        elements.push_back(e);
    }
    elements[5].erase("tag");
    return {{"title", "Kanban"}, {"interactiveElements", elements}};
}

TEST(WorkspaceTasks, KanbanSceneIsAFourColumnGridOfTheSnapshotElements) {
    auto seen = std::make_shared<std::vector<SpatialScene>>();
    auto spatial = fake_spatial(seen, nine_elements());
    BenchProjects projects({"frontend-kanban"});
    const auto results = br::run_workspace_tasks(projects.path(), spatial);
    ASSERT_EQ(results.size(), 1u);
    const auto& r = results[0];
    EXPECT_EQ(r.steps[0], "DOM snapshot extracted 9 interactive elements");
    EXPECT_EQ(r.steps[1], "Spatial grounding 'btn-add-card': GROUNDED");
    EXPECT_EQ(r.metrics["domElementsCount"], 9);
    EXPECT_EQ(r.metrics["spatialGroundingSuccess"], true);
    // The cast is valid because fake_spatial always puts a FakeDom here. The exact list also shows
    // that the page was snapshotted only once.
    EXPECT_EQ(static_cast<const FakeDom&>(*spatial.dom).urls, std::vector<std::string>{"file://index.html"});

    ASSERT_EQ(seen->size(), 1u);
    const auto& scene = seen->front();
    EXPECT_EQ(scene.window_id, "kanban-window");
    EXPECT_EQ(scene.width, 1440u);
    EXPECT_EQ(scene.height, 900u);
    ASSERT_EQ(scene.targets.size(), 9u);
    // With four columns, element 8 is column 0 in row 2 and element 3 is column 3 in row 0. Steps
    // of 300 across and 80 down from (100, 150) give (100, 150 + 2 * 80 = 310) and (100 + 3 * 300
    // = 1000, 150).
    EXPECT_EQ(scene.targets[8].bounds, (Rect{100, 310, 240, 60}));
    EXPECT_EQ(scene.targets[3].bounds, (Rect{1000, 150, 240, 60}));
    // A missing id becomes "elem-" and the index, and a missing tag becomes "div"; elements that
    // have a tag keep its upper case as the role.
    EXPECT_EQ(scene.targets[2].id, "elem-2");
    EXPECT_EQ(scene.targets[5].role, "div");
    EXPECT_EQ(scene.targets[0].role, "BUTTON");
    EXPECT_EQ(scene.targets[0].label, "Button 0");
    EXPECT_EQ(scene.targets[0].confidence, 1.0f);

    if (!tool_works("npm --version")) GTEST_SKIP() << "npm is not available here; its test step was not checked";
    EXPECT_TRUE(r.passed) << r.steps[2];
}

TEST(WorkspaceTasks, KanbanWithoutTheCardButtonFailsEvenWhenTestsPass) {
    auto snapshot = nine_elements();
    // Only the id changes, and the fake mediator matches ids exactly, so grounding fails while the
    // number of elements stays at nine. No npm check is needed, because the task has to fail
    // whether or not its tests can run.
    snapshot["interactiveElements"][8]["id"] = "btn-other";
    BenchProjects projects({"frontend-kanban"});
    const auto results = br::run_workspace_tasks(projects.path(), fake_spatial(nullptr, snapshot));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].steps[1], "Spatial grounding 'btn-add-card': NOT FOUND");
    EXPECT_FALSE(results[0].passed);

    // A snapshot that is not an object has no elements.
    const auto none = br::run_workspace_tasks(projects.path(), fake_spatial(nullptr, nlohmann::json::array()));
    EXPECT_EQ(none[0].steps[0], "DOM snapshot extracted 0 interactive elements");
}

TEST(WorkspaceTasks, ScenariosRunInTheirFixedOrder) {
    // The folders are named in alphabetical order, which differs from the expected order below, so
    // neither the order of copying nor a sorted directory listing could produce the right result
    // by chance.
    BenchProjects projects({"frontend-kanban", "node-web", "python-calc", "rust-cli"});
    const auto results = br::run_workspace_tasks(projects.path(), fake_spatial());
    std::vector<std::string> order;
    for (const auto& r : results) order.push_back(r.project);
    EXPECT_EQ(order, (std::vector<std::string>{"python-calc", "rust-cli", "node-web", "frontend-kanban"}));
    const auto value = br::workspace_task_to_value(results[0]);
    EXPECT_EQ(keys_of(value), (std::vector<std::string>{"durationMs", "language", "metrics", "name", "passed",
                                                        "project", "steps"}));
}

} // namespace
