#pragma once
// Feeding a pipe from a thread of its own: an input larger than the pipe holds waits for the
// reader, which runs on the test's thread.

#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>

namespace dz::testing {

// Writes `input` to `fd` and closes it, from a thread the caller joins.
inline std::thread feed_pipe(int fd, const std::string& input) {
    return std::thread([fd, &input] {
        std::string_view rest = input;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
}

} // namespace dz::testing
