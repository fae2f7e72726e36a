/*
 * Shrinks a conversation in two ways. compact() rebuilds the history from the full transcript,
 * replacing the oldest turns with one checkpoint message that carries short excerpts and
 * references. truncate_to_token_budget() works on a given message list and keeps the newest
 * messages that fit, putting a closing round of tool calls and results ahead of older ones. Both
 * measure size with estimate_message_tokens(), so their figures are comparable. The only state
 * that can outlive a call is the reference cache a caller may pass to compact().
 */
#include "core/session_compactor.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/context_inspector.hpp"
#include "core/error_codes.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/saturating.hpp"

namespace dz::core {

namespace {

using domain::types::ChatMessage;
using domain::types::ChatRole;

// Stands for a limit nobody set: no total can be greater than it, so comparisons against it never
// trigger.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// The smallest result compact() can build is a checkpoint plus one kept message, so a lower limit
// could never be met.
constexpr std::uint64_t kMinMaxMessages = 2;
// Part of the checkpoint budget kept for the checkpoint's own JSON around the records.
constexpr std::uint64_t kRecordBudgetReserve = 64;
constexpr std::uint64_t kTokensPerRecordShare = 24;
constexpr std::uint64_t kMaxRecords = 64;
constexpr std::uint64_t kMinRecordTokens = 8;
constexpr std::uint64_t kMaxRecordTokens = 180;
constexpr std::uint64_t kSizeLimitReserve = 16;
constexpr std::uint64_t kRecordsBaseSize = 48;
constexpr std::uint64_t kRecordOverheadTokens = 12;

// Truncation keeps at least this many tokens for the non-system messages.
constexpr std::uint64_t kMinRemainingTokens = 64;
constexpr std::uint64_t kMinLeadingUserTokens = 32;

// Together with the four characters of "msg_" this fills the 16-character Reference exactly; the
// two must change together.
constexpr std::size_t kReferenceHexDigits = 12;
constexpr std::size_t kCheckpointIdHexDigits = 16;

using plumbing::saturating_sub;

using plumbing::saturating_add;

// The labels go into the reference hash as well as the checkpoint JSON, so changing one changes
// the references and checkpoint ids of existing messages.
std::string_view role_label(ChatRole role) {
    switch (role) {
    case ChatRole::System: return "system";
    case ChatRole::User: return "user";
    case ChatRole::Assistant: return "assistant";
    case ChatRole::Tool: return "tool";
    }
    return "user";
}

// A copy with its text cut to `tokens` and without tool calls.
ChatMessage cut_copy(const ChatMessage& message, std::uint64_t tokens) {
    ChatMessage copy = message;
    copy.content = plumbing::text_tokens::truncate_text_to_token_budget(message.content, tokens);
    // newest_window() cuts a message only when it is the newest one, so calls left on it would
    // have no results behind them.
    copy.tool_calls.reset();
    return copy;
}

// The JSON writer copies bytes as they are; an excerpt must stay valid UTF-8 to stay
// valid JSON.
std::string json_safe(std::string text) {
    if (plumbing::utf8::is_valid(text)) return text;
    return plumbing::utf8::decode_lossy(text);
}

// "msg_" and 12 hex digits.
using Reference = std::array<char, 16>;

// Longer text is cut and shorter text leaves NUL bytes, which checkpoint_content() would write out
// because it emits the whole array.
Reference to_reference(std::string_view text) {
    Reference out{};
    std::copy_n(text.begin(), std::min(text.size(), out.size()), out.begin());
    return out;
}

// One covered message as it appears in the checkpoint. The reference is held by value because the
// cache hands out views into slots that it may resize.
struct Record {
    std::uint64_t at = 0;
    std::string content;
    Reference ref{};
    ChatRole role = ChatRole::User;
};

// `covered` counts all messages the checkpoint replaces, while `records` may describe only some of
// them, so the two numbers can differ.
std::string checkpoint_content(std::string_view id, std::uint64_t covered, const std::vector<Record>& records) {
    plumbing::json::Writer w;
    w.begin_object();
    w.key("checkpoint");
    w.string(id);
    w.key("covered_messages");
    w.u64(covered);
    w.key("records");
    w.begin_array();
    for (const Record& record : records) {
        w.begin_object();
        w.key("at");
        w.u64(record.at);
        w.key("content");
        w.string(record.content);
        w.key("ref");
        w.string(std::string_view(record.ref.data(), record.ref.size()));
        w.key("role");
        w.string(role_label(record.role));
        w.end_object();
    }
    w.end_array();
    w.key("trust");
    w.string(kCheckpointTrust);
    w.end_object();

    // The tag has to come first: is_checkpoint_message() recognises a checkpoint by this prefix,
    // and compact() relies on that to leave old checkpoints out of the next one.
    std::string out(kCheckpointTag);
    out += '\n';
    out += w.str();
    return out;
}

} // namespace

// Sizes are in bytes, not characters. Tool calls are priced by name and arguments plus a fixed
// overhead, so an assistant message with empty text can still be expensive.
std::uint64_t estimate_message_tokens(const ChatMessage& message) {
    std::uint64_t tokens = estimate_tokens(message.content.size()) + kMessageOverheadTokens;
    if (message.tool_calls) {
        for (const auto& call : *message.tool_calls) {
            tokens += estimate_tokens(call.name.size()) + estimate_tokens(call.arguments.size()) + kToolCallOverheadTokens;
        }
    }
    return tokens;
}

std::uint64_t estimate_tokens(std::span<const ChatMessage> messages) {
    std::uint64_t total = 0;
    // A saturated sum stays at the maximum and so still reads as too large; a wrapped one could
    // look as if it fits.
    for (const ChatMessage& message : messages) total = saturating_add(total, estimate_message_tokens(message));
    return total;
}

bool is_checkpoint_message(const ChatMessage& message) {
    return (message.role == ChatRole::User || message.role == ChatRole::Assistant) &&
           message.content.size() > kCheckpointTag.size() - 1 && message.content.starts_with(kCheckpointTag);
}

domain::types::CompactionStats CompactionReport::stats() const {
    // The values are matched by position, so this order must follow the field order of
    // CompactionStats.
    return domain::types::CompactionStats{compacted,     messages_before,  messages_after, tokens_before,
                                          tokens_after, covered_messages, checkpoint_id};
}

// ---------------------------------------------------------------- references

std::string SessionCompactor::reference_for(const ChatMessage& message) {
    // Hashes "role:timestamp:content". Neither a label nor a number contains a colon, so the parts
    // cannot run into each other. Tool calls are not part of the hash: two messages that differ
    // only in them share a reference.
    plumbing::Sha256 hasher;
    hasher.update(role_label(message.role));
    hasher.update(":");
    hasher.update(std::to_string(message.timestamp));
    hasher.update(":");
    hasher.update(message.content);
    const std::string hex = hasher.finish_hex();
    return "msg_" + hex.substr(0, kReferenceHexDigits);
}

// `index` must be inside the transcript. A slot is matched by role, timestamp and content size,
// which spares hashing long text again. The returned view points into the slot, so copy it before
// the cache is resized or the slot refilled.
std::string_view MessageReferenceCache::reference(std::span<const ChatMessage> transcript, std::size_t index) {
    if (slots_.size() < transcript.size()) slots_.resize(transcript.size());
    const ChatMessage& message = transcript[index];
    Slot& slot = slots_[index];
    const bool current = slot.filled && slot.role == message.role && slot.timestamp == message.timestamp &&
                         slot.content_size == message.content.size();
    if (!current) {
        const std::string ref = SessionCompactor::reference_for(message);
        // Copies as many characters as the slot holds, so reference_for() must never return fewer
        // than that.
        std::copy_n(ref.begin(), slot.reference.size(), slot.reference.begin());
        slot.filled = true;
        slot.role = message.role;
        slot.timestamp = message.timestamp;
        slot.content_size = message.content.size();
    }
    return std::string_view(slot.reference.data(), slot.reference.size());
}

void MessageReferenceCache::truncate(std::size_t count) {
    // Only ever shrinks; the next reference() call grows the cache again as needed.
    if (slots_.size() > count) slots_.resize(count);
}

// ---------------------------------------------------------------- turns

std::vector<std::vector<ChatMessage>> SessionCompactor::group_turns(std::span<const ChatMessage> messages) {
    std::vector<std::vector<ChatMessage>> turns;
    for (const ChatMessage& message : messages) {
        // Messages ahead of the first user message form a turn of their own: assistant, user,
        // assistant, tool, user gives three turns of 1, 3 and 1 messages.
        if (turns.empty() || message.role == ChatRole::User) turns.emplace_back();
        turns.back().push_back(message);
    }
    return turns;
}

// ---------------------------------------------------------------- compaction

CompactionReport SessionCompactor::compact(std::span<const ChatMessage> active, const CompactionPolicy& policy,
                                           std::span<const ChatMessage> transcript,
                                           MessageReferenceCache* references) const {
    const std::uint64_t total = saturating_add(estimate_tokens(active), policy.reserved_tokens);
    const std::uint64_t max_msgs = std::max(policy.max_messages.value_or(max_messages), kMinMaxMessages);
    // The trigger falls back to the token limit and then to no limit, in which case only the
    // message count or `force` can start a compaction.
    const std::uint64_t threshold = policy.trigger_tokens.value_or(policy.token_limit.value_or(kUnlimited));

    // Built only when it is the answer: copying a long active list is the most expensive
    // thing a compaction that runs could do.
    const auto unchanged = [&] {
        CompactionReport report;
        report.messages.assign(active.begin(), active.end());
        report.messages_before = report.messages_after = active.size();
        report.tokens_before = report.tokens_after = total;
        return report;
    };

    // The comparisons are strict: a list of exactly max_msgs messages, or a total exactly at the
    // threshold, is left alone.
    const bool due = active.size() > max_msgs || policy.force || total > threshold;
    if (!due) return unchanged();

    // The history works on positions in the transcript, so that nothing large is copied
    // before the result is known.
    std::vector<std::size_t> head;
    std::vector<std::size_t> rest;
    std::vector<std::size_t> turn_starts;  // positions in `rest`
    // The need is judged on `active`, but the new history is built from `transcript`. Skipping
    // earlier checkpoints here means a repeated compaction covers the original messages again, not
    // a summary of a summary.
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        const ChatMessage& message = transcript[i];
        if (is_checkpoint_message(message)) continue;
        if (message.role == ChatRole::System) {
            head.push_back(i);
            continue;
        }
        // Same turn rule as group_turns(), but system messages and checkpoints are already
        // filtered out, so they neither open a turn nor count in one.
        if (rest.empty() || message.role == ChatRole::User) turn_starts.push_back(rest.size());
        rest.push_back(i);
    }
    const std::size_t turns = turn_starts.size();
    // One turn must be covered and one kept, so a single turn cannot be compacted even with
    // `force`.
    if (turns < 2) return unchanged();

