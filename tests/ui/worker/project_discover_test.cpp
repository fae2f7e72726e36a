// ctest-labels: s11
// "project.discover" as a lane task: answers shared through the roundtrip cache until they
// age, the workspace epoch moves or the run configuration changes.
#include <atomic>

#include <gtest/gtest.h>

#include "ui/worker/stdio_worker.hpp"
#include "ui/worker/worker_fixture.hpp"

namespace {

using namespace dz::ui::worker;
using nlohmann::json;
using namespace std::chrono_literals;

class CountingRunner final : public dz::core::IProjectRunner {
public:
    std::atomic<int> discovered{0};

    json discover(const std::filesystem::path&) override {
        const int n = ++discovered;
        return json{{"targets", json::array({{{"id", "t" + std::to_string(n)}}})}};
    }
    dz::Result<json> start(const std::filesystem::path&, std::string_view, std::optional<std::string_view>) override {
        return status();
    }
    dz::Result<json> start_with_options(const std::filesystem::path&, std::string_view,
                                        std::optional<std::string_view>, const json&) override {
        return status();
    }
    json stop() override { return status(); }
    json status() override { return json{{"state", "idle"}, {"revision", 1}}; }
    dz::Result<json> configure(const std::filesystem::path&, std::string_view command, std::string_view,
                               std::optional<std::string_view>) override {
        if (command.empty()) return std::unexpected(dz::Error::text("Enter a command."));
        return json{{"configured", true}, {"id", "custom"}};
    }
    json set_healing(bool) override { return status(); }
    json clear_output() override { return status(); }
    json record_repair(std::optional<std::string_view>, std::string_view, std::string_view,
                       std::string_view) override {
        return status();
    }
    void set_state_listener(StateListener) override {}
};

class ProjectDiscover : public ::testing::Test, protected dz::testing::WorkerFixture {
protected:
    std::shared_ptr<CountingRunner> runner = std::make_shared<CountingRunner>();
    std::shared_ptr<std::atomic<std::uint64_t>> clock = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);

    void SetUp() override {
        handles.project_runner = runner;
        handles.roundtrip = dz::core::roundtrip_adapter::RoundtripReductionAdapter::with_shared_epoch(
            dz::core::roundtrip_adapter::RoundtripPolicy{2000, 5000, 10000, 5000, 10000},
            handles.lanes->workspace_epoch(), [c = clock] { return c->load(); });
    }

    json discover(json params = json::object(), std::string id = "d") {
        (void)dispatch_worker_request(request("project.discover", std::move(params), std::move(id)), handles);
        EXPECT_TRUE(handles.tasks.wait_all(20s));
        return last_line();
    }
};

TEST_F(ProjectDiscover, RepeatedRequestsShareOneDetectionUntilItAges) {
    const json first = discover();
    EXPECT_EQ(first, (json{{"v", 1}, {"kind", "response"}, {"id", "d"},
                           {"result", {{"targets", json::array({{{"id", "t1"}}})}}}}));
    *clock += 1000;
    EXPECT_EQ(discover({{"ifNoneMatch", "W/\"x\""}})["result"], first["result"]);
    EXPECT_EQ(runner->discovered.load(), 1);
    *clock += 5000;
    EXPECT_EQ(discover()["result"]["targets"][0]["id"], "t2");
}

TEST_F(ProjectDiscover, OnlyBooleanRefreshOrForceDetectsAgain) {
    (void)discover();
    const std::vector<std::pair<json, int>> rows = {
        {{{"refresh", "true"}}, 1}, {{{"force", 1}}, 1}, {{{"refresh", true}}, 2},
        {{{"force", true}}, 3},     {{{"refresh", false}, {"force", true}}, 4},
    };
    for (const auto& [params, expected] : rows) {
        (void)discover(params);
        EXPECT_EQ(runner->discovered.load(), expected) << params.dump();
    }
}

TEST_F(ProjectDiscover, AMovedEpochOrASavedCommandDetectsAgain) {
    (void)discover();
    handles.lanes->workspace_epoch()->fetch_add(1);
    (void)discover();
    EXPECT_EQ(runner->discovered.load(), 2);
    (void)dispatch_worker_request(request("project.configure", {{"command", ""}}), handles);
    (void)discover();
    EXPECT_EQ(runner->discovered.load(), 2) << "a refused configuration keeps the answer";
    (void)dispatch_worker_request(request("project.configure", {{"command", "npm start"}}), handles);
    EXPECT_EQ(last_line()["result"]["configured"], true);
    (void)discover();
    EXPECT_EQ(runner->discovered.load(), 3);
}

TEST_F(ProjectDiscover, AFullLaneGetsOnlyTheRejection) {
    std::vector<dz::ui::worker::LanePermit> held;
    for (;;) {
        auto permit = handles.lanes->try_acquire(CapabilityLane::WorkspaceIo);
        if (!permit) break;
        held.push_back(std::move(*permit));
    }
    const json line = discover();
    EXPECT_EQ(line["error"]["code"], "CAPABILITY_LANE_SATURATED");
    EXPECT_EQ(line["error"]["lane"], "workspace_io");
    EXPECT_EQ(runner->discovered.load(), 0);
}

} // namespace
