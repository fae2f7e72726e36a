// ctest-labels: s04
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/context_inspector_commands.hpp"
#include "core/engine.hpp"
#include "core/engine_support.hpp"
#include "core/tool_specs.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "support/test_text.hpp"

namespace {

using dz::core::AgentEngine;
using dz::domain::types::AgentConfig;
using dz::testing::EngineHarness;
namespace catalog = dz::domain::types::provider_catalog_data;
using dz::testing::lines_of;

// Checks the text that the slash commands for tools, model, reasoning effort and provider answer
// with, and what they leave in the engine's configuration. Most tests build an engine from a
// harness, pass one argument string to the provider switcher and compare the reply word for word.
// State is then read back through a config snapshot, and the harness's list of built providers
// shows whether a switch constructed a new one. The listing renderers are also called directly
// with hand-made input, without an engine. The refusal text below is shared because the model and
// provider commands must word it identically.
constexpr std::string_view kRetired =
    "Provider 'antigravity' ('agy') is retired and disabled; switch to 'gemini' (GEMINI_API_KEY) instead.";

// The listing line of a route, found by its identifier column.
std::string listing_line(const std::string& listing, std::string_view slug) {
    // The header has no closing bracket followed by a space, so it is passed over and only route
    // rows can match.
    for (const auto& line : lines_of(listing)) {
        const auto open = line.find("] ");
        // The space added to the slug makes this a whole-word match: "openai" does not match a row
        // whose identifier merely starts with "openai". Starting the comparison two characters
        // past the bracket lands on the identifier's first letter.
        if (open != std::string::npos &&
            line.compare(open + 2, slug.size() + 1, std::string(slug) + " ") == 0) {
            return line;
        }
    }
    // Empty means the route has no row; callers use this both to require a row and to prove that
    // one is absent.
    return {};
}

// ---------------------------------------------------------------- /tools

TEST(ToolsListingTest, TagsPaddingAndHeading) {
    using dz::domain::types::ToolSpec;
    // Tools are deferred unless the third argument says otherwise, so only read_file below is a
    // core tool.
    auto spec = [](std::string_view name, std::string_view description, bool core = false) {
        ToolSpec s;
        s.name = name;
        s.description = description;
        s.core = core;
        return s;
    };
    // The name column is 26 characters wide. The 26-character name fits exactly, while the
    // 28-character one is printed whole and pushes its dash two columns to the right.
    const std::vector<ToolSpec> specs = {
        spec("read_file", "Reads a file.", true),
        spec("browser_open", "Opens a page."),
        spec("swarm_dispatch", "Starts specialists."),
        spec("a_tool_name_of_twenty_nine_x", "Long."),
        spec("exactly_twenty_six_chars_x", "Fits."),
    };
    // read_file is core and unlocked at once, and the expected row says CORE, so that tag takes
    // precedence. The order differs from the specs on purpose of the check: rows follow the specs,
    // not this list.
    const std::vector<std::string> unlocked = {"browser_open", "read_file"};
    // The active count of 3 differs from the two rows tagged CORE or UNLOCKED, which shows that
    // the heading prints the figures it is handed and does not recount them. Only "5 available"
    // comes from the number of specs.
    const std::string listing = dz::core::render_tools_listing(
        specs, unlocked, {.active_count = 3, .active_tokens = 1200, .full_tokens = 4800});
    const std::string expected =
        "Registered Built-in Tools (5 available · 3 active [1200t] / 4800t full):\n"
        "  [CORE]     read_file                  - Reads a file.\n"
        "  [UNLOCKED] browser_open               - Opens a page.\n"
        "  [DEFERRED] swarm_dispatch             - Starts specialists.\n"
        "  [DEFERRED] a_tool_name_of_twenty_nine_x - Long.\n"
        "  [DEFERRED] exactly_twenty_six_chars_x - Fits.";
    // An exact comparison also fixes that the last row ends without a newline.
    EXPECT_EQ(listing, expected);
}

TEST(ToolsListingTest, EngineListsTheBuiltinToolsWithTheSnapshotCounts) {
    EngineHarness harness;
    auto engine = harness.engine();
    const auto specs = dz::core::tool_specs::builtin_tool_specs();
    const dz::domain::types::ToolSpec* deferred = nullptr;
    // Iterating by reference matters: the pointer kept here must refer to the element inside
    // specs, which outlives the loop, and not to a loop copy.
    for (const auto& spec : specs) {
        if (!spec.core) {
            deferred = &spec;
            break;
        }
    }
    ASSERT_NE(deferred, nullptr);
    // Unlocking comes before both the snapshot and the rendering, so the two see the same set of
    // active tools and their counts can be compared.
    engine->tool_registry()->deferred_tools().touch_unlocked_lru(deferred->name);

    const auto snapshot = engine->context_inspector().snapshot("");
    const auto lines = lines_of(engine->context_inspector().render_tools_status());
    // One heading plus one row per tool. This has to be fatal, because the loop below indexes
    // lines[i + 1] without a further check.
    ASSERT_EQ(lines.size(), 1 + specs.size());
    EXPECT_EQ(lines[0],
              fmt::format("Registered Built-in Tools ({} available · {} active [{}t] / {}t full):",
                          specs.size(), snapshot.toolActiveCount, snapshot.toolSchemaTokens,
                          snapshot.toolFullSchemaTokens));
    std::size_t core = 0, unlocked = 0, deferred_count = 0;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        // Row i + 1 belongs to spec i, so the name check also verifies that the listing keeps the
        // registry order.
        const std::string& line = lines[i + 1];
        EXPECT_TRUE(line.contains(std::string(specs[i].name))) << line;
        // A row with an unexpected tag is counted nowhere, which makes one of the totals after the
        // loop fall short.
        if (line.starts_with("  [CORE]     ")) {
            ++core;
        } else if (line.starts_with("  [UNLOCKED] ")) {
            ++unlocked;
        } else if (line.starts_with("  [DEFERRED] ")) {
            ++deferred_count;
        }
    }
    EXPECT_EQ(core, dz::core::tool_specs::kCoreToolCount);
    EXPECT_EQ(unlocked, 1u);
    // One deferred tool was unlocked above and moved to the UNLOCKED count, hence one fewer than
    // the constant.
    EXPECT_EQ(deferred_count, dz::core::tool_specs::kDeferredToolCount - 1);
}

