// ctest-labels: s21
#include <string>

#include <gtest/gtest.h>

#include "VavevivCodeCore/models/WorkspaceModelCatalog.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::WorkspaceModelCatalog;
using vaveviv::core::WorkspaceModelSelection;

// Feeds WorkspaceModelCatalog::parse with JSON catalogs and checks what is read, or that nothing
// is. Most inputs are one valid base catalog with a single edit, so a refusal can be put down to
// that edit. Parsing is strict for the selection and the providers, where one bad entry refuses
// the whole catalog. It is lenient for the recent list, whose faults cost entries but not the
// catalog.
Json provider(const std::string& id, Json models = Json::array({"gpt-4o"})) {
    return Json{{"id", id}, {"label", "Label"}, {"detail", ""}, {"models", std::move(models)}};
}

// This object must stay valid, or the refusal cases would pass for the wrong reason. Its selected
// provider has to be in the providers list, and 5 is the revision the recent entries are expected
// to take over.
Json baseCatalog() {
    return Json{{"provider", "openai"},
                {"model", "gpt-4o"},
                {"revision", 5},
                {"providers", {provider("openai"), provider("anthropic", {"claude-opus-4"})}}};
}

// The revision is a Json and not a number so that a test can pass a value of the wrong type, such
// as true.
Json catalogRecentEntry(const std::string& providerId, const std::string& model, Json revision = 1) {
    return Json{{"provider", providerId}, {"model", model}, {"revision", std::move(revision)}};
}

// Each call edits a fresh base, so no change leaks from one case into the next.
template <class Edit> Json editedCatalog(Edit edit) {
    auto object = baseCatalog();
    edit(object);
    return object;
}

TEST(WorkspaceModelCatalog, ParsesSelectionProvidersAndFlags) {
    auto object = baseCatalog();
    object["busy"] = true;
    object["blocked"] = "Busy.";
    object["reasoningEffort"] = "low";
    auto catalog = WorkspaceModelCatalog::parse(object);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->selection.provider, "openai");
    EXPECT_EQ(catalog->selection.reasoningEffort, "low");
    // Must be an ASSERT, since the next check indexes the second provider.
    ASSERT_EQ(catalog->providers.size(), 2u);
    EXPECT_EQ(catalog->providers[1],
              (WorkspaceModelCatalog::Provider{"anthropic", "Label", "", {"claude-opus-4"}}));
    EXPECT_TRUE(catalog->busy);
    EXPECT_EQ(catalog->blocked, "Busy.");
    EXPECT_TRUE(catalog->recent.empty());
    // The same object reads as a selection.
    EXPECT_EQ(WorkspaceModelSelection::parse(object), catalog->selection);
}

TEST(WorkspaceModelCatalog, RefusesEachBrokenProviderList) {
    const struct {
        const char* name;
        Json object;
        // Accepted rows sit beside refused ones to mark where a rule ends: a label of 100 passes
        // and 101 does not, and an empty models list passes while a missing one does not. The
        // selected model may be absent from its provider's list, but the selected provider must
        // have an entry.
        bool accepted;
    } cases[] = {
        {"bad selection", editedCatalog([](Json& o) { o["revision"] = true; }), false},
        {"providers missing", editedCatalog([](Json& o) { o.erase("providers"); }), false},
        {"providers empty", editedCatalog([](Json& o) { o["providers"] = Json::array(); }), false},
        {"providers not objects", editedCatalog([](Json& o) { o["providers"].push_back("x"); }),
         false},
        {"repeated id",
         editedCatalog([](Json& o) { o["providers"].push_back(provider("openai")); }), false},
        {"unknown id", editedCatalog([](Json& o) { o["providers"].push_back(provider("acme")); }),
         false},
        {"no detail", editedCatalog([](Json& o) { o["providers"][1].erase("detail"); }), false},
        {"no models", editedCatalog([](Json& o) { o["providers"][1].erase("models"); }), false},
        {"models not texts", editedCatalog([](Json& o) { o["providers"][1]["models"] = {1}; }),
         false},
        {"invalid model id", editedCatalog([](Json& o) { o["providers"][1]["models"] = {"a b"}; }),
         false},
        {"empty models",
         editedCatalog([](Json& o) { o["providers"][1]["models"] = Json::array(); }), true},
        {"empty label", editedCatalog([](Json& o) { o["providers"][1]["label"] = ""; }), false},
        {"label of 100",
         editedCatalog([](Json& o) { o["providers"][1]["label"] = std::string(100, 'L'); }), true},
        {"label of 101",
         editedCatalog([](Json& o) { o["providers"][1]["label"] = std::string(101, 'L'); }), false},
        {"detail of 2000",
         editedCatalog([](Json& o) { o["providers"][1]["detail"] = std::string(2000, 'd'); }),
         true},
        {"detail of 2001",
         editedCatalog([](Json& o) { o["providers"][1]["detail"] = std::string(2001, 'd'); }),
         false},
        {"selection provider absent", editedCatalog([](Json& o) { o["provider"] = "gemini"; }),
         false},
        {"selection model not listed", editedCatalog([](Json& o) { o["model"] = "o3"; }), true},
        {"recent not a list", editedCatalog([](Json& o) { o["recent"] = "x"; }), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WorkspaceModelCatalog::parse(c.object).has_value(), c.accepted);
    }
}

