/*
 * Reads messages from a stream and settles for each one whether it is answered locally or sent to
 * the engine as a turn. `run_repl` makes a `Repl`, whose `start` has to fill the session and the
 * progress listener before the loop can ask the engine for a prompt. A message then passes the
 * interrupt, end-of-input, UTF-8 and blank checks; a paste goes straight to `run_turn`, while a
 * typed line goes to `handle`, which tries the local words first and falls back to a turn. Turns
 * share the session, the listener and the record of failures already shown.
 */
#include "ui/repl.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "domain/types/provider_catalog_data.hpp"
#include "plumbing/env.hpp"
#include "plumbing/shell_lexer.hpp"
#include "plumbing/utf8.hpp"
#include "ui/console.hpp"
#include "ui/interrupt_watcher.hpp"
#include "ui/onboarding.hpp"
#include "ui/one_shot.hpp"
#include "ui/terminal_modes.hpp"

namespace dz::ui {

namespace {

using domain::types::ExecutionOutcome;

constexpr std::string_view kQuickHelp =
    "Type /help for slash commands, /provider to switch across 65+ routes, /mode to cycle posture, "
    "/exit to quit.\n\n";

// Compares the whole line, case included: "exit" matches, but "exit now" does not and goes on to
// the later checks.
bool is_one_of(std::string_view line, std::initializer_list<std::string_view> words) {
    for (auto word : words) {
        if (line == word) return true;
    }
    return false;
}

// The argument of a `cd` line, or none when the line is not one.
std::optional<std::string_view> cd_argument(std::string_view line) {
    if (line == "cd" || line == "/cd") return std::string_view("~");
    // The blank belongs to the prefix, so "cdrom" is not taken for a `cd` line. The result is a
    // view into `line` and is valid only as long as the caller's text is.
    for (std::string_view prefix : {std::string_view("cd "), std::string_view("/cd ")}) {
        if (line.starts_with(prefix)) {
            auto rest = plumbing::utf8::trim(line.substr(prefix.size()));
            return rest.empty() ? std::string_view("~") : rest;
        }
    }
    return std::nullopt;
}

constexpr std::string_view kLeaveHint =
    "(To leave, press Ctrl-C again or Ctrl-D, or type /exit.)\n";
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

} // namespace

// Joins the text before the start marker, the pasted lines and the text after the end marker.
// Typing "ab ", pasting "x" and "y" on two lines, then typing " c" gives "ab x\ny c" with `pasted`
// set.
std::optional<ReplMessage> read_repl_message(std::istream& in, bool bracketed_paste) {
    std::string line;
    // `getline` fails only when it could read nothing, so a last line without a line end is still
    // returned and the call after it reports the end of input.
    if (!std::getline(in, line)) return std::nullopt;
    const auto start = bracketed_paste ? line.find(kPasteStart) : std::string::npos;
    if (start == std::string::npos) return ReplMessage{std::move(line), false};
    // What was typed before the paste, the pasted lines with their line ends, and what was
    // typed after it up to Enter.
    std::string text = line.substr(0, start);
    std::string rest = line.substr(start + kPasteStart.size());
    for (;;) {
        if (const auto end = rest.find(kPasteEnd); end != std::string::npos) {
            text += rest.substr(0, end);
            text += rest.substr(end + kPasteEnd.size());
            break;
        }
        text += rest;
        // Input that ends before the end marker still yields what was collected. The line end is
        // added only once another line has been read, so such a paste gains no trailing one.
        if (!std::getline(in, rest)) break;
        text += '\n';
    }
    return ReplMessage{std::move(text), true};
}

// With `current` as /w and HOME as /home/u, "src" gives /w/src, "~/a" gives /home/u/a and "/tmp"
// stays /tmp. Nothing here looks at the disk; `change_workspace` does that with the result.
std::filesystem::path repl_cd_target(std::string_view argument, const std::filesystem::path& current) {
    // The words as the shell would read them; a folder name typed with its blanks unquoted
    // still names that folder, as it always has here.
    std::string text;
    // The words are joined again with one blank each, so an unquoted `my folder` becomes the
    // single name "my folder".
    for (const auto& word : plumbing::shell_lexer::words(argument)) {
        if (!text.empty()) text.push_back(' ');
        text += word;
    }
    if (text == "~" || text.starts_with("~/")) {
        auto home = plumbing::env::get("HOME");
        // Without a HOME that is valid UTF-8 the tilde stays as typed and is treated as a name
        // below `current`.
        if (home && plumbing::utf8::is_valid(*home)) {
            // Both characters of "~/" are dropped because appending a path that begins with a
            // slash would replace the home folder instead of extending it.
            text = text == "~" ? *home : (std::filesystem::path(*home) / text.substr(2)).string();
        }
    }
    if (text.starts_with('/')) return std::filesystem::path(text);
    return current / text;
}

namespace {

// Holds references to the arguments and hooks, so both must outlive it. The methods that use
// `session_.engine` do so without a check and rely on `start` having run.
class Repl {
public:
    Repl(CliArgs& args, const ReplHooks& hooks) : args_(args), hooks_(hooks) {}

