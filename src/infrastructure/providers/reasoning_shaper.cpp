/*
 * Writes the reasoning settings of a chat request into its JSON body, in the form chosen for the
 * provider route. The caller's effort word is first reduced to a class. The canonical provider id,
 * the endpoint and the lowercased model then select a rule, and a five-word table usually turns
 * the class into the word that is sent. Rules are tried in a fixed order and a match normally ends
 * the search, so moving one changes which requests it reaches. Fields that the matching rule does
 * not write stay as they were in the body.
 */
#include "infrastructure/providers/reasoning_shaper.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "domain/types/provider_registry.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

using Json = nlohmann::json;

// Default means that no effort was asked for, None that reasoning was explicitly turned off. They
// must stay apart: Default nearly always leaves the body alone, while None often writes an "off"
// value.
enum class EffortClass { Default, None, Minimal, Low, Medium, High, XHigh };

// One word per class that is not none, in the order minimal, low, medium, high, xhigh.
using Mapping = std::array<std::string_view, 5>;
// Each table folds the classes it has no word for into a neighbour: here minimal is sent as "low"
// and xhigh as "high".
constexpr Mapping kStandard = {"low", "low", "medium", "high", "high"};
constexpr Mapping kStandardWithMinimal = {"minimal", "low", "medium", "high", "high"};
constexpr Mapping kKeepsXhigh = {"low", "low", "medium", "high", "xhigh"};
// Has two words only: even minimal is sent as "high", and just xhigh becomes "max".
constexpr Mapping kMaxOrHigh = {"high", "high", "high", "high", "max"};
constexpr Mapping kThreeStepMax = {"low", "low", "high", "high", "max"};
constexpr Mapping kCloud = {"low", "low", "medium", "high", "max"};

// Routes that take no reasoning parameter at all.
constexpr std::array<std::string_view, 13> kSilentRoutes = {
    "csdn",     "edenai",   "zenmux",    "sakana",     "qianfan",     "longcat",    "minimax",
    "opencode", "telecomjs", "zevovadi", "wanjie-ark", "opencode-go", "concentrate"};
constexpr std::array<std::string_view, 6> kMaxOrHighThinkingRoutes = {"siliconflow", "siliconflow-CN", "sglang",
                                                                      "volcengine",  "deepinfra",      "atlascloud"};
constexpr std::array<std::string_view, 4> kRouterRoutes = {"openrouter", "orcarouter", "novita", "together"};
// These routes get an on/off "thinking" object and no effort word, so low and high produce the
// same body.
constexpr std::array<std::string_view, 3> kThinkingSwitchRoutes = {"xiaomi-mimo", "zai", "moonshot"};
constexpr std::array<std::string_view, 3> kDashscopeRoutes = {"qwen", "modelstudio-coding-plan",
                                                              "modelstudio-token-plan"};
constexpr std::array<std::string_view, 3> kMinimalEffortRoutes = {"arcee", "huggingface", "modelscope"};
// Routes with rules of their own, which the "glm-" rule leaves alone.
constexpr std::array<std::string_view, 11> kOtherNamedRoutes = {
    "deepseek", "custom", "vllm", "nvidia-nim", "ollama", "ollama-cloud", "arcee", "huggingface", "modelscope",
    "fireworks", "stepfun"};

