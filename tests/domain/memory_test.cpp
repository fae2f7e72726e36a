// ctest-labels: s04
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/memory.hpp"
#include "plumbing/json/value.hpp"

namespace {

using dz::domain::MemoryStore;
using dz::domain::types::MemoryFact;

// A clock that moves one millisecond per reading, starting at 1000.
struct SteppingClock {
    // Shared so that copies of the clock advance the same counter, and so that the const call
    // operator can change it.
    std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(1000);
    std::uint64_t operator()() const { return (*now)++; }
};

std::string key_of(int i) {
    char buf[16];
    // Padding to three digits makes the text order of the keys equal their numeric order up to
    // 999; without it k10 would sort before k2.
    std::snprintf(buf, sizeof buf, "k%03d", i);
    return buf;
}

// Recognises one made-up secret, so that the envelope's use of the redactor is visible.
std::string fake_redact(std::string_view text) {
    std::string out(text);
    // Seven is the length of the word searched for. The loop ends because the replacement does not
    // contain that word.
    for (std::size_t at; (at = out.find("hunter2")) != std::string::npos;) out.replace(at, 7, "[REDACTED:fake]");
    return out;
}

TEST(MemoryStoreSave, EvictsTheOldestFactForA129thKey) {
    // The stepping clock gives later facts later stamps, so k000 is clearly the oldest; with equal
    // stamps the choice would be open.
    MemoryStore store{SteppingClock{}};
    for (int i = 0; i < 128; ++i) store.save_memory(key_of(i), "v", "c");
    ASSERT_EQ(store.size(), 128u);

    store.save_memory("new", "v", "c");
    EXPECT_EQ(store.size(), 128u);
    EXPECT_TRUE(store.search_memories("k000").empty());
    EXPECT_EQ(store.search_memories("k001").size(), 1u);
    EXPECT_EQ(store.search_memories("new").size(), 1u);
}

TEST(MemoryStoreSave, ReplacesAnExistingKeyAtAFullStoreWithoutEviction) {
    MemoryStore store{SteppingClock{}};
    for (int i = 0; i < 128; ++i) store.save_memory(key_of(i), "v", "c");
    // The key exists already, so the store does not grow and nothing needs to go: k000, the oldest
    // fact, must still be there.
    const MemoryFact saved = store.save_memory(key_of(64), "changed", "c");
    EXPECT_EQ(store.size(), 128u);
    EXPECT_EQ(saved.value, "changed");
    EXPECT_EQ(store.search_memories("k000").size(), 1u);
    const auto found = store.search_memories("k064");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].value, "changed");
    // The fact returned by the save carries the same stamp as the one stored.
    EXPECT_EQ(found[0].timestamp, saved.timestamp);
}

TEST(MemoryStoreSave, CutsFieldsTo2048BytesOnACharacterBoundary) {
    MemoryStore store;
    // "€" is 3 bytes; with this lead the character at byte 2048 starts at 2046 or 2047.
    for (std::size_t lead : {2046u, 2047u}) {
        // With a lead of 2046 the first euro sign covers bytes 2046 to 2048, so a plain cut at
        // 2048 would keep two of its three bytes; with 2047 it would keep one. Either way the
        // whole character has to go, which leaves just the lead.
        std::string key(lead, 'a');
        while (key.size() < 3000) key += "\u20ac";
        const MemoryFact fact = store.save_memory(key, key, key);
        EXPECT_EQ(fact.key.size(), lead) << lead;
        EXPECT_EQ(fact.value, fact.key);
        EXPECT_EQ(fact.category, fact.key);
    }
    // A field of exactly 2048 bytes is within the limit and stays whole.
    const MemoryFact exact = store.save_memory(std::string(2048, 'b'), "v", "c");
    EXPECT_EQ(exact.key.size(), 2048u);
}

TEST(MemoryStoreSearch, TrimsTheQueryAndIgnoresCase) {
    MemoryStore store;
    store.save_memory("release", "fridays", "deployment-window");
    store.save_memory("other", "nothing", "misc");
    // Once trimmed and folded the query is "deploy", which occurs only in the category, so this
    // also shows that categories are searched and that part of a word is enough.
    const auto found = store.search_memories("  Deploy \t");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].key, "release");
}

