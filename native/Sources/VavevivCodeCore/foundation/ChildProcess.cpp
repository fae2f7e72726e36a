/*
 * Starts programs with posix_spawn and serves each piped child from one detached I/O thread. Other
 * threads queue bytes or set a flag in the shared State under its mutex, then poke an eventfd; the
 * thread wakes from poll and does the reading, writing and closing itself. It normally ends once
 * the child is reaped and both output streams are closed, so it can outlive the ChildProcess
 * handle. Signals are sent under the same mutex that guards reaping, so they cannot hit a process
 * number that was freed. Detached children get no pipes, only a thread that waits for them.
 */
#include "VavevivCodeCore/foundation/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#ifndef P_PIDFD
// For C library headers that lack it: the Linux id type that lets waitid take a pidfd.
#define P_PIDFD 3
#endif

namespace vaveviv::core {

namespace {

constexpr std::size_t kDiagnosticReadBytes = 65536;

// Resets the descriptor to -1, so a second call does nothing and a reused number is not closed by
// mistake.
void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string systemError(int number) { return std::strerror(number); }

void ignoreBrokenPipes() {
    // A write to an engine that has gone must fail with EPIPE, not end the application.
    static std::once_flag once;
    // The setting covers the whole process and an ignored signal stays ignored across exec, which
    // is why spawn puts SIGPIPE back to its default in the child.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Pipe {
    int read = -1;
    int write = -1;
    // Closes whatever ends are still held, so each early return in spawn releases all its pipes;
    // an end that was handed over has been swapped for -1.
    ~Pipe() {
        closeQuietly(read);
        closeQuietly(write);
    }
    bool open() {
        int fds[2];
        // Close-on-exec from the start, so a child started by another thread at the same moment
        // does not inherit an end and hold the stream open.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
};

// The argument and environment vectors of a request, valid while this lives.
struct CommandLine {
    std::vector<std::string> argvText;
    std::vector<std::string> envText;
    std::vector<char*> argv;
    std::vector<char*> envp;
    explicit CommandLine(const SpawnRequest& request) {
        argvText.push_back(request.program);
        argvText.insert(argvText.end(), request.arguments.begin(), request.arguments.end());
        // The child gets just these variables; nothing is added from the application's own
        // environment.
        for (const auto& [name, value] : request.environment) envText.push_back(name + "=" + value);
        // Pointers are taken only after the text vectors are complete: a later push_back could
        // move the strings and leave them dangling.
        for (auto& text : argvText) argv.push_back(text.data());
        argv.push_back(nullptr);
        for (auto& text : envText) envp.push_back(text.data());
        envp.push_back(nullptr);
    }
};

// Sets the signals put back to their defaults, unblocks every signal and adds `flags`, starts
// the child, and releases the actions and attributes; the system's error number, or 0.
int spawnChild(const SpawnRequest& request, posix_spawn_file_actions_t& actions,
               posix_spawnattr_t& attributes, const sigset_t& defaults, short flags, pid_t& pid) {
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    // An attribute has no effect without its flag, so the two signal flags are added here to
    // whatever group or session flag the caller chose.
    posix_spawnattr_setflags(&attributes,
                             static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    CommandLine line(request);
    // posix_spawn does not search PATH, so the program must be given as a path.
    const int spawned = ::posix_spawn(&pid, request.program.c_str(), &actions, &attributes,
                                      line.argv.data(), line.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

// Shared by the handle and the I/O thread through a shared_ptr. The mutex guards the flags, the
// queue and the closing of descriptors; the handlers are set before the thread starts and are then
// only read.
struct ChildProcess::State {
    std::mutex mutex;
    pid_t pid = -1;
    int pidfd = -1;
    int wake = -1;
    int input = -1;
    int output = -1;
    int diagnostic = -1;
    bool reaped = false;
    bool closeInputAsked = false;
    bool closeOutputAsked = false;
    bool outputPaused = false;
    struct Write {
        std::string bytes;
        // Bytes already taken by the pipe. A partial write leaves the entry at the front and goes
        // on from here, so entries are never mixed.
        std::size_t offset = 0;
        std::function<void(bool)> done;
    };
    std::deque<Write> writes;
    Handlers handlers;

    // Adds one to the eventfd counter, which makes poll in run() return and look at the flags and
    // the queue again.
    void poke() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wake, &one, sizeof one);
    }

    void run();
    void readDiagnostic();
    void writeQueued();
    void reap();
};

void ChildProcess::State::writeQueued() {
    // Completions are collected under the lock and called after it is released, so that one may
    // call write() again without blocking on the mutex.
    std::vector<std::function<void(bool)>> finished;
    std::size_t written = 0;
    bool failed = false;
    {
        std::lock_guard lock(mutex);
        while (!writes.empty() && input >= 0) {
            auto& front = writes.front();
            const auto count = ::write(input, front.bytes.data() + front.offset,
                                       front.bytes.size() - front.offset);
            if (count < 0) {
                if (errno == EINTR) continue;
                // The pipe is full; the rest stays queued until poll reports room again.
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                failed = true;
                break;
            }
            front.offset += static_cast<std::size_t>(count);
            if (front.offset < front.bytes.size()) continue;
            finished.push_back(std::move(front.done));
            writes.pop_front();
            ++written;
        }
        if (failed) {
            // After a write error nothing queued can arrive, so every remaining entry completes
            // with false, the partly written one included.
            for (auto& write : writes) finished.push_back(std::move(write.done));
            writes.clear();
        }
    }
    for (std::size_t i = 0; i < finished.size(); ++i) {
        // The first `written` entries were finished in full. With two written and a third failing,
        // the calls get true, true, false.
        if (finished[i]) finished[i](i < written);
    }
}

void ChildProcess::State::reap() {
    int status = 0;
    {
        std::lock_guard lock(mutex);
        // Must start zeroed: with WNOHANG, waitid also succeeds when the child has not exited, and
        // only si_pid == 0 tells that case apart.
        siginfo_t info{};
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                     WEXITED | WNOHANG) != 0 ||
            info.si_pid == 0) {
            return;
        }
        reaped = true;
        closeQuietly(pidfd);
        // The exit code, or the signal number if a signal ended the child; the handler gets the
        // bare number and cannot tell which.
        status = info.si_status;
    }
    if (handlers.exited) handlers.exited(status);
}

void ChildProcess::State::readDiagnostic() {
    // One read takes all a pipe can hold.
    std::string buffer(kDiagnosticReadBytes, '\0');
    ssize_t got = 0;
    do {
        got = ::read(diagnostic, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        if (handlers.diagnostic) {
            handlers.diagnostic(std::string_view(buffer).substr(0, static_cast<std::size_t>(got)));
        }
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        std::lock_guard lock(mutex);
        closeQuietly(diagnostic);
    }
}

void ChildProcess::State::run() {
    for (;;) {
        pollfd fds[5];
        nfds_t count = 0;
        // An index of -1 means the descriptor is not polled in this round. At most five are: wake,
        // output, diagnostic, input and pidfd.
        int outputIndex = -1, diagnosticIndex = -1, inputIndex = -1, pidIndex = -1;
        {
            std::lock_guard lock(mutex);
            if (closeInputAsked) {
                closeQuietly(input);
                for (auto& write : writes) {
                    if (write.done) write.done(false);
                }
                writes.clear();
            }
            // Closing happens on this thread, between polls, so no descriptor is closed while poll
            // or a read is using it.
            if (closeOutputAsked) {
                closeQuietly(output);
                closeQuietly(diagnostic);
            }
            // Reaping alone is not enough: the pipes may still hold text written before the exit,
            // or be held open by a process the child started.
            if (reaped && output < 0 && diagnostic < 0) {
                closeQuietly(input);
                closeQuietly(wake);
                writes.clear();
                return;
            }
            fds[count++] = {wake, POLLIN, 0};
            // A paused output is left out of the poll; its unread data would otherwise wake the
            // loop again at once.
            if (output >= 0 && !outputPaused) {
                outputIndex = static_cast<int>(count);
                fds[count++] = {output, POLLIN, 0};
            }
            if (diagnostic >= 0) {
                diagnosticIndex = static_cast<int>(count);
                fds[count++] = {diagnostic, POLLIN, 0};
            }
            // Polled only while something is queued, since a pipe with room is always writable and
            // the loop would spin.
            if (input >= 0 && !writes.empty()) {
                inputIndex = static_cast<int>(count);
                fds[count++] = {input, POLLOUT, 0};
            }
            if (!reaped) {
                pidIndex = static_cast<int>(count);
                fds[count++] = {pidfd, POLLIN, 0};
            }
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) {
            std::uint64_t value = 0;
            // Resets the counter to zero, so several pokes before this point cost one wakeup.
            [[maybe_unused]] auto ignored = ::read(wake, &value, sizeof value);
        }
        const auto ready = [&](int index) {
            // Any event counts, POLLHUP and POLLERR included, so that the read or write that
            // follows finds the end of file or the error.
            return index >= 0 && fds[index].revents != 0;
        };
        // Standard error is read before the output, also when only the output is ready: an
        // engine that writes why it stops and then exits must have that text kept before its
        // end of output is reported.
        if (ready(diagnosticIndex) || (ready(outputIndex) && diagnosticIndex >= 0)) {
            readDiagnostic();
        }
        if (ready(outputIndex)) {
            // The handler reads the descriptor itself and runs without the lock. With no handler
            // the output is closed at its first event.
            const auto action = handlers.output ? handlers.output(output) : OutputAction::close;
            std::lock_guard lock(mutex);
            if (action == OutputAction::close) closeQuietly(output);
            if (action == OutputAction::pause) outputPaused = true;
        }
        if (ready(inputIndex)) writeQueued();
        if (ready(pidIndex)) reap();
    }
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
    // The I/O thread keeps the state and goes on until the child is reaped; only the input is
    // closed here, so that the child sees end of input once nobody can write to it.
    closeInput();
}

std::expected<std::shared_ptr<ChildProcess>, std::string> ChildProcess::spawn(
    const SpawnRequest& request, Handlers handlers) {
    ignoreBrokenPipes();
    Pipe input, output, diagnostic;
    if (!input.open() || !output.open() || !diagnostic.open()) return std::unexpected(systemError(errno));

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child performs these actions in the order they are added: the pipe ends must be copied
    // to 0, 1 and 2 before everything above 2 is closed.
    if (request.nullInput)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, diagnostic.write, STDERR_FILENO);
    // Qt, the web engine and libraries open descriptors without close-on-exec; none of them
    // (a listening socket among them) may reach a child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The folder change comes before the exec, so a relative program path is resolved against this
    // folder. An empty folder keeps the application's own.
    if (!request.folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, request.folder.c_str());
    }
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // Group 0 makes the child lead a new group whose id is its own pid; signalGroup and the
    // cleanup below rely on that.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned =
        spawnChild(request, actions, attributes, defaults, POSIX_SPAWN_SETPGROUP, pid);
    if (spawned != 0) return std::unexpected(systemError(spawned));

