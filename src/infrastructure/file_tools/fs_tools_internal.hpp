#pragma once
// What the file tools share behind the dispatcher: the call they run in, the rules by which
// arguments are read, the result fields of a change, and one entry per tool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/file_tools/fs_tools.hpp"

namespace dz::infrastructure::fs_tools::detail {

// One tool call: its arguments and where it runs.
struct ToolCall {
    const nlohmann::json& arguments;
    const std::filesystem::path& root;
    SharedJournal& journal;
    const std::optional<domain::types::CancellationToken>& token;
    // Skill discovery for the skill tools; may be absent.
    const core::ISkillsIngestor* skills = nullptr;

    bool cancelled() const { return token && token->is_cancelled(); }
};

// ---------------------------------------------------------------------------------------
// Argument kinds. A value of another JSON type counts as absent, so an optional key falls
// back to its default and a required key fails with its "Missing" text.

// A JSON string, as it is.
std::optional<std::string_view> text_argument(const nlohmann::json& arguments, std::string_view key);
// A JSON integer of at least 0, stored signed or unsigned; 5.0, 1e2 and -1 count as absent.
std::optional<std::uint64_t> integer_argument(const nlohmann::json& arguments, std::string_view key);
std::optional<bool> boolean_argument(const nlohmann::json& arguments, std::string_view key);
// The array under `key`, or null.
const nlohmann::json* array_argument(const nlohmann::json& arguments, std::string_view key);

// "Missing '<key>'".
Error missing_argument(std::string_view key);
Result<std::string_view> required_text(const nlohmann::json& arguments, std::string_view key);
Result<std::uint64_t> required_integer(const nlohmann::json& arguments, std::string_view key);

// ---------------------------------------------------------------------------------------
// Results

// {"success": true, "path": <path>} plus the change-summary fields.
nlohmann::json change_result(const std::filesystem::path& path, const ChangeSummary& summary);
// Adds relativePath, diff, linesAdded, linesRemoved and diffTruncated.
void add_summary_fields(nlohmann::json& result, const ChangeSummary& summary);

// The path confined to the workspace (the gate every model-supplied path passes).
Result<std::filesystem::path> confine(const ToolCall& call, std::string_view raw_path);
// Refuses a confined path that exists but is not a regular file (a FIFO, a socket, a
// device, a folder): replacing it would silently destroy what stands there, and opening it
// could block.
Result<void> refuse_non_regular_target(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------
// Tools that change files.

// Lines of a text as the anchored edit and view_file count them: split at "\n", a "\r"
// ending a piece dropped, no empty line after a final "\n", none in the empty text.
std::vector<std::string_view> anchored_lines(std::string_view text);

// The anchor of a line for edit_file_anchored: 32-bit FNV-1a of the line trimmed of white
// space, as 8 lower-case hexadecimal digits ("811c9dc5" for a blank line).
std::string line_anchor(std::string_view line);

FileToolOutcome write_file(const ToolCall& call);
FileToolOutcome replace_file_content(const ToolCall& call);
FileToolOutcome multi_replace_file_content(const ToolCall& call);
FileToolOutcome edit_file_anchored(const ToolCall& call);
FileToolOutcome apply_unified_diff(const ToolCall& call);
FileToolOutcome delete_file(const ToolCall& call);
FileToolOutcome move_file(const ToolCall& call);

// ---------------------------------------------------------------------------------------
// Reading, listing, search and skill tools: their arguments as the tool table gives them.

struct ListDirArguments {
    std::string path = ".";
    bool recursive = false;
    std::uint64_t max_depth = 3;
};
struct ViewFileArguments {
    std::string path;
    std::uint64_t content_offset = 0;
    std::uint64_t start_line = 1;
    // None: the last line.
    std::optional<std::uint64_t> end_line;
};
struct FileInfoArguments {
    std::string path;
};
struct FindFilesArguments {
    std::string query;
    std::string path = ".";
    std::uint64_t max_depth = 10;
};
struct DirectoryTreeArguments {
    std::string path = ".";
    std::uint64_t max_depth = 3;
};
struct SearchSymbolsArguments {
    std::string query;
    std::string path = ".";
    std::optional<std::string> kind;
    std::uint64_t limit = 60;
};
struct GrepSearchArguments {
    std::string query;
    std::string path = ".";
    bool case_insensitive = false;
    std::uint64_t max_results = 100;
};
struct BatchReplaceArguments {
    // The pattern.
    std::string target;
    std::string replacement;
    std::string path = ".";
    bool dry_run = false;
};
struct UseSkillArguments {
    std::string name;
    bool materialize = false;
};

Result<ListDirArguments> read_list_dir_arguments(const nlohmann::json& arguments);
Result<ViewFileArguments> read_view_file_arguments(const nlohmann::json& arguments);
Result<FileInfoArguments> read_file_info_arguments(const nlohmann::json& arguments);
Result<FindFilesArguments> read_find_files_arguments(const nlohmann::json& arguments);
Result<DirectoryTreeArguments> read_directory_tree_arguments(const nlohmann::json& arguments);
Result<SearchSymbolsArguments> read_search_symbols_arguments(const nlohmann::json& arguments);
Result<GrepSearchArguments> read_grep_search_arguments(const nlohmann::json& arguments);
Result<BatchReplaceArguments> read_batch_replace_arguments(const nlohmann::json& arguments);
Result<UseSkillArguments> read_use_skill_arguments(const nlohmann::json& arguments);

// The bodies of those tools, given their arguments; `run_batch_replace_regex` also gets the
// confined search path.
FileToolOutcome run_list_dir(const ListDirArguments& arguments, const ToolCall& call);
FileToolOutcome run_view_file(const ViewFileArguments& arguments, const ToolCall& call);
FileToolOutcome run_file_info(const FileInfoArguments& arguments, const ToolCall& call);
FileToolOutcome run_find_files(const FindFilesArguments& arguments, const ToolCall& call);
FileToolOutcome run_directory_tree(const DirectoryTreeArguments& arguments, const ToolCall& call);
FileToolOutcome run_search_symbols(const SearchSymbolsArguments& arguments, const ToolCall& call);
FileToolOutcome run_grep_search(const GrepSearchArguments& arguments, const ToolCall& call);
FileToolOutcome run_batch_replace_regex(const BatchReplaceArguments& arguments,
                                        const std::filesystem::path& search_path,
                                        const ToolCall& call);
FileToolOutcome run_list_skills(const ToolCall& call);
FileToolOutcome run_use_skill(const UseSkillArguments& arguments, const ToolCall& call);

} // namespace dz::infrastructure::fs_tools::detail
