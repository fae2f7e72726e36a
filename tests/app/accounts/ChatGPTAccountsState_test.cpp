// ctest-labels: s21
// The strict account list, plan names, durations, reset and status texts and the summary.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/accounts/ChatGPTAccountsState.hpp"

namespace {

using vaveviv::core::AccountCalendar;
using vaveviv::core::ChatGPTAccount;
using vaveviv::core::ChatGPTAccountList;
using vaveviv::core::Json;
namespace Text = vaveviv::core::ChatGPTAccountText;

// Builds the smallest entry these tests expect to parse: four fields, with `limitedUntil`,
// `planType` and the optional flags left out. The label is the id behind eight more characters, so
// a 64-character id gives a label of 72, under the label's bound of 100. The id length cases
// therefore turn on the id alone.
Json account(const std::string& id, bool active = false) {
    return Json{{"id", id}, {"label", "Account " + id}, {"active", active}, {"limited", false}};
}

// Leaves `autoSwitch` out, so a test that does not add it meets the default.
Json accountsReply(std::vector<Json> accounts) { return Json{{"accounts", std::move(accounts)}}; }

// The ids run a0, a1 and so on and no entry is active, so neither a repeated id nor a second
// active account can fail the reply: only the count decides.
Json accounts(std::size_t count) {
    std::vector<Json> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(account("a" + std::to_string(i)));
    return accountsReply(list);
}

// Works on its own copy of the entry, so a shared base such as `limited` stays unchanged and calls
// can be nested to set several fields. The key is added or overwritten.
Json withAccountField(Json entry, const std::string& key, Json value) {
    entry[key] = std::move(value);
    return entry;
}

Json withoutAccountField(Json entry, const std::string& key) {
    entry.erase(key);
    return entry;
}

// One bad entry must cost the whole reply, not just itself. Bounds are tested from both sides: 16
// and 17 accounts, ids of 64 and 65, labels of 100 and 101, plans of 32 and 33. Wrong types are
// not all equal: a number as `limited` rejects the reply, while a number as `planType`, or junk in
// `limitedUntil` of an account that is not limited, is tolerated.
TEST(ChatGPTAccountList, ParsingIsAllOrNothing) {
    const auto limited = withAccountField(account("x"), "limited", true);
    const struct {
        const char* name;
        Json reply;
        bool parses;
    } cases[] = {
        {"16 accounts", accounts(16), true},
        {"17 accounts", accounts(17), false},
        {"no accounts key", Json::object(), false},
        {"accounts not an array", Json{{"accounts", Json::object()}}, false},
        {"entry not an object", accountsReply({Json("a")}), false},
        {"64-character id", accountsReply({account(std::string(64, 'i'))}), true},
        {"65-character id", accountsReply({account(std::string(65, 'i'))}), false},
        {"64 emoji id", accountsReply({account([] {
             // Each round adds a thumbs-up and a skin tone modifier: two code points and eight
             // UTF-8 bytes, but one visible character. The id is 512 bytes long and must still
             // pass, so the bound of 64 counts visible characters.
             std::string id;
             for (int i = 0; i < 64; ++i) id += "\U0001F44D\U0001F3FD";
             return id;
         }())}),
         true},
        {"empty id", accountsReply({account("")}), false},
        {"empty label", accountsReply({withAccountField(account("x"), "label", "")}), false},
        {"100-character label",
         accountsReply({withAccountField(account("x"), "label", std::string(100, 'l'))}), true},
        {"101-character label",
         accountsReply({withAccountField(account("x"), "label", std::string(101, 'l'))}), false},
        {"repeated id", accountsReply({account("x"), account("x")}), false},
        {"two active", accountsReply({account("x", true), account("y", true)}), false},
        {"one active", accountsReply({account("x", true), account("y")}), true},
        {"missing limited", accountsReply({withoutAccountField(account("x"), "limited")}), false},
        {"limited as number", accountsReply({withAccountField(account("x"), "limited", 1)}), false},
        {"active as text", accountsReply({withAccountField(account("x"), "active", "true")}),
         false},
        {"limited without limitedUntil", accountsReply({limited}), false},
        {"limited with zero limitedUntil",
         accountsReply({withAccountField(limited, "limitedUntil", 0)}), false},
        {"limited with text limitedUntil",
         accountsReply({withAccountField(limited, "limitedUntil", "1")}), false},
        {"limited with limitedUntil",
         accountsReply({withAccountField(limited, "limitedUntil", 1.7e12)}), true},
        {"not limited with junk limitedUntil",
         accountsReply({withAccountField(account("x"), "limitedUntil", "x")}), true},
        {"32-character plan",
         accountsReply({withAccountField(account("x"), "planType", std::string(32, 'p'))}), true},
        {"33-character plan",
         accountsReply({withAccountField(account("x"), "planType", std::string(33, 'p'))}), false},
        {"number plan", accountsReply({withAccountField(account("x"), "planType", 3)}), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatGPTAccountList::parse(c.reply).has_value(), c.parses) << c.name;
    }
}

TEST(ChatGPTAccountList, DefaultsAndLimitTimes) {
    auto limited = withAccountField(withAccountField(account("x", true), "limited", true),
                                    "limitedUntil", 1.7e12);
    auto parsed = ChatGPTAccountList::parse(
        accountsReply({limited, withAccountField(account("y"), "limitedUntil", 1.7e12)}));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->autoSwitch);
    const auto& first = parsed->accounts[0];
    // The reply carries milliseconds and the parsed account holds seconds: 1.7e12 / 1000 = 1.7e9.
    EXPECT_EQ(first.limitedUntil, 1'700'000'000.0); // 14 November 2023, 22:13:20 UTC
    EXPECT_FALSE(first.limitEstimated);
    EXPECT_TRUE(first.canRefresh);
    // The second entry has the same time in its reply but `limited` is false, so the time is
    // dropped. A set `limitedUntil` thus implies that a limit was reported.
    EXPECT_EQ(parsed->accounts[1].limitedUntil, std::nullopt);
    EXPECT_EQ(parsed->active(), &parsed->accounts[0]);

    auto flags = accountsReply({withAccountField(
        withAccountField(account("x"), "canRefresh", false), "limitEstimated", true)});
    flags["autoSwitch"] = false;
    // Assigning here replaces the list that `first` refers into, so `first` must not be read from
    // this point on.
    parsed = ChatGPTAccountList::parse(flags);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->autoSwitch);
    EXPECT_FALSE(parsed->accounts[0].canRefresh);
    EXPECT_TRUE(parsed->accounts[0].limitEstimated);
    EXPECT_EQ(parsed->active(), nullptr);
    // A wrong type here falls back to true and the reply still parses, unlike a wrong type in
    // `active`, which rejects it.
    flags["autoSwitch"] = "no";
    EXPECT_TRUE(ChatGPTAccountList::parse(flags)->autoSwitch);
}

