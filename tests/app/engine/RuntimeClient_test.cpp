// ctest-labels: s16
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/window/WorkerPayloadChecks.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::EngineManager;
using vaveviv::core::Environment;
using vaveviv::core::BridgeError;
using vaveviv::core::errorMessage;
using vaveviv::core::hasErrorCode;
using vaveviv::core::Json;
using vaveviv::core::MethodKind;
using vaveviv::core::MainQueue;
using vaveviv::core::RequestError;
using vaveviv::core::RequestResult;
using vaveviv::core::RunSleepAssertion;
using vaveviv::core::RuntimeClient;
using vaveviv::core::RuntimeFailure;
using vaveviv::core::SettingsStore;
using vaveviv::testing::kHelloReply;
using vaveviv::testing::kScriptedWorker;
using vaveviv::testing::kSnapshotReply;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;

constexpr std::string_view kConnecting = "Connecting to ZIVI…";
constexpr std::string_view kClosedChannel =
    "Disconnected · control channel closed. Last confirmed state is preserved.";

// Builds one event line that matches the workspace and session of the handshake. The sequence is a
// Json value so that tests can also send -1, 1.5 or true; without a value the field is left out.
std::string event(const std::string& type, const Json& payload, std::optional<Json> seq) {
    Json frame = {{"v", 1}, {"kind", "event"}, {"type", type}, {"payload", payload},
                  {"workspace", "w1"}, {"session", "s1"}, {"runtime", "fake"}};
    if (seq) frame["seq"] = *seq;
    return frame.dump();
}

// The engine script puts the id of the request in the place of @ID@; without it the client could
// not match the answer to a pending request.
std::string response(const Json& result) {
    return Json{{"v", 1}, {"kind", "response"}, {"id", "@ID@"}, {"result", result}}.dump();
}

Json aRun(const std::string& id, const std::string& state) {
    return Json{{"id", id}, {"text", "hi"}, {"session", "s1"}, {"state", state},
                {"createdAt", 1.0}};
}

// A client on simulated time against a /bin/sh engine named by VAVEVIV_MICRO.
struct ClientFixture : ::testing::Test {
    TempFolder temp;
    // Deadlines run on this clock, so a limit of 210 seconds can be passed without waiting for it.
    MainQueue main{MainQueue::Time::simulated};
    SettingsStore defaults{temp / "config"};
    std::string replies = temp / "replies";
    std::string workspace = temp / "workspace";
    std::string appFolder = temp / "app";
    Environment environment;
    // Variables handed over through workerEnvironment. The closure reads this member when it is
    // called, so a test can fill it up to the start.
    Environment onDevice;
    std::vector<std::string> connections;
    std::vector<Json> events;
    std::vector<std::string> notices;
    int exits = 0;
    std::vector<std::string> sleepLog;
    // The answer of the acquire closure below. Resetting it turns each attempt into a refusal.
    std::optional<std::uint32_t> nextAssertion = 7;
    std::shared_ptr<RunSleepAssertion> sleep = std::make_shared<RunSleepAssertion>(
        [this] {
            sleepLog.push_back("acquire");
            return nextAssertion;
        },
        [this](std::uint32_t id) { sleepLog.push_back("release " + std::to_string(id)); });
    // Declared after the queue, the settings and the logs that it and its callbacks use, so it is
    // destroyed before them.
    std::shared_ptr<RuntimeClient> client;

    ClientFixture() {
        std::filesystem::create_directories(replies);
        std::filesystem::create_directories(workspace);
        std::filesystem::create_directories(appFolder);
        // A small fixed environment keeps the variables of the test machine out of the engine.
        // REPLIES tells the script where to find its answers and where to log requests.
        environment = {{"HOME", temp.path()}, {"PATH", "/usr/bin:/bin"}, {"REPLIES", replies}};
        reply("hello", kHelloReply);
        reply("snapshot", kSnapshotReply);
        engine(kScriptedWorker);
    }
    ~ClientFixture() override {
        // Failing closes the engine's input, which ends an ordinary engine without a signal.
        if (client && !client->closed()) client->fail("test over");
        // The process is taken once: it may end between two looks.
        if (auto process = client ? client->process() : nullptr;
            process && client->exitStatus() == std::nullopt) {
            // An engine may ignore the end of its input, so the whole process group is killed and
            // its exit awaited; no process then outlives the temporary folder.
            process->signalGroup(SIGKILL);
            main.runUntil([&] { return client->exitStatus().has_value(); });
        }
    }

    // Writes the script as an executable file, which VAVEVIV_MICRO needs in order to be chosen,
    // and names it in the environment that the next make copies.
    void engine(std::string_view script) {
        writeFile(temp / "engine.sh", script, true);
        environment["VAVEVIV_MICRO"] = temp / "engine.sh";
    }
    // One file per method holds what the engine sends when that method is requested. Tests replace
    // files while the engine runs, and several lines let events go out ahead of the response.
    void reply(const std::string& method, std::string_view lines) {
        writeFile(replies + "/" + method, std::string(lines) + "\n");
    }
    // Read by make, so it must be set before a client is created.
    std::optional<std::string> nodeOverride;

    std::shared_ptr<RuntimeClient> make(double timeout = 15,
                                        std::optional<std::string> cli = std::nullopt) {
        RuntimeClient::Dependencies deps;
        deps.main = &main;
        // The application folder starts out empty and the development search is off, so the engine
        // comes from the environment or an override.
        deps.engines = EngineManager({appFolder, appFolder, temp.path(), false});
        // A copy: changes to the environment reach only clients made afterwards.
        deps.environment = environment;
        deps.workerEnvironment = [this] { return onDevice; };
        deps.defaults = &defaults;
        // A lock file of its own keeps these reservations apart from those of a program running on
        // the same machine.
        deps.admissionLock = temp / "admission.lock";
        deps.payloads = vaveviv::core::workerPayloadChecks();
        auto made = RuntimeClient::create(std::move(deps), nodeOverride, std::move(cli), timeout,
                                          sleep);
        // The callbacks are set before start is called, because the first connection text can
        // arrive during that call.
        made->onConnection = [this](const std::string& text) { connections.push_back(text); };
        made->onEvent = [this](const Json& frame) { events.push_back(frame); };
        made->onExit = [this] { ++exits; };
        made->onNotice = [this](const std::string& text) { notices.push_back(text); };
        return made;
    }
    // Any text other than the connecting one counts, so a failure also ends the wait instead of
    // running into the time limit.
    bool settled() const {
        return !connections.empty() && connections.back() != kConnecting;
    }
    // Starts a client and waits until it is connected or has failed.
    bool connect(double timeout = 15, std::optional<std::string> cli = std::nullopt) {
        // Replaces the previous client. Tests that connect repeatedly clear connections first, so
        // that the texts of the former client are not taken for those of this one.
        client = make(timeout, std::move(cli));
        client->start(workspace);
        return main.runUntil([&] { return settled(); }) && connections.back() == "Connected";
    }
    // Turns a request into a blocking call by running the queue until the completion has stored
    // its result. If none comes within the limit, a failure with the text "no answer" is returned,
    // so callers can always look at the error.
    RequestResult call(const std::string& method, Json params = Json::object(),
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::optional<RequestResult> result;
        client->request(method, std::move(params), vaveviv::core::makeUuid(),
                        [&](RequestResult r) { result = std::move(r); });
        main.runUntil([&] { return result.has_value(); }, limit);
        return result.value_or(std::unexpected(RuntimeFailure{"no answer", false, {}}));
    }
    // Reads the script's log, one frame per line, and so shows what really reached the engine
    // rather than what the client meant to send.
    std::vector<Json> requestsSeen() {
        std::vector<Json> out;
        std::string line;
        std::istringstream in(readFile(replies + "/requests.log"));
        while (std::getline(in, line)) out.push_back(Json::parse(line));
        return out;
    }
    // Looks at the count of exit callbacks. A test with several engines has to set it back to 0,
    // or the wait ends at once.
    bool waitForExit() {
        return main.runUntil([&] { return exits > 0; });
    }
};

