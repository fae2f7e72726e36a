/*
 * Serves the memory editor by running one small function per method over the engine's memory
 * store. The shared wrapper picks the conversation, takes the memory lock, runs the function and
 * writes its result as one output line after the lock is released. The conversation only labels
 * the answer; the same store is used whichever one is named. Entries leave with shortened texts
 * but with digests of the full ones, and those digests are what a client can send back to name a
 * fact.
 */
#include "ui/worker/memory_methods.hpp"

#include <mutex>

#include "domain/memory.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/utf8.hpp"
#include "ui/checked_reads/rpc_read_path.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using domain::types::MemoryFact;
using nlohmann::json;
namespace pj = plumbing::json;

using pj::string_member_or;

// The first fact, in search order, whose entry id or exact key is `id`.
std::optional<MemoryFact> locate_fact(const domain::MemoryStore& store, std::string_view id) {
    // Accepting the digest matters for long keys: an entry shows its key cut to 160 characters,
    // which would no longer equal the stored key, while the digest is taken over the whole key.
    for (auto& fact : store.search_memories("")) {
        if (fact.key == id || checked_reads::sha256_bytes_hex(fact.key) == id) return std::move(fact);
    }
    return std::nullopt;
}

// One page of the matches for `query`. With 120 matches, offset 50 returns 50 entries and `more`
// is true, as 100 < 120; offset 100 returns the last 20 and `more` is false. A missing or unusable
// offset counts as 0.
json memory_page(const json& params, const domain::MemoryStore& store, json conversation) {
    const std::string query = string_member_or(params, "query", "");
    const std::uint64_t offset = pj::non_negative_integer(pj::member(params, "offset")).value_or(0);
    const auto matches = store.search_memories(query);
    json entries = json::array();
    // The comparison is done in 64 bits before the cast, and an offset past the end starts the
    // loop at the end, giving an empty page.
    for (std::size_t i = offset < matches.size() ? static_cast<std::size_t>(offset)
                                                 : matches.size();
         i < matches.size() && entries.size() < kMemoryPageSize; ++i) {
        entries.push_back(build_memory_entry(matches[i]));
    }
    const bool more = offset + entries.size() < matches.size();
    return json{{"conversation", std::move(conversation)},
                {"entries", std::move(entries)},
                {"offset", offset},
                {"total", matches.size()},
                {"more", more},
                {"limited", false}};
}

// The threat list as the refusal quotes it: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& threats) {
    std::string list = "[";
    for (std::size_t i = 0; i < threats.size(); ++i) {
        if (i > 0) list += ", ";
        list += '"';
        for (const char c : threats[i]) {
            // Quotes and backslashes get a backslash, so a threat name that contains a quote
            // cannot appear to end its item early.
            if (c == '"' || c == '\\') list += '\\';
            list += c;
        }
        list += '"';
    }
    return list + "]";
}

// Scans first and saves afterwards, so a refused write leaves the store as it was. The key is
// trimmed before the scan; value and category are scanned and saved as received.
json memory_saved(const json& params, domain::MemoryStore& store, json conversation) {
    const std::string key(plumbing::utf8::trim(string_member_or(params, "key", "fact")));
    const std::string value = string_member_or(params, "value", "");
    const std::string category = string_member_or(params, "category", "fact");
    // Every field reaches the model's prompt inside the memory envelope, so each is scanned.
    std::vector<std::string> threats;
    for (const std::string* field : {&key, &value, &category}) {
        for (auto& threat : plumbing::SafetyPolicy::scan_for_threats(*field, "all")) {
            // A threat found in several fields is listed once, in the order of its first
            // appearance.
            if (std::ranges::find(threats, threat) == threats.end())
                threats.push_back(std::move(threat));
        }
    }
    if (!threats.empty()) {
        return json{
            {"saved", false},
            {"conversation", std::move(conversation)},
            {"error", "Blocked memory write containing security threats: " + quoted_list(threats)}};
    }
    // Measured in bytes on the fields handed to the store, not on the fact it returns. A field of
    // exactly the limit does not set the flag.
    const bool truncated = key.size() > domain::kMaxMemoryFieldBytes ||
                           value.size() > domain::kMaxMemoryFieldBytes ||
                           category.size() > domain::kMaxMemoryFieldBytes;
    const MemoryFact stored = store.save_memory(key, value, category);
    return json{{"saved", true},
                {"conversation", std::move(conversation)},
                {"entry", build_memory_entry(stored)},
                {"truncated", truncated}};
}

} // namespace