// The match is exact and case-sensitive; effort words and model names are lowercased before they
// get here.
template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Needed beside the template because N cannot be deduced from a braced list.
bool is_one_of(std::string_view value, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

using plumbing::contains;

EffortClass classify(const std::optional<std::string>& effort) {
    if (!effort) return EffortClass::Default;
    std::string word = plumbing::ascii_lower(plumbing::utf8::trim(*effort));
    // Dropping the separators makes "X-High", "x_high" and "xhigh" one word.
    std::erase_if(word, [](char c) { return c == '-' || c == '_'; });
    if (word.empty() || is_one_of(word, {"default", "auto", "clear"})) return EffortClass::Default;
    if (is_one_of(word, {"none", "off", "false", "disable", "disabled"})) return EffortClass::None;
    if (word == "minimal") return EffortClass::Minimal;
    if (is_one_of(word, {"med", "mid", "medium", "balanced"})) return EffortClass::Medium;
    if (is_one_of(word, {"high", "deep"})) return EffortClass::High;
    if (is_one_of(word, {"xhigh", "max", "ultra", "highest", "extrahigh", "ultracode"})) return EffortClass::XHigh;
    // Catches "low" and also any word not listed above, so a misspelling such as "hihg" asks for
    // little reasoning instead of failing.
    return EffortClass::Low;
}

// Default and None would land on the "low" slot, so callers deal with both before they come here.
// The returned view points to a string literal and stays valid.
std::string_view map(const Mapping& mapping, EffortClass effort) {
    switch (effort) {
    case EffortClass::Minimal: return mapping[0];
    case EffortClass::Medium: return mapping[2];
    case EffortClass::High: return mapping[3];
    case EffortClass::XHigh: return mapping[4];
    default: return mapping[1];
    }
}

void set_effort(Json& body, std::string_view value) { body["reasoning_effort"] = std::string(value); }
// Replaces the whole "thinking" object, including any other members it had.
void set_thinking(Json& body, bool on) { body["thinking"] = Json{{"type", on ? "enabled" : "disabled"}}; }

// The "glm-" rule applies to routes no earlier rule names.
bool named_before_glm_rule(std::string_view canonical) {
    return is_one_of(canonical, kSilentRoutes) || is_one_of(canonical, kMaxOrHighThinkingRoutes) ||
           is_one_of(canonical, kRouterRoutes) || is_one_of(canonical, kThinkingSwitchRoutes) ||
           is_one_of(canonical, kDashscopeRoutes) || is_one_of(canonical, kOtherNamedRoutes);
}

void apply_xai_rule(Json& body, std::string_view m, EffortClass effort) {
    // An exact match that leaves the body untouched; the checks below go by prefix.
    if (m == "grok-4.3") return;
    if (m.starts_with("grok-3-mini")) {
        // Two steps only, and medium falls to "low".
        set_effort(body, effort == EffortClass::High || effort == EffortClass::XHigh ? "high" : "low");
    } else if (m.starts_with("grok-4.5")) {
        set_effort(body, map(kStandard, effort));
    } else {
        set_effort(body, map(kKeepsXhigh, effort));
    }
}

void apply_general_rule(Json& body, std::string_view m, EffortClass effort) {
    // "none" is written only for the model names tested here. For others the parameter is left
    // out, so turning reasoning off sends nothing.
    if (effort == EffortClass::None) {
        if (starts_with_any(m, {"gpt-5", "gpt-6"}) || contains(m, "terra") || contains(m, "sol") ||
            contains(m, "luna")) {
            set_effort(body, "none");
        }
        return;
    }
    // For the o-series prefixes xhigh is lowered to "high"; other models receive "xhigh" as it is.
    set_effort(body, map(starts_with_any(m, {"o1", "o3", "o4"}) ? kStandard : kKeepsXhigh, effort));
}

// Rules 8 to 17 of the route table; true when one of them matched.
bool apply_local_and_vendor_rules(Json& body, std::string_view canonical, std::string_view m, EffortClass effort,
                                  std::string_view normalised_word) {
    // The result tells whether a route was recognised, not whether the body changed. Some branches
    // return true without writing, which keeps the later xAI and general rules from adding an
    // effort.
    const bool none = effort == EffortClass::None;
    if (canonical == "vllm") {
        body["chat_template_kwargs"] = Json{{"enable_thinking", !none}};
        if (!none) set_effort(body, map(kStandard, effort));
        return true;
    }
    if (canonical == "nvidia-nim") {
        if (none) {
            body["chat_template_kwargs"] = Json{{"thinking", false}};
        } else {
            // The effort word goes inside the template arguments here, not into the top-level
            // "reasoning_effort".
            body["chat_template_kwargs"] = Json{{"thinking", true}, {"reasoning_effort", map(kMaxOrHigh, effort)}};
        }
        return true;
    }
    if (canonical == "ollama") {
        body["think"] = !none;
        return true;
    }
    if (canonical == "ollama-cloud") {
        set_effort(body, none ? std::string_view("none") : map(kCloud, effort));
        return true;
    }
    if (is_one_of(canonical, kMinimalEffortRoutes)) {
        if (!none) set_effort(body, map(kStandardWithMinimal, effort));
        return true;
    }
    if (canonical == "fireworks") {
        if (!none) set_effort(body, map(kMaxOrHigh, effort));
        return true;
    }
    if (canonical == "stepfun") {
        if (none) return true;
        if (m == "step-3.5-flash-2603") {
            // Medium rounds up to "high" here, unlike the two-step grok-3-mini rule.
            const bool strong = effort == EffortClass::Medium || effort == EffortClass::High || effort == EffortClass::XHigh;
            set_effort(body, strong ? "high" : "low");
        } else if (m == "step-5-preview" || m == "step-3.7-flash") {
            set_effort(body, map(kStandard, effort));
        }
        // Models not named above leave the body unchanged whatever the effort.
        return true;
    }
    // "glm-4" on "custom" is excluded here and goes on to the general rule, while on "meta" it
    // takes this switch before the meta rule is reached.
    if (m.starts_with("glm-") && !named_before_glm_rule(canonical)) {
        set_thinking(body, !none);
        return true;
    }
    if (canonical == "meta") {
        if (none) {
            set_effort(body, "none");
        } else if (effort == EffortClass::XHigh) {
            // The class no longer tells these words apart, so the normalised word decides: "Max"
            // sends "ultra", "extra-high" sends "xhigh".
            const bool ultra = is_one_of(normalised_word, {"ultra", "max", "highest", "ultracode"});
            set_effort(body, ultra ? "ultra" : "xhigh");
        } else {
            set_effort(body, map(kStandardWithMinimal, effort));
        }
        return true;
    }
    if (canonical == "mistral") {
        if (none) {
            // Of the remaining classes only high and xhigh are written below; minimal, low and
            // medium send nothing.
            set_effort(body, "none");
        } else if (effort == EffortClass::High || effort == EffortClass::XHigh) {
            set_effort(body, "high");
        }
        return true;
    }
    return false;
}

} // namespace

