// ctest-labels: s19
// The conversation sidebar's filter, status line, switching state and the guards of its
// user actions, before and after disposal.
#include <gtest/gtest.h>

#include "VavevivCodeCore/conversations/ConversationSidebarModel.hpp"

namespace {

using vaveviv::core::ConversationSidebarModel;
using vaveviv::core::ConversationSummary;

// Three rows picked for the filter: "login" occurs in the titles of c1 and c3 in different case,
// while "Today" occurs only in a detail line. One page can therefore show both case folding and
// that details are left out of the search.
const std::vector<ConversationSummary> kPage = {
    {"c1", "Fix the Login form", "Today"},
    {"c2", "Refactor parser", "Yesterday"},
    {"c3", "login tests", "Monday"},
};

TEST(ConversationSidebarModel, FirstStateWaitsForTheWindow) {
    ConversationSidebarModel m;
    EXPECT_EQ(m.status(), "Connecting to ZIVI…");
    EXPECT_FALSE(m.createEnabled());
    EXPECT_FALSE(m.moreShown());
    EXPECT_FALSE(m.recentShown());
    EXPECT_TRUE(m.visible().empty());
    EXPECT_FALSE(m.mayCreate());
}

TEST(ConversationSidebarModel, AListThatCannotComeSaysWhyInsteadOfConnecting) {
    const std::string folder = "The system denied access to your workspace folder.";
    ConversationSidebarModel m;
    // The reason is shown only while no page has arrived, where it takes the place of the
    // connecting text. It does not enable creation.
    m.setUnavailable(folder);
    EXPECT_EQ(m.status(), folder);
    EXPECT_FALSE(m.createEnabled());
    // A new connection starting clears the reason, and the wait is the engine's again.
    m.setUnavailable(std::nullopt);
    EXPECT_EQ(m.status(), "Connecting to ZIVI…");
    // Once a list has come, its own state speaks: the rows stay with the window's message.
    m.setUnavailable(folder);
    m.update(kPage, "c1", false, false, true, "");
    EXPECT_EQ(m.status(), "");
    EXPECT_EQ(m.visible().size(), kPage.size());
}

TEST(ConversationSidebarModel, StatusLineFollowsSearchPagingAndTheWindowsMessage) {
    struct Case {
        std::vector<ConversationSummary> page;
        std::string search;
        bool hasEarlier;
        std::string message;
        std::string status;
    };
    // The cases fix which text wins. A message from the window comes first: "zzz" matches nothing
    // and earlier pages exist, yet "From the window." is shown. Without a message, a search with
    // no match gives one of two texts, depending on hasEarlier. An empty page with no search, or a
    // search with a match, gives an empty line.
    const std::vector<Case> cases = {
        {{}, "", false, "", ""},
        {{}, "", false, "Loading failed.", "Loading failed."},
        {kPage, "zzz", true, "",
         "No match on this page. Choose Earlier conversations to keep searching."},
        {kPage, "zzz", false, "", "No matching conversations on this page."},
        {kPage, "zzz", true, "From the window.", "From the window."},
        {kPage, "login", true, "", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ConversationSidebarModel m;
        m.update(cases[i].page, std::nullopt, cases[i].hasEarlier, false, true, cases[i].message);
        // The search is set after the page, so the status has to reflect both, whichever came
        // last.
        m.setSearch(cases[i].search);
        EXPECT_EQ(m.status(), cases[i].status);
        EXPECT_EQ(m.statusHidden(), cases[i].status.empty());
    }
}

TEST(ConversationSidebarModel, SearchMatchesTitlesIgnoringCaseAndBlankShowsAll) {
    ConversationSidebarModel m;
    m.update(kPage, "c3", false, false, true, "");
    // The blanks around the word are dropped and case is ignored, so "  LOGIN " finds "Fix the
    // Login form" and "login tests".
    m.setSearch("  LOGIN ");
    ASSERT_EQ(m.visible().size(), 2u);
    EXPECT_EQ(m.visible()[0].id, "c1");
    EXPECT_EQ(m.visible()[1].id, "c3");
    // The selected row counts within the filtered rows: c3 is at index 2 in kPage but at index 1
    // here.
    EXPECT_EQ(m.selectedRow(), 1u);
    m.setSearch("today"); // the detail line is not searched
    EXPECT_TRUE(m.visible().empty());
    // c3 is still the current conversation, but the filter hides it, so there is no row to mark.
    EXPECT_FALSE(m.selectedRow());
    m.setSearch("   ");
    EXPECT_EQ(m.visible(), kPage);
}

TEST(ConversationSidebarModel, ChoosingReportsOnlyAnotherRowWhileSwitchingIsAllowed) {
    ConversationSidebarModel m;
    m.update(kPage, "c1", true, true, true, "");
    EXPECT_FALSE(m.choose(0)) << "the current conversation";
    EXPECT_EQ(m.choose(1), "c2");
    // An index past the three rows gives an empty result.
    EXPECT_FALSE(m.choose(7));
    // Unlike choosing, removing is allowed on the current conversation's own row.
    EXPECT_EQ(m.remove(0), "c1");
    EXPECT_TRUE(m.contextMenu(2));
    EXPECT_TRUE(m.mayCreate());
    EXPECT_TRUE(m.mayPage());
    EXPECT_EQ(m.createToolTip(), "Start with a fresh conversation");

    // Only this flag changes; page, selection and paging stay as they were, so each refusal below
    // comes from it.
    m.setCanSwitch(false);
    EXPECT_FALSE(m.choose(1));
    EXPECT_FALSE(m.remove(1)) << "a delete button drawn enabled does nothing";
    EXPECT_FALSE(m.contextMenu(1));
    EXPECT_FALSE(m.mayCreate());
    EXPECT_FALSE(m.mayPage());
    EXPECT_EQ(m.options(1), kPage[1]) << "options stay usable";
    EXPECT_EQ(m.createToolTip(), "Finish or stop current work before switching conversations");
}

TEST(ConversationSidebarModel, PagingButtonsAndDeletionFollowTheFeed) {
    ConversationSidebarModel m;
    m.update(kPage, std::nullopt, false, false, true, "");
    EXPECT_FALSE(m.moreShown());
    EXPECT_FALSE(m.recentShown());
    m.update(kPage, std::nullopt, true, true, true, "");
    EXPECT_TRUE(m.moreShown());
    EXPECT_TRUE(m.recentShown());
    EXPECT_FALSE(m.deleteShown());
    // Deletion support has its own setter and is not part of an update, which is why the two
    // updates above left it off.
    m.setSupportsDeletion(true);
    EXPECT_TRUE(m.deleteShown());
}

TEST(ConversationSidebarModel, AfterDisposeNothingIsReported) {
    ConversationSidebarModel m;
    m.update(kPage, "c1", true, true, true, "");
    // The update before this allows each of these actions on row 1, so the empty results come from
    // disposal alone. Options end too, although they outlast a mere ban on switching.
    m.dispose();
    EXPECT_FALSE(m.choose(1));
    EXPECT_FALSE(m.remove(1));
    EXPECT_FALSE(m.options(1));
    EXPECT_FALSE(m.contextMenu(1));
    EXPECT_FALSE(m.mayCreate());
    EXPECT_FALSE(m.mayPage());
}

} // namespace
