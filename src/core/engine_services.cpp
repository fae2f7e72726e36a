#include "core/engine_services.hpp"

#include <unistd.h>

#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "plumbing/atomic_write.hpp"

namespace dz::core {

void write_warning_to_stderr(std::string_view line) {
    // One write, so that lines of concurrent engines do not interleave mid-line.
    std::string text(line);
    text.push_back('\n');
    (void)plumbing::write_all(STDERR_FILENO, text);
}

bool sleep_on_token(std::chrono::milliseconds delay, const std::optional<domain::types::CancellationToken>& token) {
    if (token) return token->wait_for(delay);
    std::this_thread::sleep_for(delay);
    return false;
}

} // namespace dz::core