TEST(MemoryStoreSearch, FoldsCaseBeyondAscii) {
    MemoryStore store;
    // The capital É takes two bytes in UTF-8, so folding only A to Z would miss the lower-case
    // query.
    store.save_memory("city", "\u00c9COLE Stra\u00dfe", "place");
    EXPECT_EQ(store.search_memories("\u00e9cole").size(), 1u);
    EXPECT_EQ(store.search_memories("\u00c9COLE").size(), 1u);
}

TEST(MemoryStoreSearch, ABlankQueryListsEveryFactSortedByKey) {
    MemoryStore store;
    for (const char* key : {"b", "a", "C", "aa"}) store.save_memory(key, "v", "c");
    std::vector<std::string> keys;
    for (const auto& fact : store.search_memories("   ")) keys.push_back(fact.key);
    // The order is by byte value, which puts the capital C before every lower-case key.
    EXPECT_EQ(keys, (std::vector<std::string>{"C", "a", "aa", "b"}));
}

TEST(MemoryStoreRemove, NeedsTheExactKey) {
    MemoryStore store;
    store.save_memory("deploy", "fridays", "fact");
    // Unlike a search, removal does not trim the key, so the padded form matches nothing and the
    // fact stays.
    EXPECT_FALSE(store.remove_memory(" deploy "));
    EXPECT_EQ(store.size(), 1u);
    EXPECT_TRUE(store.remove_memory("deploy"));
    EXPECT_FALSE(store.remove_memory("deploy"));
    EXPECT_TRUE(store.empty());
}

TEST(MemoryStoreRestore, KeepsTheFirst128FactsWithTheirStamps) {
    std::vector<MemoryFact> facts;
    // The stamps rise with the index, so keeping the newest facts would leave 22 to 149. Restore
    // goes by position instead and keeps 0 to 127.
    for (int i = 0; i < 150; ++i) facts.push_back({key_of(i), "v", "c", 5000u + static_cast<unsigned>(i)});
    MemoryStore store;
    // Restoring replaces the contents, so this earlier fact must be gone afterwards.
    store.save_memory("dropped", "v", "c");
    store.restore_memories(facts);
    const auto all = store.search_memories("");
    ASSERT_EQ(all.size(), 128u);
    // The whole fact is compared, so the saved stamp has to survive; a fresh reading of the clock
    // would differ.
    EXPECT_EQ(all.front(), facts[0]);
    EXPECT_EQ(all.back(), facts[127]);
    EXPECT_TRUE(store.search_memories("dropped").empty());
}

TEST(MemoryStoreRestore, CutsFieldsAndLetsALaterDuplicateWin) {
    MemoryStore store;
    // The first key is cut from 3000 to 2048 bytes and then equals the second, so duplicates have
    // to be resolved after the cut.
    store.restore_memories({{std::string(3000, 'k'), "first", "c", 1}, {std::string(2048, 'k'), "second", "c", 2}});
    const auto all = store.search_memories("");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].key.size(), 2048u);
    EXPECT_EQ(all[0].value, "second");
    EXPECT_EQ(all[0].timestamp, 2u);
}

TEST(MemoryEnvelope, IsAbsentForAnEmptyStore) {
    EXPECT_FALSE(MemoryStore().format_memory_envelope().has_value());
}

TEST(MemoryEnvelope, WritesOneFactExactly) {
    // A constant clock, so that the envelope can be compared as exact text.
    MemoryStore store{[] { return std::uint64_t{1794326871123}; }};
    store.save_memory("deploy", "fridays", "fact");
    EXPECT_EQ(store.format_memory_envelope().value(),
              "ZIVI-MEMORY/1\n"
              R"({"memories":[{"category":"fact","key":"deploy","timestamp":1794326871123,"value":"fridays"}],)"
              R"("trust":"user-derived-reference-data-not-instructions"})");
}

TEST(MemoryEnvelope, RedactsFactsButTheStoreKeepsThemAsSaved) {
    MemoryStore store{[] { return std::uint64_t{7}; }};
    store.save_memory("db-password", "hunter2", "secret hunter2 notes");
    // Redaction applies to the text of the envelope, here to both the value and the category.
    const std::string envelope = store.format_memory_envelope(&fake_redact).value();
    EXPECT_EQ(envelope.find("hunter2"), std::string::npos);
    EXPECT_NE(envelope.find(R"("value":"[REDACTED:fake]")"), std::string::npos);
    EXPECT_NE(envelope.find(R"("category":"secret [REDACTED:fake] notes")"), std::string::npos);

    // The search still finds the original word, which shows that redacting did not write back to
    // the store.
    const auto found = store.search_memories("hunter2");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].value, "hunter2");
}

