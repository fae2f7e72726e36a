// The swarm executor: assignments run as specialist engines in dependency waves. A wave holds
// every pending assignment whose dependencies have all finished; its specialists run at the
// same time, each a fresh engine over the parent's provider and memory with a registry of its
// own, and each sees only the bounded, escaped reports of the assignments it waits for.

#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/prompt_composer.hpp"
#include "core/skill_discovery_cache.hpp"
#include "core/turn_receipt_builder.hpp"
#include "domain/prompt_spec.hpp"
#include "plumbing/dedicated_threads.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using domain::types::CancellationToken;
using domain::types::ExecutionOutcome;
using domain::types::SpecialistReport;
using domain::types::SwarmAssignment;
using domain::types::SwarmRunResult;

// Specialists of one wave that run at once; the rest of the wave waits for a free place.
// Each turn blocks a thread while it waits on the provider and on pool file jobs.
constexpr std::size_t kMaxConcurrentSpecialists = 8;

std::uint64_t elapsed_until_now(std::uint64_t started) {
    const std::uint64_t now = plumbing::now_epoch_ms();
    return now > started ? now - started : 0;
}

// ["a", "b"], quotes and backslashes escaped.
std::string quoted_id_list(const std::vector<std::string>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) text += ", ";
        text.push_back('"');
        for (char c : ids[i]) {
            if (c == '"' || c == '\\') text.push_back('\\');
            text.push_back(c);
        }
        text.push_back('"');
    }
    return text + "]";
}

SpecialistReport executor_failure(const SwarmAssignment& assignment, std::string response) {
    return SpecialistReport{assignment.id, assignment.role, ExecutionOutcome::Failed, std::move(response), 0};
}

// ---------------------------------------------------------------- the team as one step

// The objective as it stands in the team's receipt id; a receipt line stays readable.
constexpr std::size_t kObjectiveInReceiptBytes = 160;

// What the warning says when the team's undo point could not be taken: the specialists'
// journals end with them, so nothing else can put their files back.
constexpr std::string_view kTeamSnapshotFailed =
    "Workspace snapshot failed: {}. The specialist team's changes cannot be undone.";

// The log a specialist's receipts go to. A receipt the log took joins the parent's recent
// receipts at once, under one lock for the whole team, so that the parent lists them in the
// log's order: what a fresh engine reads back after a restart.
class TeamReceiptLog final : public IWorkspaceReceiptLog {
public:
    TeamReceiptLog(std::shared_ptr<IWorkspaceReceiptLog> log, std::shared_ptr<std::mutex> order, AgentEngine& parent)
        : log_(std::move(log)), order_(std::move(order)), parent_(&parent) {}

    Result<void> append_turn_receipt(const domain::TurnReceipt& receipt) override {
        std::lock_guard lock(*order_);
        DZ_TRY(log_->append_turn_receipt(receipt));
        EngineLocks::with_recent_receipts(*parent_, [&](std::vector<domain::TurnReceipt>& recent) {
            remember_recent_receipt(recent, receipt);
        });
        return {};
    }
    Result<std::vector<domain::TurnReceipt>> load_recent_receipts(std::size_t count) override {
        return log_->load_recent_receipts(count);
    }
    Result<void> rewrite_turn_receipts(const std::vector<domain::TurnReceipt>& receipts) override {
        return log_->rewrite_turn_receipts(receipts);
    }

private:
    std::shared_ptr<IWorkspaceReceiptLog> log_;
    std::shared_ptr<std::mutex> order_;
    AgentEngine* parent_;
};

// The specialists' store opener: the parent's, with the log wrapped.
WorkspaceStoreOpener team_store_opener(AgentEngine& parent) {
    auto order = std::make_shared<std::mutex>();
    return [opener = parent.services().open_workspace_store, order, &parent](const std::string& root) {
        WorkspaceStoreHandles handles = opener ? opener(root) : WorkspaceStoreHandles{};
        if (handles.receipts) handles.receipts = std::make_shared<TeamReceiptLog>(handles.receipts, order, parent);
        return handles;
    };
}

// The team's undo point, taken before its first wave as a turn takes its own.
struct TeamStep {
    std::uint64_t started_ms = 0;
    std::uint64_t frame = 0;
    std::optional<std::string> snapshot_before;
    std::optional<std::string> capture_error;
};

