// ctest-labels: s21
#include <string>

#include <gtest/gtest.h>

#include "VavevivCodeCore/models/WorkspaceModelSelection.hpp"
#include <gmock/gmock.h>

namespace {

using vaveviv::core::Json;
using vaveviv::core::WorkspaceModelSelection;

// The smallest selection the tests treat as valid: provider, model and revision, which the refusal
// table shows to be required. Tests build a fresh copy and change one or two fields, so a refusal
// can be traced to the changed field. If this base stopped parsing, the accepted rows below would
// fail and the refused rows would prove nothing.
Json baseSelection() { return Json{{"provider", "openai"}, {"model", "gpt-4o"}, {"revision", 3}}; }

// The object is taken by value, so the caller's copy stays untouched and calls can be nested to
// set two fields. operator[] inserts a missing key and overwrites a present one, which lets the
// same helper add an optional field and spoil a required one.
Json with(Json object, const std::string& key, Json value) {
    object[key] = std::move(value);
    return object;
}

// Erasing differs from setting null: the table below tries both on revision. Erasing a key that is
// not there changes nothing, so a misspelt key would leave a valid selection and the row would be
// accepted.
Json without(Json object, const std::string& key) {
    object.erase(key);
    return object;
}

// The rows pin the id rule at its edges. The length limit is 200 characters with a leading "~"
// counted: "~" plus 199 letters passes, 201 letters fail. One "~" may stand at the front, not
// later and not alone. A digit may start an id, while "-" and "_" may not, although both are
// accepted further in. Blanks, line breaks, "!" and non-ASCII letters are refused.
TEST(WorkspaceModelSelection, ValidModelFollowsTheEngineIdRule) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"gpt-4o", true},
        {"~anthropic/claude-opus-latest", true},
        {"qwen2.5-coder:7b", true},
        {"claude-opus-5[1m]", true},
        {"gpt-4o+beta", true},
        {"org@host/model:7b", true},
        {"a_b", true},
        {"7", true},
        {std::string(200, 'a'), true},
        {std::string(201, 'a'), false},
        {"~" + std::string(199, 'a'), true},
        {"", false},
        {"~", false},
        {"~~a", false},
        {"-x", false},
        {"_x", false},
        {"a b", false},
        {"\xC3\xA9", false}, // é
        {"mod\xC3\xA9l", false},
        {"a\nb", false},
        {"a!b", false},
        {"a~b", false},
    };
    for (const auto& c : cases) {
        // One expectation serves the whole table, so the trace is what names the failing id.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(WorkspaceModelSelection::validModel(c.id), c.valid);
    }
}

// The full object gives each checked field a value other than its default, so a field that was not
// copied would show. The minimal object then shows what absent optional fields turn into.
TEST(WorkspaceModelSelection, ParsesAllFieldsAndDefaults) {
    // The revision is 2^53 - 1, the largest one accepted. The "extra" key is not looked at
    // afterwards; it shows that an unfamiliar key does not make parse refuse the object.
    auto full = Json{{"provider", "siliconflow-CN"},        {"model", "deepseek-ai/DeepSeek-V3"},
                     {"revision", 9007199254740991LL},      {"reasoningEffort", "high"},
                     {"reasoningOptions", {"low", "high"}}, {"busy", true},
                     {"blocked", "A run is in progress."},  {"extra", {1, 2}}};
    auto parsed = WorkspaceModelSelection::parse(full);
    // An ASSERT, because the following lines dereference the optional and must not run when it is
    // empty.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->provider, "siliconflow-CN");
    EXPECT_EQ(parsed->model, "deepseek-ai/DeepSeek-V3");
    EXPECT_EQ(parsed->revision, 9007199254740991LL);
    EXPECT_EQ(parsed->reasoningEffort, "high");
    EXPECT_EQ(parsed->reasoningOptions, (std::vector<std::string>{"low", "high"}));
    EXPECT_TRUE(parsed->busy);
    EXPECT_EQ(parsed->blocked, "A run is in progress.");

    auto minimal = WorkspaceModelSelection::parse(baseSelection());
    ASSERT_TRUE(minimal);
    // An absent effort reads as the word "default", not as an empty string, so code that compares
    // efforts has one spelling to handle.
    EXPECT_EQ(minimal->reasoningEffort, "default");
    EXPECT_TRUE(minimal->reasoningOptions.empty());
    EXPECT_FALSE(minimal->busy);
    EXPECT_FALSE(minimal->blocked);
}

