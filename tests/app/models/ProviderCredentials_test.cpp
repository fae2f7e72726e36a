// ctest-labels: s21
// The provider display names, the key-field table and the fallback model metadata.
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "VavevivCodeCore/models/FallbackModelMetadata.hpp"
#include "VavevivCodeCore/models/ProviderCredentials.hpp"
#include "VavevivCodeCore/models/WorkspaceModelSelection.hpp"

namespace {

using vaveviv::core::credentialSpec;
using vaveviv::core::CredentialSpec;
using vaveviv::core::fallbackModelMetadata;
using vaveviv::core::ModelMetadata;
using vaveviv::core::providerDisplayLabel;
using vaveviv::core::WorkspaceModelSelection;

// Checks three lookups keyed by id: the display label of a provider, its key-field row, and the
// fallback label and detail of a model. Labels are read both through a parsed selection, as
// labelOf does, and straight from providerDisplayLabel. Several tests walk
// WorkspaceModelSelection::providerIds(), so a newly accepted provider is held to their rules
// without being added to a table here. All three lookups are case-sensitive, and an id in the
// wrong case gets the same result as an unknown one.
std::string labelOf(const std::string& provider) {
    auto selection = WorkspaceModelSelection::parse(
        {{"provider", provider}, {"model", "m1"}, {"revision", 1}});
    // EXPECT is used because ASSERT cannot return from a function with a result. On a failed parse
    // the empty string goes back, and the caller's comparison with a real label fails as well.
    EXPECT_TRUE(selection.has_value()) << provider;
    return selection ? selection->providerLabel() : std::string();
}

// Each provider passes through parse first, so a row also proves that its id is accepted. Labels
// need not be unique: deepseek and deepseek-anthropic share one.
TEST(ProviderLabel, SelectionsNameTheirProviderFromTheTable) {
    const struct {
        std::string provider;
        std::string label;
    } cases[] = {
        {"claude-subscription-directsdk-experimental", "Claude Code"},
        {"deepseek", "DeepSeek"},
        {"deepseek-anthropic", "DeepSeek"},
        {"openai", "OpenAI API"},
        {"openai-codex", "OpenAI Codex"},
        {"siliconflow-CN", "SiliconFlow (CN)"},
        {"apple-playground", "On this computer (Playground)"},
        {"custom", "Custom Endpoint"},
        {"modelstudio-coding-plan-anthropic", "Model Studio (Coding)"},
    };
    for (const auto& c : cases) EXPECT_EQ(labelOf(c.provider), c.label) << c.provider;
}

// An id without a row gets the label "Claude Code", not an empty text, so a forgotten row cannot
// be found by looking for emptiness. The test therefore collects each accepted id with that label
// and expects the subscription alone. An accepted provider left out of the table would join the
// set and fail the comparison.
TEST(ProviderLabel, EveryAcceptedProviderButTheSubscriptionHasItsOwnRow) {
    std::set<std::string> labelled;
    for (auto id : WorkspaceModelSelection::providerIds()) {
        EXPECT_FALSE(providerDisplayLabel(id).empty()) << id;
        if (providerDisplayLabel(id) == "Claude Code") labelled.insert(std::string(id));
    }
    EXPECT_EQ(labelled, std::set<std::string>{"claude-subscription-directsdk-experimental"});
    EXPECT_EQ(providerDisplayLabel("no-such-route"), "Claude Code");
    // Only the case differs from an accepted id, and that is enough to fall through to the default
    // label.
    EXPECT_EQ(providerDisplayLabel("OpenAI"), "Claude Code");
}

// Providers that have no key field and ids that match nothing give the same nullopt. The trailing
// space in the last id shows that the input is not trimmed.
TEST(CredentialSpec, ProvidersWithoutAKeyFieldGetNothing) {
    for (const auto* id : {"openai-codex", "claude-subscription-directsdk-experimental", "ollama",
                           "vllm", "sglang", "lmstudio", "apple-playground", "OpenAI", "",
                           "antigravity", "openai "}) {
        EXPECT_EQ(credentialSpec(id), std::nullopt) << id;
    }
    std::size_t rows = 0;
    // Pins how many accepted providers have a key field. Adding or removing such a provider means
    // changing the expected total too.
    for (auto id : WorkspaceModelSelection::providerIds()) rows += credentialSpec(id) ? 1U : 0U;
    EXPECT_EQ(rows, 58U);
}

// The namespace is a value of its own and must not be derived from the provider id: kimi-code has
// moonshot, and siliconflow-CN has siliconflowCN without the hyphen.
TEST(CredentialSpec, RowsGiveNamespacePlaceholderVariableAndKeyPage) {
    const struct {
        std::string provider;
        CredentialSpec spec;
    } cases[] = {
        {"openai", {"openai", "OpenAI API key", "OPENAI_API_KEY", "platform.openai.com/api-keys"}},
        {"kimi-code",
         {"moonshot", "Moonshot / Kimi API key", "MOONSHOT_API_KEY",
          "platform.moonshot.ai/console/api-keys"}},
        {"modelstudio-coding-plan-anthropic",
         {"modelstudioTokenPlan", "Alibaba Model Studio API key", "MODELSTUDIO_API_KEY",
          "modelstudio.console.alibabacloud.com"}},
        {"custom",
         {"custom", "Custom Endpoint API key", "CUSTOM_LLM_API_KEY", "your custom endpoint"}},
        {"huggingface",
         {"huggingface", "Hugging Face Token", "HF_TOKEN", "huggingface.co/settings/tokens"}},
        {"siliconflow-CN",
         {"siliconflowCN", "SiliconFlow (CN) API key", "SILICONFLOW_API_KEY",
          "cloud.siliconflow.cn/account/ak"}},
    };
    // The optional is compared directly with a plain spec. An empty optional is unequal to any
    // value, so a missing row is reported as a failure and nothing is dereferenced.
    for (const auto& c : cases) EXPECT_EQ(credentialSpec(c.provider), c.spec) << c.provider;
}

TEST(CredentialSpec, RoutesSharingANamespaceShareTheWholeRow) {
    const std::pair<const char*, const char*> pairs[] = {
        {"deepseek", "deepseek-anthropic"}, {"qwen", "qwen-anthropic"},
        {"moonshot", "kimi-code"},          {"zai", "zai-anthropic"},
        {"minimax", "minimax-anthropic"},   {"modelstudio-token-plan", "modelstudio-coding-plan"},
    };
    // Whole rows are compared, so changing the placeholder, variable or key page for one route of
    // a pair and not the other fails here.
    for (const auto& [first, second] : pairs) {
        EXPECT_EQ(credentialSpec(first), credentialSpec(second)) << first << " / " << second;
    }
    // Only the Hugging Face key is called a token by its kind.
    for (auto id : WorkspaceModelSelection::providerIds()) {
        auto spec = credentialSpec(id);
        // Providers without a row must be skipped before the dereferences below. The excepted id
        // has a placeholder ending in "Token", which the suffix check would refuse.
        if (!spec || id == "huggingface") continue;
        EXPECT_TRUE(spec->placeholder.ends_with("API key") ||
                    spec->placeholder.ends_with("API key or Access Token"))
            << id;
        // The key page is held as display text without a scheme; for the custom provider it is
        // just words.
        EXPECT_EQ(spec->keyPortal.find("://"), std::string_view::npos) << id;
    }
}

TEST(FallbackModelMetadata, ExactIdsGiveTheirLabelAndDetail) {
    const struct {
        std::string id;
        // The optional lets hits and misses share one table. Misses show that an id is looked up
        // as it stands: a leading space or a route prefix such as "openai/" makes a known id
        // unknown.
        std::optional<ModelMetadata> metadata;
    } cases[] = {
        {"claude-opus-4-8[1m]", ModelMetadata{"Claude Opus 4.8", "1M context · Complex coding"}},
        {"~anthropic/claude-opus-latest",
         ModelMetadata{"Claude Opus 4.8", "1M context · Frontier intelligence"}},
        {"~x-ai/grok-4.5", ModelMetadata{"Grok 4.5", "500k context · xAI reasoning"}},
        {"~xai/grok-4.5", ModelMetadata{"Grok 4.5", "500k context · xAI reasoning"}},
        {"Hermes-4-70B", ModelMetadata{"Hermes 4 (70B)", "128k context · Balanced reasoning"}},
        {"gpt-5.6-terra", ModelMetadata{"GPT-5.6 Terra", "Flagship agentic model"}},
        {"apple-foundation-model",
         ModelMetadata{"Apple Intelligence (On-Device)",
                       "4k context · On-device FoundationModels LanguageModelSession"}},
        {"qwen2.5-coder:7b",
         ModelMetadata{"Qwen 2.5 Coder 7B (Local)", "32k context · Free local coding specialist"}},
        {"hermes-4-70b", std::nullopt},
        {"", std::nullopt},
        {" gpt-5.6-terra", std::nullopt},
        {"openai/gpt-5.6-terra", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fallbackModelMetadata(c.id), c.metadata) << c.id;
}

} // namespace