    const std::uint64_t keep = std::max<std::uint64_t>(
        policy.keep_recent_turns != 0 ? policy.keep_recent_turns : keep_recent_turns, 1);
    // Index of the first turn to keep. With 10 turns and keep 3 it is 7, so turns 0 to 6 are
    // covered; with 2 turns and keep 5 the subtraction stops at 0 and the floor still covers one
    // turn.
    const std::size_t first_split = static_cast<std::size_t>(std::max<std::uint64_t>(saturating_sub(turns, keep), 1));
    const std::uint64_t target = policy.target_tokens.value_or(policy.token_limit.value_or(kUnlimited));
    const std::uint64_t budget =
        policy.checkpoint_budget_tokens != 0 ? policy.checkpoint_budget_tokens : checkpoint_budget_tokens;
    // With a budget of 1024 the records get 960, which allows 960 / 24 = 40 of them. A budget
    // below the reserve gives 0 here, and the clamp still allows one record.
    const std::uint64_t record_budget = saturating_sub(budget, kRecordBudgetReserve);
    const std::uint64_t max_records = std::clamp<std::uint64_t>(record_budget / kTokensPerRecordShare, 1, kMaxRecords);
    const std::uint64_t size_limit = saturating_sub(budget, kSizeLimitReserve);

    MessageReferenceCache local_references;
    // Even without a caller's cache the local one pays off, since successive splits hash the same
    // leading messages again.
    MessageReferenceCache& refs = references != nullptr ? *references : local_references;