bool is_gemini_openai_compatible(std::string_view provider_id, std::string_view endpoint, const HostSettings& hosts) {
    const std::string lower = plumbing::ascii_lower(plumbing::utf8::trim(endpoint));
    // The endpoint is lowercased but the host setting is compared as given, so it has to be
    // lowercase. An unset host is skipped, since an empty string is found in any text.
    if (!hosts.google_generative_language_host.empty() && contains(lower, hosts.google_generative_language_host)) {
        // Cuts off the query and fragment so the suffix test sees only the path: "/v1/openai/?x=1"
        // is tested as "/v1/openai".
        std::string_view path = std::string_view(lower).substr(0, lower.find_first_of("?#"));
        while (path.ends_with('/')) path.remove_suffix(1);
        if (path.ends_with("/openai") || contains(path, "/openai/")) return true;
    }
    return domain::types::provider_registry::canonicalize_provider_id(provider_id) == "gemini";
}

bool is_dashscope_endpoint(std::string_view endpoint, const HostSettings& hosts) {
    const std::string lower = plumbing::ascii_lower(plumbing::utf8::trim(endpoint));
    // A route without an endpoint counts as a match, so it still gets the DashScope fields.
    if (lower.empty()) return true;
    return std::any_of(hosts.alibaba_api_domains.begin(), hosts.alibaba_api_domains.end(),
                       [&](const std::string& domain) { return !domain.empty() && contains(lower, domain); });
}

