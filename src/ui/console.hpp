#pragma once
// The program's two output streams.
//
// Standard output carries results and, during a turn, progress lines that pool threads write
// while the main thread may be printing too; every write to it goes through one mutex and
// is flushed at once, so each line arrives whole. Standard error carries failure messages.

#include <mutex>
#include <string_view>

namespace dz::ui::console {

// The lock that keeps each standard-output write whole.
std::mutex& stdout_mutex();

// Writes the text to standard output under the lock, then flushes it.
void write_stdout(std::string_view text);
// Writes the text to standard error and flushes it.
void write_stderr(std::string_view text);

// Ends the process with `status` now: flushes both streams and leaves without running
// destructors or waiting for background work, which may still hold locks or block.
[[noreturn]] void exit_now(int status);

} // namespace dz::ui::console
