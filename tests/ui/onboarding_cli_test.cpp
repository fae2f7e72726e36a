// ctest-labels: s06
// The first-run screens: tool catalog, guided tour, setup wizard and doctor.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tool_specs.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"
#include "support/temp_dir.hpp"
#include "ui/user_config.hpp"
#include "ui/onboarding_cli.hpp"
#include "support/test_text.hpp"
#include "ui/onboarding_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace cli = dz::ui::onboarding_cli;
namespace catalog = dz::domain::types::provider_catalog_data;
using dz::domain::types::ToolSpec;
using dz::testing::ScopedEnv;
using dz::testing::TempDir;
using dz::testing::lines_of;
using dz::testing::env_of;
using dz::testing::Colour;
using dz::testing::kEsc;

bool has_line(const std::string& text, const std::string& line) {
    for (const auto& l : lines_of(text)) {
        if (l == line) return true;
    }
    return false;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// ===================================================================== tool catalog

// Heading → member lines, in printing order.
std::vector<std::pair<std::string, std::vector<std::string>>>
catalog_groups(const std::string& text) {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    const auto lines = lines_of(text);
    for (std::size_t i = 4; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        if (!lines[i].starts_with("  "))
            groups.push_back({lines[i], {}});
        else
            groups.back().second.push_back(lines[i]);
    }
    return groups;
}

ToolSpec spec(std::string_view name, std::string_view description, bool mutating) {
    ToolSpec s;
    s.name = name;
    s.description = description;
    s.mutating = mutating;
    return s;
}

std::string tool_name_of(const std::string& member_line) {
    const auto rest = member_line.substr(2);
    return rest.substr(0, rest.find(' '));
}

TEST(ToolCatalog, ListsTheBuiltInToolsInFiveGroupsWithTags) {
    Colour plain(false);
    const auto text = cli::tool_catalog_text(dz::core::tool_specs::builtin_tool_specs());
    const auto lines = lines_of(text);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "DOVOZAD-UDIZA Built-in Tool Specifications (31 tools registered)");
    EXPECT_EQ(lines[2],
              "Categorized by functional responsibility across the Seven Riveruvu Pillars:");
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(text.ends_with("\n\n"));

    struct Group {
        std::string heading;
        std::vector<std::string> names;
        std::vector<std::string> tags;  // empty: no tag column
    };
    const std::vector<Group> expected{
        {"File System, Code Editing & Inspection:",
         {"view_file", "write_file", "replace_file_content", "multi_replace_file_content",
          "edit_file_anchored", "delete_file", "move_file", "list_dir", "find_files", "file_info",
          "directory_tree", "grep_search"},
         {"[READ-ONLY]", "[MUTATING]", "[MUTATING]", "[MUTATING]", "[MUTATING]", "[MUTATING]",
          "[MUTATING]", "[READ-ONLY]", "[READ-ONLY]", "[READ-ONLY]", "[READ-ONLY]", "[READ-ONLY]"}},
        {"Spatial Grounding, Vision & Computer Use:",
         {"computer_use", "browser_use", "vision_inspect", "spatial_interact"},
         {"[OBSERVE]", "[OBSERVE]", "[OBSERVE]", "[OBSERVE]"}},
        {"Execution, Command & Planning:", {"run_command"}, {"[EXEC]"}},
        {"Long-Term Memory & Session Knowledge:",
         {"save_memory", "search_memory"},
         {"[QUERY]", "[QUERY]"}},
        {"Swarm Intelligence & Architectural Audit:",
         {"apply_unified_diff", "search_symbols", "batch_replace_regex", "get_workspace_diff",
          "rollback_last_mutation", "retrieve_spill_content", "tool_search", "execute_tools",
          "list_skills", "use_skill", "skill_forge", "engage_swarm"},
         {}},
    };
    const auto groups = catalog_groups(text);
    ASSERT_EQ(groups.size(), expected.size());
    for (std::size_t g = 0; g < expected.size(); ++g) {
        EXPECT_EQ(groups[g].first, expected[g].heading);
        ASSERT_EQ(groups[g].second.size(), expected[g].names.size()) << expected[g].heading;
        for (std::size_t m = 0; m < expected[g].names.size(); ++m) {
            const auto& line = groups[g].second[m];
            EXPECT_EQ(tool_name_of(line), expected[g].names[m]);
            // The name column is 28 characters wide, then one space.
            const auto after_name = line.substr(2 + cli::kToolNameColumn + 1);
            if (expected[g].tags.empty()) {
                EXPECT_FALSE(after_name.starts_with("[")) << line;
            } else {
                EXPECT_TRUE(after_name.starts_with(expected[g].tags[m] + " ")) << line;
            }
        }
    }
}

