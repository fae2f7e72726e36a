/*
 * Builds the file actions and attributes for one posix_spawn call, then wraps the new child in a
 * handle that owns its pid, its pidfd and the parent's pipe ends. The handle reaps the child once:
 * wait() and try_wait() store the raw status in `status_`, and signal() and release() read that to
 * know whether the pid is still theirs to use. A handle dropped or overwritten before that kills
 * the child and reaps it.
 */
#include "infrastructure/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "infrastructure/process/process_group.hpp"

extern char** environ;

namespace dz::infrastructure::process {

namespace {

using plumbing::UniqueFd;

// The attribute and file-action objects of one spawn, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    // Each flag is set only after its init call succeeded, so the destructor never destroys an
    // uninitialised object.
    bool actions_ready = false;
    bool attributes_ready = false;

    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attributes_ready) posix_spawnattr_destroy(&attributes);
    }
};

// Both ends stay empty unless the stream's mode is Pipe; whatever end is not moved out closes with
// this object.
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

int make_pipe(Pipe& pipe) {
    int fds[2];
    // pipe2 sets close-on-exec as the pipe is created, so a child started by another thread in
    // between cannot inherit the ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    pipe.read_end.reset(fds[0]);
    pipe.write_end.reset(fds[1]);
    return 0;
}

// Adds the file action that gives the child's descriptor `target` its stream. Returns an
// errno value (0 on success).
int add_output(posix_spawn_file_actions_t& actions, OutputMode mode, int target, Pipe& pipe) {
    switch (mode) {
    // With no file action the child simply keeps the descriptor it inherits.
    case OutputMode::Inherit: return 0;
    case OutputMode::Null:
        return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
    case OutputMode::Pipe:
        if (int err = make_pipe(pipe)) return err;
        // dup2 clears close-on-exec on the child's copy only.
        return posix_spawn_file_actions_adddup2(&actions, pipe.write_end.get(), target);
    }
    return 0;
}

// The mirror of add_output: the child gets the read end, and the write end stays with the parent.
int add_input(posix_spawn_file_actions_t& actions, InputMode mode, Pipe& pipe) {
    switch (mode) {
    case InputMode::Inherit: return 0;
    case InputMode::Null:
        return posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    case InputMode::Pipe:
        if (int err = make_pipe(pipe)) return err;
        return posix_spawn_file_actions_adddup2(&actions, pipe.read_end.get(), STDIN_FILENO);
    }
    return 0;
}

Error spawn_error(int error_number) { return Error::text(system_error_text(error_number)); }

} // namespace

std::string system_error_text(int error_number) { return std::system_category().message(error_number); }

