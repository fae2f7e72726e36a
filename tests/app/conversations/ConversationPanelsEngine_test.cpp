// ctest-labels: s19
// The checkpoint browser and the Up Next list against the built engine in worker mode: a
// deferred instruction waits in Up Next with its buttons; after a finished run the newest
// checkpoint can be flagged and found alone under "Flagged", "Safety" explains itself, and
// its preview gives a restore token and the review's texts.
#if defined(VAVEVIV_ENGINE_PATH) && defined(VAVEVIV_FAKE_PROVIDER)

#include <gtest/gtest.h>

#include "VavevivCodeCore/conversations/CheckpointBrowserModel.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"
#include "VavevivCodeCore/drafts/QueuedInstructionsList.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"
#include "engine/EngineFixture.hpp"
#include "support/fake_provider_server.hpp"
#include "workspace/window/RunControlTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using vaveviv::core::CheckpointBrowserModel;
using vaveviv::core::CheckpointReview;
using vaveviv::core::CheckpointWindow;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::core::QueuedInstruction;
using vaveviv::core::QueuedInstructionsList;
using vaveviv::core::RuntimeWorkspaceClient;
using vaveviv::core::SettingsStore;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::FakeWindowView;
using vaveviv::testing::TempFolder;

// The Up Next list as the popover holds it.
struct ListedQueue final : vaveviv::core::QueuedInstructions {
    QueuedInstructionsList list;
    bool shown = false;
    void update(const std::vector<QueuedInstruction>& entries, bool enabled, bool editing,
                bool removing, const std::set<std::string>& busy) override {
        list.update(entries, enabled, editing, removing, busy, true);
    }
    bool popoverShown() const override { return shown; }
    void showPopover() override { shown = true; }
    void closePopover() override { shown = false; }
};

// The browser as the panel drives it, over the window's services.
struct ModelBrowser final : CheckpointWindow {
    std::shared_ptr<CheckpointBrowserModel> model;
    std::vector<CheckpointReview> reviews;
    std::vector<std::pair<std::string, std::string>> restores;
    bool shown = false;

    // The services are changed before they are moved into the model; a later change would not
    // reach it. The host is set last, because its functions belong to this object and not to the
    // services.
    ModelBrowser(Services services, const std::optional<std::string>& selected) {
        // The restore itself belongs to the window's tests: here only what reaches it counts.
        services.restore = [this](const std::string& id, const std::string& token, auto done) {
            restores.emplace_back(id, token);
            // The failure is reported at once, so no file is restored, while the identifier and
            // token are still on record.
            done(std::unexpected(std::string("not in this test")));
        };
        model = CheckpointBrowserModel::create(std::move(services), selected);
        CheckpointBrowserModel::Host host;
        host.visible = [this] { return shown; };
        // The review is only stored. The test plays the user and answers it later through
        // `reviewAnswered`.
        host.beginReview = [this](const CheckpointReview& review) { reviews.push_back(review); };
        model->setHost(std::move(host));
    }
    bool visible() const override { return shown; }
    void selectCheckpoint(const std::string& id) override { model->selectCheckpoint(id); }
    void bringToFront() override {}
    void present() override {
        // Set before loading, so the model gets true if it asks the host about visibility while it
        // loads.
        shown = true;
        model->load();
    }
    void dispose() override { model->dispose(); }
};

using vaveviv::testing::chatAnswer;

// Starts a real engine against a fake provider for each test. Members are destroyed in reverse
// order, so the clients and models go before the queue, the view, the folder and the provider they
// use.
struct ConversationPanelsEngine : ::testing::Test {
    FakeProviderServer fake;
    TempFolder temp;
    MainQueue main;
    SettingsStore defaults{temp / "config"};
    FakeWindowView view;
    ListedQueue queue;
    std::shared_ptr<vaveviv::core::RuntimeClient> runtime;
    std::shared_ptr<RuntimeWorkspaceClient> client;
    std::shared_ptr<WorkspaceWindowModel> model;
    std::shared_ptr<ModelBrowser> browser;

    void SetUp() override {
        // Set before the engine starts, so every run gets the same short answer and can finish.
        fake.set_default(FakeAnswer::json(200, chatAnswer("Done.")));
        runtime = vaveviv::testing::makeEngineClient(temp, main, defaults, fake.url("/v1"));
        client = std::make_shared<RuntimeWorkspaceClient>(runtime);
        WorkspaceWindowModel::Collaborators c;
        c.main = &main;
        c.view = &view;
        model = WorkspaceWindowModel::create(temp / "workspace", client, std::move(c));
        vaveviv::core::RunControlPanels panels;
        panels.queue = &queue;
        // The window is made on demand, so `browser` stays null until a test opens the
        // checkpoints. The fixture and the window model share the same object.
        panels.makeCheckpointWindow = [this](CheckpointWindow::Services services,
                                             const std::optional<std::string>& selected) {
            browser = std::make_shared<ModelBrowser>(std::move(services), selected);
            return browser;
        };
        // The panels are in place before the client starts, so the first updates from the engine
        // already reach them.
        model->runControl().setPanels(std::move(panels));
        client->start(temp / "workspace");
        ASSERT_TRUE(main.runUntil([&] { return model->connection() == "Connected"; }, 30s))
            << model->connection();
    }
    void TearDown() override {
        // The window model goes first, while the client and the main queue it works with still
        // exist. The runtime is then failed unless it has closed already, and the queue runs for
        // up to 10 seconds so the process can end before the temporary folder is removed.
        model.reset();
        if (!runtime->closed()) runtime->fail("Test over.");
        main.runUntil([&] { return !client->processRunning(); }, 10s);
    }
    // Turns an asynchronous request into a plain call by running the main queue until the answer
    // arrives. After 30 seconds without one it returns the error "no answer".
    vaveviv::core::RequestResult call(const std::string& method, Json params = Json::object()) {
        std::optional<vaveviv::core::RequestResult> result;
        runtime->request(method, std::move(params), vaveviv::core::makeUuid(),
                         [&](vaveviv::core::RequestResult r) { result = std::move(r); });
        main.runUntil([&] { return result.has_value(); }, 30s);
        return result.value_or(std::unexpected(vaveviv::core::BridgeError{"no answer"}));
    }
    // Needs an opened browser, because it reads the model through `browser`. False means the model
    // was still busy after 30 seconds.
    bool idle() {
        return main.runUntil([&] { return !browser->model->busy(); }, 30s);
    }
};

