// ctest-labels: s24
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Regex.hpp"
#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"

namespace {

using namespace vaveviv::core;
using Service = OnDevicePlaygroundService;

// Checks both directions of a text protocol for tool calls: tool schemas become signature lines
// and an instruction text for the model, and the model's reply is searched for calls and split
// into calls and leftover text. Each test feeds literal inputs to functions of the service and
// compares exact output, so wording, spacing and key order are all part of what is pinned. The
// tests share no changing state and can run in any order. The pattern here describes the id a call
// is given when its JSON brings none, and two tests use it because that id differs on every
// decode.
const std::string kCallId = "^call_[0-9A-F]{16}$";

// The parameters must be the text of a JSON object: the conversion to an object type throws on any
// other JSON, which fails the test before the service is reached.
PromptTool promptTool(std::string name, const char* parameters, std::string description = "") {
    return PromptTool{std::move(name), std::move(description),
                      Json::parse(parameters).get<Json::object_t>()};
}

// The value is compared whole, with case and surrounding spaces counting, so a near miss such as
// "Legacy" leaves the adapter on, as do an empty and an absent variable.
TEST(ToolProtocol, SwitchIsOffOnlyForLegacyExactly) {
    const struct {
        std::optional<std::string> value;
        bool enabled;
    } cases[] = {{std::nullopt, true}, {"legacy", false}, {"Legacy", true},
                 {" legacy", true},    {"legacy ", true}, {"", true}};
    for (const auto& c : cases) {
        Environment environment;
        if (c.value) environment["VAVEVIV_ONDEVICE_ADAPTER"] = *c.value;
        EXPECT_EQ(Service::adapterEnabled(environment), c.enabled) << c.value.value_or("<absent>");
    }
}

// A short enum wins over the type and is spelled out with bars, where true and false read as 1 and
// 0. Five entries are still listed, but seven, or none, fall back to the declared type. An array
// takes its item's type name plus brackets and goes one level deep, so an array of arrays is
// "array[]". A type that is not a single string gives "any".
TEST(ToolProtocol, SchemaTypeText) {
    const struct {
        const char* schema;
        const char* type;
    } cases[] = {
        {R"({"enum":["low","high"]})", "low|high"},
        {R"({"enum":[1,2.5,true,false,"x"]})", "1|2.5|1|0|x"},
        {R"({"type":"string","enum":["a","b","c","d","e","f","g"]})", "string"},
        {R"({"type":"string","enum":[]})", "string"},
        {R"({"type":"array","items":{"type":"integer"}})", "integer[]"},
        {R"({"type":"array","items":{"type":"array"}})", "array[]"},
        {R"({"type":"array"})", "any[]"},
        {R"({"type":"array","items":{"type":3}})", "any[]"},
        {R"({"type":["string","null"]})", "any"},
        {R"({})", "any"},
        {R"("string")", "any"},
    };
    for (const auto& c : cases) {
        const Json schema = Json::parse(c.schema);
        EXPECT_EQ(Service::schemaType(&schema), c.type) << c.schema;
    }
    // A null pointer stands for a property without a schema and must be accepted, not
    // dereferenced.
    EXPECT_EQ(Service::schemaType(nullptr), "any");
}

// Parameters are listed in sorted order, not in the order of the schema, which is why content
// precedes path. A question mark follows each name that is not required, and only the first
// sentence of the description is kept.
TEST(ToolProtocol, SignatureLines) {
    const auto write = promptTool(
        "write_file",
        R"({"properties":{"path":{"type":"string"},"content":{"type":"string"}},
            "required":["path","content"]})",
        "Write a file. Creates folders as needed.");
    EXPECT_EQ(Service::compactToolSignature(write),
              "- write_file(content: string, path: string) - Write a file.");
    const auto optional = promptTool(
        "write_file",
        R"({"properties":{"path":{"type":"string"},"content":{"type":"string"}},"required":["path"]})");
    EXPECT_EQ(Service::compactToolSignature(optional),
              "- write_file(content?: string, path: string)");

    // Ten properties, a to j, of which the signature shows only the first eight.
    Json properties = Json::object();
    for (char c = 'a'; c < 'a' + 10; ++c) properties[std::string(1, c)] = Json::object();
    // The number in the required list spoils the whole list, so even "a" is shown as optional. The
    // description of 200 letters is cut to 109 plus an ellipsis, 110 characters in all.
    const PromptTool many{"many", std::string(200, 'd'),
                          Json::object_t{{"properties", properties}, {"required", {"a", 1}}}};
    EXPECT_EQ(Service::compactToolSignature(many),
              "- many(a?: any, b?: any, c?: any, d?: any, e?: any, f?: any, g?: any, h?: any) - " +
                  std::string(109, 'd') + "\u2026");
}

