// ctest-labels: s04
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/context_inspector.hpp"
#include "core/context_inspector_support.hpp"
#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/provider_route_env.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/utf8.hpp"
#include "support/test_text.hpp"

namespace {

using dz::core::ContextSnapshot;
using dz::core::estimate_tokens;
using dz::core::render_context_box;
using dz::core::render_input_budget_bar;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::domain::types::ExecutionPosture;
using dz::testing::EngineHarness;
using dz::testing::split_at_newlines;

// Checks the texts made from an engine's context: the request manifest, the context HUD and the
// prompt inspector. Engine-based tests pass the argument a user would type and either parse the
// JSON output or split the boxed form into lines. Tests of pure rendering use the hand-made
// sample_snapshot() instead, so each number in the expected text is known. Several tests also
// verify that a preview leaves the session, the unlocked tools and the held system prompt as they
// were. The three views read their arguments by different rules, so a change to one parser should
// not be copied blindly to the others.
class ContextViewsTest : public dz::testing::ContextInspectorTest {};

// Returns a null value after a failed parse instead of dereferencing an empty optional. The check
// is EXPECT because gtest's ASSERT macros can't be used in a function that returns a value. The
// offending text is printed with the failure.
nlohmann::json parse(const std::string& text) {
    auto value = dz::plumbing::json::parse_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : nlohmann::json();
}

// ---------------------------------------------------------------- request manifest

TEST_F(ContextViewsTest, ManifestJsonArgumentsAndTheHumanForm) {
    // One engine serves all rows, so a prompt that stayed in the session would raise the message
    // count of later rows.
    auto e = engine();
    struct Case {
        const char* argument;
        bool json;
        std::uint64_t messages;  // the system message, plus the prompt when there is one
    };
    // The JSON switch is "json" or "--json", trimmed, in lower case and as a whole word. "JSON"
    // and "--jsonx" are therefore prompts and count as a second message. Text after the switch is
    // the prompt, so "--json  fix the bug " gives JSON with two messages.
    const std::vector<Case> cases = {
        {"", false, 1},        {"   ", false, 1},         {"--json", true, 1},
        {" json ", true, 1},   {"JSON", false, 2},        {"--json  fix the bug ", true, 2},
        {"--jsonx", false, 2}, {"fix the bug", false, 2},
    };
    for (const auto& c : cases) {
        const std::string out = e->context_inspector().render_request_manifest(c.argument);
        if (c.json) {
            const auto value = parse(out);
            EXPECT_EQ(value["schema"], "vaveviv.request_manifest/v1") << c.argument;
            EXPECT_EQ(value["messageCount"], c.messages) << c.argument;
            // Checked on the raw text, because nlohmann::json sorts object keys and the parsed
            // value no longer shows which member came first or how it was indented.
            EXPECT_TRUE(out.starts_with("{\n  \"schema\"")) << c.argument;
        } else {
            const auto lines = split_at_newlines(out);
            // Fatal, because lines[7] is read below.
            ASSERT_EQ(lines.size(), 9u) << c.argument;
            EXPECT_TRUE(lines[0].starts_with(
                "┌─ DOVOZAD-UDIZA Request Manifest (vaveviv.request_manifest/v1) "));
            EXPECT_EQ(lines[7], "│ Messages        : " + std::to_string(c.messages) + " total")
                << c.argument;
        }
    }
}

TEST_F(ContextViewsTest, ManifestJsonCarriesRouteAndASignedHeadroom) {
    auto e = engine();
    const auto value = parse(e->context_inspector().render_request_manifest("--json"));
    EXPECT_EQ(value["provider"], "openai");
    EXPECT_EQ(value["posture"], "accept_edits");
    EXPECT_EQ(value["prefixStatus"], "uninitialized");
    EXPECT_EQ(value["contextWindowTokens"], 128000);
    EXPECT_TRUE(value["headroomTokens"].is_number_integer());
    // The manifest measures headroom against the whole window of 128000, unlike the snapshot,
    // which first takes off the output reserve and the margin. The two values are not
    // interchangeable.
    EXPECT_EQ(value["headroomTokens"].get<std::int64_t>(),
              128000 - value["estimatedInputTokens"].get<std::int64_t>());
    // Without a configured effort the member is left out altogether; it isn't written as null.
    EXPECT_FALSE(value.contains("reasoningEffort"));

    e->set_reasoning_effort("high");
    EXPECT_EQ(parse(e->context_inspector().render_request_manifest("json"))["reasoningEffort"],
              "high");
    // The human form carries the effort at the end of its second line. The same engine is used, so
    // the setting is picked up by the next preview without a new engine.
    EXPECT_TRUE(split_at_newlines(e->context_inspector().render_request_manifest(""))[1].ends_with(
        " · effort=high"));
}

// The preview names the route the HTTP provider will take, by the rule it sends by: with no
// key on the OpenAI API's own endpoint and an account signed in, the account's route; with a
// key (from the workspace `.env`, say), the API route and where the key came from.
TEST_F(ContextViewsTest, ManifestNamesTheRouteATurnTakesAndWhereItsKeyComesFrom) {
    struct Case {
        const char* name;
        std::optional<std::string> key;
        std::optional<std::string> key_source;
        std::string base_url;
        bool signed_in;
        const char* provider;
        const char* dialect;
        const char* key_said;
    };
    const std::string api(dz::domain::types::kDefaultOpenAiBaseUrl);
    // The account's route needs three things at once: no key, the default endpoint and a signed-in
    // account. Each of the other rows breaks one of them: the first has a key, "nothing" has no
    // account, and "own endpoint" has another base URL. The last two also differ in what they say
    // about the missing key, since an account could only help on the default endpoint.
    const std::vector<Case> cases = {
        {"dotenv key", "sk-dotenv", "OPENAI_API_KEY in the workspace .env", api, true, "openai", "chat_completions",
         "OPENAI_API_KEY in the workspace .env"},
        {"account", std::nullopt, std::nullopt, api, true, "openai-codex", "openai_responses",
         "the signed-in ChatGPT account"},
        {"nothing", std::nullopt, std::nullopt, api, false, "openai", "chat_completions",
         "none (no key and no ChatGPT account signed in)"},
        {"own endpoint", std::nullopt, std::nullopt, "http://127.0.0.1:8000/v1", true, "openai", "chat_completions",
         "none"},
    };
    for (const auto& c : cases) {
        auto cfg = EngineHarness::config();
        cfg.api_key = c.key;
        cfg.api_key_source = c.key_source;
        cfg.base_url = c.base_url;
        auto services = h_.turn_services();
        // The lambda captures its own copy of the flag, so the callable moved into the engine
        // doesn't refer back to the table row.
        services.chatgpt_account_signed_in = [signed_in = c.signed_in] { return signed_in; };
        // The engine is created directly, not through the fixture's engine(), because the changed
        // services have to be handed over at creation.
        auto e = dz::core::AgentEngine::create(dz::testing::fresh_root(), cfg,
                                               std::make_shared<dz::testing::FakeLlmProvider>("openai"),
                                               std::move(services));
        const auto value = parse(e->context_inspector().render_request_manifest("--json"));
        EXPECT_EQ(value["provider"], c.provider) << c.name;
        EXPECT_EQ(value["wireDialect"], c.dialect) << c.name;
        EXPECT_EQ(value["keySource"], c.key_said) << c.name;
        // Asks the routing function itself with the same config and flag. The preview and the rule
        // must agree, or the manifest would announce a route the turn doesn't take.
        const auto route = dz::core::route_in_use(cfg, c.signed_in);
        EXPECT_EQ(route.provider, c.provider) << c.name;
        EXPECT_EQ(route.key_source, c.key_said) << c.name;
        // Searches within the line, since other parts such as the effort may follow the key.
        EXPECT_NE(split_at_newlines(e->context_inspector().render_request_manifest(""))[1].find(
                      std::string(" · key: ") + c.key_said),
                  std::string::npos)
            << c.name;
    }
}

TEST_F(ContextViewsTest, ManifestResolvesTheWireDialect) {
    struct Case {
        const char* provider;
        const char* base_url;
        std::optional<std::string> override_text;
        const char* dialect;
    };
    // An explicit dialect wins over the provider, as in the third row. A text that names no
    // dialect is ignored, and the route decides as if it were not set. For an unknown provider the
    // address decides: a path ending in /messages means the Anthropic dialect, anything else shown
    // here means chat completions.
    const std::vector<Case> cases = {
        {"openai", "https://api.openai.com/v1", std::nullopt, "chat_completions"},
        {"anthropic", "https://api.anthropic.com/v1", std::nullopt, "anthropic_messages"},
        {"openai", "https://api.openai.com/v1", "anthropic", "anthropic_messages"},
        {"openai", "https://api.openai.com/v1", "no such dialect", "chat_completions"},
        {"my-gateway", "http://127.0.0.1:9999/v1", std::nullopt, "chat_completions"},
        {"my-gateway", "http://127.0.0.1:9999/v1/messages", std::nullopt, "anthropic_messages"},
    };
    for (const auto& c : cases) {
        auto cfg = EngineHarness::config();
        cfg.provider = c.provider;
        cfg.base_url = c.base_url;
        cfg.wire_dialect = c.override_text;
        const auto m = engine(cfg)->context_inspector().request_manifest("");
        EXPECT_EQ(m.wireDialect, c.dialect) << c.provider << " " << c.override_text.value_or("-");
        // The override changes how the request is written, not whom it names: the provider stays
        // as configured.
        EXPECT_EQ(m.provider, c.provider);
    }
}

TEST_F(ContextViewsTest, ManifestComposesWithThePostureAuthorityAndChangesNothing) {
    struct Case {
        std::optional<ExecutionPosture> posture;
        std::uint8_t authority;
    };
    for (const auto& c :
         {Case{std::nullopt, 3}, Case{ExecutionPosture::Ask, 3}, Case{ExecutionPosture::Plan, 4},
          Case{ExecutionPosture::AutoReview, 0}, Case{ExecutionPosture::FullAccess, 0}}) {
        // Each row needs an untouched engine, both for its posture and for the checks at the end
        // of the loop that nothing was changed.
        auto e = engine();
        if (c.posture) e->set_posture(*c.posture);
        const auto m = e->context_inspector().request_manifest("click the gui button");
        // The system hash covers the prompt alone, without tool schemas, so a mismatch here points
        // to the authority or the prompt's content.
        EXPECT_EQ(m.prefixFingerprint.systemHash,
                  dz::plumbing::fnv1a_32_hex(rendered_prompt(*e, c.authority)))
            << int(c.authority);
        // in_force() resolves a missing posture to the default, so the row without one is compared
        // with a real wire name.
        EXPECT_EQ(m.posture, ExecutionPosture::in_force(c.posture).wire_name());
        // Composition attaches the prompt as the last user message and the keyword unlocks
        // nothing.
        EXPECT_EQ(m.messageCount, 2u);
        // The word in the prompt makes the tool active for this request, while the registry's
        // unlocked list stays empty. A preview that committed its selection would fail on the next
        // line.
        EXPECT_NE(std::ranges::find(m.activeTools, "computer_use"), m.activeTools.end());
        EXPECT_TRUE(e->tool_registry()->deferred_tools().unlocked_tools().empty());
        // The one message is the configured system message. The manifest counted two, so the
        // prompt was added to the composed request and not to the session.
        EXPECT_EQ(dz::core::EngineLocks::with_session(
                      *e, [](dz::core::SessionStore& s) { return s.active_messages().size(); }),
                  1u);
        EXPECT_EQ(e->prefix_status_label(), "uninitialized");
        // Composing the preview must not fill the prompt cache either, since a later turn would
        // then start from a prompt that a preview had fixed.
        EXPECT_FALSE(dz::core::EngineLocks::with_cached_system_prompt(
            *e, [](std::optional<std::string>& p) { return p.has_value(); }));
    }
}

TEST_F(ContextViewsTest, ManifestUsesTheHeldSystemPromptAndRedactsItsPreview) {
    auto e = engine();
    // The token is assembled at run time from a prefix and 36 repeated letters, which is enough
    // for the redaction to recognize it.
    const std::string secret = "ghp_" + std::string(36, 'Q');
    dz::core::EngineLocks::with_cached_system_prompt(
        *e, [&](std::optional<std::string>& p) { p = "held prompt " + secret; });
    const auto m = e->context_inspector().request_manifest("");
    // The fingerprint is taken from the held text as it stands, secret included, while the preview
    // shows it redacted. Hashing the redacted text would no longer identify the prompt that is
    // held.
    EXPECT_EQ(m.prefixFingerprint.systemHash, dz::plumbing::fnv1a_32_hex("held prompt " + secret));
    EXPECT_TRUE(m.redactedSystemPreview.starts_with("held prompt [REDACTED"));
    EXPECT_EQ(m.redactedSystemPreview.find(secret), std::string::npos);
}

// ---------------------------------------------------------------- context HUD

TEST(ContextHudBar, TwentyCellsRoundedHalfAwayFromZero) {
    struct Case {
        double pct;
        std::size_t filled;
    };
    // A cell stands for 5 percent. 2.4 is 0.48 cells and gives 0, 2.5 is exactly half a cell and
    // gives 1; rounding half to even would give 0 there. 97.5 is 19.5 cells and fills the bar.
    // Values outside the range are clamped: 172.8 stays at 20 cells, and -3.0 stays at 0.
    for (const auto& c :
         {Case{0.0, 0}, Case{2.4, 0}, Case{2.5, 1}, Case{7.4, 1}, Case{7.5, 2}, Case{50.0, 10},
          Case{97.4, 19}, Case{97.5, 20}, Case{100.0, 20}, Case{172.8, 20}, Case{-3.0, 0}}) {
        EXPECT_EQ(render_input_budget_bar(c.pct),
                  dz::plumbing::utf8::repeated("█", c.filled) + dz::plumbing::utf8::repeated("░", 20 - c.filled))
            << c.pct;
    }
}

// A snapshot with fixed numbers that agree with each other. Tests change their own copy. Fields
// not set here keep their defaults, which the box shows as "no", "none" or 0.
ContextSnapshot sample_snapshot() {
    ContextSnapshot s;
    s.profile = "standard";
    s.modelName = "gpt-6-luna";
    s.modelFamily = "openai_reasoning";
    s.provider = "openai";
    s.posture = "accept_edits";
    s.billingEstimate = "$0.0100";
    s.cachePrefixHash = "0badf00d";
    s.prefixPinStatus = "stable";
    s.staticPrefixTokens = 1200;
    s.dynamicWorkspaceTokens = 345;
    s.toolActiveCount = 9;
    s.toolTotalCount = 31;
    s.toolSchemaTokens = 2000;
    s.toolFullSchemaTokens = 6000;
    s.memoryEntries = 3;
    s.memoryTokens = 40;
    s.historyMessages = 12;
    s.rollingSummaries = 1;
    s.historyTokens = 900;
    s.contextWindowTokens = 128000;
    s.availableInputTokens = 4485;
    // The sum of the parts: 1200 + 345 + 2000 + 40 + 900 = 4485. It equals the available input,
    // hence 100 percent and a headroom of 0, and four fifths of it is the trigger of 3588.
    s.usedInputTokens = 4485;
    s.signedHeadroomTokens = 0;
    s.utilizationPct = 100.0;
    s.compactionTriggerTokens = 3588;
    s.deferredSpecialistTools = {"browser_use", "vision_inspect"};
    return s;
}

TEST(ContextHudBox, SixteenLinesWithAlignedNumbers) {
    const auto lines = split_at_newlines(render_context_box(sample_snapshot()));
    // The rule character takes several bytes in UTF-8, so the line is built by repeating the
    // string 72 times.
    const std::string rule = dz::plumbing::utf8::repeated("─", 72);
    // The whole box is compared, spacing included. Token counts are right-aligned in one column,
    // and the small counts in the labels are padded to two places. The headroom carries a sign
    // even at zero. The saving is the full schema size minus the active one, 6000 - 2000. Adjacent
    // literals without a comma form one line, so the model line is a single element.
    const std::vector<std::string> expected = {
        "DOVOZAD-UDIZA Context & Prompt Inspector",
        rule,
        "Model & Posture : gpt-6-luna (openai_reasoning · standard · provider=openai · "
        "mode=accept_edits · "
        "est=$0.0100)",
        "Cache Prefix    : fnv1a:0badf00d [stable] (1200t static KV-prefix + 345t workspace tail)",
        "Input Budget    : [" + dz::plumbing::utf8::repeated("█", 20) + "] 100.0% (4485t / 4485t cap · window=128000t)",
        rule,
        "  • System Static Prefix (KV-Cached) :    1200t",
        "  • Workspace & Governance Tail      :     345t",
        "  • Active Tool Schemas ( 9/31)      :    2000t  (saved 4000t via sticky 8-LRU routing)",
        "  • Persistent ZIVI-MEMORY/1 ( 3)    :      40t",
        "  • Retained History (12 msgs, 1 sum):     900t",
        "  • Signed Input Headroom            :      +0t  (auto-compacts at 3588t)",
        rule,
        "Workspace       : Ruzedozev=no | Rules=none | Skills=0 | Manifests=none",
        "Unlocked Tools  : none (core 9 active)",
        "On-Demand Tools : browser_use, vision_inspect",
    };
    EXPECT_EQ(lines, expected);
}

TEST(ContextHudBox, OptionalLinesAndNegativeHeadroom) {
    auto s = sample_snapshot();
    // Headroom and utilization are set independently and contradict each other on purpose of
    // coverage: the box prints the fields it is given and doesn't recompute them.
    s.signedHeadroomTokens = -1234;
    s.utilizationPct = 2.5;
    s.toolFullSchemaTokens = 10;  // fewer than active: nothing saved
    s.ruzedozevDetected = true;
    s.governanceSources = {"AGENTS.md", "CLAUDE.md"};
    s.manifests = {"Cargo.toml"};
    s.skillsDiscovered = 4;
    s.unlockedSpecialistTools = {"computer_use", "grep_files"};
    s.deferredSpecialistTools.clear();
    s.evictedSpecialistTools = {"browser_use", "skill_forge"};
    s.governanceWarnings = {"x.md quarantined", "y.md malformed"};
    const auto lines = split_at_newlines(render_context_box(s));
    // The usual 16 lines plus one for evicted tools and one for quarantined files. Both appear
    // only when their lists have entries.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[4], "Input Budget    : [█" + dz::plumbing::utf8::repeated("░", 19) +
                            "] 2.5% (4485t / 4485t cap · window=128000t)");
    // 10 - 2000 is shown as 0, not as a negative or wrapped number.
    EXPECT_TRUE(lines[8].ends_with("(saved 0t via sticky 8-LRU routing)"));
    EXPECT_EQ(lines[11],
              "  • Signed Input Headroom            :   -1234t  (auto-compacts at 3588t)");
    EXPECT_EQ(lines[13], "Workspace       : Ruzedozev=yes | Rules=AGENTS.md, CLAUDE.md | Skills=4 "
                         "| Manifests=Cargo.toml");
    EXPECT_EQ(lines[14], "Unlocked Tools  : computer_use, grep_files");
    // An empty on-demand list leaves nothing after the colon, whereas an empty unlocked list is
    // shown as "none" in the test above.
    EXPECT_EQ(lines[15], "On-Demand Tools : ");
    EXPECT_EQ(lines[16], "Evicted (LRU-8) : browser_use, skill_forge");
    EXPECT_EQ(lines[17], "Quarantined     : x.md quarantined; y.md malformed");
}

