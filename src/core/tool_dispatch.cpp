// Per-call tool dispatch: the road every tool call of the model travels.

#include <sys/stat.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/tool_outcome.hpp"
#include "core/tool_registry.hpp"
#include "domain/tool_parser.hpp"
#include "domain/types/builtin_tool_names.hpp"
#include "domain/types/builtin_tools.hpp"
#include "domain/types/posture_eval.hpp"
#include "plumbing/elapsed_ms.hpp"
#include "plumbing/fuzzy_patch.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using domain::types::ExecutionPosture;

constexpr std::string_view kPermissionDenied = "Permission denied for this operation";

using plumbing::millis_since;

const std::string* text_at(const json& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

// The last lines of a command's standard error, which say why it failed (git's "rejected",
// a compiler's error), within a bound.
std::string stderr_tail(std::string_view text) {
    constexpr std::size_t kTailLines = 20;
    constexpr std::size_t kTailBytes = 2000;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::size_t start = text.size();
    for (std::size_t lines = 0; lines < kTailLines; ++lines) {
        const auto nl = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
        if (nl == std::string_view::npos) {
            start = 0;
            break;
        }
        start = nl;
    }
    std::string_view tail = text.substr(start);
    while (!tail.empty() && (tail.front() == '\n' || tail.front() == '\r')) tail.remove_prefix(1);
    if (tail.size() > kTailBytes) {
        std::size_t cut = tail.size() - kTailBytes;
        while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
        tail.remove_prefix(cut);
    }
    return std::string(tail);
}

// Why a tool that answered with "success": false failed, in its own words: the output's
// error text, else the tail of the command's standard error with its exit status. None when
// the output says neither.
std::optional<std::string> reported_failure_text(const json& output) {
    if (!output.is_object()) return std::nullopt;
    if (const std::string* error = text_at(output, "error"); error != nullptr && !error->empty()) return *error;
    const auto exit_code = output.find("exitCode");
    const bool has_status = exit_code != output.end() && exit_code->is_number_integer();
    const std::string status =
        has_status ? fmt::format("Command exited with status {}", exit_code->get<std::int64_t>())
                   : std::string("Command failed");
    if (const std::string* err = text_at(output, "stderr"); err != nullptr) {
        const auto tail = stderr_tail(*err);
        if (!tail.empty()) return status + ": " + plumbing::DeterministicSecretRedactor::redact(tail);
    }
    if (has_status) return status;
    return std::nullopt;
}

// A success record: "success" follows an explicit boolean of the output, and a denial by
// the tool itself fails the call, with the reason the output gives.
ToolCallRecord success_record(const DispatchCall& call, json arguments, ToolOutput output,
                              std::chrono::steady_clock::time_point started) {
    ToolCallRecord record;
    record.tool = call.name;
    record.call_id = call.id;
    bool success = true;
    if (output.value.is_object()) {
        const auto reported = output.value.find("success");
        if (reported != output.value.end() && reported->is_boolean())
            success = reported->get<bool>();
    }
    record.output = std::move(output.value);
    record.arguments = std::move(arguments);
    record.duration_ms = millis_since(started);
    record.success = success && !output.denied;
    if (output.denied) record.error = std::string(kPermissionDenied);
    else if (!record.success) record.error = reported_failure_text(record.output);
    record.denial_class = output.denied ? kDenialClassRefused : kDenialClassOther;
    record.third_state = kThirdStateDefault;
    return record;
}

// The record of arguments that fail validation: the errors as one sentence, and the hints
// for the model next to it.
ToolCallRecord invalid_arguments_record(const DispatchCall& call, std::string_view tool,
                                        domain::ValidatedArguments prepared,
                                        std::chrono::steady_clock::time_point started) {
    std::string joined;
    for (const auto& error : prepared.errors) {
        if (!joined.empty()) joined.append("; ");
        joined.append(error);
    }
    const std::string text =
        fmt::format("Tool '{}' argument schema validation failed: {}", tool, joined);
    ToolCallRecord record;
    record.tool = call.name;
    record.call_id = call.id;
    record.error = text;
    record.output = json::object();
    record.output["error"] = text;
    record.output["suggestions"] = std::move(prepared.hints);
    record.arguments = std::move(prepared.arguments);
    record.duration_ms = millis_since(started);
    return record;
}

// A result worth reusing: a success the tool did not deny and did not itself report as
// failed (a cached copy would otherwise come back as a success).
bool is_storable(const ToolCallOutcome& outcome) {
    if (!outcome || outcome->denied) return false;
    const json& value = outcome->value;
    if (!value.is_object()) return true;
    const auto reported = value.find("success");
    return reported == value.end() || !reported->is_boolean() || reported->get<bool>();
}

// The part of a tracker key below the workspace root's key; none for the root itself and for
// anything outside it.
std::optional<std::string> workspace_relative(std::string_view key, std::string_view root_key) {
    const std::string_view root =
        root_key.ends_with('/') ? root_key.substr(0, root_key.size() - 1) : root_key;
    if (key.size() <= root.size() + 1 || !key.starts_with(root) || key[root.size()] != '/')
        return std::nullopt;
    return std::string(key.substr(root.size() + 1));
}

} // namespace

