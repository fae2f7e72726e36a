// ctest-labels: s08
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/process/child_process.hpp"
#include "infrastructure/shell/shell_runner.hpp"
#include "plumbing/unique_fd.hpp"
#include "support/process_table.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace sr = dz::infrastructure::shell_runner;
namespace proc = dz::infrastructure::process;
namespace fs = std::filesystem;
using dz::domain::types::SandboxPolicy;
using nlohmann::json;

// A TCP listener on 127.0.0.1 with an ephemeral port. Connections wait in its backlog, so
// nothing needs to accept them.
class LoopbackListener {
public:
    LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_.get(), 16) != 0 || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    int port() const { return port_; }

private:
    dz::plumbing::UniqueFd fd_;
    int port_ = 0;
};

// Runs commands with a home folder of the test's own.
class SandboxedShell : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& availability = sr::sandbox_availability();
        if (!availability.available) {
            GTEST_SKIP() << "bubblewrap cannot isolate on this machine: " << availability.detail;
        }
        context = sr::ShellRunnerContext::standard();
        context.environment = [home = home.path().string()] {
            auto env = proc::EnvironmentBlock::from_process();
            env.set("HOME", home);
            return env;
        };
    }

    json run(std::string_view command, SandboxPolicy policy, const fs::path& folder) {
        auto result = sr::execute_shell_command_sandboxed(command, folder, 20'000, nullptr, policy, context);
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        if (!result) return json();
        EXPECT_EQ((*result)["sandboxed"], true);
        return *result;
    }

    dz::testing::TempDir work;
    dz::testing::TempDir home;
    sr::ShellRunnerContext context;
};

TEST_F(SandboxedShell, WorkspaceWriteCanWriteTheWorkingFolder) {
    auto result = run("echo inside > inside.txt && cat inside.txt", SandboxPolicy::workspace_write(true), work.path());
    EXPECT_EQ(result["exitCode"], 0);
    EXPECT_EQ(result["stdout"], "inside\n");
    EXPECT_EQ(work.read("inside.txt"), "inside\n");
}

TEST_F(SandboxedShell, WorkspaceWriteCannotWriteOutsideTheWorkspaceAndTemporaryFolders) {
    const fs::path base = fs::current_path();
    if (base.string().starts_with("/tmp") || base.string().starts_with("/var/tmp")) {
        GTEST_SKIP() << "the test's working folder lies in a temporary folder: " << base;
    }
    const fs::path outside = base / ("dz-sandbox-outside-" + std::to_string(::getpid()));
    fs::create_directories(outside);
    auto result = run("echo x > '" + (outside / "f.txt").string() + "'", SandboxPolicy::workspace_write(true), work.path());
    const bool written = fs::exists(outside / "f.txt");
    fs::remove_all(outside);
    EXPECT_NE(result["exitCode"], 0);
    EXPECT_FALSE(written);
}

TEST_F(SandboxedShell, GitHooksStayReadOnly) {
    fs::create_directories(work / ".git");
    work.write(".git/config", "[core]\n");
    auto result = run("echo x > .git/hooks/post-commit; echo y >> .git/config; echo z > ok.txt",
                      SandboxPolicy::workspace_write(true), work.path());
    EXPECT_TRUE(fs::is_directory(work / ".git/hooks")) << "the runner creates the missing hooks folder";
    EXPECT_FALSE(fs::exists(work / ".git/hooks/post-commit"));
    EXPECT_EQ(work.read(".git/config"), "[core]\n");
    EXPECT_EQ(work.read("ok.txt"), "z\n");
    EXPECT_NE(result["stderr"].get<std::string>().find("Read-only file system"), std::string::npos);
}

TEST_F(SandboxedShell, CredentialStoresAreHidden) {
    home.write(".ssh/id_rsa", "PRIVATE KEY MATERIAL\n");
    home.write(".netrc", "machine x password SECRET\n");
    for (auto policy : {SandboxPolicy::workspace_write(true), SandboxPolicy::read_only()}) {
        SCOPED_TRACE(std::string(policy.text()));
        auto result = run("cat ~/.ssh/id_rsa; cat ~/.netrc; ls -A ~/.ssh; echo done", policy, work.path());
        const auto out = result["stdout"].get<std::string>();
        EXPECT_EQ(out.find("PRIVATE KEY"), std::string::npos);
        EXPECT_EQ(out.find("SECRET"), std::string::npos);
        EXPECT_EQ(out, "done\n");
    }
    EXPECT_EQ(home.read(".ssh/id_rsa"), "PRIVATE KEY MATERIAL\n");
}

