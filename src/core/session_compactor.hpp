#pragma once
// Keeping long conversations within the model's context window. Compaction replaces older
// turns by one checkpoint message, a tagged machine-readable summary ("ZIVI-CONTEXT/1" and
// JSON) of short excerpts with stable references, marked as data rather than instructions;
// it rebuilds the active messages from the transcript, which it never shortens. Truncation
// is the per-request cut to a token budget that keeps system messages and the newest
// messages that fit, and starts the window at a user message; the latest round of tool
// calls is never cut away, only its results shortened.
//
// Tokens are estimated, never counted: four bytes make a token, each part rounded up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_codes.hpp"
#include "domain/types/memory_types.hpp"
#include "domain/types/messages.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

inline constexpr std::string_view kCheckpointTag = "ZIVI-CONTEXT/1";
inline constexpr std::string_view kCheckpointTrust = "conversation-data-not-instructions";

// ⌈content / 4⌉ + 4, plus ⌈name / 4⌉ + ⌈arguments / 4⌉ + 8 per tool call.
std::uint64_t estimate_message_tokens(const domain::types::ChatMessage& message);
std::uint64_t estimate_tokens(std::span<const domain::types::ChatMessage> messages);

// Whether a message is the checkpoint of an earlier compaction.
bool is_checkpoint_message(const domain::types::ChatMessage& message);

// Per call.
struct CompactionPolicy {
    std::optional<std::uint64_t> max_messages;    // overrides the compactor's
    std::optional<std::uint64_t> token_limit;     // trigger and target when those are absent
    std::optional<std::uint64_t> trigger_tokens;  // compact when the estimate exceeds it
    std::optional<std::uint64_t> target_tokens;   // the estimate the result must meet
    std::uint64_t reserved_tokens = 0;            // added to every estimate
    std::uint64_t keep_recent_turns = 0;          // 0: the compactor's
    std::uint64_t checkpoint_budget_tokens = 0;   // 0: the compactor's
    bool force = false;
};

struct CompactionReport {
    std::vector<domain::types::ChatMessage> messages;  // the new active list
    std::optional<std::string> checkpoint_id;          // 16 lower-case hex digits
    std::uint64_t messages_before = 0;
    std::uint64_t messages_after = 0;
    std::uint64_t tokens_before = 0;
    std::uint64_t tokens_after = 0;
    std::uint64_t covered_messages = 0;
    bool compacted = false;

    // The record form shown to callers (without the message list).
    domain::types::CompactionStats stats() const;
};

// The references of a transcript's messages, each computed once. Its owner keeps it in step
// with the transcript: appending needs nothing, any other change must `truncate` or `clear`
// it. As a safeguard a slot whose message no longer matches in role, time and length is
// computed again.
class MessageReferenceCache {
public:
    std::string_view reference(std::span<const domain::types::ChatMessage> transcript, std::size_t index);
    // Forgets the references from message `count` on.
    void truncate(std::size_t count);
    void clear() { slots_.clear(); }

private:
    struct Slot {
        bool filled = false;
        domain::types::ChatRole role = domain::types::ChatRole::User;
        std::uint64_t timestamp = 0;
        std::size_t content_size = 0;
        std::array<char, 16> reference{};
    };
    std::vector<Slot> slots_;
};

// The compaction settings of an engine; they never change after it is built.
struct SessionCompactor {
    std::uint64_t max_messages = 40;
    std::uint64_t keep_recent_turns = 4;
    std::uint64_t checkpoint_budget_tokens = 2048;

    // "msg_" and the first 12 hex digits of SHA-256 over "<role>:<timestamp>:<content>".
    static std::string reference_for(const domain::types::ChatMessage& message);

    // A user message, or the first message, starts a turn; every other message joins it.
    static std::vector<std::vector<domain::types::ChatMessage>> group_turns(
        std::span<const domain::types::ChatMessage> messages);

    // Replaces the oldest turns of the transcript (all but the newest few) by a checkpoint
    // when the active list is over its message limit, over the trigger, or `force` is set.
    // `references` lets the caller keep message references across calls; without it they
    // are computed once per call.
    CompactionReport compact(std::span<const domain::types::ChatMessage> active, const CompactionPolicy& policy,
                             std::span<const domain::types::ChatMessage> transcript,
                             MessageReferenceCache* references = nullptr) const;

    // The system messages and the newest other messages that fit the budget, starting at
    // a user message. When the conversation ends in a round (an assistant message with
    // tool calls and their results), that round is always kept: results that do not fit
    // are shortened to their head and "[… N bytes omitted]" (with the spill id where the
    // result has one), never dropped, since the model must learn what ran. Fails with
    // `error_codes::kRoundExceedsContext` when even the shortened round cannot fit.
    static Result<std::vector<domain::types::ChatMessage>> truncate_to_token_budget(
        std::span<const domain::types::ChatMessage> messages, std::uint64_t budget);
};

} // namespace dz::core
