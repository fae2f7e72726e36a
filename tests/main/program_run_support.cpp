/*
 * Runs the built program, or another one a test names, under a controlled environment and hands
 * back its output and exit status. A test can run it to the end in one call, hold a session and
 * exchange lines with it, or drive it on a pseudo-terminal with scripted steps. The first two
 * spawn over pipes through the same helper, while the terminal run forks by itself but builds its
 * environment the same way. In a session, writing, reading lines and finishing all move bytes
 * through `pump`, which gathers output in `out_` and `err_`; lines are taken from there and the
 * rest goes into the final result.
 */
#include "main/program_run_support.hpp"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/process/child_process.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {

namespace {

namespace proc = dz::infrastructure::process;

// One read per readiness: the pipes block, so a second read could wait for the child.
void append_from(plumbing::UniqueFd& fd, std::string& into) {
    // End of file and any error but EINTR close the descriptor, which is how the polling loops
    // learn that a stream is over. After EINTR it stays open and the next round tries again.
    char buf[4096];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) fd.reset();
}

// The fixed values go in first, then the sanitizer and temporary-folder settings of the test
// process, then the test's own entries, so a test can replace or remove any of them. For example,
// a PATH entry in `options.env` replaces the default one, and an entry without a value removes it.
proc::EnvironmentBlock program_environment(const ProgramOptions& options) {
    EXPECT_TRUE(options.env.contains("HOME")) << "tests must give the program a HOME of their own";
    proc::EnvironmentBlock env;
    env.set("PATH", "/usr/local/bin:/usr/bin:/bin");
    env.set("NO_COLOR", "1");
    env.set("VAVEVIV_OFFLINE_PRICING", "1");
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"}) {
        if (const char* value = std::getenv(name)) env.set(name, value);
    }
    for (const auto& [name, value] : options.env) {
        if (value) env.set(name, *value);
        else env.remove(name);
    }
    return env;
}

Result<proc::ChildProcess> spawn_program(const ProgramOptions& options) {
    proc::SpawnRequest request;
    request.program = options.program.empty() ? binary_path() : options.program;
    request.arguments = options.arguments;
    request.working_folder = options.working_folder;
    request.environment = program_environment(options);
    request.stdin_mode = proc::InputMode::Pipe;
    return proc::ChildProcess::spawn(request);
}

} // namespace

