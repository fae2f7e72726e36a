// ctest-labels: s24
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"
#include "AppTestSupport.hpp"

namespace {

using namespace vaveviv::core;
using Service = OnDevicePlaygroundService;

// Checks how a chat request in JSON becomes the instructions and the prompt for an on-device
// model. The tests pass requests to buildInferencePrompt and compare the fields it fills; one of
// them also calls promptTools directly to see how tools are ranked and capped. The later tests are
// about size: the instructions are settled first, and what they leave of an allowance of 9000
// decides how much of the conversation is kept. Sizes are counted in graphemes, not bytes.
constexpr std::string_view kDefault =
    "You are a helpful, accurate coding and workspace assistant on Linux.";

InferencePrompt build(const char* request) {
    return Service::buildInferencePrompt(Json::parse(request));
}

using vaveviv::testing::repeated;

// A lone user message becomes the prompt as it stands, with no role label and no closing cue. An
// empty request still gets the cue after an empty transcript, which is why its expected prompt
// starts with two newlines.
TEST(InferencePrompt, WorkedExamples) {
    const auto terse = build(
        R"({"messages":[{"role":"system","content":"Be terse."},{"role":"user","content":"hi"}]})");
    EXPECT_EQ(terse,
              (InferencePrompt{
                  "apple-foundation-model", "Be terse.", "hi", false, false, std::nullopt, {}}));
    EXPECT_EQ(build("{}"), (InferencePrompt{"apple-foundation-model",
                                            std::string(kDefault),
                                            "\n\nRespond as Assistant:",
                                            false,
                                            false,
                                            std::nullopt,
                                            {}}));
}

// A wrong type is treated as if the key were absent, so a numeric model gives the default and
// "yes" does not turn streaming on. A model of blanks only is different: it is trimmed to an empty
// name and does not fall back. One entry that is not an object discards the whole tools array.
TEST(InferencePrompt, RequestKeys) {
    const struct {
        const char* request;
        std::string model;
        bool stream;
        bool hasTools;
    } cases[] = {
        {R"({"model":"  apple-playground-fast \n","stream":true})", "apple-playground-fast", true,
         false},
        {R"({"model":"   ","stream":"yes"})", "", false, false},
        {R"({"model":7})", "apple-foundation-model", false, false},
        {R"({"tools":[{"function":{"name":""}}]})", "apple-foundation-model", false, true},
        {R"({"tools":[{"function":{"name":"a"}},"x"]})", "apple-foundation-model", false, false},
        {R"({"tools":[]})", "apple-foundation-model", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto prompt = build(c.request);
        EXPECT_EQ(prompt.model, c.model);
        EXPECT_EQ(prompt.stream, c.stream);
        EXPECT_EQ(prompt.hasTools, c.hasTools);
        // hasTools and offeredTools are separate facts: a tool with an empty name sets the first
        // but is never offered.
        EXPECT_TRUE(prompt.offeredTools.empty());
    }
    EXPECT_EQ(build(R"({"model":"apple-playground-fast"})").instructions,
              "Respond concisely and directly.");
    // The model's own instructions come first and the request's are appended after a blank line.
    // The upper-case role shows that roles are matched without regard to case.
    EXPECT_EQ(
        build(
            R"({"model":"apple-playground-coding","messages":[{"role":"DEVELOPER","content":"Dev."}]})")
            .instructions,
        "You are an expert software engineer. Make accurate code changes with concise "
        "explanations and exact tool arguments.\n\nDev.");
    // A messages array holding a non-object is no messages at all.
    EXPECT_EQ(build(R"({"messages":[{"role":"user","content":"hi"},3]})").prompt,
              "\n\nRespond as Assistant:");
}

// Covers how each message is written out. Call arguments must be a string that parses to an object
// or array: "nope", a quoted string and a bare object all become {}, while "[1]" is kept. Calls
// whose name is not a string are dropped, but the message keeps its label. A tool result is
// labelled by its name, even an empty one, then by its call id, then by "tool". An unknown role,
// or one with a leading space, counts as the user.
TEST(InferencePrompt, TranscriptLines) {
    const struct {
        const char* messages;
        std::string prompt;
    } cases[] = {
        {R"([{"role":"user","content":"A"},{"role":"assistant","content":"B"},
             {"role":"user","content":"C"}])",
         "User:\nA\n\nAssistant:\nB\n\nUser:\nC\n\nRespond as Assistant:"},
        {R"([{"role":"user","content":"go"},{"role":"assistant","content":"","tool_calls":[
            {"function":{"name":"view_file","arguments":"{\"path\":\"x\"}"}}]}])",
         "User:\ngo\n\nAssistant:\n<tool_call>{\"name\":\"view_file\",\"arguments\":{\"path\":"
         "\"x\"}}</tool_call>"
         "\n\nRespond as Assistant:"},
        {R"([{"role":"assistant","content":"t","tool_calls":[
            {"function":{"name":"a","arguments":"nope"}},{"function":{"name":"b","arguments":"\"s\""}},
            {"function":{"name":"c","arguments":"[1]"}},{"function":{"name":"d","arguments":{"k":1}}},
            {"function":{"name":7}},{"function":"e"}]}])",
         "Assistant:\nt\n<tool_call>{\"name\":\"a\",\"arguments\":{}}</tool_call>\n"
         "<tool_call>{\"name\":\"b\",\"arguments\":{}}</tool_call>\n"
         "<tool_call>{\"name\":\"c\",\"arguments\":[1]}</tool_call>\n"
         "<tool_call>{\"name\":\"d\",\"arguments\":{}}</tool_call>\n\nRespond as Assistant:"},
        // The name goes in unescaped, as the model itself would write it.
        {R"([{"role":"assistant","tool_calls":[{"function":{"name":"say\"hi","arguments":"{}"}}]}])",
         "Assistant:\n<tool_call>{\"name\":\"say\"hi\",\"arguments\":{}}</tool_call>\n\nRespond as "
         "Assistant:"},
        {R"([{"role":"assistant","tool_calls":[{"function":{"name":3}}]}])",
         "Assistant:\n\n\nRespond as Assistant:"},
        {R"([{"role":"assistant","content":""},{"role":"assistant","tool_calls":[]}])",
         "\n\nRespond as Assistant:"},
        {R"([{"role":"tool","name":"","tool_call_id":"c1","content":""},
             {"role":"tool","tool_call_id":"c1","content":"r"},{"role":"tool","content":"r"}])",
         "Tool Result ():\n\n\nTool Result (c1):\nr\n\nTool Result (tool):\nr\n\nRespond as "
         "Assistant:"},
        {R"([{"role":"critic","content":"A"},{"content":"B"},{"role":" system","content":"C"}])",
         "User:\nA\n\nUser:\nB\n\nUser:\nC\n\nRespond as Assistant:"},
        {R"([{"role":"user","content":[{"type":"image_url"}]},
             {"role":"user","content":[{"text":"a"},{"input_text":"b"}]}])",
         "a\nb"}, // one user line: the single-turn prompt
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messages);
        const Json request = {{"messages", Json::parse(c.messages)}};
        EXPECT_EQ(Service::buildInferencePrompt(request).prompt, c.prompt);
    }
}