TEST(ToolCatalog, GroupsByFirstMatchingRuleAndDropsAnEmptyLastGroup) {
    Colour plain(false);
    const std::vector<ToolSpec> specs{
        spec("run_computer_command", "both words", true),
        spec("undo_step", "file group by undo", true),
        spec("session_peek", "memory group", false),
    };
    const auto text = cli::tool_catalog_text(specs);
    const auto groups = catalog_groups(text);
    ASSERT_EQ(groups.size(), 4u);  // no swarm heading without members
    EXPECT_EQ(groups[0].second.size(), 1u);
    EXPECT_EQ(groups[1].first, "Spatial Grounding, Vision & Computer Use:");
    EXPECT_TRUE(groups[1].second.empty());  // headings of empty tagged groups still print
    ASSERT_EQ(groups[2].second.size(), 1u);
    EXPECT_EQ(groups[2].second[0], "  run_computer_command         [EXEC] both words");
    EXPECT_EQ(groups[3].second[0], "  session_peek                 [QUERY] memory group");
    EXPECT_TRUE(text.ends_with("  session_peek                 [QUERY] memory group\n\n"));
    EXPECT_EQ(lines_of(text)[1], "DOVOZAD-UDIZA Built-in Tool Specifications (3 tools registered)");
}

TEST(ToolCatalog, ColouredNameFieldCountsTheEscapeSequences) {
    Colour on(true);
    const std::vector<ToolSpec> specs{
        spec("grep", "d", false),
        spec("nineteen_chars_file", "d", false),
    };
    const auto text = cli::tool_catalog_text(specs);
    const std::string cyan_short = kEsc + "[36mgrep" + kEsc + "[0m";
    // 4 name characters + 9 escape characters leave 15 pad spaces.
    EXPECT_NE(text.find("  " + cyan_short + std::string(15, ' ') + " " + kEsc + "[32m[READ-ONLY]"),
              std::string::npos);
    // 19 + 9 = 28: no padding, a single separating space.
    EXPECT_NE(
        text.find(kEsc + "[36mnineteen_chars_file" + kEsc + "[0m " + kEsc + "[32m[READ-ONLY]"),
        std::string::npos);
    EXPECT_NE(text.find(kEsc + "[1mFile System, Code Editing & Inspection:" + kEsc + "[0m\n"),
              std::string::npos);
}

// ===================================================================== guided tour

TEST(GuidedTour, PrintsTheFixedScriptWithTheWorkspaceAndWarmup) {
    Colour plain(false);
    std::deque<std::uint64_t> readings{1000, 1003};
    const auto text = cli::guided_tour_text("/no/such/ws", [&] {
        const auto v = readings.front();
        readings.pop_front();
        return v;
    });
    const auto lines = lines_of(text);
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(dz::plumbing::utf8::char_count(lines[1]), 80u);
    EXPECT_TRUE(lines[1].starts_with("╔═") && lines[1].ends_with("═╗"));
    EXPECT_EQ(lines[2], "║  DOVOZAD-UDIZA Interactive Guided Tour (Zero-Key Demo)  ║");
    EXPECT_EQ(lines[3], "║  Walkthrough of the 5 riveruvu pillars in under 60 seconds       ║");
    EXPECT_EQ(dz::plumbing::utf8::char_count(lines[4]), 80u);
    EXPECT_EQ(lines[6], "  Workspace: /no/such/ws");
    EXPECT_TRUE(has_line(text, "  ✔ Arena initialized: 16,777,216 bytes available (warmup: 3 ms)"));
    EXPECT_TRUE(has_line(text, "  ✔ Memory overhead per turn: ~160 bytes"));
    EXPECT_TRUE(has_line(text, "  • Simulating an edit of 'demo_service.rs'..."));
    // Edits go straight to disk: the tour says so, and names the way back.
    EXPECT_TRUE(has_line(text, "  File edits (writes, replaces, patches) go straight to the files on disk, and the"));
    EXPECT_EQ(text.find("/commit"), std::string::npos);
    EXPECT_TRUE(has_line(text, "  +     println!(\"Task executed with 100% verification.\");"));
    EXPECT_TRUE(has_line(text, "  Commands: /diff (what changed) · /undo (take back the last turn's edits)"));
    EXPECT_TRUE(has_line(text, "  ✔ Querying '/memory riveruvu': found 1 relevant fact"));
    EXPECT_EQ(count_of(text, "\n  PASS FT-0"), 5u);
    EXPECT_TRUE(has_line(text, "  PASS FT-05: Cancellation cleanly stops in-flight requests"));
    EXPECT_TRUE(text.ends_with(
        "Demo Complete! Ready for action:\n"
        "  1. Run dovozad-udiza to enter the interactive workspace REPL\n"
        "  2. Run dovozad-udiza doctor to diagnose your environment and keys\n"
        "  3. Run dovozad-udiza init to configure OpenAI, Gemini, Claude, or Ollama\n\n"));
    EXPECT_EQ(text.find(kEsc), std::string::npos);
}

