/*
 * Turns one engine turn into text for standard output, text for standard error and an exit status.
 * run_one_shot_turn settles the posture, reads the receipts before the turn if the instruction is
 * /undo or /diff, runs the turn, and prints whichever result applies. For those two commands the
 * reply is first read on its own, then reworded with the turn history when it says that nothing
 * was done. Other turns go through one_shot_result. The rest gathers prompt text from standard
 * input and prepares the receipts report.
 */
#include "ui/one_shot.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/error_codes.hpp"
#include "domain/types/vfs_types.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/utf8.hpp"

#include "ui/console.hpp"
#include "ui/interrupt_watcher.hpp"
#include "ui/onboarding.hpp"

namespace dz::ui {

namespace {

// By shell convention, 128 plus 2, the number of the interrupt signal. Being different from 1, it
// lets a script tell a cancelled turn from a failed one.
constexpr int kCancelledStatus = 130;

} // namespace

// The emptiness test is needed because all_of is true for an empty list: without it, a turn that
// called no tools would count as refused.
bool every_call_refused(const core::TurnOutput& out) {
    return !out.tool_results.empty() &&
           std::ranges::all_of(out.tool_results, [](const core::ToolCallRecord& r) {
               // One call that succeeded, or that failed for another reason than a refusal, makes
               // the whole answer false.
               return !r.success && r.denial_class == core::kDenialClassRefused;
           });
}

// The reply text is examined only for a failed turn, so a completed answer that merely talks about
// API keys is not taken for a credentials failure.
bool failed_over_the_key(const core::TurnOutput& out) {
    // Refusing to send a key in clear text speaks of the key, but nobody turned it down.
    return out.outcome == domain::types::ExecutionOutcome::Failed &&
           out.failure_code != core::error_codes::kCleartextKeyRefused &&
           onboarding::is_auth_failure_text(out.response);
}

// The order of the tests decides the status: credentials, other failure, cancellation, full
// refusal, then success. Each case returns at once, so a later test can rely on the earlier ones
// being false.
OneShotResult one_shot_result(const core::TurnOutput& out, const domain::types::AgentConfig& config,
                              bool failure_shown) {
    using domain::types::ExecutionOutcome;
    OneShotResult result;
    if (failed_over_the_key(out)) {
        const onboarding::ColourFor for_stderr(console::Stream::Err);
        result.err =
            onboarding::format_auth_error_card(out.response, config.provider, config.model) + "\n";
        result.status = 1;
        return result;
    }
    // Built once here because each path below prints it; the credentials path above returns
    // without a summary.
    const std::string summary =
        onboarding::format_turn_summary(out.active_model, out.duration_ms, out.tool_results.size(),
                                        out.outcome, every_call_refused(out)) +
        "\n";
    if (out.outcome == ExecutionOutcome::Failed) {
        // The reply of a failed turn is its error: it goes to standard error, once.
        if (!failure_shown) result.err = "Error: " + out.response + "\n";
        result.out = summary;
        result.status = 1;
        return result;
    }
    result.out = "\n" + out.response + "\n" + summary;
    // Tested before the refusals, so a cancelled turn whose calls were all refused still ends with
    // 130 and not 1.
    if (out.outcome == ExecutionOutcome::Cancelled) {
        result.status = kCancelledStatus;
        return result;
    }
    if (every_call_refused(out)) {
        // Nothing that was asked happened; a script must not read that as success.
        const auto& first = out.tool_results.front();
        // Taking front() above is valid because every_call_refused is false for an empty list. A
        // first call to a tool "x" with no error text gives "(x: refused)".
        result.err = "Error: Every tool call of this turn was refused, so nothing was done (" +
                     first.tool + ": " + first.error.value_or("refused") + ").\n";
        result.status = 1;
        return result;
    }
    // Completed or deferred.
    result.status = 0;
    return result;
}

namespace {

// This line and the next are also matched as prefixes by says_nothing, so results that mean
// "nothing was done" have to keep starting with them.
constexpr std::string_view kNothingToUndo = "Nothing to undo in this folder.";
constexpr std::string_view kNothingToShow = "No changes to show in this folder.";
// The engine's own reply when nothing is staged and the session changed nothing.
constexpr std::string_view kNoSessionChanges = "No staged VFS or session changes.";

// Leading white space is dropped and the word ends at the first blank or tab: "  /undo 3" gives
// "/undo". With neither present, find_first_of returns npos and substr keeps the whole text.
// Callers compare the whole word, so "/undone" does not match.
std::string_view command_word(std::string_view instruction) {
    const auto trimmed = plumbing::utf8::trim(instruction);
    return trimmed.substr(0, trimmed.find_first_of(" \t"));
}

OneShotResult failed_with(std::string line) { return OneShotResult{{}, std::move(line) + "\n", 1}; }

OneShotResult undo_result(const std::string& reply) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object, so the next line reports the raw reply as the failure.
    const auto value = nlohmann::json::parse(reply, nullptr, false);
    if (!value.is_object()) return failed_with("Undo failed: " + reply);
    std::vector<std::string> errors;
    if (const auto it = value.find("errors"); it != value.end() && it->is_array()) {
        for (const auto& e : *it) {
            if (e.is_string()) errors.push_back(e.get<std::string>());
        }
    }
    std::uint64_t reverted = 0;
    // Either key may carry the count; if both are present, the second one wins. A missing,
    // negative or fractional value is passed over and leaves the count as it was, 0 at the start.
    for (const char* key : {"restoredCount", "rolledBackCount"}) {
        if (const auto it = value.find(key); it != value.end() && it->is_number_unsigned()) {
            reverted = it->get<std::uint64_t>();
        }
    }
    // Errors outrank the count: a reply that holds an error is a failure with status 1 even when
    // something was reverted.
    if (!errors.empty()) {
        // Only a lone error of one of these two kinds means there was nothing to undo. Two errors
        // "a" and "b" give "Undo failed: a; b" instead.
        const bool nothing =
            errors.size() == 1 && (errors[0] == domain::types::kNothingToRollback ||
                                   errors[0].starts_with("No transactions found for turn"));
        if (nothing && reverted == 0) return failed_with(std::string(kNothingToUndo));
        std::string joined;
        for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
        return failed_with("Undo failed: " + joined);
    }
    // What the undo put back, file by file and ref by ref, under the count: a branch or a stash
    // brought back is as much the user's business as a file.
    std::string done;
    if (const auto it = value.find("actions"); it != value.end() && it->is_array()) {
        for (const auto& action : *it) {
            if (action.is_string()) done += "  " + action.get<std::string>() + "\n";
        }
    }
    // A count of 0 is still a success when actions are listed, since an undo may bring back refs
    // without touching a file.
    if (reverted == 0 && done.empty()) return failed_with(std::string(kNothingToUndo));
    return OneShotResult{
        fmt::format("Reverted {} file{}.\n", reverted, reverted == 1 ? "" : "s") + done, {}, 0};
}

OneShotResult diff_result(const std::string& reply) {
    // Tested on the raw reply before parsing, as neither an empty reply nor this sentence is JSON.
    if (plumbing::utf8::trim(reply).empty() || reply == kNoSessionChanges)
        return failed_with(std::string(kNothingToShow));
    const auto value = nlohmann::json::parse(reply, nullptr, false);
    // A reply that is not a JSON object, such as a plain text diff, skips this test and is printed
    // as it is. An object must carry a non-zero file count, or it is reported as nothing to show.
    if (value.is_object()) {
        const auto files = value.find("totalFilesChanged");
        if (files == value.end() || !files->is_number() || files->get<double>() == 0)
            return failed_with(std::string(kNothingToShow));
    }
    return OneShotResult{reply + "\n", {}, 0};
}

} // namespace