Result<ChildProcess> ChildProcess::spawn(const SpawnRequest& request) {
    SpawnSetup setup;
    if (int err = posix_spawn_file_actions_init(&setup.actions)) return std::unexpected(spawn_error(err));
    setup.actions_ready = true;
    if (int err = posix_spawnattr_init(&setup.attributes)) return std::unexpected(spawn_error(err));
    setup.attributes_ready = true;

    auto& actions = setup.actions;
    // The folder first, so that a missing folder is what the spawn reports.
    if (!request.working_folder.empty()) {
        if (int err = posix_spawn_file_actions_addchdir_np(&actions, request.working_folder.c_str())) {
            return std::unexpected(spawn_error(err));
        }
    }
    Pipe in, out, err_pipe;
    if (int err = add_input(actions, request.stdin_mode, in)) return std::unexpected(spawn_error(err));
    if (int err = add_output(actions, request.stdout_mode, STDOUT_FILENO, out)) {
        return std::unexpected(spawn_error(err));
    }
    if (int err = add_output(actions, request.stderr_mode, STDERR_FILENO, err_pipe)) {
        return std::unexpected(spawn_error(err));
    }
    // Descriptors another thread opened without close-on-exec must not leak into the child
    // (a leaked pipe end would keep some other command's output open).
    if (int err = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) return std::unexpected(spawn_error(err));

    // The two signal sets filled in below take effect only with these flags.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (request.new_session) flags |= POSIX_SPAWN_SETSID;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // The engine ignores SIGPIPE; the child gets every signal back at its default.
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (int err = posix_spawnattr_setflags(&setup.attributes, flags)) return std::unexpected(spawn_error(err));

    // The pointers borrow the request's strings, which outlive the spawn call. Program "/bin/ls"
    // with the one argument "-l" gives three entries: the path, "-l" and the terminating null.
    std::vector<char*> argv;
    argv.reserve(request.arguments.size() + 2);
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const auto& arg : request.arguments) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // Declared outside the `if` because `env` may point into it until posix_spawn returns.
    std::vector<const char*> envp;
    char* const* env = environ;
    if (request.environment) {
        envp = request.environment->pointers();
        env = const_cast<char* const*>(envp.data());
    }

    // Done before the spawn, so this process is already the reaper when the child's own
    // descendants can first be orphaned.
    if (request.new_session) prepare_for_process_groups();

    ChildProcess child;
    if (int err = ::posix_spawn(&child.pid_, request.program.c_str(), &actions, &setup.attributes,
                                argv.data(), env)) {
        // After a failed spawn the pid's content is unspecified; -1 keeps the destructor from
        // killing or waiting for an unrelated process.
        child.pid_ = -1;
        return std::unexpected(spawn_error(err));
    }
    child.leads_group_ = request.new_session;
    // The child has not been reaped yet, so its pid cannot have passed to another process, even if
    // it has already ended.
    child.pidfd_.reset(::pidfd_open(child.pid_, 0));
    if (!child.pidfd_) {
        int err = errno;
        // The destructor kills and reaps it: a child we cannot wait for is not started.
        return std::unexpected(spawn_error(err));
    }
    // For a stream that is not piped the source is empty, and so the member stays invalid.
    child.stdin_ = std::move(in.write_end);
    child.stdout_ = std::move(out.read_end);
    child.stderr_ = std::move(err_pipe.read_end);
    // The child's ends close here, so end of file arrives when the child's copies close.
    return child;
}

// The source is left with pid -1 and no status, so its destructor does nothing and one handle
// alone stays responsible for the child. Moving an optional would leave the source engaged, hence
// the exchange.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      leads_group_(other.leads_group_),
      status_(std::exchange(other.status_, std::nullopt)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

// Overwriting a handle whose child was not reaped kills that child and waits for it first. The
// self-check keeps a self-assignment from doing this to its own child.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        leads_group_ = other.leads_group_;
        status_ = std::exchange(other.status_, std::nullopt);
        pidfd_ = std::move(other.pidfd_);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() noexcept {
    // Once a status is stored the pid may belong to another process, so it must not be signalled
    // or waited for again.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught or ignored, so this wait is for the kernel to end the child;
        // only an interrupted call is repeated.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    status_.reset();
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    pidfd_.reset();
}

// A session leader's group id equals its pid. The answer stays available after the child was
// reaped, so a caller can still stop the members left behind.
std::optional<pid_t> ChildProcess::process_group() const {
    if (pid_ <= 0 || !leads_group_) return std::nullopt;
    return pid_;
}

Result<int> ChildProcess::wait() {
    // A reaped child cannot be waited for twice, so later calls answer from the stored status.
    if (status_) return *status_;
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(pid_, &status, 0);
        if (got == pid_) break;
        if (got < 0 && errno == EINTR) continue;
        return std::unexpected(Error::text(system_error_text(got < 0 ? errno : ECHILD)));
    }
    // Stored raw, to be decoded with the WIFEXITED family: on Linux an exit code of 3 is kept as
    // 768.
    status_ = status;
    return status;
}

Result<std::optional<int>> ChildProcess::try_wait() {
    if (status_) return status_;
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(pid_, &status, WNOHANG);
        // Zero from waitpid means the child still runs: a success holding no status, distinct from
        // the error result.
        if (got == 0) return std::optional<int>();
        if (got == pid_) break;
        if (got < 0 && errno == EINTR) continue;
        return std::unexpected(Error::text(system_error_text(got < 0 ? errno : ECHILD)));
    }
    status_ = status;
    return status_;
}

void ChildProcess::signal(int signal_number) const {
    // The pidfd names this very child, whatever becomes of the pid number. The result is ignored,
    // so a child that has just ended is no error.
    if (pid_ > 0 && !status_) ::pidfd_send_signal(pidfd_.get(), signal_number, nullptr, 0);
}

} // namespace dz::infrastructure::process