TEST(GuidedTour, ClockGoingBackwardsGivesZeroAndColourWrapsMarkers) {
    Colour on(true);
    std::deque<std::uint64_t> readings{50, 20};
    const auto text = cli::guided_tour_text("ws", [&] {
        const auto v = readings.front();
        readings.pop_front();
        return v;
    });
    EXPECT_NE(text.find("(warmup: 0 ms)"), std::string::npos);
    EXPECT_NE(
        text.find("  " + kEsc + "[32mPASS" + kEsc + "[0m FT-01: Tool result reaches next turn\n"),
        std::string::npos);
    EXPECT_NE(text.find(kEsc + "[36m║" + kEsc + "[0m  " + kEsc +
                        "[1mDOVOZAD-UDIZA Interactive Guided Tour"),
              std::string::npos);
    // The same script twice: nothing is kept between runs.
    std::deque<std::uint64_t> again{50, 20};
    EXPECT_EQ(cli::guided_tour_text("ws",
                                    [&] {
                                        const auto v = again.front();
                                        again.pop_front();
                                        return v;
                                    }),
              text);
}

// ===================================================================== init wizard

// A terminal that answers from a script; a missing answer is the end of input.
struct ScriptedTerminal {
    std::deque<std::optional<std::string>> answers;
    std::string shown;
    std::vector<bool> secret_reads;
    std::optional<dz::Error> read_failure;

    cli::WizardTerminal terminal() {
        return cli::WizardTerminal{
            .write = [this](std::string_view text) -> dz::Result<void> {
                shown += text;
                return {};
            },
            .read_line = [this](bool secret) -> dz::Result<std::optional<std::string>> {
                secret_reads.push_back(secret);
                if (read_failure) return std::unexpected(*read_failure);
                if (answers.empty()) return std::optional<std::string>{};
                auto a = answers.front();
                answers.pop_front();
                return a;
            },
        };
    }
};

class InitWizard : public ::testing::Test {
protected:
    Colour plain{false};
    TempDir home;
    TempDir workspace;
    std::map<std::string, std::string> vars;

    dz::plumbing::env::Reader env() {
        auto all = vars;
        all["HOME"] = home.path().string();
        return env_of(all);
    }
    fs::path config_file() const { return home / ".vaveviv/config.json"; }
    dz::ui::VavevivUserConfig saved() {
        auto text = home.read(".vaveviv/config.json");
        auto config = dz::ui::read_config(text);
        EXPECT_TRUE(config.has_value()) << text;
        return config.value_or(dz::ui::VavevivUserConfig{});
    }
    dz::Result<void> run(ScriptedTerminal& t) {
        return cli::run_init_wizard(workspace.path(), t.terminal(), env());
    }
};

const dz::domain::types::ProviderDescriptor& route(std::string_view slug) {
    const auto* r = catalog::lookup_provider_descriptor(slug);
    EXPECT_NE(r, nullptr) << slug;
    return *r;
}

TEST_F(InitWizard, EnterAtEveryQuestionSavesTheDefaultsAndPrintsTheSummary) {
    ScriptedTerminal t;
    t.answers = {"", "", "", ""};
    ASSERT_TRUE(run(t).has_value());
    const auto config = saved();
    EXPECT_EQ(config.provider, "openai");
    EXPECT_EQ(config.model, "gpt-6-luna");
    EXPECT_EQ(config.endpoint, std::string(route("openai").default_endpoint));
    EXPECT_EQ(config.api_key, std::nullopt);
    EXPECT_EQ(config.workspace_root, workspace.path().string());
    EXPECT_TRUE(config.provider_keys.empty());
    EXPECT_TRUE(config.provider_endpoints.empty());

    const auto lines = lines_of(t.shown);
    EXPECT_EQ(lines[2], "║  DOVOZAD-UDIZA Interactive Setup Wizard  ║");
    EXPECT_EQ(dz::plumbing::utf8::char_count(lines[3]), 80u);
    EXPECT_EQ(lines[6], "Select your primary AI provider (or enter any of the 65 provider IDs):");
    EXPECT_EQ(lines[7], "  1. OpenAI API          (openai · gpt-6-luna)");
    EXPECT_EQ(lines[14], "  8. OpenAI Codex        (openai-codex · /v1/responses wire)");
    EXPECT_NE(
        t.shown.find(
            "\nEnter choice [1-8] or provider slug (default: 1): \nModel name (default: gpt-6-luna): "
            "  Credential portal: "),
        std::string::npos);
    EXPECT_NE(
        t.shown.find(
            "Enter API key (or press Enter to configure later): \nAPI endpoint URL (default: "),
        std::string::npos);
    EXPECT_TRUE(t.shown.ends_with(
        "\n✔ Configuration successfully saved to " + config_file().string() +
        "\n\nYour configuration:\n  Provider: openai\n  Model:    gpt-6-luna\n"
        "  Endpoint: " +
        std::string(route("openai").default_endpoint) +
        "\n\nReady! Run dovozad-udiza to start coding with your new settings!\n\n"));
    // Only the key was read as a secret.
    EXPECT_EQ(t.secret_reads, (std::vector<bool>{false, false, true, false}));
}

// The end of input at any question cancels, as ctrl-c does: nothing is written.
TEST_F(InitWizard, ClosedInputAtAnyQuestionCancelsAndSavesNothing) {
    for (std::size_t answered = 0; answered < 4; ++answered) {
        ScriptedTerminal t;
        for (std::size_t i = 0; i < answered; ++i) t.answers.push_back("");
        auto result = run(t);
        ASSERT_FALSE(result.has_value()) << answered;
        EXPECT_EQ(result.error().code, cli::kInitCancelledCode);
        EXPECT_FALSE(fs::exists(config_file())) << answered;
    }
}