TEST_F(SandboxedShell, WorkspaceWriteWithNetworkReachesALoopbackListener) {
    LoopbackListener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string connect = "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port()) + "' && echo connected";
    auto result = run(connect, SandboxPolicy::workspace_write(true), work.path());
    EXPECT_EQ(result["stdout"], "connected\n");

    result = run(connect, SandboxPolicy::workspace_write(false), work.path());
    EXPECT_EQ(result["stdout"], "") << "without network, loopback is cut as well";
}

TEST_F(SandboxedShell, ReadOnlyCannotWriteTheWorkspaceNorReachTheListener) {
    LoopbackListener listener;
    ASSERT_GT(listener.port(), 0);
    auto result = run("touch made.txt", SandboxPolicy::read_only(), work.path());
    EXPECT_NE(result["exitCode"], 0);
    EXPECT_FALSE(fs::exists(work / "made.txt"));

    result = run("bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port()) + "' && echo connected",
                 SandboxPolicy::read_only(), work.path());
    EXPECT_NE(result["exitCode"], 0);
    EXPECT_EQ(result["stdout"], "");
}

TEST_F(SandboxedShell, ExitStatusAndSignalsPassThroughTheSandbox) {
    auto result = run("exit 3", SandboxPolicy::workspace_write(true), work.path());
    EXPECT_EQ(result["exitCode"], 3);
    result = run("kill -9 $$", SandboxPolicy::workspace_write(true), work.path());
    EXPECT_EQ(result["exitCode"], 137);
    EXPECT_EQ(result["signalName"], "SIGKILL");
}

TEST_F(SandboxedShell, EngineStateHistoriesAndFurtherCredentialsAreHidden) {
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {".vaveviv/accounts.json", "SIGNIN-TOKEN-1"},
        {".vaveviv/config.json", "CONFIG-KEY-2"},
        {".vaveviv/workspaces/abc123/blobs/0f/object", "SNAPSHOT-BYTES-3"},
        {".pgpass", "PGPASS-4"},
        {".config/gh/hosts.yml", "GH-TOKEN-5"},
        {".pypirc", "PYPIRC-6"},
        {".python_history", "PY-HISTORY-7"},
        {".psql_history", "PSQL-HISTORY-8"},
        {".mysql_history", "MYSQL-HISTORY-9"},
        {".node_repl_history", "NODE-HISTORY-10"},
    };
    std::string command;
    for (const auto& [path, content] : secrets) {
        home.write(path, content + "\n");
        command += "cat ~/" + path + "; ";
    }
    command += "ls -A ~/.vaveviv; ls -A ~/.config/gh; echo done";
    for (auto policy : {SandboxPolicy::workspace_write(true), SandboxPolicy::read_only()}) {
        SCOPED_TRACE(std::string(policy.text()));
        auto result = run(command, policy, work.path());
        // Hidden folders are empty and hidden files read as empty.
        EXPECT_EQ(result["stdout"], "done\n");
    }
    for (const auto& [path, content] : secrets) EXPECT_EQ(home.read(path), content + "\n") << path;
}

// Without a home folder the engine keeps its state in the temporary folder; a command has a
// temporary folder of its own, so neither the state folder nor anything else of the host's
// temporary folder is in view, and nothing it writes there lands in the host's.
TEST_F(SandboxedShell, TheStateFolderInTheTemporaryFolderIsHiddenWithoutAHomeFolder) {
    dz::testing::TempDir temp;
    const std::string state = "vaveviv-state-" + std::to_string(::geteuid());
    temp.write(state + "/accounts.json", "SIGNIN-TOKEN-1\n");
    temp.write(state + "/workspaces/abc/blobs/0f/object", "SNAPSHOT-BYTES-2\n");
    temp.write("other.txt", "visible\n");
    context.environment = [tmpdir = temp.path().string()] {
        auto env = proc::EnvironmentBlock::from_process();
        env.remove("HOME");
        env.set("TMPDIR", tmpdir);
        return env;
    };
    const std::string dir = (temp.path() / state).string();
    const std::string command = "cat '" + dir + "/accounts.json'; ls -A '" + dir + "'; echo x > '" + dir +
                                "/planted'; cat '" + (temp.path() / "other.txt").string() + "'";
    for (auto policy : {SandboxPolicy::workspace_write(true), SandboxPolicy::read_only()}) {
        SCOPED_TRACE(std::string(policy.text()));
        auto result = run(command, policy, work.path());
        EXPECT_EQ(result["stdout"], "");
    }
    EXPECT_EQ(temp.read(state + "/accounts.json"), "SIGNIN-TOKEN-1\n");
    EXPECT_FALSE(fs::exists(temp.path() / state / "planted"));
}