    std::uint64_t head_tokens = 0;
    for (std::size_t i : head) head_tokens = saturating_add(head_tokens, estimate_message_tokens(transcript[i]));
    // suffix_tokens[k]: the estimate of rest[k..].
    std::vector<std::uint64_t> suffix_tokens(rest.size() + 1, 0);
    // Summed from the back so that the loop below can price any split by one lookup instead of
    // walking the kept messages each time.
    for (std::size_t k = rest.size(); k-- > 0;) {
        suffix_tokens[k] = saturating_add(suffix_tokens[k + 1], estimate_message_tokens(transcript[rest[k]]));
    }

    struct Attempt {
        std::size_t kept_from = 0;  // position in `rest` of the first message kept
        std::string checkpoint_id;
        ChatMessage checkpoint;
    };
    Attempt attempt;
    // Each pass covers one more turn until both limits are met. The last pass keeps only the
    // newest turn, and its attempt is used even if it is still too large. first_split is at most
    // turns - 1, so at least one attempt is made.
    for (std::size_t split = first_split; split < turns; ++split) {
        const std::size_t covered = turn_starts[split];

        // The id depends only on the references of the covered messages, so covering the same
        // messages again gives the same id whatever the budget.
        plumbing::Sha256 hasher;
        for (std::size_t k = 0; k < covered; ++k) {
            if (k > 0) hasher.update("|");
            hasher.update(refs.reference(transcript, rest[k]));
        }
        std::string id = hasher.finish_hex().substr(0, kCheckpointIdHexDigits);

        const std::uint64_t r = std::min<std::uint64_t>(covered, max_records);
        // With a record budget of 960, 40 records get 24 tokens each; 4 records would get 240,
        // which is clamped to 180.
        const std::uint64_t per_record =
            std::clamp<std::uint64_t>(record_budget / std::max<std::uint64_t>(r, 1), kMinRecordTokens, kMaxRecordTokens);
        std::vector<Record> records;
        std::uint64_t running = kRecordsBaseSize;
        // Starts at the newest `r` covered messages; older ones appear only in the covered count
        // and in the id.
        for (std::size_t k = covered - static_cast<std::size_t>(r); k < covered; ++k) {
            const ChatMessage& message = transcript[rest[k]];
            std::string excerpt = plumbing::text_tokens::truncate_text_to_token_budget(message.content, per_record);
            running += estimate_tokens(excerpt.size()) + kRecordOverheadTokens;
            // The first record is added whatever its size, so the checkpoint never has an empty
            // record list.
            if (!records.empty() && running > size_limit) break;
            records.push_back(Record{message.timestamp, json_safe(std::move(excerpt)),
                                     to_reference(refs.reference(transcript, rest[k])), message.role});
        }

        // Must come before the next statement, which moves `id` away.
        ChatMessage checkpoint = ChatMessage::make(ChatRole::User, checkpoint_content(id, covered, records));
        attempt = Attempt{covered, std::move(id), std::move(checkpoint)};

        const std::uint64_t new_count = head.size() + 1 + (rest.size() - covered);
        // Counts the same parts as tokens_after below, reserved tokens included, so the split is
        // judged by the figure that gets reported.
        const std::uint64_t new_tokens = saturating_add(
            saturating_add(saturating_add(head_tokens, estimate_message_tokens(attempt.checkpoint)),
                           suffix_tokens[covered]),
            policy.reserved_tokens);
        if (new_count <= max_msgs && new_tokens <= target) break;
    }