// The id depends on the key alone, so it survives a change of value. The revision covers the full
// value, the category and the timestamp, so it also changes for an edit beyond the visible part:
// of a 10000-character value, the entry carries 8000 characters and a preview of 120.
json build_memory_entry(const MemoryFact& fact) {
    using plumbing::utf8::truncate_to_chars;
    return json{{"id", checked_reads::sha256_bytes_hex(fact.key)},
                {"revision", checked_reads::sha256_bytes_hex(fact.key + ":" + fact.value + ":" + fact.category +
                                              ":" + std::to_string(fact.timestamp))},
                {"key", truncate_to_chars(fact.key, kMemoryKeyCharacters)},
                {"category", fact.category},
                {"preview", truncate_to_chars(fact.value, kMemoryPreviewCharacters)},
                {"value", truncate_to_chars(fact.value, kMemoryValueCharacters)},
                {"editable", true},
                {"updatedAt", static_cast<double>(fact.timestamp)}};
}

namespace {

// Answers a memory method with `body`'s result: over the store under the engine's memory
// lock, for the conversation the request names, else the current one.
template <typename Body>
void answer_memory(const WorkerRequest& request, WorkerHandles& handles, Body body) {
    // The current conversation is copied out before the memory lock is taken, so the shared state
    // is not consulted while the store is locked. An empty name in the request counts as none.
    const std::string current =
        handles.state->with([](WorkerSharedState& state) { return state.current_conversation; });
    const std::string* given = pj::non_empty_string_of(pj::member(request.params, "conversation"));
    json conversation = given != nullptr ? *given : current;
    auto& shared = *handles.engine->memory();
    json result;
    {
        std::lock_guard lock(shared.mutex);
        result = body(request.params, shared.store, std::move(conversation));
    }
    // Written after the lock's scope has ended, so slow output does not keep others from the
    // store.
    emit_jsonl_line(*handles.out, response_result(request.id, std::move(result)));
}

} // namespace

void memory_list(const WorkerRequest& request, WorkerHandles& handles) { answer_memory(request, handles, memory_page); }

void memory_read(const WorkerRequest& request, WorkerHandles& handles) {
    answer_memory(request, handles, [](const json& params, domain::MemoryStore& store, json conversation) {
        const std::string id = string_member_or(params, "id", "");
        // When nothing matches, the reply is still a normal result: `found` is false, the
        // requested id is repeated and `entry` is null.
        if (auto fact = locate_fact(store, id)) {
            return json{{"found", true}, {"conversation", std::move(conversation)}, {"entry", build_memory_entry(*fact)}};
        }
        return json{{"found", false}, {"conversation", std::move(conversation)}, {"id", id}, {"entry", nullptr}};
    });
}

// Scan and save share one hold of the memory lock, and a refusal goes out as an ordinary result
// with `saved` false.
void memory_write(const WorkerRequest& request, WorkerHandles& handles) { answer_memory(request, handles, memory_saved); }

void memory_remove(const WorkerRequest& request, WorkerHandles& handles) {
    answer_memory(request, handles, [](const json& params, domain::MemoryStore& store, json conversation) {
        // Removal goes by the key of the fact found, since the request may have sent a digest.
        // Search and removal happen under the same lock, so the fact cannot change in between. An
        // id that matches nothing removes nothing and gets the same reply.
        if (auto fact = locate_fact(store, string_member_or(params, "id", ""))) store.remove_memory(fact->key);
        return json{{"saved", true}, {"conversation", std::move(conversation)}};
    });
}

} // namespace dz::ui::worker
