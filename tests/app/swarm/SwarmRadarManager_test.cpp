// ctest-labels: s17
// The opt-in heartbeat: who may send, what one heartbeat carries, how replies become the radar
// state, the sharing switch and the keep-alive, on a fake transport, a fake clock and a main
// queue on virtual time.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/Regex.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/swarm/ClientIdentifier.hpp"
#include "VavevivCodeCore/swarm/SwarmRadarManager.hpp"
#include "RecordingRequests.hpp"

namespace {

using namespace std::chrono_literals;
namespace core = vaveviv::core;
using core::HeartbeatReply;
using core::HeartbeatRequest;
using core::SwarmRadarManager;
using core::SwarmRadarState;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;

class FakeClock final : public core::MonotonicClock {
public:
    TimePoint now() const override { return now_; }
    bool sleepUntil(TimePoint, std::stop_token) const override { return true; }
    void advance(Duration by) { now_ += by; }

private:
    TimePoint now_{std::chrono::seconds(100)};
};

class FakeTransport final : public core::HeartbeatTransport {
public:
    struct Heartbeat {
        HeartbeatRequest request;
    };
    void send(HeartbeatRequest request, std::function<void(HeartbeatReply)> done) override {
        sent.send({std::move(request)}, std::move(done));
    }
    void answer(std::size_t index, HeartbeatReply reply) {
        sent.answer(&sent.at(index), std::move(reply));
    }
    vaveviv::testing::RecordingRequests<Heartbeat, HeartbeatReply> sent;
};

HeartbeatReply ok(std::string body) { return {200, std::move(body), std::nullopt}; }

struct RadarFixture : ::testing::Test {
    TempFolder temp;
    core::MainQueue main{core::MainQueue::Time::simulated};
    std::unique_ptr<core::SettingsStore> defaults =
        std::make_unique<core::SettingsStore>(temp / "config");
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    core::Environment environment;
    std::string setting = "http://127.0.0.1:8080/api/heartbeat";
    std::vector<SwarmRadarState> published;

    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale::getUS(), status);
    }

    std::shared_ptr<SwarmRadarManager> make(std::string version = "2.1.0",
                                            std::string architecture = "arm64") {
        SwarmRadarManager::Options options;
        options.main = &main;
        options.defaults = defaults.get();
        options.environment = environment;
        options.applicationSupport = temp / "data";
        options.heartbeatSetting = setting;
        options.version = std::move(version);
        options.architecture = std::move(architecture);
        options.transport = transport;
        options.clock = clock;
        auto manager = SwarmRadarManager::make(std::move(options));
        manager->observe([this](const SwarmRadarState& state) { published.push_back(state); });
        return manager;
    }
    void share(bool on) {
        defaults->setValue(core::kDisableHeartbeatKey, !on);
        defaults->synchronize();
    }
    std::string identifierPath() const { return temp / "data/VAVEVIV-VEZE/client-id"; }
};

struct SharingCase {
    const char* name;
    std::optional<std::string> variable;
    std::optional<core::Json> stored;
    bool disabled;
};

TEST_F(RadarFixture, SharingIsOffUnlessTheStoredBooleanSaysOnAndTheVariableIsNotExactlyOne) {
    const std::vector<SharingCase> cases = {
        {"nothing set", std::nullopt, std::nullopt, true},
        {"stored false", std::nullopt, false, false},
        {"stored true", std::nullopt, true, true},
        {"stored as a string", std::nullopt, "false", true},
        {"stored as a number", std::nullopt, 0, true},
        {"variable 1 wins over false", "1", false, true},
        {"variable yes leaves the default in charge", "yes", false, false},
        {"variable true leaves the default in charge", "true", false, false},
        {"variable 1 with a space", " 1", false, false},
        {"variable yes, nothing stored", "yes", std::nullopt, true},
    };
    for (const auto& c : cases) {
        environment.clear();
        if (c.variable) environment[std::string(core::kNoHeartbeatVariable)] = *c.variable;
        defaults->removeValue(core::kDisableHeartbeatKey);
        if (c.stored) defaults->setValue(core::kDisableHeartbeatKey, *c.stored);
        auto manager = make();
        EXPECT_EQ(manager->isHeartbeatDisabled(), c.disabled) << c.name;
        const auto state = manager->currentState();
        EXPECT_EQ(state.isHeartbeatDisabled, c.disabled) << c.name;
        EXPECT_EQ(state.statusMessage, c.disabled ? "Heartbeat sharing is off" : "Ready to synchronize")
            << c.name;
    }
}