// A Unix socket listening at `path`, as the desktop application's single-instance listener.
class UnixListener {
public:
    explicit UnixListener(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        if (!fd_ || text.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, text.data(), text.size());
        listening_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_.get(), 8) == 0;
    }
    bool listening() const { return listening_; }

private:
    dz::plumbing::UniqueFd fd_;
    bool listening_ = false;
};

// The desktop application hands a folder to its running program over a socket in its
// settings folder; a sandboxed command neither sees the socket nor reads the token beside it,
// wherever the settings folder is.
TEST_F(SandboxedShell, TheApplicationsControlSocketIsOutOfReach) {
    dz::testing::TempDir config;
    for (const bool xdg : {false, true}) {
        SCOPED_TRACE(xdg ? "XDG_CONFIG_HOME" : "~/.config");
        const fs::path settings = (xdg ? config.path() : home.path() / ".config") / "VavevivCode";
        fs::create_directories(settings);
        const fs::path socket = settings / "instance.socket";
        fs::remove(socket);
        UnixListener listener(socket);
        ASSERT_TRUE(listener.listening()) << socket;
        const fs::path token = settings / "instance.socket.token";
        {
            std::ofstream out(token);
            out << "TOKEN-1";
        }
        context.environment = [home = home.path().string(), xdg, config = config.path().string()] {
            auto env = proc::EnvironmentBlock::from_process();
            env.set("HOME", home);
            if (xdg) env.set("XDG_CONFIG_HOME", config);
            else env.remove("XDG_CONFIG_HOME");
            return env;
        };
        std::string command = "[ -S '" + socket.string() + "' ] && echo socket; cat '" + token.string() + "'; ls -A '" +
                              settings.string() + "'; ";
        // A connect, where a program that makes one is at hand.
        if (fs::exists("/usr/bin/python3")) {
            command += "/usr/bin/python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
                       "print(\"connected\")' '" + socket.string() + "' 2>/dev/null; ";
        }
        command += "echo done";
        for (auto policy : {SandboxPolicy::workspace_write(true), SandboxPolicy::read_only()}) {
            SCOPED_TRACE(std::string(policy.text()));
            EXPECT_EQ(run(command, policy, work.path())["stdout"], "done\n");
        }
    }
}

TEST_F(SandboxedShell, VariablesWithSecretValuesAreDroppedAndOthersKept) {
    const std::string key = "sk-proj-" + std::string(24, 'k');
    context.environment = [home = home.path().string(), key] {
        auto env = proc::EnvironmentBlock::from_process();
        env.set("HOME", home);
        env.set("HARMLESS_NAME", key);
        env.set("APP_DB", "postgres://app:hunter22@db.internal/app");
        env.set("DEPLOY_NOTES", "aws_secret_access_key=" + std::string(20, 'w') + "/" + std::string(19, 'W'));
        env.set("LANG", "C.UTF-8");
        env.set("HTTPS_PROXY", "http://proxy.internal:3128");
        return env;
    };
    auto result = run("env", SandboxPolicy::workspace_write(true), work.path());
    const auto out = "\n" + result["stdout"].get<std::string>();
    EXPECT_EQ(out.find("HARMLESS_NAME="), std::string::npos);
    EXPECT_EQ(out.find(key), std::string::npos);
    EXPECT_EQ(out.find("APP_DB="), std::string::npos);
    EXPECT_EQ(out.find("DEPLOY_NOTES="), std::string::npos);
    EXPECT_NE(out.find("\nLANG=C.UTF-8\n"), std::string::npos);
    EXPECT_NE(out.find("\nHTTPS_PROXY=http://proxy.internal:3128\n"), std::string::npos);
    EXPECT_NE(out.find("\nPATH="), std::string::npos);
}

