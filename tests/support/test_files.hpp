#pragma once
// Reading, writing and inspecting files by path, as many tests do around the code under test.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace dz::testing {

// The whole file as bytes; empty when it cannot be opened.
std::string read_file(const std::filesystem::path& path);

// Replaces the file's bytes with `content`, making its folder first when missing.
void write_file(const std::filesystem::path& path, std::string_view content);

// Permission bits (07777) of the file a path leads to, following links; the path must exist.
mode_t mode_of(const std::filesystem::path& path);

} // namespace dz::testing
