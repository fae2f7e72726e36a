// ctest-labels: s08
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "domain/types/runtime.hpp"
#include "infrastructure/process/child_process.hpp"
#include "infrastructure/process/environment_block.hpp"
#include "infrastructure/process/process_group.hpp"
#include "infrastructure/process/supervisor.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using dz::domain::types::CancellationToken;
namespace proc = dz::infrastructure::process;

// The script travels as one argument after -c, so the shell alone interprets its quotes. The
// program is given as a full path because spawning does not search PATH.
proc::SpawnRequest shell(std::string script) {
    proc::SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", std::move(script)};
    return request;
}

// A run that cannot start is recorded as a failure and gives a default Supervision, so the calling
// test goes on to its own checks. It uses EXPECT because ASSERT returns without a value and so
// cannot be used in a function that returns one.
proc::Supervision run(proc::SpawnRequest request, proc::SupervisionSettings settings = {}) {
    auto result = proc::run_supervised(request, settings);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? std::move(*result) : proc::Supervision{};
}

// A negative number addresses the whole group, and signal 0 only asks whether it exists. A zombie
// still counts as a member, so true means that the members have been reaped as well as ended.
// Checking for ESRCH keeps a refused permission from passing as a missing group.
bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

// ---------------------------------------------------------------- environment block

TEST(ProcessEnvironmentBlock, KeepsOrderReplacesInPlaceAndRemoves) {
    // The first entry of a name wins, so "A=shadowed" is dropped. "EMPTY=" stays as a variable
    // with an empty value, which differs from a missing one.
    auto block = proc::EnvironmentBlock::from_entries({"A=1", "B=2", "A=shadowed", "EMPTY="});
    EXPECT_EQ(block.entries(), (std::vector<std::string>{"A=1", "B=2", "EMPTY="}));
    EXPECT_EQ(block.get("A"), "1");
    EXPECT_EQ(block.get("EMPTY"), "");
    EXPECT_EQ(block.get("MISSING"), std::nullopt);
    // Setting A keeps its first place, while the new C goes to the end. The value contains an
    // equals sign itself, so "A=x=y" has to be split at the first one.
    block.set("A", "x=y");
    block.set("C", "3");
    block.remove("B");
    EXPECT_EQ(block.entries(), (std::vector<std::string>{"A=x=y", "EMPTY=", "C=3"}));
    EXPECT_EQ(block.reader()("A"), "x=y");
}

TEST(ProcessEnvironmentBlock, SnapshotOfTheProcessEnvironment) {
    // The variable has to be set before from_process is called, since the block is a snapshot.
    dz::testing::ScopedEnv env("DZ_PROCESS_TEST_VAR", "value 1");
    EXPECT_EQ(proc::EnvironmentBlock::from_process().get("DZ_PROCESS_TEST_VAR"), "value 1");
}

// ---------------------------------------------------------------- spawning

