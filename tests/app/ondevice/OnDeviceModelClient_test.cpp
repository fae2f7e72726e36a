// ctest-labels: s24
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterModelClient.hpp"
#include "ondevice/OnDeviceTestSupport.hpp"

namespace {

using namespace vaveviv::core;
using vaveviv::testing::ScriptedLocalLanguageModel;
using Rule = ScriptedLocalLanguageModel::Rule;

// Checks the client that turns an agent's three questions (which action, which arguments, is the
// goal met) into structured calls on a local model. A scripted model stands in for the real one:
// rules added beforehand supply its answers or failures, and it records each request so that the
// schema and options can be inspected. The tests cover the schemas, the calls that need no model,
// the reading of answers and the translation of failures. The last test checks the scripted model
// itself.
struct ModelClientTest : ::testing::Test {
    // Must stay declared before the client, which is initialised from it; members are initialised
    // in declaration order.
    std::shared_ptr<ScriptedLocalLanguageModel> model =
        std::make_shared<ScriptedLocalLanguageModel>();
    LocalModelAgentClient client{model};

    // One answer for the next call.
    void answer(Json json) { model->add(Rule{"", std::move(json), {}, 1}); }
};

// One required and one optional argument, so that both ways of writing a property show up in a
// single schema.
const AgentTool kEditTool{
    "edit",
    "Edits.",
    {{"mode", "How to open.", ArgKind{ArgKind::StringEnum{{"read", "write"}}}, true},
     {"count", "", ArgKind{ArgKind::Integer{}}, false}}};

TEST_F(ModelClientTest, FillSchemaMapsEachArgumentKind) {
    // An optional argument is left out of "required" and also accepts null. An empty description,
    // as for count, is omitted rather than written as an empty string.
    EXPECT_EQ(AgentSchemas::toolArguments(kEditTool), Json::parse(R"({
        "title":"edit_arguments","description":"Arguments for edit","type":"object",
        "properties":{
            "mode":{"type":"string","title":"mode_options","enum":["read","write"],
                    "description":"How to open."},
            "count":{"type":["integer","null"]}},
        "required":["mode"]})"));

    // One argument of each further kind, then two optional ones. JSON text is asked for as a plain
    // string, and an optional enum needs null in its list of values as well as in its type, since
    // the list alone would otherwise rule null out.
    const AgentTool every{"all",
                          "",
                          {{"a", "", ArgKind{ArgKind::String{}}, true},
                           {"b", "", ArgKind{ArgKind::Number{}}, true},
                           {"c", "", ArgKind{ArgKind::Boolean{}}, true},
                           {"d", "", ArgKind{ArgKind::StringArray{}}, true},
                           {"e", "", ArgKind{ArgKind::NumberArray{}}, true},
                           {"f", "", ArgKind{ArgKind::JsonText{"object"}}, true},
                           {"g", "", ArgKind{ArgKind::StringEnum{{"x"}}}, false},
                           {"h", "", ArgKind{ArgKind::StringArray{}}, false}}};
    EXPECT_EQ(AgentSchemas::toolArguments(every)["properties"], Json::parse(R"({
        "a":{"type":"string"},"b":{"type":"number"},"c":{"type":"boolean"},
        "d":{"type":"array","items":{"type":"string"}},
        "e":{"type":"array","items":{"type":"number"}},
        "f":{"type":"string"},
        "g":{"type":["string","null"],"title":"g_options","enum":["x",null]},
        "h":{"type":["array","null"],"items":{"type":"string"}}})"));
}

TEST_F(ModelClientTest, ChooseAndConfirmSchemasAndOptions) {
    answer(Json{{"action", "view_file"}});
    auto chosen = client.choose("I", "P", {"view_file", "answer"}, {});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, "view_file");
    // Request 0 belongs to choose and request 1, read further down, to confirm, so a further model
    // call between them would shift the indexes.
    const auto request = model->requests().at(0);
    EXPECT_EQ(request.operation, "respondStructured");
    EXPECT_EQ(request.instructions, "I");
    EXPECT_EQ(request.prompt, "P");
    EXPECT_TRUE(request.includeSchemaInPrompt);
    EXPECT_DOUBLE_EQ(request.temperature, 0.2);
    // The options become the enum in the order given, which limits the model to the names it was
    // offered.
    EXPECT_EQ(request.schema, Json::parse(R"({
        "title":"NextStep","description":"The single next action","type":"object",
        "properties":{"action":{"description":"Exactly one of the listed tools, or answer",
            "title":"ActionName","type":"string","enum":["view_file","answer"]}},
        "required":["action"]})"));

    answer(Json{{"goalComplete", true}});
    EXPECT_EQ(client.confirm("I", "P", {}), true);
    EXPECT_EQ(model->requests().at(1).schema["title"], "Verdict");
    EXPECT_EQ(model->requests().at(1).schema["properties"]["goalComplete"]["description"],
              "true only if every requested item has a successful step");
}