// ---------------------------------------------------------------- the steps

std::optional<ToolRegistry::Refusal>
ToolRegistry::authorize_call(std::string_view tool, const ToolSpec& spec, const json& arguments,
                             ExecutionPosture effective_posture, const fs::path& workspace_root,
                             const std::optional<CancellationToken>& token,
                             std::chrono::steady_clock::duration& waited) {
    const auto constitution = turn_constitution();
    const auto approvals = session_approvals();
    // The constitution and the protected paths also see the file a candidate really names,
    // links followed, as a workspace-relative path.
    std::optional<std::string> root_key;
    const domain::types::CandidatePathResolver resolver =
        [&](std::string_view candidate) -> std::optional<std::string> {
        if (!root_key) root_key = normalize_tracker_key(workspace_root);
        return workspace_relative(
            normalize_tracker_key(resolve_call_path(workspace_root, candidate)), *root_key);
    };
    const auto decision = domain::types::evaluate_tool_posture(
        effective_posture, tool, arguments, spec.mutating, constitution.get(), approvals, resolver);
    using Kind = domain::types::PostureDecisionKind;
    if (decision.kind == Kind::Allow) return std::nullopt;
    if (decision.kind == Kind::Deny) return Refusal{decision.reason, kDenialClassRefused};

    const auto refused = [&] {
        return Refusal{fmt::format("Approval required ({}) — denied: {}",
                                   effective_posture.display_name(), decision.reason),
                       kDenialClassRefused};
    };
    // One question at a time in the whole registry, in the order the calls asked.
    auto permit = approval_permit().acquire(token);
    if (!permit) return Refusal{std::string(kCancelledText), kDenialClassOther};
    const auto gate = approval_gate();
    if (!gate || !*gate) return refused();

    // Whoever approves sees what the call will do, secrets left out.
    const std::string shown_arguments =
        plumbing::DeterministicSecretRedactor::redact(plumbing::json::to_compact(arguments));
    const std::string name(tool);
    const auto asked = std::chrono::steady_clock::now();
    const auto answer = domain::types::approval_answer_from_byte(
        (*gate)(name, decision.reason, decision.approval_key, shown_arguments));
    waited += std::chrono::steady_clock::now() - asked;
    switch (answer) {
    case domain::types::ApprovalAnswer::AllowOnce:
        append_approval_log(fmt::format("{}: allow_once ({})", tool, decision.rule));
        return std::nullopt;
    case domain::types::ApprovalAnswer::AllowSession:
        approve_for_session(decision.approval_key,
                            fmt::format("{}: allow_session ({})", tool, decision.approval_key));
        return std::nullopt;
    case domain::types::ApprovalAnswer::Deny: break;
    }
    return refused();
}

