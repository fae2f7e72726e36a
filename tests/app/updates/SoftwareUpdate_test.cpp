// ctest-labels: s17
// Verified self-update: the restart gate, the menu items' validation, and a whole update from a
// loopback feed signed with a key made here, into a temporary installation; every way a feed or
// download can be wrong stages and installs nothing.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/updates/UpdateController.hpp"
#include "ondevice/LoopbackHttpServer.hpp"

namespace {

using namespace vaveviv::core;
using namespace std::chrono_literals;
using vaveviv::testing::LoopbackHttpServer;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;

// ---- The gate -------------------------------------------------------------------------------

struct Gate : ::testing::Test {
    // Keeps each completion the gate hands out without answering it, so a test chooses when and
    // how the readiness question is answered. The size tells how often the gate has asked.
    std::vector<std::function<void(bool)>> questions;
    int waiting = 0;
    // Counts calls of the gate's changed callback. The first test expects one when an install
    // starts to be held and one when it is over, with none for the moves between asking and
    // waiting.
    int changes = 0;
    int installs = 0;
    // Both callbacks write to the members above, which is why the gate is declared after them.
    std::shared_ptr<UpdateRestartGate> gate = UpdateRestartGate::create(
        [this](std::function<void(bool)> completion) { questions.push_back(std::move(completion)); },
        [this] { ++waiting; });
    void SetUp() override {
        gate->changed = [this] { ++changes; };
    }
    std::function<void()> block() {
        // Stands for the install step. Counting its runs shows both that it ran and that it ran
        // once.
        return [this] { ++installs; };
    }
};

TEST_F(Gate, IdleAskingWaitingAndBack) {
    EXPECT_FALSE(gate->holdsInstall());
    gate->resume(); // idle: nothing to ask
    EXPECT_TRUE(questions.empty());

    gate->postpone(block()); // idle -> asking
    EXPECT_TRUE(gate->holdsInstall());
    EXPECT_TRUE(gate->checking());
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(questions.size(), 1u);

    gate->resume(); // asking: the menu item does nothing
    // The first block stays in place. If this one had replaced it, the answer true further down
    // would run FAIL().
    gate->postpone([] { FAIL() << "a second block is dropped"; });
    EXPECT_EQ(questions.size(), 1u);

    // The answer false keeps the block for later: the gate still holds the install, but is no
    // longer checking.
    questions.back()(false); // asking -> waiting
    EXPECT_EQ(waiting, 1);
    EXPECT_FALSE(gate->checking());
    EXPECT_TRUE(gate->holdsInstall());
    EXPECT_EQ(installs, 0);

    // Asks afresh instead of reusing the earlier answer, so a second completion appears.
    gate->resume(); // waiting -> asking
    ASSERT_EQ(questions.size(), 2u);
    questions.back()(true); // asking -> idle, block run
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(gate->holdsInstall());
    // The second change comes from the gate going idle. Waiting stays at 1 because the last answer
    // was true.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(waiting, 1);
}

TEST_F(Gate, AnUpdateReadyWhileIdleInstallsAtOnce) {
    // This gate gets its answer inside the question itself, before postpone has returned. The
    // block must already be stored by then, or there would be nothing to run.
    auto direct = UpdateRestartGate::create([](auto completion) { completion(true); },
                                            [this] { ++waiting; });
    direct->postpone(block());
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(waiting, 0);
    EXPECT_FALSE(direct->holdsInstall());
}

TEST_F(Gate, AnAnswerAfterTheGateIsGoneDoesNothing) {
    gate->postpone(block());
    // Copied out so that the completion outlives the gate. The reset drops the fixture's pointer,
    // and a completion that kept the gate alive on its own would still run the block and make
    // installs 1.
    auto question = questions.back();
    gate.reset();
    question(true);
    EXPECT_EQ(installs, 0);
}

// ---- Menu validation ------------------------------------------------------------------------

TEST(UpdateMenu, TitlesOrderAndValidation) {
    std::vector<std::string> titles;
    for (auto item : updateMenuItems()) titles.emplace_back(updateMenuTitle(item));
    EXPECT_EQ(titles, (std::vector<std::string>{"Check for Updates…", "Install Downloaded Update…",
                                                "Check for Updates Automatically",
                                                "Download Updates Automatically"}));
    using I = UpdateMenuItem;
    // The four flags are passed on in this order. The expected value starts with visible and
    // enabled; its third part carries the setting for the two automatic items and is empty for the
    // others.
    struct Row {
        I item;
        bool checks, downloads, allows, holds;
        UpdateMenuValidation expected;
    };
    // In the last two rows automatic downloads stay visible but disabled, once because checks are
    // off and once because automatic updates are not allowed. The first of them still shows the
    // stored setting as on, so turning checks off does not hide that choice.
    const std::vector<Row> rows = {
        {I::checkForUpdates, false, false, false, false, {true, true, std::nullopt}},
        {I::installDownloadedUpdate, true, true, true, false, {false, false, std::nullopt}},
        {I::installDownloadedUpdate, false, false, false, true, {true, true, std::nullopt}},
        {I::automaticChecks, true, false, false, false, {true, true, true}},
        {I::automaticChecks, false, true, true, false, {true, true, false}},
        {I::automaticDownloads, true, true, true, false, {true, true, true}},
        {I::automaticDownloads, false, true, true, false, {true, false, true}},
        {I::automaticDownloads, true, false, false, false, {true, false, false}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(validateUpdateMenuItem(row.item, row.checks, row.downloads, row.allows, row.holds),
                  row.expected)
            << "row " << i;
    }
}

TEST(UpdateSettings, DefaultsAndTogglingTwiceRestores) {
    TempFolder temp;
    SettingsStore defaults(temp / "config");
    MainQueue main(MainQueue::Time::simulated);
    // No update object is set, so the controller works here on its settings alone.
    UpdateController::Dependencies deps;
    deps.main = &main;
    deps.defaults = &defaults;
    auto controller = UpdateController::create(deps);
    EXPECT_TRUE(controller->automaticChecks());
    EXPECT_FALSE(controller->automaticDownloads());
    controller->toggleChecks();
    EXPECT_FALSE(controller->automaticChecks());
    // Downloading depends on checking, so the downloads item is disabled while checks are off.
    EXPECT_FALSE(controller->validate(UpdateMenuItem::automaticDownloads).enabled);
    controller->toggleChecks();
    EXPECT_TRUE(controller->automaticChecks());
    // A second store on the same folder has to read what the first one saved, which shows that the
    // toggles reach the disk. The value is back at true, now stored explicitly.
    SettingsStore reread(temp / "config");
    EXPECT_EQ(reread.value(kAutomaticUpdateChecksKey), Json(true));
    EXPECT_FALSE(controller->validate(UpdateMenuItem::installDownloadedUpdate).visible);
}

TEST(UpdateFeedRules, VersionsAndAddresses) {
    // Parts are compared as numbers: 10 is more than 9, although as text "1.10" sorts before
    // "1.9".
    EXPECT_TRUE(isNewerVersion("1.10", "1.9"));
    EXPECT_TRUE(isNewerVersion("1.0.1", "1.0"));
    // A missing part counts as zero, so these two versions are equal and neither is newer.
    EXPECT_FALSE(isNewerVersion("1.0", "1.0.0"));
    EXPECT_FALSE(isNewerVersion("0.9", "1.0"));
    // A version with a suffix is not taken as newer, even though 2 is more than 1. An installed
    // version without numbers, as in the next line, gives way to a numbered one.
    EXPECT_FALSE(isNewerVersion("2.0-beta", "1.0"));
    EXPECT_TRUE(isNewerVersion("0.1", "Development"));
    EXPECT_TRUE(isAllowedUpdateUrl("https://example.com/feed.json"));
    EXPECT_TRUE(isAllowedUpdateUrl("http://127.0.0.1:8080/feed.json"));
    EXPECT_TRUE(isAllowedUpdateUrl("http://[::1]:8080/feed.json"));
    // Plain http is accepted for loopback hosts alone. The next two addresses merely begin with
    // the loopback address: in one it is the start of a longer host name, in the other it is the
    // user part before "@", and the host is example.com.
    EXPECT_FALSE(isAllowedUpdateUrl("http://example.com/feed.json"));
    EXPECT_FALSE(isAllowedUpdateUrl("http://127.0.0.1.example.com/feed.json"));
    EXPECT_FALSE(isAllowedUpdateUrl("http://127.0.0.1@example.com/feed.json"));
    EXPECT_FALSE(isAllowedUpdateUrl("file:///etc/passwd"));
}

// ---- A whole update over loopback -----------------------------------------------------------

struct KeyPair {
    // Each KeyPair makes a fresh key, so what one instance signs does not verify against the
    // public key of another.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            EVP_PKEY_free};
    // Turns the 32 raw key bytes into 64 lowercase hex digits, high half first: 0xAF gives 10 and
    // 15, hence "af".
    std::string publicHex() const {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key.get(), raw, &length);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (std::size_t i = 0; i < length; ++i) {
            out.push_back(kDigits[raw[i] >> 4]);
            out.push_back(kDigits[raw[i] & 0x0F]);
        }
        return out;
    }
    // Returns the raw signature of 64 bytes, not hex, and publish serves it in just that form.
    std::string sign(const std::string& bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
        // No digest is named because Ed25519 does its own hashing. For the same reason the message
        // is signed in one call and not fed in pieces.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        signature.resize(length);
        return signature;
    }
};

// Keeps a small installation with two old programs and a loopback server that offers their
// replacements. A test publishes a feed, then makes a controller, then checks; the controller's
// callbacks write to the counters and notices here, so the result can be read from the fixture.
struct LoopbackUpdate : ::testing::Test {
    TempFolder temp;
    std::string prefix = temp / "prefix";
    std::string appPath = prefix + "/bin/VavevivCode";
    std::string enginePath = prefix + "/lib/vavevivcode/runtime/dovozad-udiza";
    KeyPair signer;
    std::optional<LoopbackHttpServer> server;
    // Filled by the test and read by the server's handler on another thread, so both sides take
    // servedLock.
    std::map<std::string, std::string> served; // path -> body
    std::mutex servedLock;

