// ctest-labels: s21 s23
// The records the application validates, read from what the built engine answers and sends.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/models/WorkspaceModelCatalog.hpp"
#include "VavevivCodeCore/models/WorkspaceModelDiscovery.hpp"
#include "VavevivCodeCore/tasks/ProjectTaskSnapshot.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"
#include "engine/EngineFixture.hpp"
#include <gmock/gmock.h>
#include "VavevivCodeCore/models/WorkspaceModelSelection.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::errorMessage;
using vaveviv::core::Json;
using vaveviv::core::ProjectTaskSnapshot;
using vaveviv::core::WalkthroughActivity;
using vaveviv::core::WorkspaceModelCatalog;
using vaveviv::core::WorkspaceModelDiscovery;
using vaveviv::core::WorkspaceModelSelection;
using vaveviv::testing::EngineFixture;

// Both replies are checked by the application's own parsers, so a field the engine renames or
// drops fails here even though the call itself succeeded. Each step asserts first, because the
// next one dereferences its result.
TEST_F(EngineFixture, ModelAndTaskBoardRepliesParseAsTheirRecords) {
    connect();
    auto catalog = call("models.list");
    ASSERT_TRUE(catalog) << errorMessage(catalog.error());
    const auto parsedCatalog = WorkspaceModelCatalog::parse(*catalog);
    ASSERT_TRUE(parsedCatalog) << catalog->dump();
    // The engine offers exactly the providers the application knows.
    std::vector<std::string> offered;
    for (const auto& provider : parsedCatalog->providers) offered.push_back(provider.id);
    // The comparison ignores order but not repeats: a provider that is offered twice, missing or
    // additional fails the test.
    EXPECT_THAT(offered,
                ::testing::UnorderedElementsAreArray(WorkspaceModelSelection::providerIds().begin(),
                                                     WorkspaceModelSelection::providerIds().end()));

    // The fixture supplies a key and an address only for OpenAI, and nothing listens at that
    // address. Discovery must still answer with a result that parses, not with an error.
    for (const std::string provider : {"anthropic", "openai"}) {
        auto discovery = call("models.discover", {{"provider", provider}});
        ASSERT_TRUE(discovery) << provider << ": " << errorMessage(discovery.error());
        EXPECT_TRUE(WorkspaceModelDiscovery::parse(*discovery)) << discovery->dump();
    }

    auto tasks = call("project.tasks.list");
    ASSERT_TRUE(tasks) << errorMessage(tasks.error());
    const auto snapshot = ProjectTaskSnapshot::parse(*tasks);
    ASSERT_TRUE(snapshot) << tasks->dump();
    // The home folder is new for this test, so the board has no tasks, yet its first revision is 1
    // and not 0.
    EXPECT_EQ(snapshot->revision, 1);
    EXPECT_TRUE(snapshot->tasks.empty());
    EXPECT_EQ(snapshot->total, 0);
}

// The submitted run ends as failed because no provider listens. Its activities are then gathered
// twice, from the live events and from the stored history, so the same activity can appear in
// several versions.
TEST_F(EngineFixture, EveryActivityOfARunDecodesAndVersionsShareTheirOrder) {
    connect();
    auto submitted = call("task.submit", {{"text", "hi"}});
    ASSERT_TRUE(submitted) << errorMessage(submitted.error());
    const auto runId = (*submitted)["run"]["id"].get<std::string>();
    ASSERT_TRUE(main.runUntil(
        [&] {
            // The whole list is searched on each pass, since the failure may have arrived while
            // the submit call was still waiting. The type is tested first, so the payload fields
            // are read only from run.state frames.
            for (const auto& frame : events) {
                if (frame.value("type", "") == "run.state" && frame["payload"]["id"] == runId &&
                    frame["payload"].value("state", "") == "failed")
                    return true;
            }
            return false;
        },
        30s));

    std::vector<Json> records;
    for (const auto& frame : events) {
        const auto type = frame.value("type", "");
        if (type == "activity") records.push_back(frame["payload"]);
        // Activities arrive singly or grouped in a batch. Both forms are flattened into one list,
        // so the checks below treat them alike.
        if (type == "activity.batch" && frame["payload"].contains("activities"))
            for (const auto& item : frame["payload"]["activities"]) records.push_back(item);
    }
    const std::size_t fromEvents = records.size();
    EXPECT_GT(fromEvents, 0U);
    auto history = call("history.read", {{"id", runId}});
    ASSERT_TRUE(history) << errorMessage(history.error());
    const auto& run = (*history)["run"];
    ASSERT_TRUE(run.contains("activities")) << run.dump();
    for (const auto& item : run["activities"]) records.push_back(item);
    // The history must add at least one record, otherwise the loop below would compare the live
    // events only with themselves.
    EXPECT_GT(records.size(), fromEvents);

    std::map<std::string, std::int64_t> orderOf;
    for (const auto& record : records) {
        const auto activity = WalkthroughActivity::parse(record);
        ASSERT_TRUE(activity) << record.dump();
        // emplace leaves an existing entry alone, so the map keeps the first order seen for an id.
        // If an activity comes with order 3 and later with order 4, the entry stays 3 and the
        // comparison fails.
        const auto at = orderOf.emplace(activity->id, activity->order).first;
        EXPECT_EQ(at->second, activity->order) << "versions of " << activity->id;
    }
}

} // namespace
