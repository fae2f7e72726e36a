#pragma once
// The git methods of the source-control window. Every outcome is a result object
// (failures carry "ok": false and a sentence in "error"); nothing is a protocol error.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/git_rpc/git_command.hpp"

namespace dz::ui::git_rpc {

inline constexpr std::uint64_t kGitShowDefaultLimit = 65536;
inline constexpr std::uint64_t kGitShowMaxLimit = 524288;
inline constexpr std::uint64_t kUntrackedDiffMaxBytes = 524288;
inline constexpr std::string_view kGitLogFormat = "--format=%H%x1f%h%x1f%s%x1f%an%x1f%cr%x1f%D";

// One function per method, each a `GitMethod` (params: an object). Every method but the log,
// show, branch list, init and setup acceptance first answers a refusal while the repository's
// git setup waits for review, and "Not a Git repository." outside one.
nlohmann::json answer_git_log(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_show(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_branch_list(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_init(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_accept_setup(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_put_back_setup(const std::filesystem::path& root, const nlohmann::json& params);
// The files of the git setup change held for `root`, for the user to review: [{path (relative
// to the workspace when inside it), change ("added", "removed", "changed"), diff (of a text
// file; empty otherwise)}]; empty when nothing is held.
nlohmann::json held_setup_changes_json(const std::filesystem::path& root);
nlohmann::json answer_git_stage(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_unstage(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_discard(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_commit(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_push(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_pull(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_fetch(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_sync(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_stash(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_stash_pop(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_checkout(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_generate_commit_message(const std::filesystem::path& root, const nlohmann::json& params);

// {"ok","isGitRepo","branch"}; runs no init in an existing repository.
nlohmann::json init_git_repository(const std::filesystem::path& root);

// The diff of one path (staged or not); an untracked text file of at most 512 KiB shows as
// added whole. The caller has checked the repository and the path.
std::string read_git_diff_for_path(const std::filesystem::path& root, const std::string& path, bool staged);

// {"ok": true, "message"} from the status, or {"ok": false, "error": "No changes to summarize."}.
nlohmann::json generate_commit_message(const std::filesystem::path& root);

// {"ok": false, "error"} for a failure (its text, else git's stderr, else stdout, trimmed),
// else {"ok": true, "summary": trimmed stdout}.
nlohmann::json git_command_result(const CommandOutcome& outcome);

// One log line split at 0x1F; none with fewer than 5 fields.
std::optional<nlohmann::json> parse_git_log_record(std::string_view line, bool is_head);

// After an `add -A`: unstages every newly added path the credential check refuses (a `.env`
// must never be published by accident) and names them.
std::vector<std::string> unstage_sensitive_additions(const std::filesystem::path& root);

} // namespace dz::ui::git_rpc
