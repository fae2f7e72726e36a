// ctest-labels: s16
#include <string>

#include <gtest/gtest.h>

#include "VavevivCodeCore/engine/RuntimeValidation.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::PayloadChecks;
using vaveviv::core::validResult;
using vaveviv::core::validRun;
using vaveviv::core::validSequence;

// Tables of hand-built JSON drive validRun, validSequence and validResult, and each row pairs a
// payload with the verdict it must get. The rows start from a run record that passes, made here,
// and withEdit changes a copy of it, so a refusal points at the changed field. The record's
// session is "s1", the same session the tests hand to the validators; another value there turns
// rows meant to pass into refusals. The last test swaps the PayloadChecks callbacks to see which
// one decides for a given method.
Json validationRun(std::string id = "r1", std::string state = "running") {
    return Json{{"id", std::move(id)}, {"text", "hi"}, {"session", "s1"},
                {"state", std::move(state)}, {"createdAt", 1.0}};
}

// Takes the value by copy and returns the edited copy, so one row's edit can't leak into another.
// The edit must take its argument by reference, or the change is lost.
template <class Edit> Json withEdit(Json value, Edit edit) {
    edit(value);
    return value;
}

TEST(RuntimeValidation, RunRecords) {
    // A complete approval. One row attaches it whole and passes; another drops only "scope" and is
    // refused, which shows that the field is required.
    const auto approval = Json{{"operation", "o"}, {"tool", "t"}, {"args", "{}"}, {"scope", "s"}};
    struct Case {
        const char* name;
        Json run;
        bool valid;
    };
    // Optional and required fields differ on null: startedAt may be null, createdAt may not. The
    // id limit counts bytes, not characters: 128 pass and 129 fail, and 43 characters of three
    // bytes each make 129 bytes, so that id is refused too.
    const Case cases[] = {
        {"plain", validationRun(), true},
        {"other session", withEdit(validationRun(), [](Json& r) { r["session"] = "s2"; }), false},
        {"paused", validationRun("r1", "paused"), false},
        {"awaiting without approval", validationRun("r1", "awaiting_approval"), false},
        {"awaiting with approval",
         withEdit(validationRun("r1", "awaiting_approval"),
                  [&](Json& r) { r["approval"] = approval; }),
         true},
        {"approval without scope",
         withEdit(validationRun("r1", "awaiting_approval"),
                  [&](Json& r) {
                      r["approval"] = approval;
                      // Erases from the run's own copy; the shared approval is const and stays
                      // whole for the other rows.
                      r["approval"].erase("scope");
                  }),
         false},
        {"started null", withEdit(validationRun(), [](Json& r) { r["startedAt"] = nullptr; }),
         true},
        {"started negative", withEdit(validationRun(), [](Json& r) { r["startedAt"] = -1; }),
         false},
        {"started huge", withEdit(validationRun(), [](Json& r) { r["startedAt"] = 1e300; }), false},
        {"started text", withEdit(validationRun(), [](Json& r) { r["startedAt"] = "x"; }), false},
        {"created null", withEdit(validationRun(), [](Json& r) { r["createdAt"] = nullptr; }),
         false},
        {"created boolean", withEdit(validationRun(), [](Json& r) { r["createdAt"] = true; }),
         false},
        {"id 128 bytes", validationRun(std::string(128, 'a')), true},
        {"id 129 bytes", validationRun(std::string(129, 'a')), false},
        {"id empty", validationRun(""), false},
        {"id 43 three-byte characters", validationRun([] {
             std::string id;
             for (int i = 0; i < 43; ++i) id += "\xe2\x82\xac";
             return id;
         }()),
         false},
        {"121 activities",
         withEdit(validationRun(),
                  [](Json& r) {
                      r["activities"] = Json::array();
                      for (int i = 0; i < 121; ++i) r["activities"].push_back(Json::object());
                  }),
         false},
    };
    // EXPECT keeps the loop going after a mismatch, and the printed name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(validRun(c.run, "s1"), c.valid) << c.name;
}

TEST(RuntimeValidation, Sequences) {
    // 9007199254740991 is 2^53 - 1, the end of the range in which a double holds each integer
    // exactly; one more is refused. A float counts when its value is whole, so 3.0 passes and 1.5
    // fails, while true is refused although it could convert to 1.
    for (const auto& [value, valid] : std::initializer_list<std::pair<Json, bool>>{
             {0, true}, {9007199254740991LL, true}, {9007199254740992LL, false}, {-1, false},
             {1.5, false}, {true, false}, {"1", false}, {3.0, true}}) {
        EXPECT_EQ(validSequence(&value), valid) << value.dump();
    }
}