TEST_F(ClientFixture, ConnectsThroughHelloAndTheFirstSnapshot) {
    ASSERT_TRUE(connect());
    EXPECT_EQ(connections, (std::vector<std::string>{std::string(kConnecting), "Connected"}));
    EXPECT_TRUE(client->isReady());
    EXPECT_EQ(client->workspace(), "w1");
    EXPECT_EQ(client->session(), "s1");
    EXPECT_EQ(client->capabilities(), (std::set<std::string>{"snapshot"}));
    ASSERT_TRUE(client->pid().has_value());
    const auto seen = requestsSeen();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0]["method"], "hello");
    // The first request cannot name a workspace yet; the engine assigns it in the hello answer,
    // and the snapshot request already carries w1 and s1.
    EXPECT_EQ(seen[0]["workspace"], "");
    EXPECT_EQ(seen[0]["v"], 1);
    EXPECT_EQ(seen[0]["kind"], "request");
    EXPECT_TRUE(vaveviv::core::isUuid(seen[0]["id"].get<std::string>()));
    EXPECT_EQ(seen[1]["method"], "snapshot");
    EXPECT_EQ(seen[1]["workspace"], "w1");
    EXPECT_EQ(seen[1]["session"], "s1");
    // The first snapshot is also delivered as an event, so event counts in the tests below begin
    // at one.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0]["kind"], "snapshot");

    client->start(workspace); // a started client never starts again
    main.runPending();
    EXPECT_EQ(requestsSeen().size(), 2U);
}

TEST_F(ClientFixture, LaunchesWithArgumentsFolderAndEnvironment) {
    // Records arguments, folder and environment before the usual worker takes over. The first line
    // of the worker, "#!/bin/sh" with its line break, is 10 characters long and is cut off, since
    // this script already has one.
    engine(R"(#!/bin/sh
printf '%s\n' "$@" > "$REPLIES/argv"
pwd > "$REPLIES/folder"
env > "$REPLIES/env"
)" + std::string(kScriptedWorker).substr(10));
    std::filesystem::create_directories(appFolder + "/runtime/daz/bin");
    // The file marks the bundled daz folder as present; the empty DAZ_HOME set below then gives
    // way to that folder.
    writeFile(appFolder + "/runtime/daz/bin/daz-check.mjs", "");
    environment["TERM"] = "xterm";
    environment["NO_COLOR"] = "0";
    environment["DAZ_HOME"] = "";
    environment["PATH"] = "/opt/homebrew/bin:/usr/bin";
    environment["SHARED"] = "app";
    // SHARED is set on both sides to show which wins: the application's own value stays, and a
    // variable found only here is added.
    onDevice = {{"SHARED", "device"}, {"VAVEVIV_DEVICE_ONLY", "1"}};
    ASSERT_TRUE(connect());
    EXPECT_EQ(readFile(replies + "/argv"), "--stdio\n");
    EXPECT_EQ(readFile(replies + "/folder"), workspace + "\n");
    std::map<std::string, std::string> env;
    std::istringstream in(readFile(replies + "/env"));
    // Splits at the first equals sign only, so values that contain one stay whole.
    for (std::string line; std::getline(in, line);) {
        env[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    EXPECT_EQ(env["NO_COLOR"], "1");
    EXPECT_EQ(env["TERM"], "dumb");
    EXPECT_EQ(env["VAVEVIV_GZIP_REQUEST_BODIES"], "1");
    EXPECT_EQ(env["ZIVI_GZIP_REQUEST_BODIES"], "1");
    // The runtime folder goes first and /usr/local/bin is added, while /opt/homebrew/bin, already
    // in the path, is not entered twice.
    EXPECT_EQ(env["PATH"], appFolder + "/runtime:/usr/local/bin:/opt/homebrew/bin:/usr/bin");
    EXPECT_EQ(env["DAZ_HOME"], appFolder + "/runtime/daz");
    EXPECT_EQ(env["SHARED"], "app");
    EXPECT_EQ(env["VAVEVIV_DEVICE_ONLY"], "1");
    EXPECT_EQ(env["FENDRELGIT_ADMISSION"], "macos-v1");
    // The budget passed on is the number of bytes reserved, here the maximum for a workspace, as
    // the settings hold no other records.
    EXPECT_EQ(env["FENDRELGIT_DISK_BUDGET"], "134217728");
}

TEST_F(ClientFixture, LocalModelAddressAndTokenGoTogether) {
    engine(R"(#!/bin/sh
env > "$REPLIES/env"
)" + std::string(kScriptedWorker).substr(10));
    onDevice = {{"VAVEVIV_LOCAL_MODEL_URL", "http://127.0.0.1:5/v1"},
                {"VAVEVIV_LOCAL_MODEL_TOKEN", "secret"},
                {"VAVEVIV_LOCAL_TEXT_STATUS", "unavailable"}};
    // Reads only the variables with this prefix, so each expected map also proves that no further
    // one was passed on.
    const auto variables = [&] {
        std::map<std::string, std::string> found;
        std::istringstream in(readFile(replies + "/env"));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("VAVEVIV_LOCAL_"))
                found[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        return found;
    };
    // Own is what the application's environment sets, expected is what the engine may see. Address
    // and token are a pair: if the application sets either one, neither comes from the device,
    // while the status is handed over in every case.
    struct Case {
        std::map<std::string, std::string> own;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {{},
         {{"VAVEVIV_LOCAL_MODEL_URL", "http://127.0.0.1:5/v1"},
          {"VAVEVIV_LOCAL_MODEL_TOKEN", "secret"},
          {"VAVEVIV_LOCAL_TEXT_STATUS", "unavailable"}}},
        // A server the user named never receives the service's token.
        {{{"VAVEVIV_LOCAL_MODEL_URL", "http://example.test/v1"}},
         {{"VAVEVIV_LOCAL_MODEL_URL", "http://example.test/v1"},
          {"VAVEVIV_LOCAL_TEXT_STATUS", "unavailable"}}},
        {{{"VAVEVIV_LOCAL_MODEL_TOKEN", "mine"}},
         {{"VAVEVIV_LOCAL_MODEL_TOKEN", "mine"}, {"VAVEVIV_LOCAL_TEXT_STATUS", "unavailable"}}},
    };
    for (const auto& c : cases) {
        // Set before connect, because make copies the environment, and erased at the end of the
        // round so that the next case starts without them.
        for (const auto& [name, value] : c.own) environment[name] = value;
        connections.clear();
        ASSERT_TRUE(connect());
        EXPECT_EQ(variables(), c.expected);
        client->fail("next");
        // All engines write to the same reply folder, so the old one has to be gone before the
        // next starts.
        main.runUntil([&] { return client->exitStatus().has_value(); });
        for (const auto& [name, value] : c.own) environment.erase(name);
    }
}

TEST_F(ClientFixture, AdmissionVariablesFollowTheAdmission) {
    engine(R"(#!/bin/sh
env > "$REPLIES/env"
)" + std::string(kScriptedWorker).substr(10));
    // Reads the two variables from the engine's dump; 21 and 23 are the lengths of the names with
    // their equals signs. An unset variable and an empty one both read as empty text.
    const auto variables = [&] {
        const auto text = readFile(replies + "/env");
        std::string admission, budget;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("FENDRELGIT_ADMISSION=")) admission = line.substr(21);
            if (line.starts_with("FENDRELGIT_DISK_BUDGET=")) budget = line.substr(23);
        }
        return std::pair{admission, budget};
    };
    struct Case {
        const char* name;
        std::optional<std::string> mode;
        bool cli;
        bool poolFull;
        std::pair<std::string, std::string> expected;
    };
    // The mode is compared exactly, so DISABLED in capitals does not switch anything off. Disabled
    // or overridden launches leave the inherited values alone; a refused one replaces the first
    // and does not let the inherited budget of 42 through.
    const Case cases[] = {
        {"admitted", std::nullopt, false, false, {"macos-v1", "134217728"}},
        {"disabled", "disabled", false, false, {"inherited", "42"}},
        {"other case runs", "DISABLED", false, false, {"macos-v1", "134217728"}},
        {"override passes through", std::nullopt, true, false, {"inherited", "42"}},
        {"refused", std::nullopt, false, true, {"unavailable", ""}},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so that a value found in the engine shows whether it was
        // inherited or written by the client.
        environment["FENDRELGIT_ADMISSION"] = "inherited";
        environment["FENDRELGIT_DISK_BUDGET"] = "42";
        environment.erase("FENDRELGIT_MODE");
        if (c.mode) environment["FENDRELGIT_MODE"] = *c.mode;
        // An array in the place of the table cannot be read as records, and so every reservation
        // is refused. The launch goes on without a budget.
        defaults.setValue("fendrelgit.historyReservations.v2", c.poolFull ? Json::array() : Json::object());
        ASSERT_TRUE(defaults.synchronize());
        connections.clear();
        ASSERT_TRUE(connect(15, c.cli ? std::optional(temp / "engine.sh") : std::nullopt)) << c.name;
        EXPECT_EQ(variables(), c.expected) << c.name;
        client->fail("next");
        main.runUntil([&] { return client->exitStatus().has_value(); });
    }
}