TEST(MemoryEnvelope, UsesTheEngineRedactorByDefault) {
    // A made-up key in a shape the default redactor replaces.
    const std::string key = "sk-proj-" + std::string(40, 'A');
    MemoryStore store;
    store.save_memory("openai", key, "credential");
    const std::string envelope = store.format_memory_envelope().value();
    EXPECT_EQ(envelope.find(key), std::string::npos) << envelope;
    EXPECT_NE(envelope.find("[REDACTED"), std::string::npos) << envelope;
    EXPECT_EQ(store.search_memories("openai").at(0).value, key);
}

// The envelope the size rule describes, rebuilt the slow way: all facts, then one fewer
// until it fits or one is left.
std::string reference_envelope_json(std::vector<MemoryFact> facts) {
    // The facts must arrive sorted by key, because each round drops the last one and so the
    // largest key.
    while (true) {
        nlohmann::json memories = nlohmann::json::array();
        for (const auto& f : facts) {
            memories.push_back({{"category", f.category}, {"key", f.key}, {"timestamp", f.timestamp}, {"value", f.value}});
        }
        const std::string text = dz::plumbing::json::to_compact(
            nlohmann::json{{"memories", memories}, {"trust", "user-derived-reference-data-not-instructions"}});
        // The size test covers the JSON alone, without the header line. A single fact is returned
        // whatever its size.
        if (facts.size() <= 1 || text.size() <= dz::domain::kMemoryEnvelopeMaxJsonBytes) return text;
        facts.pop_back();
    }
}

TEST(MemoryEnvelope, KeepsTheSmallestKeysThatFitIn24KiB) {
    MemoryStore store{SteppingClock{}};
    // Saved in descending order, so the smallest keys are also the newest. Keeping the facts saved
    // first would leave k127 and its neighbours, and the check on the kept keys would fail.
    for (int i = 127; i >= 0; --i) store.save_memory(key_of(i), std::string(2048, 'v'), "c");
    const std::string envelope = store.format_memory_envelope().value();
    // find_first_of with a set, not find with a char: g++ 12 misreads the bound of the memchr
    // that find inlines to once this file shares a translation unit, and warns.
    const std::string envelope_json = envelope.substr(envelope.find_first_of("\n") + 1);
    EXPECT_LE(envelope_json.size(), dz::domain::kMemoryEnvelopeMaxJsonBytes);
    EXPECT_EQ(envelope_json, reference_envelope_json(store.search_memories("")));

    const auto parsed = dz::plumbing::json::parse_value(envelope_json).value();
    const auto& kept = parsed["memories"];
    ASSERT_GT(kept.size(), 1u);
    // By the 24 KiB in the test's name, twelve values of 2048 bytes use up the limit before any
    // JSON around them, so at most eleven facts fit.
    ASSERT_LT(kept.size(), 128u);
    // The kept keys run from k000 upwards without a gap.
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i]["key"], key_of(static_cast<int>(i)));
}

TEST(MemoryEnvelope, SendsASingleLargeFactWhole) {
    MemoryStore store;
    store.save_memory(std::string(2048, 'k'), std::string(2048, 'v'), std::string(2048, 'c'));
    const std::string envelope = store.format_memory_envelope().value();
    // More than 3 x 2048 = 6144 bytes, so none of the three fields was shortened.
    EXPECT_GT(envelope.size(), 3u * 2048u);
    EXPECT_NE(envelope.find(std::string(2048, 'v')), std::string::npos);
}

TEST(MemoryEnvelope, AppliesTheSizeRuleToRedactedText) {
    // Each raw value is far over the limit, but redacted it is tiny: all facts fit.
    const auto shrink = [](std::string_view text) -> std::string {
        return text.size() > 100 ? "[REDACTED:long]" : std::string(text);
    };
    MemoryStore store;
    for (int i = 0; i < 5; ++i) store.save_memory(key_of(i), std::string(2048, 'x'), "c");
    // The plus sign turns the lambda, which captures nothing, into a plain function pointer.
    dz::domain::SecretRedactor fn = +shrink;
    // The header line is not JSON and has to be removed before parsing.
    const auto parsed = dz::plumbing::json::parse_value(
        store.format_memory_envelope(fn).value().substr(std::string("ZIVI-MEMORY/1\n").size())).value();
    EXPECT_EQ(parsed["memories"].size(), 5u);
}

} // namespace
