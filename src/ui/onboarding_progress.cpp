// The progress lines of a command-line turn.

#include <algorithm>
#include <atomic>
#include <string>

#include "ui/console.hpp"
#include "ui/onboarding.hpp"

namespace dz::ui::onboarding {

namespace {

// Elapsed times at or below this are not worth showing.
constexpr std::uint64_t kShownElapsedAboveMs = 100;
// Separator of the per-call parts of a tool-batch message.
constexpr std::string_view kPartSeparator = "; ";

std::string elapsed_suffix(std::optional<std::uint64_t> elapsed_ms) {
    if (!elapsed_ms || *elapsed_ms <= kShownElapsedAboveMs) return {};
    return " (" + std::to_string(*elapsed_ms) + "ms)";
}

template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    for (;;) {
        const auto at = text.find('\n');
        fn(text.substr(0, at));
        if (at == std::string_view::npos) return;
        text.remove_prefix(at + 1);
    }
}

template <typename Fn>
void for_each_part(std::string_view message, Fn&& fn) {
    for (;;) {
        const auto at = message.find(kPartSeparator);
        fn(message.substr(0, at));
        if (at == std::string_view::npos) return;
        message.remove_prefix(at + kPartSeparator.size());
    }
}

std::string tool_started_lines(std::string_view message) {
    std::string out;
    for_each_part(message, [&](std::string_view part) {
        out += "  " + yellow("▶") + " ";
        if (const auto colon = part.find(": "); colon != std::string_view::npos) {
            out += bold(part.substr(0, colon)) + ": " + cyan(part.substr(colon + 2));
        } else {
            out += "Calling: " + cyan(part);
        }
        out += '\n';
    });
    return out;
}

// A part is a failure only when it says so: a successful edit reads "write_file a.txt
// (+1/-0, 2ms)", with no "(ok" in it. A failed call was shown with its reason as it ended
// ("✖ run_command: <reason>"), so the batch's closing lines leave it out.
std::string tool_completed_lines(std::string_view message, bool event_failed) {
    std::string out;
    for_each_part(message, [&](std::string_view part) {
        if (part.find("(err") != std::string_view::npos) return;
        const bool failed = event_failed;
        out += "  " + (failed ? red("✖") : green("✔")) + " ";
        out += part;
        out += '\n';
    });
    return out;
}

// The busy mark of a line that waits: a spinner frame for a person at a terminal, a plain
// bullet for a pipe or a file.
std::string busy_mark() { return console::is_terminal(colour_target()) ? cyan("⠋") : dim("•"); }

// The end of the message of one finished call of a batch that failed: "run_command (failed)".
constexpr std::string_view kFailedStepSuffix = " (failed)";

} // namespace

std::string tool_failure_lines(std::string_view tool, std::string_view reason) {
    std::string out = "  " + red("✖") + " " + bold(tool) + ": ";
    // A reason of several lines (a command's standard error) stays indented under its call.
    bool first = true;
    for_each_line(reason, [&](std::string_view line) {
        if (!first) out += "\n    ";
        first = false;
        out += red(line);
    });
    out += '\n';
    return out;
}

std::string progress_event_lines(std::string_view phase, std::string_view status, std::string_view message,
                                 std::optional<std::uint64_t> elapsed_ms, std::optional<std::string_view> detail) {
    if (phase == "connecting") {
        if (status != "started") return {};
        return "  " + busy_mark() + " Connecting to model" + dim(elapsed_suffix(elapsed_ms)) + "...\n";
    }
    if (phase == "thinking") {
        return "  " + busy_mark() + " Model reasoning & planning" + dim(elapsed_suffix(elapsed_ms)) + "...\n";
    }
    if (phase == "planning" && domain::types::is_snapshot_progress_text(message)) {
        // Redrawn in place at a terminal; a pipe gets the last report only.
        if (console::is_terminal(colour_target())) return "  " + busy_mark() + " " + std::string(message) + "\n";
        if (!domain::types::is_last_snapshot_progress_text(message)) return {};
        return "  " + dim("•") + " " + std::string(message) + "\n";
    }
    if (phase == "planning") return "  " + dim("•") + " " + dim(message) + "\n";
    if (phase == "tool") {
        if (status == "started") return tool_started_lines(message);
        if (status == "completed") return tool_completed_lines(message, false);
        // A batch whose calls were refused or failed is shown with the cross, never dropped.
        if (status == "failed" || status == "denied") return tool_completed_lines(message, true);
        if (status == "in_progress" && detail && message.ends_with(kFailedStepSuffix)) {
            return tool_failure_lines(message.substr(0, message.size() - kFailedStepSuffix.size()), *detail);
        }
        return {};
    }
    if (phase == "failed") return "  " + red("✖") + " " + red(message) + "\n";
    return {};
}

namespace {

// A spinner line left open on the terminal, to be drawn over by the next event.
std::atomic<bool> g_spinner_line_open{false};
constexpr std::string_view kEraseLine = "\r\x1b[2K";

} // namespace