// Saved settings are each question's default: Enter keeps them, also the saved key.
TEST_F(InitWizard, SavedSettingsAreTheDefaults) {
    home.write(".vaveviv/config.json",
               R"({"provider":"anthropic","model":"mine","endpoint":"http://127.0.0.1:7/v1",)"
               R"("provider_keys":{"anthropic":"sk-ant-saved-123456"},"reasoning_effort":"high"})");
    ScriptedTerminal t;
    t.answers = {"", "", "", ""};
    ASSERT_TRUE(run(t).has_value());
    EXPECT_NE(t.shown.find("provider slug (default: anthropic): "), std::string::npos) << t.shown;
    EXPECT_NE(t.shown.find("Model name (default: mine): "), std::string::npos) << t.shown;
    EXPECT_NE(t.shown.find("Keep the saved key ("), std::string::npos) << t.shown;
    EXPECT_NE(t.shown.find("API endpoint URL (default: http://127.0.0.1:7/v1): "), std::string::npos) << t.shown;
    const auto config = saved();
    EXPECT_EQ(config.provider, "anthropic");
    EXPECT_EQ(config.model, "mine");
    EXPECT_EQ(config.endpoint, "http://127.0.0.1:7/v1");
    EXPECT_EQ(config.provider_keys.at("anthropic"), "sk-ant-saved-123456");
    EXPECT_EQ(config.reasoning_effort, "high");

    // Another host for the endpoint asks before the key goes along; "y" lets it.
    ScriptedTerminal moved;
    moved.answers = {"", "", "", "http://127.0.0.1:8/v1", "y"};
    ASSERT_TRUE(run(moved).has_value());
    EXPECT_NE(moved.shown.find("Send the saved key there too? [y/N]: "), std::string::npos) << moved.shown;
    EXPECT_EQ(saved().provider_keys.at("anthropic"), "sk-ant-saved-123456");
    // Declining the saved key and typing none removes it.
    ScriptedTerminal declined;
    declined.answers = {"", "", "n", "", ""};
    ASSERT_TRUE(run(declined).has_value());
    EXPECT_TRUE(saved().provider_keys.empty());
}

TEST_F(InitWizard, EnterAcceptsAKeyFoundInTheEnvironment) {
    vars["OPENAI_API_KEY"] = "  sk-env-1234567890  ";
    ScriptedTerminal t;
    t.answers = {"", "", "", ""};
    ASSERT_TRUE(run(t).has_value());
    const auto config = saved();
    // Stored as found in `api_key`, trimmed in the key map.
    EXPECT_EQ(config.api_key, "  sk-env-1234567890  ");
    EXPECT_EQ(config.provider_keys.at("openai"), "sk-env-1234567890");
    EXPECT_NE(t.shown.find("Found existing key in env (" +
                           dz::plumbing::text_tokens::mask_secret_preview("  sk-env-1234567890  ") +
                           "). Use this? [Y/n]: "),
              std::string::npos);
    EXPECT_EQ(t.shown.find("sk-env-1234567890"), std::string::npos);  // never echoed whole
}

TEST_F(InitWizard, ChoicesSelectRoutesAndAliasesSaveTheSlug) {
    struct Case {
        std::string answer;
        std::string slug;
        bool asks_key;
    };
    for (const Case& c : std::vector<Case>{{"2", "anthropic", true},
                                           {"6", "xai", true},
                                           {"7", "ollama", false},
                                           {"claude", "anthropic", true},
                                           {"  Claude  ", "anthropic", true}}) {
        std::filesystem::remove_all(home / ".vaveviv");
        ScriptedTerminal t;
        t.answers = {c.answer, "", "", ""};
        ASSERT_TRUE(run(t).has_value()) << c.answer;
        const auto config = saved();
        EXPECT_EQ(config.provider, c.slug) << c.answer;
        EXPECT_EQ(config.model, std::string(route(c.slug).default_model));
        EXPECT_EQ(t.shown.find("Credential portal") != std::string::npos, c.asks_key) << c.answer;
        EXPECT_EQ(t.shown.find("Enter API key") != std::string::npos, c.asks_key) << c.answer;
    }
}

TEST_F(InitWizard, RefusesTheRetiredAndUnknownProvidersWithoutSaving) {
    struct Case {
        std::string answer;
        std::string message;
    };
    for (
        const Case& c : std::vector<Case>{
            {"agy",
             "Provider 'antigravity' ('agy') is retired and disabled; switch to 'gemini' (GEMINI_API_KEY) "
             "instead."},
            {"zzqqxxwwvv",
             "Unknown provider 'zzqqxxwwvv'. Run `dovozad-udiza providers` to list all 65 supported "
             "providers, or enter `custom`."},
        }) {
        ScriptedTerminal t;
        t.answers = {c.answer, "model", "key", "endpoint"};
        auto result = run(t);
        ASSERT_FALSE(result.has_value()) << c.answer;
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_FALSE(fs::exists(config_file()));
        EXPECT_EQ(t.secret_reads.size(), 1u);  // nothing asked after the provider
    }
}

