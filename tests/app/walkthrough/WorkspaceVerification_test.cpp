// ctest-labels: s23
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::WorkspaceContinuation;
using vaveviv::core::WorkspaceVerificationPresentation;

// The label is built from a status line plus an optional suffix about incomplete output, and the
// two are independent: the suffix also follows "Checks not confirmed" and "Changes need more
// work".
TEST(WorkspaceVerificationLabel, EachStatusHasItsLine) {
    // A "passed" status is not taken at its word. It needs a revision that is more than whitespace
    // and a whole, nonzero number of checks; otherwise the line falls back to "Checks not
    // confirmed". 3.0 counts as three checks, while `true` is not read as one. An unknown status
    // such as "weird" gets the same fallback. The suffix needs a boolean: "yes" in `outputLimited`
    // adds nothing. A status that is not text, or a record that is not an object, sends the reader
    // to the run's `verification` text.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::object(), "Checks not confirmed"},
        {{{"workspaceVerification", {{"status", "passed"}, {"checks", 1}, {"revision", "r9"}}}},
         "1 project check passed"},
        {{{"workspaceVerification", {{"status", "passed"}, {"checks", 2}, {"revision", "r9"}}},
          {"outputLimited", true}},
         "2 project checks passed · Recorded output incomplete"},
        {{{"workspaceVerification", {{"status", "passed"}, {"checks", 2}, {"revision", "  "}}},
          {"outputLimited", true}},
         "Checks not confirmed · Recorded output incomplete"},
        {{{"workspaceVerification", {{"status", "passed"}, {"checks", 2}, {"revision", "\n\t"}}}},
         "Checks not confirmed"},
        {{{"workspaceVerification", {{"status", "passed"}, {"checks", 0}, {"revision", "r"}}}},
         "Checks not confirmed"},
        {{{"workspaceVerification", {{"status", "passed"}, {"checks", 3}}}},
         "Checks not confirmed"},
        {{{"workspaceVerification", {{"status", "passed"}, {"checks", 3.0}, {"revision", "r"}}}},
         "3 project checks passed"},
        {{{"workspaceVerification", {{"status", "passed"}, {"checks", true}, {"revision", "r"}}}},
         "Checks not confirmed"},
        {{{"workspaceVerification", {{"status", "failed"}}}, {"outputLimited", true}},
         "Changes need more work · Recorded output incomplete"},
        {{{"workspaceVerification", {{"status", "unavailable"}}}}, "Checks could not finish"},
        {{{"workspaceVerification", {{"status", "cancelled"}}}}, "Checks stopped"},
        {{{"workspaceVerification", {{"status", "not_required"}}}}, "No code changes to check"},
        {{{"workspaceVerification", {{"status", "evidence_available"}}}},
         "Tool results recorded · Checks not confirmed"},
        {{{"workspaceVerification", {{"status", "not_run"}}}}, "Checks not confirmed"},
        {{{"workspaceVerification", {{"status", "weird"}}}}, "Checks not confirmed"},
        // Without a status in the record, the run's own verification text is read.
        {{{"workspaceVerification", {{"checks", 2}}}, {"verification", "failed"}},
         "Changes need more work"},
        {{{"workspaceVerification", {{"status", 4}}}, {"verification", "cancelled"}},
         "Checks stopped"},
        {{{"workspaceVerification", "passed"}, {"verification", "unavailable"}},
         "Checks could not finish"},
        {{{"verification", "not_required"}, {"outputLimited", "yes"}}, "No code changes to check"},
    };
    for (const auto& [run, expected] : cases)
        EXPECT_EQ(WorkspaceVerificationPresentation::label(run), expected) << run.dump();
}

// Builds a run with only the fields the tests below have in common. Verification and queue order
// are left out so that each test adds what it is about. `createdAt` is a double, which allows
// fractions such as 0.5.
Json run(const std::string& id, std::int64_t revision, const std::string& state, double createdAt) {
    return {{"id", id}, {"revision", revision}, {"state", state}, {"createdAt", createdAt}};
}

TEST(WorkspaceContinuationLatest, OnlyTheNewestUnfinishedRunContinues) {
    // The newer of the two runs, 5 against 4, and the unfinished one, so it is offered with its
    // own id and revision.
    auto a = run("a", 2, "timed_out", 5);
    a["workspaceVerification"] = {{"status", "unavailable"}};
    auto b = run("b", 1, "completed", 4);
    EXPECT_EQ(WorkspaceContinuation::latest({a, b}),
              (WorkspaceContinuation{"a", 2, "Continue repair"}));
    // Now the completed run is the newest, 6 against 5. The older unfinished run is not offered in
    // its place: the newest run is picked first and only then judged.
    b["createdAt"] = 6;
    EXPECT_EQ(WorkspaceContinuation::latest({a, b}), std::nullopt);
    EXPECT_EQ(WorkspaceContinuation::latest({}), std::nullopt);
}

