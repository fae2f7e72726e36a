// ctest-labels: s22
// The run console against the built engine's project runner: a folder with an index.html is
// found as a static site, previewed by the engine's built-in server on a loopback address that
// the console opens, and stopped.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/project_run/ProjectRunView.hpp"
#include "engine/EngineFixture.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::Json;
using vaveviv::core::ProjectRunView;
using vaveviv::core::RuntimeWorkspaceClient;
using vaveviv::core::WorkspaceClient;
using vaveviv::testing::EngineFixture;

// Takes one static site through discovery, start, a real page request and stop, with the engine
// fixture supplying the connection and the queue. Requests go from the console through the
// workspace client, and project.state events come back through a callback that renders them. Each
// engine step is awaited by running the queue until the console's own state shows that it has
// finished. The page file has to exist before discovery, and the event callback is installed
// before the console connects.
TEST_F(EngineFixture, ConsolePreviewsAStaticSiteThroughTheEngine) {
    std::ofstream(temp / "workspace" + "/index.html") << "<h1>hi</h1>";
    connect();
    ProjectRunView console(&main);
    auto workspace = std::make_shared<RuntimeWorkspaceClient>(client);
    WorkspaceClient::Callbacks callbacks;
    // Other events share this callback, so the frame type and payload are checked first, and a
    // console that is not connected is not given any state.
    callbacks.onEvent = [&](const Json& frame) {
        const auto* type = vaveviv::core::jsonText(frame, "type");
        const auto* payload = vaveviv::core::jsonMember(frame, "payload");
        if (type && *type == "project.state" && payload && console.connected())
            console.render(*payload);
    };
    workspace->install(std::move(callbacks));
    std::vector<std::string> opened;
    // Returning true tells the console that the browser opened; false would make it report a
    // failure.
    console.previewOpener = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    console.connect(workspace);
    ASSERT_TRUE(console.connected());
    console.setVisibleAndRefresh(true);
    ASSERT_TRUE(
        main.runUntil([&] { return console.statusKnown() && console.discoveryKnown(); }, 30s))
        << console.controls().status;
    EXPECT_EQ(console.controls().status, "Ready to preview in your browser. No setup needed.");
    EXPECT_EQ(console.controls().command, "Built-in web preview \u00B7 index.html\nIn .");
    ASSERT_TRUE(console.controls().run.enabled);

    console.run();
    // The opener is called only once a preview address is known, so an entry here also means the
    // server's address has arrived.
    ASSERT_TRUE(main.runUntil([&] { return !opened.empty(); }, 30s)) << console.controls().status;
    EXPECT_TRUE(vaveviv::core::previewURL(opened[0])) << opened[0];
    EXPECT_EQ(console.controls().status,
              "Preview is running. Reload the browser to see saved changes.");
    EXPECT_TRUE(console.controls().preview.enabled);
    EXPECT_TRUE(console.controls().stop.enabled);
    EXPECT_FALSE(console.controls().run.enabled);
    EXPECT_TRUE(console.running());

    // The address serves the workspace's page.
    const std::string address = opened[0];
    const auto hostStart = address.find("://") + 3;
    const auto pathStart = address.find('/', hostStart);
    httplib::Client http(address.substr(0, pathStart));
    // An address without a path gives npos, which substr would reject with an exception, so "/" is
    // asked for instead.
    const auto page = http.Get(pathStart == std::string::npos ? "/" : address.substr(pathStart));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<h1>hi</h1>"), std::string::npos);

    console.stop();
    // The stop request must be answered and the state must have left running; either one alone
    // could be seen too early.
    ASSERT_TRUE(main.runUntil([&] { return !console.busy() && !console.running(); }, 30s));
    EXPECT_EQ(console.current()["state"], "stopped");
    EXPECT_EQ(console.controls().status, "Preview stopped");
    EXPECT_TRUE(console.controls().run.enabled);
    EXPECT_FALSE(console.controls().preview.enabled);
    console.dispose();
}

} // namespace
