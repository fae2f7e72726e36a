// ctest-labels: s20
// Which entries a query finds, their scores, and the order both entry lists show.
#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/WorkspaceActionMatching.hpp"
#include "workspace/WorkspaceActionTestSupport.hpp"

namespace {

using vaveviv::core::orderedMatches;
using vaveviv::core::WorkspaceAction;

WorkspaceAction actionEntry(std::string title, std::vector<std::string> keywords = {}) {
    return {std::move(title), "", std::move(keywords), {}};
}

using vaveviv::testing::titles;

TEST(WorkspaceActionMatching, ScoreTableForOneTitle) {
    const auto runs = actionEntry("Show Recorded Runs", {"history", "past runs"});
    const struct {
        const char* query;
        int score;
    } rows[] = {
        {"show recorded runs", 1000},
        {"SHOW Recorded rUNS", 1000},
        {"  show recorded runs\n", 1000},
        {"show", 600},
        {"recorded", 400},
        {"recorded runs", 400},
        {"corded", 200},
        {"runs show", 150},
        {"srr", 120},
        {"sr", 120},
        {"history", 50},
        {"past history", 50},
        {"xyz", 0},
        {"", 0},
        {"   ", 0},
        {"rs", 0},
        {"s-r", 0},
        {"show xyz", 0},
        {"runs\tshow", 150},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(runs.matchScore(row.query), row.score) << '"' << row.query << '"';
        if (row.score > 0) { EXPECT_TRUE(runs.matches(row.query)) << row.query; }
    }
    EXPECT_FALSE(runs.matches("xyz"));
    EXPECT_TRUE(runs.matches("")) << "a query without words matches every entry";
    EXPECT_TRUE(runs.matches(" \t "));
}

TEST(WorkspaceActionMatching, InitialismsNeedTwoLettersOrDigitsInOrderOfTheTitleOnly) {
    const struct {
        const char* title;
        std::vector<std::string> keywords;
        const char* query;
        bool matches;
    } rows[] = {
        {"Show Recorded Runs", {}, "s", true}, // a substring of the title
        {"Show Recorded Runs", {}, "q", false}, // one character is never an initialism
        {"Show Recorded Runs", {}, "rs", false}, // out of order
        {"Show Recorded Runs", {}, "ssr", false}, // one initial used twice
        {"Show Recorded Runs", {}, "s-r", false}, // a hyphen is no letter
        {"Checks-Run", {}, "s-r", true}, // but found literally
        {"Save & Close…", {}, "sc", true}, // symbols only separate words
        {"Open in Xcode", {"go to project"}, "gtp", false}, // keywords never abbreviate
        {"Check Code 2 Go", {}, "c2", true}, // numbers are initials too
        {"Élan Rapide", {}, "ER", true}, // folded initials
        {"Show Recorded Runs", {}, "s r", true}, // two words, both in the title
        {"Show Recorded Runs", {}, "srr x", false}, // no initialism for two words
    };
    for (const auto& row : rows)
        EXPECT_EQ(actionEntry(row.title, row.keywords).matches(row.query), row.matches)
            << row.title << " / " << row.query;
}

TEST(WorkspaceActionMatching, CaseAndDiacriticsAreIgnoredOnBothSides) {
    const auto cafe = actionEntry("Ouvrir le Café");
    EXPECT_EQ(cafe.matchScore("cafe"), 400);
    EXPECT_EQ(cafe.matchScore("OUVRIR LE CAFÉ"), 1000);
    EXPECT_EQ(actionEntry("Open cafe").matchScore("Café"), 400);
    // A decomposed accent folds like the composed one.
    EXPECT_EQ(cafe.matchScore("Cafe\xCC\x81"), 400);
}

TEST(WorkspaceActionMatching, AHaystackRunsAcrossTitleAndKeywords) {
    const auto action = actionEntry("Undo", {"last turn", "revert"});
    EXPECT_TRUE(action.matches("undo last"));
    EXPECT_TRUE(action.matches("turn revert"));
    EXPECT_EQ(action.matchScore("turn revert"), 50);
}

TEST(WorkspaceActionMatching, OrderIsScoreThenTheSuppliedOrder) {
    const std::vector<WorkspaceAction> actions = {
        actionEntry("Zeta Runs"), // 400
        actionEntry("Alpha", {"runs"}), // 50
        actionEntry("Runs"), // 1000
        actionEntry("Beta Runs"), // 400, after Zeta as supplied
        actionEntry("Runs Overview"), // 600
        actionEntry("Nothing here"),
        actionEntry("Gamma", {"runs"}), // 50, after Alpha
    };
    EXPECT_EQ(titles(orderedMatches(actions, "runs")),
              (std::vector<std::string>{"Runs", "Runs Overview", "Zeta Runs", "Beta Runs", "Alpha",
                                        "Gamma"}));
    EXPECT_EQ(titles(orderedMatches(actions, "  ")), titles(actions))
        << "an empty query keeps the supplied order";
}

} // namespace
