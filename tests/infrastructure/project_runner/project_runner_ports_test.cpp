// ctest-labels: s14
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/project_runner/project_runner_discovery.hpp"
#include "infrastructure/project_runner/project_runner_process.hpp"
#include "plumbing/unique_fd.hpp"
#include "support/child_listener.hpp"
#include "support/temp_dir.hpp"

namespace dz::infrastructure {
namespace {

namespace fs = std::filesystem;
using plumbing::UniqueFd;

// A listening socket held by this test process.
struct OwnListener {
    // Closes the socket when the listener is destroyed or reset, which is how tests give the port
    // back.
    UniqueFd fd;
    // In host byte order, as read back from the kernel.
    std::uint16_t port = 0;
};

// Binds to loopback with port 0, so the kernel picks an unused port, then reads the number back
// with getsockname. Any family other than AF_INET6 is treated as IPv4. On failure it returns
// nothing, and UniqueFd closes the half-prepared socket.
std::optional<OwnListener> listen_here(int family) {
    OwnListener l;
    l.fd = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!l.fd) return std::nullopt;
    if (family == AF_INET6) {
        // Restricts the socket to IPv6, so that it does not claim the IPv4 side of the port as
        // well.
        int one = 1;
        ::setsockopt(l.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        // Zero initialization leaves the port at 0, which asks the kernel to choose one.
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
        socklen_t len = sizeof addr;
        ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        l.port = ntohs(addr.sin6_port);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
        socklen_t len = sizeof addr;
        ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        l.port = ntohs(addr.sin_port);
    }
    if (::listen(l.fd.get(), 16) != 0) return std::nullopt;
    return l;
}

using dz::testing::ChildListener;

// Uses the real process lookups and only shortens the wait between checks, so tests that stop a
// child finish quickly. Tests replace single members of the returned copy to fake a lookup.
ReclaimGuards test_guards() {
    auto guards = ReclaimGuards::current();
    guards.poll_interval = std::chrono::milliseconds(20);
    return guards;
}

// ---------------------------------------------------------------- free ports

TEST(ProjectRunnerPorts, PortZeroIsNeverFree) { EXPECT_FALSE(is_local_port_free(0)); }

// A server may hold only one of the two loopback addresses, so both must be probed. The IPv4 half
// runs first and still counts on machines where the IPv6 half is skipped.
TEST(ProjectRunnerPorts, ListenersOnEitherLoopbackMakeAPortBusy) {
    auto v4 = listen_here(AF_INET);
    ASSERT_TRUE(v4);
    EXPECT_FALSE(is_local_port_free(v4->port));
    auto v6 = listen_here(AF_INET6);
    if (!v6) GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_FALSE(is_local_port_free(v6->port));
    v6.reset();
}

// Only "address in use" may count as busy. If every bind error did, a machine without IPv6 would
// appear to have no free port at all.
TEST(ProjectRunnerPorts, MissingIpv6LoopbackDoesNotMakeAPortBusy) {
    auto probe = listen_here(AF_INET);
    ASSERT_TRUE(probe);
    auto port = probe->port;
    // Closing the listener frees the number for the probe. It never accepted a connection, so
    // nothing lingers in TIME_WAIT.
    probe.reset();
    // An address this machine does not have fails the IPv6 bind with something other than
    // "address in use", as a machine without IPv6 loopback would.
    EXPECT_TRUE(is_local_port_free_on(port, "2001:db8::1"));
}

// Having no preference counts as Preferred, because nothing had to be moved. Reassigned is
// reported only when a requested port could not be given.
TEST(ProjectRunnerPorts, AllocationPrefersThenReassigns) {
    auto none = allocate_free_local_port(std::nullopt);
    EXPECT_EQ(none.choice, PortChoice::Preferred);
    EXPECT_GE(none.port, 1u);

    auto busy = listen_here(AF_INET);
    ASSERT_TRUE(busy);
    auto moved = allocate_free_local_port(busy->port);
    EXPECT_EQ(moved.choice, PortChoice::Reassigned);
    EXPECT_NE(moved.port, busy->port);
    EXPECT_TRUE(is_local_port_free(moved.port));

    // Port 80 lies below 1024 and is moved even if nobody listens on it.
    auto privileged = allocate_free_local_port(std::uint16_t{80});
    EXPECT_EQ(privileged.choice, PortChoice::Reassigned);
    EXPECT_NE(privileged.port, 80);
}

// ---------------------------------------------------------------- occupants

TEST(ProjectRunnerPorts, LsofOutputTable) {
    struct Case {
        std::string output;
        std::optional<PortOccupant> occupant;
    };
    // Traced examples: "p5 p6 cnode p7" gives 6 and node, because p6 replaces p5 before a command
    // arrives and p7 comes too late. "pabc" is skipped, so p9 is used. An empty c line is passed
    // over in favour of the next one. 4294967296 is 2^32 and does not fit the 32-bit id, so there
    // is no occupant. An id without a command gets the name "process", but a command without an id
    // gives nothing.
    for (const auto& c : {
             Case{"p123\ncnode\n", PortOccupant{123, "node"}},
             Case{"p123\n", PortOccupant{123, "process"}},
             Case{"cnode\ncpython\n", std::nullopt},
             Case{"", std::nullopt},
             Case{"p+77\r\nc\r\ncvite\r\n", PortOccupant{77, "vite"}},
             Case{"pabc\np9\nf12\ncruby\n", PortOccupant{9, "ruby"}},
             Case{"p4294967296\n", std::nullopt},
             Case{"p5\np6\ncnode\np7\n", PortOccupant{6, "node"}},
         }) {
        EXPECT_EQ(parse_lsof_occupant(c.output), c.occupant) << c.output;
    }
}

// Uses a real child process, so the lookup has to find a listener outside the test process.
TEST(ProjectRunnerPorts, OccupantOfAChildListenerIsFoundThroughProc) {
    ChildListener child(false);
    ASSERT_GT(child.port(), 0);
    auto occupant = inspect_port_occupant(child.port());
    ASSERT_TRUE(occupant);
    EXPECT_EQ(occupant->pid, static_cast<std::uint32_t>(child.pid()));
    EXPECT_FALSE(occupant->command.empty());
    EXPECT_TRUE(process_listens_on_port(child.pid(), child.port()));
    // The port is busy, but not because of this process, so the check must tie the socket to the
    // given pid.
    EXPECT_FALSE(process_listens_on_port(::getpid(), child.port()));
}

// ---------------------------------------------------------------- reclaim

TEST(ProjectRunnerReclaim, ListenerExitingOnSigtermIsReclaimedWithoutSigkill) {
    ChildListener child(false);
    ASSERT_GT(child.port(), 0);
    auto result = reclaim_port_from_occupant(child.port(), test_guards());
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->pid, static_cast<std::uint32_t>(child.pid()));
    EXPECT_EQ(child.terminating_signal(), SIGTERM);
    // Success must mean that the port can be bound again, not just that a signal was sent.
    EXPECT_TRUE(is_local_port_free(child.port()));
}

// The constructor argument makes the child ignore SIGTERM, so the reclaim has to notice that the
// port stays held and escalate to SIGKILL, which a process cannot ignore.
TEST(ProjectRunnerReclaim, ListenerIgnoringSigtermIsKilled) {
    ChildListener child(true);
    ASSERT_GT(child.port(), 0);
    auto result = reclaim_port_from_occupant(child.port(), test_guards());
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(*result);
    EXPECT_EQ(child.terminating_signal(), SIGKILL);
}

// A free port is not an error: the outer result succeeds and the inner one stays empty.
TEST(ProjectRunnerReclaim, FreePortSucceedsWithNothing) {
    auto probe = listen_here(AF_INET);
    ASSERT_TRUE(probe);
    auto port = probe->port;
    probe.reset();
    auto result = reclaim_port_from_occupant(port, test_guards());
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
}

// Faked lookups describe the occupant while a real child holds the port. Most cases name the
// child's real pid, so a signal sent despite the refusal would show up in still_running().
TEST(ProjectRunnerReclaim, RefusalsSendNoSignal) {
    ChildListener child(false);
    ASSERT_GT(child.port(), 0);
    auto port = child.port();
    const auto pid = static_cast<std::uint32_t>(child.pid());
    struct Case {
        std::string label;
        std::optional<PortOccupant> occupant;
        // Empty stands for an owner that could not be read, which must be refused just like a
        // foreign one.
        std::optional<uid_t> uid;
        std::string error;
    };
    auto system = [&](std::string name, std::uint32_t p) {
        return fmt::format("Refusing to stop system process '{}' (PID {}) holding port {}; use a free port instead.",
                           name, p, port);
    };
    const auto self = static_cast<std::uint32_t>(::getpid());
    // Pid 1 and the test's own pid are refused as system processes even with the harmless name
    // "node" and a matching owner. "LaunchD" shows that names are matched without regard to case,
    // while the message keeps the spelling it was given.
    for (const auto& c : {
             Case{"foreign uid", PortOccupant{pid, "node"}, 4242,
                  fmt::format("Refusing to stop process 'node' (PID {}) holding port {}: it belongs to another "
                              "user; use a free port instead.",
                              pid, port)},
             Case{"unreadable uid", PortOccupant{pid, "node"}, std::nullopt,
                  fmt::format("Refusing to stop process 'node' (PID {}) holding port {}: it belongs to another "
                              "user; use a free port instead.",
                              pid, port)},
             Case{"sshd", PortOccupant{pid, "sshd"}, ::getuid(), system("sshd", pid)},
             Case{"systemd-resolved", PortOccupant{pid, "systemd-resolved"}, ::getuid(),
                  system("systemd-resolved", pid)},
             Case{"mixed-case launchd", PortOccupant{pid, "LaunchD"}, ::getuid(), system("LaunchD", pid)},
             Case{"pid 1", PortOccupant{1, "node"}, ::getuid(), system("node", 1)},
             Case{"engine itself", PortOccupant{self, "node"}, ::getuid(), system("node", self)},
             Case{"no occupant", std::nullopt, ::getuid(),
                  fmt::format("Port {} is busy, but the listening process could not be inspected.", port)},
         }) {
        auto guards = test_guards();
        // The lambdas hold c by reference, which works because guards lives no longer than this
        // loop iteration.
        guards.inspect = [&](std::uint16_t) { return c.occupant; };
        guards.owner_uid = [&](pid_t) { return c.uid; };
        auto result = reclaim_port_from_occupant(port, guards);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error().message, c.error) << c.label;
        EXPECT_TRUE(child.still_running()) << c.label;
    }
    // After all the refusals the child must still be listening, not merely alive.
    EXPECT_FALSE(is_local_port_free(port));
}