// ---------------------------------------------------------------- /model

TEST(ModelCommandTest, EmptyArgumentDescribesTheActiveModel) {
    EngineHarness harness;
    auto engine = harness.engine();
    // An argument of spaces only counts as empty, so the command reports and does not try to set a
    // blank model.
    EXPECT_EQ(
        engine->provider_switcher().inspect_or_switch_model("  "),
        "Active model: gpt-6-luna (family: openai_reasoning, profile: standard, provider: openai, "
        "fallback: Some(\"gpt-6-luna\"))");

    AgentConfig config = EngineHarness::config();
    // Clearing the optional covers the other form of the last field: None without quotes, against
    // Some("...") when a fallback is set.
    config.fallback_model.reset();
    EXPECT_TRUE(harness.engine(config)->provider_switcher().inspect_or_switch_model("").ends_with(
        "fallback: None)"));
}

TEST(ModelCommandTest, ModelNamesWithColonsAreSetWhole) {
    struct Case {
        std::string argument;
        std::string model;
        std::string reply;
    };
    // Text before a colon selects a provider only if it names a known one and a model follows.
    // "qwen2.5-coder" is no provider, so the colon stays part of the model name; " openai: " is
    // trimmed to "openai:" and stored like that.
    const std::vector<Case> cases = {
        {"qwen2.5-coder:14b", "qwen2.5-coder:14b",
         "Switched active model to: qwen2.5-coder:14b (family: general, profile: standard, KV-prefix repin "
         "declared)"},
        // A known provider with nothing after the colon is no provider switch.
        {" openai: ", "openai:",
         "Switched active model to: openai: (family: general, profile: standard, KV-prefix repin declared)"},
        // Without a colon a retired route's name is just a model name.
        {"antigravity", "antigravity",
         "Switched active model to: antigravity (family: general, profile: standard, KV-prefix repin declared)"},
    };
    for (const auto& c : cases) {
        // A new harness per case keeps one case's model switch from becoming the starting state of
        // the next.
        EngineHarness harness;
        auto engine = harness.engine();
        EXPECT_EQ(engine->provider_switcher().inspect_or_switch_model(c.argument), c.reply)
            << c.argument;
        const AgentConfig config = engine->config_snapshot();
        EXPECT_EQ(config.model, c.model) << c.argument;
        EXPECT_EQ(config.provider, "openai") << c.argument;
        EXPECT_TRUE(harness.built().empty()) << c.argument;  // the provider is not rebuilt
    }
}

