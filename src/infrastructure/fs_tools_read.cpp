// Bodies of the reading, listing, search and skill tools. Their arguments are read by the
// dispatcher's rules (fs_tools.cpp); the walkers and searches they stand on are not part of
// this build yet, so each reports that it is unavailable rather than answering wrongly.

#include <fmt/format.h>

#include "infrastructure/fs_tools_internal.hpp"

namespace dz::infrastructure::fs_tools::detail {

namespace {

FileToolOutcome unavailable(std::string_view tool) {
    return std::unexpected(Error::text(fmt::format("Filesystem tool '{}' is not available in this build", tool)));
}

} // namespace

FileToolOutcome run_list_dir(const ListDirArguments&, const ToolCall&) { return unavailable("list_dir"); }
FileToolOutcome run_view_file(const ViewFileArguments&, const ToolCall&) { return unavailable("view_file"); }
FileToolOutcome run_file_info(const FileInfoArguments&, const ToolCall&) { return unavailable("file_info"); }
FileToolOutcome run_find_files(const FindFilesArguments&, const ToolCall&) { return unavailable("find_files"); }
FileToolOutcome run_directory_tree(const DirectoryTreeArguments&, const ToolCall&) {
    return unavailable("directory_tree");
}
FileToolOutcome run_search_symbols(const SearchSymbolsArguments&, const ToolCall&) {
    return unavailable("search_symbols");
}
FileToolOutcome run_grep_search(const GrepSearchArguments&, const ToolCall&) { return unavailable("grep_search"); }
FileToolOutcome run_batch_replace_regex(const BatchReplaceArguments&, const std::filesystem::path&, const ToolCall&) {
    return unavailable("batch_replace_regex");
}
FileToolOutcome run_list_skills(const ToolCall&) { return unavailable("list_skills"); }
FileToolOutcome run_use_skill(const UseSkillArguments&, const ToolCall&) { return unavailable("use_skill"); }

} // namespace dz::infrastructure::fs_tools::detail
