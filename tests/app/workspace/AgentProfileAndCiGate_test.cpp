// ctest-labels: s20
// The profile switch's and the CI gate's replies as the window reads them: missing or
// mistyped fields take their defaults, and the texts are the ones the window shows.
#include <string>

#include <gtest/gtest.h>

#include "VavevivCodeCore/inspector/CiGateReport.hpp"
#include "VavevivCodeCore/workspace/AgentProfileReply.hpp"

namespace {

using namespace vaveviv::core;

// One reply together with what must be read from it. `name` becomes the suffix of the generated
// test's name, so it has to be unique and made of letters, digits or underscores.
struct ProfileCase {
    std::string name;
    Json reply;
    std::string id;
    std::string notice;
    std::optional<ExecutionPostureStop> posture;
};

class AgentProfileReplies : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(AgentProfileReplies, ReadTheProfileNameAndPosture) {
    const auto& row = GetParam();
    // The second argument is the id the caller requested. It stands in when the reply has no
    // usable profile, so the notice can still name one.
    const auto read = AgentProfileReply::read(row.reply, "asked-for");
    EXPECT_EQ(read.id, row.id);
    EXPECT_EQ(read.notice(), row.notice);
    EXPECT_EQ(read.posture, row.posture);
}

// The name falls back to the id, and the id to the requested one: a missing name or the number 7
// gives the id, and a reply without an `activeProfile` object gives "asked-for". The posture is
// read independently, so an unknown word or a number leaves it empty without disturbing the
// profile. "accept_edits", with an underscore, is understood.
INSTANTIATE_TEST_SUITE_P(
    Table, AgentProfileReplies,
    ::testing::Values(
        ProfileCase{"Full",
                    {{"activeProfile", {{"id", "strict-ci"}, {"name", "Strict CI Guardian"}}},
                     {"posture", "accept_edits"}},
                    "strict-ci",
                    "Active profile switched to Strict CI Guardian.",
                    ExecutionPostureStop{ExecutionPostureStop::acceptEdits}},
        ProfileCase{"NoName",
                    {{"activeProfile", {{"id", "strict-ci"}}}, {"posture", "plan"}},
                    "strict-ci",
                    "Active profile switched to strict-ci.",
                    ExecutionPostureStop{ExecutionPostureStop::plan}},
        ProfileCase{"BadPosture",
                    {{"activeProfile", {{"id", "p"}, {"name", "P"}}}, {"posture", "sideways"}},
                    "p",
                    "Active profile switched to P.",
                    std::nullopt},
        ProfileCase{"PostureNotText",
                    {{"activeProfile", {{"id", "p"}, {"name", 7}}}, {"posture", 3}},
                    "p",
                    "Active profile switched to p.",
                    std::nullopt},
        ProfileCase{"NoProfile", Json::object(), "asked-for",
                    "Active profile switched to asked-for.", std::nullopt},
        ProfileCase{"ProfileNotAnObject",
                    {{"activeProfile", "strict-ci"}},
                    "asked-for",
                    "Active profile switched to asked-for.",
                    std::nullopt}),
    [](const ::testing::TestParamInfo<ProfileCase>& row) { return row.param.name; });

// A missing `passed` reads as false, so an empty reply can never look like a pass. Counts and
// duration become 0, the theme "strict" and the phase "ci". A failed gate is shown even without a
// summary, and its body then still has some text.
TEST(CiGateReport, AReplyWithNoFieldsIsAFailedGate) {
    const auto report = CiGateReport::read(Json::object());
    EXPECT_EQ(report.notice(), "VAVEVIV-DAZ CI Gate FAILED · 0 blocking · 0 advisory (0ms)");
    EXPECT_TRUE(report.showsReport());
    EXPECT_EQ(report.title(), "VAVEVIV-DAZ CI Gate (FAIL)");
    EXPECT_EQ(report.statusLine(), "theme=strict · phase=ci · 0 blocking · 0 advisory · 0ms");
    EXPECT_FALSE(report.body().empty());
}

TEST(CiGateReport, ReadsEveryFieldAndCountsOnlyIntegers) {
    // `blockingCount` is the text "3" on purpose: it is not converted, so the lines below report 0
    // blocking, while the real integers 2 and 840 come through.
    const auto report = CiGateReport::read({{"passed", true},
                                            {"theme", "lenient"},
                                            {"phase", "pre-push"},
                                            {"blockingCount", "3"},
                                            {"advisoryCount", 2},
                                            {"durationMs", 840},
                                            {"summary", "2 advisories"}});
    EXPECT_EQ(report.notice(), "VAVEVIV-DAZ CI Gate PASSED · 0 blocking · 2 advisory (840ms)");
    EXPECT_EQ(report.title(), "VAVEVIV-DAZ CI Gate (PASS)");
    EXPECT_EQ(report.statusLine(),
              "theme=lenient · phase=pre-push · 0 blocking · 2 advisory · 840ms");
    EXPECT_TRUE(report.showsReport()) << "a pass with a summary is shown";
    EXPECT_EQ(report.body(), "2 advisories");

    // An empty summary counts as no comment, so this pass has no report to show. The boolean
    // `true` given as a count reads as 0, not 1.
    const auto quiet =
        CiGateReport::read({{"passed", true}, {"summary", ""}, {"blockingCount", true}});
    EXPECT_FALSE(quiet.showsReport()) << "a pass without comment changes only the notice";
    EXPECT_EQ(quiet.blockingCount, 0);
    // Only a boolean passes the gate; the text "true" leaves it failed.
    EXPECT_FALSE(CiGateReport::read({{"passed", "true"}}).passed);
}

} // namespace