TEST_F(ClientFixture, HelloRefusals) {
    const std::string protocol =
        "This app and ZIVI use incompatible protocols. Install a matching version pair.";
    const std::string limits =
        "ZIVI reported incompatible input limits. Install a matching app and runtime.";
    // Starts from an answer that would be accepted and applies one change, so the outcome of a
    // case can only come from that change.
    const auto hello = [](auto edit) {
        Json result = {{"protocol", 1}, {"workspace", "w1"}, {"session", "s1"},
                       {"runtime", "fake"}, {"capabilities", {"snapshot"}},
                       {"limits", {{"queuedInstructions", 3}, {"instructionLength", 16000}}}};
        edit(result);
        return response(result);
    };
    struct Case {
        const char* name;
        std::string reply;
        std::string outcome;
    };
    // The queue limit may be 1 to 32 and the length 1 to 65536: 0, 33 and 65537 are refused, 32
    // and 65536 pass. The value true is not taken for 1. An empty limits object is refused, but
    // limits that are not an object are passed over.
    const Case cases[] = {
        {"protocol 2", hello([](Json& r) { r["protocol"] = 2; }), protocol},
        {"protocol true", hello([](Json& r) { r["protocol"] = true; }), protocol},
        {"no runtime", hello([](Json& r) { r.erase("runtime"); }), protocol},
        {"queue 0", hello([](Json& r) { r["limits"]["queuedInstructions"] = 0; }), limits},
        {"queue 33", hello([](Json& r) { r["limits"]["queuedInstructions"] = 33; }), limits},
        {"length 0", hello([](Json& r) { r["limits"]["instructionLength"] = 0; }), limits},
        {"length 65537", hello([](Json& r) { r["limits"]["instructionLength"] = 65537; }), limits},
        {"empty limits", hello([](Json& r) { r["limits"] = Json::object(); }), limits},
        {"boolean limit", hello([](Json& r) { r["limits"]["queuedInstructions"] = true; }), limits},
        {"widest limits", hello([](Json& r) {
             r["limits"] = {{"queuedInstructions", 32}, {"instructionLength", 65536}};
         }),
         "Connected"},
        {"limits text", hello([](Json& r) { r["limits"] = "many"; }), "Connected"},
        {"capabilities text", hello([](Json& r) { r["capabilities"] = "snapshot"; }), "Connected"},
        {"error", R"({"v":1,"kind":"response","id":"@ID@","error":{"code":"X","message":"No."}})",
         "No."},
    };
    for (const auto& c : cases) {
        reply("hello", c.reply);
        connections.clear();
        // The result is not checked, because most of these cases are meant to end without a
        // connection.
        connect();
        ASSERT_FALSE(connections.empty()) << c.name;
        EXPECT_EQ(connections.back(), c.outcome) << c.name;
        if (std::string_view(c.name) == "widest limits") {
            EXPECT_EQ(client->queueLimit(), 32);
            EXPECT_EQ(client->instructionLimit(), 65536);
        }
        // The answer held no usable number, so 3 is the client's own default.
        if (std::string_view(c.name) == "limits text") {
            EXPECT_EQ(client->queueLimit(), 3);
        }
        // A text in the place of a list is read as no capabilities, not as a list with one name.
        if (std::string_view(c.name) == "capabilities text") {
            EXPECT_TRUE(client->capabilities().empty());
        }
        // On a client that was refused this changes nothing, since the first failure stands.
        client->fail("next");
    }
}

TEST_F(ClientFixture, AnExitBeforeHelloGivesTheTextWithTheTailThenOneExit) {
    // The octal escapes are the two bytes of é in UTF-8, which must come out as one character in
    // the connection text.
    engine("#!/bin/sh\nprintf 'engine broke: \\303\\251' >&2\nexit 3\n");
    connect();
    ASSERT_TRUE(waitForExit());
    // Runs what is still queued, so that a second connection text or a second exit report would
    // show up in the checks.
    main.runPending();
    EXPECT_EQ(connections, (std::vector<std::string>{std::string(kConnecting),
                                                     std::string(kClosedChannel) +
                                                         " engine broke: é"}));
    EXPECT_EQ(client->exitStatus(), 3);
    EXPECT_EQ(exits, 1);
    // The process object is let go after the exit, while the status stays available from the
    // client.
    EXPECT_EQ(client->process(), nullptr);
}

