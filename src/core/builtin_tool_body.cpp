// The built-in tool body and the entry points of the specialist tool families.

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/tool_outcome.hpp"
#include "core/tool_registry.hpp"
#include "core/tool_specs.hpp"
#include "domain/types/builtin_tools.hpp"
#include "domain/types/memory_types.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/shell_guard.hpp"
#include "plumbing/task_pool.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using domain::types::CancellationToken;
using domain::types::ExecutionPosture;

// Turns a tool name and its JSON arguments into an outcome: a table row picks the body, lenient
// readers fill in defaults, and refusals come back as failed outcomes. File tools run as jobs on
// the task pool while the caller waits for a result or a cancel; the other bodies run on the
// calling thread, up to the services they call. The journal, memory store, read caches and display
// are shared state, each used here under its own lock. A rollback locks the journal first, then
// the cache, then the tracker, and new code that takes several of these must keep that order.
constexpr std::string_view kFileToolsUnavailable = "Workspace file tools are not available in this build.";

constexpr std::uint64_t kDefaultTimeoutMs = 30000;
constexpr std::uint64_t kMinTimeoutMs = 100;
constexpr std::uint64_t kMaxTimeoutMs = 300000;
constexpr std::uint64_t kDefaultImageWidth = 800;
constexpr std::uint64_t kDefaultImageHeight = 600;
constexpr std::string_view kDefaultSvgTitle = "DOVOZAD-UDIZA";
constexpr domain::interfaces::RgbColor kBmpFill{15, 23, 42};
constexpr std::uint64_t kDefaultMaxSpecialists = 5;
constexpr std::string_view kDefaultMemoryCategory = "fact";

// ---------------------------------------------------------------- reading arguments
//
// Arguments are read by their expected JSON type: a value of another type counts as absent,
// so the default applies.

