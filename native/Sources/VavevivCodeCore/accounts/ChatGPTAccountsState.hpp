#pragma once
// The application's picture of the ChatGPT accounts the engine keeps, read strictly from an
// account-service answer (a reply that breaks any rule gives no list at all), and the short
// texts the accounts window and the launcher show: plan names, each account's status, the
// summary of the whole list and the time until a usage limit lifts. Everything is pure; the
// current time and the calendar's time zone are passed in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// A point in time as seconds since 1970 (fractions allowed).
using AccountTime = double;

// Seconds since 1970 of the system clock now.
AccountTime accountTimeNow();

// The calendar in which clock times and "same day" are read: Gregorian in `timeZone` (an IANA
// id; empty for the system's zone).
struct AccountCalendar {
    std::string timeZone;
};

struct ChatGPTAccount {
    static constexpr std::size_t kMaxIdCharacters = 64;
    static constexpr std::size_t kMaxLabelCharacters = 100;
    static constexpr std::size_t kMaxPlanCharacters = 32;

    std::string id;
    std::string label;
    std::optional<std::string> planType;
    bool active = false;
    std::optional<AccountTime> limitedUntil; // only for an account reported as limited
    bool limitEstimated = false;
    bool canRefresh = true;

    // The plan's display name: a known plan by its name, another with its first character
    // upper-cased; nothing without a plan.
    std::optional<std::string> planName() const;
    // "Ready", or "Usage limit · back " and the reset text while the limit lies ahead.
    std::string statusText(AccountTime now, const AccountCalendar& calendar) const;
    // Whether a recorded limit still lies ahead of `now`.
    bool limitedAt(AccountTime now) const { return limitedUntil && *limitedUntil > now; }

    friend bool operator==(const ChatGPTAccount&, const ChatGPTAccount&) = default;
};

struct ChatGPTAccountList {
    static constexpr std::size_t kMaxAccounts = 16;

    std::vector<ChatGPTAccount> accounts;
    bool autoSwitch = true;

    // From a reply's result object: the list, or nothing when any rule is broken.
    static std::optional<ChatGPTAccountList> parse(const Json& reply);
    const ChatGPTAccount* active() const;
    std::string summary(AccountTime now, const AccountCalendar& calendar) const;

    friend bool operator==(const ChatGPTAccountList&, const ChatGPTAccountList&) = default;
};

namespace ChatGPTAccountText {

// A span in seconds as "under a minute", "5m", "2h 5m", "3h", "1d" or "1d 4h".
std::string duration(double seconds);
// When a limit lifts: "now", or "in [about ]<duration> (<clock time>)", the clock time with
// its weekday first when it falls on another day than `now`.
std::string reset(AccountTime until, AccountTime now, bool estimated,
                  const AccountCalendar& calendar);
// `text` in “ ” quotation marks.
std::string inQuotes(std::string_view text);

} // namespace ChatGPTAccountText

} // namespace vaveviv::core