// The limit of 1500 includes the ellipsis: 1500 characters pass unchanged, while 1600 become 1499
// plus the mark.
TEST(InferencePrompt, ToolResultsAreClipped) {
    const struct {
        std::size_t length;
        std::string written;
    } cases[] = {{1500, repeated("r", 1500)}, {1600, repeated("r", 1499) + "\u2026"}};
    for (const auto& c : cases) {
        const Json request = {{"messages",
                               {{{"role", "user"}, {"content", "go"}},
                                {{"role", "tool"}, {"content", repeated("r", c.length)}}}}};
        EXPECT_EQ(Service::buildInferencePrompt(request).prompt,
                  "User:\ngo\n\nTool Result (tool):\n" + c.written + "\n\nRespond as Assistant:");
    }
}

// Twenty named tools go in and 14 come out: the used one, four from the service's own list in that
// list's order, then nine in request order. The six from lambda to pi fall off the end, yet
// workspace_summary, last in the request, gets in because it is listed. The two entries without a
// usable name are skipped.
TEST(InferencePrompt, PromptToolsRankUsedThenListedThenRequestOrder) {
    Json::array_t tools;
    const std::vector<std::string> names = {"zeta",     "view_file", "alpha", "write_file",
                                            "beta",     "gamma",     "delta", "epsilon",
                                            "list_dir", "eta",       "theta", "iota",
                                            "kappa",    "lambda",    "mu",    "nu",
                                            "xi",       "omicron",   "pi",    "workspace_summary"};
    for (const auto& name : names) tools.push_back({{"function", {{"name", name}}}});
    tools.push_back({{"function", {{"name", ""}}}});
    tools.push_back({{"type", "function"}});
    const auto ranked = Service::promptTools(tools, {"alpha"});
    std::vector<std::string> got;
    for (const auto& tool : ranked) got.push_back(tool.name);
    EXPECT_EQ(got, (std::vector<std::string>{"alpha", "write_file", "view_file", "list_dir",
                                             "workspace_summary", "zeta", "beta", "gamma", "delta",
                                             "epsilon", "eta", "theta", "iota", "kappa"}));
    // This is write_file, which was sent without parameters; a missing schema becomes an empty
    // object.
    EXPECT_EQ(ranked[1].parameters, Json::object_t{});

    // A tool called earlier in the conversation is offered first.
    const auto prompt = build(R"({"tools":[{"function":{"name":"write_file"}},
        {"function":{"name":"view_file","description":"Read.","parameters":{"properties":{}}}}],
        "messages":[{"role":"assistant","tool_calls":[
            {"function":{"name":"view_file","arguments":"{}"}}]}]})");
    EXPECT_NE(prompt.instructions.find("Available tools:\n- view_file() - Read.\n- write_file()\n"),
              std::string::npos);
    // A set has no ranking, so the order of the offer can only be checked in the instruction text
    // above.
    EXPECT_EQ(prompt.offeredTools, (std::set<std::string>{"view_file", "write_file"}));
}

