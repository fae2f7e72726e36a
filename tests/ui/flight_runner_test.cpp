// ctest-labels: s06
// The flight suite over real engines: every scenario passes with sound services, a broken
// edit tool fails FT-02 alone, and the reports and workspaces behave as the flight mode
// needs.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "plumbing/json/value.hpp"
#include "support/temp_dir.hpp"
#include "ui/flight_reports.hpp"
#include "ui/flight_runner.hpp"
#include "ui/flight_support.hpp"
#include "support/test_text.hpp"

namespace {

namespace fs = std::filesystem;
namespace fr = dz::ui::flight_runner;
using namespace dz::domain::types;
using dz::testing::lines_of;

// The real file tools, except that every replace fails.
class BrokenReplaceTools final : public dz::core::IWorkspaceFileTools {
public:
    // Shares ownership of the real tools, which the other methods forward to.
    explicit BrokenReplaceTools(std::shared_ptr<const dz::core::IWorkspaceFileTools> inner) : inner_(std::move(inner)) {}

    std::unique_ptr<dz::core::ITransactionJournal> make_journal() const override { return inner_->make_journal(); }
    // The name is checked before anything is forwarded, so a replace leaves both the file and the
    // journal alone. The failure is returned as an ordinary tool error and not thrown, so the
    // scenario can go on to its next round.
    dz::core::FileToolOutcome dispatch_fs_tool_cancellable(std::string_view name, const nlohmann::json& arguments,
                                                           const fs::path& root, const dz::core::JournalHandle& journal,
                                                           const std::optional<CancellationToken>& token) const override {
        if (name == "replace_file_content") return std::unexpected(dz::Error::text("Disk is read-only."));
        return inner_->dispatch_fs_tool_cancellable(name, arguments, root, journal, token);
    }
    fs::path resolve_workspace_path(const fs::path& root, std::string_view raw) const override {
        return inner_->resolve_workspace_path(root, raw);
    }
    dz::Result<fs::path> resolve_and_verify_workspace_path(const fs::path& root, std::string_view raw) const override {
        return inner_->resolve_and_verify_workspace_path(root, raw);
    }
    std::size_t remove_stale_temp_files(const fs::path& root) const override {
        return inner_->remove_stale_temp_files(root);
    }

private:
    // Keeps the real tools alive once the services hold this wrapper in their place.
    std::shared_ptr<const dz::core::IWorkspaceFileTools> inner_;
};

// Gives a fresh set of services on each call, since the suite is handed this function and not a
// finished set. The wrapper is built before the assignment, so its inner tools are the original
// ones and not itself.
dz::core::EngineServices broken_replace_services() {
    auto services = dz::testing::flight_test_services();
    services.tool_services.file_tools = std::make_shared<BrokenReplaceTools>(services.tool_services.file_tools);
    return services;
}

TEST(FlightSuite, EveryScenarioPassesOverSoundServices) {
    const auto report = fr::run_flight_suite(dz::testing::flight_test_services);
    const auto text = fr::format_flight_test_report(report);
    // Stops the test here with the full report as its message, because the later checks index into
    // lines and scenarios that a failed run would shape differently.
    ASSERT_EQ(report.summary.passed, 5u) << text;
    EXPECT_EQ(report.suite, "agent-flight-test-v1");
    EXPECT_EQ(report.summary.total, 5u);
    EXPECT_EQ(report.summary.failed, 0u);
    EXPECT_EQ(report.summary.passRate, 1.0);
    EXPECT_LE(report.startedAt, report.completedAt);

    const auto lines = lines_of(text);
    // One heading and five scenario lines; a passed scenario adds no lines for its checks.
    ASSERT_EQ(lines.size(), 6u) << text;
    // `regex_match` must cover the whole line, so only the duration is left open.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(Agent Flight Test \(agent-flight-test-v1\) - 5/5 passed \(100%\) in [0-9]+ms)")))
        << lines[0];
    // Each scenario's id with the number of tool calls it makes, in the order the report lists
    // them.
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"FT-01", 1}, {"FT-02", 3}, {"FT-03", 2}, {"FT-04", 0}, {"FT-05", 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& s = report.scenarios[i];
        EXPECT_EQ(s.id, expected[i].first);
        EXPECT_EQ(s.toolCalls, expected[i].second) << s.id;
        EXPECT_FALSE(s.error);
        EXPECT_EQ(lines[i + 1].rfind("[PASS] " + s.id + " " + s.title + " (", 0), 0u) << lines[i + 1];
        for (const auto& c : s.checks) EXPECT_TRUE(c.detail) << c.name;
    }
    // FT-02 needs one request more than its three tool calls. FT-04 and FT-05 call no tools and
    // still make requests, so the two counters are independent.
    EXPECT_EQ(report.scenarios[1].providerRequests, 4u);
    EXPECT_EQ(report.scenarios[3].providerRequests, 2u);
    EXPECT_EQ(report.scenarios[4].providerRequests, 1u);
    EXPECT_EQ(report.scenarios[0].checks[2].detail, "[0, 1]");
    // The ids and the successes run in parallel: the invalid read failed, and the valid one after
    // it still ran.
    EXPECT_EQ(report.scenarios[2].checks[1].detail, R"(callIds=["invalid-read", "valid-read"] successes=[false, true])");
}

