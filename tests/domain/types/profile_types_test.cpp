// ctest-labels: s01
#include <string>

#include <gtest/gtest.h>

#include "domain/types/profile_types.hpp"

namespace {

namespace dz_json = dz::plumbing::json;
using dz::domain::types::CiGatePolicy;
using dz::domain::types::CiGateReceipt;

// A complete policy apart from timeoutMs. It is also pasted into profile_text further down, so
// changing a value here changes the output expected from the profile's value form.
const char* kPolicyWithoutTimeout =
    R"({"enabled":true,"triggerOnDevTasks":false,"dazCliPath":"/opt/daz/bin/daz-check.mjs","theme":"strict","phase":"ci","failClosed":true})";

TEST(CiGatePolicyRecord, MissingTimeoutReadsAsThirtySeconds) {
    auto p = dz_json::read_record<CiGatePolicy>(kPolicyWithoutTimeout);
    ASSERT_TRUE(p) << p.error().what();
    // The default is filled in during reading, so code that uses the record sees a number and need
    // not handle an absent timeout.
    EXPECT_EQ(p->timeoutMs, 30000u);
    EXPECT_EQ(p->dazCliPath, "/opt/daz/bin/daz-check.mjs");
    EXPECT_TRUE(p->failClosed);
}

TEST(CiGatePolicyRecord, MissingPathIsNamed) {
    auto p = dz_json::read_record<CiGatePolicy>(
        R"({"enabled":true,"triggerOnDevTasks":false,"theme":"strict","phase":"ci","failClosed":true})");
    // The input lacks timeoutMs as well, yet the error names dazCliPath: the timeout has a default
    // and the path has none.
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, "missing field `dazCliPath`");
}

TEST(CiGatePolicyRecord, ArrayFormMayLeaveOffTheTimeout) {
    // In the array form position decides the field, in the order enabled, triggerOnDevTasks,
    // dazCliPath, theme, phase, failClosed, timeoutMs. The timeout can be left off because it
    // comes last. With five values failClosed has none, and the error then quotes the full length
    // of 7 even though 6 is accepted.
    auto six = dz_json::read_record<CiGatePolicy>(R"([true,true,"/p","relaxed","delta",false])");
    ASSERT_TRUE(six) << six.error().what();
    EXPECT_EQ(six->timeoutMs, 30000u);
    auto five = dz_json::read_record<CiGatePolicy>(R"([true,true,"/p","relaxed","delta"])");
    ASSERT_FALSE(five);
    EXPECT_EQ(five.error().message, "invalid length 5, expected struct CiGatePolicy with 7 elements");
}

// Shared by the round-trip test and the test of the indented and value forms. Both spell out these
// values in their expected texts, so an edit here must be repeated in each.
CiGateReceipt sample_receipt() {
    CiGateReceipt r;
    r.passed = false;
    r.gate = "vaveviv-daz";
    r.theme = "strict";
    r.phase = "ci";
    r.exitCode = -1;
    r.durationMs = 1234;
    r.blockingCount = 1;
    r.advisoryCount = 2;
    r.summary = "daz-check exited with code -1";
    return r;
}

TEST(CiGateReceiptRecord, NegativeExitCodeRoundTrips) {
    const auto text = dz_json::to_compact(sample_receipt());
    // Writing the record directly keeps the order of its fields, starting with "passed". The value
    // form tested below sorts the keys instead.
    EXPECT_EQ(text,
              R"({"passed":false,"gate":"vaveviv-daz","theme":"strict","phase":"ci","exitCode":-1,"durationMs":1234,)"
              R"("blockingCount":1,"advisoryCount":2,"summary":"daz-check exited with code -1"})");
    auto back = dz_json::read_record<CiGateReceipt>(text);
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(back->exitCode, -1);
    // Comparing the whole record catches a field that is written but not read back, which the
    // check of exitCode alone would not.
    EXPECT_EQ(*back, sample_receipt());
}

TEST(CiGateReceiptRecord, MissingSummaryFails) {
    // The other eight fields are present, so the error can concern nothing but the summary.
    auto r = dz_json::read_record<CiGateReceipt>(
        R"({"passed":true,"gate":"g","theme":"t","phase":"p","exitCode":0,"durationMs":1,"blockingCount":0,"advisoryCount":0})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "missing field `summary`");
}

TEST(CiGateReceiptRecord, ShortArrayAndWrongShapeFail) {
    // Eight values are refused because the last field of a receipt has no default, unlike the
    // timeout that ends a policy.
    auto r = dz_json::read_record<CiGateReceipt>(R"([true,"g","t","p",0,1,0,0])");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid length 8, expected struct CiGateReceipt with 9 elements");
    // A JSON string is neither of the accepted shapes, object or array, and the error repeats the
    // offending value.
    auto s = dz_json::read_record<CiGateReceipt>(R"("x")");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, R"(invalid type: string "x", expected struct CiGateReceipt)");
}

