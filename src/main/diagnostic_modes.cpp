// The diagnostic modes: the doctor, the setup wizard, the guided tour and the tool catalog.
// The self-test modes live beside them, in selftest_modes.cpp.

#include <string>

#include "main/modes.hpp"
#include "ui/console.hpp"
#include "ui/onboarding_cli.hpp"

namespace dz::main {

void run_doctor_mode(const ui::CliArgs& args) {
    // A verdict that recommends action is a failure a script can see.
    if (!ui::onboarding_cli::run_doctor_cli(args.cwd, args.provider, args.model)) ui::console::exit_now(1);
}

void run_init_mode(const ui::CliArgs& args) {
    auto done = ui::onboarding_cli::run_init_wizard(args.cwd);
    if (done) return;
    if (done.error().code == ui::onboarding_cli::kInitCancelledCode) {
        ui::console::write_stderr(done.error().message + "\n");
        ui::console::exit_now(1);
    }
    ui::console::write_stderr("Initialization wizard error: " + done.error().message + "\n");
    ui::console::exit_now(1);
}

void run_demo_mode(const ui::CliArgs& args) { ui::onboarding_cli::run_guided_tour(args.cwd); }
void run_tools_mode(const ui::CliArgs&) { ui::onboarding_cli::print_tool_catalog(); }

} // namespace dz::main
