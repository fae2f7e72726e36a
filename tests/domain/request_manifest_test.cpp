// ctest-labels: s04
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/utf8.hpp"
#include "domain/prefix_and_manifest.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/json/value.hpp"

namespace {

using dz::domain::RequestManifest;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::domain::types::ExecutionPosture;
using dz::domain::types::ToolCall;

ChatMessage message(ChatRole role, std::string content, std::uint64_t timestamp = 7) {
    ChatMessage m;
    m.role = role;
    m.content = std::move(content);
    m.timestamp = timestamp;
    return m;
}

nlohmann::json tool(std::string name) {
    return {{"type", "function"},
            {"function",
             {{"name", std::move(name)},
              {"description", "d"},
              {"parameters", {{"type", "object"}, {"properties", nlohmann::json::object()}}}}}};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    out.push_back(text.substr(start));
    return out;
}

TEST(RequestManifest, EmptyRequestStillCarriesAnEmptyToolArray) {
    const auto m =
        RequestManifest::build("m", ExecutionPosture::AcceptEdits, {}, {}, 100, "uninitialized");
    const std::string body = R"({"messages":[],"model":"m","tools":[]})";
    EXPECT_EQ(m.schema, "vaveviv.request_manifest/v1");
    EXPECT_EQ(m.prefixFingerprint.systemHash, "811c9dc5");
    EXPECT_EQ(m.prefixFingerprint.toolsHash, "741638a5");
    EXPECT_EQ(m.prefixFingerprint.combinedHash, "414e0976");
    EXPECT_EQ(m.canonicalBodyBytes, body.size());
    EXPECT_EQ(m.toolSchemaBytes, 2u);
    EXPECT_EQ(m.systemBytes + m.historyBytes, 0u);
    EXPECT_EQ(m.jsonFramingBytes, body.size() - 2);
    EXPECT_EQ(m.estimatedInputTokens, (body.size() + 3) / 4);
    EXPECT_EQ(m.headroomTokens, 100 - static_cast<std::int64_t>((body.size() + 3) / 4));
    EXPECT_TRUE(m.activeTools.empty());
    EXPECT_EQ(m.redactedSystemPreview, "");
    EXPECT_EQ(m.posture, "accept_edits");
    EXPECT_EQ(lines_of(m.render_human_readable())[6], "│ Active Tools    : 0 ()");
}

TEST(RequestManifest, BytesAreCountedPerMessageAndTheBodyIsSorted) {
    ToolCall call;
    call.id = "c1";
    call.type = "function";
    call.name = "read_file";
    call.arguments = R"({"path":"a"})";
    auto assistant = message(ChatRole::Assistant, "");
    assistant.tool_calls = std::vector{call};
    auto answer = message(ChatRole::Tool, "{}");
    answer.tool_call_id = "c1";
    answer.name = "read_file";
    const std::vector<ChatMessage> messages = {message(ChatRole::System, "sys"),
                                               message(ChatRole::User, "hi"), assistant, answer,
                                               message(ChatRole::System, "late system")};
    const std::vector<nlohmann::json> tools = {tool("read_file"), tool("write_file")};

    const auto m =
        RequestManifest::build("gpt", ExecutionPosture::Plan, messages, tools, 128000, "stable");

    std::uint64_t system = 0, history = 0;
    nlohmann::json body = {
        {"model", "gpt"}, {"messages", nlohmann::json::array()}, {"tools", tools}};
    for (const auto& msg : messages) {
        const auto bytes = dz::plumbing::json::to_compact(msg).size();
        (msg.role == ChatRole::System ? system : history) += bytes;
        body["messages"].push_back(dz::plumbing::json::to_value(msg));
    }
    const std::string body_text = dz::plumbing::json::to_compact(body);
    EXPECT_TRUE(
        body_text.starts_with(R"({"messages":[{"content":"sys","role":"system","timestamp":7})"));
    EXPECT_NE(
        body_text.find(
            R"("tool_calls":[{"function":{"arguments":"{\"path\":\"a\"}","name":"read_file"},"id":"c1","type":"function"}])"),
        std::string::npos);
    EXPECT_EQ(m.canonicalBodyBytes, body_text.size());
    EXPECT_EQ(m.systemBytes, system);
    EXPECT_EQ(m.historyBytes, history);
    EXPECT_EQ(m.toolSchemaBytes, dz::domain::compact_tool_array(tools).size());
    EXPECT_EQ(m.jsonFramingBytes, m.canonicalBodyBytes - system - history - m.toolSchemaBytes);
    EXPECT_EQ(m.activeTools, (std::vector<std::string>{"read_file", "write_file"}));
    EXPECT_EQ(m.messageCount, 5u);
    EXPECT_EQ(m.posture, "plan");
    // Only the first system message is fingerprinted and previewed.
    EXPECT_EQ(m.prefixFingerprint, dz::domain::PrefixFingerprint::from_wire_prefix("sys", tools));
    EXPECT_EQ(m.redactedSystemPreview, "sys");
}