// Names are compared with case. A revision must be a whole number from 0 to 2^53 - 1, and true
// does not count as 1. Null is not the same as absent for the effort and the options: it is
// refused. An effort must be "default" or stand in the options once a list is given, so "low"
// fails against an empty list, whereas "max" passes when there is no list. Busy and blocked of a
// wrong type do not cause a refusal.
TEST(WorkspaceModelSelection, AcceptsOrRefusesEachFieldValue) {
    const struct {
        const char* name;
        Json object;
        bool accepted;
    } cases[] = {
        {"not an object", Json::array(), false},
        {"provider missing", without(baseSelection(), "provider"), false},
        {"provider in other case", with(baseSelection(), "provider", "OpenAI"), false},
        {"siliconflow-cn lower case", with(baseSelection(), "provider", "siliconflow-cn"), false},
        {"provider not text", with(baseSelection(), "provider", 1), false},
        {"unknown provider", with(baseSelection(), "provider", "acme"), false},
        {"every provider custom", with(baseSelection(), "provider", "custom"), true},
        {"model invalid", with(baseSelection(), "model", "-x"), false},
        {"model missing", without(baseSelection(), "model"), false},
        {"revision true", with(baseSelection(), "revision", true), false},
        {"revision 7.5", with(baseSelection(), "revision", 7.5), false},
        {"revision 2.5", with(baseSelection(), "revision", 2.5), false},
        {"revision -1", with(baseSelection(), "revision", -1), false},
        {"revision 2^53", with(baseSelection(), "revision", 9007199254740992LL), false},
        {"revision 2^53-1", with(baseSelection(), "revision", 9007199254740991LL), true},
        {"revision 1e20", with(baseSelection(), "revision", 1e20), false},
        {"revision string", with(baseSelection(), "revision", "3"), false},
        {"revision null", with(baseSelection(), "revision", nullptr), false},
        {"revision missing", without(baseSelection(), "revision"), false},
        {"revision 0", with(baseSelection(), "revision", 0), true},
        {"effort null", with(baseSelection(), "reasoningEffort", nullptr), false},
        {"effort Default", with(baseSelection(), "reasoningEffort", "Default"), false},
        {"effort number", with(baseSelection(), "reasoningEffort", 1), false},
        {"effort unknown", with(baseSelection(), "reasoningEffort", "extreme"), false},
        {"effort max without options", with(baseSelection(), "reasoningEffort", "max"), true},
        {"options null", with(baseSelection(), "reasoningOptions", nullptr), false},
        {"options twice low", with(baseSelection(), "reasoningOptions", {"low", "low"}), false},
        {"options unknown level", with(baseSelection(), "reasoningOptions", {"low", "ultra"}),
         false},
        {"options non-text", with(baseSelection(), "reasoningOptions", {"low", 1}), false},
        {"options not a list", with(baseSelection(), "reasoningOptions", "low"), false},
        {"options empty", with(baseSelection(), "reasoningOptions", Json::array()), true},
        {"options all seven",
         with(baseSelection(), "reasoningOptions",
              {"none", "minimal", "low", "medium", "high", "xhigh", "max"}),
         true},
        {"effort outside options",
         with(with(baseSelection(), "reasoningOptions", {"low", "high"}), "reasoningEffort",
              "medium"),
         false},
        {"effort default with options",
         with(with(baseSelection(), "reasoningOptions", {"low", "high"}), "reasoningEffort",
              "default"),
         true},
        {"effort set with empty options",
         with(with(baseSelection(), "reasoningOptions", Json::array()), "reasoningEffort", "low"),
         false},
        {"busy string", with(baseSelection(), "busy", "yes"), true},
        {"blocked number", with(baseSelection(), "blocked", 4), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only acceptance is compared here. What a tolerated value such as busy "yes" turns into
        // is checked by the test on wrong types below.
        EXPECT_EQ(WorkspaceModelSelection::parse(c.object).has_value(), c.accepted);
    }
}

TEST(WorkspaceModelSelection, IntegralFloatRevisionIsStoredAsInteger) {
    auto seven = WorkspaceModelSelection::parse(with(baseSelection(), "revision", 7.0));
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->revision, 7);
    // The second case starts from text, because reading "4.0" also yields a floating-point JSON
    // number; an engine that writes revisions this way is still understood.
    auto four = WorkspaceModelSelection::parse(
        Json::parse(R"({"provider":"openai","model":"gpt-4o","revision":4.0})"));
    ASSERT_TRUE(four);
    EXPECT_EQ(four->revision, 4);
}