std::optional<OneShotResult> local_command_result(std::string_view instruction,
                                                  const std::string& reply) {
    const auto word = command_word(instruction);
    if (word == "/undo") return undo_result(reply);
    if (word == "/diff") return diff_result(reply);
    return std::nullopt;
}

namespace {

bool changed_files(const domain::TurnReceipt& receipt) { return !receipt.fileChanges.empty(); }

// "a.txt, b.txt" for the first few paths a turn changed, and how many more.
std::string changed_paths(const domain::TurnReceipt& receipt) {
    constexpr std::size_t kPathsNamed = 3;
    std::string text;
    // Five changed paths a, b, c, d and e give "a, b, c and 2 more"; exactly three give just the
    // names.
    for (std::size_t i = 0; i < receipt.fileChanges.size() && i < kPathsNamed; ++i) {
        text += (i == 0 ? "" : ", ") + receipt.fileChanges[i].path;
    }
    if (receipt.fileChanges.size() > kPathsNamed) {
        text += fmt::format(" and {} more", receipt.fileChanges.size() - kPathsNamed);
    }
    return text;
}

// Searches from the back because receipts are kept oldest first. The pointer refers into the
// caller's vector, so it is valid only while that vector lives unchanged; null means no turn in it
// changed files.
const domain::TurnReceipt* latest_that_changed_files(
    const std::vector<domain::TurnReceipt>& receipts) {
    const auto it = std::find_if(receipts.rbegin(), receipts.rend(), changed_files);
    return it == receipts.rend() ? nullptr : &*it;
}

// Separates "there was nothing to do" from a real failure such as "Undo failed: ...", which keeps
// its own wording.
bool says_nothing(const OneShotResult& result) {
    return result.status != 0 &&
           (result.err.starts_with(kNothingToUndo) || result.err.starts_with(kNothingToShow));
}

// Rewords an unsuccessful undo only. An unusable store is named first, whatever the failure said;
// after that, only a "nothing to undo" answer whose last turn changed no files is replaced, and
// other answers pass through.
OneShotResult undo_of_turns(OneShotResult answer, const TurnHistory& history) {
    if (answer.status == 0) return answer;
    if (history.store_failure) {
        return failed_with("Nothing to undo: no snapshot of this folder could be taken (" +
                           *history.store_failure + "), so the turns run here cannot be undone.");
    }
    if (!says_nothing(answer) || history.before.empty() || changed_files(history.before.back()))
        return answer;
    // The last turn is looked up in the list from before the command, because the undo may already
    // have removed it from the later one.
    const auto& last = history.before.back();
    // Three receipts before and two after mean that the undo dropped the turn; equal counts mean
    // it is still listed.
    const bool taken_off = history.after.size() < history.before.size();
    std::string text =
        "The last turn (" + last.turnId + ") changed no files, so nothing was reverted; " +
        (taken_off ? "it is off the undo list now." : "it is still the newest on the undo list.");
    // Searched in the list from after the command, so the turn named here is still on it.
    if (const auto* earlier = latest_that_changed_files(history.after)) {
        text += " The latest turn that changed files is " + earlier->turnId + " (" +
                changed_paths(*earlier) + "): run /undo again to revert it.";
    } else {
        text += " No turn on the undo list changed files.";
    }
    return failed_with(std::move(text));
}

// Unlike the undo, a diff that failed for some other reason is returned before the store is
// considered.
OneShotResult diff_of_turns(OneShotResult answer, const TurnHistory& history) {
    if (!says_nothing(answer)) return answer;
    if (history.store_failure) {
        return failed_with("No changes to show: no snapshot of this folder could be taken (" +
                           *history.store_failure +
                           "), so the turns run here left nothing to compare.");
    }
    if (history.after.empty() || changed_files(history.after.back())) return answer;
    const auto& last = history.after.back();
    const auto* earlier = latest_that_changed_files(history.after);
    if (earlier == nullptr) {
        return failed_with(std::string(kNothingToShow) + " The last turn (" + last.turnId +
                           ") changed no files, nor did any turn before it.");
    }
    // An empty std::function throws when called, so a history without diff_of is treated like a
    // turn whose diff cannot be had.
    const auto diff = history.diff_of ? history.diff_of(*earlier) : std::nullopt;
    const std::string note = "The last turn (" + last.turnId +
                             ") changed no files. The latest turn that changed files is " +
                             earlier->turnId + " (" + changed_paths(*earlier) + ")";
    if (!diff) return failed_with(note + "; its changes can no longer be compared.");
    // The note goes to standard error, so that standard output is the diff alone.
    return OneShotResult{*diff + "\n", note + "; its changes follow.\n", 0};
}

// The snapshot store's own word on whether it can be used: its exclusive lock, taken and let go.
std::optional<std::string> snapshot_store_failure(core::AgentEngine& engine) {
    // The callback only hands out the store, so the store's own lock is taken below after
    // with_workspace_store has returned.
    const auto store = core::EngineLocks::with_workspace_store(
        engine, [](core::WorkspaceStoreHandles& h) { return h.snapshots; });
    if (!store) return std::nullopt;
    // The callback does nothing: what matters is whether the lock could be taken, and the error
    // message says why not.
    auto usable = store->run_under_recovered_lock([]() -> Result<void> { return {}; });
    if (usable) return std::nullopt;
    return usable.error().message;
}

std::optional<std::string> diff_between_snapshots(core::AgentEngine& engine,
                                                  const domain::TurnReceipt& receipt) {
    // Both ends are needed for a comparison; a receipt that lacks either gives none, which
    // diff_of_turns words as changes that can no longer be compared.
    if (!receipt.snapshotBefore || !receipt.snapshotAfter) return std::nullopt;
    const auto store = core::EngineLocks::with_workspace_store(
        engine, [](core::WorkspaceStoreHandles& h) { return h.snapshots; });
    if (!store) return std::nullopt;
    auto between =
        store->diff_between(*receipt.snapshotBefore, std::string_view(*receipt.snapshotAfter));
    // An empty comparison also counts as none, so an empty diff is not printed as a success.
    if (!between || between->changes.empty()) return std::nullopt;
    return between->unified_diff;
}

} // namespace

