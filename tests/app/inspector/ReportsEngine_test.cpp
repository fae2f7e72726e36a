// ctest-labels: s23
// The saved-state and code-check reports of the built engine, read through the runtime
// client after one turn that the loopback fake provider answers.
#if defined(VAVEVIV_ENGINE_PATH) && defined(VAVEVIV_FAKE_PROVIDER)

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/inspector/DazazodCheckDetails.hpp"
#include "VavevivCodeCore/inspector/SavedStateDetails.hpp"
#include "engine/EngineFixture.hpp"
#include "support/fake_provider_server.hpp"

namespace {

using namespace std::chrono_literals;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using vaveviv::core::DazazodCheckDetails;
using vaveviv::core::errorMessage;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::core::RequestResult;
using vaveviv::core::RuntimeClient;
using vaveviv::core::RuntimeFailure;
using vaveviv::core::SavedStateDetails;
using vaveviv::core::SettingsStore;
using vaveviv::testing::TempFolder;

using vaveviv::testing::chatAnswer;

// Starts an engine client against the loopback provider and records what its callbacks report. The
// callbacks run while the main queue is pumped, so the helpers wait with runUntil instead of
// blocking. The order of the members matters: defaults needs temp, and client comes last so that
// its reference is released before the queue and the lists that its callbacks use.
struct ReportsEngine : ::testing::Test {
    FakeProviderServer fake;
    TempFolder temp;
    MainQueue main;
    SettingsStore defaults{temp / "config"};
    std::vector<std::string> connections;
    std::vector<Json> events;
    int exits = 0;
    std::shared_ptr<RuntimeClient> client;

    void SetUp() override {
        fake.set_default(FakeAnswer::json(200, chatAnswer("Done.")));
        client = vaveviv::testing::makeEngineClient(temp, main, defaults, fake.url("/v1"));
        // The callbacks are set before start so that the first connection texts and events are not
        // lost.
        client->onConnection = [this](const std::string& text) { connections.push_back(text); };
        client->onEvent = [this](const Json& frame) { events.push_back(frame); };
        client->onExit = [this] { ++exits; };
        client->start(temp / "workspace");
        // The wait ends on whichever text follows the connecting one, so a failed start shows its
        // own message in the next check instead of using up the 30 seconds.
        ASSERT_TRUE(main.runUntil(
            [&] { return !connections.empty() && connections.back() != "Connecting to ZIVI…"; },
            30s));
        ASSERT_EQ(connections.back(), "Connected");
    }
    // GoogleTest calls this even when an assertion in SetUp failed. A client that is still open is
    // ended first, then the queue is pumped until onExit has been counted, so the exit is
    // delivered while the fixture still exists.
    void TearDown() override {
        if (!client->closed()) client->fail("Test over.");
        main.runUntil([&] { return exits > 0; });
    }
    // Turns the asynchronous request into a blocking one by pumping the queue until the callback
    // has stored a result. With no reply within 30 seconds the caller gets a failure reading "no
    // answer", which its assertion prints like any other error.
    RequestResult call(const std::string& method, Json params = Json::object()) {
        std::optional<RequestResult> result;
        client->request(method, std::move(params), vaveviv::core::makeUuid(),
                        [&](RequestResult r) { result = std::move(r); });
        main.runUntil([&] { return result.has_value(); }, 30s);
        return result.value_or(std::unexpected(RuntimeFailure{"no answer", false, {}}));
    }
    // The last run.state payload of `run`, once it reached `state`.
    std::optional<Json> waitForState(const std::string& run, const std::string& state) {
        std::optional<Json> found;
        // The whole list is scanned again on each check, so a state that arrived before this call
        // is found too. The type is tested first because the payload is read as a run only for
        // run.state frames. A timeout gives no value.
        main.runUntil(
            [&] {
                for (const auto& frame : events)
                    if (frame.value("type", "") == "run.state" &&
                        frame["payload"].value("id", "") == run &&
                        frame["payload"].value("state", "") == state)
                        found = frame["payload"];
                return found.has_value();
            },
            30s);
        return found;
    }
};

// One finished turn gives the engine a saved run to report on. The replies then go through the
// same parsers that the other tests feed by hand, so a change in the engine's format shows up
// here.
TEST_F(ReportsEngine, SavedStateAndCodeCheckReportsOfARealEngineValidate) {
    auto submitted = call("task.submit", {{"text", "hi"}});
    ASSERT_TRUE(submitted) << errorMessage(submitted.error());
    const auto runId = (*submitted)["run"]["id"].get<std::string>();
    const auto run = waitForState(runId, "completed");
    ASSERT_TRUE(run.has_value()) << "the run did not complete";
    const auto* conversation = vaveviv::core::jsonText(*run, "conversation");
    ASSERT_NE(conversation, nullptr);

    auto inspected = call("state.inspect", {{"conversation", *conversation}});
    ASSERT_TRUE(inspected) << errorMessage(inspected.error());
    const auto saved = SavedStateDetails::parse(*inspected, *conversation);
    ASSERT_TRUE(saved.has_value()) << inspected->dump();
    const auto format = vaveviv::core::makeDateTimeFormatter(
        vaveviv::core::DateTimeStyle::medium, vaveviv::core::DateTimeStyle::shortStyle, "en_US",
        "UTC");
    // rfind with position 0 tests for a prefix. The single turn makes one verified record, hence
    // the singular "1 checksum matched"; the text after it is left open.
    EXPECT_EQ(saved->text(format).rfind(
                  "Runtime state intact and checksums verified.\n\n1 checksum matched", 0),
              0U)
        << saved->text(format);
    // The report must name the conversation that was asked for, so the same reply is refused for
    // another id.
    EXPECT_FALSE(SavedStateDetails::parse(*inspected, *conversation + "x").has_value());

    ASSERT_TRUE(client->capabilities().contains("dazazod-check-v1"));
    vaveviv::testing::writeFile(temp / "workspace/src/a.ts", "export const a = 1;\n");
    // The inner braces with one string become a JSON array, and the name and value pair becomes an
    // object: {"paths": ["src/a.ts"]}. Paths are relative to the workspace folder given to start.
    auto checked = call("dazazod.check", {{"paths", {"src/a.ts"}}});
    ASSERT_TRUE(checked) << errorMessage(checked.error());
    const auto check = DazazodCheckDetails::parse(*checked, "src/a.ts");
    ASSERT_TRUE(check.has_value()) << checked->dump();
    EXPECT_EQ(check->files(), (std::vector<std::string>{"src/a.ts"}));

    // A file that does not exist is not a request error: the call succeeds and the report carries
    // the outcome "incomplete".
    auto missing = call("dazazod.check", {{"paths", {"src/none.ts"}}});
    ASSERT_TRUE(missing) << errorMessage(missing.error());
    const auto incomplete = DazazodCheckDetails::parse(*missing, "src/none.ts");
    ASSERT_TRUE(incomplete.has_value()) << missing->dump();
    EXPECT_EQ(incomplete->report().outcome, "incomplete");
    // The match stops after the colon so that the wording of the reason stays free.
    EXPECT_NE(incomplete->text().find("Not fully checked\nsrc/none.ts: "), std::string::npos)
        << incomplete->text();
}

} // namespace

#endif