TEST(ModelCommandTest, AutoInAnyCaseEnablesRouting) {
    // The three spellings cover lower case, upper case, and mixed case with surrounding spaces.
    for (std::string_view argument : {"auto", "AUTO", " Auto "}) {
        EngineHarness harness;
        auto engine = harness.engine();
        const std::string reply = engine->provider_switcher().inspect_or_switch_model(argument);
        // Only the start and end of the reply are fixed, leaving the strong tier's model name
        // open.
        EXPECT_TRUE(reply.starts_with(
            "Enabled `/model auto` same-provider routing on 'openai' (strong tier -> "))
            << reply;
        EXPECT_TRUE(reply.ends_with(", fast tier -> fast model).")) << reply;
        // Prefix and suffix would both still match if the strong model's name were empty; this
        // rules out that gap.
        EXPECT_FALSE(reply.contains("strong tier -> ,")) << reply;
        // The stored value is the lower-case word whichever spelling was typed.
        EXPECT_EQ(engine->config_snapshot().model, "auto");
    }
}

TEST(ModelCommandTest, ProviderAndModelSwitchTogether) {
    EngineHarness harness;
    auto engine = harness.engine();
    // Spaces around the colon are dropped, and the alias "claude" is resolved to the canonical
    // route "anthropic", which is what the reply and the configuration show.
    EXPECT_EQ(engine->provider_switcher().inspect_or_switch_model("claude : claude-x"),
              "Switched active provider & model to: anthropic / claude-x (endpoint: "
              "https://api.anthropic.com, "
              "KV-prefix repin declared)");
    const AgentConfig config = engine->config_snapshot();
    EXPECT_EQ(config.provider, "anthropic");
    EXPECT_EQ(config.model, "claude-x");
    // Changing the provider constructs exactly one new provider object, whereas a change of model
    // alone constructs none.
    ASSERT_EQ(harness.built().size(), 1u);
}

TEST(ModelCommandTest, RetiredProviderIsRefusedAndNothingChanges) {
    EngineHarness harness;
    auto engine = harness.engine();
    const AgentConfig before = engine->config_snapshot();
    // The colon is what makes this a provider request: "agy" is looked up as a route and refused,
    // even though a bare "antigravity" is accepted as a model name.
    EXPECT_EQ(engine->provider_switcher().inspect_or_switch_model("agy:gemini-3-pro"), kRetired);
    // Comparing the entire configuration catches a partial switch, such as a model stored before
    // the provider was refused.
    EXPECT_EQ(engine->config_snapshot(), before);
    EXPECT_TRUE(harness.built().empty());
}

// ---------------------------------------------------------------- /reasoning

TEST(ReasoningCommandTest, RepliesAndStoredEfforts) {
    struct Case {
        std::string argument;
        std::string reply;
        std::optional<std::string> stored;
    };
    // Several spellings fold into one stored value: "X-High" becomes "xhigh", "balanced" becomes
    // "medium" and "minimal" becomes "low". "off" and "default" are not the same: the first stores
    // "none", which disables thinking, the second empties the optional so that the model or
    // provider decides.
    const std::vector<Case> cases = {
        {"high", "Reasoning effort set to 'high' for subsequent turns.", "high"},
        {"X-High", "Reasoning effort set to 'xhigh' for subsequent turns.", "xhigh"},
        {"balanced", "Reasoning effort set to 'medium' for subsequent turns.", "medium"},
        {"minimal", "Reasoning effort set to 'low' for subsequent turns.", "low"},
        {"off", "Reasoning effort set to 'none' (thinking disabled) for subsequent turns.", "none"},
        {"default", "Reasoning effort cleared (using model/provider default).", std::nullopt},
        {"bogus",
         "Invalid reasoning effort 'bogus'. Expected one of: default, none/off, low, medium, high, xhigh.",
         "medium"},  // unchanged
    };
    for (const auto& c : cases) {
        EngineHarness harness;
        auto engine = harness.engine();
        // Starting from a set effort makes clearing visible for "default" and shows that the
        // rejected "bogus" leaves the old value in place.
        engine->set_reasoning_effort("medium");
        EXPECT_EQ(engine->provider_switcher().inspect_or_switch_reasoning(c.argument), c.reply)
            << c.argument;
        EXPECT_EQ(engine->config_snapshot().reasoning_effort, c.stored) << c.argument;
    }
}