// Serves all three pipes in one loop. Reading one stream to its end before the other could
// deadlock, with the program blocked on a full stderr pipe while the test waits on stdout. There
// is no time limit here: the loop lasts until the pipes are closed, then the exit is awaited.
ProgramRun run_program(const ProgramOptions& options) {
    auto child = spawn_program(options);
    if (!child) {
        ADD_FAILURE() << "spawn failed: " << child.error().message;
        return {};
    }

    // The callback gets the process id while the program runs, and it refers to `options`, so the
    // thread is joined before this function returns. It has to end by itself, since nothing here
    // stops it.
    std::thread beside;
    if (options.alongside) beside = std::thread([&options, pid = child->pid()] { options.alongside(pid); });

    ProgramRun run;
    std::string_view input = options.input;
    auto& in = child->stdin_pipe();
    auto& out = child->stdout_pipe();
    auto& err = child->stderr_pipe();
    // With no input, stdin is closed at once and the program reads end of file instead of waiting.
    if (input.empty()) in.reset();
    // Dropping the read end before any output is taken makes the program's later writes to stdout
    // fail; `run.out` then stays empty.
    if (options.output_closed) out.reset();
    while (out || err || in) {
        // A closed stream is entered as -1, which poll skips and reports with no events, so the
        // slots keep fixed positions.
        pollfd fds[3] = {{out ? out.get() : -1, POLLIN, 0},
                         {err ? err.get() : -1, POLLIN, 0},
                         {in ? in.get() : -1, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Tests for any event, not just POLLIN: a hangup can arrive alone, and the read that
        // follows is what sees end of file and closes the stream. Looking only at POLLIN could
        // spin forever on a closed pipe.
        if (fds[0].revents != 0) append_from(out, run.out);
        if (fds[1].revents != 0) append_from(err, run.err);
        if (in && fds[2].revents != 0) {
            const ssize_t n = ::write(in.get(), input.data(), input.size());
            if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
            // If the program no longer reads its input, the rest is dropped and stdin is closed,
            // so the loop goes on collecting output.
            if (n < 0 && errno != EINTR) input = {};
            if (input.empty()) in.reset();
        }
    }
    auto status = child->wait();
    if (beside.joinable()) beside.join();
    if (!status) {
        ADD_FAILURE() << "wait failed: " << status.error().message;
        return run;
    }
    // A normal exit gives its own code and a signal gives 128 plus its number, as a shell reports
    // it: exit 3 is 3, SIGKILL (9) is 137.
    run.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    return run;
}

struct ProgramSession::Process {
    proc::ChildProcess child;
};

std::unique_ptr<ProgramSession> ProgramSession::start(const ProgramOptions& options) {
    auto child = spawn_program(options);
    if (!child) {
        ADD_FAILURE() << "spawn failed: " << child.error().message;
        return nullptr;
    }
    return std::unique_ptr<ProgramSession>(
        new ProgramSession(std::make_unique<Process>(Process{std::move(*child)})));
}

ProgramSession::ProgramSession(std::unique_ptr<Process> process) : process_(std::move(process)) {}

// Defaulted here rather than where the class is declared, because destroying the `unique_ptr`
// needs `Process` to be a complete type.
ProgramSession::~ProgramSession() = default;  // the child's handle kills and reaps it

int ProgramSession::pid() const { return process_->child.pid(); }

// Does one round of waiting and moves whatever is ready. True means the caller may look at its
// condition and call again, even if nothing arrived; false means the deadline has passed, no
// stream is left to wait on, or poll or the write failed. `to_write` is shortened by what was
// written, and is used only when `want_write` is set.
bool ProgramSession::pump(std::chrono::steady_clock::time_point deadline, bool want_write,
                          std::string_view* to_write) {
    auto& in = process_->child.stdin_pipe();
    auto& out = process_->child.stdout_pipe();
    auto& err = process_->child.stderr_pipe();
    const bool writing = want_write && in;
    if (!out && !err && !writing) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond left rounds down to 0 and counts as expired. This also keeps a
    // negative timeout, which would wait without end, away from poll.
    if (left.count() <= 0) return false;
    pollfd fds[3] = {{out ? out.get() : -1, POLLIN, 0},
                     {err ? err.get() : -1, POLLIN, 0},
                     {writing ? in.get() : -1, POLLOUT, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(left.count()));
    if (ready < 0) return errno == EINTR;
    if (fds[0].revents != 0) append_from(out, out_);
    if (fds[1].revents != 0) append_from(err, err_);
    if (writing && fds[2].revents != 0) {
        const ssize_t n = ::write(in.get(), to_write->data(), to_write->size());
        if (n > 0) to_write->remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            in.reset();
            return false;
        }
    }
    return true;
}

// Returns true only if all bytes were handed over within 60 seconds. Output that arrives meanwhile
// is kept for `read_line` or `finish`.
bool ProgramSession::write(std::string_view bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!bytes.empty()) {
        if (!process_->child.stdin_pipe()) return false;
        if (!pump(deadline, true, &bytes)) return bytes.empty();
    }
    return true;
}

// Looks in the buffer before waiting, so lines already received are still returned after the
// program closed its output. With "a\nb" buffered it returns "a" without the newline and leaves
// "b", which is not given out as a line until its newline comes. `finish` returns such a tail.
std::optional<std::string> ProgramSession::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto feed = out_.find('\n'); feed != std::string::npos) {
            std::string line = out_.substr(0, feed);
            out_.erase(0, feed + 1);
            return line;
        }
        if (!pump(deadline, false, nullptr)) return std::nullopt;
    }
}

void ProgramSession::close_input() { process_->child.stdin_pipe().reset(); }

void ProgramSession::close_output() { process_->child.stdout_pipe().reset(); }

// Closes stdin first, so a program that reads until end of file can end, then drains both outputs
// until they close or the limit passes. `run.out` holds only what `read_line` has not already
// taken.
ProgramRun ProgramSession::finish(std::chrono::milliseconds limit) {
    close_input();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pump(deadline, false, nullptr)) {
    }
    ProgramRun run;
    auto& child = process_->child;
    // Give the exit itself until the deadline too, then stop the program.
    for (;;) {
        auto done = child.try_wait();
        if (!done) break;
        if (*done) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            child.signal(SIGKILL);
            (void)child.wait();
            break;
        }
        // Waits on the process descriptor, which becomes readable at exit. The 50 ms cap brings
        // the loop back to check the deadline.
        pollfd fd{child.pidfd(), POLLIN, 0};
        (void)::poll(&fd, 1, 50);
    }
    run.out = std::exchange(out_, {});
    run.err = err_;
    if (const auto status = child.wait_status()) {
        run.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    }
    return run;
}

