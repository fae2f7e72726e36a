/*
 * Holds the model picker's fixed tables as compile-time arrays and lends them out as spans. The
 * arrays and the literals they point at live for the whole run, so callers may keep the views and
 * own nothing. The model list walks the featured rows in order and uses the listing table for the
 * other routes, while a discovery reply consults only the discovery table.
 */
#include "ui/provider_rpc_featured.hpp"

#include <array>

namespace dz::ui::provider_rpc::featured {

namespace {

// Columns: number, id, label, detail, keep full ids.
constexpr std::array<FeaturedRoute, kFeaturedRouteCount> kFeaturedRoutes = {{
    {1, "openai-codex", "OpenAI Codex", "OpenAI Responses (/v1/responses) reasoning & tool execution", false},
    {2, "openai", "OpenAI API", "Direct OpenAI Chat Completions frontier models", false},
    {3, "claude-subscription-directsdk-experimental", "Claude Code", "Anthropic Claude subscription & OAuth direct SDK", false},
    {4, "anthropic", "Anthropic Claude", "Native Anthropic Messages (/v1/messages) with KV-pinning", false},
    {5, "gemini", "Google Gemini", "Native Gemini v1beta high-context multimodal synthesis", false},
    {6, "deepseek", "DeepSeek", "DeepSeek V4 Pro / V4.1 Flash / Reasoner", false},
    {7, "xai", "xAI Grok", "Grok 4.7 & Grok Build fast engineering models", false},
    {8, "groq", "Groq", "Ultra-low-latency LPU inference gateway", false},
    {9, "mistral", "Mistral AI", "Mistral Large & Codestral code specialists", false},
    {10, "qwen", "Alibaba Qwen", "DashScope Qwen 3.8 Max Prime & Coder", false},
    {11, "moonshot", "Moonshot Kimi", "Kimi K3.1 Pro & K2.7 Code 1M-context models", false},
    {12, "zai", "Z.ai GLM", "GLM 5.3 FlashX & GLM 5.1 reasoning suite", false},
    {13, "nvidia-nim", "NVIDIA NIM", "NVIDIA Nemotron & enterprise NIM endpoints", true},
    {14, "openrouter", "OpenRouter", "Live auto-refreshed 460+ multi-vendor gateway", true},
    {15, "orcarouter", "OrcaRouter", "Unified multi-vendor reasoning & coding router", true},
    {16, "zevovadi", "Zevovadi", "Model-aware multi-dialect cloud gateway", true},
    {17, "cline-pass", "Cline Pass", "Cline multi-vendor coding gateway", true},
    {18, "nous", "Nous Research", "Hermes 4 70B & 405B open-weights frontier", false},
    {19, "opencode", "OpenCode Zen", "OpenCode Zen model-aware coding router", false},
    {20, "opencode-go", "OpenCode Go", "OpenCode Go multi-dialect subscription roster", false},
    {21, "ollama", "Local Ollama (Zero-Key)", "100% local private inference on localhost:11434", false},
    {22, "apple-playground", "On this computer (Playground)", "Local Apple Foundation Models on-device loopback", false},
}};

// Only routes outside the featured table belong here, since a featured row carries its own flag.
// For these an id such as "vendor/model" stays whole; for others the list shows "model". The array
// size must follow the entries: too many fail to compile, too few leave empty names at the end.
constexpr std::array<std::string_view, 12> kListingKeepPrefixRoutes = {
    "novita",    "edenai",     "zenmux",     "baseten",     "together",    "fireworks",
    "deepinfra", "modelscope", "atlascloud", "huggingface", "siliconflow", "siliconflow-CN",
};

// The twelve listing routes plus the five featured ones whose flag is true, 17 in all. Discovery
// does not read the featured flags, so a changed flag needs the same change here, or the two
// replies give different ids for one model.
constexpr std::array<std::string_view, 17> kDiscoveryKeepPrefixRoutes = {
    "novita",     "edenai",     "zenmux",     "baseten",    "together",    "zevovadi",
    "fireworks",  "deepinfra",  "openrouter", "orcarouter", "cline-pass",  "nvidia-nim",
    "modelscope", "atlascloud", "huggingface", "siliconflow", "siliconflow-CN",
};

} // namespace

// Row order is visible to clients, because the provider list opens with these rows as they stand.
std::span<const FeaturedRoute> featured_routes() { return kFeaturedRoutes; }
std::span<const std::string_view> listing_keep_prefix_routes() { return kListingKeepPrefixRoutes; }
std::span<const std::string_view> discovery_keep_prefix_routes() { return kDiscoveryKeepPrefixRoutes; }

} // namespace dz::ui::provider_rpc::featured
