// ctest-labels: s20
// The conversation list's rows from a `conversation.list` page: newest first with the engine's
// order kept for equal times, seconds and milliseconds read alike, and the time detail.
#include <limits>

#include <gtest/gtest.h>

#include "VavevivCodeCore/conversations/ConversationListing.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;

// 2023-11-14 22:13:20 UTC, and noon of the next day.
constexpr double kSeconds = 1'700'000'000;
// 1,700,049,600 s is 49,600 s, or 13:46:40, after kSeconds, which lands exactly on 12:00 UTC. It
// is in milliseconds because the functions under test take the current time so, while kSeconds is
// in seconds.
constexpr double kNextNoonMillis = 1'700'049'600'000;

// The first formatter writes only a date, the second only a time. Locale and zone are fixed, so
// the expected texts hold on a machine with other regional settings.
core::ConversationTimeFormat utc() {
    return {core::makeDateTimeFormatter(core::DateTimeStyle::medium, core::DateTimeStyle::none,
                                        "en_US", "UTC"),
            core::makeDateTimeFormatter(core::DateTimeStyle::none, core::DateTimeStyle::shortStyle,
                                        "en_US", "UTC")};
}

std::vector<std::string> conversationIds(const std::vector<core::ConversationSummary>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
}

TEST(ConversationListing, NewestFirstAndEqualTimesKeepTheEngineOrder) {
    // The row without an id is dropped although its time of 900 would place it well up the list.
    // "created" has no updatedAt and is ranked by its createdAt of 300. Were b3's 200,000 taken
    // for milliseconds it would become 200 s, tie with b1 and b2 and end up behind them.
    const Json reply = {{"conversations",
                         {{{"id", "b1"}, {"updatedAt", 200}},
                          {{"id", "old"}, {"updatedAt", 100}},
                          {{"id", "b2"}, {"updatedAt", 200}},
                          {{"id", "none"}},
                          {{"id", "created"}, {"createdAt", 300}},
                          {{"title", "no id"}, {"updatedAt", 900}},
                          {{"id", "b3"}, {"updatedAt", 200'000}, {"createdAt", 999}},
                          {{"id", "newest"}, {"updatedAt", 400'000'000'000}}}}};
    const auto rows = core::conversationSummaries(reply, kNextNoonMillis, utc());
    // 400,000,000,000 is milliseconds (400,000,000 s), 200,000 is seconds.
    EXPECT_EQ(conversationIds(rows),
              (std::vector<std::string>{"newest", "b3", "created", "b1", "b2", "old", "none"}));
    // The last row is the entry that carries nothing but an id, so both its title and its detail
    // are fallbacks.
    EXPECT_EQ(rows.back().title, "Conversation");
    EXPECT_EQ(rows.back().detail, "Today") << "no time at all";
}

TEST(ConversationListing, MillisecondsAndSecondsGiveTheSameDate) {
    const Json reply = {{"conversations",
                         {{{"id", "ms"}, {"title", "A"}, {"updatedAt", 1'700'000'000'000}},
                          {{"id", "s"}, {"title", "B"}, {"updatedAt", 1'700'000'000}}}}};
    // Both entries mean 1,700,000,000 s, the evening before the given noon, so each detail is a
    // date and not a time of day.
    const auto rows = core::conversationSummaries(reply, kNextNoonMillis, utc());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].detail, "Nov 14, 2023");
    EXPECT_EQ(rows[1].detail, rows[0].detail);
    EXPECT_EQ(conversationIds(rows), (std::vector<std::string>{"ms", "s"})) << "equal times";
}

TEST(ConversationListing, TheDetailOfEachKindOfTime) {
    // Late on the 14th: an hour after kSeconds is the same day.
    const double lateThatDay = (kSeconds + 5400) * 1000;
    // The two times differ in unit: `seconds` is the conversation's time in seconds, `now` is in
    // milliseconds.
    struct Case {
        const char* name;
        std::optional<double> seconds;
        double now;
        std::string detail;
    };
    // The first four times are unusable and fall back to "Today". kSeconds + 3600 is 23:13:20 on
    // the same UTC day and gives a time, with U+202F, a narrow no-break space, before PM. Seen
    // from the next noon, kSeconds gives a date.
    const Case cases[] = {
        {"missing", std::nullopt, lateThatDay, "Today"},
        {"zero", 0.0, lateThatDay, "Today"},
        {"negative", -5.0, lateThatDay, "Today"},
        {"infinite", std::numeric_limits<double>::infinity(), lateThatDay, "Today"},
        {"the same day", kSeconds + 3600, lateThatDay, "11:13\u202FPM"},
        {"another day", kSeconds, kNextNoonMillis, "Nov 14, 2023"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::conversationDetail(c.seconds, c.now, utc()), c.detail) << c.name;
}

TEST(ConversationListing, AReplyWithoutAListGivesNoRows) {
    // The three replies are an object without the key, a list that is text, and a reply that is
    // itself an array. They must yield an empty result, not an exception.
    for (const auto& reply : {Json::object(), Json{{"conversations", "x"}}, Json::array()})
        EXPECT_TRUE(core::conversationSummaries(reply, kNextNoonMillis, utc()).empty()) << reply;
}

} // namespace