TEST(RequestManifest, SchemasWithoutAFunctionNameAreNotListed) {
    const std::vector<nlohmann::json> tools = {tool("a"),
                                               nlohmann::json("text"),
                                               nlohmann::json{{"function", "x"}},
                                               nlohmann::json{{"function", {{"name", 3}}}},
                                               nlohmann::json{{"type", "function"}},
                                               tool("b")};
    const auto m = RequestManifest::build("m", ExecutionPosture::Ask, {}, tools, 100, "s");
    EXPECT_EQ(m.activeTools, (std::vector<std::string>{"a", "b"}));
}

TEST(RequestManifest, PreviewIsCutAfterRedactionAtACharacterBoundary) {
    const std::string secret = "ghp_" + std::string(36, 'Z');
    struct Case {
        const char* name;
        std::string system;
        std::size_t bytes;
    };
    const std::vector<Case> cases = {
        {"short text whole", "hello", 5},
        {"700 ascii bytes", std::string(700, 'a'), 600},
        {"two-byte character across the cut", std::string(599, 'a') + "é" + std::string(50, 'b'),
         599},
        {"three-byte character ending at the cut", std::string(597, 'a') + "€" + "tail", 600},
    };
    for (const auto& c : cases) {
        const auto m =
            RequestManifest::build("m", ExecutionPosture::Ask,
                                   std::vector{message(ChatRole::System, c.system)}, {}, 100, "s");
        EXPECT_EQ(m.redactedSystemPreview.size(), c.bytes) << c.name;
        EXPECT_EQ(m.redactedSystemPreview, c.system.substr(0, c.bytes)) << c.name;
    }

    // A secret that starts before byte 600 and ends after it: cutting first would leave a
    // fragment too short for the redactor to recognise.
    const std::string system = std::string(580, 'a') + " " + secret + " trailing text";
    const auto m = RequestManifest::build(
        "m", ExecutionPosture::Ask, std::vector{message(ChatRole::System, system)}, {}, 100, "s");
    EXPECT_EQ(m.redactedSystemPreview.find("ghp_"), std::string::npos);
    EXPECT_EQ(m.redactedSystemPreview.find("ZZZZ"), std::string::npos);
    EXPECT_NE(m.redactedSystemPreview.find("[REDACTED"), std::string::npos);
    EXPECT_LE(m.redactedSystemPreview.size(), 600u);
}

TEST(RequestManifest, RouteMetadataShowsTheEndpointWithoutCredentials) {
    const auto base =
        RequestManifest::build("gpt", ExecutionPosture::Ask, {}, {}, 128000, "stable");
    EXPECT_FALSE(base.provider || base.wireDialect || base.endpointDisplay || base.reasoningEffort);
    EXPECT_EQ(lines_of(base.render_human_readable())[1], "│ Route / Wire    : canonical");

    const auto plain = base.with_route_metadata(
        "openai", "openai_responses", "https://user:secret@api.openai.com/v1", std::nullopt);
    EXPECT_EQ(plain.provider, "openai");
    EXPECT_EQ(plain.wireDialect, "openai_responses");
    ASSERT_TRUE(plain.endpointDisplay.has_value());
    EXPECT_EQ(plain.endpointDisplay->find("secret"), std::string::npos);
    EXPECT_FALSE(plain.reasoningEffort.has_value());
    EXPECT_EQ(lines_of(plain.render_human_readable())[1],
              "│ Route / Wire    : openai · openai_responses · " + *plain.endpointDisplay);

    const auto effort =
        base.with_route_metadata("openai", "openai_responses", "https://api.openai.com/v1", "high");
    EXPECT_EQ(effort.reasoningEffort, "high");
    EXPECT_TRUE(lines_of(effort.render_human_readable())[1].ends_with(" · effort=high"));
}

