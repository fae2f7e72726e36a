// ctest-labels: s14
// The project runner with real children under /bin/sh and real loopback ports: run state and
// snapshots, pushes and their throttle, output capture, supervision to the final state,
// stopping and its escalation, the static preview, the custom command and preview detection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/net/loopback_probe.hpp"
#include "infrastructure/project_runner/project_runner.hpp"
#include "infrastructure/project_runner/project_runner_internal.hpp"
#include "infrastructure/project_runner/project_runner_process.hpp"
#include "infrastructure/project_runner/project_runner_supervision.hpp"
#include "plumbing/fnv.hpp"
#include "support/child_listener.hpp"
#include "support/process_table.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace dz::infrastructure {
namespace {

namespace fs = std::filesystem;
using dz::testing::ChildListener;
using dz::testing::ScopedEnv;
using dz::testing::TempDir;
using dz::testing::wait_until;
using nlohmann::json;
using plumbing::UniqueFd;
using namespace std::chrono_literals;

// Port 0 lets the kernel pick a free port, which port_of() then reads back. A failed listen gives
// an empty descriptor instead of an error, so the caller sees it later as port 0 or a failed
// expectation.
UniqueFd listen_v4(std::uint16_t port = 0) {
    auto fd = listen_on_loopback(AF_INET, "127.0.0.1", port);
    return fd ? std::move(*fd) : UniqueFd();
}

// sin_port is in network byte order, hence ntohs. If getsockname fails, the zeroed address is left
// as it was and the result is 0.
std::uint16_t port_of(const UniqueFd& fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// A runner over a temporary workspace and home, with a listener that keeps every snapshot.
class ProjectRunnerTest : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse. `env` reads the path of
    // `home`, so `home` has to come first, and it outlives the HOME setting that points at it.
    // With HOME redirected, saved run configurations land in this temporary folder.
    TempDir home;
    TempDir workspace;
    ScopedEnv env{"HOME", home.path().string()};
    // Guards `pushed`, which the listener may fill from the runner's own threads while the test
    // thread reads it.
    std::mutex mutex;
    std::vector<json> pushed;
    // After what its listener touches: the runner may still push while it is destroyed.
    ProjectRunner runner;

    void SetUp() override {
        // The listener holds a raw `this`, so it must not be called after `mutex` and `pushed` are
        // gone. The snapshot arrives by value and is moved into the list, which keeps the time
        // under the lock short.
        runner.set_state_listener([this](json snapshot) {
            std::lock_guard lock(mutex);
            pushed.push_back(std::move(snapshot));
        });
    }

    // Returns a copy taken under the lock. Callers can then walk the list, and run predicates on
    // it, without blocking a push that arrives meanwhile.
    std::vector<json> pushes() {
        std::lock_guard lock(mutex);
        return pushed;
    }

    // The first pushed snapshot that satisfies `wanted`, waiting for it.
    // The predicate gets its own copy, so it may index members a push does not carry yet.
    json wait_for_push(const std::function<bool(json)>& wanted) {
        // Stays a null json if no snapshot matches before the wait gives up. Reading a member of a
        // const null json throws in nlohmann, so a test that goes on to inspect the result fails
        // there.
        json found;
        wait_until([&] {
            // Each poll starts again from the oldest push, so a snapshot of an earlier run can
            // match. Tests that start several runs therefore also compare something that tells the
            // runs apart, such as `launch` or the exit code.
            for (const auto& snapshot : pushes()) {
                if (wanted(snapshot)) {
                    found = snapshot;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Matches the first push with that state, not the latest one. Asking for "completed" after a
    // second run would return the first run's snapshot.
    json wait_for_state(const std::string& state) {
        return wait_for_push([&](json s) { return s.value("state", "") == state; });
    }

    // Saves the command as the workspace's custom target, then starts it under the id "custom".
    // Passing nullopt skips the check for a changed target. The answer is the snapshot at the
    // start; the outcome of the run comes later through pushes.
    Result<json> run_command(const std::string& command, const json& options = json::object()) {
        auto configured = runner.configure(workspace.path(), command, ".", std::nullopt);
        EXPECT_TRUE(configured) << configured.error().message;
        return runner.start_with_options(workspace.path(), "custom", std::nullopt, options);
    }
};

// ---------------------------------------------------------------- state, snapshots, pushes

TEST_F(ProjectRunnerTest, FreshStateIsIdleWithHealingPaused) {
    // nlohmann sorts object keys, so the whole dump can be compared as text. This also proves that
    // members such as `port`, `exitCode`, `failure` and `repair` are absent, not null, before a
    // run. The revision counts from 1.
    EXPECT_EQ(runner.status().dump(),
              R"({"healing":{"enabled":false,"phase":"paused"},"launch":"","output":"",)"
              R"("outputLimited":false,)"
              R"("previewReady":false,"revision":1,"state":"idle"})");
    EXPECT_TRUE(pushes().empty());
}

TEST_F(ProjectRunnerTest, UnforcedPushesAreThrottledAndTheLastOneStillArrives) {
    // The first unforced push goes out at once and carries "one". The second falls inside the
    // throttle interval and is held back, so exactly one push is there when the list is read.
    runner.append_output_sync("one\n");
    runner.emit_snapshot_if_subscribed(false);
    runner.append_output_sync("two\n");
    runner.emit_snapshot_if_subscribed(false);
    const auto at_once = pushes();
    ASSERT_EQ(at_once.size(), 1u);
    EXPECT_EQ(at_once[0]["output"], "one\n");
    // The dropped change arrives by itself once the throttle allows it.
    const auto trailing = wait_for_push([](json s) { return s["output"] == "one\ntwo\n"; });
    // The revision started at 1 and each of the two appends added one. The throttle delays the
    // push but does not hold back the count.
    EXPECT_EQ(trailing["revision"], 3);
    // A forced push goes through at once, whatever the throttle.
    const auto before = pushes().size();
    // The unforced call may be let through or held back, depending on how much time has passed.
    // Just the forced one is certain, hence a lower bound and not an exact count.
    runner.emit_snapshot_if_subscribed(false);
    runner.emit_snapshot_if_subscribed(true);
    EXPECT_GE(pushes().size(), before + 1);
}

TEST_F(ProjectRunnerTest, NoListenerStillKeepsOutputAndRevision) {
    // An empty function removes the listener. Emitting must then be harmless, while the append
    // still moves the revision from 1 to 2.
    runner.set_state_listener({});
    runner.append_output_sync("kept\n");
    runner.emit_snapshot_if_subscribed(true);
    EXPECT_EQ(runner.status()["output"], "kept\n");
    EXPECT_EQ(runner.status()["revision"], 2);
}

TEST_F(ProjectRunnerTest, OutputKeepsItsNewest256KiBFromACharacterBoundary) {
    runner.append_output_sync("\x1b[31m\x1b[0m");
    EXPECT_EQ(runner.status()["revision"], 1) << "escape sequences alone change nothing";
    const std::string euro = "\xe2\x82\xac"; // three bytes
    // Grows in whole characters to just over the limit, so each append below overflows the buffer
    // by itself.
    std::string text;
    while (text.size() < kRunOutputLimit + 10) text += euro;
    // The oldest two bytes. Output that later starts with the euro sign shows they were dropped.
    runner.append_output_sync("ab");
    for (int i = 0; i < 3; ++i) runner.append_output_sync(text);
    const auto status = runner.status();
    const std::string output = status["output"];
    EXPECT_TRUE(status["outputLimited"]);
    EXPECT_LE(output.size(), kRunOutputLimit);
    // A cut can fall inside a three-byte character, and then up to two leftover bytes go as well.
    // With a limit of 262144 bytes, the newest 262144 bytes of this text start with one stray
    // continuation byte, so 262143 remain, which is 87381 whole characters.
    EXPECT_GE(output.size(), kRunOutputLimit - 2);
    EXPECT_TRUE(output.starts_with(euro));
    // Clearing resets the limit flag along with the text, or the next run would be shown as cut
    // off.
    runner.clear_output();
    EXPECT_EQ(runner.status()["output"], "");
    EXPECT_FALSE(runner.status()["outputLimited"]);
}

TEST_F(ProjectRunnerTest, HealingRecordsTheSwitchAndBumpsEachTime) {
    // Healing is already off in a fresh runner, yet each call counts: revision 1 becomes 2, then
    // 3, although the value stays the same. The three calls also give three immediate pushes, so
    // the throttle does not apply to them.
    runner.set_healing(false);
    const auto second = runner.set_healing(false);
    EXPECT_EQ(second["healing"].dump(), R"({"enabled":false,"phase":"paused"})");
    EXPECT_EQ(second["revision"], 3);
    EXPECT_EQ(runner.set_healing(true)["healing"].dump(), R"({"enabled":true,"phase":"watching"})");
    EXPECT_EQ(pushes().size(), 3u);
}

TEST_F(ProjectRunnerTest, RepairRecordsFollowTheCurrentLaunchOnly) {
    auto recorded = runner.record_repair(std::string_view(""), "conv-1", "run-1", "running");
    EXPECT_EQ(recorded["repair"].dump(), R"({"run":"run-1","state":"running"})");
    EXPECT_EQ(recorded["conversation"], "conv-1");
    {
        // No run is started here, so the launch id is written straight into the shared state under
        // its mutex. The inner block releases the lock before the runner is called again.
        std::lock_guard lock(runner.shared()->mutex);
        runner.shared()->state.launch = "current";
    }
    const auto revision = runner.status()["revision"];
    const auto before = pushes().size();
    // "older" is not the current launch, so this late report must not replace the repair of run-1.
    // Neither the record nor the revision changes.
    auto older = runner.record_repair(std::string_view("older"), "conv-2", "run-2", "completed");
    EXPECT_EQ(older["repair"]["run"], "run-1");
    EXPECT_EQ(older["revision"], revision);
    EXPECT_EQ(pushes().size(), before + 1) << "pushed all the same";
    EXPECT_EQ(runner.record_repair(std::string_view("current"), "conv-3", "run-3",
                                   "completed")["repair"]["run"],
              "run-3");
}

// ---------------------------------------------------------------- run directory, PATH, launch id

TEST(ProjectRunDirectory, ConfinesTheRunToTheWorkspace) {
    TempDir outer;
    fs::create_directories(outer / "app/sub");
    // "app2" shares its first letters with the root "app", so a plain text prefix check would take
    // it for a folder inside the root. The link app/out leads there too, which is why links have
    // to be resolved before the comparison.
    fs::create_directories(outer / "app2");
    fs::create_symlink(outer / "app2", outer / "app/out");
    const auto root = outer / "app";
    // The temporary folder may itself lie behind a symbolic link, so expected paths are built from
    // the resolved root.
    const auto canonical = fs::canonical(root);
    struct Case {
        std::string cwd;
        std::string expected; // a path below the root, or the error text's start
    };
    const std::vector<Case> cases = {
        {".", canonical.string()},
        {"", canonical.string()},
        {"sub", (canonical / "sub").string()},
        {"../app2", "Run directory '../app2' escapes workspace root."},
        {(outer / "app2").string(),
         fmt::format("Run directory '{}' escapes workspace root.", (outer / "app2").string())},
        {"out", "Run directory 'out' escapes workspace root."},
        {"missing", "Run directory 'missing' does not exist: "},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_run_directory(root, c.cwd);
        // Folds both outcomes into one string, so a table row can expect either a path or an
        // error. The comparison is by prefix because the "does not exist" message ends in text
        // that comes from the system.
        const std::string got = resolved ? resolved->string() : resolved.error().message;
        EXPECT_TRUE(got.starts_with(c.expected)) << "cwd '" << c.cwd << "' gave: " << got;
    }
    auto bad_root = resolve_run_directory(outer / "nowhere", ".");
    ASSERT_FALSE(bad_root);
    EXPECT_TRUE(bad_root.error().message.starts_with("Invalid workspace root: "));
}

TEST(ProjectRunChildPath, PutsExistingToolFoldersFirstOnce) {
    TempDir home;
    fs::create_directories(home / ".local/bin");
    fs::create_directories(home / ".cargo/bin");
    // .cargo/bin is already on the PATH and must keep its place without a second entry. .local/bin
    // exists but is not listed, so it moves to the front.
    auto environment = process::EnvironmentBlock::from_entries(
        {"HOME=" + home.path().string(),
         "PATH=/usr/bin:" + (home / ".cargo/bin").string() + ":/bin"});
    augment_child_path(environment);
    std::string expected =
        (home / ".local/bin").string() + ":/usr/bin:" + (home / ".cargo/bin").string() + ":/bin";
    // These two folders depend on the host, so the expectation follows what is installed. The
    // later line puts its folder in front, giving the order /opt/homebrew/bin, /usr/local/bin,
    // .local/bin, then the old PATH.
    if (fs::is_directory("/usr/local/bin")) expected = "/usr/local/bin:" + expected;
    if (fs::is_directory("/opt/homebrew/bin")) expected = "/opt/homebrew/bin:" + expected;
    EXPECT_EQ(environment.get("PATH"), expected);
}

TEST(ProjectRunLaunchId, HasTheVersion4LayoutAndDiffersByRevision) {
    const auto a = new_launch_id(7, 1'700'000'000'123);
    const auto b = new_launch_id(8, 1'700'000'000'123);
    for (const auto& id : {a, b, new_launch_id(1)}) {
        ASSERT_EQ(id.size(), 36u) << id;
        EXPECT_EQ(id.substr(13, 2), "-4") << id;
        EXPECT_EQ(id.substr(18, 2), "-8") << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    }
    // The first 13 characters hold just the time, so two ids from the same millisecond agree
    // there. The difference comes from the hash of time and revision, which fills the third and
    // fourth groups after their fixed 4 and 8.
    EXPECT_EQ(a.substr(0, 13), b.substr(0, 13));
    EXPECT_NE(a.substr(14, 8), b.substr(14, 8));
    const std::uint64_t t = 1'700'000'000'123;
    const auto hash = plumbing::fnv1a_32("1700000000123:7");
    // The time 1700000000123 is 18bcfe5687b in hex. Shifted right by 16 bits it gives 018bcfe5,
    // its low 16 bits give 687b, and the last group repeats the whole value as 018bcfe5687b. The
    // middle groups take 12 bits each from the hash.
    EXPECT_EQ(a, fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}",
                             static_cast<std::uint32_t>(t >> 16), t & 0xffff, (hash >> 16) & 0xfff,
                             hash & 0xfff, t));
}

// ---------------------------------------------------------------- the pipe decoder

TEST(PipeTextDecoder, KeepsSplitCharactersWholeAndReplacesInvalidBytes) {
    PipeTextDecoder decoder;
    // The input ends after two of the three bytes of a euro sign. They are held back, so `text`
    // has just the "a", and `lines` stays empty until a newline arrives.
    auto first = decoder.feed("a\xe2\x82");
    EXPECT_EQ(first.text, "a");
    EXPECT_EQ(first.lines, "");
    // The first byte completes the held character, and the line is released with the "a" from the
    // previous call. The invalid byte becomes U+FFFD in `text` but is left out of `lines`, as the
    // "bLocal" at the end shows.
    auto second = decoder.feed("\xac\nb\xff");
    EXPECT_EQ(second.text, "\xe2\x82\xac\nb\xef\xbf\xbd");
    EXPECT_EQ(second.lines, "a\xe2\x82\xac\n");
    auto end = decoder.feed("Local: http://localhost:5173/");
    EXPECT_EQ(end.lines, "");
    auto last = decoder.finish();
    EXPECT_EQ(last.lines, "bLocal: http://localhost:5173/")
        << "the unfinished last line is inspected at the end";
}

TEST(PipeTextDecoder, AnEndlessLineIsKeptOnlyByItsTail) {
    PipeTextDecoder decoder;
    const std::string chunk(4096, 'x');
    // This feeds 262144 bytes without a newline. Kept in full, the pending line would grow without
    // bound for a child that never ends its lines.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(decoder.feed(chunk).lines, "");
    const auto end = decoder.feed("tail\n");
    // At most 16 KiB of the pending line may survive, plus the five bytes of "tail" and its
    // newline. The end is what matters, so it is the start that gets dropped.
    EXPECT_LE(end.lines.size(), 16u * 1024 + 5);
    EXPECT_TRUE(end.lines.ends_with("xtail\n"));
}

// ---------------------------------------------------------------- the custom command

TEST_F(ProjectRunnerTest, ConfigureSavesTheCommandAndListsItFirst) {
    // Each argument is normalised before saving: the command loses its outer spaces, the empty
    // directory becomes "." and the blank preview becomes null.
    auto answer =
        runner.configure(workspace.path(), "  npm run dev  ", "", std::string_view("   "));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(), R"({"configured":true,"id":"custom"})");
    const auto file = run_configs_path(workspace.path());
    ASSERT_TRUE(file);
    std::ifstream in(*file);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(content,
              "{\n  \"command\": \"npm run dev\",\n  \"cwd\": \".\",\n  \"preview\": null\n}");
    struct stat info {};
    ASSERT_EQ(::stat(file->c_str(), &info), 0);
    // The mask strips the file type bits. The saved command may hold private values, so no access
    // is left for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto targets = runner.discover(workspace.path())["targets"];
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets[0]["id"], "custom");
    EXPECT_EQ(targets[0]["command"], "npm run dev");
    EXPECT_TRUE(pushes().empty()) << "configure pushes nothing";
    EXPECT_EQ(runner.status()["revision"], 2);
    // A new runner for the same workspace finds the saved command.
    ProjectRunner later;
    EXPECT_EQ(later.discover(workspace.path())["targets"][0]["command"], "npm run dev");
}

TEST_F(ProjectRunnerTest, ConfigureRefusesWithoutSavingAnything) {
    struct Case {
        std::string command;
        std::string cwd;
        std::string message;
    };
    // Both inputs are trimmed before they are checked: the blank command counts as empty, and " ..
    // " appears as '..' in the message.
    for (const auto& c :
         std::vector<Case>{{"   ", ".", "Run command cannot be empty."},
                           {"x", " .. ", "Run directory '..' escapes workspace root."}}) {
        auto refused = runner.configure(workspace.path(), c.command, c.cwd, std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, c.message);
    }
    // The checks run before any write, so not even the folder for the configurations is created.
    EXPECT_FALSE(fs::exists(home / ".vaveviv/run-configs"));
    EXPECT_EQ(runner.status()["revision"], 1);
}

// ---------------------------------------------------------------- starting

TEST_F(ProjectRunnerTest, StartRefusesUnknownTargetsChangedRevisionsAndASecondRun) {
    auto unknown = runner.start(workspace.path(), "nope", std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message,
              "PROJECT_CHANGED: Run target 'nope' is no longer available.");
    ASSERT_TRUE(runner.configure(workspace.path(), "sleep 30", ".", std::nullopt));
    // The third argument states which configuration the caller has seen. One that does not match
    // the target as it is now is refused before anything starts, so the state is still idle below.
    auto stale = runner.start(workspace.path(), "custom", std::string_view("00000000"));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message,
              "PROJECT_CHANGED: Target configuration changed; review and retry.");
    EXPECT_EQ(runner.status()["state"], "idle");
    ASSERT_TRUE(runner.start(workspace.path(), "custom", std::string_view("")));
    auto second = runner.start(workspace.path(), "custom", std::nullopt);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message,
              "Project is already running. Stop it before starting another run.");
    runner.stop();
    wait_for_state("stopped");
}

