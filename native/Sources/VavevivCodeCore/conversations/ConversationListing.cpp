/*
 * Turns a conversation list reply into sidebar rows. conversationSummaries orders the records by
 * conversationTime, then passes each kept record's time through conversationDetail, which words it
 * as "Today", a clock time or a date. Nothing is stored between calls, and the caller supplies
 * both the current time and the formatters.
 */
#include "VavevivCodeCore/conversations/ConversationListing.hpp"

#include <algorithm>
#include <cmath>

namespace vaveviv::core {

std::optional<double> conversationTime(const Json& record) {
    auto value = jsonNumber(record, "updatedAt");
    if (!value) value = jsonNumber(record, "createdAt");
    if (!value) return std::nullopt;
    // For example, 1700000000000 is above the threshold and becomes 1700000000 seconds, while
    // 1700000000 is returned unchanged.
    return *value > kMillisecondTimeThreshold ? *value / 1000.0 : *value;
}

ConversationTimeFormat ConversationTimeFormat::user() {
    return {makeDateTimeFormatter(DateTimeStyle::medium, DateTimeStyle::none),
            makeDateTimeFormatter(DateTimeStyle::none, DateTimeStyle::shortStyle)};
}

std::string conversationDetail(std::optional<double> seconds, double nowMillis,
                               const ConversationTimeFormat& format) {
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return "Today";
    const double millis = *seconds * 1000.0;
    // The same calendar day in the reader's zone is the same written date.
    const auto date = format.date(millis);
    if (date == format.date(nowMillis)) return format.time(millis);
    return date;
}

std::vector<ConversationSummary> conversationSummaries(const Json& reply, double nowMillis,
                                                       const ConversationTimeFormat& format) {
    const auto* list = jsonArray(reply, "conversations");
    if (!list) return {};
    std::vector<const Json*> records;
    for (const auto& record : *list) records.push_back(&record);
    // Pointers into the reply are sorted, so no record is copied. A record without a time counts
    // as 0 and falls behind those with positive times.
    std::ranges::stable_sort(records, std::greater<>(), [](const Json* record) {
        return conversationTime(*record).value_or(0);
    });
    std::vector<ConversationSummary> summaries;
    for (const auto* record : records) {
        const auto* id = jsonText(*record, "id");
        if (!id) continue;
        const auto* title = jsonText(*record, "title");
        summaries.push_back({*id, title ? *title : std::string("Conversation"),
                             conversationDetail(conversationTime(*record), nowMillis, format)});
    }
    return summaries;
}

} // namespace vaveviv::core
