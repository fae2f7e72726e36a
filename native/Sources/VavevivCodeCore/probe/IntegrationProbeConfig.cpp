/*
 * Turns the probe's JSON configuration into a ProbeConfig, derives file-system names and JSON
 * records for its captures, and drives the launcher's timed pass. Reading ends in parsing, where
 * only the output destination is mandatory. Folder and stage names go through the same byte
 * filter. Apart from the launcher pass, which lives on in tasks posted to the main queue, the
 * functions keep no state between calls.
 */
#include "VavevivCodeCore/probe/IntegrationProbeConfig.hpp"

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

namespace vaveviv::core {
namespace {

const std::vector<std::string>& defaultSteps() {
    static const std::vector<std::string> steps = {"files", "changes", "narrow", "dark", "palette"};
    return steps;
}

// Explicit ASCII ranges keep the answer independent of the locale, and every byte of a multi-byte
// UTF-8 character is refused.
bool isSafeByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

} // namespace

std::optional<ProbeConfig> parseProbeConfig(std::string_view text) {
    Json root;
    try {
        root = Json::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!root.is_object()) return std::nullopt;
    const auto* output = jsonText(root, "output");
    if (output == nullptr) return std::nullopt;
    ProbeConfig config;
    config.destination = *output;
    if (const auto* value = jsonText(root, "instruction")) config.instruction = *value;
    // Integers count as numbers too, so 5 is read as 5.0; a quoted "5" leaves the field unset.
    if (const auto* value = jsonMember(root, "cancelAfter"); value && value->is_number()) {
        config.cancelAfter = value->get<double>();
    }
    config.perWorkspace = jsonBool(root, "perWorkspace").value_or(false);
    config.navigationPass = jsonBool(root, "navigationPass").value_or(false);
    config.steps = jsonTextList(jsonMember(root, "steps")).value_or(defaultSteps());
    if (const auto* value = jsonText(root, "draftRoot")) config.draftRoot = *value;
    config.launcherPass = jsonBool(root, "launcherPass").value_or(false);
    config.projectPaths = jsonTextList(jsonMember(root, "projectPaths")).value_or(
        std::vector<std::string>{});
    config.captureWalkthroughStages = jsonBool(root, "captureWalkthroughStages").value_or(false);
    return config;
}

std::optional<ProbeConfig> readProbeConfig(const std::vector<std::string>& arguments) {
    std::size_t i = 0;
    while (i < arguments.size() && arguments[i] != "--integration-probe") ++i;
    // Covers both a missing flag, where i equals the size, and a flag in last place with no value
    // after it.
    if (i + 1 >= arguments.size()) return std::nullopt;
    std::ifstream in(arguments[i + 1], std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // Catches a read that broke off midway. An empty file passes this check and is then refused by
    // the JSON parser.
    if (in.bad()) return std::nullopt;
    return parseProbeConfig(text.str());
}

// Works byte by byte, so the length is kept: "../x" becomes "---x". A name made up solely of
// accented letters turns into dashes and yields none.
std::optional<std::string> probeFileName(std::string_view name) {
    std::string out;
    bool meaningful = false;
    for (char c : name) {
        const char kept = isSafeByte(c) ? c : '-';
        meaningful = meaningful || kept != '-';
        out.push_back(kept);
    }
    if (!meaningful) return std::nullopt;
    return out;
}

std::optional<std::string> stageSlug(std::string_view stage) {
    std::string lowered;
    for (char c : stage) {
        if (c == ' ') {
            lowered.push_back('-');
        } else if (c >= 'A' && c <= 'Z') {
            lowered.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            lowered.push_back(c);
        }
    }
    return probeFileName(lowered);
}

std::string probeCaptureFolder(const ProbeConfig& config, const std::string& workspaceFolder) {
    if (!config.perWorkspace) return config.destination;
    // Trailing slashes would leave an empty last component, so "/work/demo/" is first reduced to
    // "/work/demo", which gives "demo". A lone "/" is kept by the loop, yields an empty name and
    // ends up as "workspace".
    auto folder = workspaceFolder;
    while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
    // Without any slash, rfind returns npos, and adding 1 wraps to 0, so the whole text is taken
    // as the name.
    const auto name = folder.substr(folder.rfind('/') + 1);
    const auto safe = probeFileName(name);
    return config.destination + "/" + safe.value_or("workspace");
}

// Formats in UTC with whole seconds; the epoch gives "1970-01-01T00:00:00Z". Those 20 characters
// and the terminator fit the buffer.
std::string isoTimestamp(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

std::string workspaceCaptureJson(const WorkspaceCaptureInfo& info) {
    Json root = Json::object();
    root["appPID"] = info.appPID;
    root["workspace"] = info.workspace;
    root["windowWidth"] = info.windowWidth;
    root["windowHeight"] = info.windowHeight;
    root["capturedAt"] = isoTimestamp(info.capturedAt);
    root["harness"] = kWorkspaceHarness;
    // An unset optional leaves its key out altogether instead of writing null.
    if (info.workerPID) root["workerPID"] = *info.workerPID;
    if (info.state) root["state"] = *info.state;
    root["layout"] = info.layout;
    // Reads the layout taken before the capture, not info.layout, and reports an absent flag as
    // false.
    const auto flag = [&](const char* key) {
        const auto value = jsonBool(info.layoutBeforeCapture, key);
        return value.value_or(false);
    };
    root["focusBeforeCapture"] = Json{{"composerFocused", flag("composerFocused")},
                                      {"workspaceKey", flag("workspaceKey")}};
    // nlohmann keeps object keys sorted, so the dump is in sorted order at every level.
    return root.dump(2) + "\n";
}

std::string launcherCaptureJson(std::int64_t appPID, std::int64_t windowNumber, double width,
                                double height) {
    Json root = {{"appPID", appPID},
                 {"windowNumber", windowNumber},
                 {"harness", kLauncherHarness},
                 {"width", width},
                 {"height", height}};
    return root.dump();
}

bool isSlowProbeStep(std::string_view step) {
    return step == "project-stop" || step == "preview-stop-app" || step == "checkpoint-restore" || step == "models-disconnect" ||
           step == "models-reconnect";
}

std::optional<std::string_view> probeAwaitCondition(std::string_view step) {
    static constexpr std::string_view kPrefix = "await:";
    // A bare "await:" names no condition and counts as an ordinary step. The returned view points
    // into the caller's text, which has to outlive it.
    if (!step.starts_with(kPrefix) || step.size() == kPrefix.size()) return std::nullopt;
    return step.substr(kPrefix.size());
}

ProbeRunEnd probeRunEnd(const ProbeConfig& config) {
    if (!config.navigationPass) return ProbeRunEnd::captureResult;
    // Without an instruction the pass began when the window connected.
    return config.instruction ? ProbeRunEnd::startNavigationPass : ProbeRunEnd::nothing;
}

namespace {

// Holds the pass between timer callbacks. Each queued task owns a shared pointer to it, so it
// lives as long as a task is pending and goes once the last one is done. The queue is held as a
// plain pointer and must outlast the pass.
struct LauncherPass : std::enable_shared_from_this<LauncherPass> {
    MainQueue* main = nullptr;
    std::vector<std::string> steps;
    std::function<bool()> alive;
    std::function<void(const std::string&)> navigate;
    std::function<void(const std::string&)> capture;

    void step(std::size_t i) {
        if (i >= steps.size() || !alive()) return;
        navigate(steps[i]);
        // The delay gives the navigation time to show before the capture. shared_from_this
        // requires that the object already belongs to a shared_ptr, as runLauncherProbePass
        // arranges.
        main->postAt(main->now() + kProbeStepDelay, [self = shared_from_this(), i] {
            // The window may have closed during the wait, so it is asked again before capturing.
            if (!self->alive()) return;
            self->capture(self->steps[i]);
            // The next navigation follows the capture directly. Two steps therefore navigate at
            // 0.5 s and 1.0 s and are captured at about 1.0 s and 1.5 s.
            self->step(i + 1);
        });
    }
};

} // namespace

// The callbacks are moved into the pass and called from later tasks, so whatever they refer to
// must still exist then, or alive must report false by that time.
void runLauncherProbePass(MainQueue& main, std::vector<std::string> steps,
                          std::function<bool()> alive,
                          std::function<void(const std::string&)> navigate,
                          std::function<void(const std::string&)> capture) {
    auto pass = std::make_shared<LauncherPass>();
    pass->main = &main;
    pass->steps = std::move(steps);
    pass->alive = std::move(alive);
    pass->navigate = std::move(navigate);
    pass->capture = std::move(capture);
    main.postAt(main.now() + kProbeStepDelay, [pass] { pass->step(0); });
}

} // namespace vaveviv::core
