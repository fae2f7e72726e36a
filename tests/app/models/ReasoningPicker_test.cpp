// ctest-labels: s21
// The reasoning picker: only confirmed levels are shown, stale replies are ignored, and every
// doubt ends in a check of the saved setting.
#include <gtest/gtest.h>

#include "VavevivCodeCore/models/ReasoningPicker.hpp"
#include "models/ModelPickerTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::ReasoningPicker;
using vaveviv::core::WorkspaceModelSelection;
using vaveviv::testing::RecordingEngine;

// Drives a ReasoningPicker against a RecordingEngine, which keeps the requests and lets a test
// decide when each one is answered or failed. Selections reach the picker either pushed through
// receive or as replies to models.select and models.list. The outcome is read from its title,
// items and flags and from the callbacks. Revisions decide which selection counts, so the numbers
// in the replies are chosen around the starting revision 3. The two helpers build the same
// selection as JSON for replies and as a parsed value for receive.
Json selectionJson(const std::string& effort, std::int64_t revision,
                   Json options = Json::array({"none", "low", "medium", "high", "xhigh"})) {
    return Json{{"provider", "openai"},     {"model", "gpt-6-luna"},
                {"revision", revision},     {"reasoningEffort", effort},
                {"reasoningOptions", options}};
}

WorkspaceModelSelection selection(const std::string& effort, std::int64_t revision,
                                  Json options = Json::array({"none", "low", "medium", "high",
                                                              "xhigh"})) {
    // The parse result is dereferenced at once, so callers must pass arguments that form a valid
    // selection.
    return *WorkspaceModelSelection::parse(selectionJson(effort, revision, std::move(options)));
}

// Each test starts with medium saved at revision 3 and with no request sent. The callbacks capture
// this, so a test can flip allowed later and the picker sees the new value. The engine is declared
// before the picker and is therefore destroyed after it.
struct PickerFixture : ::testing::Test {
    RecordingEngine engine;
    ReasoningPicker picker;
    bool allowed = true;
    std::vector<std::string> notices;
    std::vector<Json> confirmed;
    int pendingCalls = 0;

    void SetUp() override {
        picker.request = engine.function();
        picker.canApply = [this] { return allowed; };
        picker.onError = [this](const std::string& text) { notices.push_back(text); };
        picker.onSelection = [this](const Json& reply) { confirmed.push_back(reply); };
        picker.onPending = [this] { ++pendingCalls; };
        picker.receive(selection("medium", 3));
        // Neither receive nor this refresh sends a request, which is why the tests can count
        // engine.calls from zero.
        picker.refresh(true);
    }
};

// Uses no fixture, because the point is a picker with no callbacks and no selection received. Its
// one item is the check, and label returns a level it does not know unchanged.
TEST(ReasoningPickerNew, StartsHiddenAndUnconfirmed) {
    ReasoningPicker picker;
    EXPECT_TRUE(picker.hidden());
    EXPECT_EQ(picker.title(), "Reasoning: Check Setting");
    ASSERT_EQ(picker.items().size(), 1u);
    EXPECT_EQ(picker.items()[0], (ReasoningPicker::Item{"Check Saved Setting", "refresh", false}));
    EXPECT_EQ(ReasoningPicker::label("xhigh"), "Extra High");
    EXPECT_EQ(ReasoningPicker::label("turbo"), "turbo");
}

TEST_F(PickerFixture, ShowsTheOfferedLevelsWithTheSavedOneChecked) {
    EXPECT_FALSE(picker.hidden());
    EXPECT_TRUE(picker.enabled());
    EXPECT_EQ(picker.title(), "Reasoning: Medium");
    std::vector<std::string> titles;
    for (const auto& item : picker.items()) titles.push_back(item.title);
    // Five offered levels give six items, because the default is put in front. That shifts medium
    // from index 2 in the options to index 3 in the items.
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "Default — Use the model\u2019s default", "None — No reasoning",
                          "Low — Faster responses", "Medium — Balance speed and depth",
                          "High — More thorough reasoning",
                          "Extra High — Deeper reasoning \u00b7 more time"}));
    EXPECT_TRUE(picker.items()[3].checked);
    EXPECT_EQ(std::ranges::count_if(picker.items(), &ReasoningPicker::Item::checked), 1);
}

// Three separate reasons to send nothing: medium is already saved, max is not among the options,
// and high is offered but canApply returns false.
TEST_F(PickerFixture, TheCurrentLevelAnUnofferedLevelOrBusyWorkSendNothing) {
    picker.select("medium");
    picker.select("max"); // not offered by the engine
    allowed = false;
    picker.refresh(true);
    EXPECT_FALSE(picker.enabled());
    EXPECT_EQ(picker.tooltip(), "Finish or stop active and queued work before changing reasoning.");
    picker.select("high");
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(PickerFixture, AConfirmedChangeSendsTheSelectionAndTakesTheReply) {
    picker.select("high");
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0].method, "models.select");
    // The request carries the revision the picker holds, 3, and not the next one. The engine's
    // reply brings the new number, 4.
    EXPECT_EQ(engine.calls[0].params, (Json{{"provider", "openai"},
                                            {"model", "gpt-6-luna"},
                                            {"revision", 3},
                                            {"reasoningEffort", "high"}}));
    // Between request and reply the picker is pending and disabled, and its title shows neither
    // the old nor the new level.
    EXPECT_TRUE(picker.pending());
    EXPECT_EQ(picker.title(), "Saving Reasoning…");
    EXPECT_FALSE(picker.enabled());
    engine.answer("models.select", selectionJson("high", 4));
    EXPECT_FALSE(picker.pending());
    EXPECT_EQ(picker.title(), "Reasoning: High");
    EXPECT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(picker.diagnostics()["value"], "high");
    EXPECT_TRUE(notices.empty());
}

