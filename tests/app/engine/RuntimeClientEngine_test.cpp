// ctest-labels: s16
// The runtime client against the built engine in worker mode, on real time.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/EngineFixture.hpp"

namespace {

using vaveviv::testing::EngineFixture;
using namespace std::chrono_literals;
using vaveviv::core::errorMessage;
using vaveviv::core::Json;

TEST_F(EngineFixture, HandshakeReadsTheEnginesCapabilitiesAndLimits) {
    connect();
    // The closing text is looked up with back further down, so this test allows other texts in
    // between; the next one asks for exactly two.
    ASSERT_GE(connections.size(), 2U);
    EXPECT_EQ(connections[0], "Connecting to ZIVI…");
    EXPECT_TRUE(client->capabilities().contains("snapshot"));
    EXPECT_TRUE(client->capabilities().contains("walkthrough-v1"));
    EXPECT_EQ(client->queueLimit(), 3);
    EXPECT_EQ(client->instructionLimit(), 16000);
    EXPECT_FALSE(client->workspace().empty());
    EXPECT_FALSE(client->session().empty());
    EXPECT_EQ(connections.back(), "Connected");
}

TEST_F(EngineFixture, ConnectedEngineServesReadsRunsAndShutdown) {
    connect();
    ASSERT_EQ(connections, (std::vector<std::string>{"Connecting to ZIVI…", "Connected"}));
    for (const auto& [method, params] : std::vector<std::pair<std::string, Json>>{
             {"models.list", Json::object()},
             {"models.discover", {{"provider", "anthropic"}}},
             {"history.list", Json::object()},
             {"snapshot", Json::object()}}) {
        auto result = call(method, params);
        EXPECT_TRUE(result) << method << ": " << (result ? "" : errorMessage(result.error()));
    }
    auto submitted = call("task.submit", {{"text", "hi"}});
    ASSERT_TRUE(submitted) << errorMessage(submitted.error());
    EXPECT_EQ((*submitted)["run"]["state"], "queued");
    // Events of every run arrive in one list, so the id is needed to pick out the frames of this
    // one.
    const auto runId = (*submitted)["run"]["id"].get<std::string>();
    std::vector<std::pair<std::string, std::int64_t>> states;
    ASSERT_TRUE(main.runUntil(
        [&] {
            // The condition is evaluated again and again over the whole event list, so the states
            // are rebuilt each time; otherwise earlier ones would be added twice.
            states.clear();
            for (const auto& frame : events) {
                if (frame.value("type", "") == "run.state" && frame["payload"]["id"] == runId) {
                    states.emplace_back(frame["payload"]["state"], frame["seq"]);
                }
            }
            return !states.empty() && states.back().first == "failed";
        },
        30s));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < states.size(); ++i) {
        names.push_back(states[i].first);
        // Sequence numbers must strictly rise, even between two frames that report the same state.
        if (i > 0) {
            EXPECT_GT(states[i].second, states[i - 1].second);
        }
    }
    // Merges neighbouring repeats only: queued, running, running, failed becomes three names,
    // while a step back to an earlier state would stay visible and fail the comparison.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"queued", "running", "failed"}));
    // A failed run is an ordinary outcome and does not end the connection.
    EXPECT_FALSE(client->closed());

    client->shutdown();
    // Shutdown is answered by the engine, so the client closes some time after the call and has to
    // be waited for.
    ASSERT_TRUE(main.runUntil([&] { return client->closed(); }, 15s));
    EXPECT_EQ(connections.back(), "Disconnected · Connection closed.");
    expectExitWithoutZombie();
}

} // namespace
