#pragma once
// The one entry through which the model's file tools reach the workspace.
//
// Tool dispatch hands over a tool name and the call's argument object once its own checks
// (lookup, argument repair, posture, approval) have passed. The dispatcher checks
// cancellation, picks a file tool of the built-in table by exact name, reads its arguments by key
// and runs it inside the workspace: every path is confined first, every changed file is
// recorded in the journal before it changes, and every write is atomic. The outcome is a
// JSON result object or an error text, handed to the model unchanged.
//
// Blocking file work: callers run it on the blocking pool, one call per task. Calls may run
// at the same time; the journal's mutex is the only lock taken, for single record or discard
// steps.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/skill_services.hpp"
#include "domain/types/runtime.hpp"
#include "infrastructure/file_tools/transaction_journal.hpp"
#include "plumbing/result.hpp"

namespace dz::infrastructure {

// A tool's result object (keys written in ascending byte order), or its error text.
using FileToolOutcome = Result<nlohmann::json>;

// What every tool that changes a file's content reports.
struct ChangeSummary {
    // The file relative to the workspace root, "/"-separated.
    std::string relative_path;
    // The unified diff of the change, cut to 3072 bytes plus a marker when longer.
    std::string diff;
    // Counts of the whole change, also when the diff was cut.
    std::size_t lines_added = 0;
    std::size_t lines_removed = 0;
    bool diff_truncated = false;
};

namespace fs_tools {

inline constexpr std::size_t kDiffCapBytes = 3072;
inline constexpr std::string_view kDiffTruncationMarker = "\n...[diff truncated]";
// Folder deletes: how many files and how deep a tree may be collected.
inline constexpr std::size_t kDeleteCollectLimit = 1500;
inline constexpr std::uint32_t kDeleteMaxDepth = 32;

// Runs one file tool. Fails with "Tool execution cancelled by user" when the token is
// cancelled (before the name is looked at) and with "Unsupported filesystem tool '<name>'"
// for a name that is not exactly a file tool's. The skill tools list and load skills
// through `skills`; without it they fail saying so.
FileToolOutcome dispatch_fs_tool_cancellable(std::string_view tool_name, const nlohmann::json& arguments,
                                             const std::filesystem::path& workspace_root, SharedJournal& journal,
                                             const std::optional<domain::types::CancellationToken>& token,
                                             const core::ISkillsIngestor* skills = nullptr);

// The change summary of one file's change from `old_text` to `new_text`.
ChangeSummary summarize_change(const std::filesystem::path& workspace_root, const std::filesystem::path& changed_file,
                               std::string_view old_text, std::string_view new_text);

// A diff kept whole up to 3072 bytes; a longer one cut on a character boundary and marked.
// The flag tells whether it was cut.
std::pair<std::string, bool> cap_diff(std::string diff);

// Appends the paths of every entry below `folder` that is not a folder (files, links, other
// kinds; links are never followed), refusing trees deeper than 32 levels or holding more
// than `limit` such entries. Nothing is changed on disk.
Result<void> collect_delete_targets(const std::filesystem::path& folder, std::vector<std::filesystem::path>& targets,
                                    std::uint32_t depth, std::size_t limit);

// Journal steps of the patch, delete and move tools. `record_patch_change` takes and releases
// the lock itself; the other two are entered with the lock taken and release it.
// Every path is recorded as confined to `root`, the call's workspace root.
std::string record_patch_change(SharedJournal& journal, std::optional<std::uint64_t> group,
                                const std::filesystem::path& path, const std::filesystem::path& root);
std::string record_delete(SharedJournal::Access locked, const std::filesystem::path& path,
                          const std::filesystem::path& root);
// Records the source, then the target (remembering the source), under one new group number.
std::pair<std::string, std::string> record_move(SharedJournal::Access locked, const std::filesystem::path& source,
                                                const std::filesystem::path& target,
                                                const std::filesystem::path& root);

} // namespace fs_tools

} // namespace dz::infrastructure