namespace {

// A tool batch is told twice over: as the batch ("tools-r2": its calls' labels joined by "; ",
// a step per call, a closing summary) and call by call ("tools-r2-call1"). The command line
// shows the calls, each once, from their own events, whose label is whole: a "; " inside a
// command or a path never splits one call into several.
constexpr std::string_view kToolBatchPrefix = "tools-r";
constexpr std::string_view kToolCallInfix = "-call";

bool is_tool_batch_event(const domain::types::ProgressEvent& event) {
    const std::string_view id = event.activity_id;
    return event.phase == domain::types::ProgressPhase::Tool && id.starts_with(kToolBatchPrefix) &&
           id.find(kToolCallInfix) == std::string_view::npos;
}

bool is_tool_call_event(const domain::types::ProgressEvent& event) {
    const std::string_view id = event.activity_id;
    return event.phase == domain::types::ProgressPhase::Tool && id.starts_with(kToolBatchPrefix) &&
           id.find(kToolCallInfix) != std::string_view::npos;
}

// The line of one call's event: "▶ write_file: a.txt" as it starts, "✔ …" as it completes, the
// failure with its reason, or the cross as it is cancelled.
std::string tool_call_lines(const domain::types::ProgressEvent& event) {
    using domain::types::ProgressStatus;
    const std::string_view label = event.message;
    switch (event.status) {
    case ProgressStatus::Started: {
        std::string out = "  " + yellow("▶") + " ";
        if (const auto colon = label.find(": "); colon != std::string_view::npos) {
            out += bold(label.substr(0, colon)) + ": " + cyan(label.substr(colon + 2));
        } else {
            out += "Calling: " + cyan(label);
        }
        return out + "\n";
    }
    case ProgressStatus::Completed: return "  " + green("✔") + " " + std::string(label) + "\n";
    case ProgressStatus::Cancelled:
        return "  " + red("✖") + " " + std::string(label) + " (cancelled)\n";
    case ProgressStatus::Failed:
    case ProgressStatus::Denied: {
        const std::string tool = event.metadata && event.metadata->item_type
                                     ? *event.metadata->item_type
                                     : std::string(label);
        if (event.detail) return tool_failure_lines(tool, *event.detail);
        return "  " + red("✖") + " " + std::string(label) + "\n";
    }
    default: return {};
    }
}

void write_progress_lines(std::string_view phase, std::string_view message, std::string lines);

} // namespace

void print_progress_event(std::string_view phase, std::string_view status, std::string_view message,
                          std::optional<std::uint64_t> elapsed_ms, std::optional<std::string_view> detail) {
    const ColourFor for_stderr(console::Stream::Err);
    write_progress_lines(phase, message,
                         progress_event_lines(phase, status, message, elapsed_ms, detail));
}

namespace {

void write_progress_lines(std::string_view phase, std::string_view message, std::string lines) {
    if (!console::is_terminal(console::Stream::Err)) {
        if (!lines.empty()) console::write_stderr(lines);
        return;
    }
    // At a terminal the waiting states share one line, redrawn in place, instead of a new
    // line for each; any other event replaces that line.
    std::string out = g_spinner_line_open.exchange(false) ? std::string(kEraseLine) : std::string();
    const bool waiting = phase == "connecting" || phase == "thinking" ||
                         (phase == "planning" && domain::types::is_snapshot_progress_text(message));
    if (waiting && lines.ends_with('\n')) {
        lines.pop_back();
        g_spinner_line_open = true;
    }
    out += lines;
    if (!out.empty()) console::write_stderr(out);
}

} // namespace

domain::types::ProgressListener create_cli_progress_listener(std::shared_ptr<ShownFailures> shown) {
    return domain::types::make_progress_listener([shown](domain::types::ProgressEvent event) {
        const auto phase = domain::types::progress_phase_name(event.phase);
        if (shown && phase == "failed") shown->add(event.message);
        if (is_tool_batch_event(event)) return;
        if (is_tool_call_event(event)) {
            const ColourFor for_stderr(console::Stream::Err);
            write_progress_lines(phase, event.message, tool_call_lines(event));
            return;
        }
        std::optional<std::string_view> detail;
        if (event.detail) detail = *event.detail;
        print_progress_event(phase, domain::types::progress_status_name(event.status), event.message,
                             event.elapsed_ms, detail);
    });
}

std::string posture_line(domain::types::ExecutionPosture posture) {
    return "  " + dim("•") + " " +
           dim("Posture: " + std::string(posture.display_name()) + " (" + std::string(posture.wire_name()) + ")") +
           "\n";
}

void ShownFailures::add(std::string text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(text));
}

bool ShownFailures::contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::ranges::find(texts_, text) != texts_.end();
}

void ShownFailures::clear() {
    std::lock_guard lock(mutex_);
    texts_.clear();
}

} // namespace dz::ui::onboarding
