// The wizard's terminal: prompts on standard output, answers from standard input, and the
// API key read with echo off when standard input is a terminal.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "plumbing/os_error.hpp"
#include "plumbing/utf8.hpp"
#include "ui/console.hpp"
#include "ui/onboarding_cli.hpp"

namespace dz::ui::onboarding_cli {

namespace {

// A key typed at the prompt is short; a longer line is not an answer anyone typed.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

// The settings to put back when a signal ends the program while echo is off. Written only
// before the handlers are installed, read by them.
struct termios g_saved_termios {};
constexpr std::array<int, 4> kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_echo_and_reraise(int signal_number) {
    (void)::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    (void)::signal(signal_number, SIG_DFL);
    (void)::raise(signal_number);
}

// Echo off for its lifetime. The destructor restores the settings on every way out of the
// read; the signal handlers do it when the program is ended meanwhile.
class EchoOff {
public:
    EchoOff() {
        struct termios current {};
        if (::tcgetattr(STDIN_FILENO, &current) != 0) return;
        g_saved_termios = current;
        struct sigaction action {};
        action.sa_handler = restore_echo_and_reraise;
        ::sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            (void)::sigaction(kEndingSignals[i], &action, &previous_[i]);
        }
        struct termios silent = current;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL;  // the line end still shows, so the next output starts fresh
        active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &silent) == 0;
        if (!active_) restore_handlers();
    }
    ~EchoOff() {
        if (!active_) return;
        (void)::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
        restore_handlers();
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    void restore_handlers() {
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            (void)::sigaction(kEndingSignals[i], &previous_[i], nullptr);
        }
    }

    std::array<struct sigaction, kEndingSignals.size()> previous_{};
    bool active_ = false;
};

// Reads byte by byte so that nothing after the line is taken from the stream: the next
// question reads it.
Result<std::optional<std::string>> read_stdin_line() {
    std::string line;
    bool any = false;
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(
                Error::text("Failed to read standard input: " + plumbing::last_os_error_text()));
        }
        if (n == 0) break;
        any = true;
        if (byte == '\n') break;
        if (line.size() >= kMaxAnswerBytes) {
            return std::unexpected(Error::text("The answer is longer than 64 KiB."));
        }
        line.push_back(byte);
    }
    if (!any) return std::optional<std::string>{};
    if (!plumbing::utf8::is_valid(line)) {
        return std::unexpected(Error::text("stream did not contain valid UTF-8"));
    }
    return std::optional<std::string>(std::move(line));
}

Result<void> write_stdout_checked(std::string_view text) {
    std::lock_guard guard(console::stdout_mutex());
    const bool written =
        text.empty() || std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (!written || std::fflush(stdout) != 0) {
        return std::unexpected(
            Error::text("Failed to write to standard output: " + plumbing::last_os_error_text()));
    }
    return {};
}

} // namespace

WizardTerminal standard_terminal() {
    return WizardTerminal{
        .write = write_stdout_checked,
        .read_line = [](bool secret) -> Result<std::optional<std::string>> {
            if (secret && ::isatty(STDIN_FILENO) == 1) {
                EchoOff quiet;
                return read_stdin_line();
            }
            return read_stdin_line();
        },
    };
}

} // namespace dz::ui::onboarding_cli
