#include "ui/one_shot.hpp"

#include <utility>

#include "ui/console.hpp"
#include "ui/interrupt_watcher.hpp"
#include "ui/onboarding.hpp"

namespace dz::ui {

namespace {

constexpr int kCancelledStatus = 130;

} // namespace

OneShotResult one_shot_result(const core::TurnOutput& out,
                              const domain::types::AgentConfig& config) {
    using domain::types::ExecutionOutcome;
    OneShotResult result;
    if (out.outcome == ExecutionOutcome::Failed && onboarding::is_auth_failure_text(out.response)) {
        result.err =
            onboarding::format_auth_error_card(out.response, config.provider, config.model) + "\n";
        result.status = 1;
        return result;
    }
    result.out = "\n" + out.response + "\n" +
                 onboarding::format_turn_summary(out.active_model, out.duration_ms,
                                                 out.tool_results.size(), out.outcome) +
                 "\n";
    switch (out.outcome) {
    case ExecutionOutcome::Failed: result.status = 1; break;
    case ExecutionOutcome::Cancelled: result.status = kCancelledStatus; break;
    case ExecutionOutcome::Completed:
    case ExecutionOutcome::Deferred: result.status = 0; break;
    }
    return result;
}

int run_one_shot_turn(const BootstrappedEngine& built, std::string instruction) {
    domain::types::CancellationToken token;
    // Left running: the process ends right after the turn.
    auto watcher = InterruptWatcher::start(token);
    core::TurnRequest request;
    request.input = std::move(instruction);
    request.cancel = token;
    request.progress = onboarding::create_cli_progress_listener();
    const auto out = built.engine->run_turn(std::move(request));
    if (watcher) (*watcher)->stop();
    const auto result = one_shot_result(out, built.config);
    if (!result.out.empty()) console::write_stdout(result.out);
    if (!result.err.empty()) console::write_stderr(result.err);
    return result.status;
}

std::string receipts_instruction(const CliArgs& args) {
    std::string instruction = "/receipts";
    if (args.last) instruction += " last";
    if (is_json_format(args.format)) instruction += " json";
    return instruction;
}

std::string receipts_report(const std::vector<domain::TurnReceipt>& receipts, const CliArgs& args) {
    return domain::render_receipts_listing(receipts, args.last, is_json_format(args.format));
}

std::string renderer_format(const CliArgs& args) {
    return is_json_format(args.format) ? "json" : "";
}

} // namespace dz::ui