TEST(ToolProtocol, InstructionsKeepSignaturesWithinBudget) {
    // With no tools there is no text at all, not an introduction followed by an empty list.
    EXPECT_EQ(Service::toolInstructions({}).text, "");
    EXPECT_TRUE(Service::toolInstructions({}).offered.empty());

    // Four names are required, yet the example call shows three and leaves out z. String
    // parameters get their own name in angle brackets as a placeholder, while the integer mode
    // gets null.
    const auto first = promptTool(
        "write_file",
        R"({"properties":{"path":{"type":"string"},"content":{"type":"string"},"mode":{"type":"integer"},
            "z":{"type":"string"}},"required":["path","content","mode","z"]})",
        "Write a file.");
    const auto result = Service::toolInstructions({first});
    EXPECT_EQ(
        result.text,
        "You are an agent with workspace tools. Available tools:\n"
        "- write_file(content: string, mode: integer, path: string, z: string) - Write a file.\n"
        "\n"
        "To use a tool, reply with ONLY a tool call, no other text:\n"
        R"(<tool_call>{"arguments":{"content":"<content>","mode":null,"path":"<path>"},)"
        R"("name":"write_file"}</tool_call>)"
        "\n"
        "When asked to create, edit, or delete a file or run a command, you MUST call the "
        "matching tool; never paste file contents or commands into chat instead.\n"
        "After a Tool Result, call another tool if more work is needed, otherwise answer "
        "briefly.");
    EXPECT_EQ(result.offered, std::vector<std::string>{"write_file"});

    // Without required names the example takes the sorted property names.
    const auto loose = promptTool("t", R"({"properties":{"b":{"type":"string"},"a":{}}})");
    EXPECT_NE(Service::toolInstructions({loose}).text.find(
                  R"(<tool_call>{"arguments":{"a":null,"b":"<b>"},"name":"t"}</tool_call>)"),
              std::string::npos);

    // A first line over the budget lists nothing, yet the example still shows it.
    const auto huge = promptTool(std::string(2900, 'h'), "{}");
    // The second tool would fit by itself but is not offered either: listing stops at the first
    // line that exceeds the budget instead of skipping it.
    const auto none = Service::toolInstructions({huge, loose});
    EXPECT_TRUE(none.offered.empty());
    EXPECT_NE(none.text.find("Available tools:\n\nTo use a tool"), std::string::npos);
    EXPECT_NE(none.text.find(R"("name":")" + std::string(2900, 'h')), std::string::npos);

    // Lines of 200 characters: 13 fit (13 × 201 = 2613), a 14th would make 2814.
    std::vector<PromptTool> tools;
    // Counting from 10 keeps the number at two digits, so every name is distinct and has the same
    // length, 2 + 194 = 196.
    for (int i = 0; i < 14; ++i) {
        // "- " + name + "()": a name of 196 characters makes a line of 200.
        tools.push_back(promptTool(std::to_string(i + 10) + std::string(194, 'n'), "{}"));
    }
    // The count of 13 below holds only for lines of exactly 200 characters, so a change in the
    // signature format stops the test here, not at a puzzling total.
    ASSERT_EQ(Service::compactToolSignature(tools[0]).size(), 200u);
    EXPECT_EQ(Service::toolInstructions(tools).offered.size(), 13u);
}

// Parts of an array are joined by line breaks, and a part without text, such as an image, adds no
// blank line. A "text" that is not a string gives way to "input_text". One bare string among the
// parts empties the whole result, and a lone object is not treated as a part.
TEST(ToolProtocol, MessageText) {
    const struct {
        const char* content;
        const char* text;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"([{"text":"a"},{"input_text":"b"}])", "a\nb"},
        {R"([{"text":"a"},{"type":"image"},{"text":5,"input_text":"c"}])", "a\nc"},
        {R"([{"text":"a"},"loose"])", ""},
        {R"(null)", ""},
        {R"(5)", ""},
        {R"({"text":"a"})", ""},
    };
    for (const auto& c : cases) {
        const Json content = Json::parse(c.content);
        EXPECT_EQ(Service::extractMessageText(&content), c.text) << c.content;
    }
    EXPECT_EQ(Service::extractMessageText(nullptr), "");
}

