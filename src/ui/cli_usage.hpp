#pragma once
// What the command line says about its own use: the usage of one mode (`help run`,
// `run --help`), the refusal of a command line it cannot read, and the catch of a bare word
// that is a near miss of a command (`doctr`, `undo`), which would otherwise be sent to the
// model as an instruction. A refused command line runs nothing: no engine, no request.

#include <optional>
#include <string>
#include <string_view>

#include "ui/cli_args.hpp"

namespace dz::ui {

// The exit status of a command line the program refuses to run.
inline constexpr int kUsageErrorStatus = 2;

// The usage of one mode: its synopsis, what it does and the options it reads, ending with a
// line end.
std::string mode_usage_text(CliMode::Kind kind);

// The usage of the mode `help` names, or the whole help when it names none.
std::string help_text_for(const CliArgs& args);

// For a command line whose whole instruction is one bare word within a typo of a mode or of
// a REPL command, the sentence that refuses it: "'undo' is not a command; did you mean …? To
// send it to the model, use: dovozad-udiza run undo". Nothing for any other command line.
std::optional<std::string> near_miss_refusal(const CliArgs& args);

// What the program writes on standard error before it ends with `kUsageErrorStatus`, or
// nothing when the command line can run: the parser's mistake with a pointer to the help,
// else the near-miss refusal.
std::optional<std::string> command_line_refusal(const CliArgs& args);

} // namespace dz::ui