// The string "true" must not count as true, and the number 12 must not become a message. Both
// fields fall back to their absent state while the rest of the selection survives.
TEST(WorkspaceModelSelection, BusyAndBlockedOfTheWrongTypeReadAsAbsent) {
    auto parsed =
        WorkspaceModelSelection::parse(with(with(baseSelection(), "busy", "true"), "blocked", 12));
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->busy);
    EXPECT_FALSE(parsed->blocked);
}

TEST(WorkspaceModelSelection, EqualityCoversEveryField) {
    // The optional is dereferenced unchecked, which relies on the base selection being accepted.
    const auto a = *WorkspaceModelSelection::parse(baseSelection());
    EXPECT_EQ(a, *WorkspaceModelSelection::parse(baseSelection()));
    auto b = a;
    b.blocked = "x";
    EXPECT_NE(a, b);
    // Starting again from a copy keeps one difference at a time. Without it the changed blocked
    // text would still make the two unequal, and the next comparison would pass whatever the
    // options did.
    b = a;
    b.reasoningOptions = {"low"};
    EXPECT_NE(a, b);
    b = a;
    b.busy = true;
    EXPECT_NE(a, b);
    b = a;
    b.revision = 4;
    EXPECT_NE(a, b);
}

// The superset checks let providers and levels be added without touching this test, but the ends
// of the provider list are fixed: "openai" first and "custom" last.
TEST(WorkspaceModelSelection, StaticSetsHoldTheProvidersAndLevels) {
    const auto& ids = WorkspaceModelSelection::providerIds();
    EXPECT_THAT(ids, ::testing::IsSupersetOf({"openai", "openai-codex", "anthropic", "gemini",
                                              "deepseek", "openrouter", "xai", "groq", "mistral",
                                              "qwen", "siliconflow-CN", "custom"}));
    EXPECT_EQ(ids.front(), "openai");
    EXPECT_EQ(ids.back(), "custom");
    // Ties the list to the lookup: an id that is listed but not recognised by isProvider fails
    // here by name.
    for (auto id : ids) EXPECT_TRUE(WorkspaceModelSelection::isProvider(id)) << id;
    EXPECT_TRUE(WorkspaceModelSelection::isProvider("siliconflow-CN"));
    EXPECT_FALSE(WorkspaceModelSelection::isProvider("siliconflow-cn"));
    EXPECT_THAT(
        WorkspaceModelSelection::reasoningLevels(),
        ::testing::IsSupersetOf({"none", "minimal", "low", "medium", "high", "xhigh", "max"}));
    // "default" is accepted as an effort by parse but is not a level, so a check on levels alone
    // would refuse a valid selection.
    EXPECT_FALSE(WorkspaceModelSelection::isReasoningLevel("default"));
}

// An unknown id gets the same keywords as the gateways, so the category cannot tell whether a
// provider exists. "ollama" and "ollama-cloud" land in different groups, which a match on the
// beginning of the id would get wrong.
TEST(WorkspaceModelSelection, ProviderCategoryGroupsTheProviders) {
    const struct {
        const char* id;
        const char* keywords;
    } cases[] = {
        {"ollama", "local zero-key offline"},
        {"vllm", "local zero-key offline"},
        {"sglang", "local zero-key offline"},
        {"lmstudio", "local zero-key offline"},
        {"apple-playground", "local zero-key offline"},
        {"openai", "frontier direct"},
        {"claude-subscription-directsdk-experimental", "frontier direct"},
        {"minimax-anthropic", "frontier direct"},
        {"meta", "frontier direct"},
        {"openrouter", "router gateway cloud"},
        {"ollama-cloud", "router gateway cloud"},
        {"custom", "router gateway cloud"},
        {"not-a-provider", "router gateway cloud"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkspaceModelSelection::providerCategory(c.id), c.keywords) << c.id;
    int frontier = 0;
    int local = 0;
    for (auto id : WorkspaceModelSelection::providerIds()) {
        const auto keywords = WorkspaceModelSelection::providerCategory(id);
        // The comparison yields 0 or 1, so the sum counts the providers in the group.
        frontier += keywords == "frontier direct";
        local += keywords == "local zero-key offline";
    }
    // The counts are exact, so a provider added to either group needs its number raised here. One
    // that slips into the fallback group is caught too: frontier would then read 17.
    EXPECT_EQ(frontier, 18);
    EXPECT_EQ(local, 5);
}

} // namespace
