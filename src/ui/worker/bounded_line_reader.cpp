/*
 * Cuts a byte stream into lines through one fixed buffer that `fill` loads and `read_line`
 * consumes. The bytes between `begin_` and `end_` are read but not yet handed out, and they carry
 * over to the next call. `fill` leaves a failed read in `read_errno_`, which is how `read_line`
 * tells it from the end of input.
 */
#include "ui/worker/bounded_line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "plumbing/os_error.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui::worker {

namespace {

// The refusal of a line too long, with the start of it that was read.
LineRead too_long(std::size_t cap, std::string start) {
    if (start.size() > kRefusedLinePrefixBytes) start.resize(kRefusedLinePrefixBytes);
    return {LineRead::Kind::DataError, fmt::format("JSONL frame exceeds {} byte cap", cap), std::move(start)};
}

} // namespace

bool BoundedLineReader::fill() {
    if (begin_ < end_) return true;
    // Only an empty buffer is refilled, so no unread byte is overwritten.
    begin_ = end_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) return false;
        // A signal interrupted the read before any data came; it is simply tried again.
        if (errno == EINTR) continue;
        read_errno_ = errno;
        return false;
    }
}

LineRead BoundedLineReader::read_line() {
    std::string line;
    for (;;) {
        if (!fill()) {
            if (read_errno_ != 0) {
                // Clearing the stored error lets the next call read again instead of reporting the
                // old one.
                const int error = std::exchange(read_errno_, 0);
                return {LineRead::Kind::ReadError, plumbing::os_error_text(error), {}};
            }
            if (line.empty()) return {LineRead::Kind::EndOfInput, {}, {}};
            break;  // a last line without a line feed is still a line
        }
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        if (const void* feed = std::memchr(start, '\n', available)) {
            const std::size_t take = static_cast<std::size_t>(static_cast<const char*>(feed) - start) + 1;
            // Consumed before the cap is checked, so after a refusal the next call starts on the
            // following line.
            begin_ += take;
            // `take` counts the line feed: with a cap of 10, nine bytes and the feed fit, ten and
            // the feed do not.
            if (line.size() + take > cap_) {
                // The inner minimum stops the subtraction from wrapping: with 65000 bytes held 536
                // more are kept, with 70000 none.
                line.append(start, std::min(take, kRefusedLinePrefixBytes - std::min(line.size(), kRefusedLinePrefixBytes)));
                return too_long(cap_, std::move(line));
            }
            line.append(start, take);
            break;
        }
        if (line.size() + available <= cap_) {
            line.append(start, available);
            begin_ = end_;
            continue;
        }
        // Too long: skip to the end of this line, keeping only its start.
        line.append(start, std::min(available, kRefusedLinePrefixBytes - std::min(line.size(), kRefusedLinePrefixBytes)));
        begin_ = end_;
        while (fill()) {
            const char* rest = buffer_.data() + begin_;
            if (const void* feed = std::memchr(rest, '\n', end_ - begin_)) {
                begin_ += static_cast<std::size_t>(static_cast<const char*>(feed) - rest) + 1;
                break;
            }
            begin_ = end_;
        }
        read_errno_ = 0;  // a failed read while skipping is not reported on its own
        return too_long(cap_, std::move(line));
    }
    // Checked on the whole line, since one character may be split between two reads.
    if (!plumbing::utf8::is_valid(line)) {
        return {LineRead::Kind::DataError, "stream did not contain valid UTF-8", std::move(line)};
    }
    return {LineRead::Kind::Line, std::move(line), {}};
}

} // namespace dz::ui::worker
