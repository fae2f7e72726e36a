#pragma once
// Regex replace across the workspace's files, journaled one file at a time: a search that
// writes, so it stands with the file tools and their journal rather than with the searches.

#include <filesystem>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "plumbing/result.hpp"

namespace dz::infrastructure {
class SharedJournal;
}

namespace dz::infrastructure::search_tools {

// Replaces `pattern` by `replacement` ($1, ${1}, $name, ${name}, $$) in every regular file
// `collect_regular_files` finds under `search_path`, recording each changed file in the
// journal first (one transaction per file) and writing it atomically; a dry run only counts.
// The result is {dryRun, errors, files: [{matches, path}], filesMatched, success,
// totalReplacements}. Fails only with "Invalid regex '<pattern>': <error>".
Result<nlohmann::json> batch_replace_regex_files(const std::filesystem::path& workspace_root,
                                                 const std::filesystem::path& search_path, std::string_view pattern,
                                                 std::string_view replacement, bool dry_run, SharedJournal& journal);

} // namespace dz::infrastructure::search_tools