std::optional<OneShotResult> local_command_result(std::string_view instruction,
                                                  const std::string& reply,
                                                  const TurnHistory& history) {
    auto answer = local_command_result(instruction, reply);
    if (!answer) return answer;
    if (command_word(instruction) == "/undo") return undo_of_turns(std::move(*answer), history);
    // Only /diff can reach this line: the first call gives none for words other than the two
    // commands, and /undo returned just above.
    return diff_of_turns(std::move(*answer), history);
}

bool speaks_of_turns(std::string_view instruction) {
    const auto word = command_word(instruction);
    return word == "/undo" || word == "/diff";
}

TurnHistory turns_before(core::AgentEngine& engine) {
    TurnHistory history;
    history.before = engine.receipts_snapshot();
    return history;
}

// Completes a history that came from turns_before. It must run after the command's turn, because
// the receipts read here are compared with the earlier ones.
std::optional<OneShotResult> turn_command_answer(core::AgentEngine& engine,
                                                 std::string_view instruction,
                                                 const core::TurnOutput& out, TurnHistory history) {
    if (!out.is_slash_command || !speaks_of_turns(instruction)) return std::nullopt;
    history.after = engine.receipts_snapshot();
    history.store_failure = snapshot_store_failure(engine);
    // Holds the engine by reference, which is sound because the history is a local copy that ends
    // with this call. The diff is computed only if diff_of_turns asks for it.
    history.diff_of = [&engine](const domain::TurnReceipt& receipt) {
        return diff_between_snapshots(engine, receipt);
    };
    return local_command_result(instruction, out.response, history);
}