TEST_F(RadarFixture, WithSharingUnsetAPingSendsNothingAndOnlyRewritesTheStateToOff) {
    auto manager = make();
    std::vector<SwarmRadarState> completions;
    manager->ping(core::kLaunchHeartbeat, [&](SwarmRadarState state) { completions.push_back(state); });
    // The completion and the update come through the main queue, never at once.
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(published.empty());
    main.runPending();
    main.advanceBy(core::kKeepAliveInterval * 3);
    EXPECT_TRUE(transport->sent.empty());
    ASSERT_EQ(completions.size(), 1u);
    ASSERT_EQ(published.size(), 1u);
    const auto& state = completions.front();
    EXPECT_EQ(state, published.front());
    EXPECT_EQ(state.statusMessage, "Heartbeat sharing is off");
    EXPECT_EQ(state.colo, "Offline");
    EXPECT_EQ(state.region, "Heartbeat disabled");
    EXPECT_EQ(state.latencyMs, 0);
    EXPECT_EQ(state.seatNumber, "Not assigned");
    EXPECT_TRUE(state.lastUpdated.has_value());
    EXPECT_FALSE(state.isOnline);
    EXPECT_TRUE(state.isHeartbeatDisabled);
}

TEST_F(RadarFixture, TheVariableSwitchesSharingOffEvenWhenTheUserTurnedItOn) {
    share(true);
    environment[std::string(core::kNoHeartbeatVariable)] = "1";
    auto manager = make();
    manager->ping(core::kLaunchHeartbeat);
    main.runPending();
    EXPECT_TRUE(transport->sent.empty());
    environment[std::string(core::kNoHeartbeatVariable)] = "yes";
    auto other = make();
    other->ping(core::kLaunchHeartbeat);
    EXPECT_EQ(transport->sent.size(), 1u);
}

TEST_F(RadarFixture, AHeartbeatCarriesExactlyTheFiveDisclosedTexts) {
    share(true);
    auto manager = make();
    manager->ping("Cockpit Online", "app_launch");
    ASSERT_EQ(transport->sent.size(), 1u);
    const auto& request = transport->sent.front().request;
    EXPECT_EQ(request.url, setting);
    EXPECT_EQ(request.userAgent, "VAVEVIV-VEZE/2.1.0 (arm64)");
    EXPECT_EQ(request.timeout, 6s);
    const auto body = core::Json::parse(request.body);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body.size(), 5u);
    for (const auto* key : {"id", "v", "arch", "source", "action"}) {
        ASSERT_TRUE(body.contains(key)) << key;
        EXPECT_TRUE(body[key].is_string()) << key;
    }
    EXPECT_EQ(body["id"], manager->currentState().nodeId);
    EXPECT_EQ(body["v"], "2.1.0");
    EXPECT_EQ(body["arch"], "arm64");
    EXPECT_EQ(body["source"], "app_launch");
    EXPECT_EQ(body["action"], "Cockpit Online");
    // Compact: no white space between members.
    EXPECT_EQ(request.body, body.dump());
}

TEST_F(RadarFixture, WithoutAVersionTheFallbackIsSentAndTheArchitectureIsTheBuilds) {
    share(true);
    auto manager = make("", "");
    manager->ping(core::kLaunchHeartbeat);
    ASSERT_EQ(transport->sent.size(), 1u);
    const auto expected =
        "VAVEVIV-VEZE/16.4.9 (" + std::string(core::buildArchitecture()) + ")";
    EXPECT_EQ(transport->sent.front().request.userAgent, expected);
    EXPECT_NE(core::buildArchitecture(), "unknown");
    EXPECT_EQ(core::Json::parse(transport->sent.front().request.body)["v"], "16.4.9");
}