TEST(WorkspaceContinuationLatest, TitleFollowsTheVerificationStatus) {
    // Only the verification decides the title. A status in the record takes precedence over the
    // run's `verification` text, so "passed" in the record with "failed" in the text still gives
    // "Continue work".
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::object(), "Continue work"},
        {{{"workspaceVerification", {{"status", "passed"}}}}, "Continue work"},
        {{{"workspaceVerification", {{"status", "failed"}}}}, "Continue repair"},
        {{{"workspaceVerification", {{"status", "cancelled"}}}}, "Continue repair"},
        {{{"verification", "unavailable"}}, "Continue repair"},
        {{{"workspaceVerification", {{"status", "passed"}}}, {"verification", "failed"}},
         "Continue work"},
    };
    for (const auto& [extra, title] : cases) {
        // Each title is checked against all four states that can be continued, giving 6 × 4 = 24
        // runs, to show that the state itself does not change the wording.
        for (const std::string state : {"failed", "cancelled", "interrupted", "timed_out"}) {
            auto r = run("r", 3, state, 1);
            // `update` merges the case's keys into the run. The cases hold only verification keys,
            // so id, revision and state stay as built.
            r.update(extra);
            EXPECT_EQ(WorkspaceContinuation::latest({r}), (WorkspaceContinuation{"r", 3, title}))
                << r.dump();
        }
    }
}

TEST(WorkspaceContinuationLatest, RefusesUnusableRuns) {
    // Each row breaks one requirement: a revision above 0, a nonempty id, an id at all, a revision
    // that is a number and not the text "1", a state that can be continued, and a state at all.
    // Completed, running and queued runs are turned down although their id and revision are good.
    const std::vector<Json> cases = {
        run("r", 0, "failed", 1),
        run("", 1, "failed", 1),
        {{"revision", 1}, {"state", "failed"}},
        {{"id", "r"}, {"revision", "1"}, {"state", "failed"}},
        run("r", 1, "completed", 1),
        run("r", 1, "running", 1),
        run("r", 1, "queued", 1),
        {{"id", "r"}, {"revision", 1}},
    };
    for (const auto& r : cases)
        EXPECT_EQ(WorkspaceContinuation::latest({r}), std::nullopt) << r.dump();
}

TEST(WorkspaceContinuationLatest, NewestIsByCreatedAtThenQueueOrderThenId) {
    // All runs built here can be continued, so the outcome depends on the ordering alone.
    auto plain = [](const std::string& id, double createdAt, std::int64_t queueOrder) {
        auto r = run(id, 1, "failed", createdAt);
        r["queueOrder"] = queueOrder;
        return r;
    };
    struct Case {
        Json::array_t runs;
        std::string expected;
    };
    // Each key counts only when the ones before it are equal. `createdAt` 2 wins over 1 despite
    // queue order 0 against 9; at equal times queue order 2 beats 1; with both equal the greater
    // id wins, so "b" is found whether it comes first or second in the list.
    const std::vector<Case> cases = {
        {{plain("a", 2, 0), plain("b", 1, 9)}, "a"},
        {{plain("a", 1, 2), plain("b", 1, 1)}, "a"},
        {{plain("b", 1, 1), plain("a", 1, 1)}, "b"},
        {{plain("a", 1, 1), plain("b", 1, 1)}, "b"},
        // Equal on all three: the first in the list is the newest.
        {{[&] {
              auto r = plain("a", 1, 1);
              r["revision"] = 7;
              return r;
          }(),
          plain("a", 1, 1)},
         "a"},
    };
    for (const auto& c : cases) {
        const auto found = WorkspaceContinuation::latest(c.runs);
        // The result is dereferenced next, so an empty one has to end the test here.
        ASSERT_TRUE(found.has_value()) << Json(c.runs).dump();
        EXPECT_EQ(found->run, c.expected) << Json(c.runs).dump();
    }
    // Both runs in the last case above are called "a", so the id cannot tell which was picked. The
    // revision can: 7 belongs to the first in the list.
    EXPECT_EQ(WorkspaceContinuation::latest({[&] {
                                                 auto r = plain("a", 1, 1);
                                                 r["revision"] = 7;
                                                 return r;
                                             }(),
                                             plain("a", 1, 1)})
                  ->revision,
              7);
    // A missing createdAt reads 0, so any dated run is newer.
    Json undated = {{"id", "z"}, {"revision", 1}, {"state", "failed"}};
    // The id "z" would win a tie, so getting "a" shows that 0.5 was compared with 0 and decided
    // the matter before the ids were reached.
    EXPECT_EQ(WorkspaceContinuation::latest({plain("a", 0.5, 0), undated})->run, "a");
}

} // namespace