std::optional<std::string> text_arg(const json& args, std::string_view key) {
    const auto found = args.find(std::string(key));
    // An empty string is a present value and does not trigger the default: only a missing key or a
    // non-string does.
    if (found == args.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A JSON integer of zero or more, held signed or unsigned.
std::optional<std::uint64_t> count_arg(const json& args, std::string_view key) {
    const auto found = args.find(std::string(key));
    if (found == args.end()) return std::nullopt;
    // Unsigned is tested first because the library's integer test also accepts unsigned values,
    // and one above the signed 64-bit maximum would not survive the signed read below. So 7 gives
    // 7, while -1, 7.0 and "7" all count as absent.
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        if (value >= 0) return static_cast<std::uint64_t>(value);
    }
    return std::nullopt;
}

bool flag_arg(const json& args, std::string_view key) {
    const auto found = args.find(std::string(key));
    // Only a JSON true sets a flag; the string "true" and the number 1 read as false.
    return found != args.end() && found->is_boolean() && found->get<bool>();
}

// Path bytes need not be valid UTF-8, so they are decoded lossily before they go into a message.
// The result is for display and must not be used to open a file.
std::string display_path(const fs::path& path) { return plumbing::utf8::decode_lossy(path.native()); }

// Whether `path` is `root` or lies below it, comparing whole components.
bool is_within(const fs::path& path, const fs::path& root) {
    // With root /work/app, /work/app/src passes and /work/application fails, because app and
    // application differ as components where a text prefix test would accept them. The comparison
    // is purely lexical and resolves neither links nor dot-dot, so the caller must pass canonical
    // paths.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// Waits for a job posted to the task pool. The job owns only shared handles, so a caller that
// stops waiting leaves it to finish on its own.
struct PooledJob {
    // Guards both fields below, which the pool thread, the cancel callback and the waiting caller
    // touch.
    std::mutex mutex;
    std::condition_variable wake;
    // Empty until the job ends, whether in success, an error or an exception; the wait relies on
    // it being filled in all three cases.
    std::optional<FileToolOutcome> outcome;
    bool cancelled = false;
};

} // namespace

// ---------------------------------------------------------------- the built-in body

ToolCallOutcome ToolRegistry::execute_builtin_tool(std::string_view name, const json& arguments,
                                                   const fs::path& workspace_root, std::uint8_t requested_posture,
                                                   ExecutionPosture effective_posture,
                                                   const std::optional<CancellationToken>& token) {
    // Static so that the reference below can bind to it without a copy. Arguments that are not an
    // object read as an empty one, so each body sees its defaults or reports what is missing.
    static const json kNoArguments = json::object();
    const json& args = arguments.is_object() ? arguments : kNoArguments;
    // A name without a row goes to the file tools, which refuse it by name.
    const auto* row = domain::types::find_builtin_tool(name);
    if (row == nullptr) return run_file_tool(name, args, workspace_root, token);
    using Body = domain::types::BuiltinToolBody;
    // There is no default case, and falling out of the switch is undefined behaviour, so a new
    // body value needs its own returning case here.
    switch (row->body) {
    case Body::FileTool: return run_file_tool(name, args, workspace_root, token);
    // The shell takes the effective posture, since its sandbox policy is derived from it, while
    // execute_tools below is handed the requested one.
    case Body::RunCommand: return run_command(args, workspace_root, effective_posture, token);
    case Body::SaveMemory: return save_memory(args);
    case Body::SearchMemory: return search_memory(args);
    case Body::RetrieveSpillContent: return retrieve_spill_content(args);
    case Body::GetWorkspaceDiff: return get_workspace_diff(args, workspace_root);
    case Body::RollbackLastMutation: return rollback_last_mutation(args);
    case Body::VisionInspect: return vision_inspect(args, workspace_root);
    case Body::BrowserUse: return browser_use(args);
    case Body::EngageSwarm: return engage_swarm(args);
    case Body::ToolSearch: return tool_search(args);
    case Body::ComputerUse: return dispatch_computer_use_tool(args, token);
    case Body::SpatialInteract: return dispatch_spatial_tool(args, token);
    case Body::SkillForge: return dispatch_skill_forge_tool(args, workspace_root);
    case Body::ExecuteTools: return execute_tools(args, workspace_root, requested_posture, token);
    }
    std::unreachable();
}

// Posts the tool to the task pool and blocks until the job stores an outcome or the token is
// cancelled. Cancelling ends the wait, not necessarily the tool: the job may still be changing
// files after this has returned.
ToolCallOutcome ToolRegistry::run_file_tool(std::string_view name, const json& arguments, const fs::path& workspace_root,
                                            const std::optional<CancellationToken>& token) {
    if (!file_tools_) return fail(std::string(kFileToolsUnavailable));

    auto job = std::make_shared<PooledJob>();
    // Everything is captured by value or shared handle, and the name is copied out of its view,
    // because after a cancel the job can outlive this call and all its arguments.
    plumbing::post_task([job, tools = file_tools_, name = std::string(name), arguments, workspace_root,
                         journal = journal_, token] {
        FileToolOutcome outcome;
        // An exception has to become an outcome: if it left the job, nothing would be stored and a
        // caller without a cancel would wait forever.
        try {
            outcome = tools->dispatch_fs_tool_cancellable(name, arguments, workspace_root, journal, token);
        } catch (const std::exception& e) {
            outcome = std::unexpected(Error::text(fmt::format("FS task join error: {}", e.what())));
        } catch (...) {
            outcome = std::unexpected(Error::text("FS task join error: the file tool failed with an unknown exception"));
        }
        {
            // The outcome is stored under the lock so that a waiter between testing its condition
            // and going to sleep cannot miss the wake-up.
            std::lock_guard lock(job->mutex);
            job->outcome = std::move(outcome);
        }
        job->wake.notify_all();
    });

    std::optional<domain::types::ScopedCancelCallback> on_cancel;
    if (token) {
        // The wait tests the job's own flag, not the token, so the callback must set it as well as
        // notify. It shares ownership of the job and so does not depend on this stack frame.
        on_cancel.emplace(*token, [job] {
            {
                std::lock_guard lock(job->mutex);
                job->cancelled = true;
            }
            job->wake.notify_all();
        });
    }
    FileToolOutcome outcome;
    {
        std::unique_lock lock(job->mutex);
        job->wake.wait(lock, [&] { return job->cancelled || job->outcome.has_value(); });
        // The token is checked first: a cancelled turn gets its answer even when the tool
        // finished at the same moment.
        if (job->cancelled) return fail(std::string(kCancelledText));
        outcome = std::move(*job->outcome);
    }
    // An error from the tool is passed on unchanged and leaves the read caches as they were.
    if (!outcome) return std::unexpected(std::move(outcome).error());

    // A regex replace can rewrite many files at once, so the caches are dropped whole. A missing
    // or non-boolean dryRun counts as a real run and clears them too.
    if (name == "batch_replace_regex" && !flag_arg(arguments, "dryRun")) forget_cached_reads();
    return succeed(std::move(*outcome));
}

// Drops the cached results and the tracker's stamps together, so neither goes on describing old
// file contents. The two locks are taken one after the other, never nested, and the journal is not
// locked here, which lets a rollback call this while holding it.
void ToolRegistry::forget_cached_reads() {
    {
        std::lock_guard lock(cache_mutex_);
        execution_cache_.clear();
    }
    std::lock_guard lock(tracker_mutex_);
    file_read_tracker_.reset_stamps();
}

// Checks come before any effect: command policy, then the folder, then whether a runner exists. A
// bad folder is therefore reported as such even when no shell runner is set.
ToolCallOutcome ToolRegistry::run_command(const json& args, const fs::path& workspace_root,
                                          ExecutionPosture effective_posture,
                                          const std::optional<CancellationToken>& token) {
    // A missing or non-string command becomes an empty one and still goes through the policy
    // check.
    const std::string command = text_arg(args, "command").value_or("");
    if (auto refusal = plumbing::SafetyPolicy::check_command(command)) return fail(std::move(*refusal));

    using plumbing::shell_guard::ShellCommandGuard;
    // An advisory does not stop the command; it is only attached to the result. The second
    // detector runs when the first finds nothing, so there is at most one.
    std::optional<std::string> advisory = ShellCommandGuard::detect_heredoc_file_redirection(command);
    if (!advisory) advisory = ShellCommandGuard::detect_terminal_file_read(command);

    fs::path folder = workspace_root;
    // File tools are needed only to resolve a given cwd; without one the command runs in the
    // workspace root.
    if (auto cwd = text_arg(args, "cwd")) {
        if (!file_tools_) return fail(std::string(kFileToolsUnavailable));
        folder = file_tools_->resolve_workspace_path(workspace_root, *cwd);
    }

    std::error_code root_error;
    std::error_code folder_error;
    // Both sides are made canonical so links are followed before they are compared: a folder
    // inside the workspace that links to /etc becomes /etc and is refused. Canonicalising fails
    // for a path that does not exist, and the error-code form reports that without throwing.
    const fs::path canonical_root = fs::canonical(workspace_root, root_error);
    const fs::path canonical_folder = fs::canonical(folder, folder_error);
    if (root_error || folder_error) return fail(fmt::format("Invalid cwd '{}'", display_path(folder)));
    if (!is_within(canonical_folder, canonical_root)) {
        return fail(fmt::format("Command cwd '{}' escapes workspace root", display_path(folder)));
    }

    // A timeout of 50 becomes 100 and 600000 becomes 300000, while -5 or "5000" counts as absent
    // and gives 30000.
    const std::uint64_t timeout_ms =
        std::clamp(count_arg(args, "timeoutMs").value_or(kDefaultTimeoutMs), kMinTimeoutMs, kMaxTimeoutMs);
    if (!shell_runner_) return unavailable("run_command");

    // The shell gets the folder that was checked, not the spelling that was resolved: a
    // link swapped after the check must not move the command outside the workspace.
    auto result = shell_runner_->execute_shell_command_sandboxed(command, canonical_folder, canonical_root, timeout_ms,
                                                                 token ? &*token : nullptr,
                                                                 effective_posture.sandbox_policy());
    if (!result) return std::unexpected(std::move(result).error());
    // Only an object can take the extra key; for any other kind of result the advisory is dropped.
    if (advisory && result->is_object()) (*result)["shellGuardAdvisory"] = std::move(*advisory);
    return succeed(std::move(*result));
}

ToolCallOutcome ToolRegistry::save_memory(const json& args) {
    const std::string key = text_arg(args, "key").value_or("");
    const std::string value = text_arg(args, "value").value_or("");
    const std::string category = text_arg(args, "category").value_or(std::string(kDefaultMemoryCategory));

    std::vector<std::string> findings;
    // Key and category are scanned like the value because all three are stored. Scanning does not
    // stop at the first hit, so the refusal lists every finding, those from the value first.
    for (const std::string* text : {&value, &key, &category}) {
        for (auto& finding : plumbing::SafetyPolicy::scan_for_threats(*text, "all")) findings.push_back(std::move(finding));
    }
    if (!findings.empty()) {
        std::string listed = "[";
        for (std::size_t i = 0; i < findings.size(); ++i) {
            if (i > 0) listed.append(", ");
            plumbing::json::append_quoted(listed, findings[i]);
        }
        listed.push_back(']');
        return fail(fmt::format("Blocked memory write containing security threats: {}", listed));
    }

    // Declared outside the block so that the lock covers only the store call and the JSON is built
    // after it is released.
    domain::types::MemoryFact entry;
    {
        std::lock_guard lock(memory_->mutex);
        entry = memory_->store.save_memory(key, value, category);
    }
    json result = json::object();
    result["success"] = true;
    result["entry"] = domain::types::memory_fact_to_value(entry);
    return succeed(std::move(result));
}

ToolCallOutcome ToolRegistry::search_memory(const json& args) {
    const std::string query = text_arg(args, "query").value_or("");
    std::vector<domain::types::MemoryFact> found;
    {
        // The matches are held in a local vector, so the reply is built without the lock.
        std::lock_guard lock(memory_->mutex);
        found = memory_->store.search_memories(query);
    }
    json result = json::object();
    result["count"] = found.size();
    result["memories"] = domain::types::memory_facts_to_value(found);
    return succeed(std::move(result));
}

ToolCallOutcome ToolRegistry::retrieve_spill_content(const json& args) {
    const std::string spill_id = text_arg(args, "spillId").value_or("");
    const std::uint64_t start_line = count_arg(args, "startLine").value_or(1);
    const auto end_line = count_arg(args, "endLine");
    auto page = with_output_governor(
        [&](const ToolOutputGovernor& governor) { return governor.retrieve_spill(spill_id, start_line, end_line); });
    // An unknown id and an expired one give the same empty answer, so the message names both.
    if (!page) return fail(fmt::format("Spill ID '{}' not found or expired", spill_id));
    return succeed(std::move(*page));
}

ToolCallOutcome ToolRegistry::get_workspace_diff(const json& args, const fs::path& workspace_root) {
    if (!journal_) return fail(std::string(kFileToolsUnavailable));
    const auto turn_id = text_arg(args, "turnId");
    // Held until the diff is complete, so no rollback can change the journal while it is being
    // read.
    std::lock_guard lock(journal_->mutex);
    return succeed(journal_->journal->generate_session_diff(workspace_root, turn_id));
}

ToolCallOutcome ToolRegistry::rollback_last_mutation(const json& args) {
    if (!journal_) return fail(std::string(kFileToolsUnavailable));
    const bool whole_turn = flag_arg(args, "allInCurrentTurn");
    // The journal stays locked until the caches are cleared (journal before cache before
    // tracker), so no read of a restored file slips in between.
    std::lock_guard lock(journal_->mutex);
    // Without a true allInCurrentTurn just the last mutation is undone. The turn form passes no
    // turn id, leaving the choice of turn to the journal.
    const auto report = whole_turn ? journal_->journal->rollback_turn(std::nullopt) : journal_->journal->rollback_last();
    // The caches are cleared whatever the report says.
    forget_cached_reads();
    return succeed(domain::types::rollback_summary_to_value(report));
}

// Two actions generate an image and need only the vision service. Any other action, or none, means
// inspecting a workspace file, which needs a path, the ingestor and the file tools.
ToolCallOutcome ToolRegistry::vision_inspect(const json& args, const fs::path& workspace_root) {
    const auto& vision = families_.vision;
    const auto action = text_arg(args, "action");
    const auto width = static_cast<std::uint32_t>(count_arg(args, "width").value_or(kDefaultImageWidth));
    const auto height = static_cast<std::uint32_t>(count_arg(args, "height").value_or(kDefaultImageHeight));

    if (action == "generate_svg") {
        if (!vision) return unavailable("vision_inspect");
        const std::string title = text_arg(args, "title").value_or(std::string(kDefaultSvgTitle));
        const std::string svg = vision->generate_synthetic_svg(width, height, title);
        // The metadata is decoded from the generated bytes, so it describes the real image and not
        // the requested size.
        auto metadata = vision->decode_image_metadata(svg);
        if (!metadata) return std::unexpected(std::move(metadata).error());
        return succeed(json{{"svg", plumbing::utf8::decode_lossy(svg)}, {"metadata", std::move(*metadata)}});
    }
    if (action == "generate_bmp") {
        if (!vision) return unavailable("vision_inspect");
        const std::string bmp = vision->generate_synthetic_bmp(width, height, kBmpFill);
        auto metadata = vision->decode_image_metadata(bmp);
        if (!metadata) return std::unexpected(std::move(metadata).error());
        // The reply carries the size and metadata but not the image itself, as raw bitmap bytes
        // are not valid JSON text.
        return succeed(json{{"byteLength", bmp.size()}, {"metadata", std::move(*metadata)}});
    }

    const auto path = text_arg(args, "path");
    if (!path) return fail("Missing 'path' for vision_inspect");
    if (!families_.skills_ingestor) return unavailable("vision_inspect");
    if (!file_tools_) return fail(std::string(kFileToolsUnavailable));
    // Refused here before the reader is reached; the reader confines again and echoes the
    // model's own path text.
    auto confined = file_tools_->resolve_and_verify_workspace_path(workspace_root, *path);
    if (!confined) return std::unexpected(std::move(confined).error());
    auto inspection = families_.skills_ingestor->inspect_workspace_image(workspace_root, *path);
    if (!inspection) return std::unexpected(std::move(inspection).error());
    return succeed(std::move(*inspection));
}

ToolCallOutcome ToolRegistry::browser_use(const json& args) {
    if (!families_.display) return unavailable("browser_use");
    // The model acts as the agent: naming a human viewer must not pass the viewer's lease.
    json request = args;
    request["actor"] = "agent";
    Result<json> result;
    {
        // The lock covers the whole action, so browser calls arriving on different threads take
        // turns.
        std::lock_guard lock(*families_.display_mutex);
        result = families_.display->execute_browser_action(request);
    }
    if (!result) return std::unexpected(std::move(result).error());
    return succeed(std::move(*result));
}

ToolCallOutcome ToolRegistry::engage_swarm(const json& args) {
    if (!families_.swarm_classifier) return unavailable("engage_swarm");
    const std::string objective = text_arg(args, "objective").value_or("");
    // A missing strategy is passed on as absent, leaving the choice to the classifier.
    const auto strategy = text_arg(args, "strategy");
    const std::uint64_t max_specialists = count_arg(args, "maxSpecialists").value_or(kDefaultMaxSpecialists);
    // The tool only plans; it starts no specialists.
    return succeed(families_.swarm_classifier->classify_task_for_diridu(objective, {}, strategy, max_specialists));
}

ToolCallOutcome ToolRegistry::tool_search(const json& args) {
    const std::string query = text_arg(args, "query").value_or("");
    const std::uint64_t limit = count_arg(args, "limit").value_or(kDefaultToolSearchLimit);
    // Read once, so that one search judges all specs by the same answer.
    const bool swarm_hidden = exclude_swarm();
    std::vector<const ToolSpec*> candidates;
    for (const auto* spec : list_specs()) {
        // The search also unlocks what it finds, so the filter must come first: core tools are
        // left out, and a tool that is not offered must not become unlocked through a query.
        if (!spec->core && offered(*spec, swarm_hidden)) candidates.push_back(spec);
    }
    return succeed(deferred_tools_.search_and_unlock_tools(query, limit, candidates));
}

} // namespace dz::core
