#pragma once
// The entry point of every mode of the command line. Each runs its mode to its end: it
// returns for a normal end (status 0) and ends the process itself for a failure
// (`ui::console::exit_now` with 1, or 130 for a cancelled one-shot turn).

#include "ui/cli_args.hpp"

namespace dz::main {

// Modes that need an agent engine. The REPL may change the workspace folder of `args`.
void run_repl_mode(ui::CliArgs& args);
void run_one_shot_mode(const ui::CliArgs& args);
void run_worker_mode(const ui::CliArgs& args);
void run_context_mode(const ui::CliArgs& args);
void run_receipts_mode(const ui::CliArgs& args);
void run_preview_request_mode(const ui::CliArgs& args);
void run_plain_providers_mode(const ui::CliArgs& args);

// Diagnostics and self-tests.
void run_doctor_mode(const ui::CliArgs& args);
void run_init_mode(const ui::CliArgs& args);
void run_demo_mode(const ui::CliArgs& args);
void run_tools_mode(const ui::CliArgs& args);
void run_flight_mode(const ui::CliArgs& args);
void run_bench_mode(const ui::CliArgs& args);
void run_smoke_mode(const ui::CliArgs& args);

// Listings and the configuration commands, which build no engine.
void run_models_mode(const ui::CliArgs& args);
void run_providers_mode(const ui::CliArgs& args);
void run_config_show_mode(const ui::CliArgs& args);
void run_config_set_mode(const ui::CliArgs& args);

// Runs the mode that `args` names.
void dispatch(ui::CliArgs& args);

// Ends the process with status 1 after saying, in one sentence on standard error, that
// `what` is not part of this build yet.
[[noreturn]] void refuse_unavailable(std::string_view what);

} // namespace dz::main