    // Runs on real time because the check does real network requests, which simulated time would
    // not wait for.
    MainQueue main{MainQueue::Time::real};
    // Read at the moment the gate asks, so a test can change the answer between two questions
    // without making a new controller.
    bool ready = false;
    int waiting = 0;
    int relaunches = 0;
    std::vector<std::string> notices;
    std::shared_ptr<UpdateController> controller;

    const std::string newApp = "#!/bin/sh\necho new application\n";
    const std::string newEngine = "#!/bin/sh\necho new engine\n";

    void SetUp() override {
        writeFile(appPath, "old application", true);
        writeFile(enginePath, "old engine", true);
        server.emplace([this](httplib::Server& routes) {
            routes.Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard guard(servedLock);
                // Looked up for each request, so publishing again changes what the running server
                // returns. A path that is not in the map gives 404.
                auto found = served.find(request.path);
                if (found == served.end()) {
                    response.status = 404;
                    return;
                }
                response.set_content(found->second, "application/octet-stream");
            });
        });
    }
    void TearDown() override {
        // The controller goes first, while the server it may fetch from and the members its
        // callbacks use still exist.
        controller.reset();
        server.reset();
    }
    std::string url(const std::string& path) { return server->url(path); }
    void serve(const std::string& path, std::string body) {
        std::lock_guard guard(servedLock);
        served[path] = std::move(body);
    }
    // Needs the running server, since the download addresses come from it. The keys under "files"
    // are paths relative to the installation prefix, and size and hash are taken from the bodies
    // that publish serves.
    Json feed(const std::string& version = "2.0.0") {
        return Json{{"version", version},
                    {"files",
                     {{"bin/VavevivCode",
                       {{"url", url("/app")}, {"size", newApp.size()}, {"sha256", sha256Hex(newApp)}}},
                      {"lib/vavevivcode/runtime/dovozad-udiza",
                       {{"url", url("/engine")},
                        {"size", newEngine.size()},
                        {"sha256", sha256Hex(newEngine)}}}}}};
    }
    // Serves `bytes` as the feed with `signature` beside it, and both programs.
    void publish(const std::string& bytes, const std::string& signature) {
        // The signature covers exact bytes, so callers dump the feed once and use that string for
        // both signing and serving, or rely on equal feeds giving equal text.
        serve("/feed.json", bytes);
        serve("/feed.json.sig", signature);
        serve("/app", newApp);
        serve("/engine", newEngine);
    }
    // Replaces an earlier controller, so each call starts with a new gate and no staged update.
    // The installed version is set to 1.0.0, which makes the default feed version 2.0.0 newer.
    // Relaunching is merely counted.
    void makeController(std::string key) {
        UpdateController::Dependencies deps;
        deps.main = &main;
        deps.update = std::make_shared<SoftwareUpdate>(
            UpdateConfiguration{url("/feed.json"), std::move(key), prefix, "1.0.0"});
        deps.readiness = [this](auto completion) { completion(ready); };
        deps.waiting = [this] { ++waiting; };
        deps.relaunch = [this] { ++relaunches; };
        deps.notify = [this](const std::string& text) { notices.push_back(text); };
        controller = UpdateController::create(std::move(deps));
    }
    void checkNow() {
        // The argument true marks a check asked for by the user; the test for automatic checks
        // passes false.
        controller->checkForUpdates(true);
        ASSERT_TRUE(main.runUntil([&] { return !controller->busy(); }, 30s));
    }
    bool stagingLeft() {
        // Staging is expected directly under the prefix, so looking at its top level is enough.
        for (const auto& entry : std::filesystem::directory_iterator(prefix)) {
            if (entry.path().filename().string().starts_with(".vavevivcode-update-")) return true;
        }
        return false;
    }
    void expectOldInstallation() {
        EXPECT_EQ(readFile(appPath), "old application");
        EXPECT_EQ(readFile(enginePath), "old engine");
    }
};

