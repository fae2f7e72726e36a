// ctest-labels: s17
// The capture mode's configuration, safe file names, capture records and launcher schedule.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/probe/IntegrationProbeConfig.hpp"

namespace {

using namespace vaveviv::core;
using namespace std::chrono_literals;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;

// Pins down a capture run from its configuration to its end: reading the JSON settings, turning
// names into file names and folders, writing the capture records, timing the launcher steps and
// choosing what follows a finished run. Most tests call plain functions with literal input; only
// the configuration reader needs files, and only the launcher schedule needs a queue, whose
// simulated clock the test moves by hand. A setting of the wrong type falls back to its default
// without spoiling the others, and a list with one wrong entry is dropped whole.
TEST(ProbeConfig, DefaultsAndWrongTypesFallBack) {
    const auto config = parseProbeConfig(
        R"({"output":"/tmp/o","steps":"files","cancelAfter":"3","perWorkspace":1,
            "projectPaths":["/a",2]})");
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->destination, "/tmp/o");
    EXPECT_EQ(config->steps,
              (std::vector<std::string>{"files", "changes", "narrow", "dark", "palette"}));
    EXPECT_FALSE(config->cancelAfter.has_value());
    EXPECT_FALSE(config->perWorkspace);
    EXPECT_TRUE(config->projectPaths.empty());
    const auto allFields = parseProbeConfig(
        R"({"output":"o","launcherPass":true,"steps":["welcome"],"cancelAfter":2.5,
            "projectPaths":["/a","/b"],"instruction":"hi","navigationPass":true})");
    ASSERT_TRUE(allFields.has_value());
    EXPECT_TRUE(allFields->launcherPass);
    EXPECT_EQ(allFields->steps, std::vector<std::string>{"welcome"});
    EXPECT_EQ(allFields->cancelAfter, 2.5);
    EXPECT_EQ(allFields->projectPaths, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(allFields->instruction, "hi");
}

// The file is the argument right after the flag, wherever the flag stands, and a path without the
// flag is ignored. The output folder is the one setting without a default, so a file where it is
// missing or not a string gives no configuration, just like an unreadable or malformed one.
TEST(ProbeConfig, NoProbeWithoutAUsableConfiguration) {
    TempFolder temp;
    writeFile(temp / "ok.json", R"({"output":"/o"})");
    writeFile(temp / "array.json", R"([1])");
    writeFile(temp / "nooutput.json", R"({"output":3})");
    writeFile(temp / "broken.json", R"({"output":)");
    EXPECT_TRUE(readProbeConfig({"--workspace", "/w", "--integration-probe", temp / "ok.json"}));
    EXPECT_FALSE(readProbeConfig({"--integration-probe"}));
    EXPECT_FALSE(readProbeConfig({"--integration-probe", temp / "missing.json"}));
    EXPECT_FALSE(readProbeConfig({"--integration-probe", temp / "array.json"}));
    EXPECT_FALSE(readProbeConfig({"--integration-probe", temp / "nooutput.json"}));
    EXPECT_FALSE(readProbeConfig({"--integration-probe", temp / "broken.json"}));
    EXPECT_FALSE(readProbeConfig({temp / "ok.json"}));
}

TEST(ProbeNames, OnlySafeBytesSurviveAndEmptyNamesAreSkipped) {
    EXPECT_EQ(stageSlug("Reading Files"), "reading-files");
    EXPECT_EQ(probeFileName("narrow-projects"), "narrow-projects");
    EXPECT_EQ(probeFileName("../x"), "---x");
    // Replacement goes byte by byte: after the c, the space gives one hyphen and the accented
    // letter two, as it takes two bytes in UTF-8.
    EXPECT_EQ(probeFileName("a/b\\c é"), "a-b-c---");
    // All three characters would be replaced, leaving nothing of the name, so no file name is
    // given.
    EXPECT_FALSE(probeFileName("../"));
    EXPECT_FALSE(probeFileName(""));
    EXPECT_FALSE(stageSlug(" / "));
    ProbeConfig config;
    config.destination = "/out";
    EXPECT_EQ(probeCaptureFolder(config, "/w/demo"), "/out");
    config.perWorkspace = true;
    // The trailing slash must not hide the last folder name. In the next check ".." yields no
    // usable name, and the fixed name "workspace" keeps the captures below the output folder.
    EXPECT_EQ(probeCaptureFolder(config, "/w/demo/"), "/out/demo");
    EXPECT_EQ(probeCaptureFolder(config, "/w/.."), "/out/workspace");
}

