#include "core/tool_specs.hpp"

#include <array>

namespace dz::core::tool_specs {

namespace {

using domain::types::ToolParam;
using domain::types::ToolSpec;
using Kind = domain::types::ToolParamKind;

constexpr ToolParam req(std::string_view name, Kind kind, std::string_view description) {
    return ToolParam{name, description, kind, true};
}
constexpr ToolParam opt(std::string_view name, Kind kind, std::string_view description) {
    return ToolParam{name, description, kind, false};
}

constexpr auto S = Kind::String;
constexpr auto N = Kind::Number;
constexpr auto I = Kind::Integer;
constexpr auto B = Kind::Boolean;
constexpr auto A = Kind::Array;

// ---------------------------------------------------------------- parameters, per tool

constexpr std::array kViewFile = {
    req("path", S, "Absolute or relative file path"),
    opt("startLine", I, "1-indexed starting line"),
    opt("endLine", I, "1-indexed ending line"),
    opt("contentOffset", I, "Byte offset to slice from"),
};
constexpr std::array kWriteFile = {
    req("path", S, "Target file path"),
    req("content", S, "Full file content"),
};
constexpr std::array kReplaceFileContent = {
    req("path", S, "Target file path"),
    req("target", S, "Target text to replace"),
    req("replacement", S, "Replacement text"),
};
constexpr std::array kMultiReplaceFileContent = {
    req("path", S, "Target file path"),
    req("chunks", A, "Array of { target, replacement } objects"),
};
constexpr std::array kEditFileAnchored = {
    req("path", S, "Target file path"),
    req("line", I, "1-indexed target line number"),
    req("expectedAnchor", S, "Expected 8-char hex FNV-1a hash of the target line"),
    req("replacement", S, "Replacement line content"),
};
constexpr std::array kApplyUnifiedDiff = {
    req("diff", S, "Unified diff or V4A patch text"),
};
constexpr std::array kDeleteFile = {
    req("path", S, "Target file path to delete"),
};
constexpr std::array kMoveFile = {
    req("source", S, "Source file path"),
    req("target", S, "Destination file path"),
};
constexpr std::array kListDir = {
    opt("path", S, "Directory path (defaults to workspace root)"),
    opt("recursive", B, "Walk subdirectories recursively (default false)"),
    opt("maxDepth", I, "Max recursion depth when recursive=true (1..4, default 3)"),
};
constexpr std::array kFindFiles = {
    req("query", S, "File name substring or glob pattern"),
    opt("path", S, "Base directory to search within"),
    opt("maxDepth", I, "Maximum recursion depth (default 10)"),
};
constexpr std::array kFileInfo = {
    req("path", S, "Target file path"),
};
constexpr std::array kDirectoryTree = {
    opt("path", S, "Root directory path"),
    opt("maxDepth", I, "Maximum depth (default 3)"),
};
constexpr std::array kGrepSearch = {
    req("query", S, "Regex pattern or literal text to search for"),
    opt("path", S, "Directory or file path to search within"),
    opt("caseInsensitive", B, "Case-insensitive matching (default false)"),
    opt("maxResults", I, "Maximum matches to return (default 100)"),
};
constexpr std::array kSearchSymbols = {
    opt("query", S, "Symbol name substring filter (omit for full file/workspace outline)"),
    opt("path", S, "Specific file or subdirectory to inspect"),
    opt("kind", S, "Optional symbol kind filter: function | struct | enum | trait | class | interface | type"),
    opt("limit", I, "Maximum symbols to return (default 60)"),
};
constexpr std::array kBatchReplaceRegex = {
    req("target", S, "Regex pattern or symbol name to find"),
    req("replacement", S, "Replacement string"),
    opt("path", S, "Subdirectory or file path (default: workspace root)"),
    opt("dryRun", B, "Preview matches without modifying files on disk"),
};
constexpr std::array kGetWorkspaceDiff = {
    opt("turnId", S, "Optional turn ID filter"),
};
constexpr std::array kRunCommand = {
    req("command", S, "Shell command line to execute"),
    opt("cwd", S, "Working directory override"),
    opt("timeoutMs", I, "Execution timeout in milliseconds (default 30000)"),
};
constexpr std::array kRollbackLastMutation = {
    opt("allInCurrentTurn", B, "If true, rolls back all mutations in the current turn"),
};
constexpr std::array kSaveMemory = {
    req("key", S, "Unique memory key"),
    req("value", S, "Memory content to store"),
    opt("category", S, "Category: fact, rule, troubleshooting, or ki"),
};
constexpr std::array kSearchMemory = {
    opt("query", S, "Search query substring"),
};
constexpr std::array kRetrieveSpillContent = {
    req("spillId", S, "Spill ID returned by truncated tool output"),
    opt("startLine", I, "1-indexed start line"),
    opt("endLine", I, "1-indexed end line"),
};
constexpr std::array kToolSearch = {
    req("query", S, "Capability keyword or tool name to search (e.g. 'browser', 'diff', 'vision')"),
    opt("limit", I, "Maximum matching tools to unlock (default 4, max 8)"),
};
constexpr std::array kExecuteTools = {
    req("calls", A, "Array of { tool, args } objects to execute in sequence/parallel waves"),
    opt("stopOnError", B, "Stop remaining waves if any step fails (default true)"),
};
constexpr std::span<const ToolParam> kListSkills{};
constexpr std::array kUseSkill = {
    req("name", S, "Exact skill name to activate"),
    opt("materialize", B,
        "When true, atomically materialize bundled scripts into .agents/skills/<name>/ (non-destructive)"),
};
constexpr std::array kComputerUse = {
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
constexpr std::array kBrowserUse = {
    opt("action", S, "Browser action: navigate | snapshot | click | type | dialog | eval | validate_url"),
    opt("url", S, "Target URL to navigate or validate"),
    opt("html", S, "Optional raw HTML payload to snapshot"),
    opt("selector", S, "CSS selector or element ID"),
    opt("som_id", I, "Set-of-Marks interactive element ID"),
    opt("text", S, "Text to type or fill"),
    opt("expression", S, "DOM expression to evaluate"),
};
constexpr std::array kVisionInspect = {
    opt("action", S, "Vision action: inspect | generate_svg | generate_bmp"),
    opt("path", S, "Workspace image file path to inspect"),
    opt("width", I, "Synthetic image width (default 800)"),
    opt("height", I, "Synthetic image height (default 600)"),
    opt("title", S, "Title text for synthetic SVG"),
};
constexpr std::array kSkillForge = {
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
constexpr std::array kEngageSwarm = {
    req("objective", S, "Task description or objective for Zer Ozevuv"),
    opt("strategy", S, "Strategy override: adaptive | tactical_strike | balanced_squad | full_diridu | verification_heavy"),
    opt("maxSpecialists", I, "Maximum specialists to assign (1..7, default 5)"),
};
constexpr std::array kSpatialInteract = {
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

// ---------------------------------------------------------------- the table

constexpr bool kMutating = true;
constexpr bool kReadOnly = false;
constexpr bool kCore = true;
constexpr bool kDeferred = false;

// Columns: name, description, parameters, mutating, core.
constexpr std::array<ToolSpec, kBuiltinToolCount> kBuiltinTools = {{
    {"view_file", "Read contents of a file with optional line slicing and byte offset", kViewFile, kReadOnly, kCore},
    {"write_file", "Write content to a file, creating parent directories automatically", kWriteFile, kMutating, kCore},
    {"replace_file_content",
     "Replace a target block of text in a file with whitespace-tolerant fuzzy self-healing", kReplaceFileContent,
     kMutating, kCore},
    {"multi_replace_file_content", "Apply multiple non-contiguous text replacements to a file atomically",
     kMultiReplaceFileContent, kMutating, kCore},
    {"edit_file_anchored", "Apply FNV-1a hash-anchored line edit to a file", kEditFileAnchored, kMutating, kDeferred},
    {"apply_unified_diff",
     "Atomically apply a standard Unified Diff (--- a/, +++ b/) or V4A multi-file patch (*** Begin Patch)",
     kApplyUnifiedDiff, kMutating, kCore},
    {"delete_file", "Delete a file on disk with transaction journal backup", kDeleteFile, kMutating, kCore},
    {"move_file", "Move or rename a file across the workspace", kMoveFile, kMutating, kDeferred},
    {"list_dir", "List files and directories inside a directory (optionally recursive up to maxDepth)", kListDir,
     kReadOnly, kCore},
    {"find_files", "Find files matching a substring or glob pattern across the workspace", kFindFiles, kReadOnly,
     kCore},
    {"file_info", "Get file metadata, size, line count, and SHA-256 digest", kFileInfo, kReadOnly, kDeferred},
    {"directory_tree", "Render a hierarchical tree view of a directory", kDirectoryTree, kReadOnly, kDeferred},
    {"grep_search", "Search file contents across a directory or file using regular expressions", kGrepSearch,
     kReadOnly, kCore},
    {"search_symbols",
     "Extract and search codebase symbols (fn, struct, enum, trait, class, interface, function, type, def) or file "
     "outline",
     kSearchSymbols, kReadOnly, kCore},
    {"batch_replace_regex",
     "Perform regex or symbol find-and-replace across workspace files with dry-run and rollback support",
     kBatchReplaceRegex, kMutating, kDeferred},
    {"get_workspace_diff", "Generate unified diff of all file modifications recorded in the current turn or session",
     kGetWorkspaceDiff, kReadOnly, kDeferred},
    {"run_command", "Execute a shell command in the workspace with timeout and cancellation support", kRunCommand,
     kMutating, kCore},
    {"rollback_last_mutation",
     "Atomically rollback the most recent file mutation or all mutations in the current turn", kRollbackLastMutation,
     kMutating, kCore},
    {"save_memory", "Persist a key-value fact, rule, or architectural decision into session memory", kSaveMemory,
     kReadOnly, kCore},
    {"search_memory", "Search persisted session memories by keyword or category", kSearchMemory, kReadOnly, kCore},
    {"retrieve_spill_content", "Retrieve paginated line ranges from a truncated tool output spill ID",
     kRetrieveSpillContent, kReadOnly, kCore},
    {"tool_search",
     "Search and unlock deferred specialist tools (browser, GUI, vision, diff, anchored edit, swarm, skills) into "
     "the bounded active schema set",
     kToolSearch, kReadOnly, kCore},
    {"execute_tools",
     "Execute a declarative batch of up to 32 tool calls in dependency-safe parallel waves without round-trip "
     "latency",
     kExecuteTools, kMutating, kCore},
    {"list_skills", "Discover available workspace SKILL.md manifests and instructions metadata", kListSkills,
     kReadOnly, kDeferred},
    {"use_skill",
     "Load the full SKILL.md instructions for a named workspace or built-in skill; optionally materialize bundled "
     "scripts into .agents/skills/<name>/",
     kUseSkill, kReadOnly, kDeferred},
    {"computer_use",
     "Operate virtual or native GUI display via Set-of-Marks, background-first delivery, Verify-Escalate ladder, "
     "desktop lease fence, preview driver, clipboard, AX traversal, window controls, and undo/redo",
     kComputerUse, kReadOnly, kDeferred},
    {"browser_use",
     "Execute SSRF-guarded browser navigation, compressed Set-of-Marks DOM snapshotting, element interaction, and "
     "dialog handling",
     kBrowserUse, kReadOnly, kDeferred},
    {"vision_inspect",
     "Decode binary image headers (PNG, JPEG, GIF, WebP, BMP, SVG), calculate aspect ratio & vision token cost, or "
     "synthesize deterministic BMP/SVG test assets",
     kVisionInspect, kReadOnly, kDeferred},
    {"skill_forge",
     "Manage the Evolutionary Skill Tree DAG & Soul Drop Vault (list_dag, forge, apply_pack, clone, lint, autofix, "
     "sync_vault, export, soul_status)",
     kSkillForge, kReadOnly, kDeferred},
    {"engage_swarm",
     "Classify complex tasks into Zer Ozevuv multi-specialist DAG waves (7 specialist personas, 5 strategies) and "
     "return deterministic execution plan",
     kEngageSwarm, kReadOnly, kDeferred},
    {"spatial_interact",
     "Mediate grounded GUI/DOM actions via Wrapper A (Spatial Grounding) and Wrapper B (Execution Assurance) with "
     "occlusion checks, coordinate normalization, and postcondition verification",
     kSpatialInteract, kReadOnly, kDeferred},
}};

} // namespace

std::span<const ToolSpec> builtin_tool_specs() { return kBuiltinTools; }

} // namespace dz::core::tool_specs
