// The modes that work on an agent engine. The engine and its turn are not part of this
// build yet, so each says so and ends with status 1; no test stand-in is ever run instead.

#include "main/modes.hpp"

namespace dz::main {

void run_repl_mode(ui::CliArgs&) { refuse_unavailable("The interactive REPL"); }
void run_one_shot_mode(const ui::CliArgs&) { refuse_unavailable("Running a one-shot turn"); }
void run_worker_mode(const ui::CliArgs&) { refuse_unavailable("The stdio worker"); }
void run_context_mode(const ui::CliArgs&) { refuse_unavailable("The context inspector"); }
void run_receipts_mode(const ui::CliArgs&) { refuse_unavailable("The turn receipts listing"); }
void run_preview_request_mode(const ui::CliArgs&) { refuse_unavailable("The request preview"); }
void run_plain_providers_mode(const ui::CliArgs&) { refuse_unavailable("The plain provider listing"); }

} // namespace dz::main