std::optional<std::string>
ToolRegistry::verify_reads_before_writes(std::string_view tool, const json& arguments,
                                         const fs::path& workspace_root,
                                         ExecutionPosture effective_posture) {
    auto verify = [&](const fs::path& path) -> std::optional<std::string> {
        auto refusal = with_file_read_tracker([&](const FileReadTracker& tracker) {
            return tracker.verify_before_mutation(tool, path, effective_posture);
        });
        // A refusal describes the file (its size, its hash). Files outside the workspace are
        // the tools' to refuse; the guard never tells the model about them.
        if (refusal && !workspace_relative(normalize_tracker_key(path),
                                           normalize_tracker_key(workspace_root))) {
            return std::nullopt;
        }
        return refusal;
    };
    const std::string* path =
        arguments.contains("path") ? text_at(arguments, "path") : text_at(arguments, "source");
    if (path) {
        if (auto refusal = verify(resolve_call_path(workspace_root, *path))) return refusal;
    }
    if (tool == "move_file") {
        if (const auto* target = text_at(arguments, "target")) {
            if (auto refusal = verify(resolve_call_path(workspace_root, *target))) return refusal;
        }
    }
    if (tool == "apply_unified_diff") {
        const std::string* patch =
            arguments.contains("diff") ? text_at(arguments, "diff") : text_at(arguments, "patch");
        if (patch) {
            for (const auto& file : plumbing::DeterministicPatchEngine::parse(*patch)) {
                if (auto refusal = verify(resolve_call_path(workspace_root, file.path)))
                    return refusal;
            }
        }
    }
    return std::nullopt;
}

std::optional<ToolCallRecord>
ToolRegistry::cached_result(const DispatchCall& call, std::string_view tool, const json& arguments,
                            const std::string& key, const fs::path& workspace_root,
                            std::chrono::steady_clock::time_point started) {
    std::lock_guard cache_lock(cache_mutex_);
    auto hit = execution_cache_.lookup(key);
    if (!hit) return std::nullopt;

    // A cached view of a file that changed on disk is dropped, not served.
    if (tool == "view_file") {
        if (const auto* path = text_at(arguments, "path")) {
            const std::string file =
                normalize_tracker_key(resolve_call_path(workspace_root, *path));
            bool fresh = false;
            {
                std::lock_guard tracker_lock(tracker_mutex_);
                fresh = file_read_tracker_.is_disk_fresh(file);
            }
            if (!fresh) {
                const std::vector<std::string> stale{file};
                execution_cache_.invalidate_paths(stale);
                return std::nullopt;
            }
        }
    }

    std::optional<std::string> refusal;
    {
        std::lock_guard breaker_lock(loop_breaker_mutex_);
        refusal = loop_breaker_.record_and_check(tool, arguments, true);
    }
    if (refusal)
        return failed_record(call, arguments, std::move(*refusal), kDenialClassOther, started);
    // A cached output is a success whatever it reports: only successes are stored.
    ToolCallRecord record =
        success_record(call, arguments, ToolOutput{std::move(*hit), false}, started);
    record.success = true;
    return record;
}

std::optional<std::string> ToolRegistry::check_loop_breaker(std::string_view tool,
                                                            const json& arguments, bool lenient) {
    return with_loop_breaker([&](ToolLoopBreaker& breaker) {
        return breaker.record_and_check(tool, arguments, lenient);
    });
}

void ToolRegistry::invalidate_targets(std::span<const std::string> targets) {
    coalescer_.invalidate_paths(targets);
    with_execution_cache([&](ToolExecutionCache& cache) { cache.invalidate_paths(targets); });
}