struct ReplyCase {
    const char* name;
    HeartbeatReply reply;
    bool online;
    std::string status; // a regular expression
    std::optional<std::int64_t> activeNodes;
    std::optional<std::int64_t> totalInstalls;
    std::string seat;
    std::string colo;
    std::string region;
};

TEST_F(RadarFixture, RepliesBecomeLockedOrStandbyStates) {
    share(true);
    const std::vector<ReplyCase> cases = {
        {"success with counts", ok(R"({"success":true,"activeNodes":3,"totalInstalls":1234})"), true,
         R"(^Tactical uplink locked \([0-9]+ms\)$)", 3, 1234, "Unit #1,234", "ORBITAL-RELAY",
         "SECTOR-07 // TACTICAL GRID"},
        {"only success", ok(R"({"success":true})"), true, R"(^Tactical uplink locked \(\d+ms\)$)",
         std::nullopt, std::nullopt, "Standby", "ORBITAL-RELAY", "SECTOR-07 // TACTICAL GRID"},
        {"success false keeps the counts", ok(R"({"success":false,"totalInstalls":1234})"), false,
         R"(^Uplink standby \(Offline\)$)", std::nullopt, 1234, "Unit #1,234", "STANDBY",
         "LOCAL HANGAR"},
        {"status 503 ignores the counts",
         {503, R"({"success":true,"activeNodes":3,"totalInstalls":1234})", std::nullopt}, false,
         R"(^Uplink standby \(Offline\)$)", std::nullopt, std::nullopt, "Standby", "STANDBY",
         "LOCAL HANGAR"},
        {"transport error", {std::nullopt, "", "Connection refused"}, false,
         R"(^Uplink standby \(Connection refused\)$)", std::nullopt, std::nullopt, "Standby",
         "STANDBY", "LOCAL HANGAR"},
        {"invalid JSON", ok("{\"success\":tru"), false, R"(^Uplink standby \(Offline\)$)",
         std::nullopt, std::nullopt, "Standby", "STANDBY", "LOCAL HANGAR"},
        {"not an object", ok("[true]"), false, R"(^Uplink standby \(Offline\)$)", std::nullopt,
         std::nullopt, "Standby", "STANDBY", "LOCAL HANGAR"},
        {"success as a string", ok(R"({"success":"true","activeNodes":2})"), false,
         R"(^Uplink standby \(Offline\)$)", 2, std::nullopt, "Standby", "STANDBY", "LOCAL HANGAR"},
        {"negative and fractional counts", ok(R"({"success":true,"activeNodes":-1,"totalInstalls":2.5})"),
         true, R"(^Tactical uplink locked)", std::nullopt, std::nullopt, "Standby", "ORBITAL-RELAY",
         "SECTOR-07 // TACTICAL GRID"},
        {"counts as texts", ok(R"({"success":true,"activeNodes":"3","totalInstalls":"9"})"), true,
         R"(^Tactical uplink locked)", std::nullopt, std::nullopt, "Standby", "ORBITAL-RELAY",
         "SECTOR-07 // TACTICAL GRID"},
        {"zero counts", ok(R"({"success":true,"activeNodes":0,"totalInstalls":0})"), true,
         R"(^Tactical uplink locked)", 0, 0, "Unit #0", "ORBITAL-RELAY", "SECTOR-07 // TACTICAL GRID"},
    };
    for (const auto& c : cases) {
        transport->sent.forget();
        published.clear();
        auto manager = make();
        std::optional<SwarmRadarState> completed;
        manager->ping(core::kLatencyPingHeartbeat, [&](SwarmRadarState state) { completed = state; });
        ASSERT_EQ(transport->sent.size(), 1u) << c.name;
        clock->advance(84ms);
        transport->answer(0, c.reply);
        EXPECT_FALSE(completed) << c.name << ": completions run on the main queue";
        main.runPending();
        ASSERT_TRUE(completed) << c.name;
        const auto state = *completed;
        EXPECT_EQ(state, manager->currentState()) << c.name;
        ASSERT_EQ(published.size(), 1u) << c.name;
        EXPECT_EQ(published.back(), state) << c.name;
        EXPECT_EQ(state.isOnline, c.online) << c.name;
        const core::Regex pattern(c.status);
        ASSERT_TRUE(pattern.compiled()) << c.status;
        EXPECT_TRUE(pattern.findFirst(state.statusMessage)) << c.name << ": " << state.statusMessage;
        EXPECT_EQ(state.activeNodes, c.activeNodes) << c.name;
        EXPECT_EQ(state.totalInstalls, c.totalInstalls) << c.name;
        EXPECT_EQ(state.seatNumber, c.seat) << c.name;
        EXPECT_EQ(state.colo, c.colo) << c.name;
        EXPECT_EQ(state.region, c.region) << c.name;
        EXPECT_EQ(state.latencyMs, 84) << c.name;
        EXPECT_FALSE(state.isHeartbeatDisabled) << c.name;
        EXPECT_TRUE(state.lastUpdated) << c.name;
        EXPECT_EQ(state.dataDisclosure, core::kHeartbeatDisclosure) << c.name;
    }
}