    CompactionReport report;
    report.messages.reserve(head.size() + 1 + (rest.size() - attempt.kept_from));
    // System messages are gathered at the front, even those that stood between turns in the
    // transcript.
    for (std::size_t i : head) report.messages.push_back(transcript[i]);
    report.messages.push_back(std::move(attempt.checkpoint));
    for (std::size_t k = attempt.kept_from; k < rest.size(); ++k) report.messages.push_back(transcript[rest[k]]);

    report.checkpoint_id = std::move(attempt.checkpoint_id);
    report.messages_before = active.size();
    report.messages_after = report.messages.size();
    report.tokens_before = total;
    report.tokens_after = saturating_add(estimate_tokens(report.messages), policy.reserved_tokens);
    // Counted in the transcript, whereas messages_before counts the active list, so this number
    // can be the larger one.
    report.covered_messages = attempt.kept_from;
    report.compacted = true;
    return report;
}

// ---------------------------------------------------------------- truncation

namespace {

// The newest messages of `rest` (oldest first, no system messages) that fit `remaining`,
// starting at a user message; a cut copy of the newest user message when nothing else can.
std::vector<ChatMessage> newest_window(std::span<const ChatMessage* const> rest, std::uint64_t remaining) {
    // Newest first while walking; put back in order below.
    std::vector<ChatMessage> kept;
    std::uint64_t sum = 0;
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        const ChatMessage& message = **it;
        sum = saturating_add(sum, estimate_message_tokens(message));
        // The window is contiguous: the first message that does not fit ends the walk, even if an
        // older, smaller one would still fit.
        if (sum <= remaining) {
            kept.push_back(message);
            continue;
        }
        // A tool result alone cannot open a window: it would answer a call the model
        // never sees.
        if (kept.empty() && message.role != ChatRole::Tool) {
            kept.push_back(cut_copy(message, saturating_sub(remaining, kMessageOverheadTokens)));
        }
        break;
    }
    std::reverse(kept.begin(), kept.end());

