// ctest-labels: s17
// The opt-in heartbeat over Qt Network against a loopback endpoint, the radar window, the
// launcher's pill and the delegate's launch pings, with real widgets on the offscreen platform.
// ctest-timeout: 120
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QFontMetrics>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unicode/locid.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/app/ApplicationDelegate.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/launcher/LauncherWindow.hpp"
#include "ondevice/LoopbackHttpServer.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/swarm/SwarmRadarCanvasView.hpp"
#include "VavevivCode/swarm/SwarmRadarPillButton.hpp"
#include "VavevivCode/swarm/SwarmRadarService.hpp"
#include "VavevivCode/swarm/SwarmRadarWindow.hpp"
#include "WidgetTestSupport.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/Regex.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = vaveviv::app;
namespace core = vaveviv::core;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;

// The heartbeat endpoint on a loopback port: records every request and answers with the
// configured status and body.
class HeartbeatServer {
public:
    // Holds copies of the request's parts, because httplib's request object is gone once the
    // handler returns.
    struct Received {
        std::string method;
        std::string path;
        std::string contentType;
        std::string userAgent;
        std::string body;
    };

    std::string address() const { return server_.url("/api/heartbeat"); }
    // Changes status and body under the lock the handler takes, so a reply never pairs a new
    // status with an old body. The answer stays in force for every later request until the next
    // call.
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    // Returns a copy made under the lock, so a test can go through it while the server's thread
    // may still append.
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Mutable, so that the const received() can lock it. It guards the list as well as the
    // configured answer.
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    int status_ = 200;
    std::string body_ = R"({"success":true,"activeNodes":3,"totalInstalls":1234})";
    // Last, so that it stops before what its handler uses goes.
    vaveviv::testing::LoopbackHttpServer server_{[this](httplib::Server& routes) {
        // The pattern takes any path, so a POST to a wrong one is still recorded and shows up in a
        // test's path or count check instead of vanishing as a 404.
        routes.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            // The values are matched to the fields of Received by position, so both orders have to
            // change together.
            received_.push_back({request.method, request.path,
                                 request.get_header_value("Content-Type"),
                                 request.get_header_value("User-Agent"), request.body});
            response.status = status_;
            response.set_content(body_, "application/json");
        });
        // One request per connection, so that a client's kept connection never holds teardown.
        routes.set_keep_alive_max_count(1);
    }};
};

// A loopback port that was free a moment ago and that nothing listens on.
int closedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port stays 0 and bind lets the kernel choose a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads the buffer's size from here and overwrites it with the address's real
    // size. The call is what brings the chosen port back into address.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is kept in network byte order. The socket was bound but never put into listening,
    // so a connection to this port is refused rather than left waiting.
    return ntohs(address.sin_port);
}

// Members are destroyed in reverse order, so the service goes first, before the queue, the
// settings and the environment it was built with. A new member that the service uses belongs above
// radar.
struct RadarWidgets : ::testing::Test {
    TempFolder temp;
    HeartbeatServer server;
    app::QtMainQueue main;
    core::SettingsStore defaults{temp / "config"};
    // Both folders lie in the temporary folder, so what is looked up through this environment
    // stays off the real home folder.
    core::Environment environment{{"HOME", temp.path()}, {"XDG_DATA_HOME", temp / "data"}};
    std::unique_ptr<app::SwarmRadarService> radar;