TEST_F(InitWizard, NearMissIsCorrectedAndDigitsOutsideTheMenuAreLookedUp) {
    ScriptedTerminal t;
    t.answers = {"opena", "", "", ""};
    ASSERT_TRUE(run(t).has_value());
    EXPECT_NE(t.shown.find("  ℹ Unrecognized slug 'opena'; auto-correcting to 'openai'.\n"),
              std::string::npos);
    EXPECT_EQ(saved().provider, "openai");

    ScriptedTerminal nine;
    nine.answers = {"9", "", "", ""};
    auto result = run(nine);
    if (!result) {
        EXPECT_TRUE(result.error().message.starts_with("Unknown provider '9'."))
            << result.error().message;
    }
}

TEST_F(InitWizard, CodexRouteLooksAtItsOwnVariableFirstAndBlankValuesCountAsAbsent) {
    vars["CODEX_API_KEY"] = "   ";
    vars["OPENAI_API_KEY"] = "sk-openai-abcdefghij";
    ScriptedTerminal t;
    t.answers = {"8", "", "y", ""};
    ASSERT_TRUE(run(t).has_value());
    EXPECT_NE(t.shown.find("Found existing key in env (" +
                           dz::plumbing::text_tokens::mask_secret_preview("sk-openai-abcdefghij") +
                           ")"),
              std::string::npos);
    EXPECT_EQ(saved().api_key, "sk-openai-abcdefghij");

    vars["CODEX_API_KEY"] = "sk-codex-0123456789";
    fs::remove_all(home / ".vaveviv");  // a saved key would be offered first
    ScriptedTerminal first;
    first.answers = {"8", "", "", ""};
    ASSERT_TRUE(run(first).has_value());
    EXPECT_EQ(saved().api_key, "sk-codex-0123456789");
}

TEST_F(InitWizard, DecliningAFoundKeyAndPressingEnterLeavesNoKey) {
    home.write(
        ".vaveviv/config.json",
        R"({"provider":"openai","reasoning_effort":"high"})");
    vars["OPENAI_API_KEY"] = "sk-env-1234567890";
    ScriptedTerminal t;
    t.answers = {"1", "gpt-custom", "No", "", ""};
    ASSERT_TRUE(run(t).has_value());
    const auto config = saved();
    EXPECT_EQ(config.api_key, std::nullopt);
    EXPECT_EQ(config.model, "gpt-custom");
    EXPECT_TRUE(config.provider_keys.empty());
    EXPECT_EQ(config.reasoning_effort, "high");  // fields the wizard does not ask about stay
    EXPECT_NE(t.shown.find("Use this? [Y/n]: Enter API key: "), std::string::npos);
    EXPECT_EQ(t.secret_reads, (std::vector<bool>{false, false, false, true, false}));
}

TEST_F(InitWizard, TypedKeyAndEndpointAreStored) {
    const std::string default_endpoint(route("anthropic").default_endpoint);
    ScriptedTerminal same;
    same.answers = {"2", "", "sk-ant-typed-123456", default_endpoint};
    ASSERT_TRUE(run(same).has_value());
    auto config = saved();
    EXPECT_EQ(config.api_key, "sk-ant-typed-123456");
    EXPECT_EQ(config.provider_keys.at(std::string(route("anthropic").credential_id)),
              "sk-ant-typed-123456");
    EXPECT_TRUE(config.provider_endpoints.empty());  // the default typed by hand adds nothing

    ScriptedTerminal other;
    other.answers = {"2", "", "n", "", "http://127.0.0.1:9999/v1"};
    ASSERT_TRUE(run(other).has_value());
    config = saved();
    EXPECT_EQ(config.endpoint, "http://127.0.0.1:9999/v1");
    EXPECT_EQ(config.provider_endpoints.at("anthropic"), "http://127.0.0.1:9999/v1");
    EXPECT_EQ(config.api_key, std::nullopt);
}

// The wizard's answers would replace every other setting of the damaged file: it is copied
// aside and left as it is, and the wizard says how to go on.
TEST_F(InitWizard, InvalidConfigIsSetAsideAndLeftAsItIs) {
    home.write(".vaveviv/config.json", "{not json");
    ScriptedTerminal t;
    auto result = run(t);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("Repair or remove " + config_file().string() + ", then try again."),
              std::string::npos)
        << result.error().message;
    EXPECT_EQ(home.read(".vaveviv/config.json"), "{not json");
    bool copy_found = false;
    for (const auto& entry : fs::directory_iterator(home / ".vaveviv")) {
        if (entry.path().filename().string().starts_with("config.json.corrupt.")) copy_found = true;
    }
    EXPECT_TRUE(copy_found);
}

