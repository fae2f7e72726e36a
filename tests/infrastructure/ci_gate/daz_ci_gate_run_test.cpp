// ctest-labels: s14
// The CI gate runs real `node` on checker scripts in temporary folders: trusted locations
// only, nothing fetched, a time limit that stops the checker's whole process group, and a
// summary that never carries a secret.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/ci_gate/daz_ci_gate.hpp"
#include "infrastructure/shell/shell_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using dz::domain::types::CiGatePolicy;
using dz::domain::types::CiGateReceipt;
using dz::infrastructure::DazCiGateContext;
using dz::infrastructure::DazCiGateRunner;
using dz::infrastructure::process::EnvironmentBlock;
using dz::testing::TempDir;

// Writes small checker scripts into a temporary folder, runs them through DazCiGateRunner and
// compares the receipt that comes back. The fixture lays out a workspace, a DAZ home and an engine
// folder side by side, and hands the runner its environment and locations through
// DazCiGateContext. Tests that call run_ci_gate cover output parsing, refusals, time limits and
// leftover processes; two others ask the resolve functions directly where the checker and node
// come from. The CiGateRules tests need no fixture and check the free functions for time limits
// and counts.
constexpr const char* kNode = "/usr/bin/node";

class CiGateRun : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also keeps the test body from running, so a machine without node
        // reports skips instead of failures, even for the tests that only resolve paths.
        if (::access(kNode, X_OK) != 0) GTEST_SKIP() << "node is not installed at " << kNode;
        fs::create_directories(workspace);
        fs::create_directories(engine_folder);
    }

    // The engine lives in a folder of its own without "daz" or "node" beside it.
    DazCiGateContext context(std::vector<std::string> entries) const {
        DazCiGateContext c;
        // The entries are captured by value because the runner calls this later, when the
        // parameter is gone. Going through a callback lets a test replace the environment without
        // touching that of the test process.
        c.environment = [entries] { return EnvironmentBlock::from_entries(entries); };
        // Just the parent folder matters here: no file of this name is created, and the searches
        // beside the engine look in engine_folder.
        c.executable_path = engine_folder / "dovozad-udiza";
        // The fixture doesn't create this folder, so the development fallback finds nothing until
        // a test points it elsewhere.
        c.development_location = tmp / "no-methodology";
        return c;
    }
    DazCiGateRunner runner_with_home() const {
        // The home is where checker() puts its script, and PATH leads to node. The third entry is
        // there for the row that prints this variable from inside the checker and expects
        // "undefined".
        return DazCiGateRunner(context({"DAZ_HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                        "OPENAI_API_KEY=sk-live-should-not-leak-1234567890"}));
    }
    // Each call replaces the same script, so one test can run several bodies in turn. The .mjs
    // ending makes node load it as an ES module, which is why the scripts use import.
    void checker(const std::string& body) const { tmp.write("home/bin/daz-check.mjs", body); }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of declaration.
    TempDir tmp;
    fs::path workspace = tmp / "w";
    fs::path home = tmp / "home";
    fs::path engine_folder = tmp / "engine";
};

TEST_F(CiGateRun, TurnsTheCheckersExitAndOutputIntoTheReceipt) {
    struct Row {
        const char* name;
        std::string script;
        bool passed;
        std::int32_t exit_code;
        std::uint64_t blocking;
        std::uint64_t advisory;
        // Left empty when the exact text is not compared; the loop then runs the redaction checks
        // instead.
        std::string summary;
    };
    // A failing exit without a parsed error count still gives one blocking finding: "silent
    // failure" has blocking 1, while exit 3 with "errors=12," keeps its 12. Death by a signal is
    // reported as exit code 1. Each stream is trimmed and the two are joined by a newline, so "
    // out " and " err " become "out\nerr".
    const std::vector<Row> rows = {
        {"counts", "console.log('errors=0 warnings=3');", true, 0, 0, 3, "errors=0 warnings=3"},
        {"arguments", "console.log(process.argv.slice(2).join(' '));", true, 0, 0, 0,
         workspace.string() + " --phase ci --theme strict --format compact"},
        {"silent failure", "process.exit(1);", false, 1, 1, 0, "daz-check exited with code 1"},
        {"figures with trailing text", "console.log('errors=12, warnings=abc'); process.exit(3);", false, 3, 12, 0,
         "errors=12, warnings=abc"},
        {"both streams", "console.log(' out '); console.error(' err '); process.exit(0);", true, 0, 0, 0,
         "out\nerr"},
        {"killed by a signal", "process.kill(process.pid, 'SIGKILL');", false, 1, 1, 0,
         "daz-check exited with code 1"},
        {"secret printed", "console.log('token sk-proj-abcdefghijklmnopqrstuvwxyz0123456789');", true, 0, 0, 0, ""},
        {"sensitive variables withheld", "console.log(String(process.env.OPENAI_API_KEY));", true, 0, 0, 0,
         "undefined"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        checker(row.script);
        const auto receipt = runner_with_home().run_ci_gate(workspace.string(), CiGatePolicy{});
        EXPECT_EQ(receipt.passed, row.passed);
        EXPECT_FALSE(receipt.checkerUnavailable) << "the checker ran";
        EXPECT_EQ(receipt.exitCode, row.exit_code);
        EXPECT_EQ(receipt.blockingCount, row.blocking);
        EXPECT_EQ(receipt.advisoryCount, row.advisory);
        EXPECT_EQ(receipt.gate, "vaveviv-daz");
        // A policy left at its defaults ends up as strict and ci, the same values the "arguments"
        // row sees on the command line.
        EXPECT_EQ(receipt.theme, "strict");
        EXPECT_EQ(receipt.phase, "ci");
        if (!row.summary.empty()) {
            EXPECT_EQ(receipt.summary, row.summary);
        } else {
            // Both checks are needed: the printed value must be gone, and a marker must stand in
            // its place, so a summary that simply lost its text would not pass.
            EXPECT_EQ(receipt.summary.find("abcdefghijklmnop"), std::string::npos) << receipt.summary;
            EXPECT_NE(receipt.summary.find("[REDACTED:"), std::string::npos) << receipt.summary;
        }
    }
}

TEST_F(CiGateRun, ALongSummaryIsCutAfterRedactionOnACharacterBoundary) {
    // 1,799 bytes, then a two-byte character across the 1,800th byte.
    checker("process.stdout.write('a'.repeat(1799) + '\\u00e9' + 'b'.repeat(100));");
    const auto receipt = runner_with_home().run_ci_gate(workspace.string(), CiGatePolicy{});
    // A cut at 1,800 bytes would keep half of the two-byte character, so it moves back to 1,799.
    // The 15-byte marker comes on top of the limit, which makes 1,814 bytes in all.
    EXPECT_EQ(receipt.summary, std::string(1799, 'a') + "\n...[truncated]");
}

TEST_F(CiGateRun, ThemeAndPhaseComeFromThePolicyTrimmed) {
    // slice(3) skips node, the script and the workspace path, which leaves just the options.
    checker("console.log(process.argv.slice(3).join(' '));");
    CiGatePolicy policy;
    // The padding must be gone in both places, the command line and the receipt.
    policy.theme = "  relaxed ";
    policy.phase = " pre-commit";
    const auto receipt = runner_with_home().run_ci_gate(workspace.string(), policy);
    EXPECT_EQ(receipt.summary, "--phase pre-commit --theme relaxed --format compact");
    EXPECT_EQ(receipt.theme, "relaxed");
    EXPECT_EQ(receipt.phase, "pre-commit");
}

// Covers three ways to have no checker: no DAZ_HOME, one that names a missing folder, and one made
// of blanks. Each has to fail with exit code 2 and one blocking finding, so that a check which
// could not run is not taken for a pass.
TEST_F(CiGateRun, WithoutATrustedCheckerNothingStartsAndTheGateFails) {
    // A `npx` first on PATH would leave a marker if anything ran it.
    const auto marker = tmp / "npx-ran";
    tmp.write("bin/npx", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    // Without the execute bit a PATH search would pass this file over, and the missing marker
    // would prove nothing.
    fs::permissions(tmp / "bin/npx", fs::perms::owner_all);
    const std::vector<std::vector<std::string>> environments = {
        {"PATH=" + (tmp / "bin").string() + ":/usr/bin:/bin"},
        {"PATH=" + (tmp / "bin").string() + ":/usr/bin:/bin", "DAZ_HOME=" + (tmp / "empty-home").string()},
        {"PATH=" + (tmp / "bin").string() + ":/usr/bin:/bin", "DAZ_HOME=   "},
    };
    for (const auto& entries : environments) {
        SCOPED_TRACE(entries.back());
        const auto receipt = DazCiGateRunner(context(entries)).run_ci_gate(workspace.string(), CiGatePolicy{});
        EXPECT_FALSE(receipt.passed);
        EXPECT_EQ(receipt.exitCode, 2);
        EXPECT_EQ(receipt.blockingCount, 1u);
        EXPECT_EQ(receipt.advisoryCount, 0u);
        EXPECT_EQ(receipt.summary, dz::infrastructure::kCiGateCheckerNotFound);
        // Said as a missing checker, not as a finding about the code.
        EXPECT_TRUE(receipt.checkerUnavailable);
    }
    // The DAZ_HOME script named while it is missing is no script either.
    CiGatePolicy policy;
    // The path lies under the home that DAZ_HOME names, so the answer is "not found" and not
    // UNTRUSTED_CI_GATE_PATH.
    policy.dazCliPath = (tmp / "empty-home/bin/daz-check.mjs").string();
    const auto named = DazCiGateRunner(context({"DAZ_HOME=" + (tmp / "empty-home").string()}))
                           .run_ci_gate(workspace.string(), policy);
    EXPECT_EQ(named.summary, dz::infrastructure::kCiGateCheckerNotFound);
    // One look after all the runs is enough, since a single start in any of them would have left
    // the file.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CiGateRun, UntrustedScriptPathsAreRefusedBeforeAnythingStarts) {
    const auto marker = tmp / "ran";
    // The script exists and would write the marker as soon as it ran, so for the paths that lead
    // to it the refusal comes from the location and not from a missing file.
    const std::string body = "import fs from 'fs'; fs.writeFileSync('" + marker.string() + "', 'x');";
    tmp.write("outside/bin/daz-check.mjs", body);
    fs::create_directories(workspace / "linked");
    // The link sits inside the workspace but leads out of it, so a check on the path text alone
    // would let it through.
    fs::create_directory_symlink(tmp / "outside/bin", workspace / "linked/bin");
    const std::vector<std::string> configured = {
        "../outside/bin/daz-check.mjs",
        (tmp / "outside/bin/daz-check.mjs").string(),
        "linked/bin/daz-check.mjs",
        "bin/daz-check.mjs",  // missing in the workspace: cannot be resolved
        "tools/other.mjs",
    };
    for (const auto& path : configured) {
        SCOPED_TRACE(path);
        CiGatePolicy policy;
        // Padding is stripped before the path is judged; the expected message quotes the trimmed
        // text.
        policy.dazCliPath = "  " + path + " ";
        const auto receipt = runner_with_home().run_ci_gate(workspace.string(), policy);
        EXPECT_FALSE(receipt.passed);
        EXPECT_EQ(receipt.exitCode, 2);
        EXPECT_EQ(receipt.summary, "UNTRUSTED_CI_GATE_PATH: '" + path + "' is outside trusted VAVEVIV-DAZ locations");
    }
    // A blank DAZ_HOME names no folder, so the bare relative name gains no trust from it.
    CiGatePolicy relative;
    relative.dazCliPath = "bin/daz-check.mjs";
    const auto blank = DazCiGateRunner(context({"DAZ_HOME= "})).run_ci_gate(workspace.string(), relative);
    EXPECT_EQ(blank.summary, "UNTRUSTED_CI_GATE_PATH: 'bin/daz-check.mjs' is outside trusted VAVEVIV-DAZ locations");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CiGateRun, TrustedLocationsAreSearchedInOrder) {
    // Empty files will do, because these calls only resolve the folder and don't start the
    // checker.
    tmp.write("engine/daz/bin/daz-check.mjs", "");
    tmp.write("dev/bin/daz-check.mjs", "");
    tmp.write("home/bin/daz-check.mjs", "");
    // All three places hold a script at this point, so the result shows precedence: the home from
    // DAZ_HOME comes first, with the blanks around it removed.
    auto c = context({"DAZ_HOME= " + home.string() + " "});
    c.development_location = tmp / "dev";
    EXPECT_EQ(DazCiGateRunner(c).resolve_daz_methodology_dir(), home);
    // The home folder still exists on disk but is no longer named, so the search falls to the daz
    // folder beside the engine, then to the development folder, and ends in nullopt once both are
    // deleted.
    c.environment = [] { return EnvironmentBlock::from_entries({}); };
    EXPECT_EQ(DazCiGateRunner(c).resolve_daz_methodology_dir(), engine_folder / "daz");
    fs::remove_all(engine_folder / "daz");
    EXPECT_EQ(DazCiGateRunner(c).resolve_daz_methodology_dir(), tmp / "dev");
    fs::remove_all(tmp / "dev");
    EXPECT_EQ(DazCiGateRunner(c).resolve_daz_methodology_dir(), std::nullopt);
}

TEST_F(CiGateRun, NodeComesFromBesideTheEngineOrAnAbsolutePathEntry) {
    tmp.write("rel/node", "#!/bin/sh\n");
    fs::permissions(tmp / "rel/node", fs::perms::owner_all);
    // This entry is absolute but its node can't be executed, so the search has to go on to
    // /usr/bin.
    tmp.write("plain/node", "not executable");
    const auto in_path = [&](std::string path) {
        return DazCiGateRunner(context({"PATH=" + path})).resolve_node_program();
    };
    // Empty and relative entries would find a node in whatever folder the engine runs in.
    EXPECT_EQ(in_path("::rel:" + (tmp / "plain").string() + ":/usr/bin"), fs::path("/usr/bin/node"));
    // An empty PATH gives no result; there is no built-in list of folders to fall back on.
    EXPECT_EQ(in_path(""), std::nullopt);
    // The node beside the engine wins although /usr/bin on PATH still holds one.
    tmp.write("engine/node", "");
    EXPECT_EQ(in_path("/usr/bin"), engine_folder / "node");
}

TEST_F(CiGateRun, ATimeOutStopsTheWholeGroupEvenWhenAGrandchildHoldsTheOutput) {
    const auto group_file = tmp / "group";
    // The process id is written to a side file and then renamed, so "group" appears complete or
    // not at all, even if the kill lands in between. The shell inherits the output and sleeps for
    // 60 seconds, so a runner that waited for the output to close would hang. The ":" after sleep
    // gives the shell a further command, so it stays as the parent of sleep.
    checker("import fs from 'fs';\nimport { spawn } from 'child_process';\n"
            "fs.writeFileSync('" + group_file.string() + ".tmp', String(process.pid));\n"
            "fs.renameSync('" + group_file.string() + ".tmp', '" + group_file.string() + "');\n"
            "spawn('/bin/sh', ['-c', 'sleep 60; :'], {stdio: 'inherit'});\n"
            "setInterval(() => {}, 1000);\n");
    CiGatePolicy policy;
    policy.timeoutMs = 100;  // held to 500 ms
    const auto started = std::chrono::steady_clock::now();
    const auto receipt = runner_with_home().run_ci_gate(workspace.string(), policy);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The 500 ms limit plus two seconds of slack, still far below the 60 seconds that the sleep
    // would hold the output open.
    EXPECT_LT(elapsed, std::chrono::milliseconds(500 + 2000));
    EXPECT_FALSE(receipt.passed);
    EXPECT_EQ(receipt.exitCode, 124);
    EXPECT_EQ(receipt.blockingCount, 1u);
    EXPECT_EQ(receipt.summary, "VAVEVIV-DAZ CI gate timed out after 500ms");
    ASSERT_TRUE(fs::exists(group_file));
    const pid_t group = std::stoi(tmp.read("group"));
    // Signal 0 to a negative id sends nothing and just asks whether the group has members; ESRCH
    // means none are left. The checker's process id works as the group id because the checker
    // leads its own group. The check is repeated because killed processes count as members until
    // they are reaped.
    EXPECT_TRUE(dz::testing::wait_until([&] { return ::kill(-group, 0) == -1 && errno == ESRCH; }));
}

TEST_F(CiGateRun, ACheckerThatEndsLeavesNothingOfItsGroupBehind) {
    const auto group_file = tmp / "group";
    // unref() lets node end without waiting for the shell, which is still asleep and holding the
    // output when the checker exits with 0. The id file needs no rename here, because it is read
    // after the run is over.
    checker("import fs from 'fs';\nimport { spawn } from 'child_process';\n"
            "fs.writeFileSync('" + group_file.string() + "', String(process.pid));\n"
            "spawn('/bin/sh', ['-c', 'sleep 60; :'], {stdio: 'inherit'}).unref();\n"
            "console.log('errors=0 warnings=1');\n"
            "setTimeout(() => process.exit(0), 50);\n");
    const auto receipt = runner_with_home().run_ci_gate(workspace.string(), CiGatePolicy{});
    EXPECT_TRUE(receipt.passed);
    EXPECT_EQ(receipt.advisoryCount, 1u);
    const pid_t group = std::stoi(tmp.read("group"));
    EXPECT_TRUE(dz::testing::wait_until([&] { return ::kill(-group, 0) == -1 && errno == ESRCH; }));
}

TEST_F(CiGateRun, TheWorkspacesOwnCheckerRunsOnlyInsideTheReadOnlySandbox) {
    const auto& availability = dz::infrastructure::shell_runner::sandbox_availability();
    if (!availability.available) GTEST_SKIP() << "bubblewrap cannot isolate: " << availability.detail;
    // The script tries to write into the workspace it receives as its first argument and reports
    // the outcome itself. The catch turns a refused write into "wrote=no"; without it the script
    // would exit with an error and the gate would fail.
    tmp.write("w/bin/daz-check.mjs",
              "import fs from 'fs';\nlet wrote = 'yes';\n"
              "try { fs.writeFileSync(process.argv[2] + '/planted', 'x'); } catch (e) { wrote = 'no'; }\n"
              "console.log('errors=0 warnings=0 wrote=' + wrote);\n");
    CiGatePolicy policy;
    // No script is written to the DAZ home in this test, so the workspace's own file is the one
    // that runs.
    policy.dazCliPath = "bin/daz-check.mjs";
    const auto receipt = runner_with_home().run_ci_gate(workspace.string(), policy);
    EXPECT_TRUE(receipt.passed) << receipt.summary;
    EXPECT_EQ(receipt.summary, "errors=0 warnings=0 wrote=no");
    // Looks at the disk as well, since "wrote=no" is only the script's own word.
    EXPECT_FALSE(fs::exists(workspace / "planted"));
}

TEST(CiGateRules, EffectiveTimeLimit) {
    // Zero selects the default of 30,000 ms; other values are held between 500 and 120,000, so 100
    // becomes 500 and 600,000 becomes 120,000.
    const std::pair<std::uint64_t, std::uint64_t> rows[] = {
        {0, 30'000}, {1, 500}, {100, 500}, {500, 500}, {5'000, 5'000}, {120'000, 120'000}, {600'000, 120'000}};
    for (const auto& [given, expected] : rows) {
        EXPECT_EQ(dz::infrastructure::effective_ci_gate_timeout_ms(given), expected) << given;
    }
}

TEST(CiGateRules, CheckerFigures) {
    struct Row {
        const char* text;
        std::uint64_t errors;
        std::uint64_t warnings;
    };
    // A key has to be a whole word (xerrors is ignored), a trailing comma or full stop is dropped,
    // and a plus sign is accepted. The last figure wins, so "errors=5 errors=1" gives 1. A value
    // cut off by white space, mixed with letters such as 1a2, or too large for 64 bits counts as
    // 0.
    const Row rows[] = {
        {"errors=0 warnings=3", 0, 3},
        {"errors=12, warnings=4.", 12, 4},
        {"errors=abc warnings=", 0, 0},
        {"errors=+7\nwarnings=\t2", 7, 0},
        {"errors=5 errors=1", 1, 0},
        {"xerrors=5 warnings=99999999999999999999", 0, 0},
        {"errors=1a2", 0, 0},
    };
    for (const auto& row : rows) {
        const auto counts = dz::infrastructure::parse_checker_counts(row.text);
        EXPECT_EQ(counts.errors, row.errors) << row.text;
        EXPECT_EQ(counts.warnings, row.warnings) << row.text;
    }
}

} // namespace