TEST_F(ClientFixture, StandardErrorKeepsItsLastSixteenKibibytes) {
    // Writes 20003 bytes, more than is kept. Of these the last 16384 remain: 16381 times the
    // letter e, then END.
    engine("#!/bin/sh\nhead -c 20000 /dev/zero | tr '\\0' 'e' >&2\nprintf 'END' >&2\nexit 0\n");
    connect();
    ASSERT_TRUE(waitForExit());
    const auto tail = client->diagnosticTail().bytes();
    EXPECT_EQ(tail.size(), 16384U);
    EXPECT_TRUE(tail.ends_with("eeeEND"));
    // The connection text shows less than the tail holds, only its last 1200 characters: 1197
    // times the letter e and the three of END.
    EXPECT_EQ(connections.back(),
              std::string(kClosedChannel) + " " + std::string(1197, 'e') + "END");
}

TEST(DiagnosticTail, ATailCutInsideACharacterIsStillShown) {
    // A family emoji is one character of 25 bytes, so the kept 16 KiB hold fewer than 1,200
    // characters and the cut at the front shows.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                               "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
    std::string text;
    // This gives 20001 bytes with the mark at the end. The kept 16384 are the mark, 655 whole
    // families and 8 bytes of another, so the cut falls inside a character.
    for (int i = 0; i < 800; ++i) text += family;
    text += "!";
    vaveviv::core::DiagnosticTail tail;
    // Added in two parts, so that the limit has to hold for the sum and not for a single piece.
    tail.append(text.substr(0, 5000));
    tail.append(text.substr(5000));
    const auto shown = tail.shownText();
    EXPECT_TRUE(vaveviv::core::isValidUtf8(shown));
    EXPECT_TRUE(shown.ends_with(family + "!"));
    // At most the one character that was cut may be dropped from the front, which is 25 bytes.
    EXPECT_GE(shown.size(), 16384U - 25U);
    // The broken piece has to be removed, not shown as the Unicode replacement character.
    EXPECT_EQ(shown.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(ClientFixture, AnEngineIgnoringEndOfInputIsKilledAfterFifteenSeconds) {
    // The script ignores SIGTERM and, once its input has ended, goes on in an endless loop, so
    // only SIGKILL can stop it.
    engine(R"(#!/bin/sh
trap '' TERM
)" + std::string(kScriptedWorker).substr(10) + "while :; do sleep 1; done\n");
    ASSERT_TRUE(connect());
    client->fail("Closing.");
    // Two steps of simulated time, 10 and 5 seconds, reach the limit exactly. After the first the
    // engine must still be alive.
    main.advanceBy(10s);
    EXPECT_EQ(exits, 0) << "the engine ignores SIGTERM";
    main.advanceBy(5s);
    ASSERT_TRUE(waitForExit());
    // For a process ended by a signal the status is the number of the signal; for an ordinary end
    // it is the exit code.
    EXPECT_EQ(client->exitStatus(), SIGKILL);
}

TEST_F(ClientFixture, ASecondEngineInheritsNoDescriptorOfTheFirst) {
    ASSERT_TRUE(connect());
    // Holds on to the first client, which connect would otherwise release when it replaces the
    // member.
    auto first = client;
    connections.clear();
    ASSERT_TRUE(connect());
    // The first engine's standard streams; the second engine holds none of those pipes.
    const auto links = [](pid_t pid) {
        std::set<std::string> out;
        for (int fd : vaveviv::core::openDescriptors(pid)) {
            std::error_code error;
            out.insert(std::filesystem::read_symlink(
                           "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error)
                           .string());
        }
        return out;
    };
    std::set<std::string> firstPipes;
    const auto firstPid = std::to_string(first->pid().value());
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code error;
        firstPipes.insert(std::filesystem::read_symlink(
                              "/proc/" + firstPid + "/fd/" + std::to_string(fd), error)
                              .string());
    }
    // Three different links are needed, one for each standard stream, or the comparison below
    // would say little.
    ASSERT_GE(firstPipes.size(), 3U);
    for (const auto& link : links(client->pid().value())) {
        EXPECT_FALSE(firstPipes.contains(link)) << link;
    }
    first->fail("done");
    // Shows the effect as well: if the second engine held the writing end of the first one's
    // input, the first would never see its end and could not exit by itself.
    main.runUntil([&] { return first->exitStatus().has_value(); });
    EXPECT_EQ(first->exitStatus(), 0);
}

TEST_F(ClientFixture, AdmissionLimitsOfPendingRequests) {
    ASSERT_TRUE(connect());
    int refused = 0;
    std::string lastRefusal;
    // Sends one request and tells whether it was accepted. The queue is not run in this test, so
    // no answer arrives and accepted requests add up.
    const auto send = [&](const std::string& method) {
        // Shared, not a local of this call: accepted requests complete later, from `fail`.
        auto called = std::make_shared<bool>(false);
        client->request(method, Json::object(), vaveviv::core::makeUuid(),
                        [&, called](RequestResult r) {
                            *called = true;
                            if (!r) {
                                ++refused;
                                lastRefusal = errorMessage(r.error());
                            }
                        });
        return !*called; // refusals complete at once
    };
    // Discovery methods share 40 places. The next one is refused even though it has another name,
    // while the cancel below is still accepted.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(send("models.discover")) << i;
    EXPECT_FALSE(send("files.search"));
    EXPECT_EQ(lastRefusal,
              "Discovery is busy. Try again shortly; task controls and navigation remain "
              "available.");
    EXPECT_TRUE(send("task.cancel"));
    while (client->pendingCount() < 56) ASSERT_TRUE(send("memory.list"));
    // Methods that are not controls stop at 56 pending requests in all. The last 8 of the 64
    // places are kept for controls, so a task can still be cancelled when the client is busy.
    EXPECT_FALSE(send("memory.list"));
    EXPECT_EQ(lastRefusal,
              "ZIVI is unavailable or has too many pending requests. Your draft is preserved.");
    while (client->pendingCount() < 64) ASSERT_TRUE(send("task.cancel"));
    EXPECT_FALSE(send("task.cancel"));
    // One refusal for each limit: discovery, ordinary and control. None of them closes the client.
    EXPECT_EQ(refused, 3);
    EXPECT_FALSE(client->closed());
    client->fail("Done."); // settles the pending completions while their captures live
}

TEST_F(ClientFixture, FrameSizeAndDuplicateIdsAreRefused) {
    ASSERT_TRUE(connect());
    // The frame around the parameter is measured once, then the text fills it to the limit.
    Json params = {{"t", ""}};
    // Must build the same frame as the client does, with the same field values and an id of the
    // same length, or the filled text would miss the limit.
    const auto frameSize = [&](const Json& p) {
        return vaveviv::core::compactJson(Json{{"v", 1}, {"kind", "request"}, {"id", "X"},
                                               {"workspace", "w1"}, {"session", "s1"},
                                               {"method", "memory.list"}, {"params", p}})
            ->size();
    };
    // The letter a needs no escaping, so each one adds exactly one byte and the whole frame comes
    // to kMaxFrameBytes.
    params["t"] = std::string(vaveviv::core::kMaxFrameBytes - frameSize(params), 'a');
    std::vector<std::string> outcomes;
    const auto send = [&](const std::string& id, const Json& p) {
        client->request("memory.list", p, id, [&](RequestResult r) {
            outcomes.push_back(r ? "ok" : errorMessage(r.error()));
        });
    };
    send("X", params);
    EXPECT_TRUE(outcomes.empty());
    Json over = params;
    // One byte more, under an id of equal length, is over the limit.
    over["t"] = params["t"].get<std::string>() + "a";
    send("Y", over);
    // The first request is still waiting under this id; a second one with it could not be told
    // apart when the answer comes.
    send("X", Json::object());
    // The byte 0xff never occurs in UTF-8, so the request is refused before it is sent.
    send("Z", Json{{"t", "\xff"}});
    ASSERT_EQ(outcomes.size(), 3U);
    EXPECT_EQ(outcomes[0],
              "The input queue is full. Your draft is preserved; try again after ZIVI catches up.");
    EXPECT_EQ(outcomes[1],
              "ZIVI is unavailable or has too many pending requests. Your draft is preserved.");
    EXPECT_EQ(outcomes[2], "The request could not be encoded: it holds text that is not UTF-8.");
    // The three refused requests leave nothing pending; only the first is still waiting.
    EXPECT_EQ(client->pendingCount(), 1U);
    client->fail("Done.");
}

TEST_F(ClientFixture, SnapshotRequestsCoalesce) {
    ASSERT_TRUE(connect());
    // Replaces the answer for later snapshots. Run b has failed and so must not be counted among
    // the active runs.
    reply("snapshot", response(Json{{"workspace", "w1"}, {"session", "s1"}, {"runtime", "fake"},
                                    {"runs", {aRun("a", "running"), aRun("b", "failed")}},
                                    {"seq", 4}}));
    std::vector<int> done;
    client->requestSnapshot(false, [&] { done.push_back(1); });
    client->requestSnapshot(false, [&] { done.push_back(2); });
    EXPECT_EQ(client->pendingCount(), 1U) << "one snapshot in flight serves both";
    // Asked after pending work: the flight is too old for this caller, so one more snapshot
    // goes out once it lands, and all three wait for that one.
    client->requestSnapshot(true, [&] { done.push_back(3); });
    EXPECT_EQ(client->pendingCount(), 1U);
    ASSERT_TRUE(main.runUntil([&] { return done.size() == 3; }));
    // The callers are served in the order in which they asked, even though the third one made the
    // first two wait longer.
    EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
    int snapshots = 0;
    for (const auto& seen : requestsSeen()) snapshots += seen["method"] == "snapshot";
    EXPECT_EQ(snapshots, 3); // the handshake's, the stale flight and its successor
    ASSERT_EQ(events.size(), 2U); // the stale reply is not delivered
    EXPECT_EQ(client->activeRunIDs(), (std::set<std::string>{"a"}));
    EXPECT_EQ(client->runSequence(), 4);
    // The snapshot shows a running task, which is enough to take the sleep hold; no run event is
    // needed for it.
    EXPECT_EQ(sleepLog, (std::vector<std::string>{"acquire"}));

    // A lower sequence is delivered but changes no run state.
    reply("snapshot", response(Json{{"workspace", "w1"}, {"session", "s1"}, {"runtime", "fake"},
                                    {"runs", Json::array()}, {"seq", 3}}));
    client->requestSnapshot(false, [&] { done.push_back(4); });
    ASSERT_TRUE(main.runUntil([&] { return done.size() == 4; }));
    EXPECT_EQ(events.size(), 3U);
    // The late snapshot lists no runs at sequence 3, but 4 has already been applied, so run a
    // stays active.
    EXPECT_EQ(client->activeRunIDs(), (std::set<std::string>{"a"}));
}

TEST_F(ClientFixture, SnapshotOfAnotherWorkspaceOrTooManyWaitersFailTheClient) {
    ASSERT_TRUE(connect());
    reply("snapshot", response(Json{{"workspace", "w2"}, {"session", "s1"}, {"runtime", "fake"},
                                    {"runs", Json::array()}}));
    // A caller may leave out the completion; the reply is checked all the same.
    client->requestSnapshot(false, nullptr);
    ASSERT_TRUE(main.runUntil([&] { return client->closed(); }));
    EXPECT_EQ(connections.back(),
              "The snapshot belongs to another workspace. ZIVI has been disconnected.");

    connections.clear();
    // With an empty reply file the engine answers nothing, so the flight stays open and callers
    // gather behind it.
    reply("snapshot", "");
    client = make();
    client->start(workspace); // the handshake's snapshot is never answered: one waiter
    // The workspace is known once hello has been answered, which is the earliest moment at which
    // the handshake's own snapshot is under way.
    ASSERT_TRUE(main.runUntil([&] { return client->workspace() == "w1"; }));
    // With the handshake's waiter these make 64, which is still allowed. The next call is the 65th
    // and fails the client within that call.
    for (int i = 0; i < 63; ++i) client->requestSnapshot(false, [] {});
    EXPECT_FALSE(client->closed());
    client->requestSnapshot(false, [] {});
    EXPECT_EQ(connections.back(),
              "Too many views are waiting for a refresh. Reconnect to inspect the recorded state.");
}

TEST_F(ClientFixture, ARefusalKeepsItsCodeAndCauseForComparison) {
    ASSERT_TRUE(connect());
    // The cause also begins the message text, so the checks below can show that the fields are
    // compared and not the message.
    reply("project.start", R"({"v":1,"kind":"response","id":"@ID@","error":{"cause":"PROJECT_CHANGED",)"
                           R"("code":"PROJECT_START_FAILED","message":"PROJECT_CHANGED: Gone."}})");
    auto refused = call("project.start");
    ASSERT_FALSE(refused);
    const auto& failure = std::get<RuntimeFailure>(refused.error());
    EXPECT_EQ(failure.code, "PROJECT_START_FAILED");
    EXPECT_EQ(failure.cause, "PROJECT_CHANGED");
    // Either field is enough for a match, the code or the cause behind it.
    EXPECT_TRUE(hasErrorCode(refused.error(), "PROJECT_CHANGED"));
    EXPECT_TRUE(hasErrorCode(refused.error(), "PROJECT_START_FAILED"));
    // The message is never searched, and an empty code matches nothing. The same holds for the two
    // errors below, which carry the word only as their text.
    EXPECT_FALSE(hasErrorCode(refused.error(), "PROJECT_CHANGED: Gone."));
    EXPECT_FALSE(hasErrorCode(refused.error(), ""));
    EXPECT_FALSE(hasErrorCode(RequestError(BridgeError{"PROJECT_CHANGED"}), "PROJECT_CHANGED"));
    EXPECT_FALSE(hasErrorCode(RequestError(RuntimeFailure{"MEMORY_SAVE_UNCERTAIN", false, {}}),
                              "MEMORY_SAVE_UNCERTAIN"));
}

TEST_F(ClientFixture, ResponsesSettleFailOrBreakTheClient) {
    ASSERT_TRUE(connect());
    // The answer holds both an error and a result; the error decides.
    reply("memory.list",
          R"({"v":1,"kind":"response","id":"@ID@","error":{"code":"NOT_HERE","message":"Gone."},"result":{}})");
    auto refused = call("memory.list");
    ASSERT_FALSE(refused);
    const auto& failure = std::get<RuntimeFailure>(refused.error());
    EXPECT_EQ(failure.message, "Gone.");
    EXPECT_EQ(failure.code, "NOT_HERE");
    // The engine did answer, so it is known that the request was not carried out.
    EXPECT_FALSE(failure.acceptanceUnknown);

    // Two answers to one request: the first settles it, and the second finds nothing pending and
    // is dropped without harm to the connection.
    reply("memory.read", R"({"v":1,"kind":"response","id":"@ID@","result":{"ok":1}})" "\n"
                         R"({"v":1,"kind":"response","id":"@ID@","result":{"ok":2}})");
    auto first = call("memory.read");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["ok"], 1);

    std::optional<RequestResult> submitted;
    // No reply file exists for this method, so the request is still waiting when the client breaks
    // down.
    client->request("task.submit", {{"text", "x"}}, "S", [&](RequestResult r) { submitted = r; });
    reply("task.cancel", R"({"v":1,"kind":"response","id":"@ID@","result":{"requested":false}})");
    // The answer to a cancel has to meet a stricter form than any object. As this one does not,
    // the client can no longer rely on the engine and disconnects as a whole.
    auto broken = call("task.cancel");
    ASSERT_FALSE(broken);
    const std::string text = "ZIVI sent an invalid response to task.cancel. Execution is "
                             "disconnected; recorded state must be reconciled.";
    EXPECT_EQ(errorMessage(broken.error()), text);
    ASSERT_TRUE(submitted && !*submitted);
    // The submit may have reached the engine before the breakdown, so the caller must not be told
    // that it was refused.
    EXPECT_TRUE(std::get<RuntimeFailure>(submitted->error()).acceptanceUnknown);
    EXPECT_EQ(connections.back(), text);
    EXPECT_TRUE(client->closed());
}

TEST_F(ClientFixture, RunEventsTrackActiveRunsAndTheSleepAssertion) {
    ASSERT_TRUE(connect());
    // Run b arrives with sequence 4 after 5 and is therefore delivered but not counted. The custom
    // event needs no sequence. The response comes last, so the finished call means that all the
    // events were handled.
    reply("emit", event("run.state", aRun("a", "running"), 5) + "\n" +
                      event("run.state", aRun("b", "queued"), 4) + "\n" +
                      event("custom.thing", Json::object(), std::nullopt) + "\n" +
                      response(Json::object()));
    ASSERT_TRUE(call("emit"));
    EXPECT_EQ(client->activeRunIDs(), (std::set<std::string>{"a"}));
    EXPECT_EQ(client->runSequence(), 5);
    EXPECT_EQ(events.size(), 4U); // the first snapshot, both run events, the custom event
    EXPECT_EQ(sleepLog, (std::vector<std::string>{"acquire"}));

    // With the last active run gone, the hold with identifier 7 is given back.
    reply("emit", event("run.state", aRun("a", "completed"), 6) + "\n" + response(Json::object()));
    ASSERT_TRUE(call("emit"));
    EXPECT_TRUE(client->activeRunIDs().empty());
    EXPECT_EQ(sleepLog, (std::vector<std::string>{"acquire", "release 7"}));
}

TEST_F(ClientFixture, ARefusedSleepAssertionPostsTheNotice) {
    nextAssertion.reset();
    ASSERT_TRUE(connect());
    reply("emit", event("run.state", aRun("a", "running"), 1) + "\n" + response(Json::object()));
    // The call succeeds, so a refused hold costs a notice but not the work.
    ASSERT_TRUE(call("emit"));
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "The system could not prevent idle sleep while ZIVI is working."}));
}