TEST(InferencePrompt, Budgets) {
    // Base instructions over 2200 characters are cut; the tool text never is.
    const Json longSystem = {{"messages", {{{"role", "system"}, {"content", repeated("s", 3000)}}}},
                             {"tools", {{{"function", {{"name", "view_file"}}}}}}};
    const auto cut = Service::buildInferencePrompt(longSystem);
    // The 3000 characters become 2199 plus the ellipsis, 2200 in all, and the tool text follows
    // after a blank line.
    EXPECT_TRUE(cut.instructions.starts_with(repeated("s", 2199) + "\u2026\n\nYou are an agent"));

    // Instructions of 8500 characters leave the minimum budget of 1000.
    const std::string big = repeated("i", 2000);
    Json::array_t messages;
    for (int i = 0; i < 4; ++i) messages.push_back({{"role", "system"}, {"content", big}});
    messages.push_back({{"role", "user"}, {"content", repeated("u", 999) + "END"}});
    auto prompt = Service::buildInferencePrompt({{"messages", messages}});
    EXPECT_EQ(graphemeCount(prompt.instructions), 2200u);
    EXPECT_EQ(prompt.prompt, repeated("u", 999) + "END"); // 9000 - 2200 leaves room for it

    // The example call is never budgeted: a first tool with a very long name can bring the
    // instructions to 8500 characters, which leaves the minimum budget of 1000.
    const std::string longName = repeated("n", 6000);
    Json crowded = {{"messages",
                     {{{"role", "system"}, {"content", repeated("s", 2200)}},
                      {{"role", "user"}, {"content", repeated("u", 2000) + "END"}}}},
                    {"tools", {{{"function", {{"name", longName}}}}}}};
    // This first build only measures. The next one shortens the system text by the excess over
    // 8500: a size of 8700 would leave 2000 characters of it. The subtraction is unsigned, so the
    // measured size must lie between 8500 and 10700 or the count wraps around.
    prompt = Service::buildInferencePrompt(crowded);
    const std::size_t size = graphemeCount(prompt.instructions);
    crowded["messages"][0]["content"] = repeated("s", 2200 - (size - 8500));
    prompt = Service::buildInferencePrompt(crowded);
    EXPECT_EQ(graphemeCount(prompt.instructions), 8500u);
    // The long name appears in the example call but does not fit in the tool list, so the tool
    // does not count as offered.
    EXPECT_TRUE(prompt.offeredTools.empty());
    // 9000 - 8500 would leave 500, so the minimum of 1000 applies and the 2003 characters of user
    // text are cut at the front.
    EXPECT_EQ(graphemeCount(prompt.prompt), 1000u);
    EXPECT_TRUE(prompt.prompt.ends_with("uEND"));

    // A single user text longer than the budget keeps its end.
    const Json single = {
        {"messages", {{{"role", "user"}, {"content", repeated("u", 9500) + "END"}}}}};
    prompt = Service::buildInferencePrompt(single);
    // The default instructions have 68 characters, so the budget is 8932: the ellipsis, 8928 times
    // "u" and "END".
    const std::size_t budget = 9000 - graphemeCount(kDefault);
    EXPECT_EQ(graphemeCount(prompt.prompt), budget);
    EXPECT_TRUE(prompt.prompt.starts_with("\u2026"));
    EXPECT_TRUE(prompt.prompt.ends_with("uuEND"));
}