TEST(ReasoningCommandTest, EmptyArgumentShowsTheEffortOrDefault) {
    EngineHarness harness;
    auto engine = harness.engine();
    // With no effort stored the reply says "default"; the same query below, after setting one,
    // shows the stored word.
    EXPECT_EQ(engine->provider_switcher().inspect_or_switch_reasoning(""),
              "Active reasoning effort: default (options: default | none/off | low | medium | high "
              "| xhigh)");
    engine->set_reasoning_effort("high");
    EXPECT_EQ(engine->provider_switcher().inspect_or_switch_reasoning("  "),
              "Active reasoning effort: high (options: default | none/off | low | medium | high | "
              "xhigh)");
}

// ---------------------------------------------------------------- /provider list

TEST(ProviderListingTest, ListInAnyCaseListsEveryLiveRoute) {
    EngineHarness harness;
    auto engine = harness.engine();
    // "all" is a synonym of "list", and both case and outer spaces are ignored.
    for (std::string_view argument : {"list", "LIST", " all "}) {
        const std::string listing =
            engine->provider_switcher().inspect_or_switch_provider(argument);
        const auto lines = lines_of(listing);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "Supported Riveruvu Providers (65 canonical routes):");
        // The heading holds the number as text, so the row count is checked separately against the
        // constant; a route added without updating both breaks one of the two checks.
        EXPECT_EQ(lines.size(), 1 + dz::core::kSupportedRouteCount);
        EXPECT_FALSE(listing.ends_with("\n"));
        // A retired route is still recognised by the switch commands but must not be offered in
        // the listing.
        EXPECT_EQ(listing_line(listing, "antigravity"), "");
    }
    EXPECT_EQ(catalog::listed_provider_count(), dz::core::kSupportedRouteCount);
}

TEST(ProviderListingTest, ColumnsAndMarker) {
    EngineHarness harness;
    AgentConfig config = EngineHarness::config();
    // The user's key belongs to the configured provider alone: openai becomes READY while
    // anthropic stays unready.
    config.api_key = "sk-user";
    const std::string listing =
        harness.engine(config)->provider_switcher().inspect_or_switch_provider("list");
    // The marker takes the place of one of three leading spaces, so active and inactive rows line
    // up. Identifiers are padded to 20 characters and wire names to 18.
    EXPECT_EQ(listing_line(listing, "openai"),
              " ▸ [READY] openai               chat_completions   model=gpt-6-luna                 "
              "env=OPENAI_API_KEY");
    EXPECT_EQ(listing_line(listing, "anthropic"),
              "   [  -- ] anthropic            anthropic_messages model=claude-sonnet-5.5          "
              "env=ANTHROPIC_API_KEY");
    // A longer identifier is not cut.
    EXPECT_TRUE(
        listing_line(listing, "claude-subscription-directsdk-experimental")
            .starts_with(
                "   [  -- ] claude-subscription-directsdk-experimental anthropic_messages model="));
}