TEST(RuntimeValidation, Results) {
    // Ids run r0, r1, r2 and so on, because a list that repeats an id is refused, as the history
    // row with "x" twice shows.
    const auto runs = [](int count, const std::string& state) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back(validationRun("r" + std::to_string(i), state));
        return list;
    };
    // Each entry of an actions list is a copy of this one, so the entries share an actionId, and
    // the list still passes.
    const auto action = Json{{"actionId", "a"}, {"commandFingerprint", std::string(64, 'f')},
                             {"status", "running"}, {"updatedAt", 1}, {"ownerActive", true}};
    const auto actions = [&](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) list.push_back(action);
        return list;
    };
    struct Case {
        const char* method;
        Json result;
        bool valid;
    };
    // A braced list of pairs that begin with a string becomes a JSON object, so {{"found", false}}
    // is an object with one member. For command.actionsList, "truncated" must agree with the
    // numbers: 3 entries of 3 must say false, 3 of 5 must say true. Types are strict as well: 1 is
    // no boolean for "passed", and true is no number for "complexity".
    const Case cases[] = {
        {"task.lookup", {{"found", false}}, true},
        {"task.lookup", {{"found", true}, {"run", validationRun("r1", "paused")}}, false},
        {"task.lookup", {{"found", true}, {"run", validationRun()}}, true},
        {"task.submit", {{"accepted", true}, {"run", validationRun("r1", "queued")}}, true},
        {"task.submit", {{"accepted", false}, {"run", validationRun()}}, false},
        {"task.cancel", {{"requested", false}}, false},
        {"task.cancel", {{"requested", true}}, true},
        {"history.list", {{"runs", runs(64, "completed")}}, true},
        {"history.list", {{"runs", runs(65, "completed")}}, false},
        {"history.list", {{"runs", Json::array({validationRun("x"), validationRun("x")})}}, false},
        {"snapshot", {{"runs", runs(3, "running")}}, true},
        {"snapshot",
         {{"runs", withEdit(runs(4, "running"),
                            [](Json& r) {
                                // Brings the list to 4 + 30 = 34 runs. The "f" prefix keeps these
                                // ids apart from r0 to r3, so a repeated id can't be what gets the
                                // snapshot refused.
                                for (int i = 0; i < 30; ++i)
                                    r.push_back(validationRun("f" + std::to_string(i), "failed"));
                            })}},
         false},
        {"snapshot", {{"runs", Json::array()}, {"seq", -1}}, false},
        {"command.actionsList",
         {{"actions", actions(3)}, {"total", 3}, {"truncated", true}},
         false},
        {"command.actionsList",
         {{"actions", actions(3)}, {"total", 5}, {"truncated", false}},
         false},
        {"command.actionsList", {{"actions", actions(3)}, {"total", 5}, {"truncated", true}}, true},
        {"command.actionsList",
         {{"actions", actions(3)}, {"total", 3}, {"truncated", false}},
         true},
        {"agentSwarm.classify",
         {{"intent", "x"}, {"strategy", "y"}, {"complexity", 2}, {"assignments", Json::array()}},
         true},
        {"agentSwarm.classify",
         {{"intent", "x"}, {"strategy", "y"}, {"complexity", true}, {"assignments", Json::array()}},
         false},
        {"workspace.branch", {{"branch", "main"}}, false},
        {"workspace.branch", {{"branch", "branch:main"}}, true},
        {"workspace.branch", {{"branch", "unversioned"}}, true},
        {"side.query", {{"conversation", "c"}, {"response", ""}, {"contextLimited", false}}, false},
        {"project.status", {{"state", "running"}, {"output", ""}}, true},
        {"project.status", {{"state", "paused"}, {"output", ""}}, false},
        {"project.tasks.move", {{"updated", true}, {"revision", 1.5}}, false},
        {"ci_gate.run", {{"passed", 1}, {"gate", "g"}, {"summary", "s"}}, false},
        {"memory.list", Json::object(), true},
        {"conversation.create", {{"conversation", ""}}, false},
    };
    for (const auto& c : cases) {
        // Many rows share a method, so the message adds the payload to tell them apart.
        EXPECT_EQ(validResult(c.result, c.method, "s1", 2), c.valid) << c.method << " "
                                                                        << c.result.dump();
    }
}

// The payloads a feature decodes are judged by the check the feature hands in, and only by it.
TEST(RuntimeValidation, FeaturePayloadsGoToTheirChecks) {
    // activityCount matches the single entry in the list. This payload has to pass with no check
    // set, so that a later refusal can only come from the check.
    const Json activities = {{"run", "r1"},
                             {"activities", Json::array({Json{{"activityId", "a"}}})},
                             {"activitySequence", 1},
                             {"activityCount", 1}};
    struct Case {
        const char* method;
        Json result;
        // A pointer to member names the field rather than a function, so the loop can replace that
        // same field in any PayloadChecks it builds.
        PayloadChecks::Check PayloadChecks::*check;
    };
    const Case cases[] = {
        {"models.list", Json::object(), &PayloadChecks::modelCatalog},
        {"models.select", Json::object(), &PayloadChecks::modelCatalog},
        {"models.discover", Json::object(), &PayloadChecks::modelDiscovery},
        {"project.tasks.list", Json::object(), &PayloadChecks::taskSnapshot},
        {"activity.list", activities, &PayloadChecks::activity},
    };
    // Fills the four checks by position with one fixed answer. The answer is captured by value
    // because the checks outlive this call.
    const auto all = [](bool answer) {
        const auto check = [answer](const Json&) { return answer; };
        return PayloadChecks{check, check, check, check};
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(validResult(c.result, c.method, "s1", 2)) << c.method << ": none set accepts";
        EXPECT_TRUE(validResult(c.result, c.method, "s1", 2, all(true))) << c.method;
        // Only the named check refuses here, so a refusal proves that it was asked.
        auto refusing = all(true);
        refusing.*c.check = [](const Json&) { return false; };
        EXPECT_FALSE(validResult(c.result, c.method, "s1", 2, refusing)) << c.method;
        // The reverse: the named check alone accepts, so acceptance proves that no other check had
        // a say.
        auto others = all(false);
        others.*c.check = [](const Json&) { return true; };
        EXPECT_TRUE(validResult(c.result, c.method, "s1", 2, others)) << c.method;
    }
}

} // namespace
