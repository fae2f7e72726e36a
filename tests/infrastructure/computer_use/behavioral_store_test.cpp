// ctest-labels: s15
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/computer_use/behavioral_store.hpp"

namespace {

using dz::infrastructure::BehavioralKnowledgeStore;
using dz::infrastructure::memory_safe_text;
using dz::domain::types::BehavioralProcedure;

// Exercises a store that learns which UI targets respond: its seeds, lookups, updates from
// recorded outcomes, publishing to memory, eviction and state comparison. Recorder plays the
// memory side and keeps what the store publishes as Saved entries, while fixed_clock makes the
// time stamps predictable. Outcomes build on one another within a test, so counts and confidence
// depend on the order and number of the calls before them.
struct Saved {
    std::string key, value, category;
};

struct Recorder {
    std::vector<Saved> saved;
    dz::domain::interfaces::MemorySaver saver() {
        // The lambda holds a pointer to this Recorder, so the Recorder has to stay in place and
        // outlive the store that was given the saver.
        return [this](const std::string& k, const std::string& v, const std::string& c) { saved.push_back({k, v, c}); };
    }
};

std::uint64_t fixed_clock() { return 1700000000000; }

// Keeps the order in which the store lists its patterns, so comparing the result checks the order
// as well as the content.
std::vector<std::string> keys_of(const BehavioralKnowledgeStore& store) {
    std::vector<std::string> out;
    for (const auto& p : store.list_patterns()) out.push_back(p.pattern_id);
    return out;
}

TEST(BehavioralStore, SeedsInKeyOrder) {
    const BehavioralKnowledgeStore store;
    EXPECT_EQ(keys_of(store), (std::vector<std::string>{"close_modal", "flight_verify", "nav_link", "search_bar",
                                                        "submit_btn", "swarm_engage", "terminal_stdin"}));
    EXPECT_EQ(store.list_patterns()[0].recommended_modality, "click");  // set, not derived ("key")
    EXPECT_EQ(store.list_patterns()[0].confidence, 0.9f);
    const auto procedures = store.list_procedures();
    ASSERT_EQ(procedures.size(), 3u);
    EXPECT_EQ(procedures[0].procedure_id, "proc_dismiss_modal_and_retry");
    EXPECT_EQ(store.current_layout_epoch(), 1u);
}

TEST(BehavioralStore, PatternLookups) {
    const BehavioralKnowledgeStore store;
    // The app matters for the label selector, which finds terminal_stdin from "terminal" but
    // nothing from "Browser". An exact id is found from an unrelated app, a selector may sit
    // inside a longer sentence, and outer blanks are ignored. A blank objective matches nothing.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"terminal", "textarea[label=Terminal Input]", "terminal_stdin"},
        {"Browser", "textarea[label=Terminal Input]", ""},
        {"Anything", "search_bar", "search_bar"},
        {"Anything", "   ", ""},
        {"Anything", "please click button[name=submit] now", "submit_btn"},
        {"Anything", " link ", "nav_link"},
    };
    for (const auto& [app, objective, expected] : cases) {
        const auto found = store.lookup_pattern(app, objective);
        // A miss is turned into an empty string, so one comparison covers both hits and misses.
        EXPECT_EQ(found ? found->pattern_id : "", expected) << app << " / " << objective;
    }
}

TEST(BehavioralStore, ProcedureLookups) {
    const BehavioralKnowledgeStore store;
    // "input field" finds nothing although "type into input field" does, so sharing some words
    // with a goal is not enough.
    const std::pair<std::string, std::string> cases[] = {
        {"Dismiss the blocking modal dialog", "proc_dismiss_modal_and_retry"},
        {"type into input field", "proc_focus_and_type"},
        {"input field", ""},
        {"  ", ""},
    };
    for (const auto& [objective, expected] : cases) {
        const auto found = store.lookup_procedure("Editor", objective);
        EXPECT_EQ(found ? found->procedure_id : "", expected) << objective;
    }
}

