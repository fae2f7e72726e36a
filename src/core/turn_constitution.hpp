#pragma once
// Finding and reading the workspace constitution at the start of a turn. A file that exists
// but cannot be read must tighten the rules, never drop them, so a read failure is reported
// as a reason for the caller to fail closed with.

#include <filesystem>
#include <optional>
#include <string>

#include "domain/types/posture_types.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

// The candidates, relative to the workspace root, in the order they are tried.
inline constexpr std::string_view kConstitutionCandidates[] = {".vaveviv/constitution.json",
                                                               ".zevovadi/constitution.json"};
// A constitution is a short list of path rules; anything larger is refused rather than read.
inline constexpr std::size_t kMaxConstitutionBytes = 1024 * 1024;

struct ConstitutionFile {
    std::filesystem::path path;
    // The whole text, or why it could not be read as UTF-8 text.
    Result<std::string> text;
};

// The first candidate whose metadata can be read, with its text; none when no candidate
// exists. Only that first candidate is read: an unreadable one is not replaced by the next.
std::optional<ConstitutionFile>
read_workspace_constitution_file(const std::filesystem::path& workspace_root);

// The workspace's constitution: none without a candidate file, the parsed rules otherwise,
// and a fail-closed one (every write asks) when the file cannot be read or parsed. Never
// fails.
std::optional<domain::types::RepoConstitution>
load_workspace_constitution(const std::filesystem::path& workspace_root);

} // namespace dz::core
