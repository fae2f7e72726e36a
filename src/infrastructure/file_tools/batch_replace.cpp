#include "infrastructure/file_tools/batch_replace.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/git_guard/git_pointer_files.hpp"
#include "infrastructure/search/search_tools_internal.hpp"
#include "infrastructure/file_tools/transaction_journal.hpp"
#include "plumbing/regex.hpp"

namespace dz::infrastructure::search_tools {

using path_bytes::canonicalize_allowing_missing;
using path_bytes::normalize_path_lexically;
using path_bytes::path_text;
using path_bytes::strip_path_prefix;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kBatchReplaceTool = "batch_replace_regex";

std::string limit_skip_message(std::string_view relative) {
    return fmt::format("Skipped '{}': regular expression match limit exceeded", relative);
}

std::string relative_to_root(const fs::path& file, const fs::path& canonical_root, const fs::path& given_root) {
    if (auto rest = strip_path_prefix(file, canonical_root)) return path_text(*rest);
    if (auto rest = strip_path_prefix(file, given_root)) return path_text(*rest);
    return path_text(file);
}

} // namespace

Result<json> batch_replace_regex_files(const fs::path& workspace_root, const fs::path& search_path,
                                       std::string_view pattern, std::string_view replacement, bool dry_run,
                                       SharedJournal& journal) {
    // The pattern comes from the model: it runs under match and depth limits, and a batch
    // cannot be cancelled, so a runaway pattern must end by itself.
    plumbing::RegexOptions options;
    options.untrusted = true;
    auto compiled = plumbing::Regex::compile(pattern, options);
    if (!compiled) {
        return std::unexpected(Error::text(fmt::format("Invalid regex '{}': {}", pattern, compiled.error().message)));
    }
    const plumbing::Regex& regex = *compiled;
    const plumbing::RegexTemplate replacement_template(replacement);

    const fs::path canonical_root =
        canonicalize_allowing_missing(workspace_root).value_or(normalize_path_lexically(workspace_root));

    std::vector<fs::path> files;
    collect_regular_files(search_path, files, 0, std::nullopt);

    json records = json::array();
    json errors = json::array();
    std::uint64_t total = 0;
    std::string replaced;
    for (const fs::path& file : files) {
        if (!verify_model_path_access(file)) continue;
        // Read and written through the file's folder opened once beneath the root: a folder on
        // the way swapped for a link after the walk found the file cannot redirect either.
        auto confined = ConfinedFile::open(workspace_root, file, false);
        if (!confined) continue;
        auto text = confined->read_text(kSearchReadLimit);
        if (!text) continue;
        auto count = regex.try_count(*text);
        const std::string relative = relative_to_root(file, canonical_root, workspace_root);
        if (!count) {
            errors.push_back(limit_skip_message(relative));
            continue;
        }
        if (*count == 0) continue;

        if (!dry_run) {
            // The new text is made before the file is recorded, so a file the pattern cannot
            // finish on leaves no record behind.
            auto changed = regex.try_replace_all_into(*text, replacement_template, replaced);
            if (!changed) {
                errors.push_back(limit_skip_message(relative));
                continue;
            }
            if (auto pointer = git_pointer_files::refuse_pointer_outside(workspace_root, file, replaced); !pointer) {
                errors.push_back(std::move(pointer.error().message));
                continue;
            }
            // One transaction per file, without a group: the batch is undone per file or per
            // turn. The lock is held for the record alone.
            (void)journal.lock()->record(kBatchReplaceTool, file, std::nullopt, workspace_root);
            if (auto written = confined->write_atomic(replaced); !written) {
                errors.push_back(fmt::format("Failed writing '{}': {}", relative, written.error().message));
                continue;
            }
        }
        json record = json::object();
        record["matches"] = static_cast<std::uint64_t>(*count);
        record["path"] = relative;
        records.push_back(std::move(record));
        total += *count;
    }

    json result = json::object();
    result["dryRun"] = dry_run;
    result["errors"] = errors;
    result["filesMatched"] = static_cast<std::uint64_t>(records.size());
    result["files"] = std::move(records);
    result["success"] = errors.empty();
    result["totalReplacements"] = total;
    return result;
}

} // namespace dz::infrastructure::search_tools
