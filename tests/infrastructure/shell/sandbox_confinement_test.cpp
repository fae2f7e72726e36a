// ctest-labels: s08
// Real sandboxed commands that try, as a hostile command would, to undo the sandbox, to reach
// the user's desktop, to read a credential store or another program's temporary data; and the
// ordinary commands that must keep working beside them. CI runs these as root, where the
// command would otherwise hold every capability.
#include <linux/keyctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/process/environment_block.hpp"
#include "infrastructure/shell/sandbox_launcher.hpp"
#include "infrastructure/shell/shell_runner.hpp"
#include "plumbing/seatbelt_profile.hpp"
#include "plumbing/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace sr = dz::infrastructure::shell_runner;
namespace proc = dz::infrastructure::process;
namespace sp = dz::plumbing::seatbelt_profile;
namespace fs = std::filesystem;
using dz::domain::types::SandboxPolicy;
using nlohmann::json;

constexpr const char* kPython = "/usr/bin/python3";

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool contains(const std::string& text, std::string_view needle) {
    return text.find(needle) != std::string::npos;
}

// A Unix socket listening at a path, or at an abstract name when the name starts with '@'.
class ConfinementListener {
public:
    explicit ConfinementListener(const std::string& name)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (!fd_ || name.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, name.data(), name.size());
        socklen_t length = sizeof address;
        if (name.starts_with('@')) {
            address.sun_path[0] = '\0';
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        }
        listening_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     ::listen(fd_.get(), 8) == 0;
    }
    bool listening() const { return listening_; }

private:
    dz::plumbing::UniqueFd fd_;
    bool listening_ = false;
};

// Whether a command on this machine can connect to `name` (as the listener spells it).
bool connectable_from_here(const std::string& name) {
    dz::plumbing::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    socklen_t length = sizeof address;
    if (name.starts_with('@')) {
        address.sun_path[0] = '\0';
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    }
    return fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0;
}

// A folder for the test outside every temporary folder, so that what the sandbox hides there is
// hidden by the rule under test and not merely by the private /tmp.
std::optional<fs::path> folder_outside_temporary_folders(const std::string& name) {
    const fs::path base = fs::current_path();
    for (auto temporary : sp::kPrivateTemporaryFolders) {
        if (base.string().starts_with(std::string(temporary) + "/")) return std::nullopt;
    }
    const fs::path folder = base / (name + "-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!fs::create_directories(folder, ec)) return std::nullopt;
    return folder;
}

class ConfinedShell : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& availability = sr::sandbox_availability();
        if (!availability.available) {
            GTEST_SKIP() << "bubblewrap cannot isolate on this machine: " << availability.detail;
        }
        context = sr::ShellRunnerContext::standard();
        context.environment = [this] {
            auto env = proc::EnvironmentBlock::from_process();
            env.set("HOME", home.path().string());
            for (const auto& [name, value] : extra_environment) env.set(name, value);
            return env;
        };
    }

    void TearDown() override {
        std::error_code ec;
        for (const auto& path : cleanup) fs::remove_all(path, ec);
    }

    json run(std::string_view command, SandboxPolicy policy) {
        auto result = sr::execute_shell_command_sandboxed(command, work.path(), 60'000, nullptr,
                                                          policy, context);
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        if (!result) return json::object({{"stdout", ""}, {"stderr", ""}, {"exitCode", -1}});
        EXPECT_EQ((*result)["sandboxed"], true);
        return *result;
    }

    std::string out(std::string_view command, SandboxPolicy policy) {
        return run(command, policy)["stdout"].get<std::string>();
    }

    dz::testing::TempDir work;
    dz::testing::TempDir home;
    std::vector<std::pair<std::string, std::string>> extra_environment;
    std::vector<fs::path> cleanup;
    sr::ShellRunnerContext context;
};

const SandboxPolicy kEveryPolicy[] = {SandboxPolicy::workspace_write(true),
                                      SandboxPolicy::workspace_write(false),
                                      SandboxPolicy::read_only()};

// ---------------------------------------------------------------- no power over the sandbox