TEST_F(ConversationPanelsEngine, ADeferredInstructionWaitsInUpNextWithItsButtons) {
    // Deferring must be on before the submit; otherwise the instruction could start running
    // instead of waiting in the queue.
    ASSERT_TRUE(call("task.defer", {{"enabled", true}}));
    ASSERT_TRUE(call("task.submit", {{"text", "one"}}));
    // The answer to the submit does not show that the window model has the new queue yet, so the
    // test waits for the entry itself.
    ASSERT_TRUE(
        main.runUntil([&] { return model->instructionQueue().instructions().size() == 1; }, 30s));
    model->instructionQueue().show();
    EXPECT_TRUE(queue.shown);
    const auto rows = queue.list.rows();
    ASSERT_EQ(rows.size(), 1u);
    // The label is the position, counted from 1, followed by the instruction's text.
    EXPECT_EQ(rows[0].label, "1. one");
    EXPECT_TRUE(rows[0].editShown) << "Edit…";
    EXPECT_TRUE(rows[0].removeShown);
    EXPECT_EQ(rows[0].removeTitle, "Remove");
    EXPECT_TRUE(rows[0].enabled);
    EXPECT_EQ(queue.list.guidance(), "These instructions run in order after the current task.");
}

TEST_F(ConversationPanelsEngine, FlaggedSafetyAndPreviewOfTheNewestCheckpoint) {
    const auto submitted = call("task.submit", {{"text", "hello"}});
    ASSERT_TRUE(submitted);
    const auto run = (*submitted)["run"].value("id", "");
    // Waits for this very run to complete, matched by its identifier, because the checkpoint list
    // is examined straight afterwards.
    ASSERT_TRUE(main.runUntil(
        [&] {
            for (const auto& record : model->transcript().runs())
                if (record.value("id", "") == run && record.value("state", "") == "completed")
                    return true;
            return false;
        },
        30s));
    // No checkpoint is named, so the browser picks row 0 itself, which is the newest.
    model->checkpointRestore().openCheckpoints(std::nullopt);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(idle());
    ASSERT_FALSE(browser->model->entries().empty()) << browser->model->status();
    EXPECT_EQ(browser->model->selectedRow(), 0u);
    // Kept to recognise the same checkpoint after filtering and again in the restore request.
    const auto newest = *vaveviv::core::jsonText(browser->model->entries()[0], "id");

    browser->model->toggleFlag();
    // Being idle alone would not prove that the flag was set; the title must also have changed to
    // "Unflag".
    ASSERT_TRUE(main.runUntil(
        [&] { return !browser->model->busy() && browser->model->flagTitle() == "Unflag"; }, 30s));
    browser->model->navigateProbe("flagged");
    ASSERT_TRUE(idle());
    ASSERT_EQ(browser->model->entries().size(), 1u);
    EXPECT_EQ(*vaveviv::core::jsonText(browser->model->entries()[0], "id"), newest);
    EXPECT_EQ(browser->model->status(), "1–1 of 1 · Newest first");

    // No restore has run in this workspace, and the status explains where safety copies come from
    // instead of giving a range.
    browser->model->navigateProbe("safety");
    ASSERT_TRUE(idle());
    EXPECT_EQ(browser->model->status(), "Safety copies are saved automatically before a restore.");

    // Back to the full list, so that row 0 is the newest checkpoint again before it is reviewed.
    browser->model->navigateProbe("all");
    ASSERT_TRUE(idle());
    browser->model->selectRow(0);
    browser->model->review();
    ASSERT_TRUE(idle());
    ASSERT_EQ(browser->reviews.size(), 1u) << browser->model->status();
    const auto& review = browser->reviews[0];
    EXPECT_TRUE(review.message.starts_with("Restore ")) << review.message;
    // Only the part after the number is searched for, so the test does not depend on how many
    // files would change.
    EXPECT_NE(review.informative.find(
                  " files will change. A safety checkpoint saves your current files first. The "
                  "conversation returns to this point; later messages are removed."),
              std::string::npos)
        << review.informative;
    // Stands for the user confirming the restore. The replaced service runs inside this call, so
    // its record can be checked without waiting.
    browser->model->reviewAnswered(CheckpointBrowserModel::kRestoreResponse);
    ASSERT_EQ(browser->restores.size(), 1u);
    EXPECT_EQ(browser->restores[0].first, newest);
    EXPECT_TRUE(browser->restores[0].second.starts_with("tok-")) << browser->restores[0].second;
}

} // namespace

#endif
