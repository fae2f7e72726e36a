#include "infrastructure/file_tools/fs_tools.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "domain/types/builtin_tools.hpp"
#include "infrastructure/file_tools/fs_tools_internal.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/unified_diff.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::fs_tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using FsTool = domain::types::FileToolBody;

struct FsToolName {
    std::string_view name;
    FsTool tool;
};

// The file tools of the built-in table, sorted by name; a name is matched exactly and
// case-sensitively.
constexpr auto kFsToolNames = [] {
    using domain::types::kBuiltinToolRows;
    constexpr std::size_t count = static_cast<std::size_t>(std::ranges::count_if(
        kBuiltinToolRows, [](const domain::types::BuiltinToolRow& row) { return row.file_body != FsTool::None; }));
    std::array<FsToolName, count> names{};
    std::size_t next = 0;
    for (const auto& row : kBuiltinToolRows) {
        if (row.file_body != FsTool::None) names[next++] = {row.spec.name, row.file_body};
    }
    std::ranges::sort(names, {}, &FsToolName::name);
    return names;
}();

// A binary search over the sorted names; allocates nothing.
std::optional<FsTool> lookup_tool(std::string_view name) {
    const auto found = std::ranges::lower_bound(kFsToolNames, name, {}, &FsToolName::name);
    if (found == kFsToolNames.end() || found->name != name) return std::nullopt;
    return found->tool;
}

const json* find_argument(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return nullptr;
    const auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : &*it;
}

} // namespace

// =======================================================================================
// Dispatch

FileToolOutcome dispatch_fs_tool_cancellable(std::string_view tool_name, const json& arguments,
                                             const fs::path& workspace_root, SharedJournal& journal,
                                             const std::optional<domain::types::CancellationToken>& token,
                                             const core::ISkillsIngestor* skills) {
    const detail::ToolCall call{arguments, workspace_root, journal, token, skills};
    if (call.cancelled()) return std::unexpected(Error::text("Tool execution cancelled by user"));
    const auto tool = lookup_tool(tool_name);
    if (!tool) return std::unexpected(Error::text(fmt::format("Unsupported filesystem tool '{}'", tool_name)));

    using namespace detail;
    const json& args = arguments;
    switch (*tool) {
    case FsTool::WriteFile: return write_file(call);
    case FsTool::ReplaceFileContent: return replace_file_content(call);
    case FsTool::MultiReplaceFileContent: return multi_replace_file_content(call);
    case FsTool::EditFileAnchored: return edit_file_anchored(call);
    case FsTool::ApplyUnifiedDiff: return apply_unified_diff(call);
    case FsTool::DeleteFile: return delete_file(call);
    case FsTool::MoveFile: return move_file(call);
    case FsTool::ListDir: return run_list_dir(DZ_TRY(read_list_dir_arguments(args)), call);
    case FsTool::ViewFile: return run_view_file(DZ_TRY(read_view_file_arguments(args)), call);
    case FsTool::FileInfo: return run_file_info(DZ_TRY(read_file_info_arguments(args)), call);
    case FsTool::FindFiles: return run_find_files(DZ_TRY(read_find_files_arguments(args)), call);
    case FsTool::DirectoryTree: return run_directory_tree(DZ_TRY(read_directory_tree_arguments(args)), call);
    case FsTool::SearchSymbols: return run_search_symbols(DZ_TRY(read_search_symbols_arguments(args)), call);
    case FsTool::GrepSearch: return run_grep_search(DZ_TRY(read_grep_search_arguments(args)), call);
    case FsTool::BatchReplaceRegex: {
        const BatchReplaceArguments batch = DZ_TRY(read_batch_replace_arguments(args));
        const fs::path search_path = DZ_TRY(confine(call, batch.path));
        return run_batch_replace_regex(batch, search_path, call);
    }
    case FsTool::ListSkills: return run_list_skills(call);
    case FsTool::UseSkill: return run_use_skill(DZ_TRY(read_use_skill_arguments(args)), call);
    case FsTool::None: break;  // not a file tool; never in the names above
    }
    return std::unexpected(Error::text(fmt::format("Unsupported filesystem tool '{}'", tool_name)));
}

// =======================================================================================
// Change summary

std::pair<std::string, bool> cap_diff(std::string diff) {
    if (diff.size() <= kDiffCapBytes) return {std::move(diff), false};
    diff.resize(plumbing::utf8::floor_char_boundary(diff, kDiffCapBytes));
    diff.append(kDiffTruncationMarker);
    return {std::move(diff), true};
}

ChangeSummary summarize_change(const fs::path& workspace_root, const fs::path& changed_file, std::string_view old_text,
                               std::string_view new_text) {
    // The canonical root first, so a root reached through a link still gives short paths.
    const fs::path canonical_root = path_bytes::real_path(workspace_root).value_or(workspace_root);
    auto relative = path_bytes::strip_path_prefix(changed_file, canonical_root);
    if (!relative) relative = path_bytes::strip_path_prefix(changed_file, workspace_root);
    std::string relative_text = path_bytes::path_text(relative.value_or(changed_file));
    std::replace(relative_text.begin(), relative_text.end(), '\\', '/');

    auto stats = plumbing::render_unified_diff_with_stats(relative_text, old_text, new_text);
    auto [diff, truncated] = cap_diff(std::move(stats.diff));
    return ChangeSummary{std::move(relative_text), std::move(diff), stats.lines_added, stats.lines_removed, truncated};
}