TEST_F(RadarFixture, LatencyIsTruncatedToMillisecondsAndAtLeastOne) {
    share(true);
    const std::vector<std::pair<std::chrono::nanoseconds, std::int64_t>> cases = {
        {0ns, 1}, {400us, 1}, {1999us, 1}, {2ms, 2}, {84900us, 84}};
    for (const auto& [elapsed, expected] : cases) {
        transport->sent.forget();
        auto manager = make();
        manager->ping(core::kLatencyPingHeartbeat);
        clock->advance(elapsed);
        transport->answer(0, ok(R"({"success":true})"));
        main.runPending();
        EXPECT_EQ(manager->currentState().latencyMs, expected) << elapsed.count();
        EXPECT_EQ(manager->currentState().statusMessage,
                  "Tactical uplink locked (" + std::to_string(expected) + "ms)");
    }
}

TEST_F(RadarFixture, TheIdentifierFileIsTrimmedAndAMissingOneIsMadePrivateWithoutALineEnd) {
    writeFile(identifierPath(), " abc \n");
    auto manager = make();
    EXPECT_EQ(manager->currentState().nodeId, "abc");
    EXPECT_EQ(manager->currentState().displayNodeId, "NODE_ABC");

    for (const char* empty : {"", " \n\t "}) {
        writeFile(identifierPath(), empty);
        auto fresh = make();
        const auto id = fresh->currentState().nodeId;
        EXPECT_TRUE(core::isUuid(id)) << id;
        EXPECT_EQ(id, core::lowercased(id));
        EXPECT_EQ(readFile(identifierPath()), id);
        EXPECT_EQ(fresh->currentState().displayNodeId, "NODE_" + core::uppercased(id.substr(32)));
    }
    std::filesystem::remove_all(temp / "data");
    auto created = make();
    const auto id = created->currentState().nodeId;
    EXPECT_EQ(readFile(identifierPath()), id);
    struct stat file{};
    ASSERT_EQ(::stat(identifierPath().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    struct stat folder{};
    ASSERT_EQ(::stat((temp / "data/VAVEVIV-VEZE").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // The same identifier is read back by the next manager.
    EXPECT_EQ(make()->currentState().nodeId, id);
}

TEST_F(RadarFixture, EveryHeartbeatReadsTheIdentifierAgain) {
    share(true);
    writeFile(identifierPath(), "first-1111");
    auto manager = make();
    writeFile(identifierPath(), "second-2222");
    manager->ping(core::kLaunchHeartbeat);
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(core::Json::parse(transport->sent[0].request.body)["id"], "second-2222");
    // The state keeps the old identifier until the reply arrives.
    EXPECT_EQ(manager->currentState().nodeId, "first-1111");
    transport->answer(0, ok(R"({"success":true})"));
    main.runPending();
    EXPECT_EQ(manager->currentState().nodeId, "second-2222");
    EXPECT_EQ(manager->currentState().displayNodeId, "NODE_2222");
}

TEST_F(RadarFixture, AnIdentifierThatCannotBeEncodedCompletesAtOnceWithoutSending) {
    share(true);
    writeFile(identifierPath(), "bad\xff\xfeid");
    auto manager = make();
    published.clear();
    std::optional<SwarmRadarState> completed;
    manager->ping(core::kLaunchHeartbeat, [&](SwarmRadarState state) { completed = state; });
    ASSERT_TRUE(completed);
    EXPECT_EQ(*completed, manager->currentState());
    EXPECT_TRUE(transport->sent.empty());
    main.runPending();
    EXPECT_TRUE(published.empty());
}

TEST_F(RadarFixture, WithoutAUsableAddressAPingCompletesAtOnceAndSendsNothing) {
    share(true);
    setting = "http://heartbeat.example.com/api/heartbeat";
    auto manager = make();
    EXPECT_FALSE(manager->heartbeatURL());
    const auto before = manager->currentState();
    std::optional<SwarmRadarState> completed;
    manager->ping(core::kLaunchHeartbeat, [&](SwarmRadarState state) { completed = state; });
    ASSERT_TRUE(completed);
    EXPECT_EQ(*completed, before);
    main.runPending();
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(manager->currentState(), before);
}

TEST(HeartbeatAddress, HttpsOrPlainHttpToALoopbackHostOnly) {
    const std::vector<std::pair<std::string, bool>> heartbeat = {
        {"https://radar.example.com/api/heartbeat", true},
        {"https://radar.example.com:8443/api/heartbeat", true},
        {"http://127.0.0.1:4000/api/heartbeat", true},
        {"http://[::1]:4000/api/heartbeat", true},
        {"http://localhost/api/heartbeat", true},
        {"http://radar.example.com/api/heartbeat", false},
        {"http://127.0.0.1.example.com/api/heartbeat", false},
        {"http://127.0.0.1@radar.example.com/api/heartbeat", false},
        {"https://user:secret@radar.example.com/api/heartbeat", false},
        {"ftp://radar.example.com/api/heartbeat", false},
        {"https:///api/heartbeat", false},
        {"https://radar.example.com:80x/", false},
        {"https://radar example.com/", false},
        {"radar.example.com/api/heartbeat", false},
        {"", false},
    };
    for (const auto& [text, accepted] : heartbeat) {
        EXPECT_EQ(core::heartbeatAddress(text).has_value(), accepted) << text;
    }
    EXPECT_TRUE(core::webRadarAddress("https://radar.example.com/code#swarm-radar"));
    EXPECT_FALSE(core::webRadarAddress("http://127.0.0.1/code#swarm-radar"));
    EXPECT_FALSE(core::webRadarAddress("javascript:alert(1)"));
    EXPECT_FALSE(core::webRadarAddress("file:///etc/passwd"));
}

TEST_F(RadarFixture, SwitchingOffAndOnWithoutAReplyConnectsAndThenShowsTheEnablePingsResult) {
    share(true);
    auto manager = make();
    manager->ping(core::kLaunchHeartbeat);
    transport->answer(0, ok(R"({"success":true,"activeNodes":3})"));
    main.runPending();
    ASSERT_TRUE(manager->currentState().isOnline);
    published.clear();

    manager->setHeartbeatDisabled(true);
    EXPECT_EQ(defaults->value(core::kDisableHeartbeatKey), core::Json(true));
    EXPECT_EQ(core::SettingsStore(temp / "config").value(core::kDisableHeartbeatKey), core::Json(true));
    manager->setHeartbeatDisabled(false);
    EXPECT_EQ(defaults->value(core::kDisableHeartbeatKey), core::Json(false));
    // Both updates are published at once on the main thread.
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].colo, "Offline");
    EXPECT_EQ(published[0].region, "Heartbeat disabled");
    EXPECT_EQ(published[0].statusMessage, "Heartbeat sharing is off");
    EXPECT_FALSE(published[0].isOnline);
    EXPECT_EQ(published[0].activeNodes, 3) << "counts are kept";
    const auto& connecting = published[1];
    EXPECT_EQ(connecting.colo, "Not connected");
    EXPECT_EQ(connecting.region, "Not reported");
    EXPECT_EQ(connecting.statusMessage, "Connecting to VAVEVIV…");
    EXPECT_FALSE(connecting.isHeartbeatDisabled);
    EXPECT_EQ(connecting.latencyMs, 0);

    ASSERT_EQ(transport->sent.size(), 2u);
    const auto body = core::Json::parse(transport->sent[1].request.body);
    EXPECT_EQ(body["action"], "Telemetry Enabled");
    EXPECT_EQ(body["source"], "privacy_toggle");
    clock->advance(12ms);
    transport->answer(1, ok(R"({"success":true,"activeNodes":4})"));
    main.runPending();
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[2].statusMessage, "Tactical uplink locked (12ms)");
    EXPECT_EQ(published[2].activeNodes, 4);
}

TEST_F(RadarFixture, SwitchingOnKeepsAReportedRelayAndTheOnlineFlag) {
    share(true);
    auto manager = make();
    manager->ping(core::kLaunchHeartbeat);
    clock->advance(30ms);
    transport->answer(0, ok(R"({"success":true})"));
    main.runPending();
    manager->setHeartbeatDisabled(false);
    const auto state = manager->currentState();
    EXPECT_EQ(state.colo, "ORBITAL-RELAY");
    EXPECT_EQ(state.region, "SECTOR-07 // TACTICAL GRID");
    EXPECT_TRUE(state.isOnline);
    EXPECT_EQ(state.latencyMs, 30);
    EXPECT_EQ(state.statusMessage, "Connecting to VAVEVIV…");
}

TEST_F(RadarFixture, KeepAliveStartsOnceAndFiresEvery1200SecondsOfMainQueueTime) {
    share(true);
    auto manager = make();
    manager->startPeriodicKeepAlive();
    manager->startPeriodicKeepAlive();
    EXPECT_TRUE(manager->keepAliveStarted());
    main.advanceBy(1199s);
    EXPECT_TRUE(transport->sent.empty());
    main.advanceBy(1s);
    ASSERT_EQ(transport->sent.size(), 1u);
    const auto body = core::Json::parse(transport->sent[0].request.body);
    EXPECT_EQ(body["action"], "Swarm KeepAlive");
    EXPECT_EQ(body["source"], "timer");
    main.advanceBy(1200s * 2);
    EXPECT_EQ(transport->sent.size(), 3u);
}

TEST_F(RadarFixture, KeepAliveWhileSharingIsOffOnlyRewritesTheState) {
    auto manager = make();
    manager->startPeriodicKeepAlive();
    main.advanceBy(1200s);
    EXPECT_TRUE(transport->sent.empty());
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].region, "Heartbeat disabled");
}

