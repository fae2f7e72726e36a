/*
 * Copies the process environment into a map and answers simple questions about variables and
 * paths. The path tests ask the file system anew on each call, so an answer can be out of date by
 * the time it is used.
 */
#include "VavevivCodeCore/foundation/Environment.hpp"

#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace vaveviv::core {

Environment processEnvironment() {
    Environment out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        // An entry without "=" is skipped. The split is at the first "=", so "A=b=c" gives "A" the
        // value "b=c"; emplace keeps the first of two equal names.
        if (equals == std::string_view::npos) continue;
        out.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return out;
}

const std::string* nonEmptyVariable(const Environment& environment, std::string_view name) {
    auto found = environment.find(std::string(name));
    if (found == environment.end() || found->second.empty()) return nullptr;
    // Points into the map, so it is valid only while that entry lives.
    return &found->second;
}

bool isExecutableFile(const std::string& path) {
    struct stat info{};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

bool fileExists(const std::string& path) {
    struct stat info{};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool isReadableFile(const std::string& path) {
    struct stat info{};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

} // namespace vaveviv::core
