// ctest-labels: s11
// The code check's lane task: admitted on workspace_io by the worker loop, answered in the versioned shape,
// cached per epoch under the paths' JSON array, refused when the lane is full.
#include <gtest/gtest.h>

#include "ui/worker/files_lane.hpp"
#include "ui/worker/worker_fixture.hpp"

namespace {

using nlohmann::json;

class CodeCheckLane : public ::testing::Test {
protected:
    dz::testing::WorkerFixture worker;

    json check(const json& params, const std::string& id) {
        const std::size_t before = worker.lines().size();
        dz::ui::worker::dispatch_worker_request(worker.request("dazazod.check", params, id), worker.handles);
        EXPECT_TRUE(worker.handles.tasks.wait_all(std::chrono::seconds(20)));
        const auto lines = worker.lines();
        EXPECT_EQ(lines.size(), before + 1);
        return lines.empty() ? json() : lines.back();
    }
};

TEST_F(CodeCheckLane, AnswersInTheVersionedShapeAndCaches) {
    const json first = check({{"paths", {"src/main.rs", 3, "README.md"}}}, "c1");
    EXPECT_EQ(first["v"], 1);
    EXPECT_EQ(first["kind"], "response");
    EXPECT_EQ(first["id"], "c1");
    EXPECT_EQ(first["result"]["requestedPaths"], json::array({"src/main.rs", "README.md"}));
    const auto hits = worker.handles.lanes->value_cache().hits();
    const json second = check({{"paths", {"src/main.rs", "README.md"}}}, "c2");
    EXPECT_EQ(second["result"], first["result"]);
    EXPECT_EQ(worker.handles.lanes->value_cache().hits(), hits + 1);
    // Another list of paths is another entry, even when its joined text would be the same.
    const json joined = check({{"paths", {"src/main.rs|README.md"}}}, "c3");
    EXPECT_EQ(joined["result"]["requestedPaths"], json::array({"src/main.rs|README.md"}));
}

TEST_F(CodeCheckLane, AFullLaneGetsTheRejectionAndNoResult) {
    std::vector<dz::ui::worker::LanePermit> held;
    for (;;) {
        auto permit = worker.handles.lanes->try_acquire(dz::ui::worker::CapabilityLane::WorkspaceIo);
        if (!permit) break;
        held.push_back(std::move(*permit));
    }
    ASSERT_FALSE(held.empty());
    const json line = check({{"path", "src/main.rs"}}, "c9");
    EXPECT_FALSE(line.contains("result"));
    EXPECT_EQ(line["error"]["code"], "CAPABILITY_LANE_SATURATED");
    EXPECT_EQ(line["error"]["lane"], "workspace_io");
}

} // namespace