TEST(BehavioralStore, LearnsFromOutcomes) {
    // The empty saver means nothing is published; learning has to work without one.
    BehavioralKnowledgeStore store({}, fixed_clock);
    store.record_outcome("btn-ok", "Editor", false, 4);
    store.record_outcome("search-input", "Editor", true, 5);
    store.record_outcome("flight_verify", "Terminal", true, 6);
    const auto patterns = store.list_patterns();
    // On a miss this reports a failure and returns the first pattern, so the test can go on.
    // front() is valid because the store starts with seeds.
    const auto find = [&](std::string_view id, std::string_view app) {
        for (const auto& p : patterns)
            if (p.pattern_id == id && p.app_pattern == app) return p;
        ADD_FAILURE() << id;
        return patterns.front();
    };
    const auto ok = find("btn-ok", "Editor");
    EXPECT_EQ(ok.affordance, "clickable");
    EXPECT_EQ(ok.recommended_modality, "click");
    EXPECT_EQ(std::tie(ok.success_count, ok.failure_count), std::make_tuple(0u, 1u));
    // A new pattern starts at 0.8; a failure takes off 0.15 and a success adds 0.05. The expected
    // value is computed in float as well, so that the exact comparison holds.
    EXPECT_EQ(ok.confidence, 0.8f - 0.15f);
    EXPECT_EQ(ok.provenance_epoch, 4u);
    EXPECT_EQ(ok.last_verified_ms, fixed_clock());
    const auto search = find("search-input", "Editor");
    EXPECT_EQ(search.affordance, "text_input");
    EXPECT_EQ(search.recommended_modality, "type");
    EXPECT_EQ(search.success_count, 1u);
    EXPECT_EQ(search.confidence, 0.85f);
    EXPECT_EQ(find("flight_verify", "VavevivCode").success_count, 1u);  // the seed is not touched
    EXPECT_EQ(find("flight_verify", "Terminal").success_count, 1u);
    // Seven seeds plus three new entries. The outcome for flight_verify in Terminal counts as new
    // because that seed belongs to another app.
    EXPECT_EQ(store.pattern_count(), 10u);
    EXPECT_EQ(store.list_patterns()[0].pattern_id, "btn-ok");  // "Editor::…" sorts before the seeds

    // Ten more steps would lead to 0.65 - 1.5 and 0.85 + 0.5, both out of range; confidence stops
    // at 0.1 below and 1.0 above.
    for (int i = 0; i < 10; ++i) store.record_outcome("btn-ok", "Editor", false, 4);
    for (int i = 0; i < 10; ++i) store.record_outcome("search-input", "Editor", true, 5);
    EXPECT_EQ(store.lookup_pattern("Editor", "btn-ok")->confidence, 0.1f);
    EXPECT_EQ(store.lookup_pattern("Editor", "search-input")->confidence, 1.0f);
}

TEST(BehavioralStore, PublishesProvenPatternsCleaned) {
    Recorder memory;
    BehavioralKnowledgeStore store(memory.saver(), fixed_clock);
    store.record_outcome("search_bar", "Notes", true, 3);  // the seed: 0.95 and two successes
    ASSERT_EQ(memory.saved.size(), 1u);
    // The key names the app the outcome was recorded for, here Notes.
    EXPECT_EQ(memory.saved[0].key, "learned_ui_pattern:Notes:search_bar");
    EXPECT_EQ(memory.saved[0].category, "behavioral_intelligence");

    // Holds a direction override, which is dropped, and a line break, which becomes a space, so
    // the published app name is "Evilapp X". The zero-width space in the target below is dropped
    // too.
    const std::string app = "Evil\u202Eapp\nX";
    store.record_outcome("t\u200Bx", app, true, 7);
    EXPECT_EQ(memory.saved.size(), 1u);  // one success is not proof yet
    store.record_outcome("t\u200Bx", app, true, 8);
    ASSERT_EQ(memory.saved.size(), 2u);
    EXPECT_EQ(memory.saved[1].key, "learned_ui_pattern:Evilapp X:tx");
    // 0.8 plus two float steps of 0.05 lands slightly above 0.9, and the exact digits show in the
    // text, so a change to the arithmetic breaks this line. The members come in alphabetical order
    // because nlohmann::json sorts its objects. The epoch is that of the latest outcome, 8.
    EXPECT_EQ(memory.saved[1].value,
              R"({"affordance":"clickable","app":"Evilapp X","confidence":0.9000000357627869,"modality":"click",)"
              R"("patternId":"tx","provenanceEpoch":8,"successCount":2})");
    EXPECT_EQ(store.lookup_pattern(app, "t\u200Bx")->app_pattern, app);  // the store keeps the original

    const std::string long_target(300, 'a');
    store.record_outcome(long_target, "App", true, 1);
    store.record_outcome(long_target, "App", true, 1);
    ASSERT_EQ(memory.saved.size(), 3u);
    // The id is cut from 300 to 128 characters in the key and in the value alike.
    EXPECT_EQ(memory.saved[2].key, "learned_ui_pattern:App:" + std::string(128, 'a'));
    EXPECT_EQ(nlohmann::json::parse(memory.saved[2].value).at("patternId"), std::string(128, 'a'));
}

