#pragma once
// The application's one process runner. A child starts with posix_spawn in its own process
// group, in the folder and with exactly the environment given, its three standard streams on
// close-on-exec pipes and no other descriptor of the application. One I/O thread per child
// watches the non-blocking descriptors and a pidfd: it hands output to its handlers, writes
// queued input in order, and reaps the child whatever becomes of the handle, so no child is left
// a zombie. Only that thread closes the descriptors it watches, so a descriptor number is never
// reused under a pending read.

#include <sys/types.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

struct SpawnRequest {
    std::string program; // an absolute path; no search
    std::vector<std::string> arguments; // after the program name
    std::string folder; // the working folder
    std::map<std::string, std::string> environment; // the whole environment
    // Standard input from /dev/null instead of a pipe, for a child that must never wait for
    // input; write() then reports every write as not written.
    bool nullInput = false;
};

class ChildProcess {
public:
    enum class OutputAction { keep, pause, close };

    struct Handlers {
        // Standard output is readable (or at its end): read it from `fd`, which is
        // non-blocking. `pause` stops watching it until resumeOutput(), so a reader that is
        // behind leaves the engine blocked on its pipe; `close` closes it.
        std::function<OutputAction(int fd)> output;
        // Bytes written on standard error.
        std::function<void(std::string_view bytes)> diagnostic;
        // The child was reaped: its exit status, or the number of the signal that ended it.
        std::function<void(int status)> exited;
    };

    // Starts the child; the error is the system's description of why it could not start.
    static std::expected<std::shared_ptr<ChildProcess>, std::string> spawn(
        const SpawnRequest& request, Handlers handlers);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const;
    // Whether the child has not been reaped yet.
    bool running() const;

    // Queues `bytes` for standard input after every earlier write; `done` runs on the I/O thread
    // with true once all of them were written, false when the write failed or was abandoned.
    void write(std::string bytes, std::function<void(bool written)> done);
    // Abandons queued writes and closes standard input: the child sees end of input.
    void closeInput();
    // Stops reading standard output and standard error and closes both.
    void closeOutput();
    // Watches standard output again after its handler paused it.
    void resumeOutput();

    // Signals the child through its pidfd; false once it was reaped.
    bool signal(int number);
    // Signals the child's whole process group while the child is unreaped (its group id cannot
    // be reused before that); false once it was reaped.
    bool signalGroup(int number);

    struct State;

private:
    explicit ChildProcess(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Starts `request.program` detached, for a program that outlives the window that asked for it
// (a terminal, the relaunched application): in a session of its own, its standard streams on
// /dev/null, every signal at its default and none of the application's other descriptors. Only
// its exit status is collected, so it never lingers as a zombie. The error is the system's
// error number.
std::expected<pid_t, int> spawnDetached(const SpawnRequest& request);

// The fd numbers open in process `pid`, from /proc; empty when they cannot be read.
std::vector<int> openDescriptors(pid_t pid);

} // namespace vaveviv::core
