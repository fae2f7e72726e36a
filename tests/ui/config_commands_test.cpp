// ctest-labels: s06
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/config_commands.hpp"

namespace {

using dz::ui::VavevivUserConfig;
namespace cc = dz::ui::config_commands;

VavevivUserConfig set(VavevivUserConfig c, const std::string& key, const std::string& value) {
    auto applied = cc::apply_config_setting(c, key, value);
    EXPECT_TRUE(applied) << key << " " << (applied ? "" : applied.error().message);
    return c;
}

std::string refusal(const std::string& key, const std::string& value) {
    VavevivUserConfig c;
    auto applied = cc::apply_config_setting(c, key, value);
    EXPECT_FALSE(applied) << key;
    return applied ? std::string{} : applied.error().message;
}

TEST(ConfigSetKeys, PlainKeysAnyCase) {
    EXPECT_EQ(set({}, "PROVIDER", "claude").provider, "anthropic");
    EXPECT_EQ(set({}, "model", " gpt-6-luna ").model, " gpt-6-luna ");
    EXPECT_EQ(set({}, "Endpoint", "http://127.0.0.1:1/v1").endpoint, "http://127.0.0.1:1/v1");
    EXPECT_EQ(set({}, "wire", "bogus-dialect").wire_dialect, "bogus-dialect");
    EXPECT_EQ(set({}, "wire_dialect", "chat").wire_dialect, "chat");
    EXPECT_EQ(set({}, "profile", "Strict_CI").profile, "strict-ci");
    EXPECT_EQ(set({}, "profile", " read_only ").profile, "research-readonly");
}

TEST(ConfigSetKeys, ReasoningStoresTheLevelNameAndDefaultRemovesIt) {
    EXPECT_EQ(set({}, "reasoning", "HIGH").reasoning_effort, "high");
    EXPECT_EQ(set({}, "effort", "off").reasoning_effort, "none");
    VavevivUserConfig c;
    c.reasoning_effort = "high";
    EXPECT_EQ(set(c, "reasoning", "default").reasoning_effort, std::nullopt);
}

TEST(ConfigSetKeys, ProviderKeysAndEndpointsUseTheRoute) {
    auto c = set({}, "key.OpenAI", " sk-test ");
    EXPECT_EQ(c.provider_keys, (std::map<std::string, std::string>{{"openai", "sk-test"}}));
    EXPECT_TRUE(set(c, "key.openai", "").provider_keys.empty());
    EXPECT_EQ(set({}, "key.deepseek-anthropic", "k").provider_keys.count("deepseek"), 1u);

    EXPECT_EQ(set({}, "endpoint.claude", "http://h/v1").provider_endpoints,
              (std::map<std::string, std::string>{{"anthropic", "http://h/v1"}}));
    EXPECT_EQ(set({}, "endpoint.my-gateway", "http://g").provider_endpoints,
              (std::map<std::string, std::string>{{"my-gateway", "http://g"}}));
}

TEST(ConfigSetKeys, FallbacksAreCanonicalInOrderWithRepeats) {
    EXPECT_EQ(set({}, "fallbacks", " claude , ,openai,claude").fallback_providers,
              (std::vector<std::string>{"anthropic", "openai", "anthropic"}));
    EXPECT_EQ(set({}, "fallback_providers", "").fallback_providers, std::vector<std::string>{});
}

TEST(ConfigSetKeys, ApiKeyGoesToTheConfiguredProviderToo) {
    // Without a provider the key goes to the route a start uses (the default one here), so
    // that the start finds it.
    auto alone = set({}, "api_key", "sk-1");
    EXPECT_EQ(alone.api_key, "sk-1");
    EXPECT_EQ(alone.provider_keys, (std::map<std::string, std::string>{{"openai", "sk-1"}}));

    VavevivUserConfig c;
    c.provider = "deepseek";
    auto both = set(c, "key", "sk-2");
    EXPECT_EQ(both.api_key, "sk-2");
    EXPECT_EQ(both.provider_keys, (std::map<std::string, std::string>{{"deepseek", "sk-2"}}));
}

TEST(ConfigSetKeys, ABareKeyGoesToTheProviderTheRouteUsesAndSaysSo) {
    VavevivUserConfig c;
    auto note = cc::apply_config_setting(c, "key", " sk-ds ", cc::builtin_profile_ids(),
                                         [](const VavevivUserConfig&) { return std::string("deepseek"); });
    ASSERT_TRUE(note);
    EXPECT_EQ(c.provider_keys, (std::map<std::string, std::string>{{"deepseek", "sk-ds"}}));
    EXPECT_TRUE(note->starts_with("The key is stored for provider 'deepseek'")) << *note;

    VavevivUserConfig named;
    named.provider = "anthropic";
    auto quiet = cc::apply_config_setting(named, "key", "sk-a", cc::builtin_profile_ids(),
                                          [](const VavevivUserConfig&) { return std::string("deepseek"); });
    ASSERT_TRUE(quiet);
    EXPECT_EQ(*quiet, "");
    EXPECT_EQ(named.provider_keys, (std::map<std::string, std::string>{{"anthropic", "sk-a"}}));
}

TEST(ConfigSetKeys, AnEndpointWithoutAProviderSaysWhichRouteUsesIt) {
    VavevivUserConfig c;
    auto note = cc::apply_config_setting(c, "endpoint", "http://127.0.0.1:8000/v1");
    ASSERT_TRUE(note);
    EXPECT_EQ(*note,
              "No provider is set: the endpoint is used with provider 'openai' (Chat Completions); "
              "`dovozad-udiza config set provider <ID>` chooses another.");
    c.provider = "vllm";
    auto quiet = cc::apply_config_setting(c, "endpoint", "http://127.0.0.1:8001/v1");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(*quiet, "");
}

TEST(ConfigSetKeys, Refusals) {
    EXPECT_EQ(refusal("reasoning", "bogus"),
              "Error: Invalid reasoning effort 'bogus'. Expected one of: default, none/off, low, medium, high, xhigh.");
    EXPECT_EQ(refusal("Foo", "1"),
              "Unknown config key: Foo. Valid keys: provider, model, endpoint, key, key.<provider>, "
              "endpoint.<provider>, reasoning, wire, profile, fallbacks");
    EXPECT_EQ(refusal("provider", "agy"),
              "Error: Provider 'antigravity' ('agy') is retired and disabled; switch to 'gemini' (GEMINI_API_KEY) "
              "instead.");
    EXPECT_EQ(refusal("profile", "team-docs"), "Error: Unknown agent profile 'team-docs'.");
    const std::string hint =
        "Run `dovozad-udiza providers` to list all 65 supported providers, or use `custom` with an endpoint of your "
        "own.";
    EXPECT_EQ(refusal("provider", "nosuch"), "Error: Unknown provider 'nosuch'. " + hint);
    EXPECT_EQ(refusal("provider", "deepsek"), "Error: Unknown provider 'deepsek'. Did you mean 'deepseek'? " + hint);
}

TEST(ConfigSetKeys, ProfileLookupIsInjectable) {
    VavevivUserConfig c;
    auto resolver = [](std::string_view text) -> std::optional<std::string> {
        if (text == "docs") return "team-docs";
        return std::nullopt;
    };
    ASSERT_TRUE(cc::apply_config_setting(c, "profile", "docs", resolver));
    EXPECT_EQ(c.profile, "team-docs");
}

TEST(ConfigShowMasking, UrlPasswords) {
    struct Case {
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"https://u:secret@host/v1", "https://u:****@host/v1"},
        {"https://u:secret@host", "https://u:****@host"},
        {"http://u:p@ss@host:8/x?y", "http://u:****@host:8/x?y"},
        {"https://user@host/v1", "https://user@host/v1"},
        {"https://u:@host", "https://u:@host"},
        {"https://host/a:b@c", "https://host/a:b@c"},
        {"https://host/v1", "https://host/v1"},
        {"not a url u:p@h", "not a url u:p@h"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cc::mask_url_password(c.in), c.out) << c.in;
}

TEST(ConfigShowMasking, KeysAndEndpointPasswordsAreMaskedNothingElse) {
    VavevivUserConfig c;
    c.provider = "openai";
    c.api_key = "sk-abcdefghijklmnop";
    c.endpoint = "https://me:pw@proxy/v1";
    c.provider_keys = {{"openai", "sk-test-1234567890"}};
    c.provider_endpoints = {{"openai", "https://a:b@h/v1"}, {"groq", "https://h/v1"}};
    const auto shown = cc::config_for_display(c);
    EXPECT_EQ(shown.api_key, "sk-a...mnop");
    EXPECT_EQ(shown.provider_keys.at("openai"), "sk-t...7890");
    EXPECT_EQ(shown.endpoint, "https://me:****@proxy/v1");
    EXPECT_EQ(shown.provider_endpoints,
              (std::map<std::string, std::string>{{"groq", "https://h/v1"}, {"openai", "https://a:****@h/v1"}}));
    EXPECT_EQ(shown.provider, "openai");
}

} // namespace