TEST(ProcessSpawn, FailuresGiveTheSystemText) {
    auto missing_program = proc::SpawnRequest{};
    missing_program.program = "/nonexistent-dz/program";
    auto result = proc::ChildProcess::spawn(missing_program);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");

    auto missing_folder = shell("true");
    // The shell itself exists, so the error concerns the folder. It has to come back from spawn
    // like a missing program does, not as an exit status of a child that started.
    missing_folder.working_folder = "/nonexistent-dz/folder";
    result = proc::ChildProcess::spawn(missing_folder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
}

TEST(ProcessSpawn, NeverSearchesPath) {
    auto request = proc::SpawnRequest{};
    // A bare name would be found through PATH by the usual search, so a failure here shows that
    // none took place.
    request.program = "sh";
    auto result = proc::ChildProcess::spawn(request);
    EXPECT_FALSE(result);
}

TEST(ProcessSpawn, RunsInTheFolderWithTheGivenEnvironmentAndNullInput) {
    dz::testing::TempDir tmp;
    // The final cat ends at once only if its input is empty; with an input left open it would wait
    // and the run would not finish.
    auto request = shell("pwd; echo \"[$ONLY]\"; env | wc -l; cat");
    request.working_folder = tmp.path();
    request.environment = proc::EnvironmentBlock::from_entries({"ONLY=here"});
    auto result = run(request);
    EXPECT_EQ(result.end, proc::SupervisionEnd::Exited);
    EXPECT_EQ(result.wait_status, 0);
    // dash adds PWD (and nothing else) to what it was given.
    EXPECT_EQ(result.stdout_bytes, tmp.path().string() + "\n[here]\n2\n");
}

TEST(ProcessSpawn, ChildLeadsItsOwnSessionAndGroup) {
    // Fields 5 and 6 of /proc/PID/stat are the process group and the session.
    auto result = run(shell("echo $$ $(cut -d' ' -f5,6 /proc/$$/stat)"));
    std::istringstream fields(result.stdout_bytes);
    long pid = 0, pgid = 0, sid = 0;
    fields >> pid >> pgid >> sid;
    // If the output could not be read, the three numbers would not be valid, and three zeros would
    // pass as equal. This check rules that out.
    EXPECT_GT(pid, 0);
    EXPECT_EQ(pgid, pid);
    EXPECT_EQ(sid, pid);
}

TEST(ProcessSpawn, DescriptorsWithoutCloseOnExecDoNotLeak) {
    int fd = ::open("/dev/null", O_RDONLY); // deliberately inheritable
    // Below 3 the number would be one of the standard streams, which the child is meant to have,
    // and the check would say nothing about a leak.
    ASSERT_GE(fd, 3);
    auto result = run(shell("if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo leaked; else echo closed; fi"));
    ::close(fd);
    EXPECT_EQ(result.stdout_bytes, "closed\n");
}

TEST(ProcessSpawn, TheChildHoldsOnlyItsStandardStreams) {
    int fd = ::open("/dev/null", O_RDONLY); // deliberately inheritable
    ASSERT_GE(fd, 3);
    // A separate `ls` lists the shell's descriptors (not the last command, so the shell does not
    // become it), and its own directory handle is not among them.
    auto result = run(shell("ls /proc/$$/fd; true"));
    ::close(fd);
    // The exact list is stronger than asking about one descriptor: it also catches pipe ends or
    // other handles left over from the spawn.
    EXPECT_EQ(result.stdout_bytes, "0\n1\n2\n");
}

TEST(ProcessSpawn, SignalsAreBackAtTheirDefaults) {
    // The test process ignores SIGPIPE, as the engine does; `yes` must still die of it
    // quietly instead of reporting a write error.
    ASSERT_EQ(::signal(SIGPIPE, SIG_IGN), SIG_IGN);
    // An ignored signal stays ignored across exec, so the spawn has to restore the default.
    // Otherwise yes would get a write error once head has left and print it to the error stream.
    auto result = run(shell("yes | head -n 1"));
    EXPECT_EQ(result.stdout_bytes, "y\n");
    EXPECT_EQ(result.stderr_bytes, "");
}

TEST(ProcessSpawn, DroppingAHandleKillsAndReapsTheChild) {
    pid_t pid = 0;
    {
        // With exec the sleep takes the shell's place, so the child and its group are this single
        // process.
        auto child = proc::ChildProcess::spawn(shell("exec sleep 100"));
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    // Minus one with ECHILD means that the child has already been collected. A zero would mean
    // that it still runs, and its pid that it was a zombie until this call.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(group_gone(pid));
}

// ---------------------------------------------------------------- supervision

TEST(ProcessSupervision, ExitStatusAndBothStreams) {
    auto result = run(shell("echo out; echo err >&2; exit 3"));
    EXPECT_EQ(result.end, proc::SupervisionEnd::Exited);
    // The exit code has a meaning only after a normal exit, so that is asserted first.
    ASSERT_TRUE(WIFEXITED(result.wait_status));
    EXPECT_EQ(WEXITSTATUS(result.wait_status), 3);
    EXPECT_EQ(result.stdout_bytes, "out\n");
    EXPECT_EQ(result.stderr_bytes, "err\n");
}

TEST(ProcessSupervision, KeepsTheHeadOfEachStreamAndDrainsTheRest) {
    proc::SupervisionSettings settings;
    settings.keep_bytes_per_stream = 1000;
    std::size_t seen = 0;
    // The callback sees the full output, also the part beyond the limit that the result does not
    // keep.
    settings.on_output = [&](proc::OutputStream stream, std::string_view data) {
        if (stream == proc::OutputStream::Stdout) seen += data.size();
    };
    auto result = run(shell("i=0; while [ $i -lt 2000 ]; do echo 0123456789; i=$((i+1)); done; echo tail >&2"),
                      settings);
    EXPECT_EQ(result.end, proc::SupervisionEnd::Exited);
    EXPECT_EQ(result.stdout_bytes.size(), 1000u);
    EXPECT_EQ(result.stdout_bytes.substr(0, 11), "0123456789\n");
    // Each line is ten digits and a newline, so 2000 lines make 22000 bytes, of which the result
    // keeps the first 1000.
    EXPECT_EQ(seen, 22000u);
    // The limit applies to each stream by itself: the full output stream takes nothing away from
    // the error stream.
    EXPECT_EQ(result.stderr_bytes, "tail\n");
}

TEST(ProcessSupervision, TimeoutStopsTheWholeGroup) {
    proc::SupervisionSettings settings;
    settings.timeout = 300ms;
    auto child = proc::ChildProcess::spawn(shell("sleep 100 & echo started; sleep 100"));
    ASSERT_TRUE(child);
    // The child leads its own group, so its pid is also the group's number. It is kept here to
    // check the group after the leader has been reaped.
    pid_t group = child->pid();
    auto result = proc::supervise(*child, settings);
    EXPECT_EQ(result.end, proc::SupervisionEnd::TimedOut);
    // Output that arrived before the timeout is still part of the result.
    EXPECT_EQ(result.stdout_bytes, "started\n");
    EXPECT_TRUE(child->reaped());
    EXPECT_TRUE(group_gone(group));
}

TEST(ProcessSupervision, CancellationStopsTheWholeGroup) {
    CancellationToken token;
    proc::SupervisionSettings settings;
    // This is far longer than the test should take, so the end has to come from the token.
    settings.timeout = 60s;
    settings.token = &token;
    dz::testing::TempDir dir;
    const auto started = dir / "started";
    // The marker is written once the background member runs, so the cancel meets a group
    // of two.
    auto child =
        proc::ChildProcess::spawn(shell("sleep 100 & : > '" + started.string() + "'; sleep 100"));
    ASSERT_TRUE(child);
    pid_t group = child->pid();
    std::thread canceller([&] {
        // The result of the wait is not used: the cancel follows even if the marker never appears,
        // so supervise still ends.
        dz::testing::wait_until([&] { return std::filesystem::exists(started); });
        token.cancel();
    });
    auto result = proc::supervise(*child, settings);
    canceller.join();
    EXPECT_EQ(result.end, proc::SupervisionEnd::Cancelled);
    EXPECT_TRUE(group_gone(group));
}

TEST(ProcessSupervision, AnAlreadyCancelledTokenEndsAtOnce) {
    CancellationToken token;
    token.cancel();
    proc::SupervisionSettings settings;
    settings.token = &token;
    auto result = run(shell("sleep 100"), settings);
    EXPECT_EQ(result.end, proc::SupervisionEnd::Cancelled);
}

TEST(ProcessSupervision, BackgroundProcessHoldingThePipesDoesNotHoldUpTheResult) {
    // The background sleep inherits the shell's output pipes and keeps them open. A supervisor
    // that waited for the end of both streams would take the full 30 seconds, although the shell
    // exits at once.
    auto child = proc::ChildProcess::spawn(shell("sleep 30 & echo hi"));
    ASSERT_TRUE(child);
    pid_t group = child->pid();
    auto result = proc::supervise(*child, {});
    EXPECT_EQ(result.end, proc::SupervisionEnd::Exited);
    EXPECT_EQ(result.stdout_bytes, "hi\n");
    // The background sleep is left running; clean it up here.
    EXPECT_TRUE(proc::process_group_exists(group));
    ::kill(-group, SIGKILL);
    // kill only sends the signal. The member has to be collected as well before group_gone can be
    // true.
    EXPECT_TRUE(proc::reap_process_group(group));
    EXPECT_TRUE(group_gone(group));
}

TEST(ProcessGroupGuardTest, AnArmedGuardKillsTheGroupWhenDropped) {
    auto child = proc::ChildProcess::spawn(shell("sleep 100 & sleep 100"));
    ASSERT_TRUE(child);
    pid_t group = child->pid();
    {
        // The guard is armed from its construction, and leaving this block destroys it.
        proc::ProcessGroupGuard guard(group);
    }
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    // The guard ends the group with KILL, which a process cannot ignore or catch.
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    EXPECT_TRUE(proc::reap_process_group(group));
}

TEST(ProcessGroupGuardTest, ADisarmedGuardLeavesTheGroupAlone) {
    auto child = proc::ChildProcess::spawn(shell("exec sleep 100"));
    ASSERT_TRUE(child);
    {
        proc::ProcessGroupGuard guard(child->pid());
        guard.disarm();
    }
    // The outer result tells whether the query worked, the inner one whether a status exists. No
    // inner value means that the sleep still runs after the guard has gone.
    auto status = child->try_wait();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->has_value());
}

TEST(ProcessGroupKill, TermThenKillReachesEveryMember) {
    // The members ignore TERM (the shell's ignored disposition passes to its child), so only
    // the KILL after the pause ends them. The marker is written once the trap is set and the
    // child started: a TERM sent earlier would end the group by itself.
    dz::testing::TempDir dir;
    const auto ready = dir / "ready";
    auto child = proc::ChildProcess::spawn(
        shell("trap '' TERM; sleep 100 & : > '" + ready.string() + "'; wait"));
    ASSERT_TRUE(child);
    pid_t group = child->pid();
    // Without the marker the rest would prove nothing, so the test stops here if it does not
    // appear.
    ASSERT_TRUE(dz::testing::wait_until([&] { return std::filesystem::exists(ready); }));
    proc::kill_process_group(group);
    const auto status = child->wait();
    ASSERT_TRUE(status);
    // The leader ignores TERM, so a death by KILL shows that the second signal was sent and
    // needed.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "wait status " << *status;
    EXPECT_TRUE(proc::reap_process_group(group));
    EXPECT_TRUE(group_gone(group));
    proc::kill_process_group(std::nullopt); // nothing to do, never fails
}

// A member that outlives its leader (an app's server that a stopped run left behind) is
// reaped once it ends, with no other child started: it does not stay a zombie meanwhile.
TEST(ProcessGroupLingering, AMemberThatOutlivedItsLeaderIsReapedOnceItEnds) {
    dz::testing::TempDir dir;
    const auto started = dir / "started";
    const auto go = dir / "go";
    // The subshell in the background writes its marker and then polls for the file go, while the
    // shell itself exits at once. The test thus decides when the member ends.
    auto child =
        proc::ChildProcess::spawn(shell("(: > '" + started.string() + "'; while [ ! -e '" +
                                        go.string() + "' ]; do sleep 0.01; done) & exit 0"));
    ASSERT_TRUE(child);
    const pid_t group = child->pid();
    // The leader is collected first, so whatever remains in the group is the member it left
    // behind.
    ASSERT_TRUE(child->wait());
    ASSERT_TRUE(dz::testing::wait_until([&] { return std::filesystem::exists(started); }));
    ASSERT_TRUE(proc::process_group_exists(group)) << "the member still runs";
    // The group is handed over while its member still runs. From here the test makes no reaping
    // call of its own.
    proc::note_lingering_group(group);
    { std::ofstream(go.string()) << "go"; }
    // An ended but uncollected member would keep the group in existence, so this turns true only
    // once something has reaped it.
    EXPECT_TRUE(dz::testing::wait_until([&] { return group_gone(group); })) << "reaped as it ended";
}

} // namespace