TEST(WorkspaceModelCatalog, LabelLengthCountsCharacters) {
    // 100 flags of two regional indicators each: 100 characters, 800 bytes.
    std::string flags;
    // Each flag is two code points of four bytes. A limit on code points would count 200 and one
    // on bytes 800, so the text passes only if what a reader sees as one character counts as one.
    for (int i = 0; i < 100; ++i) flags += "\U0001F1E9\U0001F1EA";
    EXPECT_TRUE(WorkspaceModelCatalog::parse(
        editedCatalog([&](Json& o) { o["providers"][0]["label"] = flags; })));
    // One more flag makes 101 characters and crosses the limit.
    EXPECT_FALSE(WorkspaceModelCatalog::parse(editedCatalog(
        [&](Json& o) { o["providers"][0]["label"] = flags + "\U0001F1EB\U0001F1F7"; })));
}

TEST(WorkspaceModelCatalog, ProviderCountAndModelCountLimits) {
    // 128 providers are possible only with repeats among the 65 ids, which are refused; the
    // count is checked first, so 129 entries are refused whatever they hold.
    auto tooMany = baseCatalog();
    tooMany["providers"] = Json::array();
    for (int i = 0; i < 129; ++i) tooMany["providers"].push_back(provider("openai"));
    EXPECT_FALSE(WorkspaceModelCatalog::parse(tooMany));

    Json thousand = Json::array();
    for (int i = 0; i < 1000; ++i) thousand.push_back("model-" + std::to_string(i));
    auto catalog = WorkspaceModelCatalog::parse(
        editedCatalog([&](Json& o) { o["providers"] = {provider("openai", thousand)}; }));
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->providers[0].models.size(), 1000u);
    // Checking the last entry as well as the size shows that a full list is kept whole and in
    // order.
    EXPECT_EQ(catalog->providers[0].models[999], "model-999");

    // The entry after the thousandth refuses the whole catalog; the list is not cut down to fit.
    thousand.push_back("model-1000");
    EXPECT_FALSE(WorkspaceModelCatalog::parse(
        editedCatalog([&](Json& o) { o["providers"] = {provider("openai", thousand)}; })));
}

TEST(WorkspaceModelCatalog, RecentExaminesOnlyTheFirstEight) {
    const char* models[] = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"};
    auto ten = baseCatalog();
    // The base has no recent key, so the first push_back creates the list.
    for (auto* m : models) ten["recent"].push_back(catalogRecentEntry("openai", m));
    auto catalog = WorkspaceModelCatalog::parse(ten);
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->recent.size(), 8u);
    EXPECT_EQ(catalog->recent.front().model, "m0");
    EXPECT_EQ(catalog->recent.back().model, "m7");

    // The limit applies to positions, not to valid entries. With the second entry bad, seven
    // remain and the last is still m7; m8 does not move up to fill the gap.
    auto invalidSecond = ten;
    invalidSecond["recent"][1]["model"] = "-bad";
    catalog = WorkspaceModelCatalog::parse(invalidSecond);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->recent.size(), 7u);
    EXPECT_EQ(catalog->recent.back().model, "m7");
}

TEST(WorkspaceModelCatalog, RecentTakesTheCatalogRevisionAndSkipsBadEntries) {
    // Six entries go in and two come out. The second repeats the first and the third has an
    // unlisted provider. The fourth is kept because its revision is replaced before it can do
    // harm, the fifth then equals the fourth, and the sixth is dropped for its effort.
    auto object = baseCatalog();
    object["recent"] = {
        catalogRecentEntry("openai", "gpt-4o", 1),
        catalogRecentEntry("openai", "gpt-4o", 99),             // equal once its revision is replaced
        catalogRecentEntry("gemini", "gemini-2.5-pro"),         // provider not in the catalog
        catalogRecentEntry("anthropic", "claude-opus-4", true), // its own revision is overwritten
        Json{{"provider", "anthropic"}, {"model", "claude-opus-4"}}, // no revision of its own
    };
    auto badEffort = catalogRecentEntry("anthropic", "claude-opus-4");
    // Replacing the revision does not rescue this entry, because the effort is still validated.
    badEffort["reasoningEffort"] = "x";
    object["recent"].push_back(badEffort);
    auto catalog = WorkspaceModelCatalog::parse(object);
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->recent.size(), 2u);
    EXPECT_EQ(catalog->recent[0].model, "gpt-4o");
    EXPECT_EQ(catalog->recent[1].provider, "anthropic");
    // Entries carry the catalog's 5, not their own 1 or 99. The picker of a recent model thus
    // holds the same revision as the current selection.
    for (const auto& r : catalog->recent) EXPECT_EQ(r.revision, 5);

    // This is the seventh entry, inside the eight that are examined. A bad object is dropped
    // alone, but a value that is no object empties the whole list, while the catalog itself still
    // parses.
    object["recent"].push_back(42);
    catalog = WorkspaceModelCatalog::parse(object);
    ASSERT_TRUE(catalog);
    EXPECT_TRUE(catalog->recent.empty()); // a list holding a non-object reads as empty
}

} // namespace
