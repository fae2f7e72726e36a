// The tool batch of one round: plan, announce, guard, dispatch, and write every result back
// into the conversation.

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "core/engine_locks.hpp"
#include "core/engine_loop_internal.hpp"
#include "domain/tool_parser.hpp"
#include "domain/types/builtin_tool_names.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/seatbelt_profile.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core::engine_loop {

namespace {

using namespace domain::types;
using nlohmann::json;
using domain::types::canonical_tool_name;

constexpr std::string_view kSwarmTool = "engage_swarm";
constexpr std::string_view kSkillTool = "use_skill";
constexpr std::string_view kRunCommand = "run_command";
constexpr std::string_view kSpecialistSwarmRefusal =
    "Recursive swarm delegation ('engage_swarm') is forbidden inside a Diridu specialist.";
constexpr std::string_view kNeverDispatched = "Tool execution cancelled by user before dispatch";
constexpr std::string_view kFailedWithoutText = "Tool execution failed";
constexpr std::string_view kNoScheduler = "Tool execution is not available in this build.";

// The tool name and its main argument ("view_file: README.md"), or the name alone.
std::string call_label(std::string_view tool, const json& arguments) {
    if (auto argument = call_main_argument(arguments)) return fmt::format("{}: {}", tool, *argument);
    return std::string(tool);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

ActivityMetadata step_metadata(std::uint64_t completed, std::uint64_t total, std::string source) {
    ActivityMetadata m;
    m.completed_steps = completed;
    m.total_steps = total;
    m.source = std::move(source);
    m.scope = "step";
    m.item_type = "tool";
    m.attempt = 1;
    return m;
}

// Why a finished call failed, for the people watching the turn: its error text, redacted and
// cut to a screenful. Nothing for a call that succeeded.
std::optional<std::string> failure_detail(const ToolCallRecord& record) {
    constexpr std::size_t kShownReasonBytes = 1200;
    if (record.success) return std::nullopt;
    std::string reason =
        plumbing::DeterministicSecretRedactor::redact(record.error.value_or(std::string(kFailedWithoutText)));
    if (reason.size() > kShownReasonBytes) {
        reason.resize(plumbing::utf8::floor_char_boundary(reason, kShownReasonBytes));
        reason += "…";
    }
    return reason;
}

ToolCallRecord refused_swarm_record(const ToolCall& call, json arguments) {
    ToolCallRecord r;
    r.tool = call.name;
    r.call_id = call.id;
    r.arguments = std::move(arguments);
    r.output = nullptr;
    r.error = std::string(kSpecialistSwarmRefusal);
    r.success = false;
    r.denial_class = kDenialClassRefused;
    r.duration_ms = 0;
    return r;
}

// A JSON text as its value when it reads as an object or array, else as a string. Tool
// output is outside input: the strict reader refuses duplicate keys and over-deep nesting.
json value_of_text(std::string text) {
    if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
        if (auto parsed = plumbing::json::parse_value(text)) return std::move(*parsed);
    }
    return json(std::move(text));
}

struct PreparedOutput {
    json value;
    std::optional<std::string> spill_id;
};

PreparedOutput prepare_output(const IToolBatchRunner* runner, ToolRegistry& registry,
                              ToolCallRecord& record) {
    if (record.tool == kSkillTool || canonical_tool_name(record.tool) == kSkillTool) {
        std::string text;
        if (record.output.is_string()) {
            text = record.output.get<std::string>();
        } else {
            plumbing::json::Writer w(plumbing::json::Style::Indented);
            w.value(record.output);
            text = w.take();
        }
        return {value_of_text(plumbing::DeterministicSecretRedactor::redact(text)), std::nullopt};
    }
    json output = record.output;
    // The model sees which file changed but not the diff: it has the file.
    if (output.is_object() && !output.empty() && output.contains("diff") &&
        output.contains("relativePath")) {
        output.erase("diff");
    }
    if (runner == nullptr) {
        plumbing::json::Writer w;
        w.value(output);
        return {value_of_text(w.take()), std::nullopt};
    }
    auto governed = runner->govern(registry, output);
    if (governed.truncated) record.output_limited = true;
    if (governed.spill_id) return {json(std::move(governed.text)), std::move(governed.spill_id)};
    return {value_of_text(std::move(governed.text)), std::nullopt};
}

std::string result_object_text(const ToolCallRecord& record, PreparedOutput prepared) {
    json result = json::object();
    if (!record.success) result["error"] = record.error.value_or(std::string(kFailedWithoutText));
    result["output"] = std::move(prepared.value);
    if (prepared.spill_id) result["spillId"] = *prepared.spill_id;
    result["success"] = record.success;
    plumbing::json::Writer w;
    w.value(result);
    return w.take();
}

// What a call does while it runs: "Running: sleep 40" for a command, else the tool and its
// main argument ("view_file: README.md").
std::string running_label(std::string_view tool, const json& arguments) {
    if (canonical_tool_name(tool) == kRunCommand && arguments.is_object()) {
        for (const auto key : {"command", "CommandLine"}) {
            const auto it = arguments.find(key);
            if (it != arguments.end() && it->is_string() &&
                !it->get_ref<const std::string&>().empty())
                return "Running: " + it->get_ref<const std::string&>();
        }
    }
    return call_label(tool, arguments);
}

// What a call shows while the user is asked about it: "Waiting for your review: sleep 40".
std::string review_label(std::string_view tool, const json& arguments) {
    const std::string running = running_label(tool, arguments);
    constexpr std::string_view kRunning = "Running: ";
    const std::string_view what = std::string_view(running).starts_with(kRunning)
                                      ? std::string_view(running).substr(kRunning.size())
                                      : std::string_view(running);
    return fmt::format("Waiting for your review: {}", what);
}

// Each dispatched call is an activity of its own from the moment the batch hands it to the
// scheduler until its record comes back, so that a long command is seen running (with its
// elapsed time) and not only once the whole batch has ended. A call the user is asked about
// says so while it waits, and runs (timed from the answer) once allowed. Records and
// questions come on the scheduler's threads.
class CallActivities {
public:
    CallActivities(AgentEngine& engine, const RoundLoopInputs& in, std::string_view batch_id)
        : engine_(engine), in_(in), batch_id_(batch_id) {}

