/*
 * Holds the fixed lists of provider ids and reasoning levels and checks engine data against them.
 * `parse` accepts a selection only when provider, model, revision and reasoning fields are valid
 * and agree with each other; `busy` and `blocked` are read leniently. The static checks are shared
 * with the catalog and discovery parsers, so a change to a list or to the model id pattern alters
 * what those accept too.
 */
#include "VavevivCodeCore/models/WorkspaceModelSelection.hpp"

#include <algorithm>
#include <unordered_set>

#include "VavevivCodeCore/models/ProviderCredentials.hpp"

namespace vaveviv::core {

namespace {

// The size is repeated in the return type of `providerIds`, so both change together. A size larger
// than the list would pad it with empty views, and `isProvider` would then accept an empty id.
constexpr std::array<std::string_view, 65> kProviderIds = {
    "openai",
    "openai-codex",
    "claude-subscription-directsdk-experimental",
    "anthropic",
    "gemini",
    "deepseek",
    "deepseek-anthropic",
    "openrouter",
    "orcarouter",
    "xai",
    "groq",
    "mistral",
    "qwen",
    "qwen-anthropic",
    "modelstudio-token-plan",
    "modelstudio-token-plan-anthropic",
    "modelstudio-coding-plan",
    "modelstudio-coding-plan-anthropic",
    "moonshot",
    "kimi-code",
    "zai",
    "zai-anthropic",
    "minimax",
    "minimax-anthropic",
    "volcengine",
    "wanjie-ark",
    "nvidia-nim",
    "together",
    "fireworks",
    "deepinfra",
    "atlascloud",
    "siliconflow",
    "siliconflow-CN",
    "cerebras",
    "baseten",
    "novita",
    "arcee",
    "xiaomi-mimo",
    "stepfun",
    "huggingface",
    "modelscope",
    "qianfan",
    "openmodel",
    "sakana",
    "longcat",
    "meta",
    "telecomjs",
    "edenai",
    "zenmux",
    "csdn",
    "perplexity",
    "cohere",
    "concentrate",
    "zevovadi",
    "opencode",
    "opencode-go",
    "cline-pass",
    "nous",
    "ollama-cloud",
    "ollama",
    "vllm",
    "sglang",
    "lmstudio",
    "apple-playground",
    "custom",
};

// "default" is left out on purpose of the checks: `parse` allows it as an effort but not as an
// option. The size also caps the options list.
constexpr std::array<std::string_view, 7> kReasoningLevels = {
    "none", "minimal", "low", "medium", "high", "xhigh", "max",
};

// Provider search keywords by group; every id not listed reads "router gateway cloud".
constexpr std::array<std::string_view, 5> kLocalProviders = {
    "ollama", "vllm", "sglang", "lmstudio", "apple-playground",
};
// Spelling must match the provider list exactly. "ollama-cloud" is in neither group, so it gets
// the router keywords although "ollama" counts as local.
constexpr std::array<std::string_view, 18> kFrontierProviders = {
    "openai",
    "openai-codex",
    "anthropic",
    "claude-subscription-directsdk-experimental",
    "gemini",
    "deepseek",
    "deepseek-anthropic",
    "xai",
    "mistral",
    "qwen",
    "qwen-anthropic",
    "moonshot",
    "kimi-code",
    "zai",
    "zai-anthropic",
    "minimax",
    "minimax-anthropic",
    "meta",
};

// Plain ranges keep the answer independent of the locale and well defined for negative char
// values, which std::isalnum does not accept.
bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// '~' is missing because it may only lead an id.
bool isModelIdTail(char c) {
    switch (c) {
    case '+':
    case '-':
    case '.':
    case '/':
    case ':':
    case '@':
    case '[':
    case ']':
    case '_': return true;
    default: return isAsciiAlnum(c);
    }
}

} // namespace

const std::array<std::string_view, 65>& WorkspaceModelSelection::providerIds() {
    return kProviderIds;
}

// The set is built once, on the first call; its views point at string literals and stay valid.
bool WorkspaceModelSelection::isProvider(std::string_view id) {
    static const std::unordered_set<std::string_view> set(kProviderIds.begin(), kProviderIds.end());
    return set.contains(id);
}

const std::array<std::string_view, 7>& WorkspaceModelSelection::reasoningLevels() {
    return kReasoningLevels;
}

bool WorkspaceModelSelection::isReasoningLevel(std::string_view level) {
    return std::ranges::find(kReasoningLevels, level) != kReasoningLevels.end();
}

// Accepts one optional '~', then a letter or digit, then any run of tail characters. "~a/b:1"
// passes, while "", "~", "~~a", "-a" and "a b" fail. The length is tested first, so an oversized
// id is never scanned.
bool WorkspaceModelSelection::validModel(std::string_view id) {
    if (id.size() > kMaxModelIdBytes) return false;
    std::size_t i = 0;
    if (i < id.size() && id[i] == '~') ++i;
    if (i >= id.size() || !isAsciiAlnum(id[i])) return false;
    for (++i; i < id.size(); ++i)
        if (!isModelIdTail(id[i])) return false;
    return true;
}

// An id that is not a provider at all also gets the router keywords, so this cannot serve as a
// validity check.
std::string_view WorkspaceModelSelection::providerCategory(std::string_view providerId) {
    if (std::ranges::find(kLocalProviders, providerId) != kLocalProviders.end())
        return "local zero-key offline";
    if (std::ranges::find(kFrontierProviders, providerId) != kFrontierProviders.end())
        return "frontier direct";
    return "router gateway cloud";
}

std::optional<WorkspaceModelSelection> WorkspaceModelSelection::parse(const Json& object) {
    WorkspaceModelSelection selection;

    const auto* provider = jsonText(object, "provider");
    if (provider == nullptr || !isProvider(*provider)) return std::nullopt;
    selection.provider = *provider;

    const auto* model = jsonText(object, "model");
    if (model == nullptr || !validModel(*model)) return std::nullopt;
    selection.model = *model;

    // Required, unlike the reasoning fields: callers order selections by it, so one without a
    // revision could not be placed.
    const auto revision = jsonInteger(object, "revision");
    if (!revision || *revision < 0 || *revision > kMaxRevision) return std::nullopt;
    selection.revision = *revision;

    // A missing effort keeps the member's initial value, but one that is present must be text and
    // either "default" or a known level.
    if (const auto* effortValue = jsonMember(object, "reasoningEffort")) {
        const auto* effort = jsonText(effortValue);
        if (effort == nullptr) return std::nullopt;
        if (*effort != "default" && !isReasoningLevel(*effort)) return std::nullopt;
        selection.reasoningEffort = *effort;
    }

    // Without options the effort is not cross-checked: "high" alone passes, but "high" with
    // options ["low"] or an empty list is rejected.
    const auto* optionsValue = jsonMember(object, "reasoningOptions");
    if (optionsValue != nullptr) {
        auto options = jsonTextList(optionsValue);
        // The cap comes before the pairwise duplicate search and keeps that search to seven
        // entries.
        if (!options || options->size() > kReasoningLevels.size()) return std::nullopt;
        for (std::size_t i = 0; i < options->size(); ++i) {
            const auto& option = (*options)[i];
            if (!isReasoningLevel(option)) return std::nullopt;
            // Searches only the entries before this one, so ["low", "high", "low"] fails at index
            // 2.
            if (std::find(options->begin(), options->begin() + static_cast<std::ptrdiff_t>(i),
                          option) != options->begin() + static_cast<std::ptrdiff_t>(i))
                return std::nullopt;
        }
        selection.reasoningOptions = std::move(*options);
        if (selection.reasoningEffort != "default" &&
            std::ranges::find(selection.reasoningOptions, selection.reasoningEffort) ==
                selection.reasoningOptions.end())
            return std::nullopt;
    }

    // Unreadable values do not reject the selection: `busy` becomes false and `blocked` stays as
    // it was.
    selection.busy = jsonBool(object, "busy").value_or(false);
    if (const auto* blocked = jsonText(object, "blocked")) selection.blocked = *blocked;
    return selection;
}

// Looks the name up on each call, so it follows the current `provider` value.
std::string WorkspaceModelSelection::providerLabel() const {
    return std::string(providerDisplayLabel(provider));
}

} // namespace vaveviv::core