    // Expected texts such as "Unit #1,234" use US digit grouping. With the machine's own locale
    // the separator could differ and the comparisons would fail.
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale::getUS(), status);
    }
    // Builds the service against the loopback endpoint and keeps it in radar. A second call
    // destroys the earlier service, so references to it, and windows or delegates made with it,
    // must be gone by then.
    app::SwarmRadarService& service(std::string web = "https://radar.example/code#swarm-radar") {
        radar = std::make_unique<app::SwarmRadarService>(
            main.queue(), &defaults, environment,
            app::SwarmRadarService::Settings{server.address(), std::move(web), "2.1.0"});
        return *radar;
    }
    // The stored key says the opposite of the argument: share(true) writes false. A test that
    // never calls this leaves the key unset, which counts as sharing off.
    void share(bool on) {
        defaults.setValue(core::kDisableHeartbeatKey, !on);
        defaults.synchronize();
    }
    // Sends one ping and waits for its completion. If none arrives in time, the expectation
    // records the failure and the initial state is returned, so callers never read an empty
    // optional.
    core::SwarmRadarState pingAndWait(app::SwarmRadarService& radarService) {
        std::optional<core::SwarmRadarState> completed;
        radarService.manager().ping(core::kLatencyPingHeartbeat,
                                    [&](core::SwarmRadarState state) { completed = state; });
        EXPECT_TRUE(waitFor([&] { return completed.has_value(); }));
        return completed.value_or(core::SwarmRadarState::initial());
    }
};

// Sharing needs an explicit choice: with the key unset the ping still completes, but with a state
// that says sharing is off.
TEST_F(RadarWidgets, WithSharingUnsetNoRequestEverReachesTheEndpoint) {
    auto& radarService = service();
    const auto state = pingAndWait(radarService);
    EXPECT_EQ(state.statusMessage, "Heartbeat sharing is off");
    // A second action, this time without a completion to wait for. Processing events lets work
    // that is already queued run before the list is checked.
    radarService.manager().ping(core::kLaunchHeartbeat);
    QApplication::processEvents();
    EXPECT_TRUE(server.received().empty());
}

TEST_F(RadarWidgets, AHeartbeatPostsTheDisclosedRecordAndTheReplyLocksTheUplink) {
    share(true);
    auto& radarService = service();
    std::vector<core::SwarmRadarState> signalled;
    std::vector<bool> onMainThread;
    // Connected without a context object, so the lambda runs directly in whichever thread emits
    // the signal. That is what makes the thread comparison below meaningful; a queued connection
    // would hide an emission from a network thread.
    QObject::connect(&radarService, &app::SwarmRadarService::swarmRadarDidUpdate,
                     [&](const core::SwarmRadarState& state) {
                         signalled.push_back(state);
                         onMainThread.push_back(QThread::currentThread() == qApp->thread());
                     });
    const auto state = pingAndWait(radarService);

    const auto received = server.received();
    // Asserted rather than expected, because the lines below index the first element.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/api/heartbeat");
    EXPECT_EQ(received[0].contentType, "application/json");
    // The version in the middle is the "2.1.0" that service() passes in its settings.
    EXPECT_EQ(received[0].userAgent,
              "VAVEVIV-VEZE/2.1.0 (" + std::string(core::buildArchitecture()) + ")");
    const auto body = core::Json::parse(received[0].body);
    ASSERT_TRUE(body.is_object());
    // Gathers every key of the body, so the comparison is exhaustive: a field added to the
    // heartbeat fails here until the list is changed too. Each value has to be a string as well.
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_string()) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "arch", "id", "source", "v"}));
    EXPECT_EQ(body["action"], "Edge Latency Ping");
    EXPECT_EQ(body["source"], "radar_inspector");

    // The measured time differs on each run, so only the shape of the text is fixed.
    const core::Regex locked(R"(^Tactical uplink locked \([0-9]+ms\)$)");
    EXPECT_TRUE(locked.findFirst(state.statusMessage)) << state.statusMessage;
    // These values come from the server's default reply: totalInstalls 1234 turns into the grouped
    // seat number, and activeNodes 3 is passed on as it is.
    EXPECT_EQ(state.seatNumber, "Unit #1,234");
    EXPECT_EQ(state.colo, "ORBITAL-RELAY");
    EXPECT_EQ(state.activeNodes, 3);
    // Even a loopback round trip shorter than a millisecond has to be reported as at least 1.
    EXPECT_GE(state.latencyMs, 1);
    // One ping gives exactly one signal, and it carries the same state as the completion.
    ASSERT_EQ(signalled.size(), 1u);
    EXPECT_EQ(signalled[0], state);
    EXPECT_TRUE(onMainThread[0]);
}

