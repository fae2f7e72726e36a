/*
 * Drives the launcher and workspace windows through scripted steps and writes a PNG and a JSON
 * description of what they show. Work is posted to the main queue with delays, so the windows can
 * process events between a step and its capture. For a workspace, connected() takes the first
 * picture and submits the instruction, and outcome() then starts the step pass or takes the
 * closing pictures. Posted closures check that the window and the probe still exist before using
 * them, because either may go while they wait.
 */
#include "VavevivCode/probe/IntegrationProbe.hpp"

#include <unistd.h>

#include <filesystem>

#include <QApplication>
#include <QLayout>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "VavevivCode/launcher/LauncherWindow.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"

namespace vaveviv::app {
namespace {

// Whole or not at all: a harness that finds the file reads it at once, however busy the
// machine, so it must never see it half written.
void writeText(const std::string& path, const std::string& text) {
    core::AtomicWriteOptions options;
    options.synchronize = false;
    (void)core::writeFileAtomically(path, text, options);
}

void grab(QWidget* window, const std::string& path) {
    // The widget is drawn into a pixmap rather than copied from the screen, so windows lying over
    // it don't appear in the picture.
    window->grab().save(QString::fromStdString(path), "PNG");
}

void makeFolder(const std::string& folder) {
    // The error code form doesn't throw on failure, and a folder that already exists is no error.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
}

// A modal child window shown over the launcher stands for the original's attached sheet.
QWidget* attachedSheet(QWidget* window) {
    for (auto* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Ordinary child widgets are skipped by isWindow(); hidden and non-modal windows don't
        // count as a sheet either.
        if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal) {
            return child;
        }
    }
    return nullptr;
}

} // namespace

IntegrationProbe::IntegrationProbe(core::ProbeConfig config, core::MainQueue& main)
    : config_(std::move(config)), main_(main) {}

void IntegrationProbe::launcherCreated(LauncherWindow& launcher) {
    QPointer<LauncherWindow> window(&launcher);
    // Expires together with the probe. The launcher closures hold no pointer to the probe at all
    // and use a copied destination, so this only decides whether the pass goes on.
    std::weak_ptr<bool> alive = alive_;
    const auto destination = config_.destination;
    core::runLauncherProbePass(
        main_, config_.steps, [window, alive] { return window && alive.lock(); },
        [window](const std::string& step) { window->navigateProbe(step); },
        [window, destination](const std::string& step) {
            window->raise();
            window->activateWindow();
            // Applies pending layout changes now; otherwise the picture could show the geometry
            // from before the step.
            if (auto* layout = window->layout()) layout->activate();
            makeFolder(destination);
            const auto name = core::probeFileName(step);
            if (!name) return;
            auto* sheet = attachedSheet(window);
            QWidget* captured = sheet != nullptr ? sheet : window.data();
            const auto base = destination + "/launcher-" + *name;
            grab(captured, base + ".png");
            writeText(base + ".json",
                      core::launcherCaptureJson(::getpid(), static_cast<std::int64_t>(window->winId()),
                                                captured->width(), captured->height()));
        });
}

void IntegrationProbe::connected(WorkspaceWindow& window) {
    // The flag is set before the delay, so a second connection, even during the wait, doesn't
    // submit the instruction again.
    if (submitted_) return;
    submitted_ = true;
    QPointer<WorkspaceWindow> weak(&window);
    std::weak_ptr<bool> alive = alive_;
    main_.postAt(main_.now() + core::kProbeStepDelay, [this, weak, alive] {
        if (!weak || !alive.lock()) return;
        capture(*weak, "initial", std::nullopt);
        if (config_.instruction) weak->submitProbe(*config_.instruction);
        // A step pass takes precedence: with it configured, cancelAfter isn't looked at.
        if (config_.navigationPass) {
            // A pass after an instruction acts on its finished run, so it begins at the
            // outcome: a fixed delay here would be outrun by a slow turn on a busy machine.
            if (!config_.instruction) navigationStep(*weak, 0);
        } else if (config_.cancelAfter) {
            // cancelAfter is a fractional number of seconds, so 0.5 means half a second, cut to
            // whole ticks of the queue's duration. The time counts from the submission, not from
            // the connection.
            const auto delay = std::chrono::duration_cast<core::MainQueue::Duration>(
                std::chrono::duration<double>(*config_.cancelAfter));
            main_.postAt(main_.now() + delay, [weak] {
                if (weak) weak->stop();
            });
        }
    });
}

// Runs the step at index and posts the follow-up that captures it and calls this again with index
// + 1. With three steps the call with index 3 ends the pass. The repeated calls come from the
// queue, so a long list doesn't deepen the stack.
void IntegrationProbe::navigationStep(WorkspaceWindow& window, std::size_t index) {
    if (index >= config_.steps.size()) return;
    const auto step = config_.steps[index];
    // A waiting step performs no action on the window; it goes to awaitStep(), which continues the
    // pass itself.
    if (const auto condition = core::probeAwaitCondition(step)) {
        awaitStep(window, index, std::string(*condition), main_.now() + core::kProbeAwaitLimit);
        return;
    }
    window.navigateProbe(step);
    const auto delay = core::isSlowProbeStep(step) ? core::kProbeSlowNavigationDelay
                                                   : core::kProbeNavigationDelay;
    QPointer<WorkspaceWindow> weak(&window);
    std::weak_ptr<bool> alive = alive_;
    main_.postAt(main_.now() + delay, [this, weak, alive, step, index] {
        if (!weak || !alive.lock()) return;
        if (const auto name = core::probeFileName(step)) capture(*weak, "ui-" + *name, std::nullopt);
        navigationStep(*weak, index + 1);
    });
}