TEST(ProviderListingTest, ReadinessUnderAnInjectedEnvironment) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> process_env;
        std::map<std::string, std::string> stored_keys;
        std::string slug;
        std::string label;
    };
    // A credential may come from either environment variable or from the stored keys, but blank or
    // non-UTF-8 values count as absent. Routes that need no key show LOCAL, and a key that happens
    // to be set does not turn them into READY. Being the configured provider does not make a route
    // ready either.
    const std::vector<Case> cases = {
        {"variable set", {{"ANTHROPIC_API_KEY", "sk-ant"}}, {}, "anthropic", "READY"},
        {"second variable set", {{"ANTHROPIC_AUTH_TOKEN", "tok"}}, {}, "anthropic", "READY"},
        {"nothing set", {}, {}, "anthropic", "  -- "},
        {"variable of spaces only", {{"ANTHROPIC_API_KEY", "   "}}, {}, "anthropic", "  -- "},
        {"variable not UTF-8", {{"ANTHROPIC_API_KEY", "\xff\xfe"}}, {}, "anthropic", "  -- "},
        {"stored key", {}, {{"anthropic", "sk-stored"}}, "anthropic", "READY"},
        {"blank stored key", {}, {{"anthropic", "  "}}, "anthropic", "  -- "},
        {"local route", {}, {}, "ollama", "LOCAL"},
        {"local route with a key", {{"OLLAMA_API_KEY", "k"}}, {{"ollama", "k"}}, "ollama", "LOCAL"},
        {"route without key", {}, {}, "custom", "LOCAL"},
        {"configured provider without key", {}, {}, "openai", "  -- "},
    };
    for (const auto& c : cases) {
        EngineHarness harness;
        // The injected variables are put in place before the engine is created and asked for its
        // listing.
        harness.process_env = c.process_env;
        AgentConfig config = EngineHarness::config();
        config.provider_keys = c.stored_keys;
        const std::string listing =
            harness.engine(config)->provider_switcher().inspect_or_switch_provider("list");
        const std::string line = listing_line(listing, c.slug);
        // A missing row is reported as such here, instead of as a wrong label in the next check.
        ASSERT_FALSE(line.empty()) << c.name;
        // Labels are five characters wide, so "  -- " carries its own padding between the
        // brackets.
        EXPECT_TRUE(line.contains("[" + c.label + "] ")) << c.name << ": " << line;
    }
}

TEST(ProviderListingTest, RendersWithoutAnEngine) {
    AgentConfig config = EngineHarness::config();
    config.provider = "gemini";
    // The lookup function answers for a single variable, so the result does not depend on the
    // machine's real environment. gemini is therefore READY through GOOGLE_API_KEY and openai is
    // not.
    const dz::core::CredentialEnvironment environment(
        [](const std::string& name) -> std::optional<std::string> {
            if (name == "GOOGLE_API_KEY") return "g-key";
            return std::nullopt;
        });
    const std::string listing = dz::core::render_providers_listing(config, environment);
    EXPECT_TRUE(listing.starts_with("Supported Riveruvu Providers (65 canonical routes):\n"));
    EXPECT_TRUE(listing_line(listing, "gemini").starts_with(" ▸ [READY] gemini "));
    EXPECT_TRUE(listing_line(listing, "openai").starts_with("   [  -- ] openai "));
}

// ---------------------------------------------------------------- /provider status

TEST(ProviderStatusTest, ShowsTheConfiguredRoute) {
    EngineHarness harness;
    AgentConfig config = EngineHarness::config();
    config.api_key = "sk-user";
    config.fallback_providers = {"anthropic", "deepseek:deepseek-chat"};
    config.reasoning_effort = "high";
    config.base_url = "https://user:pw@api.openai.com/v1?key=secret";
    auto engine = harness.engine(config);
    const std::string expected =
        "Active provider: openai (OpenAI API)\n"
        "  Model      : gpt-6-luna\n"
        "  Wire       : chat_completions\n"
        "  Endpoint   : https://api.openai.com\n"
        "  Reasoning  : high\n"
        "  Fallbacks  : anthropic -> deepseek:deepseek-chat\n"
        "  Credential : configured";
    EXPECT_EQ(engine->provider_switcher().inspect_or_switch_provider(""), expected);
    // The explicit word, in any case and with spaces around it, gives the same text as the empty
    // argument.
    EXPECT_EQ(engine->provider_switcher().inspect_or_switch_provider(" STATUS "), expected);
}