// =======================================================================================
// Shared pieces of the tools

namespace detail {

std::optional<std::string_view> text_argument(const json& arguments, std::string_view key) {
    const json* value = find_argument(arguments, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_ref<const std::string&>());
}

std::optional<std::uint64_t> integer_argument(const json& arguments, std::string_view key) {
    const json* value = find_argument(arguments, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        const auto signed_value = value->get<std::int64_t>();
        if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
    }
    return std::nullopt;
}

std::optional<bool> boolean_argument(const json& arguments, std::string_view key) {
    const json* value = find_argument(arguments, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

const json* array_argument(const json& arguments, std::string_view key) {
    const json* value = find_argument(arguments, key);
    return value != nullptr && value->is_array() ? value : nullptr;
}

Error missing_argument(std::string_view key) { return Error::text(fmt::format("Missing '{}'", key)); }

Result<std::string_view> required_text(const json& arguments, std::string_view key) {
    if (auto text = text_argument(arguments, key)) return *text;
    return std::unexpected(missing_argument(key));
}

Result<std::uint64_t> required_integer(const json& arguments, std::string_view key) {
    if (auto number = integer_argument(arguments, key)) return *number;
    return std::unexpected(missing_argument(key));
}

void add_summary_fields(json& result, const ChangeSummary& summary) {
    result["relativePath"] = summary.relative_path;
    result["diff"] = summary.diff;
    result["linesAdded"] = static_cast<std::uint64_t>(summary.lines_added);
    result["linesRemoved"] = static_cast<std::uint64_t>(summary.lines_removed);
    result["diffTruncated"] = summary.diff_truncated;
}

json change_result(const fs::path& path, const ChangeSummary& summary) {
    json result = json::object();
    result["success"] = true;
    result["path"] = path_bytes::path_text(path);
    add_summary_fields(result, summary);
    return result;
}

Result<fs::path> confine(const ToolCall& call, std::string_view raw_path) {
    return search_tools::resolve_and_verify_workspace_path(call.root, raw_path);
}

Result<void> refuse_non_regular_target(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return std::unexpected(Error::text(
        fmt::format("Refusing to write '{}': it is not a regular file", path_bytes::path_text(path))));
}

// ---------------------------------------------------------------------------------------
// Arguments of the reading, listing, search and skill tools

Result<ListDirArguments> read_list_dir_arguments(const json& args) {
    ListDirArguments out;
    if (auto path = text_argument(args, "path")) out.path = *path;
    out.recursive = boolean_argument(args, "recursive").value_or(out.recursive);
    out.max_depth = integer_argument(args, "maxDepth").value_or(out.max_depth);
    return out;
}

Result<ViewFileArguments> read_view_file_arguments(const json& args) {
    ViewFileArguments out;
    out.path = DZ_TRY(required_text(args, "path"));
    out.content_offset = integer_argument(args, "contentOffset").value_or(out.content_offset);
    out.start_line = integer_argument(args, "startLine").value_or(out.start_line);
    out.end_line = integer_argument(args, "endLine");
    return out;
}

Result<FileInfoArguments> read_file_info_arguments(const json& args) {
    return FileInfoArguments{std::string(DZ_TRY(required_text(args, "path")))};
}

Result<FindFilesArguments> read_find_files_arguments(const json& args) {
    FindFilesArguments out;
    out.query = text_argument(args, "query").value_or("");
    if (auto path = text_argument(args, "path")) out.path = *path;
    out.max_depth = integer_argument(args, "maxDepth").value_or(out.max_depth);
    return out;
}

Result<DirectoryTreeArguments> read_directory_tree_arguments(const json& args) {
    DirectoryTreeArguments out;
    if (auto path = text_argument(args, "path")) out.path = *path;
    out.max_depth = integer_argument(args, "maxDepth").value_or(out.max_depth);
    return out;
}

Result<SearchSymbolsArguments> read_search_symbols_arguments(const json& args) {
    SearchSymbolsArguments out;
    out.query = text_argument(args, "query").value_or("");
    if (auto path = text_argument(args, "path")) out.path = *path;
    if (auto kind = text_argument(args, "kind")) out.kind = std::string(*kind);
    out.limit = integer_argument(args, "limit").value_or(out.limit);
    return out;
}

Result<GrepSearchArguments> read_grep_search_arguments(const json& args) {
    GrepSearchArguments out;
    out.query = DZ_TRY(required_text(args, "query"));
    if (auto path = text_argument(args, "path")) out.path = *path;
    out.case_insensitive = boolean_argument(args, "caseInsensitive").value_or(out.case_insensitive);
    out.max_results = integer_argument(args, "maxResults").value_or(out.max_results);
    return out;
}

Result<BatchReplaceArguments> read_batch_replace_arguments(const json& args) {
    BatchReplaceArguments out;
    out.target = DZ_TRY(required_text(args, "target"));
    out.replacement = text_argument(args, "replacement").value_or("");
    if (auto path = text_argument(args, "path")) out.path = *path;
    out.dry_run = boolean_argument(args, "dryRun").value_or(out.dry_run);
    return out;
}

Result<UseSkillArguments> read_use_skill_arguments(const json& args) {
    UseSkillArguments out;
    out.name = DZ_TRY(required_text(args, "name"));
    out.materialize = boolean_argument(args, "materialize").value_or(out.materialize);
    return out;
}

} // namespace detail

} // namespace dz::infrastructure::fs_tools
