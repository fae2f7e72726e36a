// The CI gate after edits: a turn that changed the workspace does not end on the model's word
// alone when the active profile asks for the external checker.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/engine_locks.hpp"
#include "core/engine_loop_internal.hpp"
#include "plumbing/env.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core::engine_loop {

namespace {

using namespace domain::types;

constexpr std::string_view kScriptedProviderName = "scripted";
constexpr std::string_view kMethodologyWithMarker = "vaveviv-daz";
constexpr std::string_view kCheckerHomeVariable = "DAZ_HOME";

// The checker's home in the re-verify hint: DAZ_HOME when it is UTF-8 text with more than
// white space (used as it is), else the profile's methodology folder.
std::string checker_home(const AgentProfile& profile) {
    auto home = plumbing::env::get(std::string(kCheckerHomeVariable));
    if (home && plumbing::utf8::is_valid(*home) && !plumbing::utf8::is_blank(*home)) return *home;
    return profile.methodologyPath;
}

std::string gate_failure_message(const CiGateReceipt& receipt, const AgentProfile& profile) {
    return fmt::format(
        "[VAVEVIV-DAZ CI GATE FAILED — exit={}, blocking={}]\n{}\n\n"
        "Fix all blocking Ruzedozev/Dazazod violations above before concluding (always use valid "
        "language comment syntax such as `// [LAYER: ...]` or `# [LAYER: ...]`, and re-run project "
        "tests after editing). To re-verify manually run: "
        "`node \"{}/bin/daz-check.mjs\" . --phase post-edit --theme {} --format compact`.",
        receipt.exitCode, receipt.blockingCount, receipt.summary, checker_home(profile),
        profile.ciGate.theme);
}

// The final word of a turn whose fail-closed gate could not run its checker: the cause is
// the machine, so neither the user nor the model is asked to fix the code.
std::string checker_unavailable_text(std::string_view answer, const CiGateReceipt& receipt) {
    return fmt::format(
        "{}\n\n[VAVEVIV-DAZ CI GATE COULD NOT RUN — fail_closed=true]\n{}\n"
        "This is not a fault in the code: the gate's checker could not be run, so the turn's changes "
        "were not verified. Install the checker (bin/daz-check.mjs under DAZ_HOME) or switch to a "
        "profile without a fail-closed gate (`/profiles`), then verify again with `/ci`.",
        answer, receipt.summary);
}

bool gate_is_due(AgentEngine& engine, const RoundLoopState& st, const AgentProfile& profile) {
    const auto& policy = profile.ciGate;
    if (!policy.enabled || !policy.triggerOnDevTasks || !st.workspace_edited ||
        st.gate_ran_since_edit)
        return false;
    if (engine_loop::TurnAccess::ci_gate_runner_replaced(engine)) return true;
    // Flight tests run the scripted provider; they never reach a real checker.
    if (engine.provider_arc()->name() == kScriptedProviderName) return false;
    // The default profile only gates workspaces that opted into the methodology; a profile
    // chosen on purpose always gates.
    if (profile.methodology == kMethodologyWithMarker && !engine.profile_explicit() &&
        AgentProfile::is_builtin_id(profile.id)) {
        const auto& probe = engine.services().prompt_probe;
        return probe != nullptr && probe->probe_cached(engine.workspace_root()).ruzedozev_opt_in;
    }
    return true;
}

} // namespace

GateOutcome run_ci_gate_if_due(AgentEngine& engine, const RoundLoopInputs& in, RoundLoopState& st,
                               const std::string& answer, std::uint64_t round) {
    const auto profile = engine.active_profile();
    if (!gate_is_due(engine, st, profile)) return GateOutcome::NotDue;
    const auto& policy = profile.ciGate;

    const auto gate_id = fmt::format("ci-gate-r{}", round);
    engine_loop::TurnAccess::emit_turn_progress(
        engine, in.progress, gate_id, ProgressPhase::Verifying, ProgressStatus::Started,
        fmt::format("Running VAVEVIV-DAZ CI gate (profile={}, theme={})", profile.id, policy.theme),
        std::nullopt, in.started_ms, std::nullopt);
    // Blocks this thread until the checker ends; no engine lock is held here.
    const auto receipt = engine_loop::TurnAccess::ci_gate_runner(engine)->run_ci_gate(
        engine.workspace_root(), policy);
    engine_loop::TurnAccess::emit_turn_progress(
        engine, in.progress, gate_id, ProgressPhase::Verifying,
        receipt.passed ? ProgressStatus::Completed : ProgressStatus::Failed,
        receipt.checkerUnavailable
            ? fmt::format("VAVEVIV-DAZ CI gate could not run: {}", receipt.summary)
            : fmt::format("VAVEVIV-DAZ CI gate {}: {} blocking, {} advisory ({}ms)",
                          receipt.passed ? "PASSED" : "FAILED", receipt.blockingCount,
                          receipt.advisoryCount, receipt.durationMs),
        receipt.summary, in.started_ms, std::nullopt);

    st.gate_ran_since_edit = true;
    st.ci_gate = receipt;
    st.gate_failed_closed = policy.failClosed && !receipt.passed;
    if (!st.gate_failed_closed) return GateOutcome::Accepted;

    const auto now = engine.services().clock();
    auto stamped = [now](ChatRole role, std::string content) {
        ChatMessage m;
        m.role = role;
        m.content = std::move(content);
        m.timestamp = now;
        return m;
    };
    // Another round cannot bring a missing checker: the turn ends here, saying why.
    if (receipt.checkerUnavailable) {
        st.final_text = checker_unavailable_text(answer, receipt);
        st.final_recorded = true;
        EngineLocks::with_session(engine, [&](SessionStore& s) {
            s.add_message(stamped(ChatRole::Assistant, st.final_text));
        });
        return GateOutcome::FinalFailure;
    }
    if (round + 1 >= in.max_rounds) {
        st.final_text =
            fmt::format("{}\n\n[VAVEVIV-DAZ CI GATE FAILED — fail_closed=true, blocking={}]\n{}",
                        answer, receipt.blockingCount, receipt.summary);
        st.final_recorded = true;
        EngineLocks::with_session(engine, [&](SessionStore& s) {
            s.add_message(stamped(ChatRole::Assistant, st.final_text));
        });
        return GateOutcome::FinalFailure;
    }
    EngineLocks::with_session(engine, [&](SessionStore& s) {
        s.add_message(stamped(ChatRole::Assistant, answer));
        s.add_message(stamped(ChatRole::User, gate_failure_message(receipt, profile)));
    });
    return GateOutcome::FailureInjected;
}

} // namespace dz::core::engine_loop