TEST_F(ClientFixture, BadEventsFailTheClient) {
    struct Case {
        const char* name;
        std::string frame;
        std::string text;
    };
    const std::string sequence =
        "ZIVI sent an invalid event sequence. Reconnect to recover recorded state.";
    const std::string state = "ZIVI sent an invalid state event. Reconnect to recover recorded state.";
    Json batch = {{"run", "a"}, {"activities", Json::array()}};
    // One entry more than a batch may hold; exactly 120 are accepted in ValidActivityIsDelivered.
    for (int i = 0; i < 121; ++i) {
        batch["activities"].push_back(
            {{"activityId", "x" + std::to_string(i)}, {"sequence", 1}, {"phase", "p"}, {"status", "s"},
             {"message", "m"}});
    }
    // A sequence must be a whole number from 0 to below 2^53, the range in which a double still
    // holds every integer exactly. Run events must have one, and they must belong to the session
    // of the connection.
    const Case cases[] = {
        {"seq -1", event("custom", Json::object(), -1), sequence},
        {"seq 1.5", event("custom", Json::object(), 1.5), sequence},
        {"seq true", event("custom", Json::object(), true), sequence},
        {"seq 2^53", event("custom", Json::object(), 9007199254740992LL), sequence},
        {"run event without seq", event("run.state", aRun("a", "running"), std::nullopt), state},
        {"run of another session", event("run.state", [] {
             auto r = aRun("a", "running");
             r["session"] = "s2";
             return r;
         }(), 1),
         state},
        {"121 activities", event("activity.batch", batch, 1),
         "ZIVI sent invalid activity. Reconnect to recover recorded state."},
        {"bad models", event("models.changed", Json::object(), 1),
         "ZIVI sent invalid model settings. Reconnect to recover the current selection."},
        {"bad app state", event("project.state", {{"state", "running"}, {"output", ""}}, 1),
         "ZIVI sent an invalid app state. Reconnect to check its status."},
        {"bad task update", event("project.tasks_updated", {{"revision", -2}}, 1),
         "ZIVI sent an invalid task update. Reconnect to refresh the task board."},
        {"protocol error", R"({"v":1,"kind":"protocol.error","code":"X"})",
         "ZIVI reported a protocol error. Reinstall a matching app and runtime pair."},
        {"too many active",
         event("run.state", aRun("a", "running"), 1) + "\n" +
             event("run.state", aRun("b", "running"), 2) +
             "\n" + event("run.state", aRun("c", "running"), 3) + "\n" +
             event("run.state", aRun("d", "running"), 4) + "\n" +
             event("run.state", aRun("e", "running"), 5),
         "ZIVI reported more active instructions than its queue allows. Reconnect to recover "
         "recorded state."},
    };
    for (const auto& c : cases) {
        connections.clear();
        events.clear();
        ASSERT_TRUE(connect()) << c.name;
        // A valid response follows the bad frame, so the call can fail only because the client has
        // closed before reading it.
        reply("emit", c.frame + "\n" + response(Json::object()));
        auto result = call("emit");
        EXPECT_FALSE(result) << c.name;
        EXPECT_EQ(connections.back(), c.text) << c.name;
        client->fail("next");
    }
}

