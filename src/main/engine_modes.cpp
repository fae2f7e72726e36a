// The modes that work on an agent engine. Each builds its engine through the bootstrap, which
// ends the process itself when it refuses.

#include <unistd.h>

#include <iostream>

#include <nlohmann/json.hpp>

#include "infrastructure/project_runner/project_runner.hpp"
#include "main/modes.hpp"
#include "plumbing/free_heap_pages.hpp"
#include "ui/cli_usage.hpp"
#include "ui/console.hpp"
#include "ui/engine_bootstrap.hpp"
#include "ui/one_shot.hpp"
#include "ui/onboarding_cli.hpp"
#include "ui/repl.hpp"
#include "ui/worker/stdio_worker.hpp"

namespace dz::main {

void run_repl_mode(ui::CliArgs& args) {
    ui::ReplHooks hooks;
    hooks.doctor = [](const std::filesystem::path& workspace, const std::string& provider,
                      const std::string& model) {
        ui::onboarding_cli::run_doctor_cli(workspace, provider, model);
    };
    hooks.tour = [](const std::filesystem::path& workspace) {
        ui::onboarding_cli::run_guided_tour(workspace);
    };
    hooks.tool_catalog = [] { ui::onboarding_cli::print_tool_catalog(); };
    ui::run_repl(args, hooks, std::cin);
}

void run_one_shot_mode(const ui::CliArgs& args) {
    // One turn and the process ends: its captures build their maps in huge pages.
    plumbing::use_large_heap_pages();
    std::string instruction = args.prompt.value_or("");
    // "-p -" takes the instruction from standard input; with nothing there, nothing is sent.
    if (instruction == ui::kPromptFromStandardInput) {
        auto read = ui::prompt_from_stream(std::cin);
        if (!read) {
            ui::console::write_stderr(
                "dovozad-udiza: no prompt on standard input (it is empty or not UTF-8)\n");
            ui::console::exit_now(ui::kUsageErrorStatus);
        }
        instruction = std::move(*read);
    } else if (!ui::is_local_instruction(instruction)) {
        // `cat log | dovozad-udiza run "explain"`: what comes in goes with the prompt.
        auto piped = ui::piped_context(STDIN_FILENO);
        if (!piped) {
            ui::console::write_stderr("dovozad-udiza: " + piped.error().message + "\n");
            ui::console::exit_now(ui::kUsageErrorStatus);
        }
        if (*piped) instruction = ui::with_piped_context(instruction, **piped);
    }
    const auto built = ui::bootstrap_engine_for_turns(args);
    // A key the route needs and does not have would only come back as a refusal from the
    // provider, after the prompt and the workspace context went out.
    if (!ui::is_local_instruction(instruction)) {
        if (auto refusal = ui::route_refusal(built.config)) {
            ui::console::write_stderr("Error: " + *refusal + "\n");
            ui::console::exit_now(1);
        }
    }
    const int status = ui::run_one_shot_turn(built, std::move(instruction));
    if (status != 0) ui::console::exit_now(status);
}

void run_worker_mode(const ui::CliArgs& args) {
    const auto built = ui::bootstrap_engine(args);
    ui::worker::run_stdio_worker(built.engine, std::make_shared<infrastructure::ProjectRunner>());
    // Tasks still running after the worker's three-second wait are left behind, not joined.
    ui::console::exit_now(0);
}

void run_context_mode(const ui::CliArgs& args) {
    const auto built = ui::bootstrap_engine(args);
    const auto& inspector = built.engine->context_inspector();
    ui::console::write_stdout(inspector.render_hud(ui::renderer_format(args)) + "\n");
}

void run_receipts_mode(const ui::CliArgs& args) {
    const auto built = ui::bootstrap_engine(args);
    core::TurnRequest request;
    request.input = ui::receipts_instruction(args);
    ui::console::write_stdout(built.engine->run_turn(std::move(request)).response + "\n");
}

void run_preview_request_mode(const ui::CliArgs& args) {
    const auto built = ui::bootstrap_engine(args);
    const auto& inspector = built.engine->context_inspector();
    ui::console::write_stdout(inspector.render_request_manifest(ui::renderer_format(args)) + "\n");
}

void run_plain_providers_mode(const ui::CliArgs& args) {
    const auto built = ui::bootstrap_engine(args);
    ui::console::write_stdout(built.engine->provider_switcher().inspect_or_switch_provider("list") +
                              "\n");
}

} // namespace dz::main