    auto state = std::make_shared<State>();
    state->pid = pid;
    state->handlers = std::move(handlers);
    // The number still names this child, because nothing has waited for it yet.
    state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->pidfd < 0 || state->wake < 0) {
        // Saved first, as kill and waitpid may overwrite errno. The child is already running, so
        // it is killed and waited for before the error is returned.
        const int error = errno;
        ::kill(-pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        closeQuietly(state->pidfd);
        closeQuietly(state->wake);
        return std::unexpected(systemError(error));
    }
    // The child holds its own copies; keep only the application's ends.
    closeQuietly(input.read);
    // If the application kept these write ends, the output and diagnostic streams would never
    // reach end of file.
    closeQuietly(output.write);
    closeQuietly(diagnostic.write);
    std::swap(state->input, input.write);
    std::swap(state->output, output.read);
    std::swap(state->diagnostic, diagnostic.read);
    // The I/O thread must never block in a read or write, or it would miss the other descriptors.
    // The child's ends are not affected and stay blocking.
    setNonBlocking(state->input);
    setNonBlocking(state->output);
    setNonBlocking(state->diagnostic);
    std::thread([state] { state->run(); }).detach();
    auto child = std::shared_ptr<ChildProcess>(new ChildProcess(std::move(state)));
    // The unused input pipe was created all the same; this has the thread close it, and later
    // writes are refused.
    if (request.nullInput) child->closeInput();
    return child;
}

std::expected<pid_t, int> spawnDetached(const SpawnRequest& request) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                         stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (!request.folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, request.folder.c_str());
    }
    sigset_t defaults;
    // Every signal goes back to its default, where spawn resets only SIGPIPE.
    sigfillset(&defaults);
    pid_t pid = -1;
    // A session of its own detaches the child from the application's terminal and process group.
    const int spawned = spawnChild(request, actions, attributes, defaults, POSIX_SPAWN_SETSID, pid);
    if (spawned != 0) return std::unexpected(spawned);
    // The child outlives any window; only its exit status is collected, so it never lingers
    // as a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

