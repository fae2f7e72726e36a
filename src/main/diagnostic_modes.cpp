// The diagnostic and self-test modes. They are not part of this build yet, so each says so
// and ends with status 1.

#include "main/modes.hpp"

namespace dz::main {

void run_doctor_mode(const ui::CliArgs&) { refuse_unavailable("The doctor"); }
void run_init_mode(const ui::CliArgs&) { refuse_unavailable("The setup wizard"); }
void run_demo_mode(const ui::CliArgs&) { refuse_unavailable("The guided tour"); }
void run_tools_mode(const ui::CliArgs&) { refuse_unavailable("The tool catalog"); }
void run_flight_mode(const ui::CliArgs&) { refuse_unavailable("The flight suite"); }
void run_bench_mode(const ui::CliArgs&) { refuse_unavailable("The benchmark suite"); }
void run_smoke_mode(const ui::CliArgs&) { refuse_unavailable("The smoke check"); }

} // namespace dz::main
