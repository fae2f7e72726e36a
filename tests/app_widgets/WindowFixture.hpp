#pragma once
// A workspace window on screen for a widget test: a temporary HOME (holding the engine layout, the
// admission lock and the defaults' folder), a Qt main queue and a fake client. The window is
// built in the test's SetUp with `build()` and the parts the test opts into, and deleted in
// TearDown with what its deletion left queued.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "WindowServices.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace vaveviv::testing {

struct WindowFixture : ::testing::Test {
    TempFolder temp;
    app::QtMainQueue main;
    core::SettingsStore defaults{temp / "config"};
    std::shared_ptr<FakeWorkspaceClient> client = std::make_shared<FakeWorkspaceClient>();
    QPointer<app::WorkspaceWindow> window;

    // The window to open; every part is opt-in. Unless told otherwise it opens HOME/ws (made if
    // missing) over the fixture's fake client, hidden and not connected.
    class Build {
    public:
        explicit Build(WindowFixture& fixture) : fixture_(fixture) {}
        Build& folder(std::string folder) {
            folder_ = std::move(folder);
            return *this;
        }
        Build& navigation(core::WorkspaceNavigation* navigation) {
            navigation_ = navigation;
            return *this;
        }
        Build& arguments(std::vector<std::string> arguments) {
            arguments_ = std::move(arguments);
            return *this;
        }
        // The window's environment in place of HOME alone.
        Build& environment(core::Environment environment) {
            environment_ = std::move(environment);
            return *this;
        }
        // Another client than the fixture's fake (a real engine's, say).
        Build& client(std::shared_ptr<core::WorkspaceClient> client) {
            client_ = std::move(client);
            return *this;
        }
        // No client handed in: the window makes its own from its services.
        Build& ownEngine() {
            ownEngine_ = true;
            return *this;
        }
        Build& size(int width, int height) {
            size_ = {width, height};
            return *this;
        }
        Build& shown() {
            shown_ = true;
            return *this;
        }
        // The fake client connects once the window stands, with these capabilities.
        Build& connected(std::set<std::string> capabilities = {}) {
            capabilities_ = std::move(capabilities);
            return *this;
        }

        app::WorkspaceWindow* open() {
            auto& f = fixture_;
            const auto folder = folder_.value_or(f.temp / "ws");
            std::filesystem::create_directories(folder);
            auto services = windowServices(f.temp.path(), f.main.queue(), f.defaults);
            services.arguments = std::move(arguments_);
            if (environment_) services.environment = std::move(*environment_);
            if (ownEngine_)
                f.window = new app::WorkspaceWindow(folder, services);
            else
                f.window = new app::WorkspaceWindow(folder, services, client_ ? client_ : f.client,
                                                    navigation_);
            if (size_) f.window->resize(size_->first, size_->second);
            if (shown_) f.window->show();
            if (capabilities_) {
                f.client->capabilityNames = std::move(*capabilities_);
                f.client->connect();
            }
            return f.window;
        }

    private:
        WindowFixture& fixture_;
        std::optional<std::string> folder_;
        core::WorkspaceNavigation* navigation_ = nullptr;
        std::vector<std::string> arguments_;
        std::optional<core::Environment> environment_;
        std::shared_ptr<core::WorkspaceClient> client_;
        bool ownEngine_ = false;
        std::optional<std::pair<int, int>> size_;
        bool shown_ = false;
        std::optional<std::set<std::string>> capabilities_;
    };

    Build build() { return Build(*this); }

    void TearDown() override {
        delete window.data();
        main.queue().runPending();
    }
};

} // namespace vaveviv::testing