    void start(const ToolCall& call, const json& arguments) {
        Entry entry;
        entry.id = fmt::format("{}-call{}", batch_id_, entries_.size() + 1);
        entry.label = running_label(call.name, arguments);
        entry.tool = std::string(canonical_tool_name(call.name));
        entry.call_id = call.id;
        entry.started_ms = engine_.services().clock();
        entry.open = true;
        entry.running_label = entry.label;
        entry.review_label = review_label(call.name, arguments);
        entry.shown_arguments =
            plumbing::DeterministicSecretRedactor::redact(plumbing::json::to_compact(arguments));
        emit(entry, ProgressStatus::Started, std::nullopt);
        entries_.push_back(std::move(entry));
    }

    // The user is asked about a call of `tool` (its arguments as the question shows them):
    // the open call they name, else the first open one of that tool, waits for the review.
    // Returns its place, for `reviewed`.
    std::optional<std::size_t> awaiting_review(std::string_view tool,
                                               std::string_view shown_arguments) {
        std::lock_guard lock(mutex_);
        const auto canonical = canonical_tool_name(tool);
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const Entry& entry = entries_[i];
            if (!entry.open || entry.reviewing || entry.tool != canonical) continue;
            if (entry.shown_arguments == shown_arguments) {
                found = i;
                break;
            }
            if (!found) found = i;
        }
        if (!found) return std::nullopt;
        Entry& entry = entries_[*found];
        entry.reviewing = true;
        entry.label = entry.review_label;
        emit(entry, ProgressStatus::InProgress, std::nullopt);
        return found;
    }