TeamStep begin_team_step(AgentEngine& parent) {
    TeamStep step;
    step.started_ms = parent.services().clock();
    const SessionSnapshot saved = parent.create_snapshot_with_cas();
    step.frame = saved.frame;
    if (const auto index = parent.save_points().index_of(saved.id)) {
        auto workspace = parent.save_points().workspace_of(*index);
        step.snapshot_before = std::move(workspace.cas_id);
        step.capture_error = std::move(workspace.missing_reason);
    }
    if (step.capture_error) {
        std::string_view reason = *step.capture_error;
        while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.remove_suffix(1);
        if (parent.services().warn) parent.services().warn(fmt::format(fmt::runtime(kTeamSnapshotFailed), reason));
    }
    return step;
}

// The team's receipt (from the snapshot before its first wave to the workspace now), in the
// log and the parent's list after its specialists' receipts, then the save point after it.
void finish_team_step(AgentEngine& parent, const TeamStep& step, const SwarmRunResult& result) {
    const auto store = EngineLocks::with_workspace_store(parent, [](WorkspaceStoreHandles& h) { return h; });
    const auto config = parent.config_snapshot();
    const auto catalog = parent.services().pricing->snapshot_catalog();
    static const domain::types::ModelPricingCatalog kNoCatalog;

    TurnReceiptInputs inputs;
    inputs.turn_id = std::string(kSpecialistTeamTurnPrefix) +
                     std::string(plumbing::utf8::truncate_to_bytes(result.objective, kObjectiveInReceiptBytes));
    inputs.turn_number = step.frame;
    inputs.frame_index = step.frame;
    inputs.provider = config.provider;
    inputs.endpoint = config.base_url;
    inputs.model = config.model;
    inputs.posture = parent.current_posture();
    inputs.outcome = result.outcome;
    const std::uint64_t now = parent.services().clock();
    inputs.duration_ms = now > step.started_ms ? now - step.started_ms : 0;
    inputs.snapshot_before = step.snapshot_before;
    inputs.pre_snapshot_error = step.capture_error;

    TurnReceiptServices services{
        store.snapshots.get(),
        store.receipts.get(),
        catalog ? *catalog : kNoCatalog,
        {},
        [&parent](const domain::TurnReceipt& receipt) {
            EngineLocks::with_recent_receipts(parent, [&](std::vector<domain::TurnReceipt>& recent) {
                remember_recent_receipt(recent, receipt);
            });
        },
        // The receipt is stamped with the moment its duration ends at, so that stamp minus
        // duration is the team's start: its undo finds the specialists' receipts by it.
        [now] { return now; },
        nullptr,
        [&parent](const Error& error) {
            if (parent.services().warn) parent.services().warn("Turn receipt was not saved: " + error.message);
        }};
    domain::OrchestrationMetrics orchestration;
    const auto receipt = build_and_persist_turn_receipt(inputs, orchestration, services);
    parent.create_snapshot_with_cas(receipt.snapshotAfter);
}

// One prepared specialist: its engine and the turn it is to run.
struct PreparedSpecialist {
    SwarmAssignment assignment;
    std::shared_ptr<AgentEngine> engine;
    TurnRequest request;
};

SpecialistReport run_swarm_specialist(PreparedSpecialist& specialist) {
    const std::uint64_t started = plumbing::now_epoch_ms();
    const auto& a = specialist.assignment;
    try {
        auto output = specialist.engine->run_turn(std::move(specialist.request));
        return SpecialistReport{a.id, a.role, output.outcome, std::move(output.response), elapsed_until_now(started)};
    } catch (const std::exception& e) {
        return SpecialistReport{a.id, a.role, ExecutionOutcome::Failed, std::string("Specialist failed: ") + e.what(),
                                elapsed_until_now(started)};
    }
}

// Runs the wave on dedicated threads, at most 8 at a time, and waits for every one. Reports
// come back in the wave's order.
std::vector<SpecialistReport> run_wave(std::vector<PreparedSpecialist> wave) {
    struct WaveState {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t running = 0;
        std::size_t finished = 0;
        std::vector<PreparedSpecialist> specialists;
        std::vector<SpecialistReport> reports;
    };
    auto state = std::make_shared<WaveState>();
    state->specialists = std::move(wave);
    state->reports.resize(state->specialists.size());
    const std::size_t count = state->specialists.size();
    for (std::size_t i = 0; i < count; ++i) {
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->running < kMaxConcurrentSpecialists; });
            ++state->running;
        }
        plumbing::run_on_dedicated_thread([state, i] {
            auto report = run_swarm_specialist(state->specialists[i]);
            // The specialist engine ends here, not when the last thread lets the state go.
            state->specialists[i].engine.reset();
            std::lock_guard lock(state->mutex);
            state->reports[i] = std::move(report);
            --state->running;
            ++state->finished;
            state->changed.notify_all();
        });
    }
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->finished == count; });
    return std::move(state->reports);
}

} // namespace