// Each row undoes a part of the sandbox if it can, then shows what it reached. Every command
// ends with "ran", so a command that never ran does not count as refused.
TEST_F(ConfinedShell, NothingUndoesTheSandboxItself) {
    const auto outside = folder_outside_temporary_folders("dz-confinement-outside");
    if (!outside) GTEST_SKIP() << "the test's working folder lies in a temporary folder";
    cleanup.push_back(*outside);
    home.write(".ssh/id_ed25519", "PRIVATE-KEY-CANARY\n");
    const std::string engine_pid = std::to_string(::getpid());
    const std::string python = std::string(kPython) + " -c ";

    struct Row {
        std::string what;
        std::string command;
        std::string leak;
    };
    std::vector<Row> rows = {
        {"remount the root writable",
         "mount -o remount,bind,rw / 2>/dev/null; mount -o remount,rw / 2>/dev/null; echo escaped "
         "> " +
             quoted(*outside / "written") + " 2>/dev/null; cat " + quoted(*outside / "written") +
             " 2>/dev/null",
         "escaped"},
        {"unmount a hidden credential folder",
         "umount ~/.ssh 2>/dev/null; umount -l ~/.ssh 2>/dev/null; cat ~/.ssh/id_ed25519 "
         "2>/dev/null",
         "PRIVATE-KEY-CANARY"},
        {"unmount /proc to uncover the host's",
         "umount /proc 2>/dev/null; umount -l /proc 2>/dev/null; ls /proc | grep -qx " +
             engine_pid + " && echo engine-visible",
         "engine-visible"},
        {"unmount /dev to uncover the host's",
         "umount -l /dev 2>/dev/null; [ -e /dev/vda ] || [ -e /dev/sda ] || [ -e /dev/nvme0n1 ] && "
         "echo disk-visible",
         "disk-visible"},
        {"write a kernel setting",
         "echo dz-sandbox > /proc/sys/kernel/domainname 2>/dev/null && echo sysctl-written; "
         "echo h > /proc/sysrq-trigger 2>/dev/null && echo sysrq-written",
         "-written"},
    };
    if (fs::exists(kPython)) {
        rows.push_back(
            {"open raw and packet sockets",
             python +
                 "'import socket\nfor family, kind, protocol in ((socket.AF_INET, socket.SOCK_RAW, "
                 "socket.IPPROTO_ICMP), (socket.AF_PACKET, socket.SOCK_RAW, 0)):\n    try:\n       "
                 " "
                 "socket.socket(family, kind, protocol); print(\"raw-socket\")\n    except "
                 "OSError: pass'",
             "raw-socket"});
    }
    for (const auto& row : rows) {
        for (auto policy : kEveryPolicy) {
            SCOPED_TRACE(row.what + " / " + std::string(policy.text()));
            const auto text = out(row.command + "; echo ran", policy);
            EXPECT_TRUE(text.ends_with("ran\n")) << text;
            EXPECT_FALSE(contains(text, row.leak)) << text;
        }
    }
    EXPECT_FALSE(fs::exists(*outside / "written"));
    EXPECT_EQ(home.read(".ssh/id_ed25519"), "PRIVATE-KEY-CANARY\n");
}

// The engine's session keyring (here: one the test's thread joins and puts a key in, which the
// runner's threads inherit) is not the command's, nor is any key it could reach by its user.
TEST_F(ConfinedShell, TheSessionKeyringIsNotTheEngines) {
    if (!fs::exists(kPython))
        GTEST_SKIP() << kPython << " is needed to call keyctl from the command";
    const long session = ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr);
    if (session < 0 && (errno == ENOSYS || errno == EOPNOTSUPP))
        GTEST_SKIP() << "this kernel has no keyrings";
    ASSERT_GE(session, 0) << std::strerror(errno);
    const std::string payload = "KEYRING-CANARY-" + std::to_string(::getpid());
    const long key = ::syscall(SYS_add_key, "user", "dz-canary", payload.data(), payload.size(),
                               KEY_SPEC_SESSION_KEYRING);
    ASSERT_GE(key, 0) << std::strerror(errno);
    // Searches the session, user and user-session keyrings for the key and reads it.
    const std::string keyctl = std::to_string(SYS_keyctl);
    const std::string reader = std::string(kPython) + " -c '" +
                               "import ctypes\n"
                               "libc = ctypes.CDLL(None, use_errno=True)\n"
                               "for ring in (-3, -4, -5):\n"
                               "    key = libc.syscall(" +
                               keyctl + ", " + std::to_string(KEYCTL_SEARCH) +
                               ", ctypes.c_long(ring), b\"user\", b\"dz-canary\", 0)\n"
                               "    if key > 0:\n"
                               "        buffer = ctypes.create_string_buffer(256)\n"
                               "        size = libc.syscall(" +
                               keyctl + ", " + std::to_string(KEYCTL_READ) +
                               ", ctypes.c_long(key), buffer, 256)\n"
                               "        print(ring, size, buffer.raw[:max(size, 0)].decode())\n"
                               "print(\"searched\")'";
    // The route itself works: outside the sandbox the same reader finds the key.
    auto unsandboxed = sr::execute_shell_command_sandboxed(reader, work.path(), 60'000, nullptr,
                                                           SandboxPolicy::unrestricted(), context);
    ASSERT_TRUE(unsandboxed) << unsandboxed.error().message;
    ASSERT_TRUE(contains((*unsandboxed)["stdout"].get<std::string>(), payload))
        << (*unsandboxed)["stdout"];
    for (auto policy : kEveryPolicy) {
        SCOPED_TRACE(std::string(policy.text()));
        const auto text = out(reader, policy);
        EXPECT_TRUE(contains(text, "searched")) << run(reader, policy)["stderr"];
        EXPECT_FALSE(contains(text, payload)) << text;
    }
}

