#pragma once
// The modes that build an engine, ask it one thing, print the answer and end: the one-shot
// run of an instruction (whose exit status scripts read) and the engine's reports.

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "core/engine_loop.hpp"
#include "domain/turn_receipt.hpp"
#include "domain/types/runtime.hpp"
#include "ui/cli_args.hpp"
#include "ui/engine_bootstrap.hpp"

namespace dz::ui {

// What a finished one-shot turn prints and the status the process ends with.
struct OneShotResult {
    std::string out; // standard output
    std::string err; // standard error
    int status = 0;
};

// A failure over the credentials gives the authentication card on standard error and
// status 1. A failed turn gives its error on standard error (unless the progress lines showed
// it already) and the summary on standard output, status 1. Otherwise the reply and the
// summary on standard output, with status 130 for a cancelled turn, 1 for a turn whose every
// tool call was refused (with the first refusal on standard error) and 0 otherwise.
OneShotResult one_shot_result(const core::TurnOutput& out, const domain::types::AgentConfig& config,
                              bool failure_shown = false);

// What `run /undo` and `run /diff` say instead of the command's record: a line for a person
// and a status a script can test. "Reverted 3 files." on standard output with status 0; when
// nothing was undone or shown, or the undo failed, the reason on standard error and status
// 1. None for any other instruction.
std::optional<OneShotResult> local_command_result(std::string_view instruction,
                                                  const std::string& reply);

// What `/undo` and `/diff` are told of the folder's turns: the receipts before and after the
// command ran (oldest first), why the snapshot store cannot be used, if it cannot, and the
// diff of a turn's two snapshots.
struct TurnHistory {
    std::vector<domain::TurnReceipt> before;
    std::vector<domain::TurnReceipt> after;
    std::optional<std::string> store_failure;
    std::function<std::optional<std::string>(const domain::TurnReceipt&)> diff_of;
};

// As above, speaking of turns: when the last turn changed nothing, `/undo` says so, whether
// that turn is off the undo list now and which turn changed files last; `/diff` shows that
// turn's diff on standard output with a note on standard error. A snapshot store that cannot
// be used is named as why nothing can be undone or shown.
std::optional<OneShotResult> local_command_result(std::string_view instruction,
                                                  const std::string& reply,
                                                  const TurnHistory& history);

// Whether the instruction is `/undo` or `/diff`, whose answers speak of the folder's turns.
bool speaks_of_turns(std::string_view instruction);

// What `/undo` and `/diff` say of the folder's turns, for the one-shot run and the REPL
// alike: take `turns_before` ahead of the command's turn, then `turn_command_answer` with its
// output (as `local_command_result` with that history). None when the turn was no slash
// command or is neither of the two.
TurnHistory turns_before(core::AgentEngine& engine);
std::optional<OneShotResult> turn_command_answer(core::AgentEngine& engine,
                                                 std::string_view instruction,
                                                 const core::TurnOutput& out, TurnHistory history);

// Whether the turn failed over its credentials, so that the authentication card fits: not
// when this program refused to send the key in clear text.
bool failed_over_the_key(const core::TurnOutput& out);

// Whether the turn made tool calls and every one of them was refused (posture, approval,
// permission).
bool every_call_refused(const core::TurnOutput& out);

// The posture a one-shot turn runs under: the engine's own, else the one in force for an
// unattended run; set on the engine, so that every reader sees it.
domain::types::ExecutionPosture settle_one_shot_posture(core::AgentEngine& engine);

// Runs the instruction as one turn on the engine, after a progress line naming its posture,
// with progress lines on standard error and ctrl-c cancellation; prints its result and
// returns the status.
int run_one_shot_turn(const BootstrappedEngine& built, std::string instruction);

// What standard input brings beside a prompt, when it is a pipe or a file: read to its end,
// none when it holds only white space (or is a terminal, /dev/null or another device). An
// error that says why when it is not UTF-8 or longer than `kMaxPipedContextBytes`.
inline constexpr std::size_t kMaxPipedContextBytes = 1024 * 1024;
Result<std::optional<std::string>> piped_context(int fd);
// The instruction with that input after it.
std::string with_piped_context(std::string_view instruction, std::string_view context);

// The instruction "-p -" reads: the whole input, trimmed; none when it is empty or not UTF-8.
std::optional<std::string> prompt_from_stream(std::istream& in);

// The instruction the receipts report runs: "/receipts", then "last" for "--last" and "json"
// for a JSON format, joined by one blank.
std::string receipts_instruction(const CliArgs& args);

// The receipts listing the instruction asks for, over the engine's receipts (oldest first):
// the newest alone with "last", all of them otherwise; indented JSON with "json", else the
// human-readable texts, newest first and at most five, separated by a blank line.
std::string receipts_report(const std::vector<domain::TurnReceipt>& receipts, const CliArgs& args);

// The format argument of the engine's renderers: "json" for a JSON format, else empty.
std::string renderer_format(const CliArgs& args);

} // namespace dz::ui
