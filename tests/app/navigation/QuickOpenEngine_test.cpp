// ctest-labels: s19
// The omnibar's file search against the built engine in worker mode: the engine's
// `files.search` reply reaches the omnibar's completion exactly as the engine sent it.
#include <fstream>

#include <gtest/gtest.h>

#include "engine/ForwardingClient.hpp"
#include "AppTestSupport.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "engine/EngineFixture.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "VavevivCodeCore/workspace/QuickOpenProviders.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::Completion;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::core::OmnibarMode;
using vaveviv::core::QuickOpenServices;
using vaveviv::core::RequestResult;
using vaveviv::core::RuntimeWorkspaceClient;
using vaveviv::core::SettingsStore;
using vaveviv::core::WorkspaceClient;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::FakeWindowView;
using vaveviv::testing::TempFolder;

// The program's binding, keeping the engine's last `files.search` reply.
class SearchRecordingClient final : public vaveviv::testing::ForwardingClient {
public:
    using ForwardingClient::ForwardingClient;
    // Holds the latest successful `files.search` reply. It stays empty after a failed search,
    // which lets the test tell "no reply" from "an empty reply".
    std::optional<Json> engineReply;


protected:
    // Wraps the completion of every request, whatever its method, and always passes the result on;
    // a missed call would leave the caller waiting. `method` is captured by value because the
    // reply comes long after this call's reference has ended.
    Completion sending(const std::string& method, const Json&, const std::string&,
                       Completion completion) override {
        return [this, method, completion = std::move(completion)](RequestResult result) {
            // Copied before the next line moves the result away. In the other order there would be
            // nothing left to compare.
            if (method == "files.search" && result) engineReply = *result;
            completion(std::move(result));
        };
    }
};

// Takes the place of the omnibar's window: it keeps the services it was built with, so the test
// can call them directly, and notes the modes it was asked to show.
struct OmnibarWindow final : vaveviv::core::QuickOpenWindow {
    QuickOpenServices services;
    std::vector<OmnibarMode> presented;
    void present(OmnibarMode mode) override { presented.push_back(mode); }
    void dismiss(bool) override {}
};

TEST(QuickOpenEngine, TheEnginesFileSearchReplyReachesTheOmnibarUnchanged) {
    TempFolder temp;
    MainQueue main;
    SettingsStore defaults{temp / "config"};
    auto runtime = vaveviv::testing::makeEngineClient(temp, main, defaults,
                                                      "http://127.0.0.1:9/v1");
    // Written before the engine starts, so the files already exist at its first scan. One name
    // contains "main_mod" and the other does not.
    std::ofstream(temp / "workspace/main_module.txt") << "hello\n";
    std::ofstream(temp / "workspace/other.txt") << "x\n";
    // The model gets the recorder instead of the runtime client, so the omnibar's search has to
    // pass through `sending`.
    auto client = std::make_shared<SearchRecordingClient>(runtime);
    FakeWindowView view;
    WorkspaceWindowModel::Collaborators c;
    c.main = &main;
    c.view = &view;
    auto model = WorkspaceWindowModel::create(temp / "workspace", client, std::move(c));
    std::shared_ptr<OmnibarWindow> omnibar;
    // Set before `showQuickOpen`, which calls it. The test keeps its own reference to the window
    // in order to reach its services afterwards.
    model->commands().setQuickOpenFactory([&](const std::string&, QuickOpenServices services) {
        omnibar = std::make_shared<OmnibarWindow>();
        omnibar->services = std::move(services);
        return omnibar;
    });
    client->runtime().start(temp / "workspace");
    // The engine is a real process whose messages arrive through the main queue, so the queue has
    // to be run while waiting. The limit turns an engine that never starts into a failure, not a
    // hang.
    ASSERT_TRUE(main.runUntil([&] { return client->isReady(); }, 30s));
    ASSERT_TRUE(client->capabilities().contains("file-search-v1"));

    model->commands().showQuickOpen();
    ASSERT_NE(omnibar, nullptr);
    EXPECT_EQ(omnibar->presented, std::vector<OmnibarMode>{OmnibarMode::files});
    std::optional<RequestResult> answer;
    // Calls the service itself, with `true` asking for a rescan. No typing pause and no filtering
    // of rows comes between the engine's answer and `answer`.
    omnibar->services.search("main_mod", true, [&](RequestResult r) { answer = std::move(r); });
    ASSERT_TRUE(main.runUntil([&] { return answer.has_value(); }, 30s));
    ASSERT_TRUE(answer->has_value()) << vaveviv::core::errorMessage(answer->error());
    ASSERT_TRUE(client->engineReply.has_value());
    // `*answer` is the request's result and `**answer` its JSON, compared as a whole with the
    // recorder's copy.
    EXPECT_EQ(**answer, *client->engineReply);
    // Equality alone would also hold for two empty replies, so the expected file must be named as
    // well.
    EXPECT_NE((**answer).dump().find("main_module.txt"), std::string::npos) << (**answer).dump();

    // Ends the connection and keeps the queue running until the process has gone, while the
    // objects it works with still exist.
    client->fail("Test over.");
    main.runUntil([&] { return !client->processRunning(); }, 10s);
}

} // namespace