TEST_F(RadarWidgets, AnErrorStatusIsStandbyWithoutCountsAndARefusedConnectionNamesItsError) {
    share(true);
    // The body is the same successful one as the default, so only the 503 can cause standby. That
    // the node count stays empty and the seat reads "Standby" shows that the body is ignored on an
    // error status.
    server.answer(503, R"({"success":true,"activeNodes":3,"totalInstalls":1234})");
    auto& radarService = service();
    auto state = pingAndWait(radarService);
    EXPECT_EQ(state.statusMessage, "Uplink standby (Offline)");
    EXPECT_FALSE(state.activeNodes);
    EXPECT_EQ(state.seatNumber, "Standby");
    EXPECT_EQ(state.colo, "STANDBY");

    // Now the status is fine but the reply itself reports no success. The uplink is still offline,
    // yet the install count is taken over, so the seat becomes "Unit #1,234" instead of "Standby".
    server.answer(200, R"({"success":false,"totalInstalls":1234})");
    state = pingAndWait(radarService);
    EXPECT_EQ(state.statusMessage, "Uplink standby (Offline)");
    EXPECT_EQ(state.seatNumber, "Unit #1,234");
    EXPECT_EQ(state.totalInstalls, 1234);

    // A port nobody listens on: the transport's own description stands in the parentheses.
    const int port = closedLoopbackPort();
    // A separate service on the same settings store, so sharing is still on and the ping really
    // tries to connect. The one in radar stays alive beside it.
    auto refused = std::make_unique<app::SwarmRadarService>(
        main.queue(), &defaults, environment,
        app::SwarmRadarService::Settings{
            "http://127.0.0.1:" + std::to_string(port) + "/api/heartbeat", "", "2.1.0"});
    state = pingAndWait(*refused);
    EXPECT_TRUE(state.statusMessage.starts_with("Uplink standby (")) << state.statusMessage;
    // The error's wording belongs to the transport, so the test only requires that it differs from
    // the text used for a bad reply.
    EXPECT_NE(state.statusMessage, "Uplink standby (Offline)");
    EXPECT_FALSE(state.isOnline);
}

TEST_F(RadarWidgets, TheWindowShowsSharingOffAndLocalCommand) {
    // Sharing is left unset here, so the window has to come up in its local state without any
    // ping.
    app::SwarmRadarWindow window(service(), 11);
    EXPECT_EQ(window.windowTitle(), "Riveruvu Swarm Radar");
    EXPECT_EQ(window.titleLabel()->text(), "Riveruvu Swarm Radar");
    EXPECT_EQ(window.statusPill()->text(), "⚪ LOCAL SIM");
    EXPECT_FALSE(window.privacyCheckbox()->isChecked());
    EXPECT_EQ(window.radarCanvas()->game().sectorTitle, "SECTOR-07 // LOCAL COMMAND");
    const auto display = radar->currentState().displayNodeId;
    EXPECT_EQ(window.nodeIdLabel()->text().toStdString(), display);
    EXPECT_EQ(window.radarCanvas()->game().callsignTitle, display);
    EXPECT_TRUE(display.starts_with("NODE_"));
    // "NODE_" takes five characters, which leaves four for the identifier's own part.
    EXPECT_EQ(display.size(), 9u);
}

// Escape closes the radar from its canvas (which takes the game's keys) and from its buttons.
TEST_F(RadarWidgets, EscapeClosesTheWindowFromTheCanvasAndTheButtons) {
    app::SwarmRadarWindow window(service(), 11);
    for (QWidget* from :
         std::initializer_list<QWidget*>{window.radarCanvas(), window.copyButton()}) {
        // Shown anew on each pass, since the Escape of the pass before has hidden the window.
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        from->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(from, Qt::Key_Escape);
        EXPECT_FALSE(window.isVisible()) << from->metaObject()->className();
    }
}

