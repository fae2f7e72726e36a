// ctest-labels: s01 s04 s06 s13
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "domain/types/memory_types.hpp"
#include "domain/types/report_types.hpp"
#include "domain/types/skill_types.hpp"

namespace {

namespace dz_json = dz::plumbing::json;
using namespace dz::domain::types;

// Traits go in as zeal, patience, curiosity and are expected back as curiosity, patience, zeal,
// and the members of the whole object are sorted by name too. The complete text is compared, so
// adding, renaming or dropping a member breaks this test.
TEST(SoulDocumentValue, TraitsComeOutSortedWithNonFiniteAsNull) {
    SoulDocument soul;
    soul.id = "soul-1";
    soul.name = "Zivi";
    soul.archetype = "mentor";
    soul.alignment = "lawful";
    soul.axioms = {"be kind"};
    soul.traits["zeal"] = 0.9;
    // JSON has no way to write infinity. The trait stays in the output with null as its value, so
    // a reader can still see that it exists.
    soul.traits["patience"] = std::numeric_limits<double>::infinity();
    soul.traits["curiosity"] = 1.0;
    soul.directives = {"explain", "verify"};
    soul.integrity_hash = "abc";
    EXPECT_EQ(dz_json::to_compact(soul_document_to_value(soul)),
              R"({"alignment":"lawful","archetype":"mentor","axioms":["be kind"],"directives":["explain","verify"],)"
              R"("id":"soul-1","integrity_hash":"abc","name":"Zivi","traits":{"curiosity":1.0,"patience":null,"zeal":0.9}})");
}

TEST(SkillValues, NodeAndManifestList) {
    // The values are given by position, so reordering the struct's fields can shift them silently
    // where the types agree. 255 has to come out as a number, not as a character, and the empty
    // synergies list as [] instead of being left out.
    SkillTreeNode node{"rust", "Rust", "Systems", "lang", 2, {"basics"}, {}, {"sys"}, 255, true, "Use cargo", "markdown"};
    EXPECT_EQ(dz_json::to_compact(skill_tree_node_to_value(node)),
              R"({"category":"lang","description":"Systems","id":"rust","instructions":"Use cargo","mastery":255,)"
              R"("name":"Rust","prerequisites":["basics"],"source_format":"markdown","synergies":[],"tags":["sys"],"tier":2,"unlocked":true})");
    EXPECT_EQ(dz_json::to_compact(skill_manifests_to_value({{"review", "Reviews code", "/s/review/SKILL.md", "Read"}})),
              R"([{"description":"Reviews code","instructions":"Read","name":"review","path":"/s/review/SKILL.md"}])");
}

// One fact has two layouts. The value form sorts its members, so category comes first, while the
// indented text keeps key, value, category, timestamp. The timestamp does not fit in 32 bits, so a
// narrowed field would show up here.
TEST(MemoryFactForms, ValueOrderAndIndentedLists) {
    MemoryFact fact{"lang", "rust", "preference", 1700000000000};
    EXPECT_EQ(dz_json::to_compact(memory_fact_to_value(fact)),
              R"({"category":"preference","key":"lang","timestamp":1700000000000,"value":"rust"})");
    // An empty list stays on one line, with no line break between the brackets.
    EXPECT_EQ(memory_facts_to_indented({}), "[]");
    EXPECT_EQ(memory_facts_to_indented({fact}),
              "[\n  {\n    \"key\": \"lang\",\n    \"value\": \"rust\",\n    \"category\": \"preference\",\n"
              "    \"timestamp\": 1700000000000\n  }\n]");
    EXPECT_EQ(dz_json::to_compact(memory_facts_to_value({})), "[]");
}

// This text is not sorted: compacted comes first and checkpoint_id last. A missing checkpoint is
// written as null, unlike the absent detail of a flight check, which loses its member altogether.
TEST(CompactionStatsText, MissingCheckpointIsNull) {
    CompactionStats s{true, 40, 12, 9000, 2500, 29, std::nullopt};
    EXPECT_EQ(compaction_stats_to_compact(s),
              R"({"compacted":true,"input_message_count":40,"output_message_count":12,"input_tokens":9000,)"
              R"("output_tokens":2500,"summarized_message_count":29,"checkpoint_id":null})");
    s.checkpoint_id = "cp-1";
    EXPECT_NE(compaction_stats_to_compact(s).find(R"("checkpoint_id":"cp-1")"), std::string::npos);
}

// The scenario's passed flag and error are never set here. The expected text therefore also fixes
// their defaults: passed is false, and no error member is written.
TEST(FlightReportText, DetailAndErrorAreLeftOutWhenAbsent) {
    FlightSuiteReport report;
    report.suite = "agent-flight-test-v1";
    report.startedAt = 10;
    report.completedAt = 20;
    // The order is total, passed, failed, passRate, durationMs. A rate of zero must still be
    // printed as 0.0, so that it reads as a floating point number.
    report.summary = {1, 0, 1, 0.0, 10};
    FlightScenarioResult sc;
    sc.id = "s1";
    sc.title = "Reads";
    sc.focus = "tools";
    sc.durationMs = 10;
    sc.providerRequests = 2;
    sc.toolCalls = 1;
    sc.checks = {{"answered", true, std::nullopt}, {"used tool", false, std::string("no call")}};
    report.scenarios = {sc};
    EXPECT_EQ(flight_report_to_indented(report),
              R"({
  "suite": "agent-flight-test-v1",
  "startedAt": 10,
  "completedAt": 20,
  "summary": {
    "total": 1,
    "passed": 0,
    "failed": 1,
    "passRate": 0.0,
    "durationMs": 10
  },
  "scenarios": [
    {
      "id": "s1",
      "title": "Reads",
      "focus": "tools",
      "passed": false,
      "durationMs": 10,
      "providerRequests": 2,
      "toolCalls": 1,
      "checks": [
        {
          "name": "answered",
          "passed": true
        },
        {
          "name": "used tool",
          "passed": false,
          "detail": "no call"
        }
      ]
    }
  ]
})");
    // As a value the summary is sorted, with durationMs first, whereas the report text above
    // starts it with total. The rate keeps all sixteen decimals, so nothing is rounded on the way
    // out.
    EXPECT_EQ(dz_json::to_compact(flight_summary_to_value({3, 2, 1, 0.6666666666666666, 99})),
              R"({"durationMs":99,"failed":1,"passRate":0.6666666666666666,"passed":2,"total":3})");
}

TEST(LatencyMetricsValue, SortedWithNonFiniteAsNull) {
    // By position these are count, total duration, throughput, average, then the 50th, 95th and
    // 99th percentiles. The NaN sits in the last one and comes out as null.
    LatencyMetrics m{100, 12.5, 8000.0, 125.0, 100.0, 300.0, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(dz_json::to_compact(latency_metrics_to_value(m)),
              R"({"avgLatencyUs":125.0,"count":100,"p50LatencyUs":100.0,"p95LatencyUs":300.0,"p99LatencyUs":null,)"
              R"("throughputOpsPerSec":8000.0,"totalDurationMs":12.5})");
}

} // namespace
