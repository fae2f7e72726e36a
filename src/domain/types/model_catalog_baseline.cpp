// The baseline of the model pricing catalog, inserted in this order, and the vendors'
// default tiers. Prices are US dollars per million tokens, context is in tokens, created
// is Unix seconds.

#include "domain/types/model_catalog_baseline.hpp"

#include <iterator>

namespace dz::domain::types::model_catalog_baseline {
namespace {

// # | id | display name | context | input | output | cached | created
constexpr BaselineRow kBaseline[] = {
    {1, "openai/gpt-6.1-terra-pro", "GPT-6.1 Terra Pro", 1050000, 1, 5, 0.05, 1793038556},
    {2, "openai/gpt-6.1-terra", "GPT-6.1 Terra", 1050000, 1, 5, 0.05, 1793038409},
    {3, "openai/gpt-6.1-sol-pro", "GPT-6.1 Sol Pro", 1050000, 2, 10, 0.1, 1792900000},
    {4, "openai/gpt-6.1-sol", "GPT-6.1 Sol", 1050000, 2, 10, 0.1, 1792890000},
    {5, "openai/gpt-6-luna-pro", "GPT-6 Luna Pro", 1050000, 0.1, 0.5, 0.01, 1791500000},
    {6, "openai/gpt-6-luna", "GPT-6 Luna", 1050000, 0.1, 0.5, 0.01, 1791490000},
    {7, "openai/gpt-6-sol", "GPT-6 Sol", 1050000, 2, 10, 0.2, 1790800000},
    {8, "openai/gpt-6-astra-pro", "GPT-6 Astra Pro", 1050000, 10, 50, 1, 1790500000},
    {9, "openai/gpt-6-astra", "GPT-6 Astra", 1050000, 10, 50, 1, 1790490000},
    {10, "openai/gpt-5.6-terra-pro", "GPT-5.6 Terra Pro", 1050000, 2, 12, 0.2, 1788000000},
    {11, "openai/gpt-5.6-terra", "GPT-5.6 Terra", 1050000, 2, 12, 0.2, 1787990000},
    {12, "openai/gpt-5.6-luna", "GPT-5.6 Luna", 1050000, 0.2, 1.2, 0.02, 1787980000},
    {13, "openai/gpt-5.6-sol", "GPT-5.6 Sol", 1050000, 4, 20, 0.4, 1787970000},
    {14, "openai/gpt-5.5", "GPT-5.5", 1050000, 5, 30, 0.5, 1784000000},
    {15, "openai/gpt-5.4", "GPT-5.4", 1050000, 2.5, 15, 0.25, 1780000000},
    {16, "openai/gpt-5.4-mini", "GPT-5.4 Mini", 400000, 0.75, 4.5, 0.075, 1779990000},
    {17, "openai/gpt-5.4-nano", "GPT-5.4 Nano", 400000, 0.2, 1.25, 0.02, 1779980000},
    {18, "openai/gpt-5.3-codex", "GPT-5.3 Codex", 400000, 1.75, 14, 0.175, 1776000000},
    {19, "openai/gpt-5", "GPT-5", 400000, 1.25, 10, 0.125, 1755000000},
    {20, "openai/gpt-4.1", "GPT-4.1", 1047576, 2, 8, 0.5, 1744600000},
    {21, "openai/gpt-4.1-mini", "GPT-4.1 Mini", 1047576, 0.4, 1.6, 0.1, 1744590000},
    {22, "openai/o4-mini", "OpenAI o4-mini", 200000, 1.1, 4.4, 0.275, 1744800000},
    {23, "openai/o3", "OpenAI o3", 200000, 2, 8, 0.5, 1744790000},
    {24, "anthropic/claude-fable-5.2", "Claude Fable 5.2", 1000000, 8, 40, 0.2, 1794253781},
    {25, "anthropic/claude-haiku-5.5", "Claude Haiku 5.5", 1000000, 0.1, 0.5, 0.01, 1793500000},
    {26, "anthropic/claude-sonnet-5.5", "Claude Sonnet 5.5", 1000000, 2, 10, 0.1, 1793490000},
    {27, "anthropic/claude-opus-5.5", "Claude Opus 5.5", 1000000, 4, 20, 0.2, 1793480000},
    {28, "anthropic/claude-fable-5.1", "Claude Fable 5.1", 1000000, 10, 50, 0.25, 1791000000},
    {29, "anthropic/claude-opus-5", "Claude Opus 5", 1000000, 5, 25, 0.5, 1789000000},
    {30, "anthropic/claude-sonnet-5", "Claude Sonnet 5", 1000000, 2, 10, 0.2, 1788990000},
    {31, "anthropic/claude-opus-4.8", "Claude Opus 4.8", 1000000, 5, 25, 0.5, 1782000000},
    {32, "anthropic/claude-opus-4.7", "Claude Opus 4.7", 1000000, 5, 25, 0.5, 1779000000},
    {33, "anthropic/claude-opus-4.6", "Claude Opus 4.6", 1000000, 5, 25, 0.5, 1772000000},
    {34, "anthropic/claude-sonnet-4.6", "Claude Sonnet 4.6", 1000000, 3, 15, 0.3, 1771900000},
    {35, "anthropic/claude-haiku-4.5", "Claude Haiku 4.5", 200000, 1, 5, 0.1, 1760000000},
    {36, "anthropic/claude-4-sonnet", "Claude 4 Sonnet", 200000, 3, 15, 0.3, 1747900000},
    {37, "anthropic/claude-sonnet-4", "Claude Sonnet 4", 200000, 3, 15, 0.3, 1747890000},
    {38, "anthropic/claude-4-opus", "Claude 4 Opus", 200000, 15, 75, 1.5, 1747880000},
    {39, "google/gemini-4-carbon", "Gemini 4 Carbon", 1048576, 2, 10, 0.1, 1794326871},
    {40, "google/gemini-4-argon", "Gemini 4 Argon", 1048576, 2, 10, 0.1, 1793700000},
    {41, "google/gemini-omni-1.2-flash", "Gemini Omni 1.2 Flash", 131072, 1.5, 9, 0.15, 1793898961},
    {42, "google/gemini-3.8-flash", "Gemini 3.8 Flash", 1048576, 0.825, 4.125, 0.0825, 1791200000},
    {43, "google/gemini-3.7-flash", "Gemini 3.7 Flash", 1048576, 0.75, 3.75, 0.075, 1789500000},
    {44, "google/gemini-3.6-flash", "Gemini 3.6 Flash", 1048576, 0.75, 3.75, 0.075, 1787000000},
    {45, "google/gemini-3.5-flash-lite", "Gemini 3.5 Flash-Lite", 1048576, 0.3, 2.5, 0.03, 1785000000},
    {46, "google/gemini-3.1-pro", "Gemini 3.1 Pro", 1048576, 2, 12, 0.2, 1775000000},
    {47, "google/gemini-2.5-pro", "Gemini 2.5 Pro", 1048576, 1.25, 10, 0.31, 1745000000},
    {48, "google/gemini-2.5-flash", "Gemini 2.5 Flash", 1048576, 0.15, 0.6, 0.0375, 1744900000},
    {49, "deepseek/deepseek-v4.1-flash", "DeepSeek V4.1 Flash", 1048576, 0.3, 1.2, 0.006, 1792225624},
    {50, "deepseek/deepseek-v4-pro", "DeepSeek V4 Pro", 1048576, 0.889, 1.778, 0.074, 1789000000},
    {51, "deepseek/deepseek-v4-flash", "DeepSeek V4 Flash", 1048576, 0.091, 0.182, 0.0182, 1788500000},
    {52, "deepseek/deepseek-v3.2", "DeepSeek V3.2", 163840, 0.26, 0.38, 0.13, 1770000000},
    {53, "deepseek/deepseek-reasoner", "DeepSeek Reasoner", 163840, 0.55, 2.19, 0.14, 1765000000},
    {54, "deepseek/deepseek-chat", "DeepSeek Chat", 163840, 0.27, 1.1, 0.07, 1764900000},
    {55, "x-ai/grok-4.7", "Grok 4.7", 500000, 2, 6, 0.5, 1793100000},
    {56, "x-ai/grok-4.6", "Grok 4.6", 500000, 2, 6, 0.5, 1791000000},
    {57, "x-ai/grok-4.5", "Grok 4.5", 500000, 2, 6, 0.3, 1788000000},
    {58, "x-ai/grok-build-0.1", "Grok Build 0.1", 256000, 1, 2, 0.2, 1787500000},
    {59, "x-ai/grok-4.3", "Grok 4.3", 1000000, 1.25, 2.5, 0.2, 1785000000},
    {60, "qwen/qwen3.8-max-prime", "Qwen 3.8 Max Prime", 1000000, 4, 12, 0.5, 1793000000},
    {61, "qwen/qwen3.8-max-0902", "Qwen 3.8 Max", 1000000, 2, 6, 0.25, 1790000000},
    {62, "qwen/qwen3.8-flash", "Qwen 3.8 Flash", 1000000, 0.15, 0.47, 0.016, 1789900000},
    {63, "moonshotai/kimi-k3.1-pro", "Kimi K3.1 Pro", 1048576, 2, 10, 0.2, 1792778188},
    {64, "moonshotai/kimi-k2.7-code", "Kimi K2.7 Code", 262144, 0.6, 3.5, 0.16, 1788200000},
    {65, "z-ai/glm-5.3-flashx-legal", "GLM 5.3 FlashX", 1048576, 0.37, 1.25, 0.075, 1793626154},
    {66, "z-ai/glm-5.1", "GLM 5.1", 200000, 1, 4, 0.25, 1788000000},
    {67, "meta/muse-spark-open", "Meta Muse Spark", 1048576, 1.25, 4.25, 0.15, 1792087069},
    {68, "mistralai/mistral-large-latest", "Mistral Large", 262144, 2, 6, 0.5, 1789000000},
    {69, "mistralai/codestral-latest", "Codestral", 256000, 0.3, 0.9, 0.1, 1788500000},
    {70, "groq/llama-3.3-70b-versatile", "Llama 3.3 70B (Groq)", 131072, 0.59, 0.79, 0.59, 1785000000},
    {71, "groq/llama-3.1-8b-instant", "Llama 3.1 8B Instant (Groq)", 131072, 0.05, 0.08, 0.05, 1780000000},
    {72, "cerebras/llama-3.3-70b", "Llama 3.3 70B (Cerebras)", 131072, 0.85, 1.2, 0.85, 1785100000},
    {73, "minimax/minimax-m2.5", "MiniMax M2.5", 1000000, 0.3, 1.2, 0.06, 1790000000},
    {74, "nvidia/llama-3.3-nemotron-super-49b-v1", "Nemotron Super 49B", 131072, 0.65, 2.2, 0.65, 1786000000},
    {75, "nousresearch/hermes-4-70b", "Hermes 4 70B", 131072, 0.6, 1.8, 0.3, 1789500000},
    {76, "nousresearch/hermes-4-405b", "Hermes 4 405B", 131072, 2, 6, 0.5, 1789600000},
    {77, "xiaomi/mimo-v2-flash", "Xiaomi MiMo V2 Flash", 262144, 0.15, 0.6, 0.03, 1790500000},
    {78, "cohere/command-a-03-2025", "Cohere Command A", 256000, 2.5, 10, 2.5, 1774000000},
    {79, "perplexity/sonar-reasoning-pro", "Perplexity Sonar Reasoning Pro", 128000, 2, 8, 2, 1782000000},
};

// Marks the general row of the table below. recommend_tiers finds that row by its place, not by
// this value: when no vendor matches it takes the last row. The row therefore has to stay last,
// and a new vendor belongs above it; a vendor added underneath would become the default for every
// namespace without a row. "openai" has no row of its own, for example, so its defaults are the
// general ones, "gpt-6-luna" and "gpt-6.1-terra".
constexpr std::string_view kAnyOtherVendor = {};

// vendor namespace | fast default | strong default
constexpr VendorDefaultTiers kVendorDefaults[] = {
    {"anthropic", "claude-haiku-5.5", "claude-sonnet-5.5"},
    {"google", "gemini-3.8-flash", "gemini-4-carbon"},
    {"deepseek", "deepseek-v4.1-flash", "deepseek-v4-pro"},
    {"x-ai", "grok-build-0.1", "grok-4.7"},
    {"qwen", "qwen3.8-flash", "qwen3.8-max-prime"},
    {"moonshotai", "kimi-k2.7-code", "kimi-k3.1-pro"},
    {"z-ai", "glm-5.3-flashx-legal", "glm-5.1"},
    {"mistralai", "codestral-latest", "mistral-large-latest"},
    {"groq", "llama-3.1-8b-instant", "llama-3.3-70b-versatile"},
    {"cerebras", "llama-3.3-70b", "llama-3.3-70b"},
    {"nousresearch", "Hermes-4-70B", "Hermes-4-405B"},
    {"nvidia", "nvidia/llama-3.3-nemotron-super-49b-v1", "nvidia/llama-3.3-nemotron-super-49b-v1"},
    {"xiaomi", "mimo-v2-flash", "mimo-v2-flash"},
    {"cohere", "command-a-03-2025", "command-a-03-2025"},
    {"perplexity", "sonar-reasoning-pro", "sonar-reasoning-pro"},
    {"minimax", "MiniMax-M2.5", "MiniMax-M2.5"},
    {kAnyOtherVendor, "gpt-6-luna", "gpt-6.1-terra"},
};

// Adding or removing a row fails to compile until kBaselineSize in the header is changed too. Only
// the count is checked. Two rows with the same id would pass, yet the catalog would hold one entry
// fewer, because the later row replaces the earlier one under the same key. An id ending in
// ":free" or ":batch" would pass as well and then be dropped on insertion. The number in the first
// column is not compared with the row's position, and embedded_baseline does not copy it.
static_assert(std::size(kBaseline) == kBaselineSize);

} // namespace

// The span and the texts in its rows refer to static data, so they stay valid while the program
// runs. Prices and times also steer the tier choice, so editing a row can change a recommendation.
// Among the google rows "gemini-3.8-flash" costs 0.825 for input, within the fast limit of 0.9,
// and is the newest such row. Raised to 0.95 it would compete for strong, lose there to the newer
// "gemini-4-carbon", and leave fast to "gemini-3.7-flash".
std::span<const BaselineRow> baseline_rows() { return kBaseline; }
// A default is used for each tier separately, and only when no catalog entry wins that tier. With
// the baseline alone, xiaomi has one model at an input price of 0.15: it wins fast, and strong
// comes from this table. For anthropic the strong default "claude-sonnet-5.5" is not reached,
// because "claude-fable-5.2" at 8 is the newest entry in the strong band. The names are handed out
// exactly as spelled here, capitals and any vendor prefix included, so each must be written the
// way the provider is to receive it.
std::span<const VendorDefaultTiers> vendor_default_tiers() { return kVendorDefaults; }

} // namespace dz::domain::types::model_catalog_baseline