TEST_F(LoopbackUpdate, AVerifiedUpdateWaitsForReadinessThenReplacesBothAndRelaunchesOnce) {
    const auto bytes = feed().dump();
    publish(bytes, signer.sign(bytes));
    makeController(signer.publicHex());
    ASSERT_TRUE(controller->allowsAutomaticUpdates());
    checkNow();
    // By now the update is checked and downloaded, but readiness said no: the gate told the user
    // once and holds the install, and both old programs are still in place.
    EXPECT_EQ(waiting, 1);
    EXPECT_TRUE(controller->gate().holdsInstall());
    EXPECT_EQ(controller->validate(UpdateMenuItem::installDownloadedUpdate),
              (UpdateMenuValidation{true, true, std::nullopt}));
    expectOldInstallation();
    EXPECT_EQ(relaunches, 0);

    controller->gate().resume(); // still busy: told again
    EXPECT_EQ(waiting, 2);
    ready = true;
    controller->gate().resume();
    // Checked right after resume, without running the queue again, so the whole install and the
    // relaunch have to finish inside that call.
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(sha256Hex(readFile(appPath)), sha256Hex(newApp));
    EXPECT_EQ(sha256Hex(readFile(enginePath)), sha256Hex(newEngine));
    // The comparison is exact, so an extra permission bit fails too. The download carries no file
    // mode, so these permissions must come from the installation itself.
    EXPECT_TRUE(std::filesystem::status(appPath).permissions() ==
                (std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                 std::filesystem::perms::others_exec));
    // A finished install leaves neither its staging folder nor the backup of the old program
    // behind.
    EXPECT_FALSE(stagingLeft());
    EXPECT_FALSE(std::filesystem::exists(appPath + ".previous"));
    EXPECT_FALSE(controller->gate().holdsInstall());
    EXPECT_TRUE(notices.empty());
}

