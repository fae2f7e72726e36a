// The help text. Rows are laid out from tables so the columns stay aligned when a row
// changes.

#include <string>
#include <string_view>

#include "plumbing/utf8.hpp"
#include "ui/cli_args.hpp"
#include "ui/console.hpp"
#include "ui/version.hpp"

namespace dz::ui {

namespace {

// The widths in this group count characters. The longest labels, such as "Google Gemini:", have
// 14, so 15 leaves one space before the text; a label of 15 or more would run into it.
constexpr std::size_t kProviderLabelColumn = 15;
constexpr std::size_t kSlashCommandColumn = 12;
// The longest left-hand descriptions have 30 characters, which leaves two spaces before the second
// command. With the two-space indent, every second command starts after 2 + 12 + 32 = 46
// characters.
constexpr std::size_t kSlashDescriptionColumn = 32;

using Row = HelpRow;

// These left texts carry the program name so that they can be typed as shown, while the core
// commands below leave it out. The descriptions are repeated in the mode usages of cli_usage.cpp,
// so a change of wording has to be made in both places.
constexpr Row kStartHere[] = {
    {"dovozad-udiza", "Launch interactive agent workspace REPL (default)"},
    {"dovozad-udiza init", "Run interactive setup wizard to configure providers & keys"},
    {"dovozad-udiza demo", "Run instant zero-key guided tour of tools, VFS & memory"},
    {"dovozad-udiza doctor", "Audit environment credentials, local AI, and runtime SLA"},
    {"dovozad-udiza context", "Inspect token budget HUD, KV-cache prefix, and tool routing"},
    {"dovozad-udiza preview-request", "Zero-side-effect outbound wire manifest & byte accounting"},
    {"dovozad-udiza providers", "Audit all 65+ supported riveruvu providers & wire dialects"},
    {"dovozad-udiza models", "Inspect frontier model catalog (--refresh for live OpenRouter sync)"},
    {"dovozad-udiza receipts", "Inspect prose-free CAS turn receipts (--last, --json)"},
    {"dovozad-udiza tools", "Explore 31 built-in tools across all 7 Riveruvu Pillars"},
};

// Adjacent string literals join into one description, so the long `config set` entry prints as a
// single line with no wrapping. The setting names it lists are those `apply_config_setting`
// accepts, and a new setting needs adding here by hand.
constexpr Row kCoreCommands[] = {
    {"run <PROMPT>", "Execute a single agent turn and output the result"},
    {"config show", "Display current user settings from ~/.vaveviv/config.json"},
    {"config set <KEY> <VALUE>",
     "Update setting (provider, model, endpoint, key, key.<provider>, endpoint.<provider>, reasoning, wire, profile, "
     "fallbacks)"},
    {"flight", "Run the 5-scenario Agent Flight Test suite (FT-01..FT-05)"},
    {"bench", "Run substrate micro-benchmarks + flight suite"},
    {"smoke", "Run deterministic runtime self-check & smoke verification"},
    {"stdio", "Run multiplexed async JSONL stdio worker protocol"},
    {"version", "Print runtime version"},
};

// The left texts double as lookup keys. The mode usages in cli_usage.cpp find a row by comparing
// the whole text, so "--cwd <DIR>" must be spelled the same in both files. If they differ, the
// usage still prints the option but with an empty description.
constexpr Row kOptions[] = {
    {"-m, --model <NAME>", "Model name (e.g. gpt-6-luna, claude-sonnet-5.5, deepseek-v4-pro)"},
    {"--provider <NAME>",
     "Any of 65+ providers (openai, openai-codex, anthropic, gemini, deepseek, xai, groq, mistral, qwen, moonshot, "
     "zai, nvidia-nim, together, openrouter, ollama, ...)"},
    {"--reasoning <LEVEL>", "Reasoning effort dial: low, medium, high, xhigh, off"},
    {"--wire <DIALECT>",
     "Explicit wire override: chat_completions, openai_responses, anthropic_messages, google_gemini"},
    {"--profile <ID>", "Agent profile (ruzedozev-architect, strict-ci, fast-patch, research-readonly)"},
    {"--endpoint <URL>", "Custom API endpoint URL (default depends on provider)"},
    {"--cwd <DIR>", "Workspace root directory (default: current directory)"},
    {"-p, --prompt <TEXT>", "Execute single agent prompt and exit"},
    {"--last", "Show only the latest turn receipt (combinable with `--json`)"},
    {"--json", "Emit machine-readable JSON output"},
    {"--format <text|json>", "Output format for flight and bench (default: text)"},
    {"-o, --output <PATH>", "Write flight report JSON to file"},
    {"-v, --version", "Show version number"},
    {"-h, --help", "Show this help message"},
};

constexpr Row kProviders[] = {
    {"OpenAI:", "export OPENAI_API_KEY=\"sk-...\" (default model: gpt-6-luna)"},
    {"ChatGPT OAuth:", "openai-codex via ChatGPT account store (~/.vaveviv/accounts.json)"},
    {"Google Gemini:", "export GEMINI_API_KEY=\"...\"   (dovozad-udiza --provider gemini -m gemini-2.0-flash)"},
    {"Anthropic:", "export ANTHROPIC_API_KEY=\"...\" (dovozad-udiza --provider anthropic -m claude-3-5-sonnet-20241022)"},
    {"OpenRouter:", "export OPENROUTER_API_KEY=\"...\" (dovozad-udiza --provider openrouter -m anthropic/claude-3.7-sonnet)"},
    {"DeepSeek/Groq:", "export DEEPSEEK_API_KEY / GROQ_API_KEY / XAI_API_KEY"},
    {"Ollama:", "Zero key needed! Auto-detected on 127.0.0.1:11434 (dovozad-udiza --provider ollama -m llama3.2)"},
    {"Local/vLLM:", "dovozad-udiza --endpoint http://127.0.0.1:8000/v1 -m custom-model"},
};

// One printed line of the slash command section, holding two commands side by side.
struct SlashPair {
    Row first;
    Row second;
};

// Pairs read across, left then right. The left description is padded and the right one ends the
// line, so only a left description has to stay within its column.
constexpr SlashPair kSlashCommands[] = {
    {{"/help", "List all 30+ slash commands"}, {"/mode", "Step 5-stop execution posture"}},
    {{"/context", "Visual token budget & HUD"}, {"/preview", "Outbound wire manifest & bytes"}},
    {{"/receipts", "Prose-free CAS turn receipts"}, {"/undo", "Path-scoped CAS turn rollback"}},
    {{"/profile", "Switch Agent Profile / CI gate"}, {"/ci", "Run Ruzedozev CI gate on demand"}},
    {{"/diff", "Unified LCS diff of changes"}, {"/commit", "Commit staged VFS changes to disk"}},
    {{"/doctor", "Inspect SLA and environment"}, {"/tools", "Core + 8-LRU deferred tool status"}},
    {{"/stats", "Arena & token allocation stats"}, {"/exit", "Exit interactive REPL"}},
};

// Here `left` is a caption and `description` is the command to type, the reverse of the other
// tables' use. The caption numbers are plain text, so inserting an example means renumbering those
// after it.
constexpr Row kExamples[] = {
    {"1. First time setup:", "dovozad-udiza init"},
    {"2. Test without any API key:", "dovozad-udiza demo"},
    {"3. Diagnose your setup:", "dovozad-udiza doctor"},
    {"4. Use free local Ollama:", "dovozad-udiza --provider ollama -m llama3.2"},
    {"5. Execute a quick prompt:", "dovozad-udiza \"Inspect src/main.rs and summarize the CLI options\""},
};

// Pads by characters, not bytes, so a row with a non-ASCII word stays aligned.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
    out += plumbing::utf8::pad_end_to_chars(text, width);
}

// Taking the table by array reference lets the compiler deduce its length, so adding a row needs
// no count to be updated.
template <std::size_t N>
void append_rows(std::string& out, std::string_view heading, const Row (&rows)[N]) {
    // The text before a section already ends its line, so this second line end makes the blank
    // line above the heading.
    out += '\n';
    out += heading;
    out += '\n';
    for (const auto& row : rows) {
        out += "  ";
        // cli_usage.cpp pads its option rows to the same width, which keeps the full help and a
        // single mode's usage in the same layout.
        append_padded(out, row.left, kHelpCommandColumn);
        out += row.description;
        out += '\n';
    }
}

} // namespace

