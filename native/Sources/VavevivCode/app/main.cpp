// VavevivCode: the desktop application. One workspace window and one engine per folder.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include "VavevivCode/app/ApplicationDelegate.hpp"
#include "VavevivCode/foundation/AppServices.hpp"
#include "VavevivCode/app/RunningInstance.hpp"
#include "VavevivCode/engine/LoginInhibitor.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/swarm/SwarmRadarService.hpp"
#include "VavevivCodeCore/app/ApplicationShell.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#ifdef VAVEVIV_TEST_HOOKS
#include "VavevivCode/probe/IntegrationProbe.hpp"
#endif

int main(int argc, char** argv) {
    using namespace vaveviv;
    // A write to an engine that has just exited must fail, not end the application.
    std::signal(SIGPIPE, SIG_IGN);
    // Read before Qt takes its own options out of argv.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Asking for the usage or the version starts nothing: no display, no hand-off, no engine.
    switch (core::startRequest(arguments)) {
    case core::StartRequest::usage:
        std::fputs(core::usageText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case core::StartRequest::version:
        std::fputs(core::versionText(VAVEVIV_VERSION).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case core::StartRequest::run: break;
    }
    // Chromium's sandbox refuses to start under root, and its refusal ends the whole program;
    // as root the in-app preview (the user's own project on loopback) runs without it.
    if (::geteuid() == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // Without the sandbox the zygote buys nothing and would outlive every preview: renderers are
    // then started directly and end with their pages, so a closed preview leaves no web engine
    // process behind.
    if (std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr) {
        const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
        std::string all = flags != nullptr ? flags : "";
        if (all.find("--no-zygote") == std::string::npos) {
            if (!all.empty()) all += ' ';
            all += "--no-zygote";
            ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", all.c_str(), 1);
        }
    }

    // A start that names folders while this user's program runs hands them over and ends.
    const auto settings = core::settingsFolder(core::processEnvironment());
    const auto instancePath = app::RunningInstance::socketPath(settings);
    const bool probeRun = core::hasProbeFlag(arguments);
    if (!probeRun && !core::workspaceArguments(arguments).empty() &&
        app::RunningInstance::handOff(instancePath, core::workspaceArguments(arguments)))
        return 0;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VavevivCode"));
    QApplication::setApplicationDisplayName(QStringLiteral("VAVEVIV-VEZE"));
    // Closing the last window does not quit: the launcher returns, and a quit waits for every
    // engine to shut down.
    QApplication::setQuitOnLastWindowClosed(false);

    app::QtMainQueue main;
    app::AppServices services;
    services.main = &main.queue();
    services.environment = core::processEnvironment();
    services.engineLayout = core::EngineManager::installedLayout();
    core::SettingsStore defaults(core::settingsFolder(services.environment));
    services.defaults = &defaults;
    const char* temporary = std::getenv("TMPDIR");
    services.admissionLock = std::string(temporary != nullptr && *temporary == '/' ? temporary : "/tmp") +
                             "/vaveviv-fendrel-admission.lock";
    services.arguments = arguments;
    app::SwarmRadarService radar(main.queue(), &defaults, services.environment,
                                 app::SwarmRadarService::Settings::builtIn());
    services.radar = &radar;
#ifdef VAVEVIV_TEST_HOOKS
    services.probes = app::makeIntegrationProbeFactory(arguments, main.queue());
#endif

    // Every workspace's runtime client holds off idle sleep through it while work runs.
    core::setSystemIdleSleepInhibitor(std::make_shared<app::LoginInhibitor>());

    app::ApplicationDelegate delegate(std::move(services));
    // Probe runs are each their own: they neither hand folders over nor take them.
    std::unique_ptr<app::RunningInstance> instance;
    if (!probeRun) {
        instance = std::make_unique<app::RunningInstance>(
            instancePath, [&delegate](const std::string& folder) {
                if (delegate.quitting() || delegate.terminated()) return false;
                delegate.open(folder, true);
                return true;
            });
    }
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    application.exec();
    // Holds still taken end here, while the buses are still there.
    core::setSystemIdleSleepInhibitor(nullptr);
    return 0;
}