TEST(FlightSuite, OneFailedScenarioGivesEightyPercentAndStatusOne) {
    const auto report = fr::run_flight_suite(broken_replace_services);
    EXPECT_EQ(report.summary.passed, 4u);
    EXPECT_EQ(report.summary.failed, 1u);
    // 4 / 5 rounds to the same double as the literal 0.8, so exact equality holds.
    EXPECT_EQ(report.summary.passRate, 0.8);
    const auto text = fr::format_flight_test_report(report);
    EXPECT_NE(text.find(" - 4/5 passed (80%) in "), std::string::npos) << text;

    // FT-02's line says FAIL and is followed by one line per failed check; a detail may span
    // lines of its own.
    const auto ft02 = text.find("\n[FAIL] FT-02 Read, edit, and verify file across multiple tool rounds (");
    ASSERT_NE(ft02, std::string::npos) << text;
    const auto ft03 = text.find("\n[PASS] FT-03 ");
    ASSERT_NE(ft03, std::string::npos) << text;
    // Everything from FT-02's line up to FT-03's, so a failed check printed under another scenario
    // would not be counted here. Both searches begin with a newline, which ties them to the start
    // of a line.
    const auto block = text.substr(ft02, ft03 - ft02);
    // The tool names are in the right order, yet the check fails because the replace did not
    // succeed. The file still holds the unrepaired formula, which the second detail prints over
    // several lines.
    EXPECT_NE(block.find("\n  - FAIL three tool calls succeeded in order: "
                         R"(["read_file", "replace_file_content", "read_file"])"
                         "\n  - FAIL workspace file matches repaired formula: "
                         "export function toFahrenheit(celsius: number): number {\n"
                         "  return celsius - 32 * (5 / 9);\n}"),
              std::string::npos)
        << block;
    // Each search starts one character past the last match, so every failed check is counted once.
    // Together with the text above, the count of 2 rules out a further failed check.
    std::size_t failed_lines = 0;
    for (auto at = block.find("\n  - FAIL "); at != std::string::npos; at = block.find("\n  - FAIL ", at + 1))
        ++failed_lines;
    EXPECT_EQ(failed_lines, 2u);
    // Each scenario must have passed exactly when it is not FT-02, which shows that the broken
    // tool does not spill over into the others.
    for (const auto& s : report.scenarios) EXPECT_EQ(s.passed, s.id != "FT-02") << s.id;

    // Default arguments, so the status of 1 comes from the failed scenario and not from an output
    // file.
    dz::ui::CliArgs args;
    EXPECT_EQ(dz::ui::flight_reports::flight_mode_output(report, args).status, 1);
}

TEST(FlightSuite, CancellationScenarioAloneEndsCancelled) {
    const auto result = fr::run_cancellation_scenario(dz::testing::flight_test_services);
    EXPECT_TRUE(result.passed);
    // An ASSERT, because the lines below read entries 0 and 3, and reading past the end would be
    // undefined.
    ASSERT_EQ(result.checks.size(), 4u);
    EXPECT_EQ(result.checks[0].detail, "Cancelled");
    EXPECT_EQ(result.checks[3].detail, "cancelledEvents=1");
}

