#pragma once
// The engine's one way to start a program: posix_spawn of an absolute path (never a PATH
// search), in a given folder, with a chosen environment, standard streams from the null
// device or close-on-exec pipes, every other descriptor closed, default signal handling and
// an empty signal mask. By default the child leads a new session, so it and everything it
// starts form one process group that can be stopped as a whole (process_group.hpp).
//
// Waiting is done on a pidfd, which lets a caller wait for the exit, its own wake-up
// descriptor and a deadline in one poll, and needs no SIGCHLD handler.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/process/environment_block.hpp"
#include "plumbing/result.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure::process {

enum class InputMode : std::uint8_t { Null, Pipe, Inherit };
enum class OutputMode : std::uint8_t { Pipe, Null, Inherit };

struct SpawnRequest {
    // An absolute path, run as given.
    std::string program;
    // The arguments after the program name (argv[0] is the program path).
    std::vector<std::string> arguments;
    // The folder the child starts in; empty keeps the engine's.
    std::filesystem::path working_folder;
    // The child's whole environment; none passes the engine's own.
    std::optional<EnvironmentBlock> environment;
    InputMode stdin_mode = InputMode::Null;
    OutputMode stdout_mode = OutputMode::Pipe;
    OutputMode stderr_mode = OutputMode::Pipe;
    // The child leads a new session and process group whose id is its process id.
    bool new_session = true;
};

class ChildProcess {
public:
    // Starts the child. The error message is the system's text for the failure ("No such
    // file or directory" for a missing working folder or program).
    static Result<ChildProcess> spawn(const SpawnRequest& request);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child that has not been reaped is killed and reaped, so dropping a handle never
    // leaves a running process or a zombie behind.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The process group the child leads, when it was started in a new session.
    std::optional<pid_t> process_group() const;

    // Becomes readable when the child has ended (poll for POLLIN).
    int pidfd() const { return pidfd_.get(); }
    // The engine's ends of the pipes; invalid for streams that are not piped. Callers may
    // close them early by resetting.
    plumbing::UniqueFd& stdin_pipe() { return stdin_; }
    plumbing::UniqueFd& stdout_pipe() { return stdout_; }
    plumbing::UniqueFd& stderr_pipe() { return stderr_; }

    // Blocks until the child ends and reaps it; the raw wait status. The error is the
    // system's text. After a successful reap, later calls give the same status.
    Result<int> wait();
    // Reaps the child if it has ended; none while it still runs.
    Result<std::optional<int>> try_wait();
    bool reaped() const { return status_.has_value(); }
    std::optional<int> wait_status() const { return status_; }

    // Sends a signal to the child alone (not its group); nothing once it has been reaped.
    void signal(int signal_number) const;

private:
    ChildProcess() = default;
    void release() noexcept;

    pid_t pid_ = -1;
    bool leads_group_ = false;
    std::optional<int> status_;
    plumbing::UniqueFd pidfd_;
    plumbing::UniqueFd stdin_;
    plumbing::UniqueFd stdout_;
    plumbing::UniqueFd stderr_;
};

// The system's text for an errno value ("No such file or directory").
std::string system_error_text(int error_number);

} // namespace dz::infrastructure::process