    void run(std::istream& in) {
        start();
        // On a terminal a paste arrives between markers the terminal adds once asked to, so
        // it is read as the one message it is; piped input stays one line a turn.
        const bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO) == 1;
        if (terminal) terminal_modes::take();
        // Ctrl-c at the prompt drops the line; a second one in a row leaves, as ctrl-d does.
        bool interrupted_before = false;
        // The ways out of this loop are `break`s, not returns, so that the terminal modes taken
        // above are given back after it.
        for (;;) {
            // Asked of the engine on each round, since a turn may have changed the posture and a
            // `cd` replaces the engine itself.
            console::write_stdout(repl_prompt(session_.engine->current_posture()));
            std::optional<ReplMessage> message;
            bool interrupted = false;
            if (terminal) {
                // Lives only for the read: it is gone before a turn starts its own watcher for
                // Ctrl-C, and the interrupt has to be taken from it inside this block.
                terminal_modes::PromptInterrupts interrupts;
                message = read_repl_message(in, terminal);
                interrupted = interrupts.take_interrupt();
            } else {
                message = read_repl_message(in, terminal);
            }
            // Has to come before the test of `message`: an interrupted read can return none, which
            // would otherwise pass for the end of input and end the REPL. A half-read paste is
            // dropped here too.
            if (interrupted) {
                // The interrupted read left the stream failed; the terminal dropped the line.
                in.clear();
                // `clear` resets only the C++ stream; the C `stdin` beneath it keeps its own end
                // and error flags, which could make the next read fail at once.
                std::clearerr(stdin);
                if (interrupted_before) {
                    console::write_stdout("\n");
                    break;
                }
                interrupted_before = true;
                console::write_stdout("\n" + std::string(kLeaveHint));
                continue;
            }
            // A completed read, even of an empty line, breaks the row: Ctrl-C, Enter, Ctrl-C shows
            // the hint twice and does not leave.
            interrupted_before = false;
            if (!message) break;
            if (!plumbing::utf8::is_valid(message->text)) {
                console::write_stderr(kInvalidUtf8RefusalLine);
                continue;
            }
            const std::string_view trimmed = plumbing::utf8::trim(message->text);
            if (trimmed.empty()) continue;
            // A paste is text for the model, also when it starts with a slash.
            if (message->pasted) {
                // Bypasses `handle`, so a pasted "exit" or "/undo" does not act as a command. Only
                // the outer white space is gone; line ends inside the paste remain.
                run_turn(std::string(trimmed), true);
                continue;
            }
            if (!handle(trimmed)) break;
        }
        if (terminal) terminal_modes::give_back();
    }

private:
    // Works from `args_` as it stands at the call, so a new workspace folder must be stored there
    // first.
    BootstrappedEngine build() const {
        return hooks_.bootstrap ? hooks_.bootstrap(args_) : bootstrap_engine_for_turns(args_);
    }

    void start() {
        session_ = build();
        const auto& config = session_.config;
        const auto* route =
            domain::types::provider_catalog_data::lookup_provider_descriptor(config.provider);
        const bool has_key = config.api_key.has_value();
        // An endpoint that never carries a key (plain http) is a route that needs none.
        const bool keyless_endpoint = !has_key && !route_refusal(config);
        const bool key_free = (route != nullptr && !route->requires_api_key) || keyless_endpoint;
        onboarding::print_welcome_banner(args_.cwd, config.provider, config.model,
                                         has_key            ? onboarding::RouteKey::Present
                                         : keyless_endpoint ? onboarding::RouteKey::NotNeeded
                                                            : onboarding::RouteKey::Missing);
        if (has_key || key_free) {
            console::write_stdout(kQuickHelp);
        } else {
            onboarding::print_onboarding_notice(config.provider, config.model);
        }
        // Made once and kept when `cd` rebuilds the session. It was given this same
        // `shown_failures_` object, which is why turns clear the record in place and do not
        // replace it.
        listener_ = onboarding::create_cli_progress_listener(shown_failures_);
    }

