// ctest-labels: s08
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/shell/shell_runner.hpp"
#include "support/process_table.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
namespace sr = dz::infrastructure::shell_runner;
namespace proc = dz::infrastructure::process;
using dz::domain::types::CancellationToken;
using dz::domain::types::SandboxPolicy;
using nlohmann::json;

// 4 MiB in bytes: 4 * 1024 * 1024 = 4,194,304. The output test uses it both to build the expected
// text and to check the size, so it has to match the limit the runner applies to stdout.
constexpr std::size_t kOutputCap = 4'194'304;

// Expects the call itself to succeed, not the command: a command that exits with 3 or times out
// still yields a result object. If the call returns an error, the failure is recorded without
// stopping the test and a null json comes back, so the caller's later checks fail instead of
// dereferencing an empty result.
json run_ok(std::string_view command, const std::filesystem::path& folder, std::uint64_t timeout_ms = 20'000) {
    auto result = sr::execute_shell_command(command, folder, timeout_ms, nullptr);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? *result : json();
}

bool has_advisory_starting(const json& result, std::string_view prefix) {
    // The key is absent when there are no advisories, and operator[] on a const json must not be
    // given a missing key, so this check has to come first.
    if (!result.contains("ergonomicAdvisories")) return false;
    for (const auto& text : result["ergonomicAdvisories"]) {
        if (text.get<std::string>().starts_with(prefix)) return true;
    }
    return false;
}

class ShellRunnerTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so files such as pid.txt or late
    // cannot carry over from one test to another.
    dz::testing::TempDir work;
};

// ---------------------------------------------------------------- output

TEST_F(ShellRunnerTest, KeepsExactlyTheFirstFourMebibytesOfAHugeOutput) {
    // The command prints 10,888,896 bytes, more than twice the cap. Exit code 0 below shows that
    // the runner keeps reading past the cap: a full pipe would block seq until the timeout, and a
    // closed one would make it fail.
    auto result = run_ok("seq 1 1500000", work.path());
    std::string expected;
    for (int i = 1; expected.size() < kOutputCap; ++i) expected += std::to_string(i) + "\n";
    // The cut can fall inside a number. Here the loop ends after adding 615059 and its newline, at
    // 4,194,308 bytes, and the resize drops four, so the expected text ends in "615".
    expected.resize(kOutputCap);
    ASSERT_TRUE(result["stdout"].is_string());
    EXPECT_EQ(result["stdout"].get<std::string>().size(), kOutputCap);
    // Compared as a bool because EXPECT_EQ would print both 4 MiB strings on a mismatch.
    EXPECT_TRUE(result["stdout"].get<std::string>() == expected);
    EXPECT_EQ(result["exitCode"], 0);
    EXPECT_EQ(result["success"], true);
}

TEST_F(ShellRunnerTest, InvalidUtf8IsReplaced) {
    // Octal 377 and 300 are the bytes 0xFF and 0xC0, neither of which can occur in valid UTF-8.
    // Each becomes one U+FFFD, encoded as EF BF BD, and the second case does so as the last byte
    // of stderr.
    auto result = run_ok("printf 'a\\377b\\n'; printf '\\300' >&2", work.path());
    // The literal is split because a hex escape takes every hex digit that follows, so "\xBDb"
    // would be read as a single escape.
    EXPECT_EQ(result["stdout"], "a\xEF\xBF\xBD" "b\n");
    EXPECT_EQ(result["stderr"], "\xEF\xBF\xBD");
}

TEST_F(ShellRunnerTest, TerminalQueriesAreStrippedFromStdout) {
    // ESC [6n asks a terminal to report its cursor position. The whole sequence has to go, not
    // just the escape byte, or "[6n" would be left between the letters.
    auto result = run_ok("printf 'a\\033[6nb'", work.path());
    EXPECT_EQ(result["stdout"], "ab");
}

// ---------------------------------------------------------------- exit statuses

