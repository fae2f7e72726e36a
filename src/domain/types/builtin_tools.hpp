#pragma once
// The built-in tools, one row each: the schema sent to the provider, the body that
// runs the tool, the flags the governors read, the names other agent dialects give it and
// the words of an instruction that unlock it. Every count, mask and lookup over the tools is
// derived from this table at compile time; a tool is added by adding its row and its body.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "domain/types/tool_types.hpp"

namespace dz::domain::types {

// What runs a built-in tool. The file tools share one body in the engine, which hands them
// to the workspace file tools by name; `FileToolBody` picks the tool there. Both are matched
// by exhaustive switches, so a row whose body is missing does not compile.
enum class BuiltinToolBody : std::uint8_t {
    FileTool,
    RunCommand,
    SaveMemory,
    SearchMemory,
    RetrieveSpillContent,
    GetWorkspaceDiff,
    RollbackLastMutation,
    VisionInspect,
    BrowserUse,
    EngageSwarm,
    ToolSearch,
    ComputerUse,
    SpatialInteract,
    SkillForge,
    ExecuteTools,
};

enum class FileToolBody : std::uint8_t {
    None,  // not a file tool
    ViewFile,
    WriteFile,
    ReplaceFileContent,
    MultiReplaceFileContent,
    EditFileAnchored,
    ApplyUnifiedDiff,
    DeleteFile,
    MoveFile,
    ListDir,
    FindFiles,
    FileInfo,
    DirectoryTree,
    GrepSearch,
    SearchSymbols,
    BatchReplaceRegex,
    ListSkills,
    UseSkill,
};

struct BuiltinToolRow {
    ToolSpec spec;
    BuiltinToolBody body = BuiltinToolBody::FileTool;
    FileToolBody file_body = FileToolBody::None;
    // A read whose result the execution cache may keep.
    bool cacheable = false;
    // A "path" naming the workspace root is the same as no path (for the cache key).
    bool root_defaulting = false;
    // Writes new content into the files its call names, which stay where they are; their read
    // stamps are taken again from disk after a successful call. (A tool that deletes or moves
    // the files it names, or writes files it does not name, leaves this out.)
    bool writes_content = false;
    // Names other agent dialects give the tool, separated by single spaces.
    std::string_view aliases;
    // Words of an instruction that unlock a deferred tool besides its own name, separated by
    // '|'; matched as plain substrings of the lower-cased instruction.
    std::string_view keywords;

