// ctest-labels: s20
// The inspector's Back and Forward list and the run-details page built from an engine reply.
#include <gtest/gtest.h>

#include "VavevivCodeCore/inspector/InspectionHistory.hpp"
#include "VavevivCodeCore/inspector/RunDetails.hpp"
#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"

namespace {

namespace core = vaveviv::core;
using core::InspectionDestination;
using core::InspectionHistory;
using core::Json;
using DestinationKind = InspectionDestination::Kind;

// The last field is the stage flag. It takes part in equality, so it is kept false here to let two
// destinations with the same path compare equal.
InspectionDestination fileDestination(std::string path) {
    return {DestinationKind::file, std::move(path), false};
}

// Follows one list through its rules: a, b, c, then back to b at index 1. Visiting d from there
// cuts off c and appends, which leaves a, b, d with index 2.
TEST(InspectionHistory, RevisitingTheCurrentEntryChangesNothingAndANewVisitDropsForward) {
    InspectionHistory history;
    // An empty history has index -1 and a null current entry, so callers must check before they
    // dereference.
    EXPECT_EQ(history.index(), -1);
    EXPECT_EQ(history.current(), nullptr);
    history.visit(fileDestination("a"));
    history.visit(fileDestination("a"));
    EXPECT_EQ(history.entries().size(), 1U);
    history.visit(fileDestination("b"));
    history.visit(fileDestination("c"));
    EXPECT_EQ(history.back(), fileDestination("b"));
    history.visit(fileDestination("b")); // what is shown: nothing changes, forward stays
    EXPECT_TRUE(history.canGoForward());
    history.visit(fileDestination("d"));
    EXPECT_EQ(history.entries(),
              (std::vector{fileDestination("a"), fileDestination("b"), fileDestination("d")}));
    EXPECT_EQ(history.index(), 2);
    EXPECT_FALSE(history.canGoForward());
}

// The list holds 64 entries. The visits are numbered 0 to 64, so the last one pushes out "0"; the
// index stays at 63 because the remaining entries move down by one.
TEST(InspectionHistory, The65thVisitForgetsTheOldest) {
    InspectionHistory history;
    for (int i = 0; i < 65; ++i) history.visit(fileDestination(std::to_string(i)));
    EXPECT_EQ(history.entries().size(), 64U);
    EXPECT_EQ(history.index(), 63);
    EXPECT_EQ(history.entries().front(), fileDestination("1"));
    EXPECT_EQ(*history.current(), fileDestination("64"));
}

// At either end a step returns nothing and leaves the index where it is, so repeated presses do
// not pile up: after two tries to go back from "a", a single forward reaches "b".
TEST(InspectionHistory, ForwardAndBackStopAtTheEnds) {
    InspectionHistory history;
    EXPECT_EQ(history.forward(), std::nullopt);
    EXPECT_EQ(history.back(), std::nullopt);
    EXPECT_EQ(history.index(), -1);
    history.visit(fileDestination("a"));
    history.visit(fileDestination("b"));
    EXPECT_EQ(history.forward(), std::nullopt);
    EXPECT_EQ(history.index(), 1);
    EXPECT_EQ(history.back(), fileDestination("a"));
    EXPECT_EQ(history.back(), std::nullopt);
    EXPECT_EQ(history.index(), 0);
    EXPECT_EQ(history.forward(), fileDestination("b"));
    EXPECT_EQ(history.index(), 1);
}

// The staged and the unstaged diff of one path are two places in the history. If equality ignored
// the flag, visiting one from the other would count as revisiting the current entry and be
// dropped.
TEST(InspectionDestination, EqualityNamesKindPayloadAndStage) {
    EXPECT_NE((InspectionDestination{DestinationKind::diff, "a", true}),
              (InspectionDestination{DestinationKind::diff, "a", false}));
    EXPECT_NE((InspectionDestination{DestinationKind::file, "a", false}),
              (InspectionDestination{DestinationKind::dazazod, "a", false}));
    EXPECT_EQ((InspectionDestination{DestinationKind::diff, "a", true}),
              (InspectionDestination{DestinationKind::diff, "a", true}));
}

// The formatter ignores its argument and returns a fixed date, which keeps the expected texts free
// of locale and time zone. These tests therefore show where the date goes, not that createdAt is
// converted correctly.
core::RunDetails details(const Json& reply) {
    return core::RunDetails::make(reply, [](double) { return std::string("Jan 2, 2026 at 9:05"); });
}

// With no run and no insight, each part falls back to its own wording or disappears: the state
// reads "Unknown" and carries no date. The checks line comes from the label function rather than a
// literal, so its wording may change without touching this test.
TEST(RunDetails, AnEmptyReplyStillMakesAPage) {
    const auto page = details(Json::object());
    EXPECT_EQ(page.text, "Unknown\n\nProject checks\n" +
                             core::WorkspaceVerificationPresentation::label(Json::object()) +
                             "\n\nInstruction\nInstruction unavailable.\n\n"
                             "No output was recorded for this run.");
    EXPECT_FALSE(page.outputAvailable);
    EXPECT_TRUE(page.related.empty());
}

// The empty response and checkpointError stand for sections that must vanish with their headings,
// while error, which has text, keeps its place after the instruction. The state
// "awaiting_approval" is shown as "Awaiting Approval".
TEST(RunDetails, SectionsFollowInTheirOrderAndEmptyOnesAreLeftOut) {
    const Json reply = {{"run",
                         {{"state", "awaiting_approval"},
                          {"createdAt", 1767344700000.0},
                          {"text", "Fix it"},
                          {"response", ""},
                          {"error", "boom"},
                          {"checkpointError", ""}}},
                        {"insight",
                         {{"outcome", "Done."},
                          {"nextStep", "Review."},
                          {"checks", "2 passed"},
                          {"coverage", "3 files"},
                          {"warnings", Json::array({"w1", "w2"})}}},
                        {"outputAvailable", true},
                        {"outputMessage", "Output kept."}};
    EXPECT_EQ(details(reply).text,
              "Awaiting Approval · Jan 2, 2026 at 9:05\n\nDone.\n\nNext step\nReview.\n\n"
              "Project checks\n2 passed\n\nRecorded evidence\n3 files\n\nw1\nw2\n\n"
              "Instruction\nFix it\n\nError\nboom\n\nOutput kept.");
    // Works on a copy with the warnings emptied and the output message removed. As outputAvailable
    // is still true, the page ends with the standard sentence in place of the message.
    auto noWarnings = reply;
    noWarnings["insight"]["warnings"] = Json::array();
    noWarnings.erase("outputMessage");
    const auto text = details(noWarnings).text;
    EXPECT_EQ(text.find("w1"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\nRecorded output is available."));
}

// The verdict is read from storedEvidence at the top level of the reply. Without that key the
// whole section is left out instead of showing a verdict nobody gave.
TEST(RunDetails, SavedStateVerdictsComeFromTheEngine) {
    const std::pair<const char*, const char*> cases[] = {
        {"verified", "Saved content matches its recorded checksum. This does not verify project "
                     "files or tests."},
        {"legacy", "Older record: no content checksum was recorded. The saved instruction remains "
                   "available."},
        {"tampered", "Saved content could not be verified. Preserve the workspace data and review "
                     "Saved State before relying on this evidence."}};
    // Searches for heading and sentence joined, so the sentence has to stand directly below "Saved
    // state".
    for (const auto& [verdict, text] : cases)
        EXPECT_NE(
            details({{"storedEvidence", verdict}}).text.find(std::string("Saved state\n") + text),
            std::string::npos)
            << verdict;
    EXPECT_EQ(details(Json::object()).text.find("Saved state"), std::string::npos);
}

// The limit of four applies to the entries looked at, not to those accepted. A refused entry uses
// up its place.
TEST(RunDetails, RelatedLinksComeFromTheFirstFourValidEntries) {
    const auto link = [](std::string kind, std::string id, std::string label) {
        return Json{{"kind", kind}, {"id", id}, {"label", label}};
    };
    const std::string longID(129, 'a');
    const std::string label80(80, 'x');
    // Of the first four, "step" is an unknown kind and the fourth has an id of 129 characters,
    // which leaves the first and the third. "Fifth" and "Sixth" are valid but come too late. The
    // checkpoint sits right at both limits, 128 for the id and 80 for the label.
    const Json reply = {
        {"related", Json::array({link("run", "r1", "Earlier"), link("step", "s", "Unknown kind"),
                                 link("checkpoint", std::string(128, 'c'), label80),
                                 link("activity", longID, "Too long an id"),
                                 link("activity", "a1", "Fifth"), link("run", "r6", "Sixth")})}};
    const auto page = details(reply);
    ASSERT_EQ(page.related.size(), 2U);
    EXPECT_EQ(page.related[0],
              (core::RunDetails::Related{core::RunDetails::Related::Kind::run, "r1", "Earlier"}));
    EXPECT_EQ(page.related[1].label, label80);
    // The label must have 1 to 80 characters and the id may not be empty. An id given as a number
    // is refused, not turned into text.
    EXPECT_FALSE(core::RunDetails::Related::make(link("run", "r", std::string(81, 'x'))));
    EXPECT_FALSE(core::RunDetails::Related::make(link("run", "r", "")));
    EXPECT_FALSE(core::RunDetails::Related::make(link("run", "", "x")));
    EXPECT_FALSE(core::RunDetails::Related::make({{"kind", "run"}, {"id", 5}, {"label", "x"}}));
    // Characters, not bytes: 80 accented letters are accepted.
    std::string accented;
    for (int i = 0; i < 80; ++i) accented += "é";
    EXPECT_TRUE(core::RunDetails::Related::make(link("run", "r", accented)));
}

} // namespace
