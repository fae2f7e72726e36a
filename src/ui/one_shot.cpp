#include "ui/one_shot.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "plumbing/utf8.hpp"

#include "ui/console.hpp"
#include "ui/interrupt_watcher.hpp"
#include "ui/onboarding.hpp"

namespace dz::ui {

namespace {

constexpr int kCancelledStatus = 130;

} // namespace

bool every_call_refused(const core::TurnOutput& out) {
    return !out.tool_results.empty() && std::ranges::all_of(out.tool_results, [](const core::ToolCallRecord& r) {
        return !r.success && r.denial_class == core::kDenialClassRefused;
    });
}

OneShotResult one_shot_result(const core::TurnOutput& out, const domain::types::AgentConfig& config,
                              bool failure_shown) {
    using domain::types::ExecutionOutcome;
    OneShotResult result;
    if (out.outcome == ExecutionOutcome::Failed && onboarding::is_auth_failure_text(out.response)) {
        const onboarding::ColourFor for_stderr(console::Stream::Err);
        result.err =
            onboarding::format_auth_error_card(out.response, config.provider, config.model) + "\n";
        result.status = 1;
        return result;
    }
    const std::string summary = onboarding::format_turn_summary(out.active_model, out.duration_ms,
                                                                out.tool_results.size(), out.outcome) +
                                "\n";
    if (out.outcome == ExecutionOutcome::Failed) {
        // The reply of a failed turn is its error: it goes to standard error, once.
        if (!failure_shown) result.err = "Error: " + out.response + "\n";
        result.out = summary;
        result.status = 1;
        return result;
    }
    result.out = "\n" + out.response + "\n" + summary;
    if (out.outcome == ExecutionOutcome::Cancelled) {
        result.status = kCancelledStatus;
        return result;
    }
    if (every_call_refused(out)) {
        // Nothing that was asked happened; a script must not read that as success.
        const auto& first = out.tool_results.front();
        result.err = "Error: Every tool call of this turn was refused, so nothing was done (" + first.tool +
                     ": " + first.error.value_or("refused") + ").\n";
        result.status = 1;
        return result;
    }
    // Completed or deferred.
    result.status = 0;
    return result;
}

domain::types::ExecutionPosture settle_one_shot_posture(core::AgentEngine& engine) {
    using domain::types::ExecutionPosture;
    const auto posture =
        ExecutionPosture::in_force(engine.posture_setting(), ExecutionPosture::kUnattendedAuthority);
    engine.set_posture(posture);
    return posture;
}

int run_one_shot_turn(const BootstrappedEngine& built, std::string instruction) {
    // A one-shot run has nobody to ask. The posture it runs under is set on the engine, so the
    // turn, its receipt and a `/mode` all read the same one, and said before anything else.
    const auto posture = settle_one_shot_posture(*built.engine);
    {
        const onboarding::ColourFor for_stderr(console::Stream::Err);
        console::write_stderr(onboarding::posture_line(posture));
    }
    domain::types::CancellationToken token;
    // Left running: the process ends right after the turn.
    auto watcher = InterruptWatcher::start(token);
    auto shown = std::make_shared<onboarding::ShownFailures>();
    core::TurnRequest request;
    request.input = std::move(instruction);
    request.cancel = token;
    request.progress = onboarding::create_cli_progress_listener(shown);
    const auto out = built.engine->run_turn(std::move(request));
    if (watcher) (*watcher)->stop();
    const auto result = one_shot_result(out, built.config, shown->contains(out.response));
    if (!result.err.empty()) console::write_stderr(result.err);
    if (!result.out.empty()) console::write_stdout(result.out);
    return result.status;
}

std::optional<std::string> prompt_from_stream(std::istream& in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!plumbing::utf8::is_valid(text)) return std::nullopt;
    const auto trimmed = plumbing::utf8::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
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