TEST_F(InitWizard, UnreadableConfigIsNeverOverwritten) {
    fs::create_directories(config_file());  // a folder where the file should be
    ScriptedTerminal t;
    auto result = run(t);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("The configuration file " + config_file().string() +
                                                   " cannot be read ("))
        << result.error().message;
    EXPECT_TRUE(fs::is_directory(config_file()));
    EXPECT_EQ(t.shown.find("Configuration successfully saved"), std::string::npos);
}

TEST_F(InitWizard, ReadFailureEndsTheWizard) {
    ScriptedTerminal t;
    t.read_failure =
        dz::Error::text("Failed to read standard input: Input/output error (os error 5)");
    auto result = run(t);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "Failed to read standard input: Input/output error (os error 5)");
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(InitWizard, SavedFileHasPrivateModes) {
    ScriptedTerminal t;
    t.answers = {"", "", "", ""};
    ASSERT_TRUE(run(t).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home / ".vaveviv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// ===================================================================== doctor

class Doctor : public ::testing::Test {
protected:
    Colour plain{false};
    TempDir home;
    TempDir workspace;
    std::map<std::string, std::string> vars;
    std::set<std::uint16_t> open_ports;
    bool signed_in = false;
    cli::SubstrateReport substrate{.active_tool_count = 17,
                                   .deferred_tool_count = 14,
                                   .system_prompt_tokens = 1234,
                                   .cache_prefix_hash = "00ff00ff00ff00ff",
                                   .prompt_profile = "standard",
                                   .agent_profile = "default",
                                   .ruzedozev_detected = false,
                                   .governance_warnings = {}};

    std::string report(std::optional<std::string> provider = std::nullopt,
                       std::optional<std::string> model = std::nullopt) {
        auto all = vars;
        all["HOME"] = home.path().string();
        cli::DoctorInputs inputs;
        inputs.env = env_of(all);
        inputs.probe = [this](std::uint16_t port) { return open_ports.contains(port); };
        inputs.has_chatgpt_account = [this] { return signed_in; };
        inputs.substrate = [this](const fs::path&) { return substrate; };
        return cli::doctor_report(workspace.path(), provider, model, inputs).text;
    }

    // The "→" lines of the verdict, without their marker.
    static std::vector<std::string> findings(const std::string& text) {
        std::vector<std::string> out;
        for (const auto& line : lines_of(text)) {
            if (line.starts_with("  → ")) out.push_back(line.substr(std::string("  → ").size()));
        }
        return out;
    }
};

constexpr const char* kNoKeyFinding =
    "No cloud API keys found. Run 'dovozad-udiza init' or 'dovozad-udiza providers' to inspect env vars.";
constexpr const char* kRetiredFinding =
    "Provider 'antigravity' ('agy') is retired and disabled; switch to 'gemini' (GEMINI_API_KEY) instead.";

TEST_F(Doctor, NothingConfiguredScores75WithTheNoKeyFinding) {
    const auto text = report();
    const auto lines = lines_of(text);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "DOVOZAD-UDIZA System Diagnostic & Health Doctor");
    EXPECT_EQ(lines[2], "Auditing credentials, providers, workspace SLA, and runtime substrate...");
    EXPECT_EQ(lines[4], "1. Configuration & Credentials");
    EXPECT_EQ(lines[5],
              "  ℹ No ~/.vaveviv/config.json found (using environment variables/defaults)");
    EXPECT_EQ(lines[6],
              "  ⚠ No cloud API keys or ChatGPT OAuth accounts detected across 65 active provider "
              "descriptors");
    EXPECT_TRUE(
        has_line(text, "  ℹ No local inference servers detected on ports 11434/8000/30000/1234"));
    EXPECT_TRUE(has_line(text, "  ✔ Workspace Root: " + workspace.path().string()));
    EXPECT_TRUE(has_line(text, "  ℹ Directory is not a git repository"));
    EXPECT_TRUE(has_line(text, "  ✔ Workspace Content Revision: e3b0c44298fc1c14"));
    EXPECT_TRUE(has_line(
        text, "  ✔ Built-in Tool Specifications: 31 registered (17 core active / 14 on-demand)"));
    EXPECT_TRUE(has_line(
        text, "  ✔ Lean System Prompt: 1234t total (fnv1a:00ff00ff00ff00ff KV-cache prefix · "
              "profile=standard · agent=default · ruzedozev=inactive (foreign repo))"));
    EXPECT_FALSE(text.find("Quarantined") != std::string::npos);
    EXPECT_TRUE(has_line(text, "  Status: ACTION RECOMMENDED (Score 75/100)"));
    EXPECT_EQ(findings(text), std::vector<std::string>{kNoKeyFinding});
    EXPECT_TRUE(text.ends_with("\nNext Steps:\n"
                               "  • To configure your credentials:  dovozad-udiza init\n"
                               "  • To run the offline guided tour: dovozad-udiza demo\n"
                               "  • To launch the agent REPL:       dovozad-udiza\n\n"));
}

TEST_F(Doctor, ScoresEachCombinationOfFindings) {
    struct Case {
        std::optional<std::string> provider;
        bool invalid_config;
        bool key;
        int score;  // 100: EXCELLENT
        std::vector<std::string> findings;
    };
    const std::vector<Case> cases{
        {"ollama", false, false, 100, {}},
        {std::nullopt, false, true, 100, {}},
        {"agy", false, false, 35, {kRetiredFinding, kNoKeyFinding}},
        {"agy", false, true, 60, {kRetiredFinding}},
        {"ollama", true, false, 85, {"<diagnostic>"}},
        {std::nullopt, true, false, 60, {kNoKeyFinding, "<diagnostic>"}},
        {"agy", true, false, 20, {kRetiredFinding, kNoKeyFinding, "<diagnostic>"}},
        {"agy", true, true, 45, {kRetiredFinding, "<diagnostic>"}},
    };
    for (const auto& c : cases) {
        vars.clear();
        fs::remove_all(home / ".vaveviv");
        if (c.key) vars["ANTHROPIC_API_KEY"] = "sk-ant-0123456789";
        if (c.invalid_config) home.write(".vaveviv/config.json", "{\"provider\": ");
        const auto text = report(c.provider);
        const std::string label =
            c.provider.value_or("-") + (c.invalid_config ? " invalid" : "") + (c.key ? " key" : "");
        if (c.score == 100) {
            EXPECT_TRUE(has_line(text, "  Status: EXCELLENT (Grade A — 100% Operational)"))
                << label;
            EXPECT_TRUE(findings(text).empty()) << label;
            continue;
        }
        EXPECT_TRUE(has_line(text, "  Status: ACTION RECOMMENDED (Score " +
                                       std::to_string(c.score) + "/100)"))
            << label << "\n"
            << text;
        auto got = findings(text);
        ASSERT_EQ(got.size(), c.findings.size()) << label;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (c.findings[i] == "<diagnostic>") {
                EXPECT_TRUE(got[i].starts_with("Invalid JSON in ")) << label << ": " << got[i];
                EXPECT_TRUE(has_line(text, "  ⚠ " + got[i])) << label;
            } else {
                EXPECT_EQ(got[i], c.findings[i]) << label;
            }
        }
        if (c.invalid_config) {
            EXPECT_EQ(text.find("No ~/.vaveviv/config.json found"), std::string::npos);
        }
    }
}