TEST_F(ClientFixture, ValidActivityIsDelivered) {
    ASSERT_TRUE(connect());
    const Json activity = {{"activityId", "a"}, {"sequence", 1}, {"phase", "p"},
                           {"status", "s"},      {"message", "m"},  {"run", "r1"}};
    Json batch = {{"run", "r1"}, {"activities", Json::array()}};
    // The same activity 120 times: the limit concerns the number of entries, and repeated ones are
    // not refused.
    for (int i = 0; i < 120; ++i) batch["activities"].push_back(activity);
    reply("emit", event("activity", activity, 1) + "\n" + event("activity.batch", batch, 2) +
                      "\n" + response(Json::object()));
    ASSERT_TRUE(call("emit"));
    // The first snapshot and the two activity events.
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[1]["type"], "activity");
    EXPECT_EQ(events[2]["type"], "activity.batch");

    Json orphan = activity;
    orphan.erase("run"); // an activity must name its run
    reply("emit", event("activity", orphan, 3) + "\n" + response(Json::object()));
    EXPECT_FALSE(call("emit"));
    EXPECT_EQ(connections.back(), "ZIVI sent invalid activity. Reconnect to recover recorded state.");
}

TEST_F(ClientFixture, AFloodLargerThanTheInboxWaitsOnThePipeInsteadOfFailing) {
    ASSERT_TRUE(connect());
    std::string flood;
    int count = 0;
    // Three times what the inbox can hold, so the client must stop reading for a while and leave
    // the rest in the pipe until there is room.
    while (flood.size() < 3 * vaveviv::core::kFrameInboxBytes) {
        flood += event("custom", {{"text", std::string(2000, 'x')}}, std::nullopt) + "\n";
        ++count;
    }
    reply("flood", flood + response(Json::object()));
    // Under the sanitizers, on a loaded machine, a flood this size takes more than the usual
    // ten seconds to pass through the pipe.
    ASSERT_TRUE(call("flood", Json::object(), std::chrono::seconds(120)));
    // Every event has arrived, plus the first snapshot, so waiting on the pipe loses nothing.
    EXPECT_EQ(static_cast<int>(events.size()), count + 1);
    EXPECT_FALSE(client->closed());
}