TEST_F(LoopbackUpdate, AnythingUnverifiedStagesAndInstallsNothing) {
    KeyPair other;
    struct Row {
        const char* what;
        // Runs in the loop and not while the table is built, because the rows share the same
        // served paths and would otherwise overwrite each other.
        std::function<void()> publishIt;
        std::string_view notice;
    };
    const auto good = feed().dump();
    auto flipped = good;
    // Changes one bit in the middle of the feed, while its row serves the signature made for the
    // unchanged bytes.
    flipped[flipped.size() / 2] ^= 0x01;
    auto edited = feed("9.0.0").dump();
    auto wrongHash = feed();
    wrongHash["files"]["bin/VavevivCode"]["sha256"] = sha256Hex("something else");
    auto wrongSize = feed();
    // The hash still matches the full body, so the size, one byte too small, is what has to stop
    // this download.
    wrongSize["files"]["bin/VavevivCode"]["size"] = newApp.size() - 1;
    auto escaping = feed();
    // The entry is moved as it is, with good address, size and hash, so the path leaving the
    // prefix is its one defect.
    escaping["files"]["../x"] = escaping["files"]["bin/VavevivCode"];
    escaping["files"].erase("bin/VavevivCode");
    auto remote = feed();
    remote["files"]["bin/VavevivCode"]["url"] = "http://example.com/app";
    // The first four rows pair the feed with something other than its own valid signature. The two
    // with an older or equal version are signed correctly and give the up-to-date notice. The last
    // four are signed correctly too, so the path, address, hash and size checks have to reject
    // them after the signature has passed.
    const std::vector<Row> rows = {
        {"a flipped byte", [&] { publish(flipped, signer.sign(good)); }, kUpdateUnverifiedText},
        {"another key", [&] { publish(good, other.sign(good)); }, kUpdateUnverifiedText},
        {"a version edited after signing",
         [&] { publish(edited, signer.sign(good)); }, kUpdateUnverifiedText},
        {"no signature", [&] { publish(good, ""); }, kUpdateUnverifiedText},
        {"an older version",
         [&] { publish(feed("0.9").dump(), signer.sign(feed("0.9").dump())); }, kUpdateUpToDateText},
        {"the same version",
         [&] { publish(feed("1.0.0").dump(), signer.sign(feed("1.0.0").dump())); },
         kUpdateUpToDateText},
        {"the path ../x",
         [&] { publish(escaping.dump(), signer.sign(escaping.dump())); }, kUpdateUnverifiedText},
        {"a plain-http remote address",
         [&] { publish(remote.dump(), signer.sign(remote.dump())); }, kUpdateUnverifiedText},
        {"a wrong hash",
         [&] { publish(wrongHash.dump(), signer.sign(wrongHash.dump())); }, kUpdateUnverifiedText},
        {"a longer download",
         [&] { publish(wrongSize.dump(), signer.sign(wrongSize.dump())); }, kUpdateUnverifiedText},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The fixture lives through all rows, so old notices are dropped here. The waiting and
        // relaunch counters are left alone: they have to stay 0 over the whole table.
        notices.clear();
        row.publishIt();
        makeController(signer.publicHex());
        checkNow();
        EXPECT_EQ(notices, std::vector<std::string>{std::string(row.notice)});
        EXPECT_FALSE(controller->gate().holdsInstall());
        EXPECT_EQ(waiting, 0);
        EXPECT_FALSE(stagingLeft());
        expectOldInstallation();
    }
    EXPECT_EQ(relaunches, 0);
}

