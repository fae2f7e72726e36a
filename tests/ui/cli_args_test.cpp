// ctest-labels: s06
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/cli_args.hpp"

namespace {

using dz::ui::CliArgs;
using dz::ui::CliMode;
using dz::ui::parse_args_from;
using Kind = CliMode::Kind;
using Words = std::vector<std::string>;

TEST(CommandLineParse, NoWordsIsTheReplWithDefaults) {
    const auto args = parse_args_from({});
    EXPECT_EQ(args.mode, CliMode::of(Kind::Repl));
    EXPECT_EQ(args.format, "text");
    EXPECT_EQ(args.cwd, dz::ui::current_folder_or_dot());
    EXPECT_FALSE(args.output || args.model || args.provider || args.endpoint || args.reasoning || args.wire ||
                 args.profile || args.prompt || args.tests_dir);
    EXPECT_FALSE(args.stress);
    EXPECT_FALSE(args.last);
}

struct ModeCase {
    Words words;
    CliMode mode;
    std::optional<std::string> prompt;
};

TEST(CommandLineParse, ModeWordsAndPositionalWords) {
    const std::vector<ModeCase> cases = {
        {{"fix", "the", "tests"}, CliMode::of(Kind::Run), "fix"},
        {{"doctor"}, CliMode::of(Kind::Doctor), std::nullopt},
        {{"Doctor", "please"}, CliMode::of(Kind::Run), "Doctor"},
        {{"-p", "--json"}, CliMode::of(Kind::Run), "--json"},
        {{"run"}, CliMode::of(Kind::Repl), std::nullopt},
        {{"run", "hello world"}, CliMode::of(Kind::Run), "hello world"},
        {{"--prompt", "doctor"}, CliMode::of(Kind::Run), "doctor"},
        {{"doctor", "help"}, CliMode::of(Kind::Help), std::nullopt},
        // A mode word after a help word names the usage wanted.
        {{"help", "doctor"}, CliMode::of(Kind::Help), std::nullopt},
        {{"fix", "doctor"}, CliMode::of(Kind::Doctor), "fix"},
        {{"doctor", "fix"}, CliMode::of(Kind::Doctor), std::nullopt},
        {{"models", "refresh"}, CliMode::models(true), std::nullopt},
        {{"refresh", "models"}, CliMode::models(true), "refresh"},
        {{"models"}, CliMode::models(false), std::nullopt},
        {{"models", "--refresh"}, CliMode::models(true), std::nullopt},
        {{"--refresh", "doctor"}, CliMode::of(Kind::Doctor), std::nullopt},
        {{"--refresh"}, CliMode::of(Kind::Repl), std::nullopt},
        {{"--models", "doctor"}, CliMode::of(Kind::Doctor), std::nullopt},
        {{"config", "set", "model", "gpt-6-luna"}, CliMode::config_set("model", "gpt-6-luna"), std::nullopt},
        // A config command it cannot read selects nothing (and is a usage mistake, below).
        {{"config", "set", "model"}, CliMode::of(Kind::Repl), std::nullopt},
        {{"config", "set"}, CliMode::of(Kind::Repl), std::nullopt},
        {{"config", "show"}, CliMode::of(Kind::ConfigShow), std::nullopt},
        {{"config", "list"}, CliMode::of(Kind::Repl), std::nullopt},
        {{"config"}, CliMode::of(Kind::ConfigShow), std::nullopt},
        {{"config", "doctor"}, CliMode::of(Kind::Repl), std::nullopt},
        {{"config", "set", "doctor"}, CliMode::of(Kind::Repl), std::nullopt},
        // Options may follow "run": the prompt is the first word that is none.
        {{"run", "-m", "fake-model", "hi"}, CliMode::of(Kind::Run), "hi"},
        {{"run", "--json", "hi"}, CliMode::of(Kind::Run), "hi"},
        {{"run", "--cwd", "w", "-", "--json"}, CliMode::of(Kind::Run), "-"},
        {{"--desktop-account"}, CliMode::of(Kind::Stdio), std::nullopt},
        {{"--stdio"}, CliMode::of(Kind::Stdio), std::nullopt},
        {{"--worker"}, CliMode::of(Kind::Stdio), std::nullopt},
        {{"--desktop-worker"}, CliMode::of(Kind::Stdio), std::nullopt},
        {{"--benchmark-flight"}, CliMode::of(Kind::Flight), std::nullopt},
        {{"setup"}, CliMode::of(Kind::Init), std::nullopt},
        {{"tutorial"}, CliMode::of(Kind::Demo), std::nullopt},
        {{"tour"}, CliMode::of(Kind::Demo), std::nullopt},
        {{"-V"}, CliMode::of(Kind::Version), std::nullopt},
        {{"--version", "--json"}, CliMode::of(Kind::Version), std::nullopt},
        {{"-h"}, CliMode::of(Kind::Help), std::nullopt},
        {{"preview-request"}, CliMode::of(Kind::PreviewRequest), std::nullopt},
        {{"--receipts"}, CliMode::of(Kind::Receipts), std::nullopt},
        {{"--context"}, CliMode::of(Kind::Context), std::nullopt},
        {{"--providers"}, CliMode::of(Kind::Providers), std::nullopt},
        {{"--smoke"}, CliMode::of(Kind::Smoke), std::nullopt},
        {{"--bench"}, CliMode::of(Kind::Bench), std::nullopt},
        {{"--tools"}, CliMode::of(Kind::Tools), std::nullopt},
        {{"--unknown", "--model", "run"}, CliMode::of(Kind::Repl), std::nullopt},
        {{""}, CliMode::of(Kind::Run), ""},
        {{"--model=x"}, CliMode::of(Kind::Repl), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto args = parse_args_from(c.words);
        std::string shown;
        for (const auto& w : c.words) shown += "[" + w + "]";
        EXPECT_EQ(args.mode, c.mode) << shown;
        EXPECT_EQ(args.prompt, c.prompt) << shown;
    }
}

struct UsageCase {
    Words words;
    std::optional<std::string> error;
    std::optional<Kind> help_topic;
};

// Usage mistakes are kept for the program to refuse; help words name their topic.
TEST(CommandLineParse, UsageMistakesAndHelpTopics) {
    const std::vector<UsageCase> cases = {
        {{"--bogus"}, "unknown option '--bogus'", std::nullopt},
        {{"run", "hi", "--bogus"}, "unknown option '--bogus'", std::nullopt},
        {{"--model=x"}, "unknown option '--model=x'", std::nullopt},
        {{"-"}, "unknown option '-'", std::nullopt},
        {{"--model"}, "option '--model' needs a value", std::nullopt},
        {{"run", "hi", "--cwd"}, "option '--cwd' needs a value", std::nullopt},
        {{"-p"}, "option '-p' needs a value", std::nullopt},
        {{"run"}, "'run' needs a prompt", std::nullopt},
        {{"--unknown", "--model"}, "unknown option '--unknown'", std::nullopt},
        {{"fix", "the", "tests"},
         "unexpected argument 'the': the prompt is one argument, so quote it: dovozad-udiza run \"fix the tests\"",
         std::nullopt},
        {{"run", "fix", "now"},
         "unexpected argument 'now': the prompt is one argument, so quote it: dovozad-udiza run \"fix now\"",
         std::nullopt},
        {{"run", "--help"}, std::nullopt, Kind::Run},
        {{"run", "-h"}, std::nullopt, Kind::Run},
        {{"help", "run"}, std::nullopt, Kind::Run},
        {{"help", "doctor"}, std::nullopt, Kind::Doctor},
        {{"doctor", "--help"}, std::nullopt, Kind::Doctor},
        {{"flight", "-h"}, std::nullopt, Kind::Flight},
        {{"--help", "models"}, std::nullopt, Kind::Models},
        {{"help", "config", "set", "a", "b"}, std::nullopt, Kind::ConfigSet},
        {{"--help"}, std::nullopt, std::nullopt},
        {{"-p", "--json"}, std::nullopt, std::nullopt},
        {{"-p", "-"}, std::nullopt, std::nullopt},
        {{"fix", "doctor"}, std::nullopt, std::nullopt},
        {{"config", "list"}, "unknown config command 'list': use 'config show' or 'config set <KEY> <VALUE>'",
         std::nullopt},
        {{"config", "unset", "model"},
         "unknown config command 'unset': use 'config show' or 'config set <KEY> <VALUE>'", std::nullopt},
        {{"config", "set", "model"}, "'config set' needs a key and a value: dovozad-udiza config set <KEY> <VALUE>",
         std::nullopt},
        {{"config", "--help"}, std::nullopt, Kind::ConfigSet},
        {{"run", "--json"}, "'run' needs a prompt", std::nullopt},
        {{"run", "-m", "x"}, "'run' needs a prompt", std::nullopt},
        {{"models", "refresh"}, std::nullopt, std::nullopt},
        {{"--stdio"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto args = parse_args_from(c.words);
        std::string shown;
        for (const auto& w : c.words) shown += "[" + w + "]";
        EXPECT_EQ(args.usage_error, c.error) << shown;
        EXPECT_EQ(args.help_topic, c.help_topic) << shown;
        if (c.help_topic) {
            EXPECT_EQ(args.mode, CliMode::of(Kind::Help)) << shown;
        }
    }
    EXPECT_TRUE(parse_args_from({"fix"}).prompt_is_bare_word);
    EXPECT_FALSE(parse_args_from({"run", "fix"}).prompt_is_bare_word);
    EXPECT_EQ(parse_args_from({"-p", "-"}).prompt, dz::ui::kPromptFromStandardInput);
    // A word after "help" that names no command is kept, so that the program can say so.
    EXPECT_EQ(parse_args_from({"help", "frobnicate"}).help_unknown_topic, "frobnicate");
    EXPECT_EQ(parse_args_from({"help", "doctor"}).help_unknown_topic, std::nullopt);
}

TEST(CommandLineParse, ValueOptionsTakeTheNextWordWhateverItIs) {
    const auto args = parse_args_from({"--model", "doctor", "--provider", "--json", "--endpoint", "http://x",
                                       "--effort", "high", "--wire", "chat", "--profile", "strict-ci", "--cwd",
                                       "../w", "-o", "out.json", "--tests-dir", "t", "--stress", "--last"});
    EXPECT_EQ(args.mode, CliMode::of(Kind::Repl));
    EXPECT_EQ(args.model, "doctor");
    EXPECT_EQ(args.provider, "--json");
    EXPECT_EQ(args.format, "text");
    EXPECT_EQ(args.endpoint, "http://x");
    EXPECT_EQ(args.reasoning, "high");
    EXPECT_EQ(args.wire, "chat");
    EXPECT_EQ(args.profile, "strict-ci");
    EXPECT_EQ(args.cwd, "../w");
    EXPECT_EQ(args.output, "out.json");
    EXPECT_EQ(args.tests_dir, "t");
    EXPECT_TRUE(args.stress);
    EXPECT_TRUE(args.last);
}

TEST(CommandLineParse, LaterValuesReplaceEarlierOnesAndATrailingOptionIsIgnored) {
    EXPECT_EQ(parse_args_from({"-m", "a", "--model", "b"}).model, "b");
    EXPECT_EQ(parse_args_from({"--reasoning", "low", "--effort", "high"}).reasoning, "high");
    const auto trailing = parse_args_from({"-m", "a", "--model"});
    EXPECT_EQ(trailing.model, "a");
    EXPECT_EQ(trailing.mode, CliMode::of(Kind::Repl));
    EXPECT_EQ(parse_args_from({"--cwd"}).cwd, dz::ui::current_folder_or_dot());
}

TEST(CommandLineParse, FormatFromJsonAndFormatOptionInWordOrder) {
    EXPECT_EQ(parse_args_from({"--format", "yaml", "--json"}).format, "json");
    EXPECT_EQ(parse_args_from({"--json", "--format", "yaml"}).format, "yaml");
    EXPECT_EQ(parse_args_from({"--format", " Json "}).format, " Json ");
}

TEST(CommandLineParse, JsonFormatTestIsFourBytesInAnyAsciiCase) {
    for (const char* yes : {"json", "JSON", "Json", "jSoN"}) EXPECT_TRUE(dz::ui::is_json_format(yes)) << yes;
    for (const char* no : {"json ", "jsonl", "yaml", "text", "", "jso"}) EXPECT_FALSE(dz::ui::is_json_format(no)) << no;
}

TEST(CommandLineParse, ProcessArgumentsMustBeUtf8) {
    const char* good[] = {"dovozad-udiza", "run", "héllo"};
    auto parsed = dz::ui::parse_args(3, good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->prompt, "héllo");

    const char* bad[] = {"dovozad-udiza", "run", "\xff\xfe"};
    auto refused = dz::ui::parse_args(3, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "argument 2 is not valid UTF-8");
}

// ---------------------------------------------------------------- help

std::vector<std::string> help_lines() {
    const auto text = dz::ui::help_text();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

TEST(CommandLineHelp, HeaderSectionsAndTwoLineEndsAtTheEnd) {
    const auto text = dz::ui::help_text();
    EXPECT_TRUE(text.starts_with("DOVOZAD-UDIZA v1.1.0 — Riveruvu Agentic Coding Runtime\n"
                                 "Distilled from ZIVI-NEW (zero bloat, 16-MiB Arena slab, self-healing tool parser, "
                                 "31 native tools)\n\nUSAGE:\n  dovozad-udiza [COMMAND] [OPTIONS] [PROMPT]\n\n"
                                 "START HERE:\n"));
    EXPECT_TRUE(text.ends_with("  # 5. Execute a quick prompt:\n"
                               "  dovozad-udiza \"Inspect src/main.rs and summarize the CLI options\"\n\n"));
    for (const char* heading : {"\nSTART HERE:\n", "\n\nCORE COMMANDS:\n", "\n\nOPTIONS:\n", "\n\nSUPPORTED PROVIDERS:\n",
                                "\n\nINTERACTIVE REPL SLASH COMMANDS:\n", "\n\nEXAMPLES:\n  # 1. First time setup:\n"}) {
        EXPECT_NE(text.find(heading), std::string::npos) << heading;
    }
}

TEST(CommandLineHelp, RowsLineUpInTheirColumns) {
    const auto lines = help_lines();
    auto has = [&](const std::string& line) { return std::ranges::find(lines, line) != lines.end(); };
    EXPECT_TRUE(has("  dovozad-udiza                  Launch interactive agent workspace REPL (default)"));
    EXPECT_TRUE(has("  dovozad-udiza preview-request  Zero-side-effect outbound wire manifest & byte accounting"));
    EXPECT_TRUE(has("  run <PROMPT>                   Execute a single agent turn and output the result"));
    EXPECT_TRUE(has("  -h, --help                     Show this help message"));
    EXPECT_TRUE(has("  • OpenAI:        export OPENAI_API_KEY=\"sk-...\" (default model: gpt-6-luna)"));
    EXPECT_TRUE(has("  • ChatGPT OAuth: openai-codex via ChatGPT account store (~/.vaveviv/accounts.json)"));
    EXPECT_TRUE(has("  • Google Gemini: export GEMINI_API_KEY=\"...\"   (dovozad-udiza --provider gemini -m "
                    "gemini-2.0-flash)"));
    EXPECT_TRUE(has("  • Ollama:        Zero key needed! Auto-detected on 127.0.0.1:11434 (dovozad-udiza --provider "
                    "ollama -m llama3.2)"));
    EXPECT_TRUE(has("  • Local/vLLM:    dovozad-udiza --endpoint http://127.0.0.1:8000/v1 -m custom-model"));
    EXPECT_TRUE(has("  /help       List all 30+ slash commands     /mode       Step 5-stop execution posture"));
    EXPECT_TRUE(has("  /stats      Arena & token allocation stats  /exit       Exit interactive REPL"));
    EXPECT_TRUE(has("  # 4. Use free local Ollama:"));
    EXPECT_TRUE(has("  dovozad-udiza --provider ollama -m llama3.2"));
}

} // namespace
