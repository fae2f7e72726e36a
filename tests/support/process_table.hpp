#pragma once
// Looking for processes by their command line in the machine's process table, for tests
// that check what a command left running.

#include <sys/types.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace dz::testing {

// Processes whose command line (arguments joined by spaces) contains `text`, this process
// excepted. Processes that end while the table is read are skipped.
std::vector<pid_t> processes_with_command_line_containing(std::string_view text);

// Waits until no process's command line contains `text`, for at most `limit`; true when
// none is left.
bool wait_until_no_process_with(std::string_view text, std::chrono::milliseconds limit);

} // namespace dz::testing
