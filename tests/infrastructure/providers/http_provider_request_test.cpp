// ctest-labels: s03
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/interfaces/http_client.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "plumbing/json/value.hpp"

using dz::domain::interfaces::HttpHeaders;
using dz::domain::interfaces::HttpRequest;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::domain::types::ProviderRequest;
using dz::domain::types::WireDialect;
using dz::infrastructure::build_chat_completions_body;
using dz::infrastructure::build_request_url;
using dz::infrastructure::HttpProvider;
using Json = nlohmann::json;

namespace {

const auto& hosts() { return dz::domain::types::route_table::default_provider_host_settings(); }

TEST(RequestUrl, EachDialectAndEndpointShape) {
    struct Case {
        WireDialect dialect;
        std::string canonical;
        std::string endpoint;
        std::string model;
        std::string url;
    };
    const std::vector<Case> cases = {
        {WireDialect::ChatCompletions, "openai", "https://api.example/v1/", "m", "https://api.example/v1/chat/completions"},
        {WireDialect::ChatCompletions, "openai", "https://api.example/x/chat/completions/", "m",
         "https://api.example/x/chat/completions"},
        {WireDialect::ChatCompletions, "openai", "https://api.example", "m", "https://api.example/v1/chat/completions"},
        {WireDialect::AnthropicMessages, "anthropic", "https://api.example/v1", "m", "https://api.example/v1/messages"},
        {WireDialect::AnthropicMessages, "anthropic", "https://api.example/anthropic", "m",
         "https://api.example/anthropic/v1/messages"},
        {WireDialect::OpenaiResponses, "openai", "https://api.example/v1//", "m", "https://api.example/v1/responses"},
        {WireDialect::OpenaiResponses, "openai", "https://api.example/v1/responses", "m",
         "https://api.example/v1/responses"},
        {WireDialect::OpenaiResponses, "deepseek", "https://API.deepseek.com/v1", "m", "https://API.deepseek.com/responses"},
        {WireDialect::OpenaiResponses, "deepseek", "https://api.deepseek.com/beta", "m",
         "https://api.deepseek.com/responses"},
        {WireDialect::OpenaiResponses, "deepseek", "https://api2.deepseek.com", "m", "https://api2.deepseek.com/responses"},
        {WireDialect::OpenaiResponses, "deepseek", "https://proxy.example/beta", "m",
         "https://proxy.example/beta/v1/responses"},
        {WireDialect::GoogleGemini, "gemini", "https://g.example/v1beta", "gemini-2.5-pro",
         "https://g.example/v1beta/models/gemini-2.5-pro:generateContent"},
        {WireDialect::GoogleGemini, "gemini", "https://g.example/v1beta/?key=abc&x=1", "gemini-2.5-pro",
         "https://g.example/v1beta/models/gemini-2.5-pro:generateContent?key=abc&x=1"},
        {WireDialect::GoogleGemini, "gemini", "https://g.example/v1beta/models/x:generateContent", "other",
         "https://g.example/v1beta/models/x:generateContent"},
        {WireDialect::GoogleGemini, "gemini", "https://g.example/v1beta", "a/b?c",
         "https://g.example/v1beta/models/a%2Fb%3Fc:generateContent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_request_url(c.dialect, c.canonical, c.endpoint, c.model, hosts()), c.url) << c.endpoint;
    }
}

ProviderRequest request_for(std::string model) {
    ProviderRequest request;
    request.model = std::move(model);
    request.messages.push_back(ChatMessage::make(ChatRole::User, "hi"));
    request.max_output_tokens = 100;
    request.temperature = 0.2F;
    return request;
}

TEST(ChatBody, TokenLimitNameAndTemperatureByModel) {
    struct Case {
        std::string model;
        bool completion_tokens;
        bool temperature;
    };
    const std::vector<Case> cases = {
        {"o4-mini", true, false},  {"O1-preview", true, false}, {"gpt-5.6-sol", true, true},
        {"gpt-4.1", false, true},  {"sol", true, true},         {"my-luna-model", true, true},
        {"gpt-6-x", true, true},   {"llama3", false, true},
    };
    for (const auto& c : cases) {
        const auto body = build_chat_completions_body("custom", "https://x.example/v1", request_for(c.model), hosts());
        EXPECT_EQ(body.contains("max_completion_tokens"), c.completion_tokens) << c.model;
        EXPECT_EQ(body.contains("max_tokens"), !c.completion_tokens) << c.model;
        EXPECT_EQ(body.contains("temperature"), c.temperature) << c.model;
    }
    const auto body = build_chat_completions_body("custom", "https://x.example/v1", request_for("gpt-4.1"), hosts());
    EXPECT_NE(dz::plumbing::json::to_compact(body).find("\"temperature\":0.20000000298023224"), std::string::npos);
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_FALSE(body.contains("tool_choice"));
    EXPECT_FALSE(body.contains("stream"));
}

TEST(ChatBody, PromptCacheKeyOnlyForTheOpenAiRouteOrHost) {
    struct Case {
        std::string provider;
        std::string endpoint;
        std::optional<std::string> key;
        std::optional<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"OpenAI", "https://proxy.example/v1", " k1 ", "k1"},
        {"custom", "https://api.openai.com/v1", "k2", "k2"},
        {"openrouter", "https://openrouter.ai/api/v1", "k3", std::nullopt},
        {"openai", "https://api.openai.com/v1", "   ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto request = request_for("gpt-4.1");
        request.prompt_cache_key = c.key;
        const auto body = build_chat_completions_body(c.provider, c.endpoint, request, hosts());
        if (c.sent) {
            EXPECT_EQ(body.value("prompt_cache_key", ""), *c.sent) << c.provider;
        } else {
            EXPECT_FALSE(body.contains("prompt_cache_key")) << c.provider;
        }
    }
}

TEST(ChatBody, MessagesToolsAndGeminiSignatures) {
    auto request = request_for("gemini-2.5-pro");
    ChatMessage assistant = ChatMessage::make(ChatRole::Assistant, "");
    dz::domain::types::ToolCall call;
    call.id = "c1";
    call.name = "read_file";
    call.arguments = R"({"path":"a"})";
    call.thought_signature = "sig";
    assistant.tool_calls = std::vector{call};
    request.messages.push_back(assistant);
    ChatMessage result = ChatMessage::make(ChatRole::Tool, "contents");
    result.tool_call_id = "c1";
    result.name = "read_file";
    request.messages.push_back(result);
    ChatMessage empty_calls = ChatMessage::make(ChatRole::Assistant, "done");
    empty_calls.tool_calls = std::vector<dz::domain::types::ToolCall>{};
    request.messages.push_back(empty_calls);
    request.tools.push_back(Json::parse(
        R"({"type":"function","function":{"name":"read_file","description":"d","parameters":{"type":["object","null"],"properties":{"path":{"type":"string"}},"required":["path","ghost"]}}})"));

    const auto body = build_chat_completions_body("gemini", "https://generativelanguage.googleapis.com/v1beta/openai",
                                                  request, hosts());
    const auto& messages = body["messages"];
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1]["tool_calls"][0]["extra_content"]["google"]["thought_signature"], "sig");
    EXPECT_EQ(messages[1]["tool_calls"][0]["function"]["arguments"], R"({"path":"a"})");
    EXPECT_EQ(messages[1]["content"], "");
    EXPECT_EQ(messages[2]["tool_call_id"], "c1");
    EXPECT_EQ(messages[2]["name"], "read_file");
    EXPECT_FALSE(messages[3].contains("tool_calls"));
    EXPECT_EQ(body["tool_choice"], "auto");
    const auto& parameters = body["tools"][0]["function"]["parameters"];
    EXPECT_EQ(parameters["type"], "object");
    EXPECT_EQ(parameters["required"], Json::array({"path"}));

