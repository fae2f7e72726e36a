#pragma once
// The program's two output streams.
//
// Standard output carries results: answers, listings, reports and summaries, so that a
// pipe or a file gets exactly those. Standard error carries what people watch or need to
// know beside them: progress lines, warnings and failure messages. Pool threads write
// progress while the main thread may be printing too; every write goes through one mutex
// per stream and is flushed at once, so each line arrives whole.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace dz::ui::console {

enum class Stream : std::uint8_t { Out, Err };

// Whether the stream is a terminal (a person reads it), unless a test pretends otherwise.
bool is_terminal(Stream stream);

// While alive, `is_terminal` answers `terminal` for both streams. Only tests use it.
class ScopedTerminalPretence {
public:
    explicit ScopedTerminalPretence(bool terminal);
    ~ScopedTerminalPretence();
    ScopedTerminalPretence(const ScopedTerminalPretence&) = delete;
    ScopedTerminalPretence& operator=(const ScopedTerminalPretence&) = delete;

private:
    std::optional<bool> previous_;
};

// The lock that keeps each standard-output write whole.
std::mutex& stdout_mutex();

// Writes the text to standard output under the lock, then flushes it. When the output does
// not take it (a full disk, a closed pipe), the process ends at once with status 1 after
// "write error: <reason>" on standard error.
void write_stdout(std::string_view text);
// Writes the text to standard error under its own lock, then flushes it.
void write_stderr(std::string_view text);

// Ends the process with `status` now: flushes both streams and leaves without running
// destructors or waiting for background work, which may still hold locks or block.
[[noreturn]] void exit_now(int status);

} // namespace dz::ui::console