// The refusal depends on the number alone, so no listener is set up.
TEST(ProjectRunnerReclaim, PrivilegedPortIsRefused) {
    auto result = reclaim_port_from_occupant(80, test_guards());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Refusing to reclaim privileged port 80; use a free port instead.");
}

// The lookup names a process that is alive but not listening, as when a pid has gone stale. The
// holder keeps the port busy, so the call cannot end early with "nothing to reclaim". The pid must
// be checked against the port again before signalling, and neither child may be hit.
TEST(ProjectRunnerReclaim, ListenerGoneBetweenLookupAndSignalReceivesNothing) {
    ChildListener holder(false);
    ChildListener bystander(false, false);
    ASSERT_GT(holder.port(), 0);
    ASSERT_GT(bystander.pid(), 0);
    auto guards = test_guards();
    // The lookup named a process that no longer listens on the port.
    guards.inspect = [&](std::uint16_t) {
        return std::optional<PortOccupant>(PortOccupant{static_cast<std::uint32_t>(bystander.pid()), "node"});
    };
    auto result = reclaim_port_from_occupant(holder.port(), guards);
    EXPECT_FALSE(result);
    EXPECT_TRUE(bystander.still_running());
    EXPECT_TRUE(holder.still_running());
}

// The two halves of "the project's own": a process group the runner started, wherever its
// folder is, and a folder inside the workspace, compared by whole components.
TEST(ProjectRunnerReclaim, AListenerInAGroupTheRunnerStartedIsStoppedWherever) {
    dz::testing::TempDir tmp;
    // Writing the .keep files creates the two folders.
    tmp.write("ws/.keep", "");
    tmp.write("elsewhere/.keep", "");
    // The child runs outside the workspace, so only its process group can qualify it as the
    // project's own.
    ChildListener child(false, true, tmp / "elsewhere");
    ASSERT_GT(child.port(), 0);
    // The child leads a group of its own, so its group id is its pid.
    auto guards = ReclaimGuards::current(tmp / "ws", {child.pid()});
    guards.poll_interval = std::chrono::milliseconds(20);
    auto result = reclaim_port_from_occupant(child.port(), guards);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->pid, static_cast<std::uint32_t>(child.pid()));
    EXPECT_EQ(child.terminating_signal(), SIGTERM);
}