TEST(RequestManifest, HumanFormHasNineFramedLinesAndASignedHeadroom) {
    const std::vector<nlohmann::json> tools = {tool("read_file"), tool("grep")};
    const auto m = RequestManifest::build(
        "gpt", ExecutionPosture::FullAccess,
        std::vector{message(ChatRole::System, "sys"), message(ChatRole::User, "hi")}, tools, 128000,
        "pinned_initial");
    const auto& fp = m.prefixFingerprint;
    const std::vector<std::string> expected = {
        "┌─ DOVOZAD-UDIZA Request Manifest (vaveviv.request_manifest/v1) " + dz::plumbing::utf8::repeated("─", 19),
        "│ Route / Wire    : canonical",
        "│ Model / Posture : gpt · full_access",
        "│ KV-Cache Pin    : " + fp.combinedHash + " [sys=" + fp.systemHash +
            " · tools=" + fp.toolsHash + " · pinned_initial]",
        "│ Byte Accounting : sys=" + std::to_string(m.systemBytes) + "B + tools=" +
            std::to_string(m.toolSchemaBytes) + "B + hist=" + std::to_string(m.historyBytes) +
            "B + frame=" + std::to_string(m.jsonFramingBytes) +
            "B == " + std::to_string(m.canonicalBodyBytes) + "B",
        "│ Token Headroom  : ~" + std::to_string(m.estimatedInputTokens) +
            " / 128000 tokens (headroom: +" + std::to_string(128000 - m.estimatedInputTokens) +
            "t)",
        "│ Active Tools    : 2 (read_file, grep)",
        "│ Messages        : 2 total",
        "└" + dz::plumbing::utf8::repeated("─", 74),
    };
    const std::string text = m.render_human_readable();
    EXPECT_EQ(lines_of(text), expected);
    EXPECT_FALSE(text.ends_with("\n"));

    // Headroom exactly 0 is written "+0"; a request that does not fit shows "-".
    const auto sized = [&](std::uint64_t window) {
        return RequestManifest::build("gpt", ExecutionPosture::Ask,
                                      std::vector{message(ChatRole::System, "sys")}, tools, window,
                                      "s");
    };
    const auto exact = sized(sized(1).estimatedInputTokens);
    EXPECT_EQ(exact.headroomTokens, 0);
    EXPECT_TRUE(lines_of(exact.render_human_readable())[5].ends_with("(headroom: +0t)"));
    const auto tight = sized(1);
    EXPECT_EQ(tight.headroomTokens, 1 - static_cast<std::int64_t>(tight.estimatedInputTokens));
    EXPECT_TRUE(lines_of(tight.render_human_readable())[5].ends_with(
        "(headroom: " + std::to_string(tight.headroomTokens) + "t)"));
    EXPECT_LT(tight.headroomTokens, 0);
}

TEST(RequestManifest, JsonKeepsRecordOrderAndLeavesAbsentMembersOut) {
    const auto m = RequestManifest::build("gpt", ExecutionPosture::Ask, {}, {}, 1, "s")
                       .with_route_metadata("openai", "chat_completions",
                                            "https://api.openai.com/v1", std::nullopt);
    const std::string text = dz::plumbing::json::to_indented(m);
    EXPECT_TRUE(text.starts_with(
        "{\n  \"schema\": \"vaveviv.request_manifest/v1\",\n  \"provider\": \"openai\","));
    EXPECT_EQ(text.find("reasoningEffort"), std::string::npos);
    EXPECT_NE(text.find("\"headroomTokens\": -"), std::string::npos);
    EXPECT_LT(text.find("\"prefixFingerprint\""), text.find("\"prefixStatus\""));
    EXPECT_LT(text.find("\"messageCount\""), text.find("\"redactedSystemPreview\""));
    const auto round_trip = dz::plumbing::json::read_record<RequestManifest>(text);
    ASSERT_TRUE(round_trip.has_value());
    EXPECT_EQ(*round_trip, m);
}

} // namespace