TEST(InferencePrompt, TranscriptKeepsTheNewestLinesWithinBudget) {
    const std::size_t budget = 9000 - graphemeCount(kDefault);
    // Newest first: "User:\n" + 4000 → 4006 + 2; the next of the same size still fits
    // (8016 ≤ budget), the third does not and the walk stops.
    Json::array_t messages;
    // The loop runs over a std::string because a bare literal would also yield its terminating
    // zero as a fourth character.
    for (char c : std::string("abc"))
        messages.push_back(
            {{"role", "user"}, {"content", std::string(1, c) + repeated("x", 3999)}});
    auto prompt = Service::buildInferencePrompt({{"messages", messages}});
    // The first message is the one left out: a third 4008 would make 12024, over the budget of
    // 8932.
    EXPECT_TRUE(prompt.prompt.starts_with("User:\nb"));
    EXPECT_TRUE(prompt.prompt.ends_with("x\n\nRespond as Assistant:"));

    // A newest line longer than the whole budget is taken by its end.
    messages = {{{"role", "user"}, {"content", "old"}},
                {{"role", "assistant"}, {"content", repeated("\U0001F600", 10000)}}};
    prompt = Service::buildInferencePrompt({{"messages", messages}});
    // Each emoji takes four bytes but counts as one. The cut removes the "Assistant:" label along
    // with the start of the text, the older message gets no room, and the closing cue is added on
    // top of the budget.
    EXPECT_EQ(prompt.prompt,
              "\u2026" + repeated("\U0001F600", budget - 1) + "\n\nRespond as Assistant:");
}

// A concept needs both the image model and a trigger in the text: a phrase such as "generate
// image" in either case, or "/image" at the very start, where even one leading space spoils it.
// The concept is the whole text with the trigger still in it.
TEST(InferencePrompt, ImageConcept) {
    const struct {
        const char* model;
        const char* text;
        std::optional<std::string> imageConcept;
    } cases[] = {
        {"apple-image-playground", "Please Generate Image of a cat",
         "Please Generate Image of a cat"},
        {"apple-image-playground", "/image a dog", "/image a dog"},
        {"apple-image-playground", "create image now", "create image now"},
        {"apple-image-playground", "an image please", std::nullopt},
        {"apple-image-playground", " /image late", std::nullopt},
        {"apple-foundation-model", "Please Generate Image of a cat", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json request = {{"model", c.model},
                              {"messages", {{{"role", "user"}, {"content", c.text}}}}};
        EXPECT_EQ(Service::buildInferencePrompt(request).imageConcept, c.imageConcept) << c.text;
    }
}

} // namespace