// Object and array arguments are written out again with sorted keys, while string arguments pass
// through untouched, even when they are not JSON. "args" counts only if "arguments" is absent: a
// null "arguments" still hides it and gives "{}". Names are trimmed, and a blank or non-string
// name rejects the candidate.
TEST(ToolProtocol, DecodesOneCall) {
    const struct {
        const char* candidate;
        std::optional<std::pair<std::string, std::string>> call; // name, argumentsJSON
        // Unset means the id must be a generated one. An empty string is a real expectation: an
        // empty id in the JSON is kept, not replaced.
        std::optional<std::string> id;
    } cases[] = {
        {R"({"name":" view_file\n","arguments":{"b":1,"a":2}})",
         {{"view_file", R"({"a":2,"b":1})"}},
         {}},
        {R"({"name":"v","arguments":"{\"x\": 1}"})", {{"v", R"({"x": 1})"}}, {}},
        {R"({"name":"v","arguments":"not json"})", {{"v", "not json"}}, {}},
        {R"({"name":"v","arguments":null,"args":{"a":1}})", {{"v", "{}"}}, {}},
        {R"({"name":"v","args":[1]})", {{"v", "[1]"}}, {}},
        {R"({"name":"v","arguments":7})", {{"v", "{}"}}, {}},
        {R"({"name":"v","id":""})", {{"v", "{}"}}, ""},
        {R"({"name":"v","id":"mine"})", {{"v", "{}"}}, "mine"},
        {R"({"name":"  "})", std::nullopt, {}},
        {R"({"name":3})", std::nullopt, {}},
        {R"(["v"])", std::nullopt, {}},
        {R"({"name":"v")", std::nullopt, {}},
    };
    const Regex generated(kCallId);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate);
        const auto call = Service::decodeToolCallJSON(c.candidate);
        // Both sides must agree before the call is dereferenced below. A mismatch ends the whole
        // test, so later rows are not tried.
        ASSERT_EQ(call.has_value(), c.call.has_value());
        if (!call) continue;
        EXPECT_EQ(call->name, c.call->first);
        EXPECT_EQ(call->argumentsJSON, c.call->second);
        if (c.id)
            EXPECT_EQ(call->id, *c.id);
        else
            EXPECT_TRUE(generated.findFirst(call->id)) << call->id;
    }
    // The same text decoded twice must give two ids, so that repeated identical calls can be told
    // apart.
    EXPECT_NE(Service::decodeToolCallJSON(R"({"name":"v"})")->id,
              Service::decodeToolCallJSON(R"({"name":"v"})")->id);
}

// Tagged calls and tool fences are taken whatever name they carry, but a json fence or a bare
// object counts only if its name is known, since it might be an ordinary answer. Calls are not
// returned in reply order: the row with four yields the json fence, then the tool fence, then the
// tags. Broken JSON stays in the text, and empty fences are dropped.
TEST(ToolProtocol, SearchesARepliesForCalls) {
    const std::set<std::string> viewFile{"view_file"};
    const struct {
        std::string reply;
        std::set<std::string> known;
        std::string cleaned;
        std::vector<std::string> names;
    } cases[] = {
        {R"(Before<TOOL_CALL>{"name":"view_file","arguments":{"path":"a"}}</tool_call>After)",
         viewFile,
         "BeforeAfter",
         {"view_file"}},
        {R"(<tool_call>{"name":"not_offered"}</tool_call>)", viewFile, "", {"not_offered"}},
        {R"(x <tool_call>{broken</tool_call> y)",
         viewFile,
         R"(x <tool_call>{broken</tool_call> y)",
         {}},
        {"<tool_call>{\"name\":\"a\"}</tool_call>\n```tool\n{\"name\":\"b\"}\n```\n"
         "```json\n{\"name\":\"view_file\"}\n```\n<tool_call>{\"name\":\"c\"}</tool_call>",
         viewFile,
         "",
         {"view_file", "b", "a", "c"}},
        {"```json\n{\"name\":\"other\"}\n```", viewFile, "```json\n{\"name\":\"other\"}\n```", {}},
        {"```json\n{\"name\":\"view_file\"}\n```",
         {},
         "```json\n{\"name\":\"view_file\"}\n```",
         {}},
        {"  {\"name\":\"view_file\",\"arguments\":{\"path\":\"a\"}}  ",
         viewFile,
         "",
         {"view_file"}},
        {"{\"name\":\"view_file\"}", {}, "{\"name\":\"view_file\"}", {}},
        {" {\"name\":\"other\"} ", viewFile, "{\"name\":\"other\"}", {}},
        {"Text\n```json\n```\nmore ```python ``` end", {}, "Text\n\nmore  end", {}},
        {"```JSON\n```", {}, "", {}},
        {"  plain answer \n", {}, "plain answer", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto parsed = Service::parseToolCalls(c.reply, c.known);
        EXPECT_EQ(parsed.cleanedText, c.cleaned);
        std::vector<std::string> names;
        for (const auto& call : parsed.toolCalls) names.push_back(call.name);
        EXPECT_EQ(names, c.names);
    }
    // The table compares names only, so its first row is parsed again to check the arguments and
    // the generated id.
    const auto worked = Service::parseToolCalls(
        R"(Before<TOOL_CALL>{"name":"view_file","arguments":{"path":"a"}}</tool_call>After)",
        viewFile);
    ASSERT_EQ(worked.toolCalls.size(), 1u);
    EXPECT_EQ(worked.toolCalls[0].argumentsJSON, R"({"path":"a"})");
    EXPECT_TRUE(Regex(kCallId).findFirst(worked.toolCalls[0].id));
}

} // namespace
