#pragma once
// What the command line prints for people: the colour switch and wrappers every screen
// uses, the REPL's welcome banner and quick-start notice, turn progress lines, the turn
// summary, coloured diffs, the near-command suggestion and the authentication card.
//
// Colour is ANSI SGR only: ESC "[" code "m", the text, ESC "[0m". It is on only for a
// stream that is a terminal, and then unless `NO_COLOR` holds a value or `TERM` is "dumb":
// a pipe or a file gets plain text. Progress lines go to standard error. The worker never
// uses any of this: its standard output carries frames only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/types/progress.hpp"
#include "domain/types/runtime.hpp"
#include "plumbing/env.hpp"
#include "ui/console.hpp"

namespace dz::ui::onboarding {

// Width of the boxes (banner, notice, authentication card), borders included.
inline constexpr std::size_t kBoxWidth = 80;

// Whether colour is on for a stream: `NO_COLOR` set to a non-empty value turns it off (an
// empty one does not, as its convention says); otherwise only a terminal gets colour, and
// not one whose `TERM` is "dumb".
bool is_color_enabled(const plumbing::env::Reader& env, bool stream_is_terminal);
// The same for the stream this thread is writing for (see `ColourFor`), read afresh from the
// environment on every call.
bool is_color_enabled();

// The stream the wrappers below colour for on this thread: standard output unless a
// `ColourFor` says otherwise.
console::Stream colour_target();

// While alive, the wrappers on this thread colour for `stream`.
class ColourFor {
public:
    explicit ColourFor(console::Stream stream);
    ~ColourFor();
    ColourFor(const ColourFor&) = delete;
    ColourFor& operator=(const ColourFor&) = delete;

private:
    console::Stream previous_;
};

std::string bold(std::string_view text);
std::string dim(std::string_view text);
std::string red(std::string_view text);
std::string green(std::string_view text);
std::string yellow(std::string_view text);
std::string cyan(std::string_view text);

// "scripted" in any case; otherwise a catalog route that needs no key and is not retired.
bool is_zero_key_local_provider(std::string_view provider_id);

// How the route a turn would take stands on its key, for the banner's badge.
enum class RouteKey {
    Missing, // the route needs a key and none was found
    Present, // a key was found
    NotNeeded, // an endpoint the user chose that never carries a key (plain http)
};

// The REPL's welcome box with the workspace, the active route and a status badge.
std::string welcome_banner(const std::filesystem::path& workspace, std::string_view provider_id,
                           std::string_view model, bool has_credential);
std::string welcome_banner(const std::filesystem::path& workspace, std::string_view provider_id,
                           std::string_view model, RouteKey key);
void print_welcome_banner(const std::filesystem::path& workspace, std::string_view provider_id,
                          std::string_view model, RouteKey key);
void print_welcome_banner(const std::filesystem::path& workspace, std::string_view provider_id,
                          std::string_view model, bool has_credential);

// The quick-start box shown when no key is configured for the provider.
std::string onboarding_notice(std::string_view provider_id, std::string_view model);
void print_onboarding_notice(std::string_view provider_id, std::string_view model);

// The lines the command line's progress listener prints for one event, read through its
// phase and status wire names ("connecting", "started", ...), its message, its elapsed time
// and its detail (the reason a finished tool call failed). Empty for events it does not show.
std::string progress_event_lines(std::string_view phase, std::string_view status, std::string_view message,
                                 std::optional<std::uint64_t> elapsed_ms,
                                 std::optional<std::string_view> detail = std::nullopt);
// The failure texts a command-line listener printed, so that its caller does not print the
// same error a second time. Shared between the listener's threads and the caller.
class ShownFailures {
public:
    void add(std::string text);
    bool contains(std::string_view text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// The listener of a command-line turn: prints each event as above, and a failed tool call's
// reason when the event carries one. It keeps no state beyond `shown` (when given), so one
// listener serves every turn of a REPL; it may be called from any thread.
domain::types::ProgressListener create_cli_progress_listener(std::shared_ptr<ShownFailures> shown = nullptr);
// Prints those lines as one standard-error write, coloured for standard error.
void print_progress_event(std::string_view phase, std::string_view status, std::string_view message,
                          std::optional<std::uint64_t> elapsed_ms,
                          std::optional<std::string_view> detail = std::nullopt);
// The lines of a finished tool call that failed, with its reason: "  ✖ run_command: <why>".
std::string tool_failure_lines(std::string_view tool, std::string_view reason);

// The progress line that names the posture a turn runs under: "  • Posture: Auto-Review
// (auto_review)".
std::string posture_line(domain::types::ExecutionPosture posture);

// "─── ✦ Turn Completed · Model: {} · Tools: {} · Duration: {}s ───" dimmed, with a line
// end before and after it; the duration in seconds with two decimals. The word after "Turn"
// is the outcome's ("Failed", "Cancelled", "Deferred"): a turn that did not complete never
// closes as completed.
// `every_call_refused` ends the frame "Turn Ended · every call was refused" whatever the
// outcome: nothing that was asked happened.
std::string format_turn_summary(std::string_view model, std::uint64_t duration_ms, std::uint64_t tool_calls,
                                domain::types::ExecutionOutcome outcome, bool every_call_refused = false);

// A unified diff with removed lines red, added lines green, headers bold and hunk markers
// cyan. The VFS diff object ({"unifiedDiff", "files"}) is read too.
std::string render_color_diff(std::string_view text);

// The candidate nearest to the trimmed text within 3 byte edits; the earliest on a tie.
std::optional<std::string> suggest_command(std::string_view typed, const std::vector<std::string>& candidates);

// Whether a turn's failure text names an authentication problem: it holds "401", "API key"
// or "Authorization" (case matters).
bool is_auth_failure_text(std::string_view error_text);

// The card shown when a provider turned the credentials down (or the notice for a retired
// route): one text, beginning with a line feed and ending with the bottom border's.
std::string format_auth_error_card(std::string_view error_text, std::string_view provider_id, std::string_view model);

} // namespace dz::ui::onboarding