TEST(ProviderStatusTest, UnknownProviderIsCustomAndMissingAKey) {
    EngineHarness harness;
    AgentConfig config = EngineHarness::config();
    // A name outside the catalogue is still displayed, labelled Custom/Scripted in place of a
    // catalogue title.
    config.provider = "my-gateway";
    config.base_url = "https://gw.example/v1/messages";
    config.api_key.reset();
    const auto lines =
        lines_of(harness.engine(config)->provider_switcher().inspect_or_switch_provider("status"));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Active provider: my-gateway (Custom/Scripted)");
    // The path is cut here as well, leaving scheme and host.
    EXPECT_EQ(lines[3], "  Endpoint   : https://gw.example");
    EXPECT_EQ(lines[4], "  Reasoning  : default");
    EXPECT_EQ(lines[5], "  Fallbacks  : none");
    EXPECT_EQ(lines[6], "  Credential : missing");
}

TEST(ProviderStatusTest, CredentialAndWireFollowTheRoute) {
    EngineHarness harness;
    AgentConfig config = EngineHarness::config();
    config.provider = "ollama";
    config.api_key.reset();
    config.wire_dialect = "anthropic";  // a valid override wins in the status
    const auto lines =
        lines_of(harness.engine(config)->provider_switcher().inspect_or_switch_provider("status"));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Active provider: ollama (Ollama (Local))");
    EXPECT_EQ(lines[2], "  Wire       : anthropic_messages");
    // A local route does not report "missing" although the key was reset above, because it needs
    // none.
    EXPECT_EQ(lines[6], "  Credential : local (no key required)");
}

// ---------------------------------------------------------------- /provider fallback

TEST(ProviderFallbackTest, ChainReplies) {
    struct Case {
        std::string argument;
        std::string reply;
        std::vector<std::string> chain;
    };
    // The chain in place before each command runs; only the bare "fallback", which just reports,
    // should leave it as it is.
    const std::vector<std::string> kept = {"anthropic"};
    const std::vector<Case> cases = {
        {"fallback anthropic, deepseek",
         "Updated fallback provider chain -> anthropic -> deepseek",
         {"anthropic", "deepseek"}},
        {"fallback antigravity:gemini-3-pro,openai",
         "Updated fallback provider chain -> openai",
         {"openai"}},
        {"fallback agy openai:gpt-x",
         "Updated fallback provider chain -> openai:gpt-x",
         {"openai:gpt-x"}},
        {"fallback Anthropic\u3000nowhere-known",
         "Updated fallback provider chain -> Anthropic -> nowhere-known",
         {"Anthropic", "nowhere-known"}},
        {"fallback ,,,", "Updated fallback provider chain -> ", {}},
        {"fallbacks gemini", "Updated fallback provider chain -> gemini", {"gemini"}},
        {"fallback CLEAR", "Cleared fallback provider chain.", {}},
        {"fallback off", "Cleared fallback provider chain.", {}},
        {"fallback None", "Cleared fallback provider chain.", {}},
        {"fallback", "Fallback provider chain: anthropic", kept},
    };
    for (const auto& c : cases) {
        EngineHarness harness;
        auto engine = harness.engine();
        // Without this starting chain, the cases that end in an empty chain would pass even if the
        // command did nothing.
        engine->set_fallback_providers(kept);
        EXPECT_EQ(engine->provider_switcher().inspect_or_switch_provider(c.argument), c.reply)
            << c.argument;
        EXPECT_EQ(engine->config_snapshot().fallback_providers, c.chain) << c.argument;
    }
}

TEST(ProviderFallbackTest, EmptyChainNamesHowToSetOne) {
    EngineHarness harness;
    auto engine = harness.engine();
    // Trailing spaces do not count as a chain to set, so this remains a query.
    EXPECT_EQ(engine->provider_switcher().inspect_or_switch_provider("fallback  "),
              "Fallback provider chain: none (set via `/provider fallback anthropic,deepseek` or "
              "`clear`).");
}