// Comparing paths as text would accept the sibling, because ".../ws-sibling" begins with ".../ws".
// Only a component-wise comparison tells them apart.
TEST(ProjectRunnerReclaim, AListenerInASiblingFolderNamedLikeTheWorkspaceIsRefused) {
    dz::testing::TempDir tmp;
    tmp.write("ws/sub/.keep", "");
    tmp.write("ws-sibling/.keep", "");
    {
        // The positive half: a child in a subfolder of the workspace is reclaimed even with no
        // known process groups.
        ChildListener inside(false, true, tmp / "ws/sub");
        ASSERT_GT(inside.port(), 0);
        auto guards = ReclaimGuards::current(tmp / "ws", {});
        guards.poll_interval = std::chrono::milliseconds(20);
        auto result = reclaim_port_from_occupant(inside.port(), guards);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_TRUE(*result);
    }
    ChildListener sibling(false, true, tmp / "ws-sibling");
    ASSERT_GT(sibling.port(), 0);
    // The second spelling ends in a slash, which gives a filesystem path an empty last component.
    // The comparison must cope with that and still refuse the sibling.
    for (const fs::path& root : {tmp / "ws", fs::path((tmp / "ws").string() + "/")}) {
        auto guards = ReclaimGuards::current(root, {});
        auto result = reclaim_port_from_occupant(sibling.port(), guards);
        ASSERT_FALSE(result) << root;
        EXPECT_NE(result.error().message.find("which this project did not start."), std::string::npos)
            << result.error().message;
        EXPECT_TRUE(sibling.still_running());
    }
}