void apply_chat_reasoning_controls(Json& body, std::string_view provider_id, std::string_view endpoint,
                                   std::string_view model, const std::optional<std::string>& reasoning_effort,
                                   bool has_tools, const HostSettings& hosts) {
    const std::string canonical = domain::types::provider_registry::canonicalize_provider_id(provider_id);
    const std::string m = plumbing::ascii_lower(plumbing::utf8::trim(model));
    const EffortClass effort = classify(reasoning_effort);
    const bool none = effort == EffortClass::None;

    if (effort == EffortClass::Default) {
        // Newer OpenAI models reason by default, which slows tool loops; ask for none there.
        if (has_tools && (canonical == "openai" || canonical.empty()) &&
            (contains(m, "terra") || starts_with_any(m, {"gpt-5", "gpt-6"}))) {
            set_effort(body, "none");
        }
        return;
    }

    if (is_one_of(canonical, kSilentRoutes)) return;
    // Tested ahead of the named routes because it can match by endpoint alone, for example for a
    // "custom" provider pointed at that host.
    if (is_gemini_openai_compatible(provider_id, endpoint, hosts)) {
        if (none) {
            // Other models get "minimal", so for them turning reasoning off sends the lowest
            // effort word instead.
            set_effort(body, contains(m, "2.5-flash") ? "none" : "minimal");
        } else {
            set_effort(body, map(kStandard, effort));
        }
        return;
    }
    if (canonical == "deepseek" ||
        (canonical == "custom" && starts_with_any(m, {"deepseek-reasoner", "deepseek-r1", "deepseek-v4"}))) {
        // With None the effort is left out and only the disabled "thinking" object is written.
        if (!none) set_effort(body, map(kThreeStepMax, effort));
        set_thinking(body, !none);
        return;
    }
    if (is_one_of(canonical, kMaxOrHighThinkingRoutes)) {
        if (!none) set_effort(body, map(kMaxOrHigh, effort));
        set_thinking(body, !none);
        return;
    }
    if (is_one_of(canonical, kRouterRoutes)) {
        if (!none) set_effort(body, map(kKeepsXhigh, effort));
        set_thinking(body, !none);
        return;
    }
    if (is_one_of(canonical, kThinkingSwitchRoutes)) {
        set_thinking(body, !none);
        return;
    }

    std::string word;
    if (reasoning_effort) {
        // Has to repeat the normalising done in classify, because the meta rule compares this word
        // with spellings that have no separators.
        word = plumbing::ascii_lower(plumbing::utf8::trim(*reasoning_effort));
        std::erase_if(word, [](char c) { return c == '-' || c == '_'; });
    }
    if (is_one_of(canonical, kDashscopeRoutes)) {
        if (is_dashscope_endpoint(endpoint, hosts)) {
            // These models get no field at all, not even the off switch when None was asked for.
            if (is_one_of(m, {"kimi-k2.5", "qwen3.8-max", "kimi-k2.7-code", "qwen3.8-max-preview"})) return;
            body["enable_thinking"] = !none;
            if (!none && starts_with_any(m, {"deepseek-v4", "glm-5"})) set_effort(body, map(kMaxOrHigh, effort));
            return;
        }
        // Elsewhere these routes skip the vendor rules and go on with the xAI family rule.
    } else if (apply_local_and_vendor_rules(body, canonical, m, effort, word)) {
        return;
    }

    // The model name alone is enough, so a grok model on "custom" is shaped here too. None returns
    // with nothing written and does not reach the general rule.
    if (canonical == "xai" || m.starts_with("grok")) {
        if (!none) apply_xai_rule(body, m, effort);
        return;
    }
    apply_general_rule(body, m, effort);
}

} // namespace dz::infrastructure