// Two cases are settled without the model and end differently: having no options is a failure,
// because there is nothing to pick, while a tool without arguments succeeds with an empty object.
TEST_F(ModelClientTest, NoModelCallWithoutOptionsOrArguments) {
    const auto none = client.choose("I", "P", {}, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(),
              AgentFailure(OnDeviceAgentError::adapterUnavailable("no actions to choose from")));
    const auto empty = client.fill("I", "P", AgentTool{"bare", "", {}}, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Json::object());
    // No rule was scripted and no request was recorded, so both results came from the client
    // alone.
    EXPECT_TRUE(model->requests().empty());
}

TEST_F(ModelClientTest, FillReadsAnObjectOnly) {
    answer(Json{{"mode", "read"}});
    // The optional count is missing from the answer and is not filled in.
    EXPECT_EQ(client.fill("I", "P", kEditTool, {}), Json({{"mode", "read"}}));
    auto fresh = std::make_shared<ScriptedLocalLanguageModel>();
    LocalModelAgentClient other{fresh};
    // These rules are picked by the prompt text and have no use limit, so their order does not
    // matter here.
    fresh->add(Rule{"array", Json::array({1}), {}, {}});
    fresh->add(Rule{"scalar", std::string("42"), {}, {}});
    fresh->add(Rule{"broken", std::string("{broken"), {}, {}});
    const auto array = other.fill("I", "array", kEditTool, {});
    EXPECT_EQ(array.error(),
              AgentFailure(OnDeviceAgentError::adapterUnavailable("arguments were not an object")));
    for (const char* prompt : {"scalar", "broken"}) {
        const auto unread = other.fill("I", prompt, kEditTool, {});
        ASSERT_FALSE(unread) << prompt;
        const auto* error = std::get_if<OnDeviceAgentError>(&unread.error());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, OnDeviceAgentError::Kind::adapterUnavailable);
        // The kind is the same as for the array, but the text must differ: these answers arrive as
        // strings and fail with another message.
        EXPECT_NE(error->text, "arguments were not an object");
    }
}

// Three failures change on the way out: a full context window becomes contextOverflow,
// cancellation becomes Cancellation, and a free-text error becomes adapterUnavailable with its
// text kept. The other six pass through unchanged, so callers can still tell them apart.
TEST(ModelClientErrors, TranslationOfEveryGenerationFailure) {
    using K = GenError::Kind;
    const struct {
        GenError error;
        AgentFailure expected;
    } cases[] = {
        {GenError::of(K::exceededContextWindowSize), OnDeviceAgentError::contextOverflow()},
        {GenError::of(K::assetsUnavailable), GenError::of(K::assetsUnavailable)},
        {GenError::of(K::guardrailViolation), GenError::of(K::guardrailViolation)},
        {GenError::of(K::refusal), GenError::of(K::refusal)},
        {GenError::of(K::unsupportedLanguageOrLocale),
         GenError::of(K::unsupportedLanguageOrLocale)},
        {GenError::of(K::rateLimited), GenError::of(K::rateLimited)},
        {GenError::of(K::concurrentRequests), GenError::of(K::concurrentRequests)},
        {GenError::of(K::cancelled), Cancellation{}},
        {GenError::other("schema rejected"),
         OnDeviceAgentError::adapterUnavailable("schema rejected")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.error));
        auto model = std::make_shared<ScriptedLocalLanguageModel>();
        // Without a use limit the same failure answers all three calls below.
        model->add(Rule{"", c.error, {}, {}});
        const LocalModelAgentClient client{model};
        // The tool needs at least one argument; with none, fill would return an empty object and
        // never meet the failure.
        const AgentTool tool{"t", "", {{"a", "", ArgKind{ArgKind::String{}}, true}}};
        EXPECT_EQ(client.choose("I", "P", {"x"}, {}).error(), c.expected);
        EXPECT_EQ(client.fill("I", "P", tool, {}).error(), c.expected);
        EXPECT_EQ(client.confirm("I", "P", {}).error(), c.expected);
    }
}

TEST(ScriptedLocalModel, StreamsSnapshotsAndMatchesRulesByPrompt) {
    ScriptedLocalLanguageModel model;
    // Each snapshot is the whole text so far, not an addition to it, so the last one is also the
    // result.
    model.add(Rule{"hello", std::vector<std::string>{"He", "Hello", "Hello!"}, {}, {}});
    // This pattern matches "say hello" too, but the rule added earlier answers first and leaves
    // the single use here for "other".
    model.add(Rule{"", std::string("fallback"), {}, 1});
    std::vector<std::string> seen;
    const auto text =
        model.stream("I", "say hello", [&](std::string_view s) { seen.emplace_back(s); }, {});
    EXPECT_EQ(text, "Hello!");
    EXPECT_EQ(seen, (std::vector<std::string>{"He", "Hello", "Hello!"}));
    EXPECT_EQ(model.respond("I", "other", {}), "fallback");
    EXPECT_FALSE(model.respond("I", "other", {})); // its one use is spent
    EXPECT_EQ(model.availability().state, ModelAvailabilityState::ready);
}

} // namespace
