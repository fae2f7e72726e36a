// ctest-labels: s04
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/session_compactor.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/sha256.hpp"

namespace {

using dz::core::CompactionPolicy;
using dz::core::MessageReferenceCache;
using dz::core::SessionCompactor;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::domain::types::ToolCall;

// The timestamp is fixed at 1000 unless the caller gives one, because a message's reference hashes
// its role, time and content. Two messages built with the same arguments therefore share a
// reference.
ChatMessage msg(ChatRole role, std::string content, std::uint64_t ts = 1000) {
    ChatMessage m;
    m.role = role;
    m.content = std::move(content);
    m.timestamp = ts;
    return m;
}

// A system message and `turns` turns of one user and one assistant message each.
std::vector<ChatMessage> conversation(std::uint64_t turns) {
    // The tests index into this layout: the system message is at 0, question i at 1 + 2i and
    // answer i at 2 + 2i, so n turns give 2n + 1 messages. Timestamps rise by one from 100, which
    // keeps each reference distinct.
    std::vector<ChatMessage> out{msg(ChatRole::System, "system prompt", 1)};
    for (std::uint64_t i = 0; i < turns; ++i) {
        out.push_back(msg(ChatRole::User, "question " + std::to_string(i), 100 + 2 * i));
        out.push_back(msg(ChatRole::Assistant, "answer " + std::to_string(i), 101 + 2 * i));
    }
    return out;
}

nlohmann::json checkpoint_json(const ChatMessage& m) {
    // EXPECT is used because the fatal ASSERT macros compile only in functions that return void.
    // The prefix is 14 characters and a newline, hence the substr(15) that leaves only the JSON.
    EXPECT_TRUE(m.content.starts_with("ZIVI-CONTEXT/1\n"));
    return dz::plumbing::json::parse_value(m.content.substr(15)).value();
}

// Turns compaction on whatever the session's size. A keep of 0 splits as a keep of 4 does in the
// tests below: of five turns one is covered, of six turns two.
CompactionPolicy forced(std::uint64_t keep = 0) {
    CompactionPolicy policy;
    policy.force = true;
    policy.keep_recent_turns = keep;
    return policy;
}

TEST(SessionCompactorEstimate, CountsBytesAndToolCalls) {
    ChatMessage m = msg(ChatRole::Assistant, "12345");
    // Text costs one token per four bytes, rounded up, plus 4 for the message: 5 bytes give 2 + 4.
    EXPECT_EQ(dz::core::estimate_message_tokens(m), 2u + 4u);
    m.tool_calls = std::vector<ToolCall>{ToolCall{"id", "function", "view_file", R"({"path":"a"})", std::nullopt}};
    // The call adds its name (9 bytes, 3 tokens), its arguments (12 bytes, 3 tokens) and a flat 8
    // to the 6 from before.
    EXPECT_EQ(dz::core::estimate_message_tokens(m), 6u + 3u + 3u + 8u);
    EXPECT_EQ(dz::core::estimate_message_tokens(msg(ChatRole::User, "")), 4u);
}

TEST(SessionCompactorReference, HashesRoleTimeAndContent) {
    const ChatMessage m = msg(ChatRole::Assistant, "hello", 1700000000123);
    // The hashed text is role, timestamp and content joined with colons, and the first 12 hex
    // digits are kept. A change to this format changes each reference and, through them, the
    // checkpoint ids.
    const std::string expected = "msg_" + dz::plumbing::sha256_hex("assistant:1700000000123:hello").substr(0, 12);
    EXPECT_EQ(SessionCompactor::reference_for(m), expected);
}

TEST(SessionCompactorTurns, StartAtUserMessagesOrTheFirstMessage) {
    const std::vector<ChatMessage> list{msg(ChatRole::Assistant, "a"), msg(ChatRole::Tool, "t"),
                                        msg(ChatRole::User, "u1"), msg(ChatRole::Assistant, "a1"),
                                        msg(ChatRole::User, "u2")};
    const auto turns = SessionCompactor::group_turns(list);
    ASSERT_EQ(turns.size(), 3u);
    // The assistant and tool messages ahead of the first user message form a turn of their own, so
    // no message is left outside the groups.
    EXPECT_EQ(turns[0].size(), 2u);
    EXPECT_EQ(turns[1].size(), 2u);
    EXPECT_EQ(turns[2].size(), 1u);
    EXPECT_TRUE(SessionCompactor::group_turns({}).empty());
}

TEST(SessionCompactorCompact, LeavesASessionAloneWhenNothingIsDue) {
    const auto list = conversation(5);
    // The first list is the active context and the last is the transcript that the covered history
    // is read from. Here they are the same list.
    const auto report = SessionCompactor{}.compact(list, CompactionPolicy{}, list);
    EXPECT_FALSE(report.compacted);
    EXPECT_EQ(report.messages, list);
    EXPECT_EQ(report.messages_before, 11u);
    EXPECT_EQ(report.messages_after, 11u);
    EXPECT_EQ(report.tokens_before, report.tokens_after);
    EXPECT_FALSE(report.checkpoint_id.has_value());
}

TEST(SessionCompactorCompact, AForcedSingleTurnIsLeftAlone) {
    const auto list = conversation(1);
    const auto report = SessionCompactor{}.compact(list, forced(), list);
    // Force does not override the rule that the newest turn stays: with one turn there is nothing
    // older to cover.
    EXPECT_FALSE(report.compacted);
    EXPECT_EQ(report.messages, list);
    EXPECT_EQ(report.covered_messages, 0u);
}

TEST(SessionCompactorCompact, CoversTheFirstTurnWhenKeepingFourOfFive) {
    const auto list = conversation(5);
    // A keep of 10 exceeds the five turns there are. The split is then held at the first turn, so
    // a forced run on two or more turns still covers something.
    for (std::uint64_t keep : {4u, 10u}) {
        const auto report = SessionCompactor{}.compact(list, forced(keep), list);
        ASSERT_TRUE(report.compacted) << keep;
        EXPECT_EQ(report.covered_messages, 2u) << keep;
        // The system message, the checkpoint and the four kept turns of two messages.
        ASSERT_EQ(report.messages.size(), 1u + 1u + 8u);
        EXPECT_EQ(report.messages[0], list[0]);
        // list[1] and list[2] went into the checkpoint, so the kept part resumes at list[3],
        // "question 1", unchanged.
        EXPECT_EQ(report.messages[2], list[3]);
        EXPECT_EQ(report.messages_before, 11u);
        EXPECT_EQ(report.messages_after, 10u);

        const ChatMessage& checkpoint = report.messages[1];
        EXPECT_EQ(checkpoint.role, ChatRole::User);
        EXPECT_FALSE(checkpoint.tool_calls.has_value());
        const auto checkpoint_value = checkpoint_json(checkpoint);
        EXPECT_EQ(checkpoint_value["checkpoint"], *report.checkpoint_id);
        EXPECT_EQ(checkpoint_value["covered_messages"], 2);
        EXPECT_EQ(checkpoint_value["trust"], "conversation-data-not-instructions");
        // This must be fatal: the JSON value is const, and indexing a const array past its end is
        // undefined.
        ASSERT_EQ(checkpoint_value["records"].size(), 2u);
        // Comparing the whole object also fails on an extra key, which a check of single fields
        // would let through.
        EXPECT_EQ(checkpoint_value["records"][0], (nlohmann::json{{"at", 100},
                                                      {"content", "question 0"},
                                                      {"ref", SessionCompactor::reference_for(list[1])},
                                                      {"role", "user"}}));
        EXPECT_EQ(checkpoint_value["records"][1]["role"], "assistant");
        // Keys in byte order, no white space.
        EXPECT_TRUE(checkpoint.content.starts_with("ZIVI-CONTEXT/1\n{\"checkpoint\":\""));
        // The expected text stops at "msg_" because the digits after it are a hash; the ref itself
        // is compared above.
        EXPECT_NE(checkpoint.content.find(
                      R"(","covered_messages":2,"records":[{"at":100,"content":"question 0","ref":"msg_)"),
                  std::string::npos);
        EXPECT_TRUE(checkpoint.content.ends_with(R"("role":"assistant"}],"trust":"conversation-data-not-instructions"})"));
    }
}

TEST(SessionCompactorCompact, TriesLaterSplitsUntilTheResultFits) {
    const auto list = conversation(6);
    CompactionPolicy policy;
    // Force stays off here. The 13 messages exceed this limit, which makes compaction due, and the
    // same limit then decides whether a result fits.
    policy.max_messages = 5;
    policy.keep_recent_turns = 4;
    const auto report = SessionCompactor{}.compact(list, policy, list);
    ASSERT_TRUE(report.compacted);
    // Splits at turns 2, 3 and 4 give 10, 8 and 6 messages; turn 5 gives 4.
    EXPECT_EQ(report.messages.size(), 4u);
    // Five turns of two messages. keep_recent_turns only sets where the search starts; it gives
    // way to the limit until just the last turn is left.
    EXPECT_EQ(report.covered_messages, 10u);
}

TEST(SessionCompactorCompact, WithoutAFittingSplitTheLastAttemptStands) {
    const auto list = conversation(4);
    CompactionPolicy policy = forced(2);
    // No list of messages can meet this target, since even an empty message costs 4 tokens. The
    // search therefore runs through all its splits.
    policy.target_tokens = 1;
    const auto report = SessionCompactor{}.compact(list, policy, list);
    ASSERT_TRUE(report.compacted);
    // Starting from two kept turns, the search ends with three of four turns covered. The last
    // turn is never covered, even when the target is missed.
    EXPECT_EQ(report.covered_messages, 6u);
    EXPECT_EQ(report.messages.size(), 1u + 1u + 2u);
}

TEST(SessionCompactorCompact, DropsEarlierCheckpointsFromTheHistory) {
    const auto list = conversation(5);
    const auto first = SessionCompactor{}.compact(list, forced(), list);
    ASSERT_TRUE(first.compacted);

    // The transcript keeps everything, the old checkpoint included.
    auto transcript = list;
    transcript.push_back(first.messages[1]);
    transcript.push_back(msg(ChatRole::User, "question 5", 500));
    // The active list has already lost turn 0 to the first checkpoint, while the transcript still
    // holds it. The two lists must differ for this test to show which one supplies the history.
    auto active = first.messages;
    active.push_back(transcript.back());

    const auto second = SessionCompactor{}.compact(active, forced(), transcript);
    ASSERT_TRUE(second.compacted);
    int checkpoints = 0;
    for (const auto& m : second.messages) checkpoints += dz::core::is_checkpoint_message(m) ? 1 : 0;
    EXPECT_EQ(checkpoints, 1);
    // With the old checkpoint left out, the transcript has six turns; keeping four covers turns 0
    // and 1, which is four messages. As a user message the checkpoint would otherwise count as a
    // turn and shift the split.
    EXPECT_EQ(second.covered_messages, 4u);
    EXPECT_NE(second.checkpoint_id, first.checkpoint_id);
    EXPECT_EQ(checkpoint_json(second.messages[1])["covered_messages"], 4);
}

TEST(SessionCompactorCompact, CheckpointIdFollowsTheCoveredMessages) {
    const auto list = conversation(5);
    const auto id_of = [](const std::vector<ChatMessage>& l) {
        // If no compaction took place the optional is empty and value() throws, which fails the
        // test instead of comparing two missing ids.
        return SessionCompactor{}.compact(l, forced(), l).checkpoint_id.value();
    };
    const std::string id = id_of(list);
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id, id_of(list));
    // Only the covered messages (the first turn) count.
    auto later = list;
    // Index 10 is "answer 4", in the newest turn, which stays in the active list and is not
    // hashed.
    later[10].content = "changed";
    EXPECT_EQ(id_of(later), id);

    for (int change = 0; change < 3; ++change) {
        auto changed = list;
        // Changing the answer to a tool message keeps it inside the first turn. A user role would
        // start a new turn and move the split, so the id would differ for another reason.
        if (change == 0) changed[2].role = ChatRole::Tool;
        if (change == 1) changed[1].timestamp += 1;
        if (change == 2) changed[2].content += ".";
        EXPECT_NE(id_of(changed), id) << change;
    }

    // The id is the SHA-256 of the covered references joined with "|".
    const std::string joined =
        SessionCompactor::reference_for(list[1]) + "|" + SessionCompactor::reference_for(list[2]);
    EXPECT_EQ(id, dz::plumbing::sha256_hex(joined).substr(0, 16));
}

TEST(SessionCompactorCompact, DefaultBudgetGivesRecordsOf31Tokens) {
    // 65 turns of one long user message each: keeping 1 covers 64 messages, the most
    // records the default budget of 2048 allows (1984 / 24 = 82, capped at 64).
    std::vector<ChatMessage> list;
    for (std::uint64_t i = 0; i < 65; ++i) {
        // The letters repeat after 26 messages, but the timestamps do not, so the references
        // remain distinct.
        list.push_back(msg(ChatRole::User, std::string(1000, static_cast<char>('a' + i % 26)), 100 + i));
    }
    const auto report = SessionCompactor{}.compact(list, forced(1), list);
    ASSERT_TRUE(report.compacted);
    // The count takes in every covered message, including the ones for which the checkpoint has no
    // room for a record.
    EXPECT_EQ(report.covered_messages, 64u);
    // There is no system message in this list, so the checkpoint is at index 0 and not at 1 as in
    // the other tests.
    const auto records = checkpoint_json(report.messages[0])["records"];
    // 1984 / 64 = 31 tokens (124 bytes): 109 bytes and the marker, 31 tokens again. Each
    // record adds 31 + 12 to a running size that starts at 48; the size limit 2032 allows
    // 46 of them.
    ASSERT_EQ(records.size(), 46u);
    // 109 bytes of text and the 14 bytes of "...[truncated]".
    EXPECT_EQ(records[0]["content"].get<std::string>().size(), 123u);
    // Records are filled from the oldest covered message on, so it is the later ones that drop out
    // when space ends.
    EXPECT_EQ(records[0]["at"], 100);
}

TEST(SessionCompactorCompact, AlwaysTakesTheFirstRecord) {
    const auto list = conversation(3);
    CompactionPolicy policy = forced();
    policy.checkpoint_budget_tokens = 1;  // size limit 0: no record fits
    const auto report = SessionCompactor{}.compact(list, policy, list);
    ASSERT_TRUE(report.compacted);
    // The covered turn has two messages. A single record shows that the limit stops the second one
    // but not the first, so a checkpoint is never without records.
    EXPECT_EQ(checkpoint_json(report.messages[1])["records"].size(), 1u);
}

TEST(SessionCompactorCompact, TriggersOnTokensAndAddsTheReserve) {
    const auto list = conversation(5);
    const std::uint64_t estimate = dz::core::estimate_tokens(list);
    CompactionPolicy policy;
    policy.token_limit = estimate;
    // The limit is inclusive: a session exactly at token_limit is not due.
    EXPECT_FALSE(SessionCompactor{}.compact(list, policy, list).compacted);
    // One reserved token lifts the total to estimate + 1, just past the limit. The reserve is also
    // part of both token figures in the report, so they stay comparable.
    policy.reserved_tokens = 1;
    const auto report = SessionCompactor{}.compact(list, policy, list);
    EXPECT_TRUE(report.compacted);
    EXPECT_EQ(report.tokens_before, estimate + 1);
    EXPECT_EQ(report.tokens_after, dz::core::estimate_tokens(report.messages) + 1);
}

TEST(SessionCompactorCompact, ReferenceCacheGivesTheSameResult) {
    auto list = conversation(8);
    MessageReferenceCache cache;
    // This call fills the cache, so the call after the edit below meets references made for the
    // old text.
    const auto with_cache = SessionCompactor{}.compact(list, forced(), list, &cache);
    const auto without = SessionCompactor{}.compact(list, forced(), list);
    EXPECT_EQ(with_cache.checkpoint_id, without.checkpoint_id);

    // An owner truncates the cache after a change in place; the length check still catches
    // an edit that changes the size.
    list[1].content = "a different first question";
    EXPECT_EQ(SessionCompactor{}.compact(list, forced(), list, &cache).checkpoint_id,
              SessionCompactor{}.compact(list, forced(), list).checkpoint_id);
}

// ---------------------------------------------------------------- truncation

TEST(SessionCompactorTruncate, ReturnsTheListWhenItFits) {
    const auto list = conversation(3);
    // The budget equals the estimate exactly, which still counts as fitting.
    EXPECT_EQ(SessionCompactor::truncate_to_token_budget(list, dz::core::estimate_tokens(list)), list);
}

TEST(SessionCompactorTruncate, KeepsTheNewestMessagesFromAUserMessage) {
    std::vector<ChatMessage> list{msg(ChatRole::System, "s")};
    for (std::uint64_t i = 0; i < 10; ++i) {
        list.push_back(msg(ChatRole::User, std::string(40, 'u'), 10 + i));
        list.push_back(msg(ChatRole::Assistant, std::string(40, 'a'), 10 + i));
    }
    // System 5 tokens, each other message 14: 64 tokens keep the newest 4.
    const auto out = *SessionCompactor::truncate_to_token_budget(list, 5 + 64);
    // Four messages take 56 of the 64 tokens and a fifth would need 70.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], list[0]);
    EXPECT_EQ(out[1], list[17]);
    EXPECT_EQ(out[4], list[20]);

    // Messages of 9 tokens: the newest 7 fit, but the window would start at an assistant
    // message, so it starts at the next user message instead.
    for (auto& m : list) {
        if (m.role != ChatRole::System) m.content.resize(20);
    }
    const auto odd = *SessionCompactor::truncate_to_token_budget(list, 5 + 64);
    // The newest seven begin at index 14, an answer. Moving on to the question at 15 leaves six
    // messages and the system message, even though a seventh would have fitted.
    ASSERT_EQ(odd.size(), 7u);
    EXPECT_EQ(odd[1], list[15]);
    EXPECT_EQ(odd[1].role, ChatRole::User);
}

// The latest round is what the model must see next: a result too big for the budget is
// shortened, never dropped with its round.
TEST(SessionCompactorTruncate, ABigToolResultOfTheLatestRoundIsShortenedNotDropped) {
    std::vector<ChatMessage> list{msg(ChatRole::System, "s"), msg(ChatRole::User, std::string(2000, 'q')),
                                  msg(ChatRole::Assistant, "calling")};
    list.back().tool_calls = std::vector<ToolCall>{ToolCall{"c1", "function", "view_file", "{}", std::nullopt}};
    // This result alone costs 250,004 tokens against a budget of 100, so the round can survive
    // only if its texts are cut.
    list.push_back(msg(ChatRole::Tool, std::string(1000000, 't')));
    list.back().tool_call_id = "c1";
    const auto out = SessionCompactor::truncate_to_token_budget(list, 100);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 4u);
    // 95 remaining: the user message keeps 32 tokens, the assistant message 18, the result 45.
    EXPECT_EQ((*out)[1].content, std::string(97, 'q') + "...[truncated]");
    EXPECT_EQ((*out)[2], list[2]);
    // The id has to survive the cut, as it ties the result to the assistant's call.
    EXPECT_EQ((*out)[3].tool_call_id, "c1");
    // 45 tokens less 4 allow 164 bytes. The notice takes 27, since its ellipsis is three bytes in
    // UTF-8, and 136 bytes of text bring the total to 163. Kept and omitted bytes add up to the
    // original 1,000,000.
    EXPECT_EQ((*out)[3].content, std::string(136, 't') + "\n[… 999864 bytes omitted]");
    EXPECT_LE(dz::core::estimate_tokens(*out), 100u);
}

// Every result of the round stays, in order; small ones whole, big ones cut to a fair share
// with the spill id they carry; older turns go first.
TEST(SessionCompactorTruncate, KeepsEveryResultOfTheLatestRoundAndNamesTheirSpills) {
    std::vector<ChatMessage> list{msg(ChatRole::System, "s"), msg(ChatRole::User, "old question"),
                                  msg(ChatRole::Assistant, std::string(400, 'o')), msg(ChatRole::User, "do it"),
                                  msg(ChatRole::Assistant, "")};
    std::vector<ToolCall> calls;
    for (int i = 0; i < 3; ++i) {
        calls.push_back(ToolCall{"c" + std::to_string(i), "function", "run", "{}", std::nullopt});
    }
    list.back().tool_calls = calls;
    // The spill id comes after 3000 bytes of output, beyond the point of the cut. It has to be
    // read from the full text and repeated in the notice, or the shortened result would no longer
    // name it.
    const std::string spilled = R"({"output":")" + std::string(3000, 'a') + R"(","spillId":"spill_7","success":true})";
    for (const std::string& content : {std::string("small"), spilled, std::string(3000, 'b')}) {
        list.push_back(msg(ChatRole::Tool, content));
    }
    // Each of the two long results costs over 750 tokens, so either one alone would exceed this
    // budget.
    const auto out = SessionCompactor::truncate_to_token_budget(list, 600);
    ASSERT_TRUE(out.has_value());
    // The system message, "do it", the assistant message with its calls and three results. The old
    // question and its answer are gone.
    ASSERT_EQ(out->size(), 6u);
    EXPECT_EQ((*out)[1].content, "do it");
    EXPECT_EQ((*out)[2], list[4]);
    EXPECT_EQ((*out)[3], list[5]);
    EXPECT_TRUE((*out)[4].content.starts_with(R"({"output":"aaa)"));
    EXPECT_TRUE((*out)[4].content.ends_with(" bytes omitted] spillId 'spill_7'")) << (*out)[4].content;
    EXPECT_TRUE((*out)[5].content.starts_with("bbb"));
    // Without a spill id in the content, the notice ends at its bracket.
    EXPECT_TRUE((*out)[5].content.ends_with(" bytes omitted]")) << (*out)[5].content;
    EXPECT_LE(dz::core::estimate_tokens(*out), 600u);
}

TEST(SessionCompactorTruncate, ARoundThatCannotFitEvenShortenedFails) {
    std::vector<ChatMessage> list{msg(ChatRole::System, "s"), msg(ChatRole::User, "go"), msg(ChatRole::Assistant, "")};
    std::vector<ToolCall> calls;
    for (int i = 0; i < 50; ++i) {
        calls.push_back(
            ToolCall{"c" + std::to_string(i), "function", "write_file", std::string(200, 'x'), std::nullopt});
    }
    list.back().tool_calls = calls;
    for (int i = 0; i < 50; ++i) list.push_back(msg(ChatRole::Tool, "ok"));
    const auto out = SessionCompactor::truncate_to_token_budget(list, 1000);
    // Failure is reported through the error, not as a shortened list. The check is fatal because
    // error() may be read only when there is no value.
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code, dz::core::error_codes::kRoundExceedsContext);
    EXPECT_NE(out.error().message.find("does not fit the context window"), std::string::npos);
}

TEST(SessionCompactorTruncate, PutsACutUserMessageBeforeAnAssistantWindow) {
    std::vector<ChatMessage> list{msg(ChatRole::System, "s"), msg(ChatRole::User, std::string(1000, 'q')),
                                  msg(ChatRole::Assistant, std::string(400, 'a'))};
    list[2].tool_calls = std::vector<ToolCall>{ToolCall{"c1", "function", "run", "{}", std::nullopt}};
    const auto out = *SessionCompactor::truncate_to_token_budget(list, 5 + 150);
    ASSERT_EQ(out.size(), 3u);
    // A window may not open with an assistant message, so the question before it is brought back
    // in shortened form.
    EXPECT_EQ(out[1].role, ChatRole::User);
    EXPECT_FALSE(out[1].tool_calls.has_value());
    // A third of the 150 remaining tokens.
    EXPECT_EQ(out[1].content, std::string(185, 'q') + "...[truncated]");
    EXPECT_EQ(out[2], list[2]);
}

TEST(SessionCompactorTruncate, AnOversizedNewestMessageIsCutAndLosesItsToolCalls) {
    std::vector<ChatMessage> list{msg(ChatRole::User, "first"), msg(ChatRole::User, std::string(5000, 'x'))};
    // An empty but present list is enough here: the check below is on has_value(), so the cut must
    // clear the optional itself.
    list[1].tool_calls = std::vector<ToolCall>{};
    const auto out = *SessionCompactor::truncate_to_token_budget(list, 100);
    ASSERT_EQ(out.size(), 1u);
    // 100 tokens less 4 leave 96, or 384 bytes; less 15 for the cut gives 369. "first" is dropped,
    // as the newest message uses up the budget.
    EXPECT_EQ(out[0].content, std::string(369, 'x') + "...[truncated]");
    EXPECT_FALSE(out[0].tool_calls.has_value());
}

TEST(SessionCompactorTruncate, WithoutAUserMessageNothingButSystemRemains) {
    const std::vector<ChatMessage> list{msg(ChatRole::System, "s"), msg(ChatRole::Assistant, std::string(2000, 'a')),
                                        msg(ChatRole::Assistant, "short")};
    // "short" costs only 6 tokens, so space is not what removes it. With no user message to open
    // the window, the assistant messages cannot stay.
    const auto out = *SessionCompactor::truncate_to_token_budget(list, 10);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].role, ChatRole::System);
}

TEST(SessionCompactorTruncate, LeavesSixtyFourTokensBelowTheSystemMessages) {
    const std::vector<ChatMessage> list{msg(ChatRole::System, std::string(4000, 's')), msg(ChatRole::User, "older"),
                                        msg(ChatRole::User, std::string(220, 'u'))};
    // The system message costs 1004 tokens by itself and is never cut, so the budget is not a hard
    // ceiling: 64 tokens are granted for the conversation regardless.
    const auto out = *SessionCompactor::truncate_to_token_budget(list, 10);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].content.size(), 4000u);
    // 64 remaining: the 59-token message fits, "older" (6 more) does not.
    EXPECT_EQ(out[1].content, std::string(220, 'u'));
}

} // namespace
