/*
 * Keeps a bounded map of facts and renders it for search results and for the prompt envelope.
 * Saving and restoring both cut fields to the byte limit before a fact enters the map, so the map
 * key equals the stored fact's key. Searching and the envelope go through the same key-sorted
 * view, which hides the map's hash order. Redaction happens only while the envelope is built;
 * stored facts and search results keep their original text.
 */
#include "domain/memory.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "plumbing/json/writer.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/unicode_case.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain {

namespace {

using types::MemoryFact;

// The cut can fall short of the limit: 2047 ASCII bytes followed by a two-byte character keep only
// the 2047.
std::string cut_field(std::string_view text) {
    return std::string(plumbing::utf8::truncate_to_bytes(text, kMaxMemoryFieldBytes));
}

MemoryFact cut_fact(const MemoryFact& fact) {
    return MemoryFact{cut_field(fact.key), cut_field(fact.value), cut_field(fact.category), fact.timestamp};
}

// One fact as a member of the envelope's "memories" array: keys in byte order.
std::string fact_json(const MemoryFact& fact, SecretRedactor redact) {
    std::string out = "{\"category\":";
    // Redaction runs before quoting, so whatever the redactor puts in is escaped too and the JSON
    // stays well formed.
    plumbing::json::append_quoted(out, redact(fact.category));
    out += ",\"key\":";
    plumbing::json::append_quoted(out, redact(fact.key));
    out += ",\"timestamp\":";
    out += std::to_string(fact.timestamp);
    out += ",\"value\":";
    plumbing::json::append_quoted(out, redact(fact.value));
    out += '}';
    return out;
}

// The pointers refer to facts inside the map, so they hold only until a fact is erased or the map
// is cleared. Keys are unique, so the order is fully determined.
std::vector<const MemoryFact*> sorted_by_key(const std::unordered_map<std::string, MemoryFact>& facts) {
    std::vector<const MemoryFact*> sorted;
    sorted.reserve(facts.size());
    for (const auto& [key, fact] : facts) sorted.push_back(&fact);
    std::sort(sorted.begin(), sorted.end(), [](const MemoryFact* a, const MemoryFact* b) { return a->key < b->key; });
    return sorted;
}

} // namespace

std::string redact_secrets(std::string_view text) { return plumbing::DeterministicSecretRedactor::redact(text); }

MemoryStore::MemoryStore(plumbing::EpochClock clock) : clock_(std::move(clock)) {}

// Leaves at most 127 facts, so one insertion cannot pass 128. The map is never empty inside the
// loop, so there is always an oldest fact to erase.
void MemoryStore::evict_oldest_until_room() {
    while (facts_.size() >= kMaxMemoryFacts) {
        // Equal stamps are common (several saves in one millisecond); the smaller key goes
        // first so that eviction does not depend on the map's iteration order.
        auto oldest = std::min_element(facts_.begin(), facts_.end(), [](const auto& a, const auto& b) {
            return std::tie(a.second.timestamp, a.first) < std::tie(b.second.timestamp, b.first);
        });
        facts_.erase(oldest);
    }
}

MemoryFact MemoryStore::save_memory(std::string_view key, std::string_view value, std::string_view category) {
    MemoryFact fact{cut_field(key), cut_field(value), cut_field(category), 0};
    // The lookup uses the cut key, so two long keys that agree up to the cut are one fact.
    // Replacing a fact does not grow the map and therefore evicts nothing.
    if (!facts_.contains(fact.key)) evict_oldest_until_room();
    fact.timestamp = clock_();
    facts_.insert_or_assign(fact.key, fact);
    return fact;
}

std::vector<MemoryFact> MemoryStore::search_memories(std::string_view query) const {
    const std::string needle = plumbing::unicode_case::to_lower(plumbing::utf8::trim(query));
    std::vector<MemoryFact> matches;
    for (const MemoryFact* fact : sorted_by_key(facts_)) {
        // Each field is tested alone, so a query cannot match across the end of one field and the
        // start of the next.
        const auto contains = [&](const std::string& field) {
            return plumbing::unicode_case::to_lower(field).find(needle) != std::string::npos;
        };
        if (needle.empty() || contains(fact->key) || contains(fact->value) || contains(fact->category)) {
            matches.push_back(*fact);
        }
    }
    return matches;
}

// The key is compared as given, without the cut, so pass the key of the fact that saving returned.
bool MemoryStore::remove_memory(std::string_view key) { return facts_.erase(std::string(key)) > 0; }

void MemoryStore::restore_memories(const std::vector<MemoryFact>& facts) {
    facts_.clear();
    // The limit counts list entries before duplicates merge: if two of the first 128 repeat
    // earlier keys, 126 facts remain and entry 129 is still not read.
    const std::size_t count = std::min(facts.size(), kMaxMemoryFacts);
    for (std::size_t i = 0; i < count; ++i) {
        MemoryFact fact = cut_fact(facts[i]);
        // Copied out first, because the next call moves the whole fact, its key included.
        std::string key = fact.key;
        facts_.insert_or_assign(std::move(key), std::move(fact));
    }
}

std::optional<std::string> MemoryStore::format_memory_envelope(SecretRedactor redact) const {
    if (facts_.empty()) return std::nullopt;

    static constexpr std::string_view kHead = "{\"memories\":[";
    static const std::string kTail = [] {
        std::string tail = "],\"trust\":";
        plumbing::json::append_quoted(tail, kMemoryEnvelopeTrust);
        tail += '}';
        return tail;
    }();

    // The JSON of the first n facts is head, n members, n - 1 commas and tail, so its size
    // grows with n: the envelope keeps the facts before the first one that overflows.
    // Each fact is redacted and serialised once, and only until the limit is passed.
    std::vector<std::string> members;
    // Starts at 70 bytes, 13 for the head and 57 for the tail. Two members of 100 bytes bring it
    // to 170, then to 271 with the comma.
    std::size_t total = kHead.size() + kTail.size();
    for (const MemoryFact* fact : sorted_by_key(facts_)) {
        std::string member = fact_json(*fact, redact);
        const std::size_t grown = total + member.size() + (members.empty() ? 0 : 1);
        // A total of exactly the limit still fits. The loop stops here instead of trying later,
        // smaller facts, so the envelope holds an unbroken run of the smallest keys.
        if (!members.empty() && grown > kMemoryEnvelopeMaxJsonBytes) break;
        total = grown;
        members.push_back(std::move(member));
    }

    std::string out;
    // The exact final size: the tag, one line feed and the JSON. The tag line does not count
    // towards the JSON limit.
    out.reserve(kMemoryEnvelopeTag.size() + 1 + total);
    out += kMemoryEnvelopeTag;
    out += '\n';
    out += kHead;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        out += members[i];
    }
    out += kTail;
    return out;
}

} // namespace dz::domain