    // False when the REPL ends.
    bool handle(std::string_view line) {
        if (is_one_of(line, {"/exit", "/quit", "exit", "quit", ":q"})) {
            console::write_stdout("Session ended. Goodbye!\n");
            return false;
        }
        if (is_one_of(line, {"pwd", "/pwd", "workspace", "/workspace"})) {
            console::write_stdout("Active workspace root: " + session_.engine->workspace_root() +
                                  "\n");
            return true;
        }
        if (auto argument = cd_argument(line)) {
            change_workspace(*argument);
            return true;
        }
        if (is_one_of(line, {"help", "?"})) {
            // The plain words borrow the engine's `/help` reply. A typed "/help" is not caught
            // here and runs as an ordinary turn.
            console::write_stdout(local_turn("/help") + "\n");
            return true;
        }
        if (line == "doctor") {
            if (hooks_.doctor) {
                // Takes provider and model from the session, not from `args_`, so changes made by
                // earlier turns count.
                hooks_.doctor(args_.cwd, session_.config.provider, session_.config.model);
            } else {
                console::write_stderr("Error: The doctor is not available in this build yet.\n");
            }
            return true;
        }
        if (is_one_of(line, {"demo", "tutorial"})) {
            if (hooks_.tour) {
                hooks_.tour(args_.cwd);
            } else {
                console::write_stderr(
                    "Error: The guided tour is not available in this build yet.\n");
            }
            return true;
        }
        if (line == "tools") {
            if (hooks_.tool_catalog) {
                hooks_.tool_catalog();
            } else {
                console::write_stderr(
                    "Error: The tool catalog is not available in this build yet.\n");
            }
            return true;
        }
        // They speak of the folder's turns as `run /undo` and `run /diff` do.
        if (line == "diff" || speaks_of_turns(line)) {
            turn_command(line == "diff" ? std::string("/diff") : std::string(line));
            return true;
        }
        // Only the first word is checked: "/hlep me" is looked up as "/hlep". A suggestion stops
        // the line here; with no suggestion the unknown command still goes to the engine.
        if (line.starts_with('/')) {
            const auto space = std::ranges::find_if(line, [](char c) {
                return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
            });
            const std::string word(line.begin(), space);
            const auto& names = repl_slash_commands();
            if (std::ranges::find(names, word) == names.end()) {
                if (auto proposal = onboarding::suggest_command(word, names)) {
                    console::write_stdout("Unknown command '" + word + "'. Did you mean '" +
                                          *proposal + "'? Type /help for all commands.\n");
                    return true;
                }
            }
        }
        run_turn(std::string(line));
        return true;
    }

    // A turn the REPL runs for its own words: no token, no listener.
    std::string local_turn(std::string input) {
        core::TurnRequest request;
        request.input = std::move(input);
        return session_.engine->run_turn(std::move(request)).response;
    }

    void run_turn(std::string instruction, bool pasted = false) {
        // A route that cannot be used is reported before a turn starts. Instructions judged local
        // skip this test; a paste never does, because it is meant for the model even when it looks
        // like a command.
        if (pasted || !is_local_instruction(instruction)) {
            if (auto refusal = route_refusal(session_.engine->config_snapshot())) {
                console::write_stderr("Error: " + *refusal + "\n");
                return;
            }
        }
        domain::types::CancellationToken token;
        // The watcher and the request get the same token, which is how Ctrl-C reaches the running
        // turn. `start` may yield no watcher, and the turn then runs without one.
        auto watcher = InterruptWatcher::start(token);
        core::TurnRequest request;
        request.input = std::move(instruction);
        request.text_only = pasted;
        request.cancel = token;
        request.progress = listener_;
        // The posture the prompt showed is the one the turn runs under.
        request.posture = session_.engine->current_posture();
        // Failures from earlier turns must go, or an error with the same text would be taken as
        // already shown and left out of this turn's output.
        shown_failures_->clear();
        const auto out = session_.engine->run_turn(std::move(request));
        if (watcher) (*watcher)->stop();
        // A turn can change provider or model, so the copy is renewed before it is used for
        // printing and, later, for the doctor.
        session_.config = session_.engine->config_snapshot();
        console::write_stdout(
            repl_turn_text(out, session_.config, shown_failures_->contains(out.response)));
    }