namespace {

// Counts matches that do not overlap, so "aa" occurs twice in "aaaa". The needle must not be
// empty, as the search would then never advance; the caller tests for that first.
std::size_t occurrences(const std::string& text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

} // namespace

// A step waits for its text, sends its input, then raises its signal if it has one. The `times`
// count covers all output since the start, not since the last step: to wait for a prompt that has
// already appeared once, a step needs 2. The terminal merges both output streams, so everything
// lands in `run.out`.
ProgramRun run_on_terminal(const ProgramOptions& options, const std::vector<TerminalStep>& steps,
                           std::chrono::milliseconds deadline) {
    const auto env = program_environment(options);
    const std::string program = options.program.empty() ? binary_path() : options.program;
    // `words` and `entries` own the characters that `argv` and `envp` point to, so neither may
    // change after the pointers are taken. All of this is built before the fork, because the child
    // of a process with several threads should do little more than call exec.
    std::vector<std::string> words{program};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = env.entries();
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string folder = options.working_folder.string();

    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    ProgramRun run;
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
        return run;
    }
    if (pid == 0) {
        // The child leaves with `_exit`, so it does not run the test process's exit handlers or
        // flush its copied buffers. A bad folder or a failed exec shows up as status 127.
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    plumbing::UniqueFd terminal(master);
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::size_t step = 0;
    std::string pending;  // the rest of the current step's input
    bool sending = false;
    for (;;) {
        if (!sending && step < steps.size() &&
            (steps[step].wait_for.empty() || occurrences(run.out, steps[step].wait_for) >= steps[step].times)) {
            // Runs once per step, after the awaited text was seen and before the first byte is
            // sent.
            if (steps[step].before) steps[step].before();
            pending = steps[step].send;
            sending = true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until || !terminal) break;
        pollfd p{terminal.get(), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200))) < 0 && errno != EINTR) break;
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buf[4096];
            const ssize_t n = ::read(terminal.get(), buf, sizeof buf);
            if (n > 0) run.out.append(buf, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) terminal.reset();  // EIO: the program closed its side
        }
        if (sending && terminal && (p.revents & POLLOUT) != 0) {
            // Small writes, as a terminal delivers a paste: the line discipline takes a few
            // kilobytes at a time.
            const std::size_t chunk = std::min<std::size_t>(pending.size(), 512);
            // A step with nothing to send still passes through here: the chunk is 0, no write is
            // made, `pending` is empty, and the step completes with its signal.
            const ssize_t n = chunk == 0 ? 0 : ::write(terminal.get(), pending.data(), chunk);
            if (n > 0) pending.erase(0, static_cast<std::size_t>(n));
            if (pending.empty()) {
                if (steps[step].signal != 0) ::kill(pid, steps[step].signal);
                sending = false;
                ++step;
            }
        }
    }
    int status = 0;
    pid_t ended = 0;
    // The terminal may close before the process has ended, so the exit is polled for until the
    // same deadline, and after that the program is killed and reaped.
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
        ::poll(nullptr, 0, 20);
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // Steps left over mean the awaited text did not appear or the input was not fully sent, so the
    // test fails even if the program exited with 0.
    if (step < steps.size()) ADD_FAILURE() << "terminal step " << step << " never came: " << steps[step].wait_for;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string chat_text_answer(const std::string& text) {
    using nlohmann::json;
    return json{{"choices", json::array({json{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", text}}},
                                              {"finish_reason", "stop"}}})}}
        .dump();
}

std::string chat_tool_call_answer(const std::string& tool, const nlohmann::json& arguments) {
    using nlohmann::json;
    // The arguments are dumped to text and placed as a JSON string inside the JSON, as the chat
    // format has it: {"command":"ls"} travels as a quoted string, not as a nested object.
    const json call{{"id", "call_1"},
                    {"type", "function"},
                    {"function", {{"name", tool}, {"arguments", arguments.dump()}}}};
    return json{{"choices", json::array({json{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", nullptr},
                                                           {"tool_calls", json::array({call})}}},
                                              {"finish_reason", "tool_calls"}}})}}
        .dump();
}

} // namespace dz::testing
