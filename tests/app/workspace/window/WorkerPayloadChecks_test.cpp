// ctest-labels: s16
// The window hands the runtime client each feature's own decoder as the check of its payloads.
#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/window/WorkerPayloadChecks.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::PayloadChecks;

TEST(WorkerPayloadChecks, EachFeatureJudgesItsOwnPayload) {
    const Json models = Json::array({"gpt-4o"});
    // The empty detail is deliberate: the catalogue row below expects a provider with no detail
    // text to be accepted.
    const Json provider = {{"id", "openai"}, {"label", "Label"}, {"detail", ""}, {"models", models}};
    struct Case {
        const char* name;
        // A pointer to a data member, so each row names the field of PayloadChecks it exercises
        // and the loop reads that field from the one set returned by workerPayloadChecks().
        PayloadChecks::Check PayloadChecks::*check;
        Json valid;
    };
    const Case cases[] = {
        {"catalogue", &PayloadChecks::modelCatalog,
         {{"provider", "openai"}, {"model", "gpt-4o"}, {"revision", 5},
          {"providers", Json::array({provider})}}},
        {"discovery", &PayloadChecks::modelDiscovery,
         {{"provider", "anthropic"}, {"state", "ready"}, {"source", "Anthropic API"},
          {"message", ""}, {"models", Json::array()}}},
        {"task board", &PayloadChecks::taskSnapshot,
         Json::parse(R"({"revision":1,"total":0,"offset":0,"nextOffset":0,"limited":false,"tasks":[]})")},
        {"activity", &PayloadChecks::activity,
         {{"activityId", "a"}, {"sequence", 1}, {"phase", "p"}, {"status", "s"}, {"message", "m"},
          {"run", "r1"}}},
    };
    const auto checks = vaveviv::core::workerPayloadChecks();
    for (const auto& c : cases) {
        const auto& check = checks.*c.check;
        // Fatal on purpose: an unset check ends the test here, before the next lines call it, and
        // the remaining rows do not run.
        ASSERT_TRUE(check) << c.name;
        EXPECT_TRUE(check(c.valid)) << c.name;
        // An empty object lacks every field the valid payload has, so a check that accepts
        // anything fails here.
        EXPECT_FALSE(check(Json::object())) << c.name;
    }
}

} // namespace
