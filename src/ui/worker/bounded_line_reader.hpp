#pragma once
// Reads request lines from a file descriptor within the frame cap.
//
// A line longer than the cap (line feed included) is refused as it streams by: the reader
// never holds more than the cap plus one read buffer, skips the rest of that line, and reads
// the next line normally. A line that is not valid UTF-8 is refused the same way. Both are
// data errors, after which reading goes on; a failed read is not.

#include <cstddef>
#include <string>
#include <vector>

namespace dz::ui::worker {

inline constexpr std::size_t kMaxFrameBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kInputBufferBytes = 8192;
inline constexpr std::size_t kRefusedLinePrefixBytes = 64 * 1024;

struct LineRead {
    enum class Kind { Line, EndOfInput, DataError, ReadError };
    Kind kind = Kind::EndOfInput;
    // The line (with its line feed when it had one), or the error's message.
    std::string text;
    // For a line refused as invalid UTF-8: the line itself; for one refused as too long: its
    // first `kRefusedLinePrefixBytes`. So that the request it holds can still be answered by
    // its id.
    std::string refused_line;
};

class BoundedLineReader {
public:
    // Reads `fd`, which the reader does not own.
    explicit BoundedLineReader(int fd, std::size_t cap = kMaxFrameBytes) : fd_(fd), cap_(cap) {}

    LineRead read_line();

private:
    // Refills the buffer when it is empty; false at the end of input or on a failed read.
    bool fill();

    int fd_;
    std::size_t cap_;
    std::vector<char> buffer_ = std::vector<char>(kInputBufferBytes);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    int read_errno_ = 0;
};

} // namespace dz::ui::worker