domain::types::ExecutionPosture settle_one_shot_posture(core::AgentEngine& engine) {
    using domain::types::ExecutionPosture;
    const auto posture = ExecutionPosture::in_force(engine.posture_setting(),
                                                    ExecutionPosture::kUnattendedAuthority);
    // Has to happen before the turn starts, since the turn reads its posture from the engine.
    engine.set_posture(posture);
    return posture;
}

int run_one_shot_turn(const BootstrappedEngine& built, std::string instruction) {
    // A one-shot run has nobody to ask. The posture it runs under is set on the engine, so the
    // turn, its receipt and a `/mode` all read the same one, and said before anything else.
    const auto posture = settle_one_shot_posture(*built.engine);
    {
        // The inner block ends this object's life before the turn begins.
        const onboarding::ColourFor for_stderr(console::Stream::Err);
        console::write_stderr(onboarding::posture_line(posture));
    }
    domain::types::CancellationToken token;
    // Left running: the process ends right after the turn.
    auto watcher = InterruptWatcher::start(token);
    // Shared with the progress listener, which gets the same object, so that after the turn it can
    // be asked whether the failure text was already shown.
    auto shown = std::make_shared<onboarding::ShownFailures>();
    core::TurnRequest request;
    // Copied, not moved: the instruction is needed again after the turn to choose the answer,
    // while the request itself is given away.
    request.input = instruction;
    request.cancel = token;
    request.progress = onboarding::create_cli_progress_listener(shown);
    // Must come before run_turn, as an undo may shorten the list. Other instructions skip the copy
    // of the receipts.
    auto history = speaks_of_turns(instruction) ? turns_before(*built.engine) : TurnHistory{};
    const auto out = built.engine->run_turn(std::move(request));
    if (watcher) (*watcher)->stop();
    auto local = turn_command_answer(*built.engine, instruction, out, std::move(history));
    const auto result = local ? std::move(*local)
                              : one_shot_result(out, built.config, shown->contains(out.response));
    if (!result.err.empty()) console::write_stderr(result.err);
    if (!result.out.empty()) console::write_stdout(result.out);
    return result.status;
}

