/*
 * Turns an account-service reply into a checked account list and phrases that list for display.
 * Parsing is all or nothing: one bad entry, a repeated id or a second active account discards the
 * whole reply, so the text methods can rely on the ids and limit times they find. The list's
 * summary builds on each account's plan name and status, and a status builds on the reset text,
 * which joins a rounded duration to a clock time. Apart from the clock reading, results depend on
 * the values passed in and, when the calendar names no zone, on the system's zone.
 */
#include "VavevivCodeCore/accounts/ChatGPTAccountsState.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <utility>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

// Keys must stay lower case, because planName() lowers the reported plan before comparing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPlans = {{
    {"plus", "Plus"},
    {"pro", "Pro"},
    {"team", "Team"},
    {"business", "Business"},
    {"enterprise", "Enterprise"},
    {"free", "Free"},
    {"edu", "Edu"},
}};

// The widest span ICU's calendar takes, in milliseconds either side of 1970; an absurd limit
// time from the engine is shown at that edge instead of failing the whole text.
constexpr double kMaxCalendarMilliseconds = 8.64e15;

// Length is counted in graphemes, not bytes, so an accented letter or an emoji counts as one.
// Empty text fails.
bool hasCharacters(const std::string& text, std::size_t most) {
    return !text.empty() && hasAtMostGraphemes(text, most);
}

// The caller owns the zone. ICU answers an id it doesn't know with a GMT zone, not null, so a
// misspelt id shows GMT times.
std::unique_ptr<icu::TimeZone> makeZone(const AccountCalendar& calendar) {
    if (calendar.timeZone.empty()) {
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    }
    const auto& zone = calendar.timeZone;
    const auto id = icu::UnicodeString::fromUTF8(
        icu::StringPiece(zone.data(), static_cast<int32_t>(zone.size())));
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id));
}

// AccountTime is in seconds and ICU's UDate in milliseconds, hence the factor of 1000 before
// clamping.
UDate calendarDate(AccountTime time) {
    return std::clamp(time * 1000.0, -kMaxCalendarMilliseconds, kMaxCalendarMilliseconds);
}

// The locale is fixed to US English, so weekday names and AM/PM don't follow the system's
// language. An ICU failure gives empty text.
std::string formatDate(AccountTime time, const char* pattern, const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale("en", "US"), status);
    if (U_FAILURE(status)) return {};
    // The formatter takes ownership of this calendar. Without it, times would be formatted in the
    // default zone instead of `zone`.
    format.adoptCalendar(new icu::GregorianCalendar(zone, icu::Locale("en", "US"), status));
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    format.format(calendarDate(time), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Compares calendar days in `zone`, not a 24-hour distance: 11:00 PM and 1:05 AM two hours later
// are different days. The year and era are compared too, since the day of the year alone repeats.
// An ICU failure counts as different days.
bool sameDay(AccountTime first, AccountTime second, const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(zone, icu::Locale("en", "US"), status);
    const auto day = [&](AccountTime time) {
        calendar.setTime(calendarDate(time), status);
        return std::array<int32_t, 3>{calendar.get(UCAL_ERA, status),
                                      calendar.get(UCAL_YEAR, status),
                                      calendar.get(UCAL_DAY_OF_YEAR, status)};
    };
    const auto a = day(first);
    const auto b = day(second);
    return U_SUCCESS(status) && a == b;
}

// Id, label, `active` and `limited` are required; nothing is returned if one of them is missing or
// out of range.
std::optional<ChatGPTAccount> parseAccount(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto* id = jsonText(entry, "id");
    const auto* label = jsonText(entry, "label");
    const auto active = jsonBool(entry, "active");
    const auto limited = jsonBool(entry, "limited");
    if (id == nullptr || !hasCharacters(*id, ChatGPTAccount::kMaxIdCharacters) ||
        label == nullptr || !hasCharacters(*label, ChatGPTAccount::kMaxLabelCharacters) ||
        !active || !limited) {
        return std::nullopt;
    }
    ChatGPTAccount account;
    account.id = *id;
    account.label = *label;
    account.active = *active;
    if (const auto* plan = jsonText(entry, "planType")) {
        if (!hasAtMostGraphemes(*plan, ChatGPTAccount::kMaxPlanCharacters)) return std::nullopt;
        account.planType = *plan;
    }
    // A limited account must say until when. The engine sends milliseconds, so 1700000000000
    // becomes 1700000000 seconds. For an account that isn't limited, a `limitedUntil` in the entry
    // is ignored.
    if (*limited) {
        const auto until = jsonNumber(entry, "limitedUntil");
        if (!until || !std::isfinite(*until) || *until <= 0) return std::nullopt;
        account.limitedUntil = *until / 1000.0;
    }
    // These two are optional: a missing estimate flag means the time is exact, and a missing
    // refresh flag means refreshing is possible.
    account.limitEstimated = jsonBool(entry, "limitEstimated").value_or(false);
    account.canRefresh = jsonBool(entry, "canRefresh").value_or(true);
    return account;
}

} // namespace