// These values are pinned because the scenarios run under them: eight rounds leave room for
// FT-02's four requests. Port 0 on loopback names no server that could be reached, and there is no
// API key.
TEST(FlightConfig, ScriptedProviderOnLoopbackWithLoweredLimits) {
    const auto c = fr::test_config();
    EXPECT_EQ(c.provider, "scripted");
    EXPECT_EQ(c.model, "flight-test-model");
    EXPECT_EQ(c.fallback_model, "flight-test-fallback");
    EXPECT_EQ(c.system_prompt, "You are a concise coding agent under harness test.");
    EXPECT_EQ(c.base_url, "http://127.0.0.1:0");
    EXPECT_FALSE(c.api_key);
    EXPECT_EQ(c.request_timeout_ms, 5000u);
    EXPECT_EQ(c.max_output_tokens, 2048u);
    EXPECT_EQ(c.max_history_messages, 20u);
    EXPECT_EQ(c.max_rounds, 8u);
    EXPECT_EQ(c.context_window_tokens, 32000u);
}

TEST(FlightWorkspace, CreatedPrivatelyAndNeverReusesATakenName) {
    dz::testing::TempDir base;
    // The name is made of the scenario's tag, the process id and the number passed to `create_in`.
    // Passing 42 makes it predictable, so the test can occupy it beforehand.
    const std::string stem = "dovozad-udiza-ft01-" + std::to_string(::getpid()) + "-42";
    // Someone planted the name (as a link to a folder of theirs) and its first counter.
    fs::create_directory(base / "elsewhere");
    // A creation that took an existing folder as good enough would follow this link and put the
    // workspace inside `elsewhere`.
    fs::create_directory_symlink(base / "elsewhere", base / stem);
    fs::create_directory(base / (stem + "-1"));

    const auto ws = fr::TempWorkspace::create_in(base.path(), "ft01", 42);
    // The plain name and `-1` are taken, so the counter goes on to `-2`.
    EXPECT_EQ(ws.path(), base / (stem + "-2"));
    struct stat st {};
    // `lstat` looks at the entry itself, where `stat` would follow a link and report the folder
    // behind it.
    ASSERT_EQ(::lstat(ws.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and keeps the permissions: the owner has full access,
    // group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The folders `src/deep` do not exist yet; writing the file creates them.
    ws.write_file("src/deep/a.txt", "abc");
    EXPECT_EQ(ws.read_file("src/deep/a.txt"), "abc");
    // A missing file reads as an empty string, so a caller cannot tell it from an empty file.
    EXPECT_EQ(ws.read_file("missing.txt"), "");
    ws.remove();
    EXPECT_FALSE(fs::exists(ws.path()));
    EXPECT_TRUE(fs::exists(base / "elsewhere"));
}

// Two scenarios, one passed and one failed, with fixed times so that whole reports can be
// compared. The summary still counts out of five: one pass gives 1 passed, 4 failed and a rate of
// 0.2, whatever the length of the list.
FlightSuiteReport sample_report() {
    FlightSuiteReport r;
    r.suite = "agent-flight-test-v1";
    r.startedAt = 10;
    r.completedAt = 20;
    FlightScenarioResult a;
    a.id = "FT-01";
    a.title = "First";
    a.focus = "f";
    a.passed = true;
    a.durationMs = 3;
    a.providerRequests = 2;
    a.toolCalls = 1;
    a.checks = {{"ok", true, "fine"}};
    // The copy keeps the focus, duration and counters of the first, so both report lines end in
    // the same figures.
    FlightScenarioResult b = a;
    b.id = "FT-02";
    b.title = "Second";
    b.passed = false;
    // One check of each kind: failed without a detail, held, and failed with a detail. The held
    // one between the two failures shows that it is skipped without disturbing their order.
    b.checks = {{"without detail", false, std::nullopt}, {"held", true, "x"}, {"with detail", false, "seen"}};
    r.scenarios = {a, b};
    r.summary = fr::summarize_scenarios(r.scenarios, 7);
    return r;
}

TEST(FlightTextReport, FailedChecksListedAndMissingDetailSaysCheckFailed) {
    // The whole text is compared, so this also fixes that the last line has no newline and that
    // the held check does not appear.
    EXPECT_EQ(fr::format_flight_test_report(sample_report()),
              "Agent Flight Test (agent-flight-test-v1) - 1/5 passed (20%) in 7ms\n"
              "[PASS] FT-01 First (3ms, requests=2, tools=1)\n"
              "[FAIL] FT-02 Second (3ms, requests=2, tools=1)\n"
              "  - FAIL without detail: check failed\n"
              "  - FAIL with detail: seen");
}

TEST(FlightMode, JsonToStdoutAndToTheNamedFile) {
    dz::testing::TempDir dir;
    const auto report = sample_report();
    dz::ui::CliArgs args;
    // Written in capitals to show that the format is matched whatever its case.
    args.format = "JSON";
    args.output = dir / "r.json";
    const auto out = dz::ui::flight_reports::flight_mode_output(report, args);
    EXPECT_EQ(out.status, 1);  // FT-02 failed
    EXPECT_EQ(out.stderr_text, "");
    ASSERT_TRUE(fs::exists(*args.output));
    std::ifstream in(*args.output);
    // The extra brackets around the first iterator keep this from being read as the declaration of
    // a function.
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Standard output carries the same JSON as the file plus one closing newline, which the file
    // does not have.
    EXPECT_EQ(out.stdout_text, file + "\n");
    // The keys stand in the report's own order, `suite` before `startedAt`, and not alphabetically
    // as in the bench report.
    EXPECT_EQ(file.rfind("{\n  \"suite\": \"agent-flight-test-v1\",\n  \"startedAt\": 10,\n  \"completedAt\": 20,\n"
                         "  \"summary\": {\n    \"total\": 5,\n    \"passed\": 1,\n    \"failed\": 4,\n"
                         "    \"passRate\": 0.2,\n    \"durationMs\": 7\n  },\n  \"scenarios\": [",
                         0),
              0u)
        << file;
    // A check without detail has no "detail" key.
    const auto value = dz::plumbing::json::parse_value(file);
    ASSERT_TRUE(value);
    EXPECT_FALSE((*value)["scenarios"][1]["checks"][0].contains("detail"));
    EXPECT_FALSE((*value)["scenarios"][1].contains("error"));
}

TEST(FlightMode, TextToStdoutStillWritesJsonFile) {
    dz::testing::TempDir dir;
    auto report = sample_report();
    report.scenarios.resize(1);
    // The summary is made from five copies of the passing scenario to reach 5/5, while the report
    // lists just one. The status of 0 below therefore follows the summary.
    report.summary = fr::summarize_scenarios({report.scenarios[0], report.scenarios[0], report.scenarios[0],
                                              report.scenarios[0], report.scenarios[0]},
                                             1);
    dz::ui::CliArgs args;
    args.output = dir / "r.json";
    const auto out = dz::ui::flight_reports::flight_mode_output(report, args);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.stdout_text.rfind("Agent Flight Test (agent-flight-test-v1) - 5/5 passed (100%) in 1ms\n", 0), 0u);
    // The format is left unset, which prints text, yet the file still gets JSON, with the rate
    // written as 1.0.
    EXPECT_NE(dir.read("r.json").find("\"passRate\": 1.0"), std::string::npos);

    // An output path that cannot be written fails the mode with its reason; the report is
    // still printed, and no folder is made for it.
    dir.write("blocker", "a file where a folder is wanted");
    struct Case {
        fs::path output;
        std::string why;
    };
    // Three ways a path can be refused: its parent is a file, its parent is missing, or the path
    // itself is a folder. Each has its own reason in the message.
    const std::vector<Case> cases = {
        {dir / "blocker/r.json", "'" + (dir / "blocker").string() + "' is not a folder"},
        {dir / "new/dir/r.json", "the folder '" + (dir / "new/dir").string() + "' does not exist"},
        {dir.path(), "it is a folder"},
    };
    for (const auto& c : cases) {
        args.output = c.output;
        const auto refused = dz::ui::flight_reports::flight_mode_output(report, args);
        // The printed report is the same as in the successful run; a refused file changes only the
        // status and the error text. The summary is still 5/5, so the 1 can come only from the
        // file.
        EXPECT_EQ(refused.stdout_text, out.stdout_text) << c.output;
        EXPECT_EQ(refused.status, 1) << c.output;
        EXPECT_EQ(refused.stderr_text,
                  "Error: Cannot write the flight report to '" + c.output.string() + "': " + c.why + ".\n");
    }
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_EQ(dir.read("blocker"), "a file where a folder is wanted");
}

} // namespace
