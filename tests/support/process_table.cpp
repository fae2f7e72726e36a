#include "support/process_table.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace dz::testing {

std::vector<pid_t> processes_with_command_line_containing(std::string_view text) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        // A process that ends between the open and the read makes the read fail with ESRCH;
        // copying the buffer into a stream turns that into an empty line instead of a throw.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::ostringstream read;
        if (in) read << in.rdbuf();
        std::string line = std::move(read).str();
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos) out.push_back(pid);
    }
    return out;
}

bool wait_until_no_process_with(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (processes_with_command_line_containing(text).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace dz::testing
