#pragma once
// Carrying a started child run to its end: two pipe readers move its output into the run
// console and feed whole lines to preview detection; the exit waiter waits for the shell on
// its pidfd, then for the readers, records the exit code and a termination message,
// diagnoses a failure and sets the final state. Each runs on a thread of its own; none is
// awaited by the start.
#include <memory>
#include <string>

#include "infrastructure/process/child_process.hpp"
#include "infrastructure/project_runner/project_runner_internal.hpp"

namespace dz::infrastructure {

// Starts the readers of the child's pipes and its exit waiter.
void start_child_supervision(const SharedHandle& shared,
                             std::shared_ptr<process::ChildProcess> child,
                             std::shared_ptr<ChildRunControl> control, std::string command);

// Reaps a child whose start was aborted (it was sent SIGKILL), and what its group left.
void reap_aborted_child(std::shared_ptr<process::ChildProcess> child);

// The console line for a run ended by `signal`.
std::string termination_message(int signal);

// Feeds bytes read from one pipe to the console: whole UTF-8 characters appended as soon as
// they decode, an unfinished character kept for the next read, an invalid sequence shown as
// U+FFFD; whole lines handed to preview detection.
class PipeTextDecoder {
public:
    struct Piece {
        // Text for the console (may be empty).
        std::string text;
        // Whole lines for preview detection (may be empty).
        std::string lines;
    };
    Piece feed(std::string_view bytes);
    // At the end of the stream: what is pending, and the unfinished last line.
    Piece finish();

private:
    std::string pending_;
    std::string line_;
};

} // namespace dz::infrastructure