TEST_F(Doctor, ShowsTheConfigurationAndTheActiveModel) {
    home.write(
        ".vaveviv/config.json",
        R"({"provider":"deepseek","model":"deepseek-v4-pro","provider_keys":{"deepseek":"sk-deep-0123456789"}})");
    const auto text = report(std::nullopt, "my-model");
    EXPECT_TRUE(
        has_line(text, "  ✔ Config file detected at " + (home / ".vaveviv/config.json").string()));
    EXPECT_TRUE(has_line(text, "    Provider configured: deepseek"));
    EXPECT_TRUE(has_line(text, "    Model configured:    deepseek-v4-pro"));
    EXPECT_TRUE(has_line(text, "  ✔ Active model specified: my-model"));
    const auto& deepseek = route("deepseek");
    const std::string line = "  ✔ " + dz::plumbing::utf8::pad_end_to_chars("deepseek", 16) +
                             " active via ~/.vaveviv/config.json (" +
                             dz::plumbing::text_tokens::mask_secret_preview("sk-deep-0123456789") +
                             ", wire: " + std::string(deepseek.wire_dialect.wire_name()) + ")";
    EXPECT_TRUE(has_line(text, line)) << text;
    EXPECT_TRUE(
        has_line(text, "  ✔ 1 credential slot(s) ready across 65 riveruvu provider routes"));
    EXPECT_TRUE(has_line(text, "  Status: EXCELLENT (Grade A — 100% Operational)"));
}