TEST_F(RadarFixture, AReplyAfterTheManagerIsGoneIsDropped) {
    share(true);
    auto manager = make();
    bool called = false;
    manager->ping(core::kLaunchHeartbeat, [&](SwarmRadarState) { called = true; });
    manager->startPeriodicKeepAlive();
    manager.reset();
    transport->answer(0, ok(R"({"success":true})"));
    main.runPending();
    main.advanceBy(1200s);
    EXPECT_FALSE(called);
    EXPECT_EQ(transport->sent.size(), 1u);
}

TEST_F(RadarFixture, RepliesFromAnotherThreadArePublishedOnTheMainQueue) {
    share(true);
    auto manager = make();
    std::optional<std::thread::id> completedOn;
    manager->ping(core::kLaunchHeartbeat, [&](SwarmRadarState) { completedOn = std::this_thread::get_id(); });
    std::thread replier([&] { transport->answer(0, ok(R"({"success":true})")); });
    replier.join();
    EXPECT_TRUE(published.empty());
    main.runPending();
    ASSERT_TRUE(completedOn);
    EXPECT_EQ(*completedOn, std::this_thread::get_id());
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published[0].isOnline);
}

TEST_F(RadarFixture, AnObserverRemovedWhileAnotherRunsIsNotCalled) {
    auto manager = make();
    SwarmRadarManager::ObserverId second = 0;
    int secondCalls = 0;
    manager->observe([&](const SwarmRadarState&) { manager->unobserve(second); });
    second = manager->observe([&](const SwarmRadarState&) { ++secondCalls; });
    manager->setHeartbeatDisabled(true);
    EXPECT_EQ(secondCalls, 0);
}

} // namespace