TEST_F(ContextViewsTest, HudGivesJsonOnlyForLowerCaseJson) {
    auto e = engine();
    // Surrounding white space is ignored, including a line break, but case is not: the same word
    // in capitals gives the box in the loop below.
    for (const char* argument : {"json", "--json", "  json\n"}) {
        const std::string out = e->context_inspector().render_hud(argument);
        const auto value = parse(out);
        EXPECT_EQ(value["availableInputTokens"], 115712) << argument;
        EXPECT_EQ(value["contextWindowTokens"], 128000) << argument;
        // nlohmann::json reads a number without a decimal point as an integer, so the percentage
        // has to be written with one even when it is whole.
        EXPECT_TRUE(value["utilizationPct"].is_number_float()) << argument;
        EXPECT_TRUE(out.starts_with("{\n  \"profile\": \"standard\",\n  \"agentProfile\""))
            << argument;
    }
    for (const char* argument : {"", "JSON", "Json", "--JSON", "box"}) {
        const auto lines = split_at_newlines(e->context_inspector().render_hud(argument));
        // A new engine has no evicted tools and no warnings, so neither optional line is present.
        ASSERT_EQ(lines.size(), 16u) << argument;
        EXPECT_EQ(lines[0], "DOVOZAD-UDIZA Context & Prompt Inspector") << argument;
        // The used tokens depend on the composed prompt, so the check covers just the fixed end of
        // the line.
        EXPECT_TRUE(lines[4].ends_with("t cap · window=128000t)")) << argument;
    }
}