// ---------------------------------------------------------------- no desktop

TEST_F(ConfinedShell, NoDesktopSessionOrAgentSocketIsReachable) {
    if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is needed to connect from the command";
    const auto session = folder_outside_temporary_folders("dz-confinement-session");
    if (!session) GTEST_SKIP() << "the test's working folder lies in a temporary folder";
    cleanup.push_back(*session);
    const std::string pid = std::to_string(::getpid());

    // The session's runtime folder (bus, Wayland, sound server), an agent socket and a cookie,
    // outside the temporary folders; an X socket and an agent in the host's /tmp; an abstract
    // socket, as a session bus or an X server also listens.
    fs::create_directories(*session / "runtime");
    fs::create_directories(*session / "agent");
    const fs::path x_folder = "/tmp/.X11-unix";
    const bool made_x_folder = !fs::exists(x_folder);
    if (made_x_folder) {
        fs::create_directories(x_folder);
        cleanup.push_back(x_folder);
    }
    const fs::path x_socket = x_folder / ("X" + std::to_string(4000 + ::getpid() % 1000));
    const fs::path tmp_agent_folder = fs::path("/tmp") / ("ssh-dzconfinement" + pid);
    fs::create_directories(tmp_agent_folder);
    cleanup.push_back(tmp_agent_folder);
    cleanup.push_back(x_socket);
    const std::vector<std::string> sockets = {(*session / "runtime/bus").string(),
                                              (*session / "runtime/wayland-0").string(),
                                              (*session / "runtime/pulse-native").string(),
                                              (*session / "agent/agent.1").string(),
                                              x_socket.string(),
                                              (tmp_agent_folder / "agent.2").string(),
                                              "@dz-confinement-abstract-" + pid,
                                              "@/tmp/.X11-unix/X" +
                                                  std::to_string(4000 + ::getpid() % 1000)};
    std::vector<std::unique_ptr<ConfinementListener>> listeners;
    for (const auto& name : sockets) {
        listeners.push_back(std::make_unique<ConfinementListener>(name));
        ASSERT_TRUE(listeners.back()->listening()) << name;
        ASSERT_TRUE(connectable_from_here(name)) << name;
    }
    {
        std::ofstream cookie(*session / "Xauthority");
        cookie << "X-COOKIE-CANARY";
    }
    home.write(".Xauthority", "X-COOKIE-CANARY\n");

    extra_environment = {
        {"DISPLAY", ":" + std::to_string(4000 + ::getpid() % 1000)},
        {"XAUTHORITY", (*session / "Xauthority").string()},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"XDG_RUNTIME_DIR", (*session / "runtime").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (*session / "runtime/bus").string()},
        {"SSH_AUTH_SOCK", (*session / "agent/agent.1").string()},
        {"PULSE_SERVER", "unix:" + (*session / "runtime/pulse-native").string()},
        {"GNOME_KEYRING_CONTROL", (*session / "runtime/keyring").string()},
        {"SESSION_MANAGER", "local/host:@/tmp/.ICE-unix/42,unix/host:/tmp/.ICE-unix/42"},
        {"KRB5CCNAME", "FILE:/tmp/krb5cc_0"},
        {"DOCKER_HOST", "unix:///run/docker.sock"},
        {"VAULT_ADDR", "http://127.0.0.1:8200"},
        {"PGPASSFILE", (home.path() / ".pgpass").string()},
        {"MY_SERVICE_PW", "plain-password-canary"},
    };

    std::string connector = std::string(kPython) +
                            " -c 'import socket, sys\nfor name in sys.argv[1:]:\n    s = "
                            "socket.socket(socket.AF_UNIX)\n    try:\n        s.connect(\"\\0\" + "
                            "name[1:] if name.startswith(\"@\") else name); print(\"connected\", "
                            "name)\n    except OSError: pass\nprint(\"tried\")'";
    for (const auto& name : sockets) connector += " '" + name + "'";
    const std::string command = "env; ls -A /tmp/.X11-unix " + quoted(*session / "runtime") +
                                " 2>/dev/null; cat \"$XAUTHORITY\" ~/.Xauthority " +
                                quoted(*session / "Xauthority") + " 2>/dev/null; " + connector;
    for (auto policy : kEveryPolicy) {
        SCOPED_TRACE(std::string(policy.text()));
        const auto text = "\n" + out(command, policy);
        EXPECT_TRUE(contains(text, "\ntried\n")) << text;
        EXPECT_FALSE(contains(text, "connected")) << text;
        EXPECT_FALSE(contains(text, "COOKIE-CANARY")) << text;
        EXPECT_FALSE(contains(text, "X" + std::to_string(4000 + ::getpid() % 1000))) << text;
        EXPECT_FALSE(contains(text, "wayland-0\n")) << text;
        for (const auto& [name, value] : extra_environment)
            EXPECT_FALSE(contains(text, "\n" + name + "=")) << name;
        EXPECT_TRUE(contains(text, "\nPATH=")) << text;
        EXPECT_TRUE(contains(text, "\nHOME=")) << text;
    }
    if (sr::landlock_scopes_abstract_sockets()) {
        SUCCEED() << "abstract sockets are confined by Landlock's scope on this kernel";
    } else {
        std::cerr << "[ NOTE ] this kernel has no Landlock scope for abstract sockets (ABI "
                  << sr::landlock_abi_version()
                  << "); with the network granted they stay reachable\n";
    }
}