TEST(ProbeRecords, WorkspaceJsonHasSortedKeysAndFocusFlags) {
    WorkspaceCaptureInfo info;
    info.appPID = 7;
    info.workspace = "/w";
    info.windowWidth = 800;
    info.windowHeight = 600;
    // One day after the clock's epoch, which is why the record must read 1970-01-02 at midnight
    // UTC.
    info.capturedAt = std::chrono::system_clock::time_point{} + 86400s;
    info.workerPID = 42;
    info.layout = Json{{"workspaceKey", true}, {"composerFocused", false}};
    // Only a real boolean counts as a focus flag, so the string "yes" is recorded as false.
    info.layoutBeforeCapture = Json{{"workspaceKey", "yes"}};
    const auto text = workspaceCaptureJson(info);
    const auto parsed = Json::parse(text);
    std::vector<std::string> keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"appPID", "capturedAt", "focusBeforeCapture",
                                              "harness", "layout", "windowHeight", "windowWidth",
                                              "workerPID", "workspace"}));
    // The order is checked on the raw text because the parsed object sorts its keys itself and
    // would hide an unsorted record.
    EXPECT_LT(text.find("\"appPID\""), text.find("\"workspace\""));
    EXPECT_EQ(parsed["harness"], "native composer and configured stdio worker");
    EXPECT_EQ(parsed["capturedAt"], "1970-01-02T00:00:00Z");
    EXPECT_EQ(parsed["focusBeforeCapture"]["workspaceKey"], false);
    EXPECT_TRUE(parsed["workerPID"].is_number_integer());
    const auto launcher = Json::parse(launcherCaptureJson(7, 9, 720, 480));
    EXPECT_EQ(launcher["harness"],
              "Native launcher with isolated project fixture; no authentication performed");
    EXPECT_EQ(launcher["width"], 720);
}

// Each step is shown on one tick and captured on the next, giving the window half a second to
// settle. Simulated time runs the due work inside advanceBy, so the test never sleeps and can
// check the edge at 499 and 500 ms.
TEST(ProbeSchedule, LauncherStepsRunHalfASecondApartOnVirtualTime) {
    MainQueue main(MainQueue::Time::simulated);
    std::vector<std::string> log;
    bool alive = true;
    runLauncherProbePass(
        main, {"welcome", "projects", "narrow-projects"}, [&] { return alive; },
        [&](const std::string& step) { log.push_back("go " + step); },
        [&](const std::string& step) { log.push_back("shot " + step); });
    main.advanceBy(499ms);
    EXPECT_TRUE(log.empty());
    main.advanceBy(1ms);
    EXPECT_EQ(log, std::vector<std::string>{"go welcome"});
    main.advanceBy(500ms);
    // At 1000 ms the capture of welcome must come before the move to projects, or the picture
    // would show the wrong page.
    EXPECT_EQ(log, (std::vector<std::string>{"go welcome", "shot welcome", "go projects"}));
    // The check is asked again while the pass runs, so the captures and steps still due are
    // dropped and the log stays at three entries.
    alive = false;
    main.advanceBy(10s);
    EXPECT_EQ(log.size(), 3u);
    EXPECT_TRUE(isSlowProbeStep("checkpoint-restore"));
    EXPECT_FALSE(isSlowProbeStep("files"));
}

// The names are matched whole: project-start and models-refresh share a prefix with slow steps but
// are not slow.
TEST(ProbeSchedule, OnlyTheFourSlowStepsWaitLonger) {
    const std::pair<std::string_view, bool> table[] = {
        {"project-stop", true},      {"checkpoint-restore", true},
        {"models-disconnect", true}, {"models-reconnect", true},
        {"conversation-new", false}, {"previous-conversation", false},
        {"new-conversation", false}, {"files", false},
        {"project-start", false},    {"models-refresh", false},
    };
    for (const auto& [step, slow] : table) EXPECT_EQ(isSlowProbeStep(step), slow) << step;
}

// The prefix must open the step and be followed by a condition. An empty condition gives none, so
// a bare "await:" does not hold for anything.
TEST(ProbeSchedule, AnAwaitStepNamesTheConditionItHoldsFor) {
    const std::pair<std::string_view, std::optional<std::string_view>> table[] = {
        {"await:idle", "idle"},
        {"await:checkpoint-selected", "checkpoint-selected"},
        {"await:", std::nullopt},
        {"await", std::nullopt},
        {"idle", std::nullopt},
        {"walkthrough-await:idle", std::nullopt},
    };
    for (const auto& [step, condition] : table)
        EXPECT_EQ(probeAwaitCondition(step), condition) << step;
}

TEST(ProbeSchedule, ANavigationPassExcludesTheEndOfRunCaptures) {
    struct Row {
        bool navigationPass;
        bool instruction;
        ProbeRunEnd expected;
    };
    // All four combinations are listed. Without a navigation pass the instruction makes no
    // difference; with one, it decides whether the finished run starts the pass or is ignored.
    const Row table[] = {
        {false, true, ProbeRunEnd::captureResult},
        {false, false, ProbeRunEnd::captureResult},
        // Both set: the instruction is sent and its finished run starts the pass, uncaptured.
        {true, true, ProbeRunEnd::startNavigationPass},
        // The pass began at the connection; a run that ends during it changes nothing.
        {true, false, ProbeRunEnd::nothing},
    };
    for (const auto& row : table) {
        ProbeConfig config;
        config.navigationPass = row.navigationPass;
        if (row.instruction) config.instruction = "hi";
        EXPECT_EQ(probeRunEnd(config), row.expected)
            << "navigationPass " << row.navigationPass << ", instruction " << row.instruction;
    }
}

} // namespace