TEST(ContextSnapshotJson, MembersInDeclarationOrder) {
    auto s = sample_snapshot();
    s.signedHeadroomTokens = -5;
    s.utilizationPct = 101.0;
    // The order and layout are checked by searching the text, since parsing would hide both.
    const std::string text = dz::core::context_snapshot_json(s);
    EXPECT_NE(text.find("\"signedHeadroomTokens\": -5,"), std::string::npos);
    // A whole percentage keeps its ".0", which the HUD test relies on as well.
    EXPECT_NE(text.find("\"utilizationPct\": 101.0,"), std::string::npos);
    // Members at their default value are written too, not skipped.
    EXPECT_NE(text.find("\"ciGateEnabled\": false,"), std::string::npos);
    EXPECT_NE(
        text.find(
            "\"deferredSpecialistTools\": [\n    \"browser_use\",\n    \"vision_inspect\"\n  ]"),
        std::string::npos);
    EXPECT_LT(text.find("\"billingEstimate\""), text.find("\"staticPrefixTokens\""));
    // An empty list stays on one line, while a filled one has an entry per line. The text ends at
    // the brace, with no line break after it.
    EXPECT_TRUE(text.ends_with("\"governanceWarnings\": []\n}"));
    // Reading the text back has to give an equal snapshot, so a field that was written but not
    // read, or the reverse, shows up here when its value isn't the default.
    const auto back = dz::plumbing::json::read_record<ContextSnapshot>(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
}

// ---------------------------------------------------------------- prompt inspector

TEST_F(ContextViewsTest, PromptInspectorFoldsCaseAndChoosesTheProfile) {
    auto e = engine();
    e->set_posture(ExecutionPosture::Plan);  // never enters the inspector
    const auto cfg = e->config_snapshot();
    // Rebuilds what the inspector should use: the active agent profile, the prompt profile
    // selected for this config, and authority 0 in spite of the Plan posture set above.
    dz::domain::SystemPromptSpec current;
    current.agent_profile = e->active_profile();
    current.prompt_profile = dz::domain::PromptProfile::select(cfg);
    current.authority = 0;

    // The argument is trimmed and its case ignored. This form returns the static prefix alone,
    // without the bracketed header.
    EXPECT_EQ(e->context_inspector().render_prompt("  PREFIX "), current.static_prefix(cfg));

    const std::string standard = rendered_prompt(*e, 0);
    // The hash in the header comes from the spec's static prefix fingerprint, while the token
    // count is that of the whole rendered prompt.
    const std::string header = "[profile=standard · family=openai_reasoning · prefix_hash=" +
                               current.cache_prefix_fingerprint(cfg) +
                               " · tokens=" + std::to_string(estimate_tokens(standard.size())) +
                               "t]\n\n";
    EXPECT_EQ(e->context_inspector().render_prompt(""), header + standard);
    // An unknown argument is not an error; it gives the same text as no argument.
    EXPECT_EQ(e->context_inspector().render_prompt("anything else"), header + standard);

    // Case doesn't matter here, in contrast to the manifest and the HUD, where only the lower-case
    // form selects JSON.
    for (const char* argument : {"json", "JSON", " --Json "}) {
        const auto value = parse(e->context_inspector().render_prompt(argument));
        // Exactly the six members compared below, so an added member fails the test until it is
        // covered as well.
        ASSERT_EQ(value.size(), 6u) << argument;
        EXPECT_EQ(value["profile"], "standard");
        EXPECT_EQ(value["modelFamily"], "openai_reasoning");
        EXPECT_EQ(value["cachePrefixHash"], current.cache_prefix_fingerprint(cfg));
        EXPECT_EQ(value["systemPrompt"], standard);
        EXPECT_EQ(value["totalTokens"], estimate_tokens(standard.size()));
        EXPECT_EQ(value["staticPrefixTokens"], estimate_tokens(current.static_prefix(cfg).size()));
    }

    struct Case {
        const char* argument;
        const char* profile;
    };
    // A profile can be asked for by more than one name, in any case: "side" and "Side_Question"
    // lead to the same one. The header must show the profile's full wire name, not the alias that
    // was typed.
    for (const auto& c : {Case{"side", "side_question"}, Case{"Side_Question", "side_question"},
                          Case{"swarm", "swarm_specialist"}, Case{"SPECIALIST", "swarm_specialist"},
                          Case{"compact", "compact"}}) {
        const std::string out = e->context_inspector().render_prompt(c.argument);
        EXPECT_TRUE(
            out.starts_with(std::string("[profile=") + c.profile + " · family=openai_reasoning · "))
            << out;
        EXPECT_NE(out.find("t]\n\n"), std::string::npos);
    }

    dz::domain::SystemPromptSpec side;
    side.prompt_profile = dz::domain::PromptProfile::SideQuestion;
    // The side question is rendered with authority 4, although the standard prompt above uses 0.
    // Comparing the end of the output skips the header, and the two line breaks ensure that the
    // prompt begins right after it.
    side.authority = 4;
    const std::string side_prompt = side.render(cfg, root_, h_.probe->snapshot, {});
    EXPECT_TRUE(e->context_inspector().render_prompt("side").ends_with("\n\n" + side_prompt));
}

} // namespace
