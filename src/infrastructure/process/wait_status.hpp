#pragma once
// What a child's raw wait status means to a caller that reports an exit code: a child killed
// by signal n counts as exit code 128 + n, as a shell reports it, and an exit code from 129 to
// 192 (a shell whose own child was killed) is read back as that signal.

#include <optional>

namespace dz::infrastructure::process {

struct ExitReport {
    int exit_code = 0;
    // The signal that ended the child, or that its shell reports through its exit code.
    std::optional<int> signal;
    // Whether the child was stopped (job control) rather than ended; no exit code then.
    bool stopped = false;
};

ExitReport decode_wait_status(int status);

} // namespace dz::infrastructure::process