AccountTime accountTimeNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Matching ignores case, so "PLUS" gives "Plus", while an unknown "gold" gives "Gold".
std::optional<std::string> ChatGPTAccount::planName() const {
    if (!planType || planType->empty()) return std::nullopt;
    const auto lower = lowercased(*planType);
    for (const auto& [key, name] : kPlans) {
        if (lower == key) return std::string(name);
    }
    // Takes the first grapheme, not the first byte, so a multi-byte first character isn't split;
    // substr then skips exactly its bytes.
    const auto first = prefixGraphemes(*planType, 1);
    return uppercased(first) + planType->substr(first.size());
}

// limitedAt() also establishes that limitedUntil has a value, which the dereference below needs.
std::string ChatGPTAccount::statusText(AccountTime now, const AccountCalendar& calendar) const {
    if (!limitedAt(now)) return "Ready";
    return "Usage limit · back " +
           ChatGPTAccountText::reset(*limitedUntil, now, limitEstimated, calendar);
}

// An empty list is valid, and so is one without an active account. A missing `autoSwitch` counts
// as on.
std::optional<ChatGPTAccountList> ChatGPTAccountList::parse(const Json& reply) {
    const auto* entries = jsonArray(reply, "accounts");
    if (entries == nullptr || entries->size() > kMaxAccounts) return std::nullopt;
    ChatGPTAccountList list;
    list.autoSwitch = jsonBool(reply, "autoSwitch").value_or(true);
    std::set<std::string> ids;
    std::size_t active = 0;
    for (const auto& entry : *entries) {
        auto account = parseAccount(entry);
        // insert() reports false for an id already seen, so a duplicate rejects the reply. Lookups
        // by id depend on this.
        if (!account || !ids.insert(account->id).second) return std::nullopt;
        if (account->active) ++active;
        list.accounts.push_back(std::move(*account));
    }
    if (active > 1) return std::nullopt;
    return list;
}

// The pointer refers into `accounts` and dies when that vector changes. parse() admits at most one
// active account, so the first match is the only one in a parsed list.
const ChatGPTAccount* ChatGPTAccountList::active() const {
    const auto found = std::ranges::find_if(accounts, &ChatGPTAccount::active);
    return found == accounts.end() ? nullptr : &*found;
}

// With a ready active account and one other ready account this reads: Signed in as “Work” (Plus).
// 2 accounts saved, 1 other ready.
std::string ChatGPTAccountList::summary(AccountTime now, const AccountCalendar& calendar) const {
    const auto* current = active();
    if (current == nullptr) {
        return accounts.empty() ? "No ChatGPT account is signed in." : "No active ChatGPT account.";
    }
    std::vector<std::string> parts;
    std::string signedIn = "Signed in as " + ChatGPTAccountText::inQuotes(current->label);
    if (auto plan = current->planName()) signedIn += " (" + *plan + ")";
    parts.push_back(signedIn + ".");
    if (current->limitedAt(now)) parts.push_back(current->statusText(now, calendar) + ".");
    if (accounts.size() > 1) {
        // The active account is left out of this count, as the text speaks of others. Three
        // accounts with one of the inactive ones limited give "1 other ready".
        const auto ready = std::ranges::count_if(accounts, [&](const ChatGPTAccount& account) {
            return !account.active && !account.limitedAt(now);
        });
        parts.push_back(std::to_string(accounts.size()) + " accounts saved, " +
                        std::to_string(ready) + " other" + (ready == 1 ? "" : "s") + " ready.");
    }
    return joined(parts, " ");
}

namespace ChatGPTAccountText {

// Rounds to whole minutes first, then splits: 29 s is "under a minute", 90 s is 1.5 and becomes
// "2m", and 7500 s is 125 minutes, "2h 5m". From a day upwards the minutes are dropped, so 1441
// minutes is "1d".
std::string duration(double seconds) {
    // Halves round away from zero; the clamp keeps an absurd span from overflowing.
    const double clamped = std::isnan(seconds) ? 0 : std::clamp(seconds / 60.0, -1e15, 1e15);
    const long long minutes = std::llround(clamped);
    if (minutes < 1) return "under a minute";
    const long long days = minutes / 1440;
    const long long hours = (minutes % 1440) / 60;
    const long long rest = minutes % 60;
    if (minutes >= 1440) {
        return hours == 0 ? std::to_string(days) + "d"
                          : std::to_string(days) + "d " + std::to_string(hours) + "h";
    }
    if (minutes < 60) return std::to_string(minutes) + "m";
    return rest == 0 ? std::to_string(hours) + "h"
                     : std::to_string(hours) + "h " + std::to_string(rest) + "m";
}

// At 11:00 PM, a limit lifting 7500 s later reads "in 2h 5m (Tue 1:05 AM)" if the next day is a
// Tuesday; within the same day the weekday is omitted. One zone serves both the day test and the
// clock text, so they can't disagree.
std::string reset(AccountTime until, AccountTime now, bool estimated,
                  const AccountCalendar& calendar) {
    if (until <= now) return "now";
    const auto zone = makeZone(calendar);
    auto clock = formatDate(until, "h:mm a", *zone);
    if (!sameDay(until, now, *zone)) clock = formatDate(until, "EEE", *zone) + " " + clock;
    return std::string("in ") + (estimated ? "about " : "") + duration(until - now) + " (" +
           clock + ")";
}

std::string inQuotes(std::string_view text) { return "\u201C" + std::string(text) + "\u201D"; }

} // namespace ChatGPTAccountText

} // namespace vaveviv::core