    // The answer came: an allowed call runs from now; a denied one keeps its time and ends
    // with its record.
    void reviewed(std::optional<std::size_t> at, bool allowed) {
        std::lock_guard lock(mutex_);
        if (!at || *at >= entries_.size()) return;
        Entry& entry = entries_[*at];
        entry.reviewing = false;
        entry.label = entry.running_label;
        if (!entry.open || !allowed) return;
        entry.started_ms = engine_.services().clock();
        emit(entry, ProgressStatus::InProgress, std::nullopt);
    }

    // The open call of the record's id ends with it; a record without a matching id (the
    // scheduler names steps of calls that had none) ends the first open call of its tool.
    void finished(const ToolCallRecord& record) {
        std::lock_guard lock(mutex_);
        const auto open_where = [&](auto same) -> Entry* {
            for (auto& entry : entries_)
                if (entry.open && same(entry)) return &entry;
            return nullptr;
        };
        Entry* entry = open_where(
            [&](const Entry& e) { return record.call_id && e.call_id == record.call_id; });
        if (entry == nullptr) {
            const auto tool = canonical_tool_name(record.tool);
            entry = open_where([&](const Entry& e) { return e.tool == tool; });
        }
        if (entry == nullptr) return;
        entry->open = false;
        emit(*entry, record.success ? ProgressStatus::Completed : ProgressStatus::Failed,
             failure_detail(record));
    }

    // Calls the batch returned without a record of their own, as when the turn was stopped.
    void close_unfinished(bool cancelled) {
        std::lock_guard lock(mutex_);
        for (auto& entry : entries_) {
            if (!entry.open) continue;
            entry.open = false;
            emit(entry, cancelled ? ProgressStatus::Cancelled : ProgressStatus::Failed,
                 std::nullopt);
        }
    }

private:
    struct Entry {
        std::string id;
        std::string label;
        std::string tool;
        std::optional<std::string> call_id;
        std::uint64_t started_ms = 0;
        bool open = false;
        std::string running_label;
        std::string review_label;
        std::string shown_arguments;
        bool reviewing = false;
    };

    void emit(const Entry& entry, ProgressStatus status, std::optional<std::string> detail) const {
        ActivityMetadata metadata;
        metadata.source = "scheduler";
        metadata.scope = "step";
        metadata.item_type = entry.tool;
        metadata.attempt = 1;
        engine_loop::TurnAccess::emit_turn_progress(
            engine_, in_.progress, entry.id, ProgressPhase::Tool, status, entry.label,
            std::move(detail), entry.started_ms, std::move(metadata));
    }

    AgentEngine& engine_;
    const RoundLoopInputs& in_;
    std::string batch_id_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// For as long as a batch runs, the turn's approval gate is wrapped so that the call asked about
// shows it waits for the review. The wrapper outlives the batch in a dispatch that took it
// late; it then only passes the question on.
class ReviewedCalls {
public:
    ReviewedCalls(ToolRegistry& registry, CallActivities& batch_calls) : registry_(registry) {
        auto inner = registry.approval_gate();
        if (!inner || !*inner) return;
        hook_ = std::make_shared<Hook>();
        hook_->calls = &batch_calls;
        wrapped_ = true;
        previous_ = registry.exchange_turn_approval_gate(domain::types::make_turn_approval_gate(
            [inner, hook = hook_](const std::string& tool, const std::string& reason,
                                  const std::string& approval_key,
                                  const std::string& arguments_json) {
                const auto at = hook->with([&](CallActivities& calls) {
                    return calls.awaiting_review(tool, arguments_json);
                });
                const std::uint8_t answer = (*inner)(tool, reason, approval_key, arguments_json);
                const bool allowed = domain::types::approval_answer_from_byte(answer) !=
                                     domain::types::ApprovalAnswer::Deny;
                hook->with([&](CallActivities& calls) {
                    calls.reviewed(at, allowed);
                    return true;
                });
                return answer;
            }));
    }
    ~ReviewedCalls() {
        if (!wrapped_) return;
        {
            std::lock_guard lock(hook_->mutex);
            hook_->calls = nullptr;
        }
        // The turn's gate goes back, unless the turn has dropped it meanwhile.
        if (!registry_.exchange_turn_approval_gate(previous_))
            (void)registry_.exchange_turn_approval_gate(nullptr);
    }
    ReviewedCalls(const ReviewedCalls&) = delete;
    ReviewedCalls& operator=(const ReviewedCalls&) = delete;

private:
    struct Hook {
        std::mutex mutex;
        CallActivities* calls = nullptr;
        template <typename F> auto with(F f) -> decltype(f(std::declval<CallActivities&>())) {
            std::lock_guard lock(mutex);
            if (calls == nullptr) return {};
            return f(*calls);
        }
    };
    ToolRegistry& registry_;
    std::shared_ptr<Hook> hook_;
    ToolRegistry::TurnApprovalGate previous_;
    bool wrapped_ = false;
};

} // namespace