    const auto plain = build_chat_completions_body("openai", "https://api.openai.com/v1", request, hosts());
    EXPECT_FALSE(plain["messages"][1]["tool_calls"][0].contains("extra_content"));
}

std::vector<std::pair<std::string, std::string>> headers_of(const std::string& provider, const std::string& endpoint,
                                                            std::optional<std::string> key, WireDialect dialect) {
    HttpProvider p(provider, endpoint, std::move(key), 120000);
    HttpRequest request;
    dz::infrastructure::apply_provider_headers(request, p, dialect);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : request.headers) out.emplace_back(h.name, h.value);
    return out;
}

TEST(ProviderHeaders, CredentialFormsByRouteAndDialect) {
    using H = std::vector<std::pair<std::string, std::string>>;
    const std::string referer = hosts().referer_page;
    EXPECT_EQ(headers_of("openrouter", "https://openrouter.ai/api/v1", std::nullopt, WireDialect::ChatCompletions),
              (H{{"HTTP-Referer", referer}, {"X-Title", "DOVOZAD-UDIZA"}}));
    EXPECT_EQ(headers_of("openai", "https://api.openai.com/v1", "   ", WireDialect::ChatCompletions), H{});
    EXPECT_EQ(headers_of("openai", "https://api.openai.com/v1", " k ", WireDialect::OpenaiResponses),
              (H{{"Authorization", "Bearer k"}}));
    EXPECT_EQ(headers_of("gemini", "https://g.example", "gk", WireDialect::GoogleGemini), (H{{"x-goog-api-key", "gk"}}));
    // Anthropic's four credential cases.
    EXPECT_EQ(headers_of("zevovadi", "https://api.anthropic.com", "k", WireDialect::AnthropicMessages),
              (H{{"anthropic-version", "2023-06-01"}, {"Authorization", "Bearer k"}}));
    EXPECT_EQ(headers_of("anthropic", "https://api.anthropic.com", "sk-ant-oat01-x", WireDialect::AnthropicMessages),
              (H{{"anthropic-version", "2023-06-01"},
                 {"Authorization", "Bearer sk-ant-oat01-x"},
                 {"anthropic-beta", "oauth-2025-04-20"}}));
    EXPECT_EQ(headers_of("claude-subscription-directsdk-experimental", "https://api.anthropic.com", "tok",
                         WireDialect::AnthropicMessages),
              (H{{"anthropic-version", "2023-06-01"}, {"Authorization", "Bearer tok"}, {"anthropic-beta", "oauth-2025-04-20"}}));
    EXPECT_EQ(headers_of("anthropic", "https://API.Anthropic.com/v1", "sk-ant-api03-x", WireDialect::AnthropicMessages),
              (H{{"anthropic-version", "2023-06-01"}, {"x-api-key", "sk-ant-api03-x"}}));
    EXPECT_EQ(headers_of("anthropic", "https://proxy.example", "plain", WireDialect::AnthropicMessages),
              (H{{"anthropic-version", "2023-06-01"}, {"x-api-key", "plain"}, {"Authorization", "Bearer plain"}}));
}

} // namespace
