// The diagnostic and self-test modes: the doctor, the setup wizard, the guided tour and the
// tool catalog run here; the others are not part of this build yet, so each says so and
// ends with status 1.

#include <string>

#include "main/modes.hpp"
#include "ui/console.hpp"
#include "ui/onboarding_cli.hpp"

namespace dz::main {

void run_doctor_mode(const ui::CliArgs& args) {
    ui::onboarding_cli::run_doctor_cli(args.cwd, args.provider, args.model);
}

void run_init_mode(const ui::CliArgs& args) {
    auto done = ui::onboarding_cli::run_init_wizard(args.cwd);
    if (done) return;
    ui::console::write_stderr("Initialization wizard error: " + done.error().message + "\n");
    ui::console::exit_now(1);
}

void run_demo_mode(const ui::CliArgs& args) { ui::onboarding_cli::run_guided_tour(args.cwd); }
void run_tools_mode(const ui::CliArgs&) { ui::onboarding_cli::print_tool_catalog(); }
void run_flight_mode(const ui::CliArgs&) { refuse_unavailable("The flight suite"); }
void run_bench_mode(const ui::CliArgs&) { refuse_unavailable("The benchmark suite"); }
void run_smoke_mode(const ui::CliArgs&) { refuse_unavailable("The smoke check"); }

} // namespace dz::main