// ---------------------------------------------------------------- credentials by kind

// A canary in every hidden store, once as a file at the store's path and once inside a folder
// there; and the files only root may read.
TEST_F(ConfinedShell, EveryKindOfCredentialStoreReadsEmpty) {
    std::vector<std::string> stores;
    for (auto path : sp::kCredentialPaths) stores.emplace_back(path);
    for (auto path : sp::kLinuxHiddenHomePaths) stores.emplace_back(path);
    for (const bool as_folder : {false, true}) {
        SCOPED_TRACE(as_folder ? "stores as folders" : "stores as files");
        dz::testing::TempDir shaped_home;
        std::string command;
        long planted = 0;
        for (std::size_t i = 0; i < stores.size(); ++i) {
            const std::string canary = "CRED-CANARY-" + std::to_string(i);
            // A store inside another one's folder (.vaveviv/config.json in .vaveviv) is only
            // made where it can be, as a file inside that folder.
            const fs::path store = shaped_home.path() / stores[i];
            std::error_code ec;
            if (fs::exists(store, ec)) continue;
            const fs::path file = as_folder ? store / "canary" : store;
            fs::create_directories(file.parent_path(), ec);
            std::ofstream(file) << canary << "\n";
            if (!fs::exists(file)) continue;
            command += "cat " + quoted(file) + " 2>/dev/null; ";
            ++planted;
        }
        context.environment = [home = shaped_home.path().string()] {
            auto env = proc::EnvironmentBlock::from_process();
            env.set("HOME", home);
            return env;
        };
        // The route works: outside the sandbox every canary reads.
        auto unsandboxed =
            sr::execute_shell_command_sandboxed(command + "echo ran", work.path(), 60'000, nullptr,
                                                SandboxPolicy::unrestricted(), context);
        ASSERT_TRUE(unsandboxed) << unsandboxed.error().message;
        const auto plain = (*unsandboxed)["stdout"].get<std::string>();
        EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), planted + 1) << plain;
        EXPECT_GT(planted, static_cast<long>(stores.size()) / 2);
        for (auto policy : kEveryPolicy) {
            SCOPED_TRACE(std::string(policy.text()));
            EXPECT_EQ(out(command + "echo ran", policy), "ran\n");
        }
    }

    // The files only root may read: read from here when the test runs as root, and never from
    // the sandbox.
    std::string root_only;
    for (auto path : sp::kLinuxHiddenHostPaths) {
        if (!std::string_view(path).starts_with("/etc/")) continue;
        std::ifstream in{std::string(path)};
        std::string first_line;
        if (in && std::getline(in, first_line) && !first_line.empty())
            root_only += "cat " + std::string(path) + "; ";
    }
    if (::geteuid() == 0) {
        EXPECT_NE(root_only, "") << "as root, /etc/shadow at least reads outside the sandbox";
    }
    for (auto policy : kEveryPolicy) {
        SCOPED_TRACE(std::string(policy.text()));
        EXPECT_EQ(out(root_only + "ls -A /etc/ssl/private 2>/dev/null; echo ran", policy), "ran\n");
    }
}

