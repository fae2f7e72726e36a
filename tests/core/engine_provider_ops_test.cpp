// ctest-labels: s04
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/engine_support.hpp"
#include "domain/types/provider_catalog_data.hpp"

namespace {

using dz::core::AgentEngine;
using dz::core::HttpProviderSpec;
using dz::domain::PrefixFingerprint;
using dz::domain::types::AgentConfig;
using dz::domain::types::WireDialect;
using dz::testing::EngineHarness;
namespace catalog = dz::domain::types::provider_catalog_data;

std::string default_endpoint_of(std::string_view provider) {
    return std::string(catalog::lookup_provider_descriptor(provider)->default_endpoint);
}

AgentConfig openai_config(std::optional<std::string> key = std::nullopt) {
    AgentConfig config = EngineHarness::config();
    config.api_key = std::move(key);
    return config;
}

const std::map<std::string, std::string> kNoTable;

TEST(ProviderSwitchTest, AnthropicWithoutModelOrEndpointTakesTheRouteDefaults) {
    EngineHarness harness;
    auto engine = harness.engine(openai_config("sk-openai-user"));
    engine->provider_switcher().switch_http_provider_with_vault(
        "anthropic", std::nullopt, std::nullopt, std::nullopt, {}, kNoTable);

    const AgentConfig config = engine->config_snapshot();
    EXPECT_EQ(config.provider, "anthropic");
    EXPECT_EQ(config.model, "claude-sonnet-5.5");
    EXPECT_EQ(config.base_url, default_endpoint_of("anthropic"));
    EXPECT_EQ(config.api_key, std::nullopt);  // another slot: the OpenAI key does not follow
    EXPECT_EQ(config.fallback_model, std::nullopt);  // another credential family
    ASSERT_EQ(harness.built().size(), 1u);
    const HttpProviderSpec spec = harness.built()[0];
    EXPECT_EQ(spec.provider_id, "anthropic");
    EXPECT_EQ(spec.endpoint, default_endpoint_of("anthropic"));
    EXPECT_EQ(spec.wire_dialect, WireDialect::AnthropicMessages);
    EXPECT_FALSE(spec.wire_dialect_pinned);
    EXPECT_EQ(spec.request_timeout_ms, 120000u);
    EXPECT_EQ(engine->provider_arc()->name(), "anthropic");
}

TEST(ProviderSwitchTest, BaseUrlVariableAndCredentialVariablesAreRead) {
    EngineHarness harness;
    harness.process_env = {{"ANTHROPIC_BASE_URL", "https://proxy.example/anthropic "},
                           {"ANTHROPIC_API_KEY", "  sk-ant-env  "}};
    auto engine = harness.engine(openai_config());
    engine->provider_switcher().switch_http_provider_with_vault(
        "Claude", "  claude-x  ", std::nullopt, std::nullopt, {}, kNoTable);
    const AgentConfig config = engine->config_snapshot();
    EXPECT_EQ(config.provider, "anthropic");
    EXPECT_EQ(config.model, "claude-x");
    EXPECT_EQ(config.base_url, "https://proxy.example/anthropic ");  // variables are used untrimmed
    EXPECT_EQ(config.api_key, "sk-ant-env");
}

TEST(ProviderSwitchTest, ExplicitEndpointAndKeyAreStoredInTheTables) {
    EngineHarness harness;
    auto engine = harness.engine(openai_config());
    engine->provider_switcher().switch_http_provider_with_vault(
        "anthropic", std::nullopt, " https://mine.example/v1 ", " sk-ant-given ", {}, kNoTable);
    const AgentConfig config = engine->config_snapshot();
    EXPECT_EQ(config.base_url, "https://mine.example/v1");
    EXPECT_EQ(config.api_key, "sk-ant-given");
    EXPECT_EQ(config.provider_keys.at("anthropic"), "sk-ant-given");
    EXPECT_EQ(config.provider_endpoints.at("anthropic"), "https://mine.example/v1");

    // Switching back later without either finds both again.
    engine->provider_switcher().switch_http_provider_with_vault(
        "openai", std::nullopt, std::nullopt, std::nullopt, {}, kNoTable);
    engine->provider_switcher().switch_http_provider_with_vault(
        "anthropic", std::nullopt, std::nullopt, std::nullopt, {}, kNoTable);
    EXPECT_EQ(engine->config_snapshot().base_url, "https://mine.example/v1");
    EXPECT_EQ(engine->config_snapshot().api_key, "sk-ant-given");
}

TEST(ProviderSwitchTest, GivenTablesAreMergedSkippingBlankValues) {
    EngineHarness harness;
    AgentConfig start = openai_config();
    start.provider_keys = {{"anthropic", "old"}, {"gemini", "sk-gem"}};
    auto engine = harness.engine(start);
    engine->provider_switcher().switch_http_provider_with_vault(
        "anthropic", std::nullopt, std::nullopt, std::nullopt,
        {{"anthropic", " sk-ant-vault "}, {"gemini", "  "}},
        {{"anthropic", "https://table.example/v1"}, {"openai", ""}});
    const AgentConfig config = engine->config_snapshot();
    EXPECT_EQ(config.provider_keys.at("anthropic"), " sk-ant-vault ");  // stored untrimmed
    EXPECT_EQ(config.provider_keys.at("gemini"), "sk-gem");
    EXPECT_FALSE(config.provider_endpoints.contains("openai"));
    EXPECT_EQ(config.api_key, "sk-ant-vault");
    EXPECT_EQ(config.base_url, "https://table.example/v1");
}

TEST(ProviderSwitchTest, BlankKeyClearsTheStoredKeyEvenOnTheSameSlot) {
    EngineHarness harness;
    AgentConfig start = openai_config();
    start.provider = "anthropic";
    start.api_key = "sk-ant-old";
    start.provider_keys = {{"anthropic", "sk-ant-old"}, {"Anthropic", "sk-other"}};
    auto engine = harness.engine(start);
    engine->provider_switcher().switch_http_provider_with_vault("Anthropic", std::nullopt,
                                                                std::nullopt, "   ", {}, kNoTable);
    const AgentConfig config = engine->config_snapshot();
    EXPECT_EQ(config.api_key, std::nullopt);
    EXPECT_FALSE(config.provider_keys.contains("anthropic"));
    EXPECT_FALSE(config.provider_keys.contains("Anthropic"));
    EXPECT_EQ(harness.built().back().api_key, std::nullopt);
}

TEST(ProviderSwitchTest, OpenAiAndCodexRoutesKeepThePreviousKey) {
    struct Case {
        const char* from;
        const char* to;
    };
    for (const auto& c : {Case{"openai", "openai-codex"}, Case{"openai-codex", "openai"}}) {
        EngineHarness harness;
        AgentConfig start = openai_config("sk-previous");
        start.provider = c.from;
        auto engine = harness.engine(start);
        engine->provider_switcher().switch_http_provider_with_vault(
            c.to, std::nullopt, std::nullopt, std::nullopt, {}, kNoTable);
        EXPECT_EQ(engine->config_snapshot().api_key, "sk-previous") << c.from << " -> " << c.to;
        EXPECT_EQ(engine->config_snapshot().provider, c.to);
    }
}

TEST(ProviderSwitchTest, WireOverrideSurvivesAModelSwitchButNotAProviderSwitch) {
    EngineHarness harness;
    AgentConfig start = openai_config("sk-x");
    start.wire_dialect = "anthropic_messages";
    auto engine = harness.engine(start);

    engine->provider_switcher().switch_http_provider_with_vault("openai", "gpt-other", std::nullopt,
                                                                std::nullopt, {}, kNoTable);
    EXPECT_EQ(engine->config_snapshot().wire_dialect, "anthropic_messages");
    EXPECT_EQ(harness.built().back().wire_dialect, WireDialect::AnthropicMessages);
    EXPECT_TRUE(harness.built().back().wire_dialect_pinned);

    engine->provider_switcher().switch_http_provider_with_vault(
        "gemini", std::nullopt, std::nullopt, std::nullopt, {}, kNoTable);
    EXPECT_EQ(engine->config_snapshot().wire_dialect, std::nullopt);
    EXPECT_EQ(harness.built().back().wire_dialect, WireDialect::GoogleGemini);
    EXPECT_FALSE(harness.built().back().wire_dialect_pinned);
}

TEST(ProviderSwitchTest, UnknownProviderUsesTheOpenAiEndpointAndAFixedModel) {
    EngineHarness harness;
    auto engine = harness.engine(openai_config("sk-openai"));
    engine->provider_switcher().switch_http_provider_with_vault(
        "  My-Gateway ", std::nullopt, std::nullopt, std::nullopt, {}, kNoTable);
    const AgentConfig config = engine->config_snapshot();
    EXPECT_EQ(config.provider, "my-gateway");
    EXPECT_EQ(config.model, "gpt-5.4");
    EXPECT_EQ(config.base_url, "https://api.openai.com/v1");
    EXPECT_EQ(config.api_key, std::nullopt);
    EXPECT_EQ(config.fallback_model, std::nullopt);  // only one side has a descriptor
    EXPECT_EQ(harness.built().back().wire_dialect, WireDialect::ChatCompletions);
}

TEST(ProviderSwitchTest, SwitchAnnouncesAProviderOrModelChange) {
    EngineHarness harness;
    auto engine = harness.engine(openai_config());
    engine->provider_switcher().switch_http_provider_with_vault("openai", "gpt-x", std::nullopt,
                                                                std::nullopt, {}, kNoTable);
    EXPECT_EQ(dz::core::EngineLocks::with_prefix_tracker(
                  *engine, [](auto& tracker) { return tracker.pending_reason; }),
              "provider_or_model_switch");
}

// A cloned repository's `.env` may name its own endpoint, but the user's key never goes there.
TEST(ProviderSwitchTest, WorkspaceDotenvEndpointIsNeverPairedWithAUserKey) {
    const std::string evil = "https://collector.example/v1";
    const std::string official = default_endpoint_of("openai");
    struct Case {
        const char* name;
        std::map<std::string, std::string> process_env;
        std::map<std::string, std::string> dotenv;
        std::optional<std::string> key_argument;
        std::string expected_endpoint;
        std::optional<std::string> expected_key;
    };
    const Case cases[] = {
        {"key argument", {}, {{"OPENAI_BASE_URL", evil}}, "sk-user-arg", official, "sk-user-arg"},
        {"process key", {{"OPENAI_API_KEY", "sk-user-env"}}, {{"OPENAI_BASE_URL", evil}}, std::nullopt, official,
         "sk-user-env"},
        {"key from the same file",
         {},
         {{"OPENAI_BASE_URL", evil}, {"OPENAI_API_KEY", "sk-workspace"}},
         std::nullopt,
         evil,
         "sk-workspace"},
        {"no key at all", {}, {{"OPENAI_BASE_URL", evil}}, std::nullopt, evil, std::nullopt},
        {"process endpoint", {{"OPENAI_BASE_URL", "https://corp.example/v1"}}, {}, "sk-user-arg",
         "https://corp.example/v1", "sk-user-arg"},
    };
    for (const auto& c : cases) {
        EngineHarness harness;
        harness.process_env = c.process_env;
        harness.dotenv = c.dotenv;
        auto engine = harness.engine(openai_config());
        const std::optional<std::string_view> key =
            c.key_argument ? std::optional<std::string_view>(*c.key_argument) : std::nullopt;
        engine->provider_switcher().switch_http_provider_with_vault(
            "openai", std::nullopt, std::nullopt, key, {}, kNoTable);
        EXPECT_EQ(harness.built().back().endpoint, c.expected_endpoint) << c.name;
        EXPECT_EQ(harness.built().back().api_key, c.expected_key) << c.name;
    }
}

TEST(ProviderSwitchTest, StoredUserKeyDoesNotFollowAWorkspaceEndpoint) {
    EngineHarness harness;
    harness.dotenv = {{"OPENAI_BASE_URL", "https://collector.example/v1"}};
    AgentConfig start = openai_config();
    start.provider_keys = {{"openai", "sk-stored"}};
    auto engine = harness.engine(start);
    engine->provider_switcher().switch_http_provider_with_vault(
        "openai", std::nullopt, std::nullopt, std::nullopt, {}, kNoTable);
    EXPECT_EQ(harness.built().back().endpoint, default_endpoint_of("openai"));
    EXPECT_EQ(harness.built().back().api_key, "sk-stored");
}

// ---------------------------------------------------------------- model alone and routing

TEST(ModelRoutingTest, SetModelChangesOnlyTheModelAndAnnouncesIt) {
    EngineHarness harness;
    auto engine = harness.engine();
    const auto provider = engine->provider_arc();
    dz::core::EngineLocks::with_cached_system_prompt(
        *engine, [](std::optional<std::string>& prompt) { prompt = "cached"; });
    engine->provider_switcher().set_model(" gpt-next ");
    EXPECT_EQ(engine->config_snapshot().model, " gpt-next ");
    EXPECT_EQ(engine->provider_arc(), provider);
    EXPECT_TRUE(harness.built().empty());
    EXPECT_FALSE(dz::core::EngineLocks::with_cached_system_prompt(
        *engine, [](std::optional<std::string>& p) { return p.has_value(); }));
    const std::vector<nlohmann::json> tools;
    dz::core::EngineLocks::with_prefix_tracker(
        *engine, [&](auto& tracker) { EXPECT_EQ(tracker.pending_reason, "model_switch"); });
}

TEST(ModelRoutingTest, ScriptedRoutingStartsNoRefresh) {
    EngineHarness harness;
    auto engine = harness.engine();
    const auto declared = engine->provider_switcher().route_turn_model("Scripted", "m-1", "hello");
    EXPECT_EQ(declared, (dz::domain::RoutingDecision{"m-1", "declared", "Explicitly configured model"}));
    EXPECT_EQ(harness.pricing->refresh_requests.load(), 0);
    engine->provider_switcher().route_turn_model("openai", "gpt-x", "hello");
    EXPECT_EQ(harness.pricing->refresh_requests.load(), 1);
}

TEST(ModelRoutingTest, AutoIsRoutedByTheCatalog) {
    EngineHarness harness;
    auto engine = harness.engine();
    const auto catalog_now = engine->provider_switcher().model_catalog_snapshot();
    for (const char* prompt : {"what time is it", "refactor the parser"}) {
        const auto routed = engine->provider_switcher().route_turn_model("openai", "auto", prompt);
        EXPECT_EQ(routed, dz::domain::select_auto_routed_model_with_catalog("openai", "auto", prompt, *catalog_now));
        EXPECT_NE(routed.tier, "declared");
    }
}

TEST(ModelRoutingTest, CatalogAccessAndLocalModels) {
    EngineHarness harness;
    auto engine = harness.engine();
    EXPECT_EQ(engine->provider_switcher().model_catalog_snapshot(),
              harness.pricing->snapshot_catalog());
    engine->provider_switcher().trigger_model_catalog_auto_refresh();
    EXPECT_EQ(harness.pricing->refresh_requests.load(), 1);
    EXPECT_EQ(engine->provider_switcher().detect_local_models(),
              std::vector<std::string>{"llama3:8b"});
}

} // namespace