void ToolRegistry::update_read_stamps(std::string_view tool, const json& arguments,
                                      std::span<const std::string> targets,
                                      const fs::path& workspace_root) {
    if (tool == "move_file") {
        const auto* source = text_at(arguments, "source");
        const auto* target = text_at(arguments, "target");
        with_file_read_tracker([&](FileReadTracker& tracker) {
            if (source) tracker.remove_path(resolve_call_path(workspace_root, *source));
            if (target) tracker.record_disk_file(resolve_call_path(workspace_root, *target));
        });
    } else if (tool == "delete_file") {
        with_file_read_tracker([&](FileReadTracker& tracker) {
            for (const auto& target : targets) tracker.remove_path(target);
        });
    } else if (domain::types::builtin_tool_writes_content(tool)) {
        with_file_read_tracker([&](FileReadTracker& tracker) {
            for (const auto& target : targets) {
                struct stat info {};
                if (::stat(target.c_str(), &info) == 0) {
                    tracker.record_disk_file(target);
                } else {
                    tracker.remove_path(target);
                }
            }
        });
    }
}

std::pair<ToolCallOutcome, bool>
ToolRegistry::run_coalesced(const CoalescedRun& run,
                            const std::optional<CancellationToken>& token) {
    while (true) {
        if (token && token->is_cancelled()) return {fail(kCancelledText), false};
        auto flight = coalescer_.acquire_with_paths(run.key, run.targets);
        if (auto* guard = std::get_if<SingleFlightCoalescer::Guard>(&flight)) {
            // Only the dispatch that runs the tool counts for the loop breaker.
            if (auto refusal = check_loop_breaker(run.tool, run.arguments, run.lenient)) {
                auto outcome = fail(*refusal);
                guard->complete(outcome);
                return {std::move(outcome), false};
            }
            const std::uint64_t epoch =
                with_execution_cache([](ToolExecutionCache& cache) { return cache.epoch(); });
            auto outcome =
                execute_builtin_tool(run.tool, run.arguments, run.workspace_root,
                                     run.requested_posture, run.effective_posture, token);
            // Dropping the guard uncompleted sends the followers to run the call themselves.
            if (token && token->is_cancelled()) return {fail(kCancelledText), false};
            if (is_storable(outcome)) {
                with_execution_cache([&](ToolExecutionCache& cache) {
                    cache.store_if_epoch(epoch, run.key, run.targets, outcome->value);
                });
            }
            guard->complete(outcome);
            return {std::move(outcome), false};
        }
        std::optional<ToolCallOutcome> shared;
        switch (std::get<SingleFlightCoalescer::Subscription>(flight).wait(token, shared)) {
        case SingleFlightCoalescer::FollowerWait::Cancelled: return {fail(kCancelledText), false};
        case SingleFlightCoalescer::FollowerWait::Outcome: return {std::move(*shared), true};
        case SingleFlightCoalescer::FollowerWait::Abandoned:
            break; // the leader was dropped or cancelled: try again, perhaps as the leader
        }
    }
}

// ---------------------------------------------------------------- dispatch

ToolCallRecord ToolRegistry::dispatch_tool(const DispatchCall& call, const fs::path& workspace_root,
                                           const std::optional<CancellationToken>& token,
                                           std::uint8_t requested_posture) {
    std::chrono::steady_clock::duration waited{};
    ToolCallRecord record = dispatch_tool_timed(call, workspace_root, token, requested_posture, waited);
    record.approval_wait_ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    return record;
}