TEST_F(ClientFixture, EventsOfAnotherWorkspaceAreDropped) {
    ASSERT_TRUE(connect());
    // The foreign event is well formed apart from its workspace. It is dropped without failing the
    // client, unlike a snapshot of another workspace.
    Json foreign = Json::parse(event("custom", Json::object(), 1));
    foreign["workspace"] = "w2";
    Json unsequenced = Json::parse(event("custom", Json::object(), std::nullopt));
    reply("emit", foreign.dump() + "\n" + unsequenced.dump() + "\n" + response(Json::object()));
    ASSERT_TRUE(call("emit"));
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[1], unsequenced);
}

TEST_F(ClientFixture, DeadlinesOnSimulatedTime) {
    ASSERT_TRUE(connect());
    std::map<std::string, std::optional<RequestResult>> results;
    const auto send = [&](const std::string& method) {
        // The method name also serves as the request id, which works as each method is sent once.
        client->request(method, Json::object(), method,
                        [&, method](RequestResult r) { results[method] = std::move(r); });
    };
    send("side.query");
    send("ci_gate.run");
    // The limit asked for is 15 seconds. The first two methods have longer ones of their own, 210
    // and 130 seconds.
    main.advanceBy(14s);
    EXPECT_TRUE(results.empty());
    // Sent at 14 seconds, so it is due at 29, which the two steps below reach exactly.
    send("task.submit");
    main.advanceBy(14s); // 28 s: side.query and ci_gate.run still wait
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(client->closed());
    main.advanceBy(1s); // task.submit is overdue and fails the client
    const std::string expired = "ZIVI did not confirm the instruction in time. It is stopping; "
                                "reconnect to reconcile recorded state.";
    ASSERT_TRUE(results["task.submit"].has_value());
    EXPECT_EQ(errorMessage(results["task.submit"]->error()), expired);
    EXPECT_TRUE(std::get<RuntimeFailure>(results["task.submit"]->error()).acceptanceUnknown);
    EXPECT_EQ(connections.back(), expired);
    // Closing the client settles every other request too, long before its own time limit.
    ASSERT_TRUE(results["ci_gate.run"].has_value());
    // Only requests that may have started work are marked as possibly accepted; here that is the
    // submit and not this one.
    EXPECT_FALSE(std::get<RuntimeFailure>(results["ci_gate.run"]->error()).acceptanceUnknown);
}

TEST_F(ClientFixture, LongMethodsExpireAlone) {
    ASSERT_TRUE(connect());
    std::map<std::string, std::optional<RequestResult>> results;
    const auto send = [&](const std::string& method) {
        client->request(method, Json::object(), method,
                        [&, method](RequestResult r) { results[method] = std::move(r); });
    };
    send("side.query");
    send("ci_gate.run");
    // One second short of the limit for ci_gate.run, which is 130 seconds.
    main.advanceBy(129s);
    EXPECT_TRUE(results.empty());
    main.advanceBy(1s);
    ASSERT_TRUE(results["ci_gate.run"].has_value());
    EXPECT_EQ(errorMessage(results["ci_gate.run"]->error()),
              "This view took too long to load. Try Reload; ZIVI's work is still running.");
    main.advanceBy(70s); // 200 s
    EXPECT_FALSE(results.contains("side.query"));
    // This method expires alone: its caller gets the failure while the connection and the other
    // request go on.
    EXPECT_FALSE(client->closed());
    main.advanceBy(10s);
    EXPECT_TRUE(results.contains("side.query"));
    EXPECT_FALSE(client->closed());
    client->fail("Done.");
}

TEST(RuntimeClientLimits, TimeLimitsPerMethod) {
    // A method's own limit is a lower bound: 15 is raised to 210, but 400 stays 400. Methods
    // without one, such as git.stage, keep the 15 that was asked for.
    EXPECT_EQ(RuntimeClient::timeLimit("side.query", 15), 210);
    EXPECT_EQ(RuntimeClient::timeLimit("side.query", 400), 400);
    EXPECT_EQ(RuntimeClient::timeLimit("agentSwarm.formResume", 15), 300);
    EXPECT_EQ(RuntimeClient::timeLimit("checkpoint.restore", 15), 120);
    EXPECT_EQ(RuntimeClient::timeLimit("ci_gate.run", 15), 130);
    EXPECT_EQ(RuntimeClient::timeLimit("context.compact", 15), 120);
    EXPECT_EQ(RuntimeClient::timeLimit("git.sync", 15), 610);
    EXPECT_EQ(RuntimeClient::timeLimit("git.publishGitHub", 15), 1210);
    EXPECT_EQ(RuntimeClient::timeLimit("git.commit", 15), 610);
    EXPECT_EQ(RuntimeClient::timeLimit("git.connectRepo", 15), 1210);
    EXPECT_EQ(RuntimeClient::timeLimit("git.stage", 15), 15);
    EXPECT_EQ(RuntimeClient::timeLimit("task.submit", 15), 15);
    EXPECT_TRUE(RuntimeClient::expiresAlone("git.push"));
    // Where this is false, a missed deadline fails the whole client. A longer limit does not
    // decide it: checkpoint.restore has 120 seconds and still does not expire alone.
    EXPECT_FALSE(RuntimeClient::expiresAlone("task.cancel"));
    EXPECT_TRUE(RuntimeClient::expiresAlone("git.acceptSetup"));
    EXPECT_TRUE(RuntimeClient::expiresAlone("git.putBackSetup"));
    EXPECT_TRUE(RuntimeClient::expiresAlone("files.search"));
    EXPECT_TRUE(RuntimeClient::expiresAlone("ci_gate.run"));
    EXPECT_FALSE(RuntimeClient::expiresAlone("task.submit"));
    EXPECT_FALSE(RuntimeClient::expiresAlone("checkpoint.restore"));
}

