// ctest-labels: s21
#include <string>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/ShortTimeFormat.hpp"
#include "VavevivCodeCore/models/WorkspaceModelDiscovery.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::WorkspaceModelDiscovery;

// Checks how WorkspaceModelDiscovery parses an engine reply listing a provider's models and how
// summary turns the result into one line of text. Inputs are edits of one valid reply, and a
// faulty required field or model entry refuses the whole reply. The check time arrives in
// milliseconds and is held in seconds, which is also what summary hands to the time formatter
// given by its caller. Most tests pass a fixed formatter; the last passes real ones for two
// locales.
Json discoveryModel(const std::string& id) { return Json{{"id", id}, {"label", "Model"}, {"detail", ""}}; }

// Leaves out checkedAt and limited, so the cases built on it also show that both are optional. Its
// two models are what the summary counts unless a case replaces them.
Json baseDiscovery() {
    return Json{{"provider", "anthropic"},
                {"state", "ready"},
                {"source", "Anthropic API"},
                {"message", ""},
                {"models", {discoveryModel("claude-opus-4"), discoveryModel("claude-sonnet-4")}}};
}

// Every case edits its own copy of the base, so the rows of a table do not affect each other.
template <class Edit>
Json editedDiscovery(Edit edit) {
    auto object = baseDiscovery();
    edit(object);
    return object;
}

// A stand-in for the locale's short time formatter, fixed so the texts are predictable.
std::string clock(double seconds) { return "T" + std::to_string(static_cast<long long>(seconds)); }

TEST(WorkspaceModelDiscovery, ParsesEveryField) {
    auto object = baseDiscovery();
    // Milliseconds with a fraction: divided by 1000 this is 1700000000.1235 seconds, so nothing
    // below a second may be cut off.
    object["checkedAt"] = 1700000000123.5;
    object["limited"] = true;
    object["status"] = "ok"; // the engine's own field beside state is ignored
    auto discovery = WorkspaceModelDiscovery::parse(object);
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->provider, "anthropic");
    EXPECT_EQ(discovery->state, "ready");
    EXPECT_EQ(discovery->source, "Anthropic API");
    ASSERT_EQ(discovery->models.size(), 2u);
    EXPECT_EQ(discovery->models[0], (WorkspaceModelDiscovery::Model{"claude-opus-4", "Model", ""}));
    ASSERT_TRUE(discovery->checkedAt);
    // The division can differ in the last bits of a double, which this comparison allows for.
    EXPECT_DOUBLE_EQ(*discovery->checkedAt, 1700000000.1235);
    EXPECT_TRUE(discovery->limited);
}

TEST(WorkspaceModelDiscovery, AcceptsOrRefusesEachField) {
    const struct {
        const char* name;
        Json object;
        // Limits are tested on both sides, as with a source of 100 and 101 or a detail of 240 and
        // 241. A model's label may be empty but not missing, while the source may not be empty.
        // checkedAt may be left out, but when present it must be a number of zero or more, so null
        // is refused. A limited value of the wrong type does not refuse the reply.
        bool accepted;
    } cases[] = {
        {"unknown provider", editedDiscovery([](Json& o) { o["provider"] = "Anthropic"; }), false},
        {"state missing (status only)", editedDiscovery([](Json& o) {
             // Moving the valid value to the other key shows that status is not read in place of
             // state.
             o.erase("state");
             o["status"] = "ready";
         }),
         false},
        {"state unknown", editedDiscovery([](Json& o) { o["state"] = "Ready"; }), false},
        {"each state", editedDiscovery([](Json& o) { o["state"] = "unavailable"; }), true},
        {"source empty", editedDiscovery([](Json& o) { o["source"] = ""; }), false},
        {"source of 101", editedDiscovery([](Json& o) { o["source"] = std::string(101, 's'); }), false},
        {"source of 100", editedDiscovery([](Json& o) { o["source"] = std::string(100, 's'); }), true},
        {"message missing", editedDiscovery([](Json& o) { o.erase("message"); }), false},
        {"message of 2001", editedDiscovery([](Json& o) { o["message"] = std::string(2001, 'm'); }), false},
        {"models missing", editedDiscovery([](Json& o) { o.erase("models"); }), false},
        {"models empty", editedDiscovery([](Json& o) { o["models"] = Json::array(); }), true},
        {"model entry empty object", editedDiscovery([](Json& o) { o["models"].push_back(Json::object()); }),
         false},
        {"model entry not object", editedDiscovery([](Json& o) { o["models"].push_back("x"); }), false},
        {"model id repeated",
         editedDiscovery([](Json& o) { o["models"].push_back(discoveryModel("claude-opus-4")); }), false},
        {"model id invalid", editedDiscovery([](Json& o) { o["models"].push_back(discoveryModel("a b")); }), false},
        {"model id of 201 bytes",
         editedDiscovery([](Json& o) { o["models"].push_back(discoveryModel(std::string(201, 'a'))); }), false},
        {"model label empty", editedDiscovery([](Json& o) { o["models"][0]["label"] = ""; }), true},
        {"model label missing", editedDiscovery([](Json& o) { o["models"][0].erase("label"); }), false},
        {"model label of 161",
         editedDiscovery([](Json& o) { o["models"][0]["label"] = std::string(161, 'l'); }), false},
        {"model detail of 240",
         editedDiscovery([](Json& o) { o["models"][0]["detail"] = std::string(240, 'd'); }), true},
        {"model detail of 241",
         editedDiscovery([](Json& o) { o["models"][0]["detail"] = std::string(241, 'd'); }), false},
        {"checkedAt string", editedDiscovery([](Json& o) { o["checkedAt"] = "1700000000000"; }), false},
        {"checkedAt negative", editedDiscovery([](Json& o) { o["checkedAt"] = -1; }), false},
        {"checkedAt boolean", editedDiscovery([](Json& o) { o["checkedAt"] = true; }), false},
        {"checkedAt null", editedDiscovery([](Json& o) { o["checkedAt"] = nullptr; }), false},
        {"checkedAt zero", editedDiscovery([](Json& o) { o["checkedAt"] = 0; }), true},
        {"limited string", editedDiscovery([](Json& o) { o["limited"] = "yes"; }), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WorkspaceModelDiscovery::parse(c.object).has_value(), c.accepted);
    }
}