TEST(ProviderFallbackTest, CapitalisedWordIsAProviderName) {
    EngineHarness harness;
    auto engine = harness.engine();
    engine->set_fallback_providers({"anthropic"});
    const std::string reply =
        engine->provider_switcher().inspect_or_switch_provider("Fallback openai");
    // Unlike "LIST" and "STATUS", the word "fallback" must be lower case; capitalised, it is
    // looked up as a route and fails, and the chain stays untouched.
    EXPECT_TRUE(reply.starts_with("Unknown provider 'Fallback'.")) << reply;
    EXPECT_EQ(engine->config_snapshot().fallback_providers, std::vector<std::string>{"anthropic"});
}

// ---------------------------------------------------------------- /provider <route>

TEST(ProviderSwitchCommandTest, KnownRouteSwitches) {
    EngineHarness harness;
    harness.process_env = {{"ANTHROPIC_API_KEY", "sk-ant"}};
    auto engine = harness.engine();
    // The first word is the route or its alias and the second the model, separated by a space here
    // where the model command uses a colon.
    EXPECT_EQ(
        engine->provider_switcher().inspect_or_switch_provider("claude claude-x"),
        "Switched provider -> anthropic (model: claude-x, wire: anthropic_messages, endpoint: "
        "https://api.anthropic.com, key: configured)");
    EXPECT_EQ(engine->config_snapshot().provider, "anthropic");

    // A second harness without variables shows that a missing key does not block the switch; it is
    // only reported as "unset". With no model given, the route's own default is used.
    EngineHarness bare;
    auto other = bare.engine();
    EXPECT_EQ(other->provider_switcher().inspect_or_switch_provider("gemini"),
              "Switched provider -> gemini (model: gemini-4-carbon, wire: google_gemini, endpoint: "
              "https://generativelanguage.googleapis.com, key: unset)");
}

TEST(ProviderSwitchCommandTest, CustomInAnyCaseSwitches) {
    EngineHarness harness;
    auto engine = harness.engine();
    const std::string reply = engine->provider_switcher().inspect_or_switch_provider("CUSTOM");
    // The reply is compared only up to the wire name, so the endpoint and key parts are left open.
    EXPECT_TRUE(
        reply.starts_with("Switched provider -> custom (model: gpt-5.4, wire: chat_completions"))
        << reply;
    EXPECT_EQ(engine->config_snapshot().provider, "custom");
}

TEST(ProviderSwitchCommandTest, RetiredAndUnknownRoutesChangeNothing) {
    struct Case {
        std::string argument;
        std::string reply;
    };
    // A near miss such as "anthropc", one letter short, gets a suggestion, while a name resembling
    // no route gets only the pointer to the list. Retired routes are refused with or without a
    // model after them.
    const std::vector<Case> cases = {
        {"agy", std::string(kRetired)},
        {"antigravity gemini-3-pro", std::string(kRetired)},
        {"anthropc",
         "Unknown provider 'anthropc'. Did you mean 'anthropic'? Run `/provider anthropic` or "
         "`/provider list` (65 supported providers)."},
        {"zzzqqqxxx",
         "Unknown provider 'zzzqqqxxx'. Run `/provider list` to inspect all 65 supported providers."},
    };
    for (const auto& c : cases) {
        EngineHarness harness;
        auto engine = harness.engine();
        const AgentConfig before = engine->config_snapshot();
        EXPECT_EQ(engine->provider_switcher().inspect_or_switch_provider(c.argument), c.reply)
            << c.argument;
        // A failed command must leave the whole configuration as it was and construct no provider.
        EXPECT_EQ(engine->config_snapshot(), before) << c.argument;
        EXPECT_TRUE(harness.built().empty()) << c.argument;
    }
}

TEST(FallbackTokensTest, SplitsOnCommasAndUnicodeSpace) {
    using V = std::vector<std::string>;
    EXPECT_EQ(dz::core::fallback_provider_tokens(" a,b\tc\u00a0d ,, "), (V{"a", "b", "c", "d"}));
    // The retired check ignores case and looks at the part before the colon, so "AGY:x" is dropped
    // too.
    EXPECT_EQ(dz::core::fallback_provider_tokens("AGY:x, antigravity"), V{});
    // An unrecognised provider passes through with its model attached; splitting does not validate
    // names.
    EXPECT_EQ(dz::core::fallback_provider_tokens("unknown:model"), V{"unknown:model"});
}

} // namespace
