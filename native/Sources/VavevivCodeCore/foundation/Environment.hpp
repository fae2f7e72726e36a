#pragma once
// Process environments as the application hands them around: read once, passed in, so that
// every decision that depends on a variable can be tested with a map.

#include <map>
#include <string>
#include <string_view>

namespace vaveviv::core {

using Environment = std::map<std::string, std::string>;

// This process's environment.
Environment processEnvironment();

// The value of `name` when present and not empty.
const std::string* nonEmptyVariable(const Environment& environment, std::string_view name);

// Whether `path` names a regular file with an execute bit (links followed).
bool isExecutableFile(const std::string& path);
// Whether anything exists at `path` (links followed).
bool fileExists(const std::string& path);
// Whether `path` names a file this process can read.
bool isReadableFile(const std::string& path);

} // namespace vaveviv::core