// Checks the condition once and, if it doesn't hold yet, posts another check. The deadline is
// fixed when the wait begins and passed along unchanged, so polling can't extend it.
void IntegrationProbe::awaitStep(WorkspaceWindow& window, std::size_t index, std::string condition,
                                 core::MainQueue::TimePoint deadline) {
    // Past the limit the pass goes on all the same: its capture then shows what the window
    // reached instead, and the harness reports that.
    if (window.probeConditionHolds(condition) || main_.now() >= deadline) {
        if (const auto name = core::probeFileName(config_.steps[index]))
            capture(window, "ui-" + *name, std::nullopt);
        navigationStep(window, index + 1);
        return;
    }
    QPointer<WorkspaceWindow> weak(&window);
    std::weak_ptr<bool> alive = alive_;
    main_.postAt(main_.now() + core::kProbeAwaitPoll,
                 [this, weak, alive, index, condition = std::move(condition), deadline]() mutable {
                     if (!weak || !alive.lock()) return;
                     awaitStep(*weak, index, std::move(condition), deadline);
                 });
}

void IntegrationProbe::walkthroughChanged(WorkspaceWindow& window, const std::string& stage) {
    if (!config_.captureWalkthroughStages || stage.empty() || capturedStages_.contains(stage)) {
        return;
    }
    // Marked before the delay, so each stage gets at most one attempt. If the window has moved on
    // to another stage by then, nothing is captured under the old name.
    capturedStages_.insert(stage);
    QPointer<WorkspaceWindow> weak(&window);
    std::weak_ptr<bool> alive = alive_;
    main_.postAt(main_.now() + core::kProbeStageDelay, [this, weak, alive, stage] {
        if (!weak || !alive.lock() || weak->walkthroughStage() != stage) return;
        if (const auto slug = core::stageSlug(stage)) capture(*weak, "stage-" + *slug, std::nullopt);
    });
}

void IntegrationProbe::outcome(WorkspaceWindow& window, const std::string& state) {
    // Only the first outcome counts, even if the configuration asks for nothing at the end of the
    // run.
    if (finished_) return;
    finished_ = true;
    const auto next = core::probeRunEnd(config_);
    if (next == core::ProbeRunEnd::nothing) return;
    QPointer<WorkspaceWindow> weak(&window);
    std::weak_ptr<bool> alive = alive_;
    main_.postAt(main_.now() + core::kProbeStepDelay, [this, weak, alive, state, next] {
        if (!weak || !alive.lock()) return;
        if (next == core::ProbeRunEnd::startNavigationPass) {
            navigationStep(*weak, 0);
            return;
        }
        capture(*weak, "result", state);
        // The result is captured before the window is narrowed, and the second picture waits so
        // the new width can take effect.
        weak->navigateProbe("narrow");
        main_.postAt(main_.now() + core::kProbeStageDelay, [this, weak, alive, state] {
            if (weak && alive.lock()) capture(*weak, "narrow", state);
        });
    });
}

void IntegrationProbe::capture(WorkspaceWindow& window, const std::string& suffix,
                               const std::optional<std::string>& state) {
    const auto folder = core::probeCaptureFolder(config_, window.folder());
    makeFolder(folder);
    if (auto* layout = window.layout()) layout->activate();
    // The layout is recorded before raising and drawing and again afterwards; the JSON holds both,
    // so a shift caused by capturing can be seen.
    const auto before = window.probeLayout();
    // An open modal alert keeps the keyboard: raising the window under it would send the
    // typing meant for the alert to the window.
    if (!window.isActiveWindow() && QApplication::activeModalWidget() == nullptr) {
        window.raise();
        window.activateWindow();
    }
    const auto base = folder + "/" + suffix;
    grab(&window, base + ".png");
    int overlay = 0;
    for (auto* other : QApplication::topLevelWidgets()) {
        // Other visible top-level windows, such as alerts and menus, get pictures of their own,
        // numbered from 0: "initial-overlay-0.png", then "initial-overlay-1.png".
        if (other == &window || !other->isVisible() || !other->isWindow()) continue;
        grab(other, base + "-overlay-" + std::to_string(overlay++) + ".png");
    }
    core::WorkspaceCaptureInfo info;
    info.appPID = ::getpid();
    info.workspace = window.folder();
    info.windowWidth = window.width();
    info.windowHeight = window.height();
    info.capturedAt = std::chrono::system_clock::now();
    // Without a worker process the field keeps its default.
    if (const auto pid = window.client().pid()) info.workerPID = *pid;
    info.state = state;
    info.layout = window.probeLayout();
    info.layoutBeforeCapture = before;
    // Written after the pictures, so a reader that waits for the JSON finds them already there.
    writeText(base + ".json", core::workspaceCaptureJson(info));
}

ProbeFactory makeIntegrationProbeFactory(std::vector<std::string> arguments, core::MainQueue& main) {
    // The factory owns the arguments but holds the queue by reference, so the queue must outlive
    // it. The arguments are read on each call, and a null result means no probe was asked for.
    return [arguments = std::move(arguments), &main]() -> std::unique_ptr<WindowProbe> {
        auto config = core::readProbeConfig(arguments);
        if (!config) return nullptr;
        return std::make_unique<IntegrationProbe>(std::move(*config), main);
    };
}

} // namespace vaveviv::app