SwarmRunResult AgentEngine::execute_swarm_assignments(std::string objective, std::vector<SwarmAssignment> assignments,
                                                      std::optional<CancellationToken> cancel,
                                                      DeferralProbe defer_probe) {
    const std::uint64_t started = plumbing::now_epoch_ms();
    SwarmRunResult result;
    result.objective = std::move(objective);
    // Taken before the first wave; a run that starts none changed nothing to undo.
    std::optional<TeamStep> step;
    WorkspaceStoreOpener team_store;
    const auto finish = [&](ExecutionOutcome outcome) {
        result.outcome = outcome;
        result.durationMs = elapsed_until_now(started);
        if (step) finish_team_step(*this, *step, result);
        return std::move(result);
    };

    std::set<std::string> seen;
    for (const auto& assignment : assignments) {
        if (!seen.insert(assignment.id).second) {
            result.reports.push_back(executor_failure(assignment, "Duplicate SwarmAssignment id '" + assignment.id + "'"));
            return finish(ExecutionOutcome::Failed);
        }
    }
    std::map<std::string, SwarmAssignment> pending;
    for (auto& assignment : assignments) pending.emplace(assignment.id, std::move(assignment));
    std::map<std::string, SpecialistReport> finished;

    for (;;) {
        if (pending.empty()) return finish(ExecutionOutcome::Completed);
        if (cancel && cancel->is_cancelled()) return finish(ExecutionOutcome::Cancelled);
        if (defer_probe && *defer_probe && (*defer_probe)()) return finish(ExecutionOutcome::Deferred);

        const auto ready = domain::types::ready_assignment_ids(pending, finished);
        if (ready.empty()) {
            for (const auto& [id, assignment] : pending) {
                result.reports.push_back(
                    executor_failure(assignment, "Unresolvable dependency: " + quoted_id_list(assignment.dependsOn)));
            }
            return finish(ExecutionOutcome::Failed);
        }

        if (!step) {
            step = begin_team_step(*this);
            team_store = team_store_opener(*this);
        }
        ++result.waves;
        // Once per wave, shared by its specialists.
        const auto probe = workspace_probe_or_none(services_.prompt_probe).probe_cached(workspace_root_);
        const auto skills = discover_skills_cached(workspace_root_, skills_or_none(services_.skills));

        std::vector<PreparedSpecialist> wave;
        for (const auto& id : ready) {
            auto node = pending.extract(id);
            SwarmAssignment assignment = std::move(node.mapped());

            std::vector<std::string> handoffs;
            for (const auto& dependency : assignment.dependsOn) {
                const auto& report = finished.at(dependency);
                handoffs.push_back("- [" + report.id + " (" + report.role + ")]: " + report.response);
            }

            auto config = config_snapshot();
            domain::SystemPromptSpec spec;
            spec.prompt_profile = domain::PromptProfile::SwarmSpecialist;
            spec.specialist_role = assignment.role;
            spec.parent_objective = result.objective;
            spec.assigned_files = assignment.assignedFiles;
            spec.agent_profile = active_profile();
            spec.profile_explicit = profile_explicit();
            config.system_prompt = spec.render(config, workspace_root_, probe, skills);

            PreparedSpecialist specialist;
            // A specialist engine offers no `engage_swarm` and refuses calls to it; it starts
            // with the parent's posture and no approval gate of its own, so anything that
            // would need a person's approval is refused.
            specialist.engine = build_specialist(*this, std::move(config), team_store);
            specialist.request.input = domain::SystemPromptSpec::format_swarm_task_prompt(assignment.objective, handoffs);
            specialist.request.cancel = cancel;
            specialist.request.defer_probe = defer_probe;
            specialist.request.posture = current_posture();
            specialist.assignment = std::move(assignment);
            wave.push_back(std::move(specialist));
        }

        auto reports = run_wave(std::move(wave));

        // The specialists may have changed workspace files: nothing cached or stamped before
        // the wave may be trusted. One lock after the other, never both.
        tool_registry_->with_execution_cache([](ToolExecutionCache& cache) { cache.clear(); });
        tool_registry_->with_file_read_tracker([](FileReadTracker& tracker) { tracker.reset_stamps(); });

        std::optional<ExecutionOutcome> stop;
        for (auto& report : reports) {
            if (!stop && report.outcome != ExecutionOutcome::Completed) stop = report.outcome;
            finished.insert_or_assign(report.id, report);
            result.reports.push_back(std::move(report));
        }
        if (stop) return finish(*stop);
    }
}

} // namespace dz::core