TEST_F(LoopbackUpdate, WithoutAKeyNothingIsFetchedAndAManualCheckSaysSo) {
    const auto bytes = feed().dump();
    publish(bytes, signer.sign(bytes));
    makeController("");
    // The feed served here is the good one from the first update test, so the outcome rests on the
    // key alone. A check by the user still has to end with one notice, not in silence.
    EXPECT_FALSE(controller->allowsAutomaticUpdates());
    checkNow();
    EXPECT_EQ(notices, std::vector<std::string>{std::string(kUpdatesUnavailableText)});
    expectOldInstallation();
}

TEST_F(LoopbackUpdate, AnAutomaticCheckWithoutDownloadsOnlyAnnounces) {
    const auto bytes = feed().dump();
    publish(bytes, signer.sign(bytes));
    makeController(signer.publicHex());
    controller->checkForUpdates(false);
    ASSERT_TRUE(main.runUntil([&] { return !controller->busy(); }, 30s));
    // Downloads are off by default, so an automatic check stops after one notice: nothing is
    // staged and the gate holds nothing. The version in the text is the one from the feed.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("VAVEVIV-VEZE 2.0.0 is available.")) << notices[0];
    EXPECT_FALSE(controller->gate().holdsInstall());
    EXPECT_FALSE(stagingLeft());
}

TEST_F(LoopbackUpdate, AFailingSecondRenameLeavesBothInstalledProgramsAsTheyWere) {
    const auto bytes = feed().dump();
    publish(bytes, signer.sign(bytes));
    // Drives check, download and install directly, without controller or gate, because install
    // takes the rename function as an argument and so a failure can be placed exactly.
    SoftwareUpdate update(UpdateConfiguration{url("/feed.json"), signer.publicHex(), prefix, "1.0"});
    auto checked = update.check();
    ASSERT_TRUE(checked.has_value()) << checked.error().detail;
    auto staged = update.download(*checked);
    ASSERT_TRUE(staged.has_value()) << staged.error().detail;
    int calls = 0;
    const auto installed = update.install(*staged, [&](const char* from, const char* to) {
        // One rename has already succeeded when the second fails, so the installation is half
        // changed at this point. errno is set the way a real rename reports moving across file
        // systems. Later calls reach the real rename again, which lets the install put things
        // back.
        if (++calls == 2) {
            errno = EXDEV;
            return -1;
        }
        return ::rename(from, to);
    });
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message, kUpdateInstallFailedText);
    // Both programs must have their old contents, and no backup may remain, as if the install had
    // not been tried.
    expectOldInstallation();
    EXPECT_FALSE(std::filesystem::exists(appPath + ".previous"));
    EXPECT_FALSE(std::filesystem::exists(enginePath + ".previous"));
}

} // namespace
