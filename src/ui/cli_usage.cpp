#include "ui/cli_usage.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/edit_distance.hpp"
#include "plumbing/utf8.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/provider_registry.hpp"
#include "ui/repl.hpp"

namespace dz::ui {

namespace {

using Kind = CliMode::Kind;

constexpr std::string_view kProgram = "dovozad-udiza";
constexpr std::string_view kHelpPointer = "Try 'dovozad-udiza --help' for more information.\n";

// Options some modes read that the help's OPTIONS section does not list.
constexpr HelpRow kModeOnlyOptions[] = {
    {"--refresh", "Fetch the live OpenRouter catalog before listing"},
    {"--stress", "Add the stress benchmarks"},
    {"--tests-dir <DIR>", "Also run the benchmark workspace tasks found in DIR"},
};

// What every mode that builds an engine reads.
constexpr std::string_view kEngineOptions[] = {
    "-m, --model <NAME>", "--provider <NAME>",   "--endpoint <URL>", "--reasoning <LEVEL>",
    "--wire <DIALECT>",   "--profile <ID>",      "--cwd <DIR>",
};

struct ModeUsage {
    Kind kind;
    std::string_view synopsis;  // after the program name
    std::string_view description;
    bool engine_options;
    std::vector<std::string_view> options;  // left texts of option rows
    std::string_view note;                            // a paragraph of its own, or empty
};

const std::vector<ModeUsage>& mode_usages() {
    static const std::vector<ModeUsage> usages = {
        {Kind::Repl, "[OPTIONS]", "Launch interactive agent workspace REPL (default)", true, {},
         "Inside the REPL, type /help for its commands and /exit to leave."},
        {Kind::Run, "run <PROMPT> [OPTIONS]", "Execute a single agent turn and output the result", true,
         {"-p, --prompt <TEXT>"},
         "The prompt is one argument: quote it. '-' reads it from standard input; otherwise what a\n"
         "pipe or a file on standard input holds goes with the prompt (cat log | dovozad-udiza run\n"
         "\"explain this\"). After '--' every word is the prompt's, never an option. A one-shot run\n"
         "has nobody to ask: it runs under Auto-Review unless a profile chose a posture, and says\n"
         "which first. Progress goes to standard error; the answer and the summary line go to\n"
         "standard output. The exit status is 0 when the turn completed, 1 when it failed or\n"
         "every tool call was refused, and 130 when it was interrupted. Whatever the route, the\n"
         "model price catalog is refreshed from openrouter.ai in the background when the saved copy\n"
         "is older than 12 hours; VAVEVIV_OFFLINE_PRICING=1 turns that off."},
        {Kind::Stdio, "stdio [OPTIONS]", "Run multiplexed async JSONL stdio worker protocol", true, {}, {}},
        {Kind::Flight, "flight [OPTIONS]", "Run the 5-scenario Agent Flight Test suite (FT-01..FT-05)", false,
         {"--json", "--format <text|json>", "-o, --output <PATH>"},
         "The folder of the output path must exist. The exit status is 1 when a scenario failed or\n"
         "the report could not be written."},
        {Kind::Bench, "bench [OPTIONS]", "Run substrate micro-benchmarks + flight suite", false,
         {"--stress", "--tests-dir <DIR>"}, {}},
        {Kind::Smoke, "smoke [OPTIONS]", "Run deterministic runtime self-check & smoke verification", true, {}, {}},
        {Kind::Doctor, "doctor [OPTIONS]", "Audit environment credentials, local AI, and runtime SLA", false,
         {"-m, --model <NAME>", "--provider <NAME>", "--cwd <DIR>"},
         "The exit status is 0 for a clean verdict and 1 when action is recommended."},
        {Kind::Context, "context [OPTIONS]", "Inspect token budget HUD, KV-cache prefix, and tool routing", true,
         {"--json", "--format <text|json>"}, {}},
        {Kind::Receipts, "receipts [OPTIONS]", "Inspect prose-free CAS turn receipts (--last, --json)", true,
         {"--last", "--json"}, {}},
        {Kind::PreviewRequest, "preview-request [OPTIONS]",
         "Zero-side-effect outbound wire manifest & byte accounting", true, {"--json", "--format <text|json>"}, {}},
        {Kind::Models, "models [OPTIONS]", "Inspect frontier model catalog (--refresh for live OpenRouter sync)",
         false, {"--provider <NAME>", "--refresh"}, {}},
        {Kind::Providers, "providers [OPTIONS]", "Audit all 65+ supported riveruvu providers & wire dialects", true,
         {"--json"}, {}},
        {Kind::Init, "init [OPTIONS]", "Run interactive setup wizard to configure providers & keys", false,
         {"--cwd <DIR>"}, {}},
        {Kind::Demo, "demo", "Run instant zero-key guided tour of tools, VFS & memory", false, {}, {}},
        {Kind::Tools, "tools", "Explore 31 built-in tools across all 7 Riveruvu Pillars", false, {}, {}},
        {Kind::ConfigShow, "config show", "Display current user settings from ~/.vaveviv/config.json", false, {},
         {}},
        {Kind::ConfigSet, "config set <KEY> <VALUE>",
         "Update setting (provider, model, endpoint, key, key.<provider>, endpoint.<provider>, reasoning, wire, "
         "profile, fallbacks)",
         false, {}, {}},
        {Kind::Help, "help [COMMAND]", "Show the help, or the usage of one command", false, {}, {}},
        {Kind::Version, "version", "Print runtime version", false, {}, {}},
    };
    return usages;
}

const HelpRow* option_row(std::string_view left) {
    for (const auto& row : help_option_rows()) {
        if (row.left == left) return &row;
    }
    for (const auto& row : kModeOnlyOptions) {
        if (row.left == left) return &row;
    }
    return nullptr;
}

void append_option(std::string& out, std::string_view left) {
    const HelpRow* row = option_row(left);
    out += "  ";
    out += plumbing::utf8::pad_end_to_chars(left, kHelpCommandColumn);
    if (row != nullptr) out += row->description;
    out += '\n';
}

// The words a user may have meant: the modes' own words, and the REPL's commands with and
// without their slash.
struct Candidate {
    std::string word;
    std::string shown;  // as the suggestion names it
};

std::vector<Candidate> near_miss_candidates() {
    std::vector<Candidate> out;
    for (std::string_view mode : {"flight", "bench", "smoke", "stdio", "doctor", "context", "receipts",
                                  "preview-request", "models", "providers", "init", "setup", "demo", "tour",
                                  "tutorial", "tools", "config", "help", "version", "run"}) {
        out.push_back({std::string(mode), "'" + std::string(mode) + "'"});
    }
    for (const auto& name : repl_slash_commands()) {
        out.push_back({name.substr(1), "the REPL command '" + name + "'"});
    }
    for (std::string_view word : {"exit", "quit"}) {
        out.push_back({std::string(word), "the REPL command '" + std::string(word) + "'"});
    }
    return out;
}

// How many byte edits still count as a typo of a word of this length: none for two
// letters, one up to six, two beyond. Short real words ("hello", "lint me") stay prompts.
std::size_t typo_allowance(std::size_t length) {
    if (length <= 2) return 0;
    if (length <= 6) return 1;
    return 2;
}

} // namespace

std::string mode_usage_text(Kind kind) {
    const auto& usages = mode_usages();
    const auto it = std::ranges::find(usages, kind, &ModeUsage::kind);
    if (it == usages.end()) return help_text();
    std::string out = "Usage: " + std::string(kProgram) + " " + std::string(it->synopsis) + "\n";
    out += std::string(it->description) + "\n";
    if (it->engine_options || !it->options.empty()) {
        out += "\nOptions:\n";
        for (const auto left : it->options) append_option(out, left);
        if (it->engine_options) {
            for (const auto left : kEngineOptions) append_option(out, left);
        }
    }
    if (!it->note.empty()) out += "\n" + std::string(it->note) + "\n";
    out += "\nRun 'dovozad-udiza --help' for every command.\n";
    return out;
}

std::string help_text_for(const CliArgs& args) {
    if (!args.help_topic || *args.help_topic == Kind::Help) return help_text();
    return mode_usage_text(*args.help_topic);
}

std::optional<std::string> near_miss_refusal(const CliArgs& args) {
    if (args.mode.kind != Kind::Run || !args.prompt_is_bare_word || !args.prompt) return std::nullopt;
    const std::string& typed = *args.prompt;
    if (typed.empty() || typed.find_first_of(" \t\n\r\v\f") != std::string::npos) {
        return std::nullopt;
    }
    const std::string lowered = plumbing::ascii_lower(typed);
    const std::size_t allowance = typo_allowance(typed.size());
    // The nearest candidate; the earliest on a tie, so a mode wins over a REPL command.
    std::optional<Candidate> best;
    std::size_t best_distance = allowance + 1;
    for (auto& candidate : near_miss_candidates()) {
        const auto distance = plumbing::levenshtein_distance(lowered, candidate.word);
        if (distance < best_distance) {
            best_distance = distance;
            best = std::move(candidate);
        }
    }
    if (!best) return std::nullopt;
    return "'" + typed + "' is not a command; did you mean " + best->shown +
           "? To send it to the model, use: dovozad-udiza run " + typed;
}

namespace {

// A value outside the option's set would be dropped without a word, and the run would go
// on with another dialect or effort than the one asked for.
std::optional<std::string> option_value_refusal(const CliArgs& args) {
    if (args.wire && !domain::types::WireDialect::parse_override(*args.wire)) {
        return "unknown wire dialect '" + *args.wire +
               "' for --wire: use one of chat_completions, openai_responses, anthropic_messages, google_gemini";
    }
    if (args.reasoning && !domain::types::ReasoningEffortLevel::parse_flexible(*args.reasoning)) {
        return "unknown reasoning level '" + *args.reasoning +
               "' for --reasoning: use one of low, medium, high, xhigh, off";
    }
    return std::nullopt;
}

// Whether the mode reads the format option: it has a JSON form, or prints JSON whatever the
// option says (so asking for JSON is no mistake). The version line is plain text with or
// without it, as it always has been; help prints the usage it was asked for.
bool reads_format_option(Kind kind) {
    switch (kind) {
    case Kind::Flight:
    case Kind::Bench:
    case Kind::Smoke:
    case Kind::Context:
    case Kind::Receipts:
    case Kind::PreviewRequest:
    case Kind::Models:
    case Kind::Providers:
    case Kind::ConfigShow:
    case Kind::Stdio:
    case Kind::Version:
    case Kind::Help: return true;
    default: return false;
    }
}

// How the refusal names the mode: its word, as its usage's synopsis starts.
std::string mode_name(Kind kind) {
    if (kind == Kind::Repl) return "the REPL";
    const auto& usages = mode_usages();
    const auto it = std::ranges::find(usages, kind, &ModeUsage::kind);
    if (it == usages.end()) return "this command";
    const std::string_view synopsis = it->synopsis;
    const std::size_t word_end = std::min(synopsis.find(" <"), synopsis.find(" ["));
    return "'" + std::string(synopsis.substr(0, word_end)) + "'";
}

// A format option the mode would not read would be dropped without a word, and a script
// that asked for JSON would get text.
std::optional<std::string> unread_option_refusal(const CliArgs& args) {
    if (!args.format_option || reads_format_option(args.mode.kind)) return std::nullopt;
    return mode_name(args.mode.kind) + " has no JSON output: " + *args.format_option +
           " is not an option of it";
}

// Whether a usage row's left text ("-m, --model <NAME>") names the option word.
bool row_names_option(std::string_view left, std::string_view word) {
    // The usage lists the reasoning option under its first spelling only.
    if (word == "--effort") word = "--reasoning";
    while (!left.empty()) {
        const std::size_t end = std::min(left.find(' '), left.size());
        std::string_view token = left.substr(0, end);
        if (token.ends_with(',')) token.remove_suffix(1);
        if (token == word) return true;
        left.remove_prefix(std::min(end + 1, left.size()));
    }
    return false;
}

// Whether the mode reads the option, by its usage: the options it lists, and those of every
// mode that builds an engine when it builds one. Help prints a usage whatever follows it.
bool reads_option(Kind kind, std::string_view word) {
    if (kind == Kind::Help) return true;
    const auto& usages = mode_usages();
    const auto it = std::ranges::find(usages, kind, &ModeUsage::kind);
    if (it == usages.end()) return true;
    const auto names = [word](std::string_view left) { return row_names_option(left, word); };
    if (std::ranges::any_of(it->options, names)) return true;
    return it->engine_options && std::ranges::any_of(kEngineOptions, names);
}

// An option the mode does not read would be dropped without a word: a doctor would audit
// another route than the one named, a report would not be written where -o said.
std::optional<std::string> unread_option_word_refusal(const CliArgs& args) {
    for (const auto& word : args.option_words) {
        if (!reads_option(args.mode.kind, word))
            return word + " is not an option of " + mode_name(args.mode.kind);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> command_line_refusal(const CliArgs& args) {
    auto mistake = args.usage_error ? args.usage_error : option_value_refusal(args);
    if (!mistake) mistake = unread_option_refusal(args);
    if (!mistake) mistake = unread_option_word_refusal(args);
    if (mistake) return std::string(kProgram) + ": " + *mistake + "\n" + std::string(kHelpPointer);
    if (auto refusal = near_miss_refusal(args)) return *refusal + "\n";
    return std::nullopt;
}

} // namespace dz::ui