TEST_F(Doctor, EnvironmentBeatsTheConfigurationAndDotenvFillsAnEmptyVariable) {
    home.write(".vaveviv/config.json", R"({"provider_keys":{"anthropic":"sk-cfg-0123456789"}})");
    vars["ANTHROPIC_API_KEY"] = "sk-env-abcdefghij";
    vars["GEMINI_API_KEY"] = "";
    workspace.write(".env", "GEMINI_API_KEY=gm-dotenv-0123456789\n");
    const auto text = report();
    const auto mask = [](std::string_view s) {
        return dz::plumbing::text_tokens::mask_secret_preview(s);
    };
    EXPECT_NE(
        text.find("anthropic        active via ANTHROPIC_API_KEY (" + mask("sk-env-abcdefghij")),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("anthropic        active via ~/.vaveviv/config.json"), std::string::npos);
    EXPECT_NE(text.find("gemini           active via GEMINI_API_KEY (" +
                        mask("gm-dotenv-0123456789") +
                        ", wire: " + std::string(route("gemini").wire_dialect.wire_name()) + ")"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("No cloud API keys"), std::string::npos);
}

TEST_F(Doctor, RoutesSharingAKeyAreReportedOnceAndKeylessRoutesNever) {
    // Every variable of every route set: each key id gives exactly one line.
    std::set<std::string_view> ids;
    for (const auto& r : catalog::all_provider_descriptors()) {
        for (auto name : r.env_vars) vars[std::string(name)] = "value-0123456789";
        if (!r.retired && r.requires_api_key) ids.insert(r.credential_id);
    }
    const auto text = report();
    EXPECT_EQ(count_of(text, " active via "), ids.size());
    EXPECT_TRUE(has_line(text, "  ✔ " + std::to_string(ids.size()) +
                                   " credential slot(s) ready across 65 riveruvu provider routes"));
    for (const auto& r : catalog::all_provider_descriptors()) {
        if (r.requires_api_key && !r.retired) continue;
        EXPECT_EQ(
            text.find("  ✔ " + dz::plumbing::utf8::pad_end_to_chars(r.slug, 16) + " active via"),
            std::string::npos)
            << r.slug;
    }
}

TEST_F(Doctor, RouteWithSeveralVariablesShowsTheFirstSetOne) {
    const auto& codex = route("openai-codex");
    ASSERT_GE(codex.env_vars.size(), 2u);
    vars[std::string(codex.env_vars[1])] = "second-0123456789";
    auto text = report();
    // openai-codex shares its key id with an earlier route or is reported under its own slug;
    // whichever line shows it names the only variable set.
    EXPECT_NE(text.find("active via " + std::string(codex.env_vars[1])), std::string::npos);
    vars[std::string(codex.env_vars[0])] = "first-0123456789";
    text = report();
    if (text.find("openai-codex     active via") != std::string::npos) {
        EXPECT_NE(text.find("openai-codex     active via " + std::string(codex.env_vars[0])),
                  std::string::npos);
    }
}

TEST_F(Doctor, SignedInAccountCountsAsASlot) {
    signed_in = true;
    const auto text = report();
    EXPECT_TRUE(has_line(
        text, "  ✔ openai-codex     active via ~/.vaveviv/accounts.json (ChatGPT OAuth, wire: "
              "openai_responses)"));
    EXPECT_TRUE(
        has_line(text, "  ✔ 1 credential slot(s) ready across 65 riveruvu provider routes"));
    EXPECT_TRUE(has_line(text, "  Status: EXCELLENT (Grade A — 100% Operational)"));
}

TEST_F(Doctor, LocalServersAreProbedInOrderAndNeverScore) {
    open_ports = {30000, 11434};
    const auto text = report();
    const auto ollama =
        text.find("  ✔ Ollama service detected on 127.0.0.1:11434 (zero-key local AI ready)\n");
    const auto sglang =
        text.find("  ✔ SGLang service detected on 127.0.0.1:30000 (zero-key local AI ready)\n");
    ASSERT_NE(ollama, std::string::npos);
    ASSERT_NE(sglang, std::string::npos);
    EXPECT_LT(ollama, sglang);
    EXPECT_EQ(text.find("vLLM"), std::string::npos);
    EXPECT_EQ(text.find("No local inference servers"), std::string::npos);
    EXPECT_TRUE(has_line(text, "  Status: ACTION RECOMMENDED (Score 75/100)"));
}

TEST_F(Doctor, GitEntryMayBeAFileAndWarningsAreListed) {
    workspace.write(".git", "gitdir: /elsewhere\n");
    substrate.governance_warnings = {"rule A quarantined", "rule B quarantined"};
    substrate.ruzedozev_detected = true;
    const auto text = report();
    EXPECT_TRUE(has_line(text, "  ✔ Git repository detected"));
    EXPECT_TRUE(
        has_line(text, "  ⚠ Quarantined Governance Rules: rule A quarantined; rule B quarantined"));
    EXPECT_NE(text.find("ruzedozev=opted-in)"), std::string::npos);
}

TEST_F(Doctor, ColouredSlugFieldCountsTheEscapeSequences) {
    Colour on(true);
    vars["ANTHROPIC_API_KEY"] = "sk-ant-0123456789";
    const auto text = report();
    // 9 name characters + 9 escape characters: no padding beyond the field, one space.
    EXPECT_NE(text.find(kEsc + "[36manthropic" + kEsc + "[0m active via ANTHROPIC_API_KEY"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Status: " + kEsc + "[32mEXCELLENT" + kEsc + "[0m (Grade A"),
              std::string::npos);
}

TEST(DoctorProbe, ConnectsToAListeningLoopbackPortOnly) {
    dz::plumbing::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener.valid());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto port = ntohs(address.sin_port);
    EXPECT_TRUE(cli::probe_loopback_port(port, cli::kLocalProbeTimeoutMs));
    listener.reset();
    EXPECT_FALSE(cli::probe_loopback_port(port, cli::kLocalProbeTimeoutMs));
}

TEST(DoctorProbe, DefaultPortTable) {
    const auto servers = cli::default_local_servers();
    ASSERT_EQ(servers.size(), 4u);
    const std::vector<std::pair<std::string, std::uint16_t>> expected{
        {"Ollama", 11434}, {"vLLM", 8000}, {"SGLang", 30000}, {"LM Studio", 1234}};
    for (std::size_t i = 0; i < servers.size(); ++i) {
        EXPECT_EQ(std::string(servers[i].name), expected[i].first);
        EXPECT_EQ(servers[i].port, expected[i].second);
    }
}

} // namespace
