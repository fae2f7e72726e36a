/*
 * A constant table that for_each_name flattens into (name, built-in tool) pairs at compile time,
 * from which the sorted lookup arrays behind canonical_tool_name are built. Row order and alias
 * order do not affect a lookup, because the pairs are sorted by length and then by text. A name
 * may occur only once in the whole table, whether as identifier or alias; a repeat stops the
 * build. The longest name here also sets the length above which a lookup gives up at once.
 */
#pragma once
// Tool names of other agent dialects and the built-in tool each one means. One row per
// built-in tool: its identifier, then its aliases separated by single spaces. Names are
// compared exactly and case-sensitively; every identifier also stands for itself.

#include <string_view>

namespace dz::plumbing::text_tokens {

// Both views point at string literals, so the canonical name handed out by a lookup stays valid
// for the life of the program.
struct ToolAliasRow {
    // Registered as a name of its own before the aliases, so listing it again among them would
    // count as a duplicate.
    std::string_view canonical;
    // Split at every single space: "rm unlink" yields two names, while a doubled space would yield
    // an empty one between them. Where a list is broken over several literals, each piece but the
    // last must end in a space, or the names on either side of the break fuse into one that still
    // compiles. An empty list is allowed and adds no names.
    std::string_view aliases;
};

// "copy_file" is an alias of move_file on purpose: there is no copy tool, and a move is
// journaled and can be undone.
inline constexpr ToolAliasRow kToolAliasRows[] = {
    {"apply_unified_diff",
     "apply_patch patch_file v4a_apply_patch"},
    {"batch_replace_regex",
     "rename_symbol_across_codebase search_and_replace"},
    {"browser_use",
     "browser_action browser_click browser_dialog browser_eval "
     "browser_navigate browser_snapshot browser_type cdp_navigate "
     "cdp_snapshot"},
    {"computer_use",
     "annotate_preview computer_action computer_audit_health "
     "computer_capture_frame computer_click computer_double_click "
     "computer_drag computer_focus_app computer_focus_window "
     "computer_get_metrics computer_key computer_lease computer_list_apps "
     "computer_list_elements computer_list_windows computer_middle_click "
     "computer_redo computer_right_click computer_scroll "
     "computer_search_dsl computer_set_value computer_type computer_undo "
     "computer_wait desktop_preview drive_preview gui_action "
     "read_window_below"},
    {"delete_file",
     "deleteFile removeFile remove_file rm unlink"},
    {"directory_tree",
     "directoryTree get_workspace_file_tree tree"},
    {"edit_file_anchored",
     "anchored_edit hashline_edit"},
    {"engage_swarm",
     "agent execute_parallel_batch diridu_classify spawn_subagent "
     "swarm_classify"},
    {"execute_tools",
     "batch_tools codemode run_tool_batch"},
    {"file_info",
     "fileInfo file_hash path_exists stat stat_file"},
    {"find_files",
     "file_search findFiles find_by_name find_file find_files_by_pattern "
     "glob glob_files"},
    {"get_workspace_diff",
     "v4a_collect_working_diff workspace_diff"},
    {"grep_search",
     "grep grep_files rg ripgrep search search_files"},
    {"list_dir",
     "dir listFiles list_directory list_files ls"},
    {"move_file",
     "copy_file moveFile mv rename renameFile rename_file"},
    {"multi_replace_file_content",
     "multiReplaceFileContent multi_replace"},
    {"replace_file_content",
     "editFile edit_file heal_and_apply_patch replaceFileContent "
     "replace_content replace_in_file"},
    {"rollback_last_mutation",
     "revert_turn rollback rollback_turn_mutations undo"},
    {"run_command",
     "bash exec executeCommand execute_command runCommand sh terminal"},
    {"save_memory",
     "memory_remember remember"},
    {"search_memory",
     "memory_recall recall"},
    {"search_symbols",
     "get_file_outline get_symbol_definition get_symbol_references "
     "search_codebase_symbols"},
    {"skill_forge",
     "skill_autofix_node skill_forge_custom skill_lint_node "
     "skill_sync_directory skill_tree soul_autofix_profile "
     "soul_forge_custom soul_lint_profile soul_vault"},
    {"spatial_interact",
     "spatial_action spatial_execute spatial_ground spatial_plan "
     "spatial_query"},
    {"tool_search",
     "discover_tools find_tools"},
    {"view_file",
     "cat read readFile read_file viewFile"},
    {"vision_inspect",
     "decode_image inspect_image vision_describe vision_generate"},
    {"write_file",
     "createFile create_file write writeFile write_to_file"},
};

} // namespace dz::plumbing::text_tokens