TEST_F(ShellRunnerTest, ExitCodesAndSignals) {
    struct Row {
        std::string command;
        int exit_code;
        // No value means that both signal and signalName must be missing from the result, not null
        // or empty.
        std::optional<int> signal;
        std::string signal_name;
    };
    // A signal N is reported as exit code 128 + N, and the mapping also works backwards: "exit
    // 137" gives the same fields as a real SIGKILL, since 137 - 128 = 9. Code 200 would be signal
    // 72, which does not exist, so it stays a plain exit code.
    const Row rows[] = {
        {"exit 0", 0, std::nullopt, ""},
        {"exit 3", 3, std::nullopt, ""},
        {"kill -9 $$", 137, 9, "SIGKILL"},
        {"exit 137", 137, 9, "SIGKILL"},
        {"exit 129", 129, 1, "SIGHUP"},
        {"exit 200", 200, std::nullopt, ""},
        {"kill -USR1 $$", 138, 10, "SIGUSR1"},
        {"kill -USR2 $$", 140, 12, "SIGUSR2"},
        {"exit 135", 135, 7, "SIGBUS"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        auto result = run_ok(row.command, work.path());
        EXPECT_EQ(result["exitCode"], row.exit_code);
        EXPECT_EQ(result["success"], row.exit_code == 0);
        EXPECT_EQ(result["sandboxed"], false);
        if (row.signal) {
            EXPECT_EQ(result["signal"], *row.signal);
            EXPECT_EQ(result["signalName"], row.signal_name);
        } else {
            EXPECT_FALSE(result.contains("signal"));
            EXPECT_FALSE(result.contains("signalName"));
        }
        EXPECT_FALSE(result.contains("timedOut"));
    }
}

TEST_F(ShellRunnerTest, SigkillCarriesItsAdvisory) {
    auto result = run_ok("kill -9 $$", work.path());
    ASSERT_TRUE(result.contains("ergonomicAdvisories"));
    EXPECT_TRUE(has_advisory_starting(result, "[macOS SIGKILL Advisory] Command exited with 137 (SIGKILL)."));
}

TEST_F(ShellRunnerTest, NoAdvisoriesMeansNoKey) {
    auto result = run_ok("echo hi", work.path());
    // Comparing the whole object also rejects extra keys, so an empty ergonomicAdvisories array
    // would fail here.
    EXPECT_EQ(result, (json{{"exitCode", 0}, {"success", true}, {"sandboxed", false}, {"stdout", "hi\n"}, {"stderr", ""}}));
}

// The numbers for SIGBUS, SIGUSR1 and SIGUSR2 differ between systems, which is why 7, 10 and 12
// are pinned. Numbers without a name of their own here, including 0, fall back to the generic
// "SIGNAL".
TEST(ShellRunnerSignalNames, LinuxNumbering) {
    EXPECT_EQ(sr::signal_name(1), "SIGHUP");
    EXPECT_EQ(sr::signal_name(7), "SIGBUS");
    EXPECT_EQ(sr::signal_name(9), "SIGKILL");
    EXPECT_EQ(sr::signal_name(10), "SIGUSR1");
    EXPECT_EQ(sr::signal_name(12), "SIGUSR2");
    EXPECT_EQ(sr::signal_name(15), "SIGTERM");
    EXPECT_EQ(sr::signal_name(16), "SIGNAL");
    EXPECT_EQ(sr::signal_name(0), "SIGNAL");
    EXPECT_EQ(sr::signal_name(64), "SIGNAL");
}

// ---------------------------------------------------------------- timeouts

TEST(ShellRunnerTimeoutClamp, Table) {
    // The range is 100 to 600,000 ms with both ends included, so 99 rises to 100 and 600,001 drops
    // to 600,000. The UINT64_MAX row would catch a conversion to a narrower or signed type before
    // the clamp.
    const std::pair<std::uint64_t, std::uint64_t> rows[] = {
        {0, 100}, {99, 100}, {100, 100}, {5'000, 5'000}, {600'000, 600'000}, {600'001, 600'000},
        {UINT64_MAX, 600'000},
    };
    for (auto [given, applied] : rows) EXPECT_EQ(sr::clamp_timeout_ms(given), applied) << given;
}

TEST_F(ShellRunnerTest, TimeoutWithoutOutput) {
    auto result = run_ok("sleep 100", work.path(), 1'000);
    // A timeout is a normal result with exit code -1, not an error. The flag appears under two
    // spellings, and the exact comparison requires both.
    const json expected = {
        {"exitCode", -1},
        {"success", false},
        {"timed_out", true},
        {"timedOut", true},
        {"timeoutMs", 1000},
        {"sandboxed", false},
        {"stdout", ""},
        {"stderr", ""},
        {"ergonomicAdvisories",
         {"[Timeout Advisory] Command remained running until the 1000ms timeout with no output. If launching a GUI "
          "app or long-running server, use Run Project (\u2318R) or pass an explicit startup probe."}},
    };
    EXPECT_EQ(result, expected);
}

TEST_F(ShellRunnerTest, TimeoutAfterOutput) {
    auto result = run_ok("echo hi; sleep 100", work.path(), 1'000);
    EXPECT_EQ(result["stdout"], "hi\n");
    EXPECT_EQ(result["timedOut"], true);
    // Exit code -1 does not fit the 128 + N scheme, so a timed-out result carries no signal
    // fields.
    EXPECT_FALSE(result.contains("signal"));
    EXPECT_EQ(result["ergonomicAdvisories"],
              json::array({"[Timeout Advisory] Command remained running until the 1000ms timeout and emitted output "
                           "(preserved in stdout/stderr). Interactive GUI apps and servers stay running until "
                           "stopped\u2014use Run Project (\u2318R) or a detached launch rather than `open ./binary`."}));
}

TEST_F(ShellRunnerTest, ZeroTimeoutRunsWithTheMinimum) {
    // Zero does not mean "no limit": it is clamped to 100 ms, and timeoutMs reports the applied
    // value rather than the requested one.
    auto result = run_ok("sleep 100", work.path(), 0);
    EXPECT_EQ(result["timeoutMs"], 100);
    EXPECT_EQ(result["timed_out"], true);
}

TEST_F(ShellRunnerTest, BackgroundProcessesEndWithTheCommandWithoutHoldingUpTheResult) {
    // A duration unique to this run, so that its processes can be found by command line.
    const std::string duration = "30." + std::to_string(::getpid());
    const auto start = std::chrono::steady_clock::now();
    // Both background jobs inherit the shell's output, so a runner that waited for end of file
    // would be held up for about 30 seconds. The 20-second bound lies below that and below the
    // 60-second timeout.
    auto result =
        run_ok("sleep " + duration + " & (sleep " + duration + "; touch late) & echo hi", work.path(), 60'000);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result["stdout"], "hi\n");
    EXPECT_FALSE(result.contains("timedOut"));
    EXPECT_LT(elapsed, 20s);
    EXPECT_TRUE(dz::testing::wait_until_no_process_with("sleep " + duration, 10s))
        << dz::testing::processes_with_command_line_containing("sleep " + duration).size() << " still running";
    // The subshell runs touch as soon as its sleep ends, even if that sleep was killed. The file's
    // absence therefore shows that the subshell was ended too.
    EXPECT_FALSE(std::filesystem::exists(work / "late"));
}

// ---------------------------------------------------------------- cancellation and failures

TEST_F(ShellRunnerTest, CancellationKillsTheWholeGroup) {
    CancellationToken token;
    // The shell writes its pid (the group's id) once the background sleep has started.
    const auto pid_file = work.path() / "pid.txt";
    std::thread canceller([&] {
        // The redirection creates pid.txt before echo writes to it, so the file can be seen while
        // still empty. The trailing newline shows that the whole pid is there.
        dz::testing::wait_until([&] {
            std::ifstream in(pid_file);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.ends_with('\n');
        });
        token.cancel();
    });
    auto result = sr::execute_shell_command("sleep 100 & echo $$ > pid.txt; sleep 100", work.path(), 60'000, &token);
    // The join must come before the assertion, which returns from the test on failure: destroying
    // a thread that is still joinable terminates the program.
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Command execution cancelled by user");
    const pid_t group = std::stoi(work.read("pid.txt"));
    // Signal 0 delivers nothing and only checks that a target exists, and a negative pid addresses
    // the whole process group. ESRCH means that no member is left, including the background sleep.
    EXPECT_EQ(::kill(-group, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(ShellRunnerTest, MissingWorkingFolderIsASpawnError) {
    // The command itself is valid, so the error can only come from the folder. It is returned as
    // an error, not as a result with a nonzero exit code.
    auto result = sr::execute_shell_command("true", work.path() / "missing", 1'000, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to spawn shell command: No such file or directory (os error 2)");
}

// ---------------------------------------------------------------- advisories

TEST_F(ShellRunnerTest, GuardAdvisoriesComeFirst) {
    work.write("a.txt", "x\n");
    auto result = run_ok("cat a.txt", work.path());
    EXPECT_EQ(result["ergonomicAdvisories"],
              json::array({"[ADR-0016 Advisory] Terminal file dump `cat a.txt` detected. Prefer `view_file` or "
                           "`grep_search` for line-numbered, token-governed inspection."}));

    result = run_ok("cat > notes.txt <<EOF\nhello\nEOF", work.path());
    EXPECT_EQ(result["ergonomicAdvisories"],
              json::array({"[ADR-0015 Advisory] Heredoc file-write to 'notes.txt' detected. Prefer `write_file` or "
                           "`replace_file_content` for atomic VFS journaling and rollback."}));
    // The advisory does not block the command: the heredoc still writes its file.
    EXPECT_EQ(work.read("notes.txt"), "hello\n");
}

// ---------------------------------------------------------------- environment

TEST_F(ShellRunnerTest, SensitiveVariablesAreRemovedAndHomeKept) {
    dz::testing::ScopedEnv env("X_API_KEY", "sk-test-value");
    env.set("DZ_PLAIN_SETTING", "kept");
    auto result = run_ok("env", work.path());
    const auto out = result["stdout"].get<std::string>();
    EXPECT_EQ(out.find("X_API_KEY="), std::string::npos);
    // The value is searched for separately, so a copy under another variable name would also be
    // caught.
    EXPECT_EQ(out.find("sk-test-value"), std::string::npos);
    // The leading newline ties the match to the start of a line, so a name that merely ends in
    // HOME, such as DAZ_HOME, does not count.
    EXPECT_NE(out.find("\nHOME="), std::string::npos);
    EXPECT_NE(out.find("DZ_PLAIN_SETTING=kept"), std::string::npos);
}

// The tool folders of this machine that the runner adds after the engine's folder.
std::vector<std::string> tool_folders() {
    std::vector<std::string> out;
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin"}) {
        // Folders that do not exist are left out, so the expected PATH depends on the machine
        // running the test.
        if (std::filesystem::is_directory(folder)) out.emplace_back(folder);
    }
    return out;
}

std::string join_path(std::vector<std::string> parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : ":") + part;
    return out;
}

std::string default_additions(const std::string& engine_folder) {
    auto parts = tool_folders();
    parts.insert(parts.begin(), engine_folder);
    return join_path(parts);
}

TEST(ShellRunnerEnrichment, PathCases) {
    const std::filesystem::path engine = "/nonexistent-dz/bin/engine";
    const std::string additions = default_additions("/nonexistent-dz/bin");
    // Builds the expected PATH for when the engine's folder is already listed: just the tool
    // folders go in front, and the inherited entries keep their spelling.
    auto tools_then = [](std::vector<std::string> rest) {
        auto parts = tool_folders();
        parts.insert(parts.end(), rest.begin(), rest.end());
        return join_path(parts);
    };
    struct Row {
        std::optional<std::string> path;
        std::string expected;
    };
    const Row rows[] = {
        // Unset: the additions alone.
        {std::nullopt, additions},
        {"/bin", additions + ":/bin"},
        // Compared as paths, so a trailing slash does not make it a new entry.
        {"/nonexistent-dz/bin/:/bin", tools_then({"/nonexistent-dz/bin/", "/bin"})},
        {"/nonexistent-dz//bin/./:/usr/local/bin/:/opt/homebrew/bin",
         "/nonexistent-dz//bin/./:/usr/local/bin/:/opt/homebrew/bin"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.value_or("(unset)"));
        // Starts from an empty block so that the PATH and DAZ_HOME of the test process cannot
        // affect the outcome.
        auto env = proc::EnvironmentBlock::from_entries({});
        if (row.path) env.set("PATH", *row.path);
        sr::enrich_shell_environment(env, engine);
        EXPECT_EQ(env.get("PATH"), row.expected);
        EXPECT_EQ(env.get("DAZ_HOME"), std::nullopt);
    }
}

TEST(ShellRunnerEnrichment, AColonInAnAdditionLeavesPathAsInherited) {
    auto env = proc::EnvironmentBlock::from_entries({"PATH=/bin"});
    // A colon separates PATH entries and cannot be escaped, so the folder "/nonexistent:dz" would
    // be read as two. The tool folders are held back as well: PATH stays exactly "/bin".
    sr::enrich_shell_environment(env, std::filesystem::path("/nonexistent:dz/engine"));
    EXPECT_EQ(env.get("PATH"), "/bin");
}

TEST(ShellRunnerEnrichment, DazHomeFromTheEngineFolderOnly) {
    dz::testing::TempDir tmp;
    const auto bare_engine = tmp / "bare/engine";
    std::filesystem::create_directories(tmp / "bare");
    tmp.write("bundled/daz/bin/daz-check.mjs", "");
    const auto bundled_engine = tmp / "bundled/engine";

    struct Row {
        std::filesystem::path engine;
        std::vector<std::string> entries;
        std::optional<std::string> expected;
    };
    // DAZ_HOME is set when daz/bin/daz-check.mjs exists beside the engine, and an empty value
    // counts as unset. A value that is already there, such as "/mine", is kept.
    const Row rows[] = {
        {bundled_engine, {}, (tmp / "bundled/daz").string()},
        {bundled_engine, {"DAZ_HOME="}, (tmp / "bundled/daz").string()},
        {bare_engine, {}, std::nullopt},
        {bare_engine, {"DAZ_HOME=/mine"}, "/mine"},
        {tmp / "missing/engine", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.engine.string());
        auto env = proc::EnvironmentBlock::from_entries(row.entries);
        sr::enrich_shell_environment(env, row.engine);
        EXPECT_EQ(env.get("DAZ_HOME"), row.expected);
    }
}

TEST_F(ShellRunnerTest, ChildPathIsTheAdditionsAloneWhenPathIsUnset) {
    auto context = sr::ShellRunnerContext::standard();
    context.executable_path = "/nonexistent-dz/bin/engine";
    // PATH is removed from a block built for the child, so the test process keeps its own.
    context.environment = [] {
        auto env = proc::EnvironmentBlock::from_process();
        env.remove("PATH");
        return env;
    };
    auto result = sr::execute_shell_command_sandboxed("echo \"$PATH\"", work.path(), 5'000, nullptr,
                                                      SandboxPolicy::unrestricted(), context);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["stdout"], default_additions("/nonexistent-dz/bin") + "\n");
}

} // namespace
