/*
 * Builds terminal text as strings, with thin print functions that send the banner and the notice
 * to standard output. The colour wrappers share one helper that asks on each call whether colour
 * is on for the stream this thread targets, so the same builder yields plain or coloured text.
 * Banner and notice look the provider up in the catalog to choose a badge or the key instructions.
 * Diff rendering first unwraps a JSON object if it gets one, then colours line by line.
 */
#include "ui/onboarding.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "domain/types/provider_catalog_data.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/edit_distance.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/utf8.hpp"
#include "ui/console.hpp"
#include "ui/version.hpp"

namespace dz::ui::onboarding {

namespace {

namespace catalog = domain::types::provider_catalog_data;

constexpr std::string_view kScriptedProvider = "scripted";
constexpr std::string_view kBannerTagline = "16-MiB Arena · 31 Tools · 5-Stop Posture · CAS Receipts · KV-Pinned";
constexpr std::string_view kFallbackKeyVariable = "OPENAI_API_KEY";
constexpr std::string_view kFallbackKeyPageRoute = "openai";

std::string sgr(std::string_view code, std::string_view text) {
    if (!is_color_enabled()) return std::string(text);
    std::string out;
    // Room for the escapes: a two-digit code needs 2 + 2 + 1 + 4 = 9 bytes. The final reset clears
    // every attribute, so styled pieces are joined side by side, not nested.
    out.reserve(text.size() + 10);
    out += "\x1b[";
    out += code;
    out += 'm';
    out += text;
    out += "\x1b[0m";
    return out;
}

// A box border: the corners around the fill, 80 columns in all.
std::string border(std::string_view left, std::string_view fill, std::string_view right) {
    // One column goes to each corner, leaving 78 copies of the fill; the count is in characters,
    // as a box-drawing character takes three bytes in UTF-8.
    return std::string(left) + plumbing::utf8::repeated(fill, kBoxWidth - 2) + std::string(right);
}

std::string title_line() {
    return fmt::format("DOVOZAD-UDIZA v{} — Riveruvu Agentic Coding Runtime", kProgramVersion);
}

} // namespace

// ---------------------------------------------------------------- colour

namespace {

// Each thread has its own target, so a ColourFor on one thread does not change what another thread
// prints.
thread_local console::Stream t_colour_target = console::Stream::Out;

} // namespace

// The checks run from strongest to weakest: a non-empty NO_COLOR wins even on a terminal, and a
// pipe gets no colour whatever TERM says. On a terminal, an unset or non-UTF-8 TERM still means
// colour; only "dumb", in any case, turns it off.
bool is_color_enabled(const plumbing::env::Reader& env, bool stream_is_terminal) {
    if (auto no_color = env("NO_COLOR"); no_color && !no_color->empty()) return false;
    if (!stream_is_terminal) return false;
    auto term = env("TERM");
    if (!term || !plumbing::utf8::is_valid(*term)) return true;
    return !plumbing::equals_ignore_ascii_case(*term, "dumb");
}

bool is_color_enabled() {
    return is_color_enabled(plumbing::env::process(), console::is_terminal(t_colour_target));
}

console::Stream colour_target() { return t_colour_target; }

// Guards nest because each restores the target it found. They must therefore end in reverse order
// and on the thread that made them, as scoped locals do.
ColourFor::ColourFor(console::Stream stream) : previous_(t_colour_target) { t_colour_target = stream; }
ColourFor::~ColourFor() { t_colour_target = previous_; }

std::string bold(std::string_view text) { return sgr("1", text); }
std::string dim(std::string_view text) { return sgr("2", text); }
std::string red(std::string_view text) { return sgr("31", text); }
std::string green(std::string_view text) { return sgr("32", text); }
std::string yellow(std::string_view text) { return sgr("33", text); }
std::string cyan(std::string_view text) { return sgr("36", text); }

// ---------------------------------------------------------------- banner and notice

bool is_zero_key_local_provider(std::string_view provider_id) {
    // Answered before the catalog is asked, so it holds whether or not the catalog lists this
    // name. An id the catalog does not know counts as needing a key.
    if (plumbing::equals_ignore_ascii_case(provider_id, kScriptedProvider)) return true;
    const auto* route = catalog::lookup_provider_descriptor(provider_id);
    if (route == nullptr || route->requires_api_key) return false;
    return !route->retired;
}

std::string welcome_banner(const std::filesystem::path& workspace, std::string_view provider_id,
                           std::string_view model, bool has_credential) {
    // A bool cannot express NotNeeded: callers with a keyless endpoint have to use the RouteKey
    // overload, or the banner asks for setup.
    return welcome_banner(workspace, provider_id, model,
                          has_credential ? RouteKey::Present : RouteKey::Missing);
}

std::string welcome_banner(const std::filesystem::path& workspace, std::string_view provider_id,
                           std::string_view model, RouteKey key) {
    const auto* route = catalog::lookup_provider_descriptor(provider_id);
    std::string badge;
    // The order decides the badge. A retired route is shown as retired even when a key was found,
    // and a local route as needing no key even when `key` is Missing. The key's state matters only
    // for the routes left over, unknown ids included.
    if (route != nullptr && route->retired) badge = red("[RETIRED PROVIDER — SWITCH TO GEMINI]");
    else if (is_zero_key_local_provider(provider_id)) badge = green("[LOCAL AI — ZERO KEY NEEDED]");
    else if (key == RouteKey::Present)
        badge = green("[AUTHENTICATED]");
    else if (key == RouteKey::NotNeeded)
        badge = green("[KEYLESS ENDPOINT — NO KEY NEEDED]");
    else badge = yellow("[SETUP REQUIRED — NO API KEY DETECTED]");

    const auto bar = cyan("║");
    std::string out = "\n";
    out += cyan(border("╔", "═", "╗")) + "\n";
    out += bar + "  " + bold(title_line()) + "  " + bar + "\n";
    out += bar + "  " + dim(kBannerTagline) + " " + bar + "\n";
    out += cyan(border("╠", "═", "╣")) + "\n";
    // This row and the next have no closing bar: path, badge and model vary in length, and nothing
    // here measures or pads them to the box width.
    out += bar + "  " + bold("Workspace:") + " " + dim(workspace.string()) + " " + cyan("│") + " " + badge + "\n";
    out += bar + "  " + bold("Active:") + "    " + cyan(provider_id) + " (" + dim(model) + ")\n";
    out += cyan(border("╚", "═", "╝")) + "\n";
    return out;
}

void print_welcome_banner(const std::filesystem::path& workspace, std::string_view provider_id,
                          std::string_view model, RouteKey key) {
    console::write_stdout(welcome_banner(workspace, provider_id, model, key));
}

void print_welcome_banner(const std::filesystem::path& workspace, std::string_view provider_id,
                          std::string_view model, bool has_credential) {
    console::write_stdout(welcome_banner(workspace, provider_id, model, has_credential));
}

std::string onboarding_notice(std::string_view provider_id, std::string_view model) {
    // These defaults stay for an unknown or retired provider. An unknown id "foo" gets
    // OPENAI_API_KEY in the export line, "key.foo" in the vault line and the page of the "openai"
    // route as its portal.
    std::string variable(kFallbackKeyVariable);
    std::string key_id(provider_id);
    std::string key_page;
    const auto* route = catalog::lookup_provider_descriptor(provider_id);
    if (route != nullptr && !route->retired) {
        // A route may list several variables; the notice names the first, and a route that lists
        // none keeps the fallback name.
        if (!route->env_vars.empty()) variable = route->env_vars.front();
        key_id = route->credential_id;
        key_page = route->credential_url;
    } else if (const auto* openai = catalog::lookup_provider_descriptor(kFallbackKeyPageRoute)) {
        // Without an "openai" route in the catalog the page stays empty and the portal line ends
        // after its label.
        key_page = openai->credential_url;
    }

    const auto bar = yellow("│");
    const auto line = [&](std::string_view content) { return bar + std::string(content) + "\n"; };
    const auto heading = [&](std::string_view text) { return bar + "  " + bold(text) + " " + bar + "\n"; };

    std::string out = "\n";
    out += yellow(border("┌", "─", "┐")) + "\n";
    out += bar + "  " + bold("QUICKSTART & ONBOARDING GUIDE") + "  " + bar + "\n";
    out += yellow(border("├", "─", "┤")) + "\n";
    out += line("  No API key is configured for provider '" + cyan(provider_id) + "' (model '" + dim(model) + "').");
    out += line("  Here are your fastest options to get started immediately:");
    out += line("");
    out += heading("1. Configure Active Provider Credential:");
    out += line("     Export: export " + variable + "=\"<YOUR_KEY>\"");
    out += line("     Vault:  " + cyan("dovozad-udiza config set key." + key_id + " \"<YOUR_KEY>\""));
    out += line("     Portal: " + dim(key_page));
    out += line("");
    out += heading("2. Instant Offline Demo (Zero Setup / Zero Keys):");
    out += line("     Run " + cyan("dovozad-udiza demo") + " or type " + cyan("/demo") + " inside this session.");
    out += line("");
    out += heading("3. Free Local AI (Ollama / vLLM / SGLang / LM Studio):");
    out += line("     Run: " + cyan("dovozad-udiza --provider ollama -m qwen2.5-coder:14b"));
    out += line("");
    out += heading("4. Interactive Setup Wizard (65 Providers):");
    out += line("     Run: " + cyan("dovozad-udiza init") + "  (or switch live via " + cyan("/provider list") + ")");
    out += line("  " + bold("Tip:") + " Type " + cyan("/doctor") + " to diagnose or " + cyan("/help") + " for all commands.");
    out += yellow(border("└", "─", "┘")) + "\n";
    out += "\n";
    return out;
}

void print_onboarding_notice(std::string_view provider_id, std::string_view model) {
    console::write_stdout(onboarding_notice(provider_id, model));
}

// ---------------------------------------------------------------- turn summary

namespace {

std::string_view turn_outcome_word(domain::types::ExecutionOutcome outcome) {
    using domain::types::ExecutionOutcome;
    switch (outcome) {
    case ExecutionOutcome::Completed: return "Completed";
    case ExecutionOutcome::Failed: return "Failed";
    case ExecutionOutcome::Cancelled: return "Cancelled";
    case ExecutionOutcome::Deferred: return "Deferred";
    }
    // Reached only by a value outside the enumerators; it reads as a failure so that an unknown
    // outcome is not reported as completed.
    return "Failed";
}

} // namespace

std::string format_turn_summary(std::string_view model, std::uint64_t duration_ms, std::uint64_t tool_calls,
                                domain::types::ExecutionOutcome outcome, bool every_call_refused) {
    // Converted before dividing to keep the fraction: 1234 ms becomes 1.234 and prints as "1.23s".
    const double seconds = static_cast<double>(duration_ms) / 1000.0;
    const std::string ending =
        every_call_refused ? std::string("Ended · every call was refused") : std::string(turn_outcome_word(outcome));
    return "\n" +
           dim(fmt::format("─── ✦ Turn {} · Model: {} · Tools: {} · Duration: {:.2f}s ───", ending, model,
                           tool_calls, seconds)) +
           "\n";
}

// ---------------------------------------------------------------- diffs

namespace {

// The text a VFS diff object stands for, or nothing when the input is no such object.
// `empty_diff` is set when the object says there is nothing to show.
std::optional<std::string> vfs_diff_text(std::string_view text, bool& empty_diff) {
    auto value = plumbing::json::parse_value(text);
    // Ordinary diff text is not a JSON object, so it ends here and the caller colours the input as
    // it came.
    if (!value || !value->is_object()) return std::nullopt;
    auto diff = value->find("unifiedDiff");
    if (diff == value->end() || !diff->is_string()) return std::nullopt;
    const auto& unified = diff->get_ref<const std::string&>();
    if (unified.empty()) {
        empty_diff = true;
        return std::string{};
    }
    std::string header;
    if (auto files = value->find("files"); files != value->end() && files->is_array()) {
        std::vector<std::string> names;
        for (const auto& f : *files) {
            // Entries that are not strings are neither listed nor counted: ["a.txt", 3, "b.txt"]
            // gives "Pending changes across 2 file(s): a.txt, b.txt" and a blank line. Without a
            // "files" array there is no header at all.
            if (f.is_string()) names.push_back(f.get<std::string>());
        }
        header = fmt::format("Pending changes across {} file(s): {}\n\n", names.size(), fmt::join(names, ", "));
    }
    return header + unified;
}

std::string color_diff_line(std::string_view line) {
    if (line.empty()) return {};
    // The three-character tests must precede the one-character ones, or the "---" and "+++" file
    // headers would be coloured as removed and added lines.
    if (line.starts_with("---")) return bold(line);
    if (line.starts_with('-')) return red(line);
    if (line.starts_with("+++")) return bold(line);
    if (line.starts_with('+')) return green(line);
    if (line.size() == 1) return std::string(line);
    if (line.starts_with("@@")) return cyan(line);
    if (line.starts_with("diff")) return bold(line);
    return std::string(line);
}

} // namespace

std::string render_color_diff(std::string_view text) {
    bool empty_diff = false;
    auto object_text = vfs_diff_text(text, empty_diff);
    if (empty_diff) return "  " + green("✔") + " No pending uncommitted changes in VFS.\n";
    // `rest` and the lines cut from it are views into `object_text` or the caller's text, so
    // `object_text` has to live until the loop is done.
    std::string_view rest = object_text ? std::string_view(*object_text) : text;

    std::string out;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        auto line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
        // Dropped before colouring, so that no carriage return lands between the text and the
        // reset code. "a\r\nb" comes out as two lines that both end in a line feed, the last one
        // included; empty input gives empty output.
        if (line.ends_with('\r')) line.remove_suffix(1);
        out += color_diff_line(line);
        out += '\n';
    }
    return out;
}

// ---------------------------------------------------------------- suggestions

std::optional<std::string> suggest_command(std::string_view typed, const std::vector<std::string>& candidates) {
    constexpr std::size_t kMaxEdits = 3;
    const auto word = plumbing::utf8::trim(typed);
    std::optional<std::string> best;
    // Starting one above the limit lets the strict comparison accept 3 edits and refuse 4, and
    // also keeps the earlier candidate on a tie. "/hlep" is 2 edits from "/help", so that is
    // suggested, while "/demo" at 4 is not. Blank input is compared too: its distance is the
    // candidate's length, so a candidate of three bytes or fewer would match.
    std::size_t best_distance = kMaxEdits + 1;
    for (const auto& candidate : candidates) {
        const auto distance = plumbing::levenshtein_distance(word, candidate);
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
        }
    }
    return best;
}

} // namespace dz::ui::onboarding
