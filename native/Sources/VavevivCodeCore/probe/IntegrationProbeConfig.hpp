#pragma once
// The scripted capture mode's configuration, file names, capture records and timing. The
// probe's windows and screenshots are the widgets' business; everything they decide is here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"

namespace vaveviv::core {

inline constexpr std::string_view kWorkspaceHarness = "native composer and configured stdio worker";
inline constexpr std::string_view kLauncherHarness =
    "Native launcher with isolated project fixture; no authentication performed";

struct ProbeConfig {
    std::string destination;
    std::optional<std::string> instruction;
    std::optional<double> cancelAfter;
    bool perWorkspace = false;
    bool navigationPass = false;
    std::vector<std::string> steps;
    std::optional<std::string> draftRoot;
    bool launcherPass = false;
    std::vector<std::string> projectPaths;
    bool captureWalkthroughStages = false;
};

// The configuration named after "--integration-probe" in `arguments` (program name excluded);
// none when the flag has no value, the file cannot be read, it is not a JSON object or its
// "output" is not a text. A value of the wrong type falls back to its default.
std::optional<ProbeConfig> readProbeConfig(const std::vector<std::string>& arguments);
std::optional<ProbeConfig> parseProbeConfig(std::string_view text);

// A step or stage name made safe as part of a file name: only ASCII letters, digits, "-" and
// "_" stay, every other byte becomes "-". None when nothing but "-" is left: such a capture is
// skipped, so engine text such as "../x" never writes outside the output folder.
std::optional<std::string> probeFileName(std::string_view name);
// "Reading Files" -> "reading-files" (lower case, spaces as "-"), then made safe as above.
std::optional<std::string> stageSlug(std::string_view stage);

// The folder a workspace capture goes to.
std::string probeCaptureFolder(const ProbeConfig& config, const std::string& workspaceFolder);

struct WorkspaceCaptureInfo {
    std::int64_t appPID = 0;
    std::string workspace;
    double windowWidth = 0;
    double windowHeight = 0;
    std::chrono::system_clock::time_point capturedAt;
    std::optional<std::int64_t> workerPID;
    std::optional<std::string> state;
    Json layout = Json::object();
    Json layoutBeforeCapture = Json::object();
};
// Written indented with sorted keys.
std::string workspaceCaptureJson(const WorkspaceCaptureInfo& info);
std::string launcherCaptureJson(std::int64_t appPID, std::int64_t windowNumber, double width,
                                double height);
std::string isoTimestamp(std::chrono::system_clock::time_point when);

// The fixed delays.
inline constexpr auto kProbeStepDelay = std::chrono::milliseconds(500);
inline constexpr auto kProbeNavigationDelay = std::chrono::milliseconds(700);
inline constexpr auto kProbeSlowNavigationDelay = std::chrono::milliseconds(2200);
inline constexpr auto kProbeStageDelay = std::chrono::milliseconds(300);
// The steps whose effects take longest to show: a stopped project run, a restored checkpoint and
// a dropped or renewed engine connection. Their captures wait the longer delay.
bool isSlowProbeStep(std::string_view step);

// The condition an "await:<condition>" step names ("await:idle" -> "idle"); none for any other
// step. Such a step holds the pass until the window reports the condition, or until the limit
// has passed, and is then captured like any other step: a harness that acts between steps (a
// killed engine, a pressed key) reads a state the engine has reached rather than one a fixed
// delay hoped for.
std::optional<std::string_view> probeAwaitCondition(std::string_view step);
inline constexpr auto kProbeAwaitLimit = std::chrono::seconds(120);
inline constexpr auto kProbeAwaitPoll = std::chrono::milliseconds(100);

// What a workspace window's first finished run leads to. The navigation pass and the end-of-run
// captures exclude each other: a pass never has its window narrowed and captured as "result"
// half-way. A pass after an instruction acts on that instruction's finished run, so it starts at
// the run's end rather than after a fixed delay a slow turn could outrun.
enum class ProbeRunEnd { captureResult, startNavigationPass, nothing };
ProbeRunEnd probeRunEnd(const ProbeConfig& config);

// Walks `steps` on the main queue: 0.5 s, then for each step `navigate`, 0.5 s, `capture`;
// stops when `alive` says the window is gone. The launcher's pass.
void runLauncherProbePass(MainQueue& main, std::vector<std::string> steps,
                          std::function<bool()> alive,
                          std::function<void(const std::string&)> navigate,
                          std::function<void(const std::string&)> capture);

} // namespace vaveviv::core
