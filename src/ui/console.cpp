#include "ui/console.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/terminal_modes.hpp"

namespace dz::ui::console {

namespace {

// False when the stream took less than all of the text.
bool write_all(std::FILE* stream, std::string_view text) {
    bool whole = text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    whole = std::fflush(stream) == 0 && whole;
    return whole;
}

// 0: ask the stream; 1: pretend a terminal; 2: pretend none.
std::atomic<int> g_pretence{0};

// The reader went away (`| head` has its lines): the program ends quietly, as SIGPIPE ends
// the programs of a pipeline, so the shell sees that status and no error is printed. The
// engine otherwise ignores SIGPIPE, so that a broken connection is an error it handles.
[[noreturn]] void end_by_broken_pipe() {
    terminal_modes::give_back();
    (void)std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    (void)::pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
    (void)::raise(SIGPIPE);
    std::_Exit(128 + SIGPIPE);
}

std::mutex& stderr_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

} // namespace

bool is_terminal(Stream stream) {
    switch (g_pretence.load()) {
    case 1: return true;
    case 2: return false;
    default: return ::isatty(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
    }
}

ScopedTerminalPretence::ScopedTerminalPretence(bool terminal) {
    const int before = g_pretence.exchange(terminal ? 1 : 2);
    if (before != 0) previous_ = before == 1;
}

ScopedTerminalPretence::~ScopedTerminalPretence() {
    g_pretence.store(previous_ ? (*previous_ ? 1 : 2) : 0);
}

std::mutex& stdout_mutex() {
    // Never destroyed: a pool thread may still print while the process exits.
    static auto* mutex = new std::mutex;
    return *mutex;
}

void write_stdout(std::string_view text) {
    std::lock_guard guard(stdout_mutex());
    errno = 0;
    if (write_all(stdout, text)) return;
    // An answer that did not arrive must not read as success to the script that asked.
    const int error = errno;
    if (error == EPIPE) end_by_broken_pipe();
    {
        std::lock_guard err_guard(stderr_mutex());
        (void)write_all(stderr, "write error: " + std::string(error != 0 ? std::strerror(error) : "short write") +
                                    "\n");
    }
    std::_Exit(1);
}

void write_stderr(std::string_view text) {
    std::lock_guard guard(stderr_mutex());
    (void)write_all(stderr, text);
}

void exit_now(int status) {
    terminal_modes::give_back();
    // stdio locks each stream itself; taking our mutex here could wait on a printer that
    // is blocked on a full pipe.
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    std::_Exit(status);
}

} // namespace dz::ui::console
