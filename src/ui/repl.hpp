#pragma once
// The interactive conversation: a prompt naming the posture, one instruction per input line
// (a whole paste on a terminal),
// a few words handled here (leaving, the workspace folder, help, doctor, tour, tool catalog,
// diff), mistyped slash commands caught with a suggestion, and everything else sent to the
// engine as a turn with progress lines, ctrl-c cancellation and a summary line.

#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_loop.hpp"
#include "domain/types/runtime.hpp"
#include "ui/cli_args.hpp"
#include "ui/engine_bootstrap.hpp"

namespace dz::ui {

// What the REPL runs for its local words; a missing one prints that it is not available.
struct ReplHooks {
    std::function<void(const std::filesystem::path& workspace, const std::string& provider,
                       const std::string& model)>
        doctor;
    std::function<void(const std::filesystem::path& workspace)> tour;
    std::function<void()> tool_catalog;
    // Builds the engine at the start and after every `cd`. Empty: `bootstrap_engine`.
    std::function<BootstrappedEngine(const CliArgs& args)> bootstrap;
};

// The 50 slash command names in their fixed order (the order breaks suggestion ties).
const std::vector<std::string>& repl_slash_commands();

// "vaveviv [<posture label>]> ".
std::string repl_prompt(domain::types::ExecutionPosture posture);

// The text printed for a finished turn: the authentication card when the turn failed over
// the credentials, else a blank line, the reply (left out for a failed turn whose error the
// progress lines showed) and, unless the engine answered it itself, the summary line.
std::string repl_turn_text(const core::TurnOutput& out, const domain::types::AgentConfig& config,
                           bool failure_shown = false);

// What the REPL says instead of sending a line that is not UTF-8; it then reads the next.
inline constexpr std::string_view kInvalidUtf8RefusalLine = "the input is not valid UTF-8; the line was not sent\n";

// One message typed at the prompt: a line, or with `bracketed_paste` (a terminal asked to
// mark its pastes) a whole paste, its line ends kept, with what was typed around it on its
// first and last lines. None at the end of input.
struct ReplMessage {
    std::string text;
    bool pasted = false;
};
std::optional<ReplMessage> read_repl_message(std::istream& in, bool bracketed_paste);

// The folder a `cd` line's argument names (before it is checked): the argument's words as the
// shell reads them, "~" as the home folder, relative to `current` unless absolute.
std::filesystem::path repl_cd_target(std::string_view argument, const std::filesystem::path& current);

// Runs the REPL on `in` until a leaving word, the end of the input or a line that is not
// UTF-8. `args`'s workspace folder follows `cd`.
void run_repl(CliArgs& args, const ReplHooks& hooks, std::istream& in);

} // namespace dz::ui