Result<std::optional<std::string>> piped_context(int fd) {
    struct stat st {};
    // Other kinds of input are left unread, because reading a terminal would wait for someone to
    // type. A descriptor that cannot be examined, for instance a closed one, also counts as no
    // input and not as an error.
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode)))
        return std::nullopt;
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that arrives during the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            return std::unexpected(Error::text("standard input could not be read (" +
                                               plumbing::last_os_error_text() +
                                               "), so nothing was sent"));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each piece, so endless input stops early and the text never exceeds the
        // limit by more than one buffer. Input of exactly the limit is accepted.
        if (text.size() > kMaxPipedContextBytes) {
            return std::unexpected(Error::text(
                fmt::format("standard input holds more than {} bytes to go with the prompt, so "
                            "nothing was sent; pass a "
                            "shorter excerpt, or name the file in the prompt for the agent to read",
                            kMaxPipedContextBytes)));
        }
    }
    // Checked on the whole text, because a character of several bytes may be split between two
    // reads.
    if (!plumbing::utf8::is_valid(text)) {
        return std::unexpected(Error::text("standard input is not valid UTF-8, so it cannot go "
                                           "with the prompt; nothing was sent"));
    }
    // Trimming serves only this test; the text is returned with its white space, so indentation in
    // piped code survives.
    if (plumbing::utf8::trim(text).empty()) return std::nullopt;
    return text;
}

// "Explain" with the context "a" gives "Explain", an empty line, "Standard input:" and "a", ending
// in one newline. A context that already ends in a newline gets no second one.
std::string with_piped_context(std::string_view instruction, std::string_view context) {
    std::string out(instruction);
    out += "\n\nStandard input:\n";
    out += context;
    if (!out.ends_with('\n')) out += '\n';
    return out;
}

std::optional<std::string> prompt_from_stream(std::istream& in) {
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!plumbing::utf8::is_valid(text)) return std::nullopt;
    const auto trimmed = plumbing::utf8::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string receipts_instruction(const CliArgs& args) {
    std::string instruction = "/receipts";
    if (args.last) instruction += " last";
    if (is_json_format(args.format)) instruction += " json";
    return instruction;
}

// Reads the same two arguments that receipts_instruction writes as words, so a change to how
// either is chosen belongs in both.
std::string receipts_report(const std::vector<domain::TurnReceipt>& receipts, const CliArgs& args) {
    return domain::render_receipts_listing(receipts, args.last, is_json_format(args.format));
}

std::string renderer_format(const CliArgs& args) {
    return is_json_format(args.format) ? "json" : "";
}

} // namespace dz::ui
