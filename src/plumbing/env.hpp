#pragma once
// Reading environment variables through a function that tests can replace.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dz::plumbing::env {

// Gives a variable's raw bytes, or nothing when it is unset. Callers that need text check
// the bytes themselves (valid UTF-8, not empty), as their rules say.
using Reader = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> get(const std::string& name);
Reader process();

// The process environment's entries ("NAME=value", as the process holds them), in order.
// For the few callers that must look at every variable rather than read one by name.
std::vector<std::string> process_entries();

} // namespace dz::plumbing::env