// Each reply leaves the save in doubt for another reason: revision 2 is below the held 3, revision
// 3 is recent enough but still says medium, and the last is no selection at all. Requests and
// notices accumulate, so each case builds its own engine and picker.
TEST(ReasoningPickerReplies, AnOlderRevisionAnotherLevelOrNoSelectionStartsACheck) {
    const struct {
        const char* name;
        Json reply;
    } cases[] = {
        {"older revision", selectionJson("high", 2)},
        {"level not applied", selectionJson("medium", 3)},
        {"not a selection", Json{{"ok", true}}},
    };
    for (const auto& c : cases) {
        RecordingEngine engine;
        ReasoningPicker picker;
        std::vector<std::string> notices;
        picker.request = engine.function();
        picker.canApply = [] { return true; };
        picker.onError = [&](const std::string& text) { notices.push_back(text); };
        picker.receive(selection("medium", 3));
        picker.refresh(true);
        picker.select("high");
        engine.answer("models.select", c.reply);
        // The check goes out while the doubtful reply is being handled. The picker thus stays
        // pending, with the saving title, until models.list is answered.
        EXPECT_EQ(engine.methods(), (std::vector<std::string>{"models.select", "models.list"}))
            << c.name;
        EXPECT_EQ(notices, std::vector<std::string>{std::string(ReasoningPicker::kUnconfirmed)})
            << c.name;
        EXPECT_TRUE(picker.pending()) << c.name;
        EXPECT_FALSE(picker.reconciled()) << c.name;
        EXPECT_EQ(picker.title(), "Saving Reasoning…") << c.name;
        // The check finds medium at revision 5, so the wanted high was not saved. The picker
        // settles on what the engine reports and asks the user to choose again.
        engine.answer("models.list", selectionJson("medium", 5));
        EXPECT_FALSE(picker.pending()) << c.name;
        EXPECT_TRUE(picker.reconciled()) << c.name;
        EXPECT_EQ(notices.back(), "Saved reasoning: Medium. Choose a level to change it.")
            << c.name;
    }
}

TEST_F(PickerFixture, AFailedCheckLeavesOnlyTheCheckOffered) {
    picker.select("high");
    engine.fail("models.select", "timed out");
    // This request exists only because the failed select has already started the check.
    engine.fail("models.list", "timed out");
    EXPECT_EQ(notices.back(), ReasoningPicker::kCheckFailed);
    EXPECT_EQ(picker.title(), "Reasoning: Check Setting");
    EXPECT_TRUE(picker.enabled()); // the check stays available even while work runs
    // The same flag keeps a level from being sent, but the check is still sent, which makes the
    // second models.list.
    allowed = false;
    picker.select("refresh");
    EXPECT_EQ(engine.count("models.list"), 2u);
}

TEST_F(PickerFixture, EmptyOptionsShowOnlyADisabledDefault) {
    // Revision 4 is above the held 3, so this selection replaces the one from SetUp. The list is
    // empty, yet the default item is still shown and checked.
    picker.receive(selection("default", 4, Json::array()));
    ASSERT_EQ(picker.items().size(), 1u);
    EXPECT_EQ(picker.items()[0].level, "default");
    EXPECT_TRUE(picker.items()[0].checked);
    EXPECT_FALSE(picker.enabled());
    EXPECT_EQ(picker.tooltip(), "This model uses its default reasoning. Adjustable levels are "
                                "not known for this model.");
}

TEST_F(PickerFixture, ConnectionLostHidesAndALateReplyDoesNothing) {
    picker.select("high");
    // Setup and the select may already have raised the counter, so only the difference from here
    // on is compared.
    const int before = pendingCalls;
    picker.connectionLost();
    EXPECT_TRUE(picker.hidden());
    EXPECT_FALSE(picker.pending());
    EXPECT_EQ(pendingCalls, before + 1);
    // The reply would confirm the change if the connection still stood, with the right level and a
    // newer revision. The loss alone makes it void: no callback runs and no check starts.
    engine.answer("models.select", selectionJson("high", 4));
    EXPECT_TRUE(confirmed.empty());
    EXPECT_TRUE(notices.empty());
    EXPECT_FALSE(picker.reconciled());
    EXPECT_EQ(pendingCalls, before + 1);
    EXPECT_EQ(engine.calls.size(), 1u);
}

TEST_F(PickerFixture, BlockedSurvivesConnectionLossUntilASelectionWithoutIt) {
    auto blocked = selectionJson("medium", 4);
    blocked["blocked"] = "Settings could not be read.";
    picker.receive(*WorkspaceModelSelection::parse(blocked));
    EXPECT_FALSE(picker.enabled());
    EXPECT_EQ(picker.tooltip(), "Reopen this workspace to recover its saved settings.");
    picker.connectionLost();
    picker.refresh(true);
    EXPECT_TRUE(picker.blocked());
    // A block stops even the check, unlike canApply returning false. Only a received selection
    // without the blocked field lifts it, as the next call does.
    picker.select("refresh");
    EXPECT_TRUE(engine.calls.empty());
    picker.receive(selection("medium", 5));
    EXPECT_FALSE(picker.blocked());
    EXPECT_TRUE(picker.enabled());
}

TEST_F(PickerFixture, APushedOlderSelectionIsIgnored) {
    picker.receive(selection("low", 2));
    EXPECT_EQ(picker.title(), "Reasoning: Medium");
    // An equal revision is accepted and only a lower one is dropped: with 3 held, 2 is ignored and
    // 3 replaces the level.
    picker.receive(selection("low", 3));
    EXPECT_EQ(picker.title(), "Reasoning: Low");
}

} // namespace
