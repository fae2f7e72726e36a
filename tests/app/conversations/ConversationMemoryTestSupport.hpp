/*
 * Drives a conversation memory state without an engine and builds the JSON entries and replies it
 * expects. A test calls the state, which sends its request through the function given in `make()`;
 * the request is then recorded until `reply`, `replyLast` or `failLast` answers it, or answered at
 * once by `answer`. `browse` runs the usual sequence of a page reply followed by the read of its
 * first entry. Replies carry the harness's current `conversation`, so changing that name needs a
 * new `make()` to keep state and replies in step.
 */
#pragma once
// A conversation memory editor state over a recording request function: each request waits
// until the test answers it, unless `answer` is set to answer inside the call.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/conversations/ConversationMemoryModel.hpp"
#include "RecordingRequests.hpp"

namespace vaveviv::testing {

using vaveviv::core::Completion;
using vaveviv::core::ConversationMemoryEntry;
using vaveviv::core::ConversationMemoryState;
using vaveviv::core::Json;
using vaveviv::core::RequestResult;

// A 64-character identifier made from `seed`.
inline std::string memoryId(int seed, char fill = 'a') {
    // Seed 12 gives "12" and 62 fill characters. The fill should not be a digit: with '1', seeds 1
    // and 11 would give the same text.
    auto text = std::to_string(seed);
    return text + std::string(64 - text.size(), fill);
}

inline Json memoryEntry(int seed, const std::string& key, const std::string& value,
                        bool editable = true, const std::string& category = "fact") {
    // The revision depends on the seed alone, so two entries with the same seed and different
    // values share both identifier and revision.
    return Json{{"id", memoryId(seed)}, {"revision", memoryId(seed, 'r')}, {"key", key},
                {"category", category}, {"preview", value.substr(0, 40)},  {"value", value},
                {"editable", editable}, {"updatedAt", 1700000000000.0}};
}

struct MemoryHarness {
    using Sent = RecordingRequests<MethodRequest>::Sent;
    std::string conversation = "conv-1";
    RecordingRequests<MethodRequest> sent;
    bool available = true;
    bool writable = true;
    int changes = 0;
    // When set, answers each request inside the call.
    std::function<RequestResult(const std::string&, const Json&)> answer;
    std::shared_ptr<ConversationMemoryState> state;

    MemoryHarness() { make(); }
    // The functions given to the state hold `this`, so a copy would have a state that still talks
    // to the first harness.
    MemoryHarness(const MemoryHarness&) = delete;
    MemoryHarness& operator=(const MemoryHarness&) = delete;

    void make() {
        state = ConversationMemoryState::create(
            conversation,
            [this](const std::string& method, Json params, Completion completion) {
                // An answer given here completes before the request call returns, and the request
                // is not recorded, so `last()` does not see it.
                if (answer) {
                    auto result = answer(method, params);
                    completion(std::move(result));
                    return;
                }
                sent.send({method, std::move(params)}, std::move(completion));
            },
            [this] { return available; }, [this] { return writable; });
        // Set after creation, so only later changes count; calling `make()` again does not reset
        // the counter.
        state->onChange = [this] { ++changes; };
    }
    const Sent& last() const { return sent.back(); }
    void reply(std::size_t index, Json result) { sent.answer(&sent.at(index), std::move(result)); }
    void replyLast(Json result) { sent.answerLast(std::move(result)); }
    void failLast(const std::string& text) { sent.failLast(core::RuntimeFailure{text, false, {}}); }
    Json page(std::vector<Json> entries, std::int64_t offset = 0,
              std::optional<std::int64_t> total = std::nullopt, bool more = false,
              bool limited = false) const {
        // Taken first, because `entries` is moved into the reply before the total is worked out.
        const auto count = static_cast<std::int64_t>(entries.size());
        return Json{{"conversation", conversation},
                    {"entries", std::move(entries)},
                    {"offset", offset},
                    {"total", total.value_or(count)},
                    {"more", more},
                    {"limited", limited}};
    }
    Json readReply(const Json& entry) const {
        return Json{{"conversation", conversation}, {"found", true}, {"entry", entry}};
    }
    // The first page with `entries` listed and the first one opened.
    void browse(std::vector<Json> entries) {
        state->load(std::nullopt, 0, std::nullopt);
        // Copied before the list is moved away. For an empty page it stays null, and no read is
        // answered.
        const auto first = entries.empty() ? Json() : entries.front();
        replyLast(page(std::move(entries)));
        if (!first.is_null()) replyLast(readReply(first));
    }
};

} // namespace vaveviv::testing
