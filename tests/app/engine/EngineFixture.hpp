/*
 * Runs a real engine process for a test and turns its asynchronous callbacks into plain waits.
 * Setup creates the client and has its callbacks record connection texts, events and exits in the
 * fixture. A test calls connect first, then call for each request; both run the main queue until
 * the awaited record appears or the time is up. Teardown ends a client that is still open and
 * waits for its exit.
 */
#pragma once
// The runtime client connected to the built engine in worker mode, on real time, with a
// temporary home, offline pricing and a provider address where nothing listens.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/workspace/window/WorkerPayloadChecks.hpp"

namespace vaveviv::testing {

using namespace std::chrono_literals;
using vaveviv::core::EngineManager;
using vaveviv::core::errorMessage;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::core::RequestResult;
using vaveviv::core::RunSleepAssertion;
using vaveviv::core::RuntimeClient;
using vaveviv::core::RuntimeFailure;
using vaveviv::core::SettingsStore;

// A runtime client for the built engine in worker mode, with `temp` as its home and the
// workspace folder "workspace" in it, offline pricing, and `providerURL` as the OpenAI base
// address (where nothing listens unless a test serves it), and `extra` added to its
// environment.
inline std::shared_ptr<RuntimeClient> makeEngineClient(const TempFolder& temp, MainQueue& main,
                                                       SettingsStore& defaults,
                                                       const std::string& providerURL,
                                                       const core::Environment& extra = {}) {
    std::filesystem::create_directories(temp / "workspace");
    RuntimeClient::Dependencies deps;
    // The queue and the settings store are passed by address, so both must outlive the client.
    deps.main = &main;
    deps.engines = EngineManager({temp / "app", temp / "app", temp.path(), false});
    deps.environment = {{"HOME", temp.path()},
                        {"PATH", "/usr/bin:/bin"},
                        {"VAVEVIV_MICRO", VAVEVIV_ENGINE_PATH},
                        {"VAVEVIV_OFFLINE_PRICING", "1"},
                        {"OPENAI_API_KEY", "sk-test"},
                        {"OPENAI_BASE_URL", providerURL}};
    // insert keeps entries that already exist, so extra can add variables but not replace those
    // above: a HOME in it is ignored.
    deps.environment.insert(extra.begin(), extra.end());
    deps.workerEnvironment = [] { return vaveviv::core::Environment{}; };
    deps.defaults = &defaults;
    deps.admissionLock = temp / "admission.lock";
    deps.payloads = vaveviv::core::workerPayloadChecks();
    return RuntimeClient::create(
        std::move(deps), std::nullopt, std::nullopt, 15,
        std::make_shared<RunSleepAssertion>([] { return std::optional<std::uint32_t>(1); },
                                            [](std::uint32_t) {}));
}

struct EngineFixture : ::testing::Test {
    // Order matters here: defaults is built from temp, and the client uses main and defaults, so
    // it is declared after them and its pointer is released before they are destroyed.
    TempFolder temp;
    MainQueue main;
    SettingsStore defaults{temp / "config"};
    std::vector<std::string> connections;
    std::vector<Json> events;
    int exits = 0;
    std::shared_ptr<RuntimeClient> client;
    pid_t pid = -1;

    void SetUp() override {
        client = makeEngineClient(temp, main, defaults, "http://127.0.0.1:9/v1");
        client->onConnection = [this](const std::string& text) { connections.push_back(text); };
        client->onEvent = [this](const Json& frame) { events.push_back(frame); };
        client->onExit = [this] { ++exits; };
    }
    void TearDown() override {
        // A test may already have closed the client. The wait that follows lets the exit callback,
        // which writes to this fixture, run while the fixture still exists.
        if (!client->closed()) client->fail("Test over.");
        main.runUntil([&] { return exits > 0; });
    }
    // Any text after the connecting one counts, including a failure message, so a test that needs
    // a working connection learns that from its first call.
    bool settled() const {
        return !connections.empty() && connections.back() != "Connecting to ZIVI…";
    }
    void connect() {
        client->start(temp / "workspace");
        ASSERT_TRUE(client->pid().has_value());
        // Kept in the fixture so that the process can still be looked up after the client has
        // ended.
        pid = *client->pid();
        ASSERT_TRUE(main.runUntil([&] { return settled(); }, 30s));
    }
    RequestResult call(const std::string& method, Json params = Json::object()) {
        std::optional<RequestResult> result;
        client->request(method, std::move(params), vaveviv::core::makeUuid(),
                        [&](RequestResult r) { result = std::move(r); });
        main.runUntil([&] { return result.has_value(); }, 30s);
        // If no answer came within 30 seconds, the caller gets an ordinary failure, "no answer",
        // and can check it like an error from the engine.
        return result.value_or(std::unexpected(RuntimeFailure{"no answer", false, {}}));
    }
    // Call it after connect and after ending the client. An exited process keeps its /proc entry
    // until its parent collects it, so a missing entry shows that the client did so. Without
    // connect, pid is -1 and that check would prove nothing.
    void expectExitWithoutZombie() {
        ASSERT_TRUE(main.runUntil([&] { return exits > 0; }, 5s));
        EXPECT_EQ(exits, 1);
        EXPECT_EQ(client->exitStatus(), 0);
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)))
            << "the engine was reaped";
    }
};

} // namespace vaveviv::testing