pid_t ChildProcess::pid() const { return state_->pid; }

// True until the exit status has been collected, so a child that has just exited can still count
// as running for a moment.
bool ChildProcess::running() const {
    std::lock_guard lock(state_->mutex);
    return !state_->reaped;
}

// Returns without waiting for the pipe. A `done` of true means the pipe took all the bytes, not
// that the child has read them.
void ChildProcess::write(std::string bytes, std::function<void(bool)> done) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closeInputAsked || state_->input < 0) {
            if (done) done(false);
            return;
        }
        state_->writes.push_back({std::move(bytes), 0, std::move(done)});
    }
    state_->poke();
}

void ChildProcess::closeInput() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closeInputAsked) return;
        state_->closeInputAsked = true;
    }
    state_->poke();
}

// Drops the output and diagnostic streams, so the I/O thread can end after the reap even if a
// descendant still holds them open.
void ChildProcess::closeOutput() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closeOutputAsked) return;
        state_->closeOutputAsked = true;
    }
    state_->poke();
}

void ChildProcess::resumeOutput() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->outputPaused) return;
        state_->outputPaused = false;
    }
    state_->poke();
}

// The lock keeps reap() from closing the pidfd between the check and the call.
bool ChildProcess::signal(int number) {
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return false;
    return ::syscall(SYS_pidfd_send_signal, state_->pidfd, number, nullptr, 0) == 0;
}

// An unreaped child keeps its pid, and so the group id, from being reused. This also reaches
// descendants that stayed in the group.
bool ChildProcess::signalGroup(int number) {
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return false;
    return ::kill(-state_->pid, number) == 0;
}

std::vector<int> openDescriptors(pid_t pid) {
    std::vector<int> out;
    std::error_code error;
    const auto folder = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    // A folder that cannot be opened yields an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        try {
            out.push_back(std::stoi(entry.path().filename().string()));
        } catch (const std::exception&) {
        }
    }
    return out;
}

} // namespace vaveviv::core