bool is_workspace_edit(const ToolCallRecord& record) {
    if (!record.success) return false;
    if (AgentProfile::is_dev_mutation_tool(record.tool)) return true;
    if (canonical_tool_name(record.tool) != kRunCommand || !record.arguments.is_object())
        return false;
    const json* command = nullptr;
    if (auto it = record.arguments.find("command"); it != record.arguments.end())
        command = &*it;
    else if (auto it2 = record.arguments.find("CommandLine"); it2 != record.arguments.end())
        command = &*it2;
    if (command == nullptr || !command->is_string()) return false;
    using Level = plumbing::seatbelt_profile::CommandRisk::Level;
    const auto risk = plumbing::seatbelt_profile::classify_command_risk(
        command->get_ref<const std::string&>(), 0);
    return risk.level == Level::Mutating || risk.level == Level::HighImpact;
}

void run_tool_batch(AgentEngine& engine, const RoundLoopInputs& in, RoundLoopState& st,
                    const std::vector<ToolCall>& calls, std::uint64_t round) {
    auto& registry = *engine.tool_registry();
    const IToolBatchRunner* runner = engine.services().tool_batches.get();
    const auto batch_id = fmt::format("tools-r{}", round);
    const auto total = calls.size();

    std::vector<json> arguments;
    std::vector<std::string> labels;
    for (const auto& call : calls) {
        arguments.push_back(
            domain::ToolCallArgParser::parse_raw_arguments(call.arguments).arguments);
        labels.push_back(call_label(call.name, arguments.back()));
    }
    engine_loop::TurnAccess::emit_turn_progress(
        engine, in.progress, batch_id, ProgressPhase::Tool, ProgressStatus::Started,
        joined(labels, "; "), std::nullopt, in.started_ms, step_metadata(0, total, "scheduler"));

    const auto unlocked_before = registry.deferred_tools().unlocked_tools();
    const auto batch_started = std::chrono::steady_clock::now();

    // A specialist may not start a swarm of its own; those calls are refused here, and only
    // the others reach the scheduler.
    std::vector<std::optional<ToolCallRecord>> slots(total);
    std::vector<ToolCall> dispatched;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < total; ++i) {
        if (engine.specialist() && canonical_tool_name(calls[i].name) == kSwarmTool) {
            slots[i] = refused_swarm_record(calls[i], arguments[i]);
        } else {
            dispatched.push_back(calls[i]);
            positions.push_back(i);
        }
    }
    ToolBatchResult batch;
    batch.peak_parallelism = 1;
    CallActivities running(engine, in, batch_id);
    for (const auto position : positions) running.start(calls[position], arguments[position]);
    const ReviewedCalls reviewed(registry, running);
    if (!dispatched.empty()) {
        const auto step = [&](std::size_t finished, std::size_t in_batch,
                              const ToolCallRecord& record) {
            running.finished(record);
            engine_loop::TurnAccess::emit_turn_progress(
                engine, in.progress, batch_id, ProgressPhase::Tool, ProgressStatus::InProgress,
                fmt::format("{} ({})", record.tool, record.success ? "done" : "failed"),
                failure_detail(record), in.started_ms,
                step_metadata(finished, in_batch, "meow_scheduler"));
        };
        if (runner != nullptr) {
            // Any call may write git's setup (a file tool, an unrestricted command, a tool
            // server): what the batch can reach is noted before and compared after.
            std::unique_ptr<IGitSetupWatch> git_watch;
            if (const auto& watcher = engine.services().git_setup) {
                std::vector<std::filesystem::path> folders;
                for (const auto position : positions) {
                    // The places as the tool reads them: its parameters' aliases applied.
                    const auto* spec = registry.get_spec(canonical_tool_name(calls[position].name));
                    add_tool_call_folders(engine.workspace_root(),
                                          spec != nullptr ? domain::ToolCallArgParser::prepare_arguments(
                                                                arguments[position], spec->parameters)
                                                                .arguments
                                                          : arguments[position],
                                          folders);
                }
                git_watch = watcher->watch(engine.workspace_root(), folders);
            }
            batch = runner->execute_batch_meow(registry, dispatched, engine.workspace_root(),
                                               in.cancel, in.authority, step);
            if (git_watch) git_watch->finish();
        }
        const auto missing_text = runner != nullptr ? kNeverDispatched : kNoScheduler;
        for (std::size_t k = 0; k < positions.size(); ++k) {
            if (k < batch.records.size()) {
                slots[positions[k]] = std::move(batch.records[k]);
            } else {
                slots[positions[k]] = ToolRegistry::failed_record(
                    dispatched[k], arguments[positions[k]], std::string(missing_text),
                    kDenialClassOther, std::chrono::steady_clock::now());
            }
        }
    }

    running.close_unfinished(in.cancel && in.cancel->is_cancelled());

    const auto elapsed = std::chrono::steady_clock::now() - batch_started;
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    plumbing::add_saturating(st.metrics.toolExecMs, static_cast<std::uint64_t>(elapsed_ms));
    if (batch.peak_parallelism > 1) plumbing::add_saturating(st.metrics.parallelToolRounds, 1);
    st.metrics.maxParallelTools = std::max(st.metrics.maxParallelTools, batch.peak_parallelism);
    plumbing::add_saturating(st.metrics.coalescedReads, batch.coalesced_reads);

    if (registry.deferred_tools().unlocked_tools() != unlocked_before) {
        EngineLocks::with_prefix_tracker(
            engine, [](domain::PrefixStabilityTracker& t) { t.announce("tool_schema_unlock"); });
    }

    const auto now = engine.services().clock();
    EngineLocks::with_session(engine, [&](SessionStore& session) {
        for (std::size_t i = 0; i < total; ++i) {
            auto& record = *slots[i];
            auto prepared = prepare_output(runner, registry, record);
            ChatMessage message;
            message.role = ChatRole::Tool;
            message.content = result_object_text(record, std::move(prepared));
            message.tool_call_id = calls[i].id;
            message.name = record.tool;
            message.timestamp = now;
            session.add_message(std::move(message));
            if (is_workspace_edit(record)) {
                st.workspace_edited = true;
                st.gate_ran_since_edit = false;
                st.gate_failed_closed = false;
            }
            st.tool_records.push_back(std::move(record));
        }
    });

    engine_loop::TurnAccess::emit_tool_batch_completed_progress(
        engine, in.progress, batch_id, st.tool_records, total, in.started_ms,
        in.cancel && in.cancel->is_cancelled());
}

} // namespace dz::core::engine_loop
