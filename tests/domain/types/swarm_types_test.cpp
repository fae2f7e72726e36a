// ctest-labels: s01 s12 s13
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "domain/types/run_records.hpp"
#include "domain/types/swarm_types.hpp"
#include "plumbing/json/value.hpp"

namespace {

namespace dz_json = dz::plumbing::json;
using namespace dz::domain::types;

// A failed parse is recorded with EXPECT_TRUE, which lets the test go on, because ASSERT macros
// cannot be used in a function that returns a value. The caller then gets a null JSON value, so
// its own checks fail too instead of dereferencing an empty result.
nlohmann::json value(std::string_view text) {
    auto v = dz_json::parse_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : nlohmann::json();
}

TEST(SwarmAssignmentDecoding, AcceptedForms) {
    // Five assignments in the shapes the decoder takes: two objects, the first with an unknown key
    // that is skipped, then arrays of three, four and five elements. In an array the position
    // decides the field, so the fourth element is dependsOn and the fifth assignedFiles; both read
    // as empty when left out.
    auto list = decode_swarm_assignments(value(
        R"([{"id":"a","role":"coder","objective":"write","extra":null},)"
        R"({"id":"b","role":"tester","objective":"test","dependsOn":["a"],"assignedFiles":["t.rs"]},)"
        R"(["c","doc","explain"],["d","r","o",["c"]],["e","r","o",[],["f"]]])"));
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 5u);
    EXPECT_TRUE((*list)[0].dependsOn.empty());
    EXPECT_TRUE((*list)[0].assignedFiles.empty());
    EXPECT_EQ((*list)[1].dependsOn, std::vector<std::string>{"a"});
    EXPECT_EQ((*list)[2].objective, "explain");
    EXPECT_EQ((*list)[3].dependsOn, std::vector<std::string>{"c"});
    EXPECT_EQ((*list)[4].assignedFiles, std::vector<std::string>{"f"});
    // Decoding does not check that a dependency exists: "zz" names no assignment in the list and
    // still passes.
    auto dangling = decode_swarm_assignments(value(R"([{"id":"a","role":"r","objective":"o","dependsOn":["zz"]}])"));
    EXPECT_TRUE(dangling);
}

TEST(SwarmAssignmentDecoding, FailuresCarryNoPosition) {
    struct Case {
        const char* text;
        const char* message;
    };
    // With both role and objective missing, role is the one named. Leaving dependsOn out is fine,
    // but an explicit null is refused.
    const Case cases[] = {
        {R"({"id":"a"})", "invalid type: map, expected a sequence"},
        {R"(["x"])", R"(invalid type: string "x", expected struct SwarmAssignment)"},
        {R"([{"id":"a","role":"r"}])", "missing field `objective`"},
        {R"([{"id":"a"}])", "missing field `role`"},
        {R"([["a","r"]])", "invalid length 2, expected struct SwarmAssignment with 5 elements"},
        {R"([["a","r","o",[],[],[]]])", "invalid length 6, expected fewer elements in array"},
        {R"([{"id":"a","role":"r","objective":"o","dependsOn":null}])", "invalid type: null, expected a sequence"},
        {R"([{"id":1,"role":"r","objective":"o"}])", "invalid type: integer `1`, expected a string"},
        {R"([{"id":"a","role":"r","objective":"o","assignedFiles":[true]}])",
         "invalid type: boolean `true`, expected a string"},
    };
    for (const auto& c : cases) {
        auto list = decode_swarm_assignments(value(c.text));
        ASSERT_FALSE(list) << c.text;
        EXPECT_EQ(list.error().message, c.message) << c.text;
    }
}

// Having an entry in results is what meets a dependency; its text is not looked at, so "failed"
// releases "a". Before that, "a" waits for "b" and "d" waits for an id that never gets a result,
// which leaves b and c.
TEST(SwarmReadySelection, DependenciesMetByAnyRecordedResult) {
    std::map<std::string, SwarmAssignment> pending{
        {"b", {"b", "r", "o", {}, {}}},
        {"a", {"a", "r", "o", {"b"}, {}}},
        {"c", {"c", "r", "o", {}, {}}},
        {"d", {"d", "r", "o", {"missing"}, {}}},
    };
    std::map<std::string, std::string> results;
    EXPECT_EQ(ready_assignment_ids(pending, results), (std::vector<std::string>{"b", "c"}));
    results["b"] = "failed";
    // "b" has a result by now but is still returned because it is still in pending: the selection
    // does not drop finished ids, so the caller has to remove them. The ids come out in map order.
    EXPECT_EQ(ready_assignment_ids(pending, results), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(ready_assignment_ids(std::map<std::string, SwarmAssignment>{}, results).empty());
}

// A record is dropped when its conversation is a different string, as in run 2. A missing tag, a
// tag that is a number and a record that is a bare string are all kept, in input order.
TEST(ConversationRecordSelection, KeepsOwnUntaggedAndNonObjects) {
    const std::vector<nlohmann::json> records = {
        value(R"({"run":1,"conversation":"one"})"), value(R"({"run":2,"conversation":"two"})"),
        value(R"({"run":3})"), value(R"({"run":4,"conversation":7})"), value(R"("loose")"),
        value(R"({"run":5,"conversation":"one"})"),
    };
    auto kept = conversation_records(records, "one");
    std::vector<std::string> texts;
    for (const auto& r : kept) texts.push_back(dz_json::to_compact(r));
    EXPECT_EQ(texts, (std::vector<std::string>{R"({"conversation":"one","run":1})", R"({"run":3})",
                                               R"({"conversation":7,"run":4})", R"("loose")",
                                               R"({"conversation":"one","run":5})"}));
    EXPECT_TRUE(conversation_records({}, "one").empty());
}

} // namespace

namespace {

TEST(SpecialistReportValue, OutcomeByName) {
    using dz::domain::types::ExecutionOutcome;
    using dz::domain::types::SpecialistReport;
    // Object keys come out sorted in this form, so durationMs leads. An empty response and a zero
    // duration are written out rather than skipped.
    EXPECT_EQ(dz_json::to_compact(specialist_reports_to_value(
                  {{"a", "coder", ExecutionOutcome::Cancelled, "stopped", 12}, {"b", "tester", ExecutionOutcome::Completed, "", 0}})),
              R"([{"durationMs":12,"id":"a","outcome":"cancelled","response":"stopped","role":"coder"},)"
              R"({"durationMs":0,"id":"b","outcome":"completed","response":"","role":"tester"}])");
}

} // namespace