TEST(BehavioralStore, MemorySafeText) {
    // Line breaks and control characters become spaces, direction marks vanish, and an invalid
    // byte becomes U+FFFD. The first literal is split after \x7f because a hex escape takes in the
    // hex digits that follow, and "e" is one. The last input has 127 + 2 = 129 bytes, one more
    // than the limit.
    const std::pair<std::string, std::string> cases[] = {
        {"a\u2028b\u2029c\td\x7f" "e\u0085f", "a b c d e f"},
        {"\u202Eright\u200F", "right"},
        {"x\xff", "x\uFFFD"},
        {std::string(127, 'a') + "\u00e9", std::string(127, 'a')},  // no half character at the cut
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(memory_safe_text(in), out);
}

TEST(BehavioralStore, EvictionAndProcedures) {
    BehavioralKnowledgeStore store({}, fixed_clock);
    // 7 seeds + 249 = 256 fills the store to its limit without pushing anything out.
    for (int i = 0; i < 249; ++i) store.record_outcome("t" + std::to_string(i), "A", true, 1);
    EXPECT_EQ(store.pattern_count(), 256u);
    store.record_outcome("one-more", "A", true, 1);
    EXPECT_EQ(store.pattern_count(), 256u);
    // Room was made by dropping a seed, not by refusing the new entry.
    EXPECT_FALSE(store.lookup_pattern("Any", "close_modal"));

    // A known id replaces the old procedure, goal and steps included, so the count stays at 3.
    store.register_procedure(BehavioralProcedure{"proc_focus_and_type", "*", "new goal", {"x:y"}, 1.0, 9});
    EXPECT_EQ(store.list_procedures().size(), 3u);
    EXPECT_EQ(store.lookup_procedure("A", "new goal")->steps, (std::vector<std::string>{"x:y"}));
    for (int i = 0; i < 130; ++i)
        store.register_procedure(
            BehavioralProcedure{"p" + std::to_string(i), "*", "g", {}, 1.0, static_cast<std::uint64_t>(i + 2)});
    // 3 + 130 would be 133, so five procedures had to go.
    EXPECT_EQ(store.list_procedures().size(), 128u);
}

TEST(BehavioralStore, Reconciliation) {
    const BehavioralKnowledgeStore store;
    const auto same = store.reconcile_state(4, 4, false);
    EXPECT_FALSE(same.state_diverged);
    EXPECT_EQ(same.suggested_recovery, "none_needed");
    EXPECT_TRUE(same.divergence_reasons.empty());
    const auto moved = store.reconcile_state(4, 5, true);
    EXPECT_TRUE(moved.state_diverged);
    EXPECT_TRUE(moved.external_drift_detected);
    EXPECT_EQ(moved.divergence_reasons,
              (std::vector<std::string>{"Layout epoch shifted from 4 to 5",
                                        "Visual display state hash divergence detected (external side effects occurred)"}));
    EXPECT_EQ(moved.suggested_recovery, "Capture fresh Set-of-Marks frame and re-ground target against current epoch");
    // Either difference is enough on its own: here the epochs agree and only the hash reason is
    // given.
    EXPECT_EQ(store.reconcile_state(4, 4, true).divergence_reasons.size(), 1u);
}

} // namespace