TEST_F(RadarWidgets, TurningTheCheckBoxOnSyncsUntilTheEnablePingLocks) {
    app::SwarmRadarWindow window(service(), 11);
    window.show();
    // A check box reacts only on its indicator and label. The click goes near the left edge at
    // half height, because the widget's centre can lie past the end of a short label.
    QTest::mouseClick(window.privacyCheckbox(), Qt::LeftButton,
                      {}, QPoint(8, window.privacyCheckbox()->height() / 2));
    ASSERT_TRUE(window.privacyCheckbox()->isChecked());
    // Read straight after the click, before anything waits for the network, so the reply cannot
    // have replaced the text yet.
    EXPECT_EQ(window.statusPill()->text(), "🟡 SYNCING…");
    EXPECT_EQ(defaults.value(core::kDisableHeartbeatKey), core::Json(false));
    ASSERT_TRUE(waitFor([&] { return window.statusPill()->text().startsWith("🟢"); }));
    const core::Regex uplink(R"(^🟢 UPLINK \([0-9]+ms\)$)");
    EXPECT_TRUE(uplink.findFirst(window.statusPill()->text().toStdString()));
    EXPECT_EQ(window.radarCanvas()->game().sectorTitle, "SECTOR-07 // TACTICAL GRID");
    const auto received = server.received();
    // Switching on sends one ping of its own, with its own action name, and no further one follows
    // when the uplink locks.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(core::Json::parse(received[0].body)["action"], "Telemetry Enabled");

    // And off again: nothing more is sent.
    QTest::mouseClick(window.privacyCheckbox(), Qt::LeftButton,
                      {}, QPoint(8, window.privacyCheckbox()->height() / 2));
    EXPECT_EQ(window.statusPill()->text(), "⚪ LOCAL SIM");
    EXPECT_EQ(defaults.value(core::kDisableHeartbeatKey), core::Json(true));
    QApplication::processEvents();
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(RadarWidgets, TheLatencyPingWaitsWithASpinnerAndEndsEvenWithSharingOff) {
    app::SwarmRadarWindow window(service(), 11);
    window.show();
    // click() runs the handler before it returns, so the waiting state can be checked at once. The
    // wait below then lets the completion in.
    window.pingButton()->click();
    // Sharing off: nothing is sent, and the completion still arrives through the main queue.
    EXPECT_FALSE(window.pingButton()->isEnabled());
    EXPECT_TRUE(window.pingSpinner()->isVisible());
    ASSERT_TRUE(waitFor([&] { return window.pingButton()->isEnabled(); }));
    EXPECT_FALSE(window.pingSpinner()->isVisible());
    EXPECT_TRUE(server.received().empty());
}

TEST_F(RadarWidgets, ButtonsFollowTheEnergyAndAFinishedGameLeavesOnlyReset) {
    app::SwarmRadarWindow window(service(), 11);
    auto* canvas = window.radarCanvas();
    // With the timer stopped, the game moves only through the steps made here, so energy and score
    // stay predictable.
    canvas->tickTimer().stop();
    auto& game = canvas->game();
    game.energy = 49;
    game.units.clear();
    game.spawnAccumulator = 100;
    // A step of zero length lets no time pass, so the energy stays at 49, but the window still
    // brings its buttons and summary up to date after the direct changes.
    game.step(0);
    EXPECT_TRUE(window.deployInterceptorButton()->isEnabled());
    EXPECT_TRUE(window.deployTurretButton()->isEnabled());
    // An energy of 49 pays for an interceptor and a turret but not for the other three. After the
    // reset below, 75 is enough for the orbital strike.
    EXPECT_FALSE(window.deployHeavyButton()->isEnabled());
    EXPECT_FALSE(window.overdriveButton()->isEnabled());
    EXPECT_FALSE(window.orbitalStrikeButton()->isEnabled());
    EXPECT_EQ(window.statsSummaryLabel()->text(), "WAVE 1 · SCORE 0 · ⚡ 49 · HULL 100%");

    window.deployInterceptorButton()->click();
    EXPECT_EQ(game.units.size(), 1u);
    // The interceptor costs 25, so 49 leaves 24. That is one short of the next interceptor, which
    // is why its button goes off.
    EXPECT_EQ(window.statsSummaryLabel()->text(), "WAVE 1 · SCORE 0 · ⚡ 24 · HULL 100%");
    EXPECT_FALSE(window.deployInterceptorButton()->isEnabled());

    game.units.clear();
    game.score = 125;
    game.hull = 0.1;
    // One enemy at the centre against a nearly spent hull, so that a single step of default length
    // ends the game.
    game.enemies = {{{0.5, 0.5}, 31, 31, 0.075, false}};
    game.step();
    ASSERT_TRUE(game.gameOver);
    for (auto* button : {window.deployInterceptorButton(), window.deployTurretButton(),
                         window.deployHeavyButton(), window.overdriveButton(),
                         window.orbitalStrikeButton()}) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    EXPECT_TRUE(window.resetMissionButton()->isEnabled());
    // The final text keeps the score set above, and the reset has to bring score, energy and hull
    // back to their starting values.
    EXPECT_EQ(window.statsSummaryLabel()->text(), "HQ BREACHED · FINAL SCORE 125");

    window.resetMissionButton()->click();
    EXPECT_FALSE(game.gameOver);
    EXPECT_EQ(window.statsSummaryLabel()->text(), "WAVE 1 · SCORE 0 · ⚡ 75 · HULL 100%");
    EXPECT_TRUE(window.orbitalStrikeButton()->isEnabled());
}

TEST_F(RadarWidgets, KeysOnTheCanvasAreLowerCasedAndOthersPassOn) {
    app::SwarmRadarWindow window(service(), 11);
    auto* canvas = window.radarCanvas();
    canvas->tickTimer().stop();
    // Enough energy that the deployment by key cannot be refused for its cost.
    canvas->game().energy = 150;
    QTest::keyClick(canvas, Qt::Key_1);
    // A new game starts with three units, and the key 1 adds the fourth.
    EXPECT_EQ(canvas->game().units.size(), 4u);
    canvas->game().score = 10;
    // With Shift held the key counts as a capital R, which has to reset the game just as r does.
    // Back at three units and score 0, the reset is proven.
    QTest::keyClick(canvas, Qt::Key_R, Qt::ShiftModifier);
    EXPECT_EQ(canvas->game().units.size(), 3u);
    EXPECT_EQ(canvas->game().score, 0);
    // 6 is no command of the game, so the units stay as they are.
    QTest::keyClick(canvas, Qt::Key_6);
    EXPECT_EQ(canvas->game().units.size(), 3u);
    canvas->resize(400, 300);
    // As a fraction of the 400 by 300 canvas this point is about (0.0025, 0.0033). The rally point
    // is kept away from the edge, so it ends at the lower limits 0.05 and 0.07.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(1, 1));
    ASSERT_TRUE(canvas->game().rallyPoint);
    EXPECT_EQ(*canvas->game().rallyPoint, (core::RadarPoint{0.05, 0.07}));
}

TEST_F(RadarWidgets, TheScopeStopsTickingWhenNothingMovesAndWakesOnInput) {
    app::SwarmRadarCanvasView canvas(11);
    canvas.resize(400, 300);
    canvas.show();
    EXPECT_TRUE(canvas.tickTimer().isActive());

    // A finished game with its effects still fading keeps ticking until they are gone.
    auto& game = canvas.game();
    game.gameOver = true;
    game.beams.clear();
    // With beams and tags cleared, this burst is the only thing left that counts as movement. Once
    // it has faded, the timer has to stop by itself.
    game.bursts = {{{0.5, 0.5}, 3, 22, core::RadarColor::orange, 0.2}};
    game.tags.clear();
    EXPECT_TRUE(game.isMoving());
    ASSERT_TRUE(waitFor([&] { return !canvas.tickTimer().isActive(); }));
    EXPECT_FALSE(game.isMoving());
    EXPECT_TRUE(game.bursts.empty());

    // Hiding and showing a settled scope starts nothing; a refused operation neither.
    canvas.hide();
    canvas.show();
    EXPECT_FALSE(canvas.tickTimer().isActive());
    // The game is over, so the deployment is refused, and a refused operation must not start the
    // timer.
    EXPECT_FALSE(canvas.deployInterceptor());
    EXPECT_FALSE(canvas.tickTimer().isActive());

    // A click restarts the finished game, and the scope ticks again until it is hidden.
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_FALSE(game.gameOver);
    EXPECT_TRUE(canvas.tickTimer().isActive());
    // The restarted game is still moving here, so it is the hiding alone that stops the timer.
    canvas.hide();
    EXPECT_FALSE(canvas.tickTimer().isActive());

    // A key's reset wakes a settled, shown scope too.
    game.gameOver = true;
    game.beams.clear();
    game.bursts.clear();
    game.tags.clear();
    canvas.show();
    EXPECT_FALSE(canvas.tickTimer().isActive());
    QTest::keyClick(&canvas, Qt::Key_R);
    EXPECT_FALSE(game.gameOver);
    EXPECT_TRUE(canvas.tickTimer().isActive());
}

TEST_F(RadarWidgets, CopyPutsTheDisplayIdentifierOnTheClipboardForAMoment) {
    app::SwarmRadarWindow window(service(), 11);
    // A known text beforehand, so that a copy that does nothing cannot pass on what an earlier
    // test left behind.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    window.copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), radar->currentState().displayNodeId);
    // The button gives out only the short display form, not the full identifier.
    EXPECT_NE(QApplication::clipboard()->text().toStdString(), radar->currentState().nodeId);
    EXPECT_EQ(window.copyButton()->text(), "Copied!");
    // The label changes back by itself after a moment, so the wait has its own limit of five
    // seconds.
    ASSERT_TRUE(waitFor([&] { return window.copyButton()->text() == "Copy"; }, 5s));
}

TEST_F(RadarWidgets, TheGlobalButtonShowsOnlyCharactersItsFontHas) {
    app::SwarmRadarWindow window(service("https://radar.example/code#swarm-radar"), 11);
    const auto text = window.webButton()->text();
    EXPECT_TRUE(text.endsWith("Global")) << text.toStdString();
    const QFontMetrics metrics(window.webButton()->font());
    // Symbols beyond the basic plane take two UTF-16 units in a QString. They are converted to
    // whole code points first, because the font has to be asked about the character and not about
    // its halves.
    for (const auto character : text.toUcs4())
        EXPECT_TRUE(metrics.inFontUcs4(character)) << "U+" << std::hex << character;
}

TEST_F(RadarWidgets, TheWebPageOpensOnlyWhenItsAddressIsHttps) {
    std::vector<QString> opened;
    {
        // The block destroys this window before the next service() call replaces the service it
        // was built on.
        app::SwarmRadarWindow window(service("https://radar.example/code#swarm-radar"), 11);
        // Replaces the step that opens the address, so the test records it and no browser starts.
        window.openAddress = [&](const QString& address) { opened.push_back(address); };
        window.webButton()->click();
    }
    {
        app::SwarmRadarWindow window(service("http://radar.example/code#swarm-radar"), 11);
        window.openAddress = [&](const QString& address) { opened.push_back(address); };
        window.webButton()->click();
    }
    // Two clicks but one address: the http one is dropped without reaching openAddress.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://radar.example/code#swarm-radar");
}

TEST_F(RadarWidgets, ToggleRaisesAVisibleWindowThatIsNotActiveInsteadOfHidingIt) {
    app::SwarmRadarWindow window(service(), 11);
    window.toggle();
    EXPECT_TRUE(window.isVisible());
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    // Asserted, because the toggle below means something only if the radar is visible and another
    // window is active.
    ASSERT_TRUE(waitFor([&] { return other.isActiveWindow(); }));
    ASSERT_FALSE(window.isActiveWindow());
    window.toggle();
    EXPECT_TRUE(window.isVisible());
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(waitFor([&] { return window.isActiveWindow(); }));
    // Now the radar is the active window, and only in this case does toggle hide it.
    window.toggle();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(RadarWidgets, TheGrabShowsTheScopesDarkBackground) {
    app::SwarmRadarWindow window(service(), 11);
    // Keeps the game from moving on, so the sampled point shows the background of a scope at rest.
    window.radarCanvas()->tickTimer().stop();
    window.show();
    QApplication::processEvents();
    const auto image = window.grab().toImage();
    const auto at = window.radarCanvas()->mapTo(&window, QPoint(20, 40));
    // The grabbed image is in device pixels while the mapped point is in logical ones. At a ratio
    // of 2, for example, the point (20, 40) lies at (40, 80) in the image.
    const QColor pixel = image.pixelColor(at * image.devicePixelRatio());
    // A tolerance of 3 per channel allows for small differences in blending, so red may lie
    // between 6 and 12.
    EXPECT_NEAR(pixel.red(), 9, 3);
    EXPECT_NEAR(pixel.green(), 15, 3);
    EXPECT_NEAR(pixel.blue(), 24, 3);
    const auto folder = QCoreApplication::applicationDirPath() + QStringLiteral("/output");
    std::filesystem::create_directories(folder.toStdString());
    EXPECT_TRUE(image.save(folder + QStringLiteral("/SwarmRadarWindow.png"), "PNG"));
}

TEST_F(RadarWidgets, ThePillShowsSharingNodesRelayAndLatency) {
    int clicks = 0;
    app::SwarmRadarPillButton pill(&service(), [&] { ++clicks; });
    EXPECT_EQ(pill.text(), " ⚪ Swarm Radar · Sharing Off");
    EXPECT_EQ(pill.accessibleName(), pill.text());
    EXPECT_EQ(pill.toolTip(), "App heartbeat sharing is off. Enable it in Swarm Radar settings to "
                              "send the disclosed app metadata.");
    auto state = radar->currentState();
    state.isHeartbeatDisabled = false;
    state.colo = "STANDBY";
    state.seatNumber = "Standby";
    // Emits the service's signal by hand with a made-up state, so the pill's texts are tested
    // without a server reply and with a fixed latency.
    Q_EMIT radar->swarmRadarDidUpdate(state);
    // Without a node count the pill falls back to a plain "connected" text and leaves the latency
    // out.
    EXPECT_EQ(pill.text(), " 🟢 Radar Connected • STANDBY");
    EXPECT_EQ(pill.toolTip(), "Swarm Tactical Uplink active · Standby. Click to open Cockpit Radar.");
    state.activeNodes = 3;
    state.colo = "ORBITAL-RELAY";
    state.latencyMs = 84;
    Q_EMIT radar->swarmRadarDidUpdate(state);
    EXPECT_EQ(pill.text(), " 🟢 3 Nodes • ORBITAL-RELAY (84ms)");
    pill.click();
    EXPECT_EQ(clicks, 1);
    // Without a service there is no state to read, and the pill has to show the same text as with
    // sharing off.
    app::SwarmRadarPillButton standalone(nullptr, {});
    EXPECT_EQ(standalone.text(), " ⚪ Swarm Radar · Sharing Off");
}

// Adds a whole application delegate that can be launched several times on the same settings, queue
// and radar service, as if the application were started again.
struct RadarDelegate : RadarWidgets {
    std::unique_ptr<app::ApplicationDelegate> delegate;

    // Call service() first, because the delegate gets a plain pointer to what radar holds. The
    // previous delegate is destroyed before the new one is built, since both would use the same
    // lock file and settings.
    void launch(std::vector<std::string> arguments) {
        delegate.reset();
        // Straight to the project list, whose sidebar holds the pill.
        defaults.setValue(core::kWelcomeCompletedKey, true);
        app::AppServices services;
        services.main = &main.queue();
        services.environment = environment;
        services.defaults = &defaults;
        services.admissionLock = temp / "admission.lock";
        services.arguments = std::move(arguments);
        services.radar = radar.get();
        delegate = std::make_unique<app::ApplicationDelegate>(std::move(services));
        // Replaced by a no-op, so that a termination asked for by the delegate does not end the
        // test process.
        delegate->onTerminate = [] {};
        delegate->applicationDidFinishLaunching();
    }
    // Destroys the delegate while the fixture's members still exist, then runs what is left in the
    // main queue, so no such work is still waiting when they go.
    void TearDown() override {
        delegate.reset();
        main.queue().runPending();
    }
    // Lists the action of each recorded heartbeat in the order of arrival.
    std::vector<std::string> actions() {
        std::vector<std::string> out;
        for (const auto& request : server.received()) {
            out.push_back(core::Json::parse(request.body)["action"].get<std::string>());
        }
        return out;
    }
};

TEST_F(RadarDelegate, LaunchPingsOnlyWithSharingOnAndNeverUnderTheProbe) {
    service();
    launch({});
    // The keep-alive starts even with sharing off; what must not happen is a request.
    EXPECT_TRUE(radar->manager().keepAliveStarted());
    QApplication::processEvents();
    EXPECT_TRUE(server.received().empty());
    ASSERT_NE(delegate->launcher(), nullptr);
    ASSERT_NE(delegate->launcher()->radarPill(), nullptr);
    EXPECT_EQ(delegate->launcher()->radarPill()->text(), " ⚪ Swarm Radar · Sharing Off");

    // The delegate has to go before service() replaces the radar it points to.
    delegate.reset();
    // The launch above has already counted as the first one. Removing the mark makes the next
    // launch a first run again.
    defaults.removeValue(core::kHasLaunchedBeforeKey);
    share(true);
    service();
    // A launch under the probe must neither ping nor use up the first run: the next launch still
    // reports "Fresh Cockpit Activated".
    launch({"--integration-probe"});
    EXPECT_FALSE(radar->manager().keepAliveStarted());
    launch({});
    ASSERT_TRUE(waitFor([&] { return server.received().size() == 1; }));
    launch({});
    // Waiting for each request before going on fixes the order in which the two actions are
    // compared.
    ASSERT_TRUE(waitFor([&] { return server.received().size() == 2; }));
    EXPECT_EQ(actions(), (std::vector<std::string>{"Fresh Cockpit Activated", "Cockpit Online"}));
    EXPECT_EQ(core::Json::parse(server.received()[0].body)["source"], "app_first_run");
    EXPECT_EQ(core::Json::parse(server.received()[1].body)["source"], "app_launch");
}

TEST_F(RadarDelegate, ThePillAndTheMenuBringTheOneRadarWindowForward) {
    service();
    launch({});
    auto* pill = delegate->launcher()->radarPill();
    ASSERT_NE(pill, nullptr);
    pill->click();
    auto* window = delegate->swarmRadarWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Asking again gives the same window, not a second one.
    EXPECT_EQ(delegate->swarmRadarWindow(), window);
    EXPECT_TRUE(core::validateMenuAction(core::MenuAction::toggleSwarmRadar,
                                         delegate->menuContext()).enabled);
    // Toggle hides the window only while it is active and would otherwise just raise it, so it is
    // activated first.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
    delegate->perform(core::MenuAction::toggleSwarmRadar);
    EXPECT_FALSE(window->isVisible());
    delegate->perform(core::MenuAction::showSwarmRadar);
    EXPECT_TRUE(window->isVisible());
}

} // namespace