TEST(RuntimeClientLimits, EachMethodHasOneRowAndTheBudgetsSeeTheirKinds) {
    std::set<std::string_view> names;
    // The second part of the insert result is false for a name that is already there, so a doubled
    // row is reported by name.
    for (const auto& row : RuntimeClient::methods()) EXPECT_TRUE(names.insert(row.name).second) << row.name;
    for (const std::string_view name : {"task.cancel", "task.cancelAll", "approval.resolve", "snapshot",
                                        "shutdown", "project.stop", "posture.set", "turn.undo"}) {
        // The kind decides which share of the pending places a method may use: controls up to 64,
        // discovery up to 40, the others up to 56 in all.
        EXPECT_EQ(RuntimeClient::method(name).kind, MethodKind::Control) << name;
    }
    for (const std::string_view name : {"models.discover", "files.search", "project.discover", "changes.list"}) {
        EXPECT_EQ(RuntimeClient::method(name).kind, MethodKind::Discovery) << name;
    }
    EXPECT_EQ(RuntimeClient::method("files.read").kind, MethodKind::Inspection);
    EXPECT_EQ(RuntimeClient::method("task.submit").kind, MethodKind::Ordinary);
    EXPECT_EQ(RuntimeClient::method("task.submit").floorSeconds, 0);
    // A name without a row is treated as an ordinary method.
    EXPECT_EQ(RuntimeClient::method("no.such.method").kind, MethodKind::Ordinary);
    // The empty name tells a caller that it was given the fallback and not a row of the table.
    EXPECT_EQ(RuntimeClient::method("no.such.method").name, "");
}

TEST_F(ClientFixture, ShutdownKeepsTheReportedRetention) {
    struct Case {
        Json retention;
        std::optional<std::int64_t> charge;
        std::int64_t stored;
    };
    // A charge is taken over only as a whole number reported as durable. A fraction, the value
    // true or a retention that is not durable leaves the charge unset, and the record stays at the
    // full 134217728 bytes.
    const Case cases[] = {
        {{{"chargedBytes", 4096}, {"durable", true}}, 4096, 4096},
        {{{"chargedBytes", 9000}, {"durable", true}}, 9000, 9000},
        {{{"chargedBytes", 4096}, {"durable", false}}, std::nullopt, 134217728},
        {{{"chargedBytes", 4096.5}, {"durable", true}}, std::nullopt, 134217728},
        {{{"chargedBytes", true}, {"durable", true}}, std::nullopt, 134217728},
    };
    for (const auto& c : cases) {
        reply("shutdown", response({{"stopped", true}, {"fendrelRetention", c.retention}}));
        connections.clear();
        exits = 0;
        ASSERT_TRUE(connect());
        // Read before the shutdown, because the record has to be found again after the engine has
        // gone.
        const auto identity = client->historyReservation().value().identity;
        client->shutdown();
        ASSERT_TRUE(waitForExit());
        EXPECT_EQ(connections.back(), "Disconnected · Connection closed.");
        EXPECT_EQ(client->historyCharge(), c.charge) << c.retention.dump();
        EXPECT_EQ(exits, 1);
        // Reads the file again, so the value checked is the one written to disk.
        defaults.reload();
        EXPECT_EQ(defaults.value("fendrelgit.historyReservations.v2").value()[identity]["bytes"],
                  c.stored);
    }
}

TEST_F(ClientFixture, MissingEnginesAndFailedLaunchesAreReported) {
    // No engine is found anywhere, as the application folder is empty too. The text is there as
    // soon as start returns, without running the queue.
    environment["VAVEVIV_MICRO"] = temp / "absent";
    client = make();
    client->start(workspace);
    EXPECT_EQ(connections, (std::vector<std::string>{
                               "The bundled VAVEVIV runtime is missing. Rebuild or reinstall "
                               "this application."}));

    connections.clear();
    environment["VAVEVIV_MICRO"] = temp / "engine.sh";
    client = make();
    // The engine exists but its working folder does not, so the launch fails only after the
    // reservation was made.
    client->start(temp / "no-such-folder");
    ASSERT_EQ(connections.size(), 1U);
    EXPECT_EQ(connections[0], "Could not start ZIVI: No such file or directory");
    // The reservation made for the launch went back to the pool.
    EXPECT_EQ(vaveviv::core::FendrelGitAdmission::activeCount(), 0U);
    // No process was ever running, so no exit is reported.
    EXPECT_EQ(exits, 0);
}

TEST_F(ClientFixture, AnExplicitNodeRunsTheScript) {
    // Plays the part of node: it notes its arguments and then runs the given script with the
    // shell, so the handshake can still succeed.
    writeFile(temp / "node", R"(#!/bin/sh
printf '%s\n' "$@" > "$REPLIES/node-argv"
exec /bin/sh "$@"
)",
              true);
    nodeOverride = temp / "node";
    ASSERT_TRUE(connect(15, temp / "engine.sh"));
    EXPECT_EQ(readFile(replies + "/node-argv"), temp / "engine.sh" + "\n--desktop-worker\n");
    EXPECT_FALSE(client->historyReservation().has_value()) << "an override skips the admission";

    client->fail("next");
    connections.clear();
    // EngineManager accepts an override without looking at it; the client does look, and reports
    // the absent script instead of starting node.
    client = make(15, temp / "missing.js");
    client->start(workspace);
    EXPECT_EQ(connections, (std::vector<std::string>{"The specified runtime script is missing."}));
}

TEST_F(ClientFixture, FailingTwiceKeepsTheFirstMessage) {
    ASSERT_TRUE(connect());
    std::vector<std::string> seen;
    client->request("memory.list", Json::object(), "A",
                    [&](RequestResult r) { seen.push_back(errorMessage(r.error())); });
    client->fail("First.");
    client->fail("Second.");
    // The client is closed by now, so this request is refused at once with the general text and
    // not with the reason of the failure.
    client->request("memory.list", Json::object(), "B",
                    [&](RequestResult r) { seen.push_back(errorMessage(r.error())); });
    EXPECT_EQ(connections.back(), "First.");
    // The second failure neither replaces the text nor repeats the first one.
    EXPECT_EQ(std::ranges::count(connections, "First."), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "First.", "ZIVI is unavailable or has too many pending requests. Your "
                                  "draft is preserved."}));
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(exits, 1);
}

TEST_F(ClientFixture, StoppingASilentEngineDoesNotWait) {
    // Reads every request and answers none. When its input ends, the read fails, the loop stops
    // and the script exits with 0.
    engine("#!/bin/sh\nwhile IFS= read -r line; do :; done\n");
    client = make();
    client->start(workspace);
    main.runPending();
    EXPECT_EQ(connections, (std::vector<std::string>{std::string(kConnecting)}));
    // Fails the client in the middle of the handshake; it is closed as soon as the call returns,
    // whatever the engine does.
    client->fail("Stopped.");
    EXPECT_TRUE(client->closed());
    ASSERT_TRUE(waitForExit());
    // Status 0 shows that the end of the input was enough and no signal was needed.
    EXPECT_EQ(client->exitStatus(), 0);
}

} // namespace
