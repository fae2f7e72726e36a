#pragma once
// Finding and reading the workspace constitution at the start of a turn. A file that exists
// but cannot be read must tighten the rules, never drop them, so a read failure is reported
// as a reason for the caller to fail closed with.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace dz::core {

// The candidates, relative to the workspace root, in the order they are tried.
inline constexpr std::string_view kConstitutionCandidates[] = {".vaveviv/constitution.json",
                                                               ".zevovadi/constitution.json"};
// A constitution is a short list of path rules; anything larger is refused rather than read.
inline constexpr std::size_t kMaxConstitutionBytes = 1024 * 1024;

struct ConstitutionFile {
    std::filesystem::path path;
    // The whole text, or why it could not be read as UTF-8 text.
    std::expected<std::string, std::string> text;
};

// The first candidate whose metadata can be read, with its text; none when no candidate
// exists. Only that first candidate is read: an unreadable one is not replaced by the next.
std::optional<ConstitutionFile> read_workspace_constitution_file(const std::filesystem::path& workspace_root);

// "Failed reading constitution (<error>); fail-closed".
std::string constitution_read_failure_reason(std::string_view error);

} // namespace dz::core