TEST(CiGateReceiptRecord, IndentedAndValueForms) {
    // Indentation is two spaces per level and the text ends at the closing brace, with no newline
    // after it.
    EXPECT_EQ(dz::domain::types::ci_gate_receipt_to_indented(sample_receipt()),
              "{\n  \"passed\": false,\n  \"gate\": \"vaveviv-daz\",\n  \"theme\": \"strict\",\n  \"phase\": \"ci\",\n"
              "  \"exitCode\": -1,\n  \"durationMs\": 1234,\n  \"blockingCount\": 1,\n  \"advisoryCount\": 2,\n"
              "  \"summary\": \"daz-check exited with code -1\"\n}");
    // nlohmann::json keeps object keys sorted by default, so advisoryCount comes first and theme
    // last. Anything that relies on field order has to write the record itself.
    EXPECT_EQ(dz_json::to_compact(dz::domain::types::ci_gate_receipt_to_value(sample_receipt())),
              R"({"advisoryCount":2,"blockingCount":1,"durationMs":1234,"exitCode":-1,"gate":"vaveviv-daz",)"
              R"("passed":false,"phase":"ci","summary":"daz-check exited with code -1","theme":"strict"})");
}

TEST(CiGateReceiptRecord, FrameWithoutGateCarriesNull) {
    nlohmann::json frame = nlohmann::json::object();
    // The absent receipt is sent as an explicit null; the key stays in the frame instead of being
    // dropped.
    frame["ciGate"] = dz::domain::types::ci_gate_frame_value(std::nullopt);
    EXPECT_EQ(dz_json::to_compact(frame), R"({"ciGate":null})");
}

} // namespace

namespace {

using dz::domain::types::AgentProfile;
using dz::domain::types::ExecutionPosture;

// Posture_member is either empty or a whole member including its trailing comma, such as
// "defaultPosture":null, because it is inserted right before "ciGate". Without that comma the text
// would not be valid JSON.
std::string profile_text(const std::string& posture_member) {
    return std::string(R"({"id":"strict-ci","name":"Strict CI Guardian","description":"Runs the gate.","methodology":"vaveviv-daz",)"
                       R"("methodologyPath":"/opt/daz","styleDirectives":["Be terse"],)") +
           posture_member + R"("ciGate":)" + kPolicyWithoutTimeout + "}";
}

TEST(AgentProfileRecord, ValueFormKeysAreInByteOrderAndPolicyHasAllSeven) {
    auto p = dz_json::read_record<AgentProfile>(profile_text(R"("defaultPosture":"auto_review",)"));
    ASSERT_TRUE(p) << p.error().what();
    EXPECT_EQ(p->defaultPosture, ExecutionPosture(ExecutionPosture::AutoReview));
    // The policy was read without a timeout but is written with timeoutMs 30000, so a default
    // becomes explicit once a profile is written out. Keys are sorted in the nested policy too.
    EXPECT_EQ(dz_json::to_compact(dz::domain::types::agent_profile_to_value(*p)),
              R"({"ciGate":{"dazCliPath":"/opt/daz/bin/daz-check.mjs","enabled":true,"failClosed":true,"phase":"ci",)"
              R"("theme":"strict","timeoutMs":30000,"triggerOnDevTasks":false},"defaultPosture":"auto_review",)"
              R"("description":"Runs the gate.","id":"strict-ci","methodology":"vaveviv-daz","methodologyPath":"/opt/daz",)"
              R"("name":"Strict CI Guardian","styleDirectives":["Be terse"]})");
}

TEST(AgentProfileRecord, NullPostureIsAbsentAndLeftOut) {
    // A posture left out and a posture of null read the same, and neither comes back as null when
    // written.
    for (const std::string member : {"", R"("defaultPosture":null,)"}) {
        auto p = dz_json::read_record<AgentProfile>(profile_text(member));
        ASSERT_TRUE(p) << p.error().what();
        EXPECT_FALSE(p->defaultPosture);
        EXPECT_FALSE(dz::domain::types::agent_profile_to_value(*p).contains("defaultPosture"));
    }
}

TEST(AgentProfileRecord, HyphenatedPostureIsRefused) {
    // Only the underscore spelling is known, and an unknown one is an error, not an absent
    // posture.
    auto p = dz_json::read_record<AgentProfile>(profile_text(R"("defaultPosture":"auto-review",)"));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message,
              "unknown variant `auto-review`, expected one of `ask`, `accept_edits`, `plan`, `auto_review`, `full_access`");
}

TEST(AgentProfileRecord, ProfilesFileIsReadWhole) {
    // Two profiles with the same id are both kept, so reading does not require ids to be unique.
    auto list = dz::domain::types::read_agent_profiles("[" + profile_text("") + "," + profile_text("") + "]");
    ASSERT_TRUE(list) << list.error().what();
    EXPECT_EQ(list->size(), 2u);
    // One bad entry fails the whole list, even after a good one. The error names the first field
    // lacking after id, which is name.
    auto bad = dz::domain::types::read_agent_profiles("[" + profile_text("") + R"(,{"id":"x"}])");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "missing field `name`");
    // The seven values run up to the null posture and leave ciGate without one, so the array is
    // too short.
    auto short_array = dz_json::read_record<AgentProfile>(R"(["i","n","d","m","p",[],null])");
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().message, "invalid length 7, expected struct AgentProfile with 8 elements");
}

} // namespace