    // The columns after the schema, set one by one so that a row names only what it has.
    constexpr BuiltinToolRow runs(BuiltinToolBody value) const { return with([&](auto& r) { r.body = value; }); }
    constexpr BuiltinToolRow runs(FileToolBody value) const { return with([&](auto& r) { r.file_body = value; }); }
    constexpr BuiltinToolRow cached() const { return with([](auto& r) { r.cacheable = true; }); }
    constexpr BuiltinToolRow cached_root_defaulting() const {
        return with([](auto& r) { r.cacheable = r.root_defaulting = true; });
    }
    constexpr BuiltinToolRow writes_file_content() const { return with([](auto& r) { r.writes_content = true; }); }
    constexpr BuiltinToolRow aka(std::string_view value) const { return with([&](auto& r) { r.aliases = value; }); }
    constexpr BuiltinToolRow unlocked_by(std::string_view value) const {
        return with([&](auto& r) { r.keywords = value; });
    }

private:
    template <class F> constexpr BuiltinToolRow with(F&& change) const {
        BuiltinToolRow copy = *this;
        change(copy);
        return copy;
    }
};

constexpr BuiltinToolRow builtin_tool(ToolSpec spec) {
    return BuiltinToolRow{spec, BuiltinToolBody::FileTool, FileToolBody::None, false, false, false, {}, {}};
}

namespace builtin_tool_params {

constexpr ToolParam req(std::string_view name, ToolParamKind kind, std::string_view description) {
    return ToolParam{name, description, kind, true};
}
constexpr ToolParam opt(std::string_view name, ToolParamKind kind, std::string_view description) {
    return ToolParam{name, description, kind, false};
}

inline constexpr auto S = ToolParamKind::String;
inline constexpr auto N = ToolParamKind::Number;
inline constexpr auto I = ToolParamKind::Integer;
inline constexpr auto B = ToolParamKind::Boolean;
inline constexpr auto A = ToolParamKind::Array;

inline constexpr std::array kViewFile = {
    req("path", S, "Absolute or relative file path"),
    opt("startLine", I, "1-indexed starting line"),
    opt("endLine", I, "1-indexed ending line"),
    opt("contentOffset", I, "Byte offset to slice from"),
};
inline constexpr std::array kWriteFile = {
    req("path", S, "Target file path"),
    req("content", S, "Full file content"),
};
inline constexpr std::array kReplaceFileContent = {
    req("path", S, "Target file path"),
    req("target", S, "Target text to replace"),
    req("replacement", S, "Replacement text"),
};
inline constexpr std::array kMultiReplaceFileContent = {
    req("path", S, "Target file path"),
    req("chunks", A, "Array of { target, replacement } objects"),
};
inline constexpr std::array kEditFileAnchored = {
    req("path", S, "Target file path"),
    req("line", I, "1-indexed target line number"),
    req("expectedAnchor", S, "Expected 8-char hex FNV-1a hash of the target line"),
    req("replacement", S, "Replacement line content"),
};
inline constexpr std::array kApplyUnifiedDiff = {
    req("diff", S, "Unified diff or V4A patch text"),
};
inline constexpr std::array kDeleteFile = {
    req("path", S, "Target file path to delete"),
};
inline constexpr std::array kMoveFile = {
    req("source", S, "Source file path"),
    req("target", S, "Destination file path"),
};
inline constexpr std::array kListDir = {
    opt("path", S, "Directory path (defaults to workspace root)"),
    opt("recursive", B, "Walk subdirectories recursively (default false)"),
    opt("maxDepth", I, "Max recursion depth when recursive=true (1..4, default 3)"),
};
inline constexpr std::array kFindFiles = {
    req("query", S, "File name substring or glob pattern"),
    opt("path", S, "Base directory to search within"),
    opt("maxDepth", I, "Maximum recursion depth (default 10)"),
};
inline constexpr std::array kFileInfo = {
    req("path", S, "Target file path"),
};
inline constexpr std::array kDirectoryTree = {
    opt("path", S, "Root directory path"),
    opt("maxDepth", I, "Maximum depth (default 3)"),
};
inline constexpr std::array kGrepSearch = {
    req("query", S, "Regex pattern or literal text to search for"),
    opt("path", S, "Directory or file path to search within"),
    opt("caseInsensitive", B, "Case-insensitive matching (default false)"),
    opt("maxResults", I, "Maximum matches to return (default 100)"),
};
inline constexpr std::array kSearchSymbols = {
    opt("query", S, "Symbol name substring filter (omit for full file/workspace outline)"),
    opt("path", S, "Specific file or subdirectory to inspect"),
    opt("kind", S, "Optional symbol kind filter: function | struct | enum | trait | class | interface | type"),
    opt("limit", I, "Maximum symbols to return (default 60)"),
};
inline constexpr std::array kBatchReplaceRegex = {
    req("target", S, "Regex pattern or symbol name to find"),
    req("replacement", S, "Replacement string"),
    opt("path", S, "Subdirectory or file path (default: workspace root)"),
    opt("dryRun", B, "Preview matches without modifying files on disk"),
};
inline constexpr std::array kGetWorkspaceDiff = {
    opt("turnId", S, "Optional turn ID filter"),
};
inline constexpr std::array kRunCommand = {
    req("command", S, "Shell command line to execute"),
    opt("cwd", S, "Working directory override"),
    opt("timeoutMs", I, "Execution timeout in milliseconds (default 30000)"),
};
inline constexpr std::array kRollbackLastMutation = {
    opt("allInCurrentTurn", B, "If true, rolls back all mutations in the current turn"),
};
inline constexpr std::array kSaveMemory = {
    req("key", S, "Unique memory key"),
    req("value", S, "Memory content to store"),
    opt("category", S, "Category: fact, rule, troubleshooting, or ki"),
};
inline constexpr std::array kSearchMemory = {
    opt("query", S, "Search query substring"),
};
inline constexpr std::array kRetrieveSpillContent = {
    req("spillId", S, "Spill ID returned by truncated tool output"),
    opt("startLine", I, "1-indexed start line"),
    opt("endLine", I, "1-indexed end line"),
};
inline constexpr std::array kToolSearch = {
    req("query", S, "Capability keyword or tool name to search (e.g. 'browser', 'diff', 'vision')"),
    opt("limit", I, "Maximum matching tools to unlock (default 4, max 8)"),
};
inline constexpr std::array kExecuteTools = {
    req("calls", A, "Array of { tool, args } objects to execute in sequence/parallel waves"),
    opt("stopOnError", B, "Stop remaining waves if any step fails (default true)"),
};
inline constexpr std::span<const ToolParam> kListSkills{};
inline constexpr std::array kUseSkill = {
    req("name", S, "Exact skill name to activate"),
    opt("materialize", B,
        "When true, atomically materialize bundled scripts into .agents/skills/<name>/ (non-destructive)"),
};
inline constexpr std::array kComputerUse = {
    opt("action", S,
        "GUI action: capture | click | double_click | right_click | middle_click | type | set_value | key | wait | "
        "drag | scroll | hover | mouse_down | mouse_up | clipboard_read | clipboard_write | clipboard_paste | "
        "ax_query | window_minimize | window_maximize | window_restore | window_resize | window_move | window_close "
        "| focus_window | focus_app | list_windows | list_apps | list_elements | read_window_below | drive_preview | "
        "annotate_preview | lease_acquire | lease_release | lease_status | register_window | search_dsl | "
        "audit_health | undo | redo"),
    opt("mode", S, "Capture mode: som | vision | ax"),
    opt("delivery_mode", S, "Input delivery mode: background (default) | foreground"),
    opt("bring_to_front", B, "Whether to raise window (requires delivery_mode=foreground)"),
    opt("app", S, "Target application name for sticky-target verification or focus_app"),
    opt("element_id", S, "Target element ID or label"),
    opt("ref", S, "Legible preview element ref (e.g. btn-run, inp-cmd)"),
    opt("element_token", S, "Opaque snapshot element token (e.g. s1:2)"),
    opt("som_id", I, "Set-of-Marks integer badge ID"),
    opt("window_id", S, "Target window ID"),
    opt("text", S, "Text payload for type/set_value"),
    opt("keys", S, "Keyboard shortcut or key name for key action"),
    opt("command", S, "drive_preview sub-command: elements | click | fill | state"),
    opt("sub_action", S, "annotate_preview sub-action: add | pin | hold | remove | clear"),
    opt("note", S, "Annotation note text"),
    opt("holder", S, "Lease holder: agent | human"),
    opt("viewer_id", S, "Human viewer ID for lease_acquire"),
    opt("x", N, "X coordinate (pixel, normalized float 0.0-1.0, or percentage)"),
    opt("y", N, "Y coordinate (pixel, normalized float 0.0-1.0, or percentage)"),
    opt("direction", S, "Scroll direction: up | down | left | right"),
    opt("amount", I, "Scroll step amount or clicks"),
    opt("delta_x", I, "Horizontal scroll delta in pixels"),
    opt("delta_y", I, "Vertical scroll delta in pixels"),
    opt("from", A, "Drag start coordinate [x, y]"),
    opt("to", A, "Drag end coordinate [x, y]"),
    opt("button", S, "Mouse button: left | right | middle"),
    opt("click_count", I, "Number of clicks (1, 2, or 3)"),
    opt("query", S, "Action ledger DSL query (e.g. 'action:click status:success')"),
};
inline constexpr std::array kBrowserUse = {
    opt("action", S, "Browser action: navigate | snapshot | click | type | dialog | eval | validate_url"),
    opt("url", S, "Target URL to navigate or validate"),
    opt("html", S, "Optional raw HTML payload to snapshot"),
    opt("selector", S, "CSS selector or element ID"),
    opt("som_id", I, "Set-of-Marks interactive element ID"),
    opt("text", S, "Text to type or fill"),
    opt("expression", S, "DOM expression to evaluate"),
};
inline constexpr std::array kVisionInspect = {
    opt("action", S, "Vision action: inspect | generate_svg | generate_bmp"),
    opt("path", S, "Workspace image file path to inspect"),
    opt("width", I, "Synthetic image width (default 800)"),
    opt("height", I, "Synthetic image height (default 600)"),
    opt("title", S, "Title text for synthetic SVG"),
};
inline constexpr std::array kSkillForge = {
    opt("action", S,
        "Skill/Soul action: list_dag | forge | apply_pack | clone | lint | autofix | sync_vault | export | "
        "soul_status | ingest"),
    opt("id", S, "Target skill or soul ID"),
    opt("prompt", S, "Natural-language prompt or name to forge"),
    opt("pack", S,
        "Power-up pack: tdd-enforcer | security-hardener | latency-optimizer | accessibility-som | "
        "ruzedozev-strict | telemetry-auditor"),
    opt("format", S, "Export format: markdown | character_card_v2 | openai_gpt | claude_xml"),
    opt("content", S, "Raw multi-format document content for ingest"),
};
inline constexpr std::array kEngageSwarm = {
    req("objective", S, "Task description or objective for Zer Ozevuv"),
    opt("strategy", S, "Strategy override: adaptive | tactical_strike | balanced_squad | full_diridu | verification_heavy"),
    opt("maxSpecialists", I, "Maximum specialists to assign (1..7, default 5)"),
};
inline constexpr std::array kSpatialInteract = {
    opt("action", S, "Spatial meta-action: ground | execute | plan | query | reconcile | audit"),
    opt("target_action", S, "Target action to execute: click | double_click | type | set_value | scroll | hover | drag"),
    opt("target_id", S, "Target element ID, label, or Set-of-Marks token"),
    opt("som_id", I, "Set-of-Marks integer badge ID"),
    opt("x", N, "X coordinate in pixels, normalized [0..1], or percentage"),
    opt("y", N, "Y coordinate in pixels, normalized [0..1], or percentage"),
    opt("coordinate_space", S, "Coordinate space: screen | window | viewport | normalized_1000 | unit"),
    opt("delivery_mode", S, "Input delivery mode: background | foreground"),
    opt("text", S, "Text payload for typing actions"),
    opt("keys", S, "Keyboard shortcut or key combination"),
    opt("direction", S, "Directional relationship for query: right | left | below | above"),
    opt("origin_id", S, "Origin element ID for directional queries"),
    opt("expected_epoch", I, "Expected layout epoch fence to detect stale state"),
    opt("max_occlusion", N, "Maximum permitted occlusion ratio [0.0..1.0]"),
    opt("to_x", N, "Destination X coordinate for motion or drag trajectories"),
    opt("to_y", N, "Destination Y coordinate for motion or drag trajectories"),
    opt("auto_scroll", B, "Whether to automatically scroll offscreen targets into view (default true)"),
};

} // namespace builtin_tool_params

// ---------------------------------------------------------------- the table

namespace builtin_tool_flags {
inline constexpr bool kMutating = true;
inline constexpr bool kReadOnly = false;
inline constexpr bool kCore = true;
inline constexpr bool kDeferred = false;
} // namespace builtin_tool_flags

// In registration order, which is the order of the specs sent to the provider.
inline constexpr auto kBuiltinToolRows = [] {
    using namespace builtin_tool_params;
    using namespace builtin_tool_flags;
    using Body = BuiltinToolBody;
    using File = FileToolBody;
    return std::to_array<BuiltinToolRow>({
        builtin_tool({"view_file",
                      "Read contents of a file with optional line slicing and byte offset",
                      kViewFile, kReadOnly, kCore})
            .runs(File::ViewFile)
            .cached()
            .aka("cat read readFile read_file viewFile"),
        builtin_tool({"write_file",
                      "Write content to a file, creating parent directories automatically",
                      kWriteFile, kMutating, kCore})
            .runs(File::WriteFile)
            .writes_file_content()
            .aka("createFile create_file write writeFile write_to_file"),
        builtin_tool({"replace_file_content",
                      "Replace a target block of text in a file with whitespace-tolerant fuzzy self-healing",
                      kReplaceFileContent, kMutating, kCore})
            .runs(File::ReplaceFileContent)
            .writes_file_content()
            .aka("editFile edit_file heal_and_apply_patch replaceFileContent replace_content replace_in_file"),
        builtin_tool({"multi_replace_file_content",
                      "Apply multiple non-contiguous text replacements to a file atomically",
                      kMultiReplaceFileContent, kMutating, kCore})
            .runs(File::MultiReplaceFileContent)
            .writes_file_content()
            .aka("multiReplaceFileContent multi_replace"),
        builtin_tool({"edit_file_anchored",
                      "Apply FNV-1a hash-anchored line edit to a file",
                      kEditFileAnchored, kMutating, kDeferred})
            .runs(File::EditFileAnchored)
            .writes_file_content()
            .aka("anchored_edit hashline_edit")
            .unlocked_by("anchor|fnv"),
        builtin_tool({"apply_unified_diff",
                      "Atomically apply a standard Unified Diff (--- a/, +++ b/) or V4A multi-file patch (*** "
                      "Begin Patch)",
                      kApplyUnifiedDiff, kMutating, kCore})
            .runs(File::ApplyUnifiedDiff)
            .writes_file_content()
            .aka("apply_patch patch_file v4a_apply_patch"),
        builtin_tool({"delete_file",
                      "Delete a file on disk with transaction journal backup",
                      kDeleteFile, kMutating, kCore})
            .runs(File::DeleteFile)
            .aka("deleteFile removeFile remove_file rm unlink"),
        builtin_tool({"move_file",
                      "Move or rename a file across the workspace",
                      kMoveFile, kMutating, kDeferred})
            .runs(File::MoveFile)
            .aka("copy_file moveFile mv rename renameFile rename_file")
            .unlocked_by("move|rename"),
        builtin_tool({"list_dir",
                      "List files and directories inside a directory (optionally recursive up to maxDepth)",
                      kListDir, kReadOnly, kCore})
            .runs(File::ListDir)
            .cached_root_defaulting()
            .aka("dir listFiles list_directory list_files ls"),
        builtin_tool({"find_files",
                      "Find files matching a substring or glob pattern across the workspace",
                      kFindFiles, kReadOnly, kCore})
            .runs(File::FindFiles)
            .cached_root_defaulting()
            .aka("file_search findFiles find_by_name find_file find_files_by_pattern glob glob_files"),
        builtin_tool({"file_info",
                      "Get file metadata, size, line count, and SHA-256 digest",
                      kFileInfo, kReadOnly, kDeferred})
            .runs(File::FileInfo)
            .cached()
            .aka("fileInfo file_hash path_exists stat stat_file")
            .unlocked_by("metadata|sha256|digest"),
        builtin_tool({"directory_tree",
                      "Render a hierarchical tree view of a directory",
                      kDirectoryTree, kReadOnly, kDeferred})
            .runs(File::DirectoryTree)
            .cached_root_defaulting()
            .aka("directoryTree get_workspace_file_tree tree")
            .unlocked_by("tree"),
        builtin_tool({"grep_search",
                      "Search file contents across a directory or file using regular expressions",
                      kGrepSearch, kReadOnly, kCore})
            .runs(File::GrepSearch)
            .cached_root_defaulting()
            .aka("grep grep_files rg ripgrep search search_files"),
        builtin_tool({"search_symbols",
                      "Extract and search codebase symbols (fn, struct, enum, trait, class, interface, function, "
                      "type, def) or file outline",
                      kSearchSymbols, kReadOnly, kCore})
            .runs(File::SearchSymbols)
            .cached_root_defaulting()
            .aka("get_file_outline get_symbol_definition get_symbol_references search_codebase_symbols"),
        builtin_tool({"batch_replace_regex",
                      "Perform regex or symbol find-and-replace across workspace files with dry-run and rollback "
                      "support",
                      kBatchReplaceRegex, kMutating, kDeferred})
            .runs(File::BatchReplaceRegex)
            .aka("rename_symbol_across_codebase search_and_replace")
            .unlocked_by("symbol|rename|refactor|regex"),
        builtin_tool({"get_workspace_diff",
                      "Generate unified diff of all file modifications recorded in the current turn or session",
                      kGetWorkspaceDiff, kReadOnly, kDeferred})
            .runs(Body::GetWorkspaceDiff)
            .aka("v4a_collect_working_diff workspace_diff")
            .unlocked_by("diff|patch|git"),
        builtin_tool({"run_command",
                      "Execute a shell command in the workspace with timeout and cancellation support",
                      kRunCommand, kMutating, kCore})
            .runs(Body::RunCommand)
            .aka("bash exec executeCommand execute_command runCommand sh terminal"),
        builtin_tool({"rollback_last_mutation",
                      "Atomically rollback the most recent file mutation or all mutations in the current turn",
                      kRollbackLastMutation, kMutating, kCore})
            .runs(Body::RollbackLastMutation)
            .aka("revert_turn rollback rollback_turn_mutations undo"),
        builtin_tool({"save_memory",
                      "Persist a key-value fact, rule, or architectural decision into session memory",
                      kSaveMemory, kReadOnly, kCore})
            .runs(Body::SaveMemory)
            .aka("memory_remember remember"),
        builtin_tool({"search_memory",
                      "Search persisted session memories by keyword or category",
                      kSearchMemory, kReadOnly, kCore})
            .runs(Body::SearchMemory)
            .aka("memory_recall recall"),
        builtin_tool({"retrieve_spill_content",
                      "Retrieve paginated line ranges from a truncated tool output spill ID",
                      kRetrieveSpillContent, kReadOnly, kCore})
            .runs(Body::RetrieveSpillContent),
        builtin_tool({"tool_search",
                      "Search and unlock deferred specialist tools (browser, GUI, vision, diff, anchored edit, "
                      "swarm, skills) into the bounded active schema set",
                      kToolSearch, kReadOnly, kCore})
            .runs(Body::ToolSearch)
            .aka("discover_tools find_tools"),
        builtin_tool({"execute_tools",
                      "Execute a declarative batch of up to 32 tool calls in dependency-safe parallel waves "
                      "without round-trip latency",
                      kExecuteTools, kMutating, kCore})
            .runs(Body::ExecuteTools)
            .aka("batch_tools codemode run_tool_batch"),
        builtin_tool({"list_skills",
                      "Discover available workspace SKILL.md manifests and instructions metadata",
                      kListSkills, kReadOnly, kDeferred})
            .runs(File::ListSkills)
            .unlocked_by("skill|workflow|soul|forge|dag"),
        builtin_tool({"use_skill",
                      "Load the full SKILL.md instructions for a named workspace or built-in skill; optionally "
                      "materialize bundled scripts into .agents/skills/<name>/",
                      kUseSkill, kReadOnly, kDeferred})
            .runs(File::UseSkill)
            .unlocked_by("skill|workflow|soul|forge|dag"),
        builtin_tool({"computer_use",
                      "Operate virtual or native GUI display via Set-of-Marks, background-first delivery, "
                      "Verify-Escalate ladder, desktop lease fence, preview driver, clipboard, AX traversal, "
                      "window controls, and undo/redo",
                      kComputerUse, kReadOnly, kDeferred})
            .runs(Body::ComputerUse)
            .aka("annotate_preview computer_action computer_audit_health computer_capture_frame computer_click "
                 "computer_double_click computer_drag computer_focus_app computer_focus_window "
                 "computer_get_metrics computer_key computer_lease computer_list_apps computer_list_elements "
                 "computer_list_windows computer_middle_click computer_redo computer_right_click computer_scroll "
                 "computer_search_dsl computer_set_value computer_type computer_undo computer_wait desktop_preview "
                 "drive_preview gui_action read_window_below")
            .unlocked_by("computer_use|click|gui|screenshot|clipboard|desktop window"),
        builtin_tool({"browser_use",
                      "Execute SSRF-guarded browser navigation, compressed Set-of-Marks DOM snapshotting, element "
                      "interaction, and dialog handling",
                      kBrowserUse, kReadOnly, kDeferred})
            .runs(Body::BrowserUse)
            .aka("browser_action browser_click browser_dialog browser_eval browser_navigate browser_snapshot "
                 "browser_type cdp_navigate cdp_snapshot")
            .unlocked_by("browser|dom|webpage|navigate to|.html"),
        builtin_tool({"vision_inspect",
                      "Decode binary image headers (PNG, JPEG, GIF, WebP, BMP, SVG), calculate aspect ratio & "
                      "vision token cost, or synthesize deterministic BMP/SVG test assets",
                      kVisionInspect, kReadOnly, kDeferred})
            .runs(Body::VisionInspect)
            .aka("decode_image inspect_image vision_describe vision_generate")
            .unlocked_by("vision|image|png|svg|jpeg|jpg|webp|bmp"),
        builtin_tool({"skill_forge",
                      "Manage the Evolutionary Skill Tree DAG & Soul Drop Vault (list_dag, forge, apply_pack, "
                      "clone, lint, autofix, sync_vault, export, soul_status)",
                      kSkillForge, kReadOnly, kDeferred})
            .runs(Body::SkillForge)
            .aka("skill_autofix_node skill_forge_custom skill_lint_node skill_sync_directory skill_tree "
                 "soul_autofix_profile soul_forge_custom soul_lint_profile soul_vault")
            .unlocked_by("skill|workflow|soul|forge|dag"),
        builtin_tool({"engage_swarm",
                      "Classify complex tasks into Zer Ozevuv multi-specialist DAG waves (7 specialist personas, 5 "
                      "strategies) and return deterministic execution plan",
                      kEngageSwarm, kReadOnly, kDeferred})
            .runs(Body::EngageSwarm)
            .aka("agent execute_parallel_batch diridu_classify spawn_subagent swarm_classify")
            .unlocked_by("swarm|diridu|specialist|parallel"),
        builtin_tool({"spatial_interact",
                      "Mediate grounded GUI/DOM actions via Wrapper A (Spatial Grounding) and Wrapper B (Execution "
                      "Assurance) with occlusion checks, coordinate normalization, and postcondition verification",
                      kSpatialInteract, kReadOnly, kDeferred})
            .runs(Body::SpatialInteract)
            .aka("spatial_action spatial_execute spatial_ground spatial_plan spatial_query")
            .unlocked_by("spatial|bounding|ground|occlu|geometry|assurance"),
    });
}();

// ---------------------------------------------------------------- derived at compile time

inline constexpr std::size_t kBuiltinToolCount = kBuiltinToolRows.size();
inline constexpr std::size_t kCoreToolCount = static_cast<std::size_t>(
    std::ranges::count_if(kBuiltinToolRows, [](const BuiltinToolRow& row) { return row.spec.core; }));
inline constexpr std::size_t kDeferredToolCount = kBuiltinToolCount - kCoreToolCount;

// The row of a tool by its exact name; none for another name.
constexpr const BuiltinToolRow* find_builtin_tool(std::string_view name) {
    for (const auto& row : kBuiltinToolRows) {
        if (row.spec.name == name) return &row;
    }
    return nullptr;
}

// Whether the tool of this exact name writes the content of the files its call names; false
// for another name.
constexpr bool builtin_tool_writes_content(std::string_view name) {
    const BuiltinToolRow* row = find_builtin_tool(name);
    return row != nullptr && row->writes_content;
}

// The table position of a tool by its exact name; the tool count for another name.
constexpr std::size_t builtin_tool_position(std::string_view name) {
    for (std::size_t i = 0; i < kBuiltinToolRows.size(); ++i) {
        if (kBuiltinToolRows[i].spec.name == name) return i;
    }
    return kBuiltinToolRows.size();
}

namespace builtin_tool_checks {

constexpr bool names_are_unique() {
    for (std::size_t i = 0; i < kBuiltinToolRows.size(); ++i) {
        for (std::size_t j = i + 1; j < kBuiltinToolRows.size(); ++j) {
            if (kBuiltinToolRows[i].spec.name == kBuiltinToolRows[j].spec.name) return false;
        }
    }
    return true;
}

// A file tool names the file body that runs it, once in the whole table; no other tool names one.
constexpr bool file_bodies_are_named() {
    for (std::size_t i = 0; i < kBuiltinToolRows.size(); ++i) {
        const auto& row = kBuiltinToolRows[i];
        const bool file_tool = row.body == BuiltinToolBody::FileTool;
        if (file_tool != (row.file_body != FileToolBody::None)) return false;
        for (std::size_t j = i + 1; j < kBuiltinToolRows.size(); ++j) {
            if (file_tool && kBuiltinToolRows[j].file_body == row.file_body) return false;
        }
    }
    return true;
}

// Only the file tools may be cached, and a root-defaulting tool is a cacheable one.
constexpr bool cache_flags_are_sound() {
    return std::ranges::all_of(kBuiltinToolRows, [](const BuiltinToolRow& row) {
        return (!row.cacheable || (row.body == BuiltinToolBody::FileTool && !row.spec.mutating)) &&
               (!row.root_defaulting || row.cacheable);
    });
}

static_assert(names_are_unique(), "two built-in tools share a name");
static_assert(file_bodies_are_named(), "a file tool names no file body of its own, or another tool names one");
static_assert(cache_flags_are_sound(), "a cacheable tool that is not a file read");
static_assert(std::ranges::all_of(kBuiltinToolRows,
                                  [](const BuiltinToolRow& row) {
                                      return !row.writes_content ||
                                             (row.body == BuiltinToolBody::FileTool && row.spec.mutating);
                                  }),
              "a tool that writes file content is a mutating file tool");

} // namespace builtin_tool_checks

} // namespace dz::domain::types