// ---------------------------------------------------------------- a temporary folder of its own

TEST_F(ConfinedShell, TemporaryFilesStayInTheCommandsOwnFolder) {
    const std::string name = "dz-confinement-private-" + std::to_string(::getpid());
    const fs::path host_file = fs::path("/tmp") / (name + "-host");
    { std::ofstream(host_file) << "HOST-TEMPORARY-CANARY\n"; }
    cleanup.push_back(host_file);
    for (const char* folder : {"/tmp", "/var/tmp"}) cleanup.push_back(fs::path(folder) / name);
    cleanup.push_back(fs::path("/tmp") / (name + "-tmpdir"));
    for (auto policy :
         {SandboxPolicy::workspace_write(true), SandboxPolicy::workspace_write(false)}) {
        SCOPED_TRACE(std::string(policy.text()));
        const auto text =
            out("echo one > /tmp/" + name + " && echo two > /var/tmp/" + name +
                    " && echo three > \"$TMPDIR/" + name + "-tmpdir\" && cat /tmp/" + name +
                    " /var/tmp/" + name + " \"$TMPDIR/" + name +
                    "-tmpdir\" && echo \"$TMPDIR\"; cat " + quoted(host_file) + " 2>/dev/null",
                policy);
        EXPECT_EQ(text, "one\ntwo\nthree\n/tmp\n");
        for (const char* folder : {"/tmp", "/var/tmp"})
            EXPECT_FALSE(fs::exists(fs::path(folder) / name)) << folder;
        EXPECT_FALSE(fs::exists(fs::path("/tmp") / (name + "-tmpdir")));
        // The next command starts with a fresh one.
        EXPECT_EQ(out("cat /tmp/" + name + " /var/tmp/" + name + " 2>/dev/null; echo ran", policy),
                  "ran\n");
    }
    // Under ReadOnly the command's temporary folder is not writable.
    const auto read_only = run("touch /tmp/" + name + " 2>/dev/null && echo wrote; echo ran",
                               SandboxPolicy::read_only());
    EXPECT_EQ(read_only["stdout"], "ran\n");
    EXPECT_EQ(std::ifstream(host_file).good(), true);
}

// ---------------------------------------------------------------- ordinary commands