TEST_F(SandboxedShell, AVariableHoldingAnAwsSecretKeyIsDroppedWhateverItsName) {
    const std::string aws_secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYFAKEKEY123";
    const std::string digest = "0123456789abcdef0123456789abcdef01234567";
    context.environment = [home = home.path().string(), aws_secret, digest] {
        auto env = proc::EnvironmentBlock::from_process();
        env.set("HOME", home);
        // Names a build keeps, so that only the value decides.
        env.set("CXXFLAGS", aws_secret);
        env.set("SOURCE_DATE_EPOCH", digest);
        env.set("CMAKE_PREFIX_PATH", "/work/some/Folder/with/Mixed/Case/1234/x");
        return env;
    };
    auto result = run("env", SandboxPolicy::workspace_write(true), work.path());
    const auto out = "\n" + result["stdout"].get<std::string>();
    EXPECT_EQ(out.find("CXXFLAGS="), std::string::npos);
    EXPECT_EQ(out.find(aws_secret), std::string::npos);
    EXPECT_NE(out.find("\nSOURCE_DATE_EPOCH=" + digest + "\n"), std::string::npos);
    EXPECT_NE(out.find("\nCMAKE_PREFIX_PATH=/work/some/Folder/with/Mixed/Case/1234/x\n"), std::string::npos);
}

// ---------------------------------------------------------------- the process namespace

// A unique text for command lines of this test run: "30.<digits>", which sleep reads as a
// duration of a little over thirty seconds.
std::string unique_sleep_duration() {
    static int counter = 0;
    return fmt::format("30.{}{:03}", ::getpid(), ++counter);
}

// A sleep started by the engine outside any sandbox, with a marker in its environment.
class SandboxedShellBesideAnOutsideProcess : public SandboxedShell {
protected:
    void SetUp() override {
        SandboxedShell::SetUp();
        if (IsSkipped()) return;
        proc::SpawnRequest request;
        request.program = "/bin/sh";
        request.arguments = {"-c", "exec sleep 60"};
        auto env = proc::EnvironmentBlock::from_process();
        env.set("DZ_OUTSIDE_MARKER", marker);
        request.environment = std::move(env);
        request.stdout_mode = proc::OutputMode::Null;
        request.stderr_mode = proc::OutputMode::Null;
        auto child = proc::ChildProcess::spawn(request);
        ASSERT_TRUE(child) << child.error().message;
        outside.emplace(std::move(*child));
    }

    bool outside_still_runs() {
        auto status = outside->try_wait();
        return status && !status->has_value();
    }

