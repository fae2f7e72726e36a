// ctest-labels: s20
// Paging through the recorded runs: forward by the reply's cursor, back along the trail.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/navigation/NavigationLists.hpp"
#include "VavevivCodeCore/navigation/SessionPageTrail.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::SessionPage;
using vaveviv::core::nextSessionPage;
using vaveviv::core::previousSessionPage;
using vaveviv::core::kSessionTrailLimit;

// No cursor and an empty trail: each walk below starts from this state, and the way back has to
// reproduce it exactly.
const SessionPage kFirstSessionPage{std::nullopt, {}};

TEST(SessionPageTrail, ForwardOnlyByAnObjectCursor) {
    struct Case {
        std::string name;
        Json reply;
        bool hasNext;
    };
    const Case cases[] = {
        {"object cursor", Json{{"runs", Json::array()}, {"nextCursor", {{"after", "r9"}}}}, true},
        {"no cursor", Json{{"runs", Json::array()}}, false},
        {"null cursor", Json{{"nextCursor", nullptr}}, false},
        {"text cursor", Json{{"nextCursor", "r9"}}, false},
        {"not an object", Json::array(), false},
    };
    // Only an object counts as a cursor. A missing key, null, text, or a reply that is itself an
    // array all yield no next page rather than an error.
    for (const auto& c : cases) {
        const auto next = nextSessionPage(kFirstSessionPage, c.reply);
        EXPECT_EQ(next.has_value(), c.hasNext) << c.name;
        if (next) {
            EXPECT_EQ(next->cursor, (Json{{"after", "r9"}})) << c.name;
            // The first page has no cursor to store, so leaving it pushes an empty object. The
            // trail thus has one entry for each page behind the current one.
            EXPECT_EQ(next->trail, (std::vector<Json>{Json::object()}))
                << "the first page is kept as an empty record";
        }
    }
}

TEST(SessionPageTrail, BackRetracesEveryPageToTheFirst) {
    SessionPage page = kFirstSessionPage;
    EXPECT_EQ(previousSessionPage(page), std::nullopt) << "no way back from the first page";
    std::vector<SessionPage> visited{page};
    for (int n = 1; n <= 3; ++n) {
        const auto next = nextSessionPage(page, Json{{"nextCursor", {{"p", n}}}});
        ASSERT_TRUE(next);
        page = *next;
        visited.push_back(page);
    }
    EXPECT_EQ(page.cursor, (Json{{"p", 3}}));
    // rbegin() is the page the walk stands on (p=3), so the comparison starts one earlier: p=2,
    // p=1, then the first page. Whole pages are compared, so the trail must shrink along with the
    // cursor.
    for (auto it = visited.rbegin() + 1; it != visited.rend(); ++it) {
        const auto previous = previousSessionPage(page);
        ASSERT_TRUE(previous);
        EXPECT_EQ(*previous, *it);
        page = *previous;
    }
    EXPECT_EQ(page, kFirstSessionPage)
        << "the empty record asks the first page again without a cursor";
    EXPECT_EQ(previousSessionPage(page), std::nullopt);
}

TEST(SessionPageTrail, ForwardTrailIsCapped) {
    SessionPage page = kFirstSessionPage;
    // The 200 steps push {} and then p=1 to p=199, while p=200 stays the current cursor. The cap
    // therefore has to drop the oldest entries, since the newest, 199, must still be last.
    for (int n = 1; n <= 200; ++n) page = *nextSessionPage(page, Json{{"nextCursor", {{"p", n}}}});
    EXPECT_EQ(page.trail.size(), kSessionTrailLimit);
    EXPECT_EQ(page.trail.back(), (Json{{"p", 199}}));
}

} // namespace
