// The progress lines of a command-line turn.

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
// (+1/-0, 2ms)", with no "(ok" in it.
std::string tool_completed_lines(std::string_view message, bool event_failed) {
    std::string out;
    for_each_part(message, [&](std::string_view part) {
        const bool failed = event_failed || part.find("(err") != std::string_view::npos;
        out += "  " + (failed ? red("✖") : green("✔")) + " ";
        out += part;
        out += '\n';
    });
    return out;
}

} // namespace

std::string progress_event_lines(std::string_view phase, std::string_view status, std::string_view message,
                                 std::optional<std::uint64_t> elapsed_ms) {
    if (phase == "connecting") {
        if (status != "started") return {};
        return "  " + cyan("⠋") + " Connecting to model" + dim(elapsed_suffix(elapsed_ms)) + "...\n";
    }
    if (phase == "thinking") {
        return "  " + cyan("⠋") + " Model reasoning & planning" + dim(elapsed_suffix(elapsed_ms)) + "...\n";
    }
    if (phase == "planning") return "  " + dim("•") + " " + dim(message) + "\n";
    if (phase == "tool") {
        if (status == "started") return tool_started_lines(message);
        if (status == "completed") return tool_completed_lines(message, false);
        if (status == "failed") return tool_completed_lines(message, true);
        return {};
    }
    if (phase == "failed") return "  " + red("✖") + " " + red(message) + "\n";
    return {};
}

void print_progress_event(std::string_view phase, std::string_view status, std::string_view message,
                          std::optional<std::uint64_t> elapsed_ms) {
    const auto lines = progress_event_lines(phase, status, message, elapsed_ms);
    if (!lines.empty()) console::write_stdout(lines);
}

domain::types::ProgressListener create_cli_progress_listener() {
    return domain::types::make_progress_listener([](domain::types::ProgressEvent event) {
        print_progress_event(domain::types::progress_phase_name(event.phase),
                             domain::types::progress_status_name(event.status), event.message,
                             event.elapsed_ms);
    });
}

} // namespace dz::ui::onboarding
