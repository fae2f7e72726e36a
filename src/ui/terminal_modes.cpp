#include "ui/terminal_modes.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string_view>

namespace dz::ui::terminal_modes {

namespace {

constexpr std::string_view kTakeModes = "\x1b[?2004h";
// Bracketed paste off and the cursor shown, whatever the program did between.
constexpr std::string_view kGiveBackModes = "\x1b[?2004l\x1b[?25h";

constexpr std::array kLeavingSignals = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGINT};

// Set while the terminal holds modes of ours; the handlers read it, so it is a lock-free atomic.
std::atomic<bool> g_taken{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::array<struct sigaction, kLeavingSignals.size()> g_previous{};

// A write(2) loop, as a signal handler may use.
void write_modes_back() {
    if (!g_taken.exchange(false)) return;
    std::string_view rest = kGiveBackModes;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

extern "C" void on_leaving_signal(int signal_number) {
    const int saved_errno = errno;
    write_modes_back();
    // Ends as the signal would have ended it: its default action, once the handler returns.
    ::signal(signal_number, SIG_DFL);
    (void)::raise(signal_number);
    errno = saved_errno;
}

// The prompt's interrupt mark and the thread that reads the prompt.
std::atomic<bool> g_prompt_interrupted{false};
pthread_t g_prompt_thread{};

extern "C" void on_prompt_interrupt(int) {
    const int saved_errno = errno;
    if (::pthread_equal(::pthread_self(), g_prompt_thread) == 0) {
        // Only the reading thread's read is to end.
        (void)::pthread_kill(g_prompt_thread, SIGINT);
    } else {
        g_prompt_interrupted.store(true);
    }
    errno = saved_errno;
}

} // namespace

void take() {
    if (g_taken.load()) return;
    for (std::size_t i = 0; i < kLeavingSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = on_leaving_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        (void)::sigaction(kLeavingSignals[i], &action, &g_previous[i]);
        // A signal the program was started to ignore stays ignored.
        if (g_previous[i].sa_handler == SIG_IGN)
            (void)::sigaction(kLeavingSignals[i], &g_previous[i], nullptr);
    }
    g_taken.store(true);
    std::string_view rest = kTakeModes;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void give_back() {
    const bool was_taken = g_taken.load();
    write_modes_back();
    if (!was_taken) return;
    for (std::size_t i = 0; i < kLeavingSignals.size(); ++i)
        (void)::sigaction(kLeavingSignals[i], &g_previous[i], nullptr);
}

PromptInterrupts::PromptInterrupts() {
    g_prompt_thread = ::pthread_self();
    g_prompt_interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = on_prompt_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the read the interrupt arrives in ends
    (void)::sigaction(SIGINT, &action, &previous_);
    if (previous_.sa_handler == SIG_IGN) (void)::sigaction(SIGINT, &previous_, nullptr);
}

PromptInterrupts::~PromptInterrupts() { (void)::sigaction(SIGINT, &previous_, nullptr); }

bool PromptInterrupts::take_interrupt() { return g_prompt_interrupted.exchange(false); }

} // namespace dz::ui::terminal_modes