ToolCallRecord ToolRegistry::dispatch_tool_timed(const DispatchCall& call, const fs::path& workspace_root,
                                                 const std::optional<CancellationToken>& token,
                                                 std::uint8_t requested_posture,
                                                 std::chrono::steady_clock::duration& waited) {
    // Every record measures from here; the approval wait moves it on, so a duration is the
    // call's own time.
    auto started = std::chrono::steady_clock::now();
    const std::string tool(domain::types::canonical_tool_name(call.name));

    // Lookup; a deferred tool the model calls is unlocked by the call.
    const ToolSpec* spec = get_spec(tool);
    if (!spec) {
        return failed_record(call, call.arguments,
                             fmt::format("Tool '{}' not found in registry", call.name),
                             kDenialClassOther, started);
    }
    if (!spec->core) deferred_tools_.touch_unlocked_lru(spec->name);

    // Arguments.
    auto prepared = domain::ToolCallArgParser::prepare_arguments(call.arguments, spec->parameters);
    if (!prepared.valid) return invalid_arguments_record(call, tool, std::move(prepared), started);
    json arguments = std::move(prepared.arguments);

    // Posture and approval; the steps of `execute_tools` are judged one by one instead.
    const ExecutionPosture effective = effective_posture_for(requested_posture);
    if (tool != "execute_tools") {
        auto refusal = authorize_call(tool, *spec, arguments, effective, workspace_root, token, waited);
        started += waited;
        if (refusal) {
            return failed_record(call, std::move(arguments), std::move(refusal->text),
                                 refusal->denial_class, started);
        }
    }

    if (auto refusal = verify_reads_before_writes(tool, arguments, workspace_root, effective)) {
        return failed_record(call, std::move(arguments), std::move(*refusal), kDenialClassOther,
                             started);
    }

    // Cache and loop breaker. A cacheable read that misses consults the breaker only when
    // it runs the tool itself, so a follower of another dispatch's run is not counted.
    const bool mutating = spec->mutating;
    const bool lenient = !mutating || requested_posture < 2;
    std::optional<std::string> key;
    if (!mutating && ToolExecutionCache::is_cacheable(tool)) {
        key = ToolExecutionCache::compute_key(tool, arguments, workspace_root);
        if (auto hit = cached_result(call, tool, arguments, *key, workspace_root, started))
            return std::move(*hit);
    }
    if (!key) {
        if (auto refusal = check_loop_breaker(tool, arguments, lenient)) {
            return failed_record(call, std::move(arguments), std::move(*refusal), kDenialClassOther,
                                 started);
        }
    }

    // Targets. A shell command can change anything, whatever folder it runs in, so its
    // writes invalidate everything. A skill that materialises writes its own folder.
    std::vector<std::string> targets;
    if (tool != "run_command")
        targets = extract_target_resources_from_map(tool, arguments, workspace_root);
    const auto skill_folder = materialized_skill_target(tool, arguments, workspace_root);
    if (skill_folder) targets = {*skill_folder};
    const bool writes = mutating || skill_folder.has_value();
    if (writes) {
        // No read begun before this write may store its result afterwards.
        coalescer_.invalidate_paths(targets);
        with_execution_cache([](ToolExecutionCache& cache) { cache.advance_epoch(); });
    }
    // A read that names no path looks at the whole workspace: it is cached and joined under
    // the root, so a write anywhere invalidates it.
    std::vector<std::string> cache_targets = targets;
    if (key && cache_targets.empty())
        cache_targets.push_back(normalize_tracker_key(workspace_root));

    // Run: a cacheable read joins an identical run in flight, or leads one.
    ToolCallOutcome outcome = fail(kCancelledText);
    bool coalesced = false;
    if (!key) {
        outcome = execute_builtin_tool(tool, arguments, workspace_root, requested_posture,
                                       effective, token);
    } else {
        const CoalescedRun run{tool,           arguments,         *key,      cache_targets,
                               workspace_root, requested_posture, effective, lenient};
        std::tie(outcome, coalesced) = run_coalesced(run, token);
    }

    if (!outcome) {
        if (writes) invalidate_targets(targets);
        std::string code = std::move(outcome.error().code);
        auto record = failed_record(call, std::move(arguments), std::move(outcome.error().message),
                                    kDenialClassOther, started);
        record.error_code = std::move(code);
        return record;
    }
    if (writes) {
        invalidate_targets(targets);
        if (!outcome->denied) update_read_stamps(tool, arguments, targets, workspace_root);
    }
    if (tool == "view_file" && !outcome->denied && !coalesced) {
        for (const auto& target : targets) {
            with_file_read_tracker(
                [&](FileReadTracker& tracker) { tracker.record_disk_file(target); });
        }
    }
    return success_record(call, std::move(arguments), std::move(*outcome), started);
}

} // namespace dz::core