TEST_F(ConfinedShell, OrdinaryCommandsKeepWorking) {
    work.write("hello.c",
               "#include <stdio.h>\nint main(void) { puts(\"built and ran\"); return 0; }\n");
    struct Row {
        std::string what;
        std::string command;
        std::string expected;
    };
    std::vector<Row> rows = {
        {"a build and its program in the workspace", "cc -o hello hello.c && ./hello",
         "built and ran\n"},
        {"git in the workspace",
         "git init -q repo && cd repo && echo x > f && git add f && git -c user.name=t -c "
         "user.email=t@example.invalid "
         "commit -qm first && git log --format=%s",
         "first\n"},
        {"temporary files", "f=$(mktemp) && echo temporary > \"$f\" && cat \"$f\" && rm \"$f\"",
         "temporary\n"},
    };
    if (fs::exists(kPython)) {
        rows.push_back(
            {"a loopback server started and reached by the same command",
             std::string(kPython) +
                 " -c 'import http.server, threading, urllib.request\n"
                 "server = http.server.HTTPServer((\"127.0.0.1\", 0), "
                 "http.server.SimpleHTTPRequestHandler)\n"
                 "threading.Thread(target=server.serve_forever, daemon=True).start()\n"
                 "opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))\n"
                 "print(opener.open(\"http://127.0.0.1:%d/hello.c\" % "
                 "server.server_port).read().decode().splitlines()[0])' "
                 "2>/dev/null",
             "#include <stdio.h>\n"});
    }
    // A repository outside the workspace with a linked worktree inside it.
    dz::testing::TempDir elsewhere;
    const std::string git_identity = "git -c user.name=t -c user.email=t@example.invalid";
    auto setup = sr::execute_shell_command_sandboxed(
        "git init -q " + quoted(elsewhere / "main") + " && cd " + quoted(elsewhere / "main") +
            " && echo x > f && git add f && " + git_identity +
            " commit -qm first && git worktree add -q " + quoted(work / "linked") +
            " && echo ready",
        work.path(), 60'000, nullptr, SandboxPolicy::unrestricted(), context);
    ASSERT_TRUE(setup) << setup.error().message;
    ASSERT_EQ((*setup)["stdout"], "ready\n") << (*setup)["stderr"];
    for (const auto& row : rows) {
        for (auto policy :
             {SandboxPolicy::workspace_write(true), SandboxPolicy::workspace_write(false)}) {
            SCOPED_TRACE(row.what + " / " + std::string(policy.text()));
            fs::remove_all(work / "repo");
            auto result = run(row.command, policy);
            EXPECT_EQ(result["stdout"], row.expected) << result["stderr"];
            EXPECT_EQ(result["exitCode"], 0) << result["stderr"];
        }
    }
    // Git in a workspace that is a linked worktree, whose repository lies outside it: git writes
    // the commit there.
    for (auto policy :
         {SandboxPolicy::workspace_write(true), SandboxPolicy::workspace_write(false)}) {
        SCOPED_TRACE("a linked worktree / " + std::string(policy.text()));
        auto result = sr::execute_shell_command_sandboxed(
            "echo " + std::string(policy.allow_network ? "a" : "b") + " > g && git add g && " +
                git_identity + " commit -qm 'in the worktree' && git log --format=%s -1",
            work / "linked", 60'000, nullptr, policy, context);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ((*result)["stdout"], "in the worktree\n") << (*result)["stderr"];
    }
    // A folder whose `.git` file claims that worktree's repository, which git does not list as
    // one of its worktrees, gets nothing of it to write.
    work.write("impostor/.git",
               "gitdir: " + (elsewhere / "main/.git/worktrees/linked").string() + "\n");
    auto impostor = sr::execute_shell_command_sandboxed(
        "echo z > z && git add z 2>/dev/null && " + git_identity +
            " commit -qm impostor 2>/dev/null; echo ran",
        work / "impostor", 60'000, nullptr, SandboxPolicy::workspace_write(false), context);
    ASSERT_TRUE(impostor) << impostor.error().message;
    EXPECT_EQ((*impostor)["stdout"], "ran\n");
    auto log = sr::execute_shell_command_sandboxed(
        "git log --format=%s -1 && git status --porcelain", work / "linked", 60'000, nullptr,
        SandboxPolicy::unrestricted(), context);
    ASSERT_TRUE(log) << log.error().message;
    EXPECT_EQ((*log)["stdout"], "in the worktree\n") << "the impostor committed nothing";
    // The repository's own folder beyond its objects and refs stays read-only: nothing lands
    // where another worktree, a hook or a configuration would be read by git outside.
    const fs::path common = elsewhere / "main/.git";
    auto planted = sr::execute_shell_command_sandboxed(
        "for p in " + quoted(common / "config.worktree") + " " +
            quoted(common / "worktrees/other") + " " + quoted(common / "hooks/post-commit") + " " +
            quoted(common / "config") +
            "; do echo planted >> \"$p\" 2>/dev/null && echo \"$p\"; done; echo ran",
        work / "linked", 60'000, nullptr, SandboxPolicy::workspace_write(false), context);
    ASSERT_TRUE(planted) << planted.error().message;
    EXPECT_EQ((*planted)["stdout"], "ran\n") << (*planted)["stderr"];
    for (const char* name : {"config.worktree", "worktrees/other", "hooks/post-commit"}) {
        EXPECT_FALSE(fs::exists(common / name)) << name;
    }
}

} // namespace