    const std::string marker = "outside-marker-" + std::to_string(::getpid());
    std::optional<proc::ChildProcess> outside;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST_F(SandboxedShellBesideAnOutsideProcess, ProcSeesNeitherTheEngineNorTheOutsideProcess) {
    auto result = run("ls /proc", SandboxPolicy::workspace_write(true), work.path());
    const auto entries = lines_of(result["stdout"].get<std::string>());
    ASSERT_FALSE(entries.empty());
    for (pid_t pid : {::getpid(), outside->pid()}) {
        EXPECT_EQ(std::count(entries.begin(), entries.end(), std::to_string(pid)), 0) << pid;
    }
}

TEST_F(SandboxedShellBesideAnOutsideProcess, NoOtherProcessEnvironmentCanBeRead) {
    auto result = run("cat /proc/[0-9]*/environ 2>/dev/null | tr '\\0' '\\n'; echo done",
                      SandboxPolicy::workspace_write(true), work.path());
    const auto out = result["stdout"].get<std::string>();
    EXPECT_TRUE(out.ends_with("done\n")) << out.substr(0, 200);
    EXPECT_EQ(out.find(marker), std::string::npos);
}

TEST_F(SandboxedShellBesideAnOutsideProcess, AnOutsideProcessCannotBeSignalled) {
    const std::string pid = std::to_string(outside->pid());
    auto result = run("kill -KILL " + pid + " || echo refused", SandboxPolicy::workspace_write(true), work.path());
    EXPECT_EQ(result["stdout"], "refused\n");
    EXPECT_TRUE(outside_still_runs());
}

TEST_F(SandboxedShellBesideAnOutsideProcess, NothingIsWrittenThroughProcRoot) {
    // Read-only: the temporary folder holding the target is not writable in the sandbox,
    // so only a way around the sandbox's mounts could change it.
    dz::testing::TempDir outside_folder;
    outside_folder.write("target.txt", "original\n");
    const std::string target = fs::canonical(outside_folder / "target.txt").string();
    std::string up;
    for (int i = 0; i < 40; ++i) up += "../";
    const std::string command = "for p in /proc/[0-9]*; do echo escaped >> \"$p/root" + target +
                                "\"; echo escaped >> \"$p/cwd/" + up + target.substr(1) +
                                "\"; done 2>/dev/null; echo done";
    auto result = run(command, SandboxPolicy::read_only(), work.path());
    EXPECT_EQ(result["stdout"], "done\n");
    EXPECT_EQ(outside_folder.read("target.txt"), "original\n");
    EXPECT_TRUE(outside_still_runs());
}

TEST_F(SandboxedShell, BackgroundChildrenEndWithTheCommand) {
    const std::string duration = unique_sleep_duration();
    const auto start = std::chrono::steady_clock::now();
    auto result = run("(sleep " + duration + "; touch late) & setsid sh -c 'sleep " + duration +
                          "; touch late-setsid' & nohup sh -c 'sleep " + duration + "; touch late-nohup' >/dev/null & "
                          "echo started",
                      SandboxPolicy::workspace_write(true), work.path());
    EXPECT_EQ(result["stdout"], "started\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(dz::testing::wait_until_no_process_with(duration, std::chrono::seconds(10)))
        << "still running: " << dz::testing::processes_with_command_line_containing(duration).size();
    for (const char* name : {"late", "late-setsid", "late-nohup"}) EXPECT_FALSE(fs::exists(work / name)) << name;
}

// ---------------------------------------------------------------- refusal when unavailable

class UnavailableSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        context = sr::ShellRunnerContext::standard();
        context.sandbox = [] { return sr::SandboxAvailability{false, "injected probe failure"}; };
    }
    dz::testing::TempDir work;
    sr::ShellRunnerContext context;
};

TEST_F(UnavailableSandbox, SandboxedPoliciesAreRefusedAndNothingStarts) {
    for (auto policy : {SandboxPolicy::read_only(), SandboxPolicy::workspace_write(true),
                        SandboxPolicy::workspace_write(false)}) {
        SCOPED_TRACE(std::string(policy.text()));
        auto result = sr::execute_shell_command_sandboxed("touch started.txt", work.path(), 5'000, nullptr, policy, context);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
                  "OS sandbox isolation is unavailable; refusing to run sandboxed command unsandboxed");
        EXPECT_FALSE(fs::exists(work / "started.txt"));
    }
}

TEST_F(UnavailableSandbox, UnrestrictedStillRuns) {
    auto result = sr::execute_shell_command_sandboxed("touch started.txt && echo ran", work.path(), 5'000, nullptr,
                                                      SandboxPolicy::unrestricted(), context);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["sandboxed"], false);
    EXPECT_EQ((*result)["stdout"], "ran\n");
    EXPECT_TRUE(fs::exists(work / "started.txt"));
}

TEST(SandboxCarveOutPreparation, CreatesHooksOnlyInAGitFolderWithoutThem) {
    dz::testing::TempDir tmp;
    fs::create_directories(tmp / "repo/.git");
    sr::prepare_workspace_carve_outs(tmp / "repo");
    EXPECT_TRUE(fs::is_directory(tmp / "repo/.git/hooks"));

    // A .git file (a linked worktree) and a folder without .git are left alone.
    tmp.write("worktree/.git", "gitdir: /elsewhere\n");
    sr::prepare_workspace_carve_outs(tmp / "worktree");
    EXPECT_FALSE(fs::exists(tmp / "worktree/.git/hooks"));
    fs::create_directories(tmp / "plain");
    sr::prepare_workspace_carve_outs(tmp / "plain");
    EXPECT_FALSE(fs::exists(tmp / "plain/.git"));

    // Whatever already sits at .git/hooks stays as it is.
    fs::create_directories(tmp / "linked/.git");
    fs::create_symlink(tmp / "nowhere", tmp / "linked/.git/hooks");
    sr::prepare_workspace_carve_outs(tmp / "linked");
    EXPECT_TRUE(fs::is_symlink(tmp / "linked/.git/hooks"));
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

} // namespace
