// ctest-labels: s19
// Rows as the window rebuilds them: a queued instruction's row is reloaded when its run
// starts, and a diff row does not depend on whether it is expanded.
#include <gtest/gtest.h>

#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::TableUpdate;
using vaveviv::testing::activityRecord;
using vaveviv::testing::recordRuns;
using vaveviv::testing::runRecord;
using vaveviv::testing::WindowHarness;

TEST(TranscriptRowBuilder, QueuedInstructionIsReloadedWhenItsRunStarts) {
    WindowHarness h;
    const Json done = runRecord("a", "completed", {{"response", "A"}});
    recordRuns(h, {done, runRecord("b", "queued")});
    ASSERT_EQ(h.rowById("b-user")->title, "You · Queued");
    recordRuns(h, {done, runRecord("b", "running")});
    EXPECT_EQ(h.rowById("b-user")->title, "You");
    EXPECT_EQ(h.rowIds(), (std::vector<std::string>{"a-user", "a-result", "b-user", "b-waiting"}))
        << "the started run waits for the model under its message";
    EXPECT_EQ(h.view.updates.back().kind, TableUpdate::Kind::reset)
        << "a changed row and a new one redraw the table";

    // Started with its activities not loaded yet, no row is added: only its own is reloaded.
    recordRuns(h, {done, runRecord("b", "queued")});
    recordRuns(h, {done, runRecord("b", "running", {{"activityCount", 2}})});
    const auto& update = h.view.updates.back();
    EXPECT_EQ(update.kind, TableUpdate::Kind::reloadRows);
    EXPECT_NE(std::find(update.rows.begin(), update.rows.end(), 2U), update.rows.end());
}

TEST(TranscriptRowBuilder, DiffRowIsTheSameExpandedOrNot) {
    const Json edit = activityRecord(
        "e", 1, {{"preview", {{"kind", "diff"}, {"text", "@@ -1 +1 @@\n-a\n+b\n"}}}});
    WindowHarness h;
    recordRuns(h, {runRecord("r", "completed", {{"activities", {edit}}})});
    const auto before = *h.rowById("r-diff-e");
    h.model->transcript().mutableExpandedActions().insert("r-diff-e");
    h.model->transcript().rebuildRows();
    EXPECT_EQ(*h.rowById("r-diff-e"), before);
}

} // namespace
