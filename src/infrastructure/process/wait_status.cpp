/*
 * Turns a raw wait status into an exit code, a signal and a stopped flag, testing for a kill
 * first, then a stop, then an exit.
 */
#include "infrastructure/process/wait_status.hpp"

#include <sys/wait.h>

namespace dz::infrastructure::process {

namespace {

constexpr int kSignalExitBase = 128;
constexpr int kHighestSignalExit = 192;

} // namespace

ExitReport decode_wait_status(int status) {
    if (WIFSIGNALED(status) && WTERMSIG(status) != 0) {
        return {kSignalExitBase + WTERMSIG(status), WTERMSIG(status), false};
    }
    if (WIFSTOPPED(status)) return {0, std::nullopt, true};
    ExitReport report{WIFEXITED(status) ? WEXITSTATUS(status) : status, std::nullopt, false};
    // Exit code 137 yields signal 9; 128 and 193 stay plain codes.
    if (report.exit_code > kSignalExitBase && report.exit_code <= kHighestSignalExit) {
        report.signal = report.exit_code - kSignalExitBase;
    }
    return report;
}

} // namespace dz::infrastructure::process
