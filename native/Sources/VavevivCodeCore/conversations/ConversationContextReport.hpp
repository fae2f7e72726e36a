#pragma once
// The conversation context report: what the engine will carry into the next instruction of a
// conversation, built from one "context.inspect" reply that is verified whole first (a reply
// that fails any check yields no report, never half of one); the related views the report
// offers; and the check every "context.history" page passes before it is shown. Pure values
// and functions, no I/O.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// An integer with the user's locale grouping ("12,000"); the widget layer passes QLocale's.
using GroupedIntegerFormatter = std::function<std::string(std::int64_t)>;

struct ConversationContextDetails {
    static constexpr std::int64_t kMaxCount = 1000000000;
    static constexpr std::int64_t kMaxQueued = 32;
    static constexpr std::size_t kShownGovernanceSources = 6;
    static constexpr std::size_t kShownGovernanceWarnings = 4;
    static constexpr std::string_view kRefusedText =
        "The conversation-context report could not be verified. Use Reload to try again.";
    static constexpr std::array<std::string_view, 6> headings = {
        "History available to ZIVI", "Saved memory",        "Current work",
        "Prompt & tool routing",     "About this snapshot", "Review and manage"};

    std::string text;
    std::string caption;

    // The report of `reply` for `conversation`, or nothing when the reply is refused. `format`
    // writes the observation time in the short date and short time styles; `grouped` writes
    // the counts of messages, summaries and memories and the budget numbers.
    static std::optional<ConversationContextDetails> make(const Json& reply,
                                                          std::string_view conversation,
                                                          const DateTimeFormatter& format,
                                                          const GroupedIntegerFormatter& grouped);

    friend bool operator==(const ConversationContextDetails&,
                           const ConversationContextDetails&) = default;
};

// The related views the report offers, always all seven, in this order.
enum class ConversationContextLink {
    history,
    memory,
    savedState,
    runs,
    checkpoints,
    requestPreview,
    receipts
};

inline constexpr std::array<ConversationContextLink, 7> kConversationContextLinks = {
    ConversationContextLink::history,     ConversationContextLink::memory,
    ConversationContextLink::savedState,  ConversationContextLink::runs,
    ConversationContextLink::checkpoints, ConversationContextLink::requestPreview,
    ConversationContextLink::receipts};

// The link's menu title ("Retained History", "Conversation Memory…", …).
std::string_view menuTitle(ConversationContextLink link);

struct ConversationContextLinkMenu {
    static constexpr std::string_view kTitle = "Open Context…";
    static constexpr std::string_view kAccessibilityLabel = "Open a related context view";
    static constexpr std::string_view kToolTip =
        "Review retained messages, memories, saved state, or project runs";
};

namespace ContextHistoryPage {
inline constexpr std::int64_t kMaxSize = 33554432;
inline constexpr std::size_t kMaxTextBytes = 32768;
inline constexpr std::string_view kRefusedText = "The retained-history page could not be verified.";

// Whether a "context.history" page may be shown: it names `conversation`, carries a UUID
// revision (equal to `revision` when one is expected), a report time, at most 32 KiB of text,
// and offsets in UTF-8 bytes that agree with its text and with the requested `offset`.
bool isValid(const Json& page, std::string_view conversation, std::int64_t offset,
             const std::optional<std::string>& revision);

// A UUID in its standard textual form (8-4-4-4-12 hexadecimal digits, either case).
bool isUuidText(std::string_view text);
} // namespace ContextHistoryPage

} // namespace vaveviv::core
