/*
 * Walks a colon-separated search path from left to right and returns the first regular file this
 * process may execute.
 */
#include "infrastructure/process/program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace dz::infrastructure::process {

bool is_executable_file(const std::filesystem::path& path) {
    struct stat metadata {};
    // A folder can also pass the X_OK test, so the file type is checked first.
    if (::stat(path.c_str(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name, std::string_view search_path) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (;;) {
        const std::size_t colon = search_path.find(':');
        const std::string_view entry = search_path.substr(0, colon);
        // Empty and relative entries are skipped, as they would depend on the current folder:
        // "bin::/usr/bin" tries only /usr/bin.
        if (!entry.empty() && entry.front() == '/') {
            auto candidate = std::filesystem::path(std::string(entry)) / std::string(name);
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        search_path.remove_prefix(colon + 1);
    }
}

} // namespace dz::infrastructure::process