// ---------------------------------------------------------------- start-time port plan

TEST(ProjectRunnerStartPort, BusyPortMovesTheRunToAFreeOne) {
    auto busy = listen_here(AF_INET);
    ASSERT_TRUE(busy);
    auto p = busy->port;
    // The irregular spacing must survive, so the port has to be replaced in place instead of
    // rebuilding the command from its words.
    auto command = fmt::format("PORT={}  npm   start", p);
    auto preview = fmt::format("http://localhost:{}/app", p);
    auto plan = prepare_start_port(command, std::string_view(preview), std::nullopt, false, true, test_guards());
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->port);
    auto q = *plan->port;
    EXPECT_NE(q, p);
    EXPECT_EQ(plan->command, fmt::format("PORT={}  npm   start", q));
    EXPECT_EQ(plan->preview, fmt::format("http://localhost:{}/app", q));
    // After a move the requested port is the new one, and the old number remains only in
    // reassigned_from_port and the note.
    EXPECT_EQ(plan->requested_port, q);
    EXPECT_EQ(plan->reassigned_from_port, p);
    ASSERT_EQ(plan->notes.size(), 1u);
    EXPECT_EQ(plan->notes[0], fmt::format("[VAVEVIV] Port {0} was already in use; automatically assigned free port "
                                          "{1} (PORT={1}).\n",
                                          p, q));
}

