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

#include "core/engine.hpp"
#include "core/prompt_composer.hpp"
#include "core/skill_discovery_cache.hpp"
#include "domain/prompt_spec.hpp"
#include "plumbing/dedicated_threads.hpp"
#include "plumbing/epoch_clock.hpp"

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

std::uint64_t elapsed_since(std::uint64_t started) {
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
        return SpecialistReport{a.id, a.role, output.outcome, std::move(output.response), elapsed_since(started)};
    } catch (const std::exception& e) {
        return SpecialistReport{a.id, a.role, ExecutionOutcome::Failed, std::string("Specialist failed: ") + e.what(),
                                elapsed_since(started)};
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
                                                      DeferralProbe defer_probe) const {
    const std::uint64_t started = plumbing::now_epoch_ms();
    SwarmRunResult result;
    result.objective = std::move(objective);
    const auto finish = [&](ExecutionOutcome outcome) {
        result.outcome = outcome;
        result.durationMs = elapsed_since(started);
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
            specialist.engine = build_specialist(*this, std::move(config));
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
