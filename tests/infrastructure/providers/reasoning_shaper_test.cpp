// ctest-labels: s03
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/providers/reasoning_shaper.hpp"

using Json = nlohmann::json;

namespace {

// One row of the table: the arguments of apply_chat_reasoning_controls and the exact object it
// must leave in an empty body. Whole objects are compared, so an extra member fails a row just as
// a missing one does.
struct ShaperCase {
    std::string provider;
    std::string endpoint;
    std::string model;
    // nullopt means the caller named no effort, which is not the same as the text "none". The "
    // AUTO " row gives the same result as nullopt: for gpt-5.6-terra on openai with tools, both
    // write "none".
    std::optional<std::string> effort;
    // Matters when no effort is given: gpt-5.6-terra on openai gets reasoning_effort "none" with
    // tools and no member without them.
    bool tools;
    Json added;  // the members written, as one object
};

// The rows show three steps: the effort text is normalised ("X-High" and "extra_high" become
// "xhigh"), the route picks which members carry it, and the model bounds the level. On xai,
// "xhigh" stays for grok-5, while "medium" for grok-3-mini-fast becomes "low".
TEST(ReasoningShaper, MembersByRouteModelAndEffort) {
    // Must be an explicit object. A default Json is null, which does not compare equal to the
    // empty object a row without members leaves behind.
    const Json nothing = Json::object();
    // The endpoint can decide the rules as well as the provider name. "custom" at the Google host
    // lowers "xhigh" to "high", and "qwen" behind a proxy gets reasoning_effort without
    // enable_thinking.
    const std::vector<ShaperCase> cases = {
        {"openai", "", "gpt-5.6-terra", std::nullopt, true, {{"reasoning_effort", "none"}}},
        {"openai", "", "gpt-5.6-terra", std::nullopt, false, nothing},
        {"openrouter", "", "gpt-5.6-terra", std::nullopt, true, nothing},
        {"openai", "", "gpt-5.6-terra", " AUTO ", true, {{"reasoning_effort", "none"}}},
        {"openrouter", "", "x", "X-High", false, {{"reasoning_effort", "xhigh"}, {"thinking", {{"type", "enabled"}}}}},
        {"deepseek", "", "deepseek-chat", "none", false, {{"thinking", {{"type", "disabled"}}}}},
        {"deepseek", "", "deepseek-chat", "medium", false, {{"reasoning_effort", "high"}, {"thinking", {{"type", "enabled"}}}}},
        {"custom", "", "deepseek-r1-distill", "low", false, {{"reasoning_effort", "low"}, {"thinking", {{"type", "enabled"}}}}},
        {"siliconflow", "", "x", "low", false, {{"reasoning_effort", "high"}, {"thinking", {{"type", "enabled"}}}}},
        {"siliconflow", "", "x", "ultra", false, {{"reasoning_effort", "max"}, {"thinking", {{"type", "enabled"}}}}},
        {"opencode-go", "", "x", "high", false, nothing},
        {"gemini", "", "gemini-2.5-flash", "none", false, {{"reasoning_effort", "none"}}},
        {"gemini", "", "gemini-2.5-pro", "none", false, {{"reasoning_effort", "minimal"}}},
        {"custom", "https://generativelanguage.googleapis.com/v1beta/openai/", "g", "xhigh", false,
         {{"reasoning_effort", "high"}}},
        {"zai", "", "glm-4.6", "off", false, {{"thinking", {{"type", "disabled"}}}}},
        {"qwen", "", "qwen3-coder", "none", false, {{"enable_thinking", false}}},
        {"qwen", "", "glm-5-air", "high", false, {{"enable_thinking", true}, {"reasoning_effort", "high"}}},
        {"qwen", "", "qwen3.8-max", "high", false, nothing},
        {"qwen", "https://proxy.example/v1", "qwen3-coder", "high", false, {{"reasoning_effort", "high"}}},
        {"vllm", "", "m", "medium", false, {{"chat_template_kwargs", {{"enable_thinking", true}}}, {"reasoning_effort", "medium"}}},
        {"vllm", "", "m", "none", false, {{"chat_template_kwargs", {{"enable_thinking", false}}}}},
        {"nvidia-nim", "", "m", "low", false, {{"chat_template_kwargs", {{"thinking", true}, {"reasoning_effort", "high"}}}}},
        {"ollama", "", "m", "none", false, {{"think", false}}},
        {"ollama", "", "m", "deep", false, {{"think", true}}},
        {"ollama-cloud", "", "m", "max", false, {{"reasoning_effort", "max"}}},
        {"huggingface", "", "m", "minimal", false, {{"reasoning_effort", "minimal"}}},
        {"fireworks", "", "m", "none", false, nothing},
        {"stepfun", "", "step-3.5-flash-2603", "medium", false, {{"reasoning_effort", "high"}}},
        {"stepfun", "", "step-4", "medium", false, nothing},
        {"groq", "", "glm-4.5", "low", false, {{"thinking", {{"type", "enabled"}}}}},
        {"meta", "", "m", "Ultra-Code", false, {{"reasoning_effort", "ultra"}}},
        {"meta", "", "m", "extra_high", false, {{"reasoning_effort", "xhigh"}}},
        {"mistral", "", "m", "medium", false, nothing},
        {"mistral", "", "m", "highest", false, {{"reasoning_effort", "high"}}},
        {"xai", "", "grok-4.3", "high", false, nothing},
        {"xai", "", "grok-3-mini-fast", "medium", false, {{"reasoning_effort", "low"}}},
        {"custom", "", "grok-4.5", "xhigh", false, {{"reasoning_effort", "high"}}},
        {"xai", "", "grok-5", "xhigh", false, {{"reasoning_effort", "xhigh"}}},
        {"openai", "", "o4-mini", "xhigh", false, {{"reasoning_effort", "high"}}},
        {"openai", "", "gpt-5.6-sol", "xhigh", false, {{"reasoning_effort", "xhigh"}}},
        {"openai", "", "gpt-4.1", "none", false, nothing},
        {"openai", "", "gpt-4.1", "whatever", false, {{"reasoning_effort", "low"}}},
    };
    for (const auto& c : cases) {
        // A new object for each row, so members written for one row cannot show up in the next.
        Json body = Json::object();
        dz::infrastructure::apply_chat_reasoning_controls(body, c.provider, c.endpoint, c.model, c.effort, c.tools);
        // EXPECT lets the remaining rows run after a mismatch. The effort is optional, hence the
        // placeholder in the message.
        EXPECT_EQ(body, c.added) << c.provider << " " << c.model << " " << c.effort.value_or("(none)");
    }
}

TEST(ReasoningShaper, GeminiCompatibilityAndDashscopeEndpoints) {
    using dz::infrastructure::is_dashscope_endpoint;
    using dz::infrastructure::is_gemini_openai_compatible;
    // Outer spaces, the case of the host and a query string do not matter, nor does a missing
    // final slash.
    EXPECT_TRUE(is_gemini_openai_compatible("custom", " https://GenerativeLanguage.googleapis.com/v1beta/openai?x=1 "));
    // The host alone is not enough: without the openai path segment the answer is no.
    EXPECT_FALSE(is_gemini_openai_compatible("custom", "https://generativelanguage.googleapis.com/v1beta"));
    // The provider name, in either case, settles it even when the endpoint is some other host.
    EXPECT_TRUE(is_gemini_openai_compatible("Gemini", "https://proxy.example"));
    // A blank endpoint counts as Dashscope, which agrees with the qwen rows above that leave it
    // empty and get enable_thinking.
    EXPECT_TRUE(is_dashscope_endpoint("  "));
    EXPECT_TRUE(is_dashscope_endpoint("https://dashscope-intl.aliyuncs.com/compatible-mode/v1"));
    EXPECT_FALSE(is_dashscope_endpoint("https://proxy.example/v1"));
}

} // namespace
