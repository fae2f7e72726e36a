#include "plumbing/env.hpp"

#include <cstdlib>

extern char** environ;

namespace dz::plumbing::env {

std::optional<std::string> get(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Reader process() { return &get; }

std::vector<std::string> process_entries() {
    std::vector<std::string> entries;
    for (char** it = environ; it != nullptr && *it != nullptr; ++it) entries.emplace_back(*it);
    return entries;
}

} // namespace dz::plumbing::env
