// ctest-labels: s06
// The setup wizard's terminal on a pseudo-terminal: the key is read with echo off, and echo
// comes back after the read and when a signal ends the program meanwhile.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plumbing/unique_fd.hpp"
#include "ui/onboarding_cli.hpp"

namespace {

namespace cli = dz::ui::onboarding_cli;
using dz::plumbing::UniqueFd;

struct Pty {
    UniqueFd master;
    UniqueFd slave;
};

Pty open_pty() {
    Pty pty;
    pty.master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.master || ::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0)
        return {};
    const char* name = ::ptsname(pty.master.get());
    if (name == nullptr) return {};
    pty.slave = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    return pty;
}

bool echo_on(int fd) {
    termios t{};
    return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

// Waits up to two seconds for the terminal's echo flag to reach the wanted state.
bool wait_for_echo(int fd, bool wanted) {
    for (int i = 0; i < 400; ++i) {
        if (echo_on(fd) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Whatever the terminal sent back so far.
std::string drain(int master) {
    std::string out;
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0) {
        char buf[256];
        const auto n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Puts a descriptor in place of standard input for the life of the object.
class StdinSwap {
public:
    explicit StdinSwap(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~StdinSwap() { ::dup2(saved_.get(), STDIN_FILENO); }

private:
    UniqueFd saved_;
};

TEST(WizardTerminal, SecretLineIsReadWithoutEchoAndEchoComesBack) {
    auto pty = open_pty();
    if (!pty.slave) GTEST_SKIP() << "no pseudo-terminal available";
    ASSERT_TRUE(echo_on(pty.slave.get()));
    StdinSwap swap(pty.slave.get());
    const auto terminal = cli::standard_terminal();

    auto secret = std::async(std::launch::async, [&] { return terminal.read_line(true); });
    ASSERT_TRUE(wait_for_echo(pty.slave.get(), false));
    ASSERT_EQ(::write(pty.master.get(), "sk-secret-value\n", 16), 16);
    auto line = secret.get();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->value_or("<eof>"), "sk-secret-value");
    EXPECT_TRUE(echo_on(pty.slave.get()));
    EXPECT_EQ(drain(pty.master.get()).find("sk-secret"), std::string::npos);

    // An ordinary answer is echoed as usual.
    ASSERT_EQ(::write(pty.master.get(), "plain\n", 6), 6);
    auto plain = terminal.read_line(false);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->value_or("<eof>"), "plain");
    EXPECT_NE(drain(pty.master.get()).find("plain"), std::string::npos);
}

TEST(WizardTerminal, EchoIsRestoredWhenASignalEndsTheProgramDuringTheSecretRead) {
    auto pty = open_pty();
    if (!pty.slave) GTEST_SKIP() << "no pseudo-terminal available";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pty.slave.get(), STDIN_FILENO);
        (void)cli::standard_terminal().read_line(true);
        std::_Exit(0);
    }
    EXPECT_TRUE(wait_for_echo(pty.slave.get(), false));
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(echo_on(pty.slave.get()));
}

TEST(WizardTerminal, EndOfInputIsNoLine) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    {
        UniqueFd write_end(fds[1]);
        ASSERT_EQ(::write(write_end.get(), "first\nlast", 10), 10);
    }
    StdinSwap swap(read_end.get());
    const auto terminal = cli::standard_terminal();
    EXPECT_EQ(terminal.read_line(false).value(), std::optional<std::string>("first"));
    // Not a terminal: a secret read is an ordinary read.
    EXPECT_EQ(terminal.read_line(true).value(), std::optional<std::string>("last"));
    EXPECT_EQ(terminal.read_line(false).value(), std::nullopt);
}

} // namespace
