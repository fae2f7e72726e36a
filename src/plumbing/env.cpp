#include "plumbing/env.hpp"

#include <cstdlib>

namespace dz::plumbing::env {

std::optional<std::string> get(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Reader process() { return &get; }

} // namespace dz::plumbing::env
