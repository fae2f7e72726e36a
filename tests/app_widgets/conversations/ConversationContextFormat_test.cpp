// ctest-labels: s19
// The context report in a given locale: grouped counts and budget numbers, plain queued and
// tool counts, and the caption's short date and time.
#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

#include "VavevivCode/conversations/ConversationContextFormat.hpp"

namespace {

using vaveviv::app::ConversationContextFormat;
using vaveviv::core::Json;

TEST(ConversationContextFormat, GroupsAsTheLocaleDoes) {
    const QLocale german(QLocale::German, QLocale::Germany);
    // grouped() returns a function bound to the locale; the details below take the same function
    // for their numbers.
    EXPECT_EQ(ConversationContextFormat::grouped(german)(1234567), "1.234.567");
    EXPECT_EQ(
        ConversationContextFormat::grouped(QLocale(QLocale::English, QLocale::UnitedStates))(-1500),
        "-1,500");
    const Json reply = {{"conversation", "c"},
                        {"activeMessages", 12345},
                        {"rollingSummaries", 0},
                        {"savedMemories", 0},
                        {"queued", 2},
                        {"working", false},
                        {"observedAt", 0},
                        {"promptProfile", "compact"},
                        {"activeTools", 1000},
                        {"totalTools", 1200},
                        {"contextWindowTokens", 200000},
                        {"usedInputTokens", 12000}};
    // The second argument is the conversation the report is wanted for, and it has to match the
    // one named in the reply.
    const auto details = vaveviv::core::ConversationContextDetails::make(
        reply, "c", ConversationContextFormat::shortDateTime(german),
        ConversationContextFormat::grouped(german));
    ASSERT_TRUE(details);
    EXPECT_NE(details->text.find("12.345 active messages"), std::string::npos);
    EXPECT_NE(details->text.find(" 2 instructions are queued."), std::string::npos);
    // Tool counts stay ungrouped: 1000 and not 1.000, although the locale is German. The
    // specialist count is the difference, 1200 - 1000 = 200.
    EXPECT_NE(details->text.find("1000 of 1200 tools active (200 specialist tools"),
              std::string::npos);
    // The headroom is the window less the tokens used, 200000 - 12000 = 188000, with its sign and
    // grouped like the other budget numbers.
    EXPECT_NE(details->text.find("Context budget: ~12.000 / 200.000 tokens (headroom: +188.000)."),
              std::string::npos);
    EXPECT_EQ(details->caption.rfind("Observed ", 0), 0u);
    // Worked out through the local time zone and Qt's own short format, so the test holds in
    // whichever zone it runs.
    const auto expected =
        QLocale(QLocale::German, QLocale::Germany)
            .toString(QDateTime::fromMSecsSinceEpoch(0).toLocalTime(), QLocale::ShortFormat)
            .toStdString();
    EXPECT_EQ(details->caption, "Observed " + expected + " · Reload to update");
    // A reply about "c" gives no details when "other" is asked for.
    EXPECT_FALSE(ConversationContextFormat::details(reply, "other").has_value());
}

} // namespace