// The span points at a constant table with static storage, so a caller may keep a pointer to a row
// for the life of the program, as the option lookup in cli_usage.cpp does while it prints.
std::span<const HelpRow> help_option_rows() { return kOptions; }

// Builds the whole help in memory and writes nothing, so cli_usage.cpp can also return it, both
// when `help` names no mode and when a mode has no usage entry.
std::string help_text() {
    std::string out;
    out += "DOVOZAD-UDIZA v";
    out += kProgramVersion;
    out += " — Riveruvu Agentic Coding Runtime\n";
    out += "Distilled from ZIVI-NEW (zero bloat, 16-MiB Arena slab, self-healing tool parser, 31 native tools)\n";
    out += "\nUSAGE:\n  dovozad-udiza [COMMAND] [OPTIONS] [PROMPT]\n";

    // The calls set the order of the sections on screen.
    append_rows(out, "START HERE:", kStartHere);
    append_rows(out, "CORE COMMANDS:", kCoreCommands);
    append_rows(out, "OPTIONS:", kOptions);

    // Written out instead of calling `append_rows` because these rows have a bullet and a narrower
    // label column. The bullet takes several bytes but stays outside the padded text, so it shifts
    // each row equally.
    out += "\nSUPPORTED PROVIDERS:\n";
    for (const auto& row : kProviders) {
        out += "  • ";
        append_padded(out, row.left, kProviderLabelColumn);
        out += row.description;
        out += '\n';
    }

    out += "\nINTERACTIVE REPL SLASH COMMANDS:\n";
    for (const auto& pair : kSlashCommands) {
        out += "  ";
        append_padded(out, pair.first.left, kSlashCommandColumn);
        append_padded(out, pair.first.description, kSlashDescriptionColumn);
        append_padded(out, pair.second.left, kSlashCommandColumn);
        out += pair.second.description;
        out += '\n';
    }

    out += "\nEXAMPLES:\n";
    // Puts a blank line between examples but none between the heading and the first one.
    bool first = true;
    for (const auto& example : kExamples) {
        if (!first) out += '\n';
        first = false;
        // The caption becomes a shell comment above its command: the first example prints "  # 1.
        // First time setup:" and then "  dovozad-udiza init". No padding is needed, as the two are
        // on separate lines.
        out += "  # ";
        out += example.left;
        out += "\n  ";
        out += example.description;
        out += '\n';
    }
    out += '\n';
    return out;
}

void print_help() { console::write_stdout(help_text()); }

} // namespace dz::ui
