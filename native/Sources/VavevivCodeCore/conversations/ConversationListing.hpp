#pragma once
// The conversation list's rows as the engine's `conversation.list` page gives them: the
// records sorted newest first (equal times keep the engine's order) and each summarised with
// its title and a time detail written for the reader's locale and day.

#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/conversations/ConversationSidebarModel.hpp"
#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// A time above this is read as milliseconds since 1970, anything else as seconds: the engine
// has written both.
inline constexpr double kMillisecondTimeThreshold = 10'000'000'000.0;

// Seconds since 1970 of a conversation record: `updatedAt`, else `createdAt`, as numbers;
// nothing when neither is a number.
std::optional<double> conversationTime(const Json& record);

// "Today" for a time that is missing, zero, negative or not finite; the short time for a time
// on the same day as `nowMillis`; the abbreviated date for any other day.
struct ConversationTimeFormat {
    DateTimeFormatter date; // the abbreviated date, no time
    DateTimeFormatter time; // the short time, no date
    // The user's locale and time zone.
    static ConversationTimeFormat user();
};
std::string conversationDetail(std::optional<double> seconds, double nowMillis,
                               const ConversationTimeFormat& format);

// The `conversations` of a list reply (none when absent or not a list), newest first; records
// without a text `id` are skipped and an untitled one is called "Conversation".
std::vector<ConversationSummary> conversationSummaries(const Json& reply, double nowMillis,
                                                       const ConversationTimeFormat& format);

} // namespace vaveviv::core