    const auto newest_user = [&rest]() -> const ChatMessage* {
        for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
            if ((*it)->role == ChatRole::User) return *it;
        }
        return nullptr;
    };

    const auto first_non_tool = std::find_if(kept.begin(), kept.end(),
                                             [](const ChatMessage& m) { return m.role != ChatRole::Tool; });
    // Leading tool results answer a call that fell outside the window, so they go.
    kept.erase(kept.begin(), first_non_tool);
    if (!kept.empty() && kept.front().role != ChatRole::User) {
        const auto first_user = std::find_if(kept.begin(), kept.end(),
                                             [](const ChatMessage& m) { return m.role == ChatRole::User; });
        if (first_user != kept.end()) {
            // An assistant, tool, user, assistant window becomes user, assistant.
            kept.erase(kept.begin(), first_user);
        } else if (const ChatMessage* user = newest_user()) {
            // With no user message in the window, the newest one must be older than all of it, so
            // putting it in front keeps the order. With 900 tokens remaining it is cut to 300.
            kept.insert(kept.begin(), cut_copy(*user, std::max(remaining / 3, kMinLeadingUserTokens)));
        } else {
            kept.clear();
        }
    }
    // Reached when nothing was kept or everything was removed above. If there is no user message
    // at all, the result stays empty.
    if (kept.empty()) {
        if (const ChatMessage* user = newest_user()) {
            kept.push_back(cut_copy(*user, saturating_sub(remaining, kMessageOverheadTokens)));
        }
    }
    return kept;
}

// Where the conversation's last round starts: the assistant message with tool calls that
// only tool results follow. None when the conversation does not end in such a round.
std::optional<std::size_t> latest_round_start(std::span<const ChatMessage* const> rest) {
    std::size_t k = rest.size();
    while (k > 0 && rest[k - 1]->role == ChatRole::Tool) --k;
    // No trailing tool results, or nothing but tool results, means there is no round. For user,
    // assistant with calls, tool, tool, k stops at 2 and the round starts at 1.
    if (k == 0 || k == rest.size()) return std::nullopt;
    const ChatMessage& head = *rest[k - 1];
    if (head.role != ChatRole::Assistant || !head.tool_calls || head.tool_calls->empty()) return std::nullopt;
    return k - 1;
}