    // `/undo` or `/diff`: the answer on standard output, a note or the reason nothing was done
    // on standard error; a diff shown coloured.
    void turn_command(std::string instruction) {
        // Taken before the turn runs, because `turn_command_answer` needs the state from before
        // it.
        auto history = turns_before(*session_.engine);
        domain::types::CancellationToken token;
        auto watcher = InterruptWatcher::start(token);
        core::TurnRequest request;
        // Copied, not moved: the instruction is needed again below to form the answer and to
        // recognise a diff.
        request.input = instruction;
        request.cancel = token;
        request.progress = listener_;
        request.posture = session_.engine->current_posture();
        shown_failures_->clear();
        const auto out = session_.engine->run_turn(std::move(request));
        if (watcher) (*watcher)->stop();
        session_.config = session_.engine->config_snapshot();
        auto answer = turn_command_answer(*session_.engine, instruction, out, std::move(history));
        // Without a special answer the result is printed like that of any other turn.
        if (!answer) {
            console::write_stdout(
                repl_turn_text(out, session_.config, shown_failures_->contains(out.response)));
            return;
        }
        if (!answer->err.empty()) console::write_stderr(answer->err);
        if (answer->out.empty()) return;
        if (instruction.starts_with("/diff")) {
            std::string_view diff = answer->out;
            // One line end is removed because one is added after colouring; otherwise the diff
            // would be followed by a blank line.
            if (diff.ends_with('\n')) diff.remove_suffix(1);
            console::write_stdout(onboarding::render_color_diff(diff) + "\n");
        } else {
            console::write_stdout(answer->out);
        }
    }

    void change_workspace(std::string_view argument) {
        const auto target = repl_cd_target(argument, args_.cwd);
        std::error_code ec;
        // With an error code passed in, a missing or unreadable path gives false instead of an
        // exception. `args_` and the session are untouched then, so work goes on in the old
        // folder.
        if (!std::filesystem::is_directory(target, ec)) {
            console::write_stdout("  ✖ Directory not found: " + std::string(argument) + "\n\n");
            return;
        }
        // Resolves links and dots, so `cd ..` from /w/a stores /w and not /w/a/.. in the
        // arguments.
        auto resolved = std::filesystem::canonical(target, ec);
        if (ec) resolved = target;
        args_.cwd = resolved;
        console::write_stdout("  ✔ Workspace switched to: " + resolved.string() + "\n\n");
        // Must follow the change of `args_.cwd`, which `build` reads. The former engine is
        // replaced, not moved to the new folder.
        session_ = build();
    }

    CliArgs& args_;
    const ReplHooks& hooks_;
    BootstrappedEngine session_;
    std::shared_ptr<onboarding::ShownFailures> shown_failures_ = std::make_shared<onboarding::ShownFailures>();
    domain::types::ProgressListener listener_;
};

} // namespace

const std::vector<std::string>& repl_slash_commands() {
    // Built on the first call and shared afterwards, so the returned reference stays valid.
    // `handle` uses the list both to recognise and to suggest: a command left out here would be
    // stopped with a suggestion whenever its name is close to a listed one.
    static const std::vector<std::string> names = {
        "/help",      "/mode",       "/posture",   "/preview-request",
        "/preview",   "/receipts",   "/turn",      "/restore",
        "/context",   "/prompt",     "/stats",     "/vfs",
        "/diff",      "/commit",     "/discard",   "/tools",
        "/guide",     "/quickstart", "/demo",      "/memory",
        "/skills",    "/soul",       "/forge",     "/doctor",
        "/computer",  "/spatial",    "/browser",   "/vision",
        "/diridu",    "/swarm",      "/compact",   "/model",
        "/models",    "/provider",   "/providers", "/profile",
        "/profiles",  "/ci",         "/daz",       "/reasoning",
        "/effort",    "/snapshot",   "/snapshots", "/rewind",
        "/undo",      "/clear",      "/health",    "/pwd",
        "/workspace", "/cd"};
    return names;
}

std::string repl_prompt(domain::types::ExecutionPosture posture) {
    return "vaveviv [" + std::string(posture.label()) + "]> ";
}

std::string repl_turn_text(const core::TurnOutput& out, const domain::types::AgentConfig& config,
                           bool failure_shown) {
    // Tested first, because the card stands in for both the reply and the summary line.
    if (failed_over_the_key(out)) {
        return onboarding::format_auth_error_card(out.response, config.provider, config.model) +
               "\n";
    }
    // A failed turn's reply is its error, which the progress lines may have shown already.
    const bool repeat = out.outcome == ExecutionOutcome::Failed && failure_shown;
    std::string text = repeat ? std::string() : "\n" + out.response + "\n";
    if (!out.is_slash_command) {
        text += onboarding::format_turn_summary(out.active_model, out.duration_ms,
                                                out.tool_results.size(), out.outcome, every_call_refused(out)) +
                "\n";
    }
    return text;
}

void run_repl(CliArgs& args, const ReplHooks& hooks, std::istream& in) {
    Repl(args, hooks).run(in);
}

} // namespace dz::ui