// Known plans match in any letter case, so "PLUS" gives "Plus". A name outside the known ones only
// has its first letter raised and keeps the rest, as "go-MAX" shows, and that letter may lie
// outside ASCII. An empty plan counts as none.
TEST(ChatGPTAccount, PlanNames) {
    const struct {
        std::optional<std::string> plan;
        std::optional<std::string> name;
    } cases[] = {
        {"plus", "Plus"},  {"PLUS", "Plus"},   {"Pro", "Pro"},       {"team", "Team"},
        {"business", "Business"}, {"enterprise", "Enterprise"},      {"free", "Free"},
        {"edu", "Edu"},    {"go", "Go"},       {"go-MAX", "Go-MAX"}, {"ébène", "Ébène"},
        {"", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ChatGPTAccount account;
        account.planType = c.plan;
        EXPECT_EQ(account.planName(), c.name) << c.plan.value_or("(none)");
    }
}

// Seconds round to the nearest minute before the units are chosen: 3569 gives 59m, while 3570 is
// 59.5 minutes and becomes 1h. At most two neighbouring units are shown, so a day and 59 minutes
// reads "1d". The huge input must not overflow; its text is what 10^15 minutes gives, with the
// last 40 minutes left out.
TEST(ChatGPTAccountText, Durations) {
    const std::pair<double, const char*> cases[] = {
        {-5, "under a minute"}, {0, "under a minute"}, {29, "under a minute"}, {30, "1m"},
        {89, "1m"},            {90, "2m"},             {3569, "59m"},          {3570, "1h"},
        {3600, "1h"},          {3660, "1h 1m"},        {7500, "2h 5m"},        {86400, "1d"},
        {90060, "1d 1h"},      {86400 + 59 * 60, "1d"}, {1e300, "694444444444d 10h"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(Text::duration(seconds), text) << seconds;
}

// 2026-03-10 12:00:00 UTC, a Tuesday.
constexpr double kNoon = 1'773'144'000;

TEST(ChatGPTAccountText, ResetTextsReadTheClockInTheCalendarsZone) {
    const AccountCalendar utc{"UTC"};
    const AccountCalendar tokyo{"Asia/Tokyo"}; // 21:00 there
    // The moment of the reset already counts as passed, and "now" takes no "about" even when the
    // time is an estimate.
    EXPECT_EQ(Text::reset(kNoon, kNoon, false, utc), "now");
    EXPECT_EQ(Text::reset(kNoon - 1, kNoon, true, utc), "now");
    EXPECT_EQ(Text::reset(kNoon + 7500, kNoon, true, utc), "in about 2h 5m (2:05 PM)");
    EXPECT_EQ(Text::reset(kNoon + 7500, kNoon, false, utc), "in 2h 5m (2:05 PM)");
    // Three hours five minutes later is already the next day in Tokyo, not in UTC.
    EXPECT_EQ(Text::reset(kNoon + 10500, kNoon, false, tokyo), "in 2h 55m (11:55 PM)");
    EXPECT_EQ(Text::reset(kNoon + 11100, kNoon, false, tokyo), "in 3h 5m (Wed 12:05 AM)");
    EXPECT_EQ(Text::reset(kNoon + 11100, kNoon, false, utc), "in 3h 5m (3:05 PM)");
    // Midnight belongs to the next day, so the weekday appears although the reset is only twelve
    // hours away.
    EXPECT_EQ(Text::reset(kNoon + 12 * 3600, kNoon, false, utc), "in 12h (Wed 12:00 AM)");
}

TEST(ChatGPTAccount, StatusTextFollowsTheLimitTime) {
    const AccountCalendar utc{"UTC"};
    ChatGPTAccount account;
    EXPECT_EQ(account.statusText(kNoon, utc), "Ready");
    account.limitedUntil = kNoon + 7500;
    account.limitEstimated = true;
    EXPECT_EQ(account.statusText(kNoon, utc), "Usage limit · back in about 2h 5m (2:05 PM)");
    // The account is not modified between the two calls; only the time passed in moves. The limit
    // ends at its exact second, so no request is needed to become ready again.
    EXPECT_EQ(account.statusText(kNoon + 7500, utc), "Ready");
}

TEST(ChatGPTAccountList, SummaryForms) {
    const AccountCalendar utc{"UTC"};
    EXPECT_EQ(ChatGPTAccountList{}.summary(kNoon, utc), "No ChatGPT account is signed in.");
    auto list = *ChatGPTAccountList::parse(accountsReply({account("a"), account("b")}));
    EXPECT_EQ(list.summary(kNoon, utc), "No active ChatGPT account.");

    // With one saved account the summary ends after the name and plan, without a count of
    // accounts.
    auto single = *ChatGPTAccountList::parse(accountsReply({withAccountField(
        withAccountField(account("w", true), "label", "Work"), "planType", "plus")}));
    EXPECT_EQ(single.summary(kNoon, utc), "Signed in as \u201CWork\u201D (Plus).");

    auto work =
        withAccountField(withAccountField(account("w", true), "label", "Work"), "planType", "plus");
    // `limitedUntil` goes into a reply, so the seconds are multiplied by 1000. The limit ends at
    // 2:00 PM UTC.
    auto home = withAccountField(
        withAccountField(withAccountField(account("h"), "label", "Home"), "limited", true),
        "limitedUntil", (kNoon + 7200) * 1000);
    auto three = *ChatGPTAccountList::parse(accountsReply({work, home, account("s")}));
    EXPECT_EQ(three.summary(kNoon, utc),
              "Signed in as \u201CWork\u201D (Plus). 3 accounts saved, 1 other ready.");
    // The count leaves out the active account. At noon only "s" is ready besides it; two hours
    // later the limit of Home has run out as well, giving 2 and the plural.
    EXPECT_EQ(three.summary(kNoon + 7200, utc),
              "Signed in as \u201CWork\u201D (Plus). 3 accounts saved, 2 others ready.");

    auto limitedActive = withAccountField(
        withAccountField(withAccountField(account("w", true), "label", "Work"), "limited", true),
        "limitedUntil", (kNoon + 3600) * 1000);
    auto two = *ChatGPTAccountList::parse(accountsReply({limitedActive, home}));
    // The limit of the active account is told between its name and the count. Home is still
    // limited at noon, so the count is 0, which takes the plural, and without a plan there are no
    // brackets after the name.
    EXPECT_EQ(two.summary(kNoon, utc),
              "Signed in as \u201CWork\u201D. Usage limit · back in 1h (1:00 PM). 2 accounts "
              "saved, 0 others ready.");
}

} // namespace