// With both flags set, reclaiming is tried first. If it is refused, the start fails instead of
// quietly falling back to another port.
TEST(ProjectRunnerStartPort, ReclaimWinsOverReassignAndItsRefusalAbortsTheStart) {
    ChildListener child(false);
    ASSERT_GT(child.port(), 0);
    auto command = fmt::format("vite --port {}", child.port());
    auto guards = test_guards();
    guards.owner_uid = [](pid_t) { return std::optional<uid_t>(4242); };
    auto refused = prepare_start_port(command, std::nullopt, std::nullopt, true, true, guards);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("it belongs to another user"), std::string::npos);
    EXPECT_TRUE(child.still_running());

    // Works on the same child, which must have survived the refusal above. The real owner lookup
    // now matches, so the port is freed and the command needs no rewrite.
    auto reclaimed = prepare_start_port(command, std::nullopt, std::nullopt, true, true, test_guards());
    ASSERT_TRUE(reclaimed) << reclaimed.error().message;
    EXPECT_EQ(reclaimed->command, command);
    EXPECT_FALSE(reclaimed->reassigned_from_port);
    ASSERT_EQ(reclaimed->notes.size(), 1u);
    // Only the start of the note is compared, because the process name that follows depends on the
    // test binary.
    EXPECT_TRUE(reclaimed->notes[0].starts_with(fmt::format("[VAVEVIV] Reclaimed port {} from '", child.port())));
    EXPECT_EQ(child.terminating_signal(), SIGTERM);
}

// An explicit port replaces the one in both the command and the preview address. No note is
// written, since the caller asked for this port and nothing was moved.
TEST(ProjectRunnerStartPort, ExplicitFreePortRewritesTheCommand) {
    auto explicit_port = allocate_free_local_port(std::nullopt).port;
    auto plan = prepare_start_port("vite --port 5173", std::string_view("http://localhost:5173/"), explicit_port,
                                   false, true, test_guards());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->command, fmt::format("vite --port {}", explicit_port));
    EXPECT_EQ(plan->preview, fmt::format("http://localhost:{}/", explicit_port));
    EXPECT_TRUE(plan->notes.empty());

    // The command already names the requested port and comes back unchanged, and an absent preview
    // stays absent.
    auto same = prepare_start_port(fmt::format("vite --port {}", explicit_port), std::nullopt, explicit_port, false,
                                   true, test_guards());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->command, fmt::format("vite --port {}", explicit_port));
    EXPECT_FALSE(same->preview);

    // No port can be derived from this command, so the plan has none even though both flags are
    // set.
    auto none = prepare_start_port("npm test", std::nullopt, std::nullopt, true, true, test_guards());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->port);
}

// ---------------------------------------------------------------- enriched diagnosis

TEST(ProjectRunnerDiagnosis, PortConflictGainsOccupantAndSuggestedPort) {
    auto busy = listen_here(AF_INET);
    ASSERT_TRUE(busy);
    // The text ends in the IPv6 wildcard "::" followed by a colon and the port, so port 3000 would
    // read ":::3000".
    auto output = fmt::format("Error: listen EADDRINUSE: address already in use :::{}", busy->port);
    auto with = diagnose_failed_run_with_occupant(output, 1, "npm start", std::nullopt, [](std::uint16_t) {
        return std::optional<PortOccupant>(PortOccupant{42, "node"});
    });
    EXPECT_EQ(with["occupant"], (nlohmann::json{{"pid", 42}, {"command", "node"}}));
    EXPECT_EQ(with["summary"], fmt::format("Port {} is already in use by 'node' (PID 42).", busy->port));
    ASSERT_TRUE(with.contains("suggestedPort"));
    // The listener is still open, so a suggestion equal to its port would be useless.
    EXPECT_NE(with["suggestedPort"], busy->port);

    // With an unknown occupant the summary stays general and the key is left out, but a free port
    // is still suggested.
    auto without = diagnose_failed_run_with_occupant(output, 1, "npm start", std::nullopt,
                                                     [](std::uint16_t) { return std::optional<PortOccupant>(); });
    EXPECT_EQ(without["summary"], fmt::format("Port {} is already in use by another process.", busy->port));
    EXPECT_FALSE(without.contains("occupant"));
    EXPECT_TRUE(without.contains("suggestedPort"));

    // Output that reports no port conflict gets no suggestion.
    auto other = diagnose_failed_run_with_occupant("boom", 1, "x", std::nullopt,
                                                   [](std::uint16_t) { return std::optional<PortOccupant>(); });
    EXPECT_FALSE(other.contains("suggestedPort"));
}

} // namespace
} // namespace dz::infrastructure