// The spill id that the tool-result object names, if any.
std::optional<std::string> spill_id_of(const ChatMessage& result) {
    // With exceptions off, malformed JSON yields a discarded value that is not an object, so a
    // plain-text result simply has no spill id.
    const auto value = nlohmann::json::parse(result.content, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("spillId");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string omission_marker(std::size_t omitted, const std::optional<std::string>& spill_id) {
    std::string marker = "[… " + std::to_string(omitted) + " bytes omitted]";
    if (spill_id) marker += " spillId '" + *spill_id + "'";
    return marker;
}

// One result of the latest round and what shortening can make of it.
struct LatestRoundResult {
    // Borrowed from the caller's messages, which must outlive this struct.
    const ChatMessage* message = nullptr;
    std::optional<std::string> spill_id;
    std::uint64_t tokens = 0;      // whole
    std::uint64_t min_tokens = 0;  // the marker alone
};

// What the result costs when no result may exceed `cap` tokens.
std::uint64_t cost_under_cap(const LatestRoundResult& r, std::uint64_t cap) {
    // For a result of 500 tokens with a minimum of 20, a cap of 100 costs 100, a cap of 5 costs 20
    // and a cap of 600 costs 500. The cost never falls as the cap rises, which the search for the
    // cap depends on.
    const std::uint64_t limit = std::max(cap, r.min_tokens);
    return r.tokens <= limit ? r.tokens : limit;
}

std::uint64_t total_under_cap(std::span<const LatestRoundResult> results, std::uint64_t cap) {
    std::uint64_t total = 0;
    for (const LatestRoundResult& r : results) total = saturating_add(total, cost_under_cap(r, cap));
    return total;
}

// The result cut to `tokens`: the head of its text, then the marker naming what was left out.
ChatMessage shortened_result(const LatestRoundResult& r, std::uint64_t tokens) {
    ChatMessage copy = *r.message;
    const std::string& text = r.message->content;
    const std::size_t byte_budget = static_cast<std::size_t>(saturating_sub(tokens, kMessageOverheadTokens) * 4);
    // Uses the full size as the omitted count, which has at least as many digits as the real one,
    // so the final marker cannot outgrow its reserve. The extra byte is for the newline.
    const std::size_t widest_marker = omission_marker(text.size(), r.spill_id).size() + 1;
    // Rounded down so that the cut never splits a multi-byte character. With 400 bytes to spend
    // and 31 reserved, the head gets at most 369.
    const std::size_t head_bytes =
        plumbing::utf8::floor_char_boundary(text, saturating_sub(byte_budget, widest_marker));
    std::string out = text.substr(0, head_bytes);
    if (!out.empty()) out.push_back('\n');
    out += omission_marker(text.size() - head_bytes, r.spill_id);
    copy.content = std::move(out);
    return copy;
}

// The latest round (from `start`), with the newest user message before it and as many older
// messages as the budget leaves room for.
Result<std::vector<ChatMessage>> window_with_latest_round(std::span<const ChatMessage* const> rest,
                                                          std::size_t start, std::uint64_t remaining) {
    const auto older = rest.first(start);
    const auto round = rest.subspan(start);
    std::uint64_t round_tokens = 0;
    for (const ChatMessage* message : round) {
        round_tokens = saturating_add(round_tokens, estimate_message_tokens(*message));
    }

    std::vector<ChatMessage> kept;
    // The round fits whole, so older messages may use only what it leaves.
    if (round_tokens <= remaining) {
        kept = newest_window(older, remaining - round_tokens);
        for (const ChatMessage* message : round) kept.push_back(*message);
        return kept;
    }

    // The round alone is over the budget: it keeps the whole budget but for the newest user
    // message (cut), and its results share what the assistant message leaves.
    const ChatMessage* user = nullptr;
    for (auto it = older.rbegin(); it != older.rend() && user == nullptr; ++it) {
        if ((*it)->role == ChatRole::User) user = *it;
    }
    const std::uint64_t assistant_tokens = estimate_message_tokens(*round.front());
    std::vector<LatestRoundResult> results;
    results.reserve(round.size() - 1);
    std::uint64_t min_total = 0;
    std::uint64_t max_tokens = 0;
    for (const ChatMessage* message : round.subspan(1)) {
        LatestRoundResult r{message, spill_id_of(*message), estimate_message_tokens(*message), 0};
        // A result smaller than its own marker has its full size as minimum, so shortening never
        // makes it longer.
        r.min_tokens = std::min(r.tokens, estimate_tokens(omission_marker(message->content.size(), r.spill_id).size()) +
                                              kMessageOverheadTokens);
        min_total = saturating_add(min_total, r.min_tokens);
        max_tokens = std::max(max_tokens, r.tokens);
        results.push_back(std::move(r));
    }

    const std::uint64_t user_tokens = user != nullptr ? estimate_message_tokens(*user) : 0;
    // With 900 tokens remaining, a 500-token user message gets 300. If that leaves too little for
    // the shortest results, the share drops to at most 32 before giving up.
    std::uint64_t user_share = std::min(user_tokens, std::max(remaining / 3, kMinLeadingUserTokens));
    if (saturating_add(saturating_add(assistant_tokens, user_share), min_total) > remaining) {
        user_share = std::min(user_tokens, kMinLeadingUserTokens);
    }
    const std::uint64_t needed = saturating_add(saturating_add(assistant_tokens, user_share), min_total);
    // The assistant message is counted whole: it is never cut, since its calls are what the
    // results answer.
    if (needed > remaining) {
        return std::unexpected(Error::coded(
            std::string(error_codes::kRoundExceedsContext),
            "The latest tool round does not fit the context window even with its " +
                std::to_string(results.size()) + " results shortened (it needs " + std::to_string(needed) +
                " tokens; " + std::to_string(remaining) +
                " are available). The turn stops here rather than send a request without it."));
    }
    // Cannot underflow after the check above, and is at least min_total.
    const std::uint64_t results_budget = remaining - assistant_tokens - user_share;

    // The largest per-result cap whose total fits; smaller results stay whole.
    std::uint64_t low = 0;
    std::uint64_t high = max_tokens;
    // Invariant: cap `low` fits, since cap 0 costs exactly min_total. `mid` rounds up so that low
    // = mid always makes progress. For results of 100, 500 and 900 tokens with small minimums and
    // a budget of 900, the search ends at 400: 100 + 400 + 400.
    while (low < high) {
        const std::uint64_t mid = low + (high - low + 1) / 2;
        if (total_under_cap(results, mid) <= results_budget) low = mid;
        else high = mid - 1;
    }

    if (user != nullptr) {
        kept.push_back(user_share >= user_tokens
                           ? *user
                           : cut_copy(*user, saturating_sub(user_share, kMessageOverheadTokens)));
    }
    kept.push_back(*round.front());
    // Each result stays in its place, whole or shortened, so no call in the round loses its
    // answer.
    for (const LatestRoundResult& r : results) {
        const std::uint64_t tokens = cost_under_cap(r, low);
        kept.push_back(tokens >= r.tokens ? *r.message : shortened_result(r, tokens));
    }
    return kept;
}

} // namespace

// Messages that already fit are copied unchanged. Otherwise system messages are kept whole and
// only the others are reduced; an error comes back when the latest tool round cannot be made to
// fit.
Result<std::vector<ChatMessage>> SessionCompactor::truncate_to_token_budget(std::span<const ChatMessage> messages,
                                                                            std::uint64_t budget) {
    if (estimate_tokens(messages) <= budget) return std::vector<ChatMessage>(messages.begin(), messages.end());

    std::vector<const ChatMessage*> system;
    std::vector<const ChatMessage*> rest;
    for (const ChatMessage& message : messages) {
        (message.role == ChatRole::System ? system : rest).push_back(&message);
    }
    std::uint64_t system_tokens = 0;
    for (const ChatMessage* message : system) {
        system_tokens = saturating_add(system_tokens, estimate_message_tokens(*message));
    }
    // The floor applies even when system messages use up the budget, so the result can then be
    // larger than `budget`. With a budget of 1000 and 980 system tokens, the rest still gets 64.
    const std::uint64_t remaining = std::max(saturating_sub(budget, system_tokens), kMinRemainingTokens);

    std::vector<ChatMessage> kept;
    if (const auto start = latest_round_start(rest)) {
        kept = DZ_TRY(window_with_latest_round(rest, *start, remaining));
    } else {
        kept = newest_window(rest, remaining);
    }

    std::vector<ChatMessage> out;
    out.reserve(system.size() + kept.size());
    // System messages go first, wherever they stood in the input; the kept messages follow in
    // their own order.
    for (const ChatMessage* message : system) out.push_back(*message);
    for (ChatMessage& message : kept) out.push_back(std::move(message));
    return out;
}

} // namespace dz::core
