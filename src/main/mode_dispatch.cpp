#include <filesystem>
#include <string>
#include <system_error>

#include "main/modes.hpp"
#include "plumbing/task_pool.hpp"
#include "ui/cli_usage.hpp"
#include "ui/console.hpp"
#include "ui/version.hpp"

namespace dz::main {

void refuse_unavailable(std::string_view what) {
    ui::console::write_stderr("Error: " + std::string(what) + " is not available in this build yet.\n");
    ui::console::exit_now(1);
}

namespace {

// Modes that build an agent engine; the plain provider listing builds one too.
bool builds_engine(const ui::CliArgs& args) {
    using Kind = ui::CliMode::Kind;
    switch (args.mode.kind) {
    case Kind::Repl:
    case Kind::Run:
    case Kind::Stdio:
    case Kind::Smoke:
    case Kind::Context:
    case Kind::Receipts:
    case Kind::PreviewRequest: return true;
    case Kind::Providers: return !ui::is_json_format(args.format);
    default: return false;
    }
}

// Modes that work in the workspace folder (the tour only prints its name).
bool works_in_workspace(const ui::CliArgs& args) {
    using Kind = ui::CliMode::Kind;
    switch (args.mode.kind) {
    case Kind::Doctor:
    case Kind::Init:
    case Kind::Providers: return true;
    default: return builds_engine(args);
    }
}

// A workspace folder that is not one ends the program before any engine, store or turn.
void refuse_missing_workspace(const ui::CliArgs& args) {
    std::error_code ec;
    if (std::filesystem::is_directory(args.cwd, ec)) return;
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(args.cwd, ec));
    ui::console::write_stderr("Error: The workspace folder '" + args.cwd.string() + "' " +
                              (exists ? "is not a folder" : "does not exist") + ".\n");
    ui::console::exit_now(1);
}

} // namespace

void dispatch(ui::CliArgs& args) {
    using Kind = ui::CliMode::Kind;
    if (works_in_workspace(args)) refuse_missing_workspace(args);
    // The engine's background work (catalog refresh, turn tasks, worker requests) runs on
    // the shared task pool, whose threads start with its first task; the listings and the
    // configuration commands use none.
    if (builds_engine(args)) plumbing::allow_task_pool();
    switch (args.mode.kind) {
    case Kind::Repl: return run_repl_mode(args);
    case Kind::Run: return run_one_shot_mode(args);
    case Kind::Stdio: return run_worker_mode(args);
    case Kind::Flight: return run_flight_mode(args);
    case Kind::Bench: return run_bench_mode(args);
    case Kind::Smoke: return run_smoke_mode(args);
    case Kind::Doctor: return run_doctor_mode(args);
    case Kind::Context: return run_context_mode(args);
    case Kind::Receipts: return run_receipts_mode(args);
    case Kind::PreviewRequest: return run_preview_request_mode(args);
    case Kind::Models: return run_models_mode(args);
    case Kind::Providers: return run_providers_mode(args);
    case Kind::Init: return run_init_mode(args);
    case Kind::Demo: return run_demo_mode(args);
    case Kind::Tools: return run_tools_mode(args);
    case Kind::ConfigShow: return run_config_show_mode(args);
    case Kind::ConfigSet: return run_config_set_mode(args);
    case Kind::Help:
        if (args.help_unknown_topic) {
            ui::console::write_stderr("dovozad-udiza: no help for '" + *args.help_unknown_topic +
                                      "': it is not a command. Run 'dovozad-udiza --help' for every command.\n");
            ui::console::exit_now(1);
        }
        return ui::console::write_stdout(ui::help_text_for(args));
    case Kind::Version: return ui::console::write_stdout(ui::version_line() + "\n");
    }
}

} // namespace dz::main