TEST_F(ProjectRunnerTest, ChildSeesAPreparedEnvironmentWithoutSecrets) {
    // Has to be set before the start, because the child's environment is derived from this
    // process. The output is later searched for the name, as the one-letter value could turn up
    // anywhere.
    ScopedEnv secret("X_API_KEY", "k");
    const auto port = port_of(listen_v4()); // free once closed
    auto started = run_command("env", json{{"port", port}});
    ASSERT_TRUE(started) << started.error().message;
    const auto done = wait_for_state("completed");
    const std::string output = done["output"];
    // The newline at the end of each entry pins the whole value: PORT=4100 must not be satisfied
    // by PORT=41000.
    for (const auto& line : {std::string("NO_COLOR=1\n"), std::string("FORCE_COLOR=0\n"),
                             std::string("BROWSER=none\n"), fmt::format("PORT={}\n", port)}) {
        EXPECT_NE(output.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(output.find("X_API_KEY"), std::string::npos);
    EXPECT_EQ(done["exitCode"], 0);
    EXPECT_FALSE(done.contains("failure"));
}

TEST_F(ProjectRunnerTest, PortOptionsOutsideTheAcceptedFormAreNoRequest) {
    // An integer that is too low, a string and a fraction. Each is ignored without an error, so
    // the run starts and the shell's fallback prints "none".
    for (const auto& port : {json(80), json("3000"), json(3000.5)}) {
        auto started = run_command("echo \"port=${PORT:-none}\"", json{{"port", port}});
        ASSERT_TRUE(started) << started.error().message;
        // Completed snapshots of earlier rounds are still in the list, so the launch id picks out
        // this round's run.
        const auto launch = (*started)["launch"];
        const auto done = wait_for_push(
            [&](json s) { return s["launch"] == launch && s["state"] == "completed"; });
        EXPECT_EQ(done["output"], "port=none\n") << port;
    }
}

TEST_F(ProjectRunnerTest, FailedRunIsDiagnosedAndSecretsAreRedacted) {
    auto started = run_command("echo boom; exit 3");
    ASSERT_TRUE(started);
    const auto failed = wait_for_state("failed");
    EXPECT_EQ(failed["exitCode"], 3);
    EXPECT_EQ(failed["output"], "boom\n");
    EXPECT_EQ(failed["failure"].dump(),
              R"({"canReclaimPort":false,"canRetryFreePort":false,)"
              R"("hint":"ZIVI can inspect the failure output and repair the project.",)"
              R"("kind":"runtime_error","lastLine":"boom",)"
              R"("summary":"The app stopped unexpectedly (exit code 3)."})");

    // A made-up token in a shape the redaction recognises, joined at run time.
    const std::string token = "ghp_" + std::string(36, 'a');
    ASSERT_TRUE(run_command("echo " + token + "; exit 1"));
    const auto leaked =
        wait_for_push([](json s) { return s["exitCode"] == 1 && s["state"] == "failed"; });
    // The token is also part of the command and of the last output line, so the whole snapshot is
    // searched and not just `output`.
    EXPECT_EQ(leaked.dump().find(token), std::string::npos);
    EXPECT_NE(leaked["output"].get<std::string>().find("[REDACTED:"), std::string::npos);
}

TEST_F(ProjectRunnerTest, SignalledRunsReportTheSignal) {
    struct Case {
        std::string command;
        int exit_code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"printf partial; kill -9 $$", 137, termination_message(9)},
        {"kill -15 $$", 143, "[Process terminated by signal 15]"},
        {"exit 137", 137, termination_message(9)},
    };
    for (const auto& c : cases) {
        auto started = run_command(c.command);
        ASSERT_TRUE(started);
        const auto launch = (*started)["launch"];
        const auto done = wait_for_push(
            [&](json s) { return s["launch"] == launch && s["state"] == "failed"; });
        EXPECT_EQ(done["exitCode"], c.exit_code) << c.command;
        const std::string output = done["output"];
        EXPECT_TRUE(output.ends_with(c.message + "\n")) << c.command << ": " << output;
        if (c.command.starts_with("printf")) {
            // The child's text had no newline at its end. One is added first, so that the message
            // stands on a line of its own.
            EXPECT_EQ(output, "partial\n" + c.message + "\n");
        }
    }
}

TEST_F(ProjectRunnerTest, StopDuringTheStartAbortsIt) {
    ASSERT_TRUE(runner.configure(workspace.path(), "sleep 3071", ".", std::nullopt));
    json answered;
    // The hook runs inside start(), before the child is spawned, so the stop hits that narrow
    // window every time instead of by luck. The stop can merely ask at that point, hence
    // "stopping"; start() then gives up and leaves the state at "stopped".
    runner.shared()->before_spawn = [&] { answered = runner.stop(); };
    auto started = runner.start(workspace.path(), "custom", std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "Project start aborted by stop request");
    EXPECT_EQ(answered["state"], "stopping");
    EXPECT_EQ(runner.status()["state"], "stopped");
    // Looks for the command line in the process table. A duration that other tests do not use
    // keeps their sleeps from matching.
    EXPECT_TRUE(dz::testing::wait_until_no_process_with("sleep 3071", 10s));
}

// ---------------------------------------------------------------- stopping

TEST_F(ProjectRunnerTest, StopEscalatesToSigkillForAGroupThatIgnoresSigterm) {
    auto started = run_command("trap '' TERM; echo ready; sleep 30");
    ASSERT_TRUE(started);
    // The trap is in place once "ready" is printed. Stopping earlier could let SIGTERM end the
    // shell, and the escalation would not be tested. The sleep inherits the ignored signal, so it
    // survives SIGTERM too.
    wait_for_push([](json s) { return s["output"] == "ready\n"; });
    const auto answer = runner.stop();
    EXPECT_EQ(answer["state"], "stopping");
    const auto stopped = wait_for_state("stopped");
    // 137 is 128 + 9, so it was SIGKILL that ended the run.
    EXPECT_EQ(stopped["exitCode"], 137);
    EXPECT_FALSE(stopped.contains("failure"));
    EXPECT_EQ(stopped["output"], "ready\n") << "no termination message after a stop";
}

TEST_F(ProjectRunnerTest, StopEndsABackgroundProcessThatHoldsThePipes) {
    // The shell exits right after the echo, but the sleep has inherited its output pipe. The run
    // therefore lasts until the pipe closes, and the stop has to reach the whole group, since the
    // shell itself is gone.
    auto started = run_command("sleep 313 & echo started");
    ASSERT_TRUE(started);
    wait_for_push([](json s) { return s["output"] == "started\n"; });
    EXPECT_EQ(runner.status()["state"], "running")
        << "the background process still holds the output";
    runner.stop();
    wait_for_state("stopped");
    // Checked once, without waiting: by the time "stopped" is pushed, the group must already have
    // ended and been reaped.
    EXPECT_TRUE(dz::testing::processes_with_command_line_containing("sleep 313").empty())
        << "no process or zombie of the group is left";
}

TEST_F(ProjectRunnerTest, StopWhenNothingRunsChangesNothingButStillPushes) {
    const auto answer = runner.stop();
    EXPECT_EQ(answer["state"], "idle");
    EXPECT_EQ(answer["revision"], 1);
    EXPECT_EQ(pushes().size(), 1u);
}

TEST_F(ProjectRunnerTest, DestroyingTheRunnerKillsTheGroup) {
    {
        ProjectRunner doomed;
        ASSERT_TRUE(doomed.configure(workspace.path(), "trap '' TERM; sleep 317 & sleep 317", ".",
                                     std::nullopt));
        ASSERT_TRUE(doomed.start(workspace.path(), "custom", std::nullopt));
        // Leaving the scope destroys the runner without a stop() call. The wait makes sure that
        // processes are up by then, and since they ignore SIGTERM, the destructor has to go as far
        // as SIGKILL.
        wait_until([] {
            return dz::testing::processes_with_command_line_containing("sleep 317").size() >= 2;
        });
    }
    EXPECT_TRUE(dz::testing::wait_until_no_process_with("sleep 317", 10s));
}

// ---------------------------------------------------------------- preview detection

TEST_F(ProjectRunnerTest, AnnouncedAddressIsProbedUntilItAnswers) {
    // The test holds this listener open but does not accept or reply. The kernel completes the
    // connection, and that has to be enough for the preview to count as ready.
    auto listener = listen_v4();
    const auto port = port_of(listener);
    auto started =
        run_command(fmt::format("echo '  Local:   http://localhost:{}/'; sleep 30", port));
    ASSERT_TRUE(started);
    const auto ready = wait_for_push([](json s) { return s["previewReady"] == true; });
    // The address is taken out of the printed line without its label and spaces, and is copied to
    // the target as well.
    EXPECT_EQ(ready["preview"], fmt::format("http://localhost:{}/", port));
    EXPECT_EQ(ready["port"], port);
    EXPECT_EQ(ready["target"]["preview"], ready["preview"]);
    runner.stop();
    wait_for_state("stopped");
    EXPECT_FALSE(runner.status()["previewReady"]);
}

// ---------------------------------------------------------------- the static preview

class StaticPreviewRun : public ProjectRunnerTest {
protected:
    void SetUp() override {
        // Without the base call no listener would be set, and every wait for a push would run out.
        ProjectRunnerTest::SetUp();
        // The file is 12 bytes long with its newline, the size the request log is expected to
        // show.
        workspace.write("index.html", "<h1>hi</h1>\n");
    }
    std::string static_target() {
        const auto found = runner.discover(workspace.path());
        for (const auto& target : found["targets"]) {
            if (target["kind"] == "static") return target["id"];
        }
        // ASSERT macros need a void function, so the failure is recorded this way and an empty id
        // is returned.
        ADD_FAILURE() << "no static target";
        return {};
    }
};

TEST_F(StaticPreviewRun, ServesAtOnceAndStopsServing) {
    const auto port = port_of(listen_v4());
    auto started = runner.start_with_options(workspace.path(), static_target(), std::nullopt,
                                             json{{"port", port}});
    ASSERT_TRUE(started) << started.error().message;
    const auto root = fs::canonical(workspace.path()).string();
    // No child has to come up for the static preview, so the answer to the start already shows it
    // running and ready.
    EXPECT_EQ((*started)["state"], "running");
    EXPECT_EQ((*started)["port"], port);
    EXPECT_EQ((*started)["previewReady"], true);
    EXPECT_EQ((*started)["preview"], fmt::format("http://127.0.0.1:{}/", port));
    EXPECT_EQ(
        (*started)["output"],
        fmt::format("[VAVEVIV] Built-in static preview ready at http://127.0.0.1:{}/ (root: {})\n",
                    port, root));
    EXPECT_FALSE(started->contains("reassignedFromPort"));

    ASSERT_TRUE(probe_loopback_port(port, 1000));
    {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::string request =
            fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
        ASSERT_EQ(::send(fd.get(), request.data(), request.size(), 0),
                  static_cast<ssize_t>(request.size()));
        char buffer[256];
        // Reads until the server closes the connection or an error occurs. The request does not
        // ask for a close, so the server has to do it on its own after the reply.
        while (::recv(fd.get(), buffer, sizeof buffer, 0) > 0) {}
    }
    // The log line is added while the server handles the request, so it may reach the snapshots
    // after the client has finished reading.
    wait_for_push([](json s) {
        return s.value("output", "").find("[HTTP] GET / -> 200 (12 B)") !=
               std::string::npos;
    });

    const auto stopped = runner.stop();
    // A child run answers "stopping" first, but the built-in server has ended when stop() returns.
    // The port is dropped from the snapshot and nothing listens there any more.
    EXPECT_EQ(stopped["state"], "stopped");
    EXPECT_FALSE(stopped.contains("port"));
    EXPECT_FALSE(stopped["previewReady"]);
    EXPECT_FALSE(probe_loopback_port(port, 1000));
}

TEST_F(StaticPreviewRun, BusyPreferredPortMovesThePreview) {
    // Must stay open for the whole test, or the preview would simply get the port it asked for.
    // Without `reclaimPort` a busy port is not an error; the preview moves and reports where it
    // came from.
    auto held = listen_v4();
    const auto port = port_of(held);
    auto started = runner.start_with_options(workspace.path(), static_target(), std::nullopt,
                                             json{{"port", port}});
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_NE((*started)["port"], port);
    EXPECT_EQ((*started)["reassignedFromPort"], port);
    const std::string output = (*started)["output"];
    EXPECT_TRUE(output.starts_with(
        fmt::format("[VAVEVIV] Port {} was already in use; started built-in static preview at "
                    "http://127.0.0.1:{}/",
                    port, (*started)["port"].get<int>())))
        << output;
    runner.stop();
}

// ---------------------------------------------------------------- reclaiming a port

TEST_F(StaticPreviewRun, ReclaimStopsOnlyWhatTheProjectStartedAndSaysWhat) {
    // A service someone else started, working outside the workspace.
    TempDir elsewhere;
    // This listener and the one below differ just in their working directory, so that is what
    // decides whether the project may stop them.
    ChildListener bystander(false, true, elsewhere.path());
    ASSERT_GT(bystander.port(), 0);
    const auto port = bystander.port();
    // An ASSERT in a lambda leaves the lambda, not the test. It still keeps error() from being
    // read on a start that succeeded. The text between the two checked parts names the process and
    // is not compared.
    const auto refused_by = [&](const Result<json>& started) {
        ASSERT_FALSE(started);
        const auto& message = started.error().message;
        EXPECT_TRUE(message.starts_with(fmt::format("Port {} is in use by ", port))) << message;
        EXPECT_TRUE(message.ends_with(
            fmt::format(" (pid {}), which this project did not start.", bystander.pid())))
            << message;
    };
    const json options = {{"port", port}, {"reclaimPort", true}};
    // The refusal has to hold on both paths, for the custom command and for the static preview,
    // and the bystander must survive each attempt.
    refused_by(run_command("sleep 30", options));
    EXPECT_TRUE(bystander.still_running());
    refused_by(runner.start_with_options(workspace.path(), static_target(), std::nullopt, options));
    EXPECT_TRUE(bystander.still_running());

    // A server left running inside the workspace is the project's own: it goes, and the
    // answer names it.
    workspace.write("server/.keep", "");
    ChildListener own(false, true, workspace.path() / "server");
    ASSERT_GT(own.port(), 0);
    auto started = runner.start_with_options(workspace.path(), static_target(), std::nullopt,
                                             json{{"port", own.port()}, {"reclaimPort", true}});
    ASSERT_TRUE(started) << started.error().message;
    // The preview gets the very port it asked for, so the listener was stopped and the preview did
    // not move to another port.
    EXPECT_EQ((*started)["port"], own.port());
    const std::string output = (*started)["output"];
    EXPECT_NE(output.find(fmt::format("[VAVEVIV] Reclaimed port {} from '", own.port())), std::string::npos)
        << output;
    EXPECT_NE(output.find(fmt::format("(PID {}).", own.pid())), std::string::npos) << output;
    // SIGTERM was enough here, so the reclaim did not go straight to SIGKILL.
    EXPECT_EQ(own.terminating_signal(), SIGTERM);
    runner.stop();
}

} // namespace
} // namespace dz::infrastructure