TEST(WorkspaceModelDiscovery, ThousandModelsAreTheLimit) {
    Json models = Json::array();
    // The ids must differ, since a repeated id is refused by itself. That way the extra model
    // below can fail only on the count.
    for (int i = 0; i < 1000; ++i) models.push_back(discoveryModel("m-" + std::to_string(i)));
    EXPECT_TRUE(WorkspaceModelDiscovery::parse(editedDiscovery([&](Json& o) { o["models"] = models; })));
    models.push_back(discoveryModel("m-1000"));
    EXPECT_FALSE(WorkspaceModelDiscovery::parse(editedDiscovery([&](Json& o) { o["models"] = models; })));
}

TEST(WorkspaceModelDiscovery, SummaryTexts) {
    // The expected texts show which parts each state uses. Only ready gives the count and the
    // limited note, stale adds the check time when there is one, and empty leaves it out. The word
    // "models" does not change for a count of one.
    const struct {
        const char* name;
        Json object;
        const char* summary;
    } cases[] = {
        {"ready, one model, limited, checked", editedDiscovery([](Json& o) {
             o["models"] = {discoveryModel("claude-opus-4")};
             o["limited"] = true;
             // 60000 milliseconds become 60 seconds, which the fixed clock writes as T60.
             o["checkedAt"] = 60000;
         }),
         "1 models from Anthropic API · limited list · Checked T60"},
        {"ready without check", baseDiscovery(), "2 models from Anthropic API"},
        {"stale, checked", editedDiscovery([](Json& o) {
             o["state"] = "stale";
             // 2500 milliseconds become 2.5 seconds, and the clock cuts that to T2.
             o["checkedAt"] = 2500;
         }),
         "Saved Anthropic API list · Could not refresh · Checked T2"},
        {"stale without check", editedDiscovery([](Json& o) { o["state"] = "stale"; }),
         "Saved Anthropic API list · Could not refresh"},
        {"empty omits the check", editedDiscovery([](Json& o) {
             // The two base models are still in the reply, so the text follows the state and not
             // the length of the list.
             o["state"] = "empty";
             o["checkedAt"] = 1000;
         }),
         "No models returned by Anthropic API"},
        {"unavailable", editedDiscovery([](Json& o) { o["state"] = "unavailable"; }), "Models unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto discovery = WorkspaceModelDiscovery::parse(c.object);
        // Stops the test before an empty optional is dereferenced for its summary.
        ASSERT_TRUE(discovery);
        EXPECT_EQ(discovery->summary(clock), c.summary);
    }
}

} // namespace

namespace {

// Uses the real formatters with the zone given as UTC, so the expected hour does not depend on the
// machine's time zone.
TEST(WorkspaceModelDiscovery, SummaryWithTheLocaleClock) {
    auto object = baseDiscovery();
    object["models"] = {discoveryModel("claude-opus-4")};
    object["limited"] = true;
    object["checkedAt"] = 1765986300000.0; // 2025-12-17 15:45:00 UTC
    const auto discovery = WorkspaceModelDiscovery::parse(object);
    ASSERT_TRUE(discovery);
    const auto us = discovery->summary(vaveviv::core::makeShortTimeFormatter("en_US", "UTC"));
    // The start and the end are checked apart, so any kind of space between the time and PM is
    // accepted; locale data differs in which one it uses.
    EXPECT_TRUE(us.starts_with("1 models from Anthropic API · limited list · Checked 3:45")) << us;
    EXPECT_TRUE(us.ends_with("PM")) << us;
    const auto de = discovery->summary(vaveviv::core::makeShortTimeFormatter("de_DE", "UTC"));
    // This locale uses a 24-hour clock with no suffix, so the whole text can be compared.
    EXPECT_EQ(de, "1 models from Anthropic API · limited list · Checked 15:45");
}

} // namespace
