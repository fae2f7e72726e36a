// ctest-labels: s23 s16
// The window's swarm, deferral, command-recovery and settings chains against the built engine
// in worker mode, with a loopback model provider that answers "Done." and every alert answered
// from a script.
#include <gtest/gtest.h>

#include "engine/ForwardingClient.hpp"
#include "AppTestSupport.hpp"
#include "engine/EngineFixture.hpp"
#include "swarm/SwarmTestSupport.hpp"
#include "VavevivCodeCore/drafts/WorkspaceDraftStore.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "support/fake_provider_server.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::Completion;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::core::RuntimeClient;
using vaveviv::core::RuntimeWorkspaceClient;
using vaveviv::core::SettingsStore;
using vaveviv::core::WorkspaceClient;
using vaveviv::core::WorkspaceDraftStore;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::FakeWindowView;
using vaveviv::testing::ScriptedAlerts;
using vaveviv::testing::TempFolder;

// The program's binding, keeping the parameters of every request.
class RecordingSwarmClient final : public vaveviv::testing::ForwardingClient {
public:
    using ForwardingClient::ForwardingClient;
    // Kept in the order of sending, so the newest request of a method is found by searching from
    // the back.
    std::vector<std::pair<std::string, Json>> sent;


protected:
    // Records the request on its way to the engine and hands the completion back unchanged, so
    // replies reach the panel as they would without the recording.
    Completion sending(const std::string& method, const Json& params, const std::string&,
                       Completion completion) override {
        sent.emplace_back(method, params);
        return completion;
    }
};

// One answer serves every request. Its content, "Done.", is what the saved stream must later show,
// and the stop reason without tool calls lets a specialist end after a single turn.
constexpr const char* kDone =
    R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":)"
    R"({"role":"assistant","content":"Done."},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":10,"completion_tokens":2,"total_tokens":12}})";

// Everything the window model borrows by plain pointer (queue, view, draft store, alerts) is
// declared before the model. Members are destroyed in reverse order, so the model goes first and
// its pointers stay valid until then. Keep the model last when adding members.
struct SwarmEngine : ::testing::Test {
    TempFolder temp;
    dz::testing::FakeProviderServer provider;
    MainQueue main;
    SettingsStore defaults{temp / "config"};
    std::shared_ptr<RecordingSwarmClient> client;
    std::unique_ptr<WorkspaceDraftStore> drafts;
    FakeWindowView view;
    ScriptedAlerts alerts;
    std::shared_ptr<WorkspaceWindowModel> model;

    void SetUp() override {
        // Set before the engine starts, so even its earliest request to the provider finds an
        // answer.
        provider.set_default(dz::testing::FakeAnswer::json(200, kDone));
        client = std::make_shared<RecordingSwarmClient>(
            vaveviv::testing::makeEngineClient(temp, main, defaults, provider.url("/v1")));
        drafts = std::make_unique<WorkspaceDraftStore>(temp / "workspace", temp / "drafts");
        WorkspaceWindowModel::Collaborators c;
        c.main = &main;
        c.view = &view;
        c.draftStore = drafts.get();
        model = WorkspaceWindowModel::create(temp / "workspace", client, std::move(c));
        // Given before the connection is made, so no chain can run without a presenter; with none
        // set, the panel sends nothing.
        model->swarm().setAlertPresenter(&alerts);
        client->runtime().start(temp / "workspace");
        // The worker is a real process, so the queue has to be pumped while waiting. On a timeout
        // the connection text is printed, which tells how far the start got.
        ASSERT_TRUE(main.runUntil([&] { return model->connection() == "Connected"; }, 30s))
            << model->connection();
        // The settings read on connecting.
        ASSERT_TRUE(main.runUntil([&] { return model->swarm().diriduEnabled(); }, 30s));
    }
    // Ends the client if a test left it open, then pumps the queue for up to 10 seconds so that
    // the worker process can exit before the fixture's members are destroyed.
    void TearDown() override {
        provider.release();
        if (!client->closed()) client->fail("Test over.");
        main.runUntil([&] { return !client->processRunning(); }, 10s);
    }
    // True as soon as any alert is open. An earlier alert has to be answered first, or it
    // satisfies the wait in place of the expected one.
    bool alertShown(std::chrono::seconds limit = 30s) {
        return main.runUntil([&] { return !alerts.empty(); }, limit);
    }
    // Waits for the whole text, not a part of it. A notice that already reads as expected ends the
    // wait at once, so two steps in a row need different wording to be told apart.
    bool noticeShown(const std::string& expected) {
        return main.runUntil([&] { return model->presentation().notice == expected; }, 30s);
    }
    // Searches from the newest request back. A method that was not sent gives a null value, which
    // makes a comparison with an object fail instead of crashing.
    Json lastParams(const std::string& method) const {
        for (auto it = client->sent.rbegin(); it != client->sent.rend(); ++it)
            if (it->first == method) return it->second;
        return nullptr;
    }
};

// Follows one team through the real engine: classify, review, form, report card, then status,
// chooser, stream and history. The later steps read what the earlier ones saved, so their order
// matters.
TEST_F(SwarmEngine, ATeamIsPlannedFormedAndItsRecordsFollowed) {
    model->swarm().engageSpecialists();
    alerts.type("objective", "Fix the window layout");
    alerts.answer("Engage");
    ASSERT_TRUE(alertShown()) << model->presentation().notice;
    // An assertion rather than an expectation, because the "Start Team" answer below makes sense
    // for this alert alone.
    ASSERT_EQ(alerts.current().message, "Review Specialist Plan");
    EXPECT_EQ(alerts.current().informativeText,
              "Your request\nFix the window layout\n\nFix an issue · Focused team · 2 "
              "specialists\n\nTeam plan\n1. Core Implementation Specialist — Works on the "
              "assigned part of the request.\n2. Deterministic Verification & QA Specialist — "
              "Works on the assigned part of the request.\n   Starts after: Core Implementation "
              "Specialist\n\nStarting gives specialists access to workspace tools. They may edit "
              "files or run commands. Review their activity and reports, then inspect the "
              "workspace changes.");
    alerts.answer("Start Team");
    // The reports come back once, as the conversation's card, with no notice repeating them.
    const auto reportCard = [&]() -> const vaveviv::core::TranscriptRow* {
        // Looked up afresh at each call, because rows added while the queue runs could leave a
        // stored pointer dangling.
        for (const auto& row : model->transcript().rows())
            if (row.id.ends_with("-team-reports")) return &row;
        return nullptr;
    };
    // Longer than the other waits: the second specialist starts after the first, so two agent runs
    // have to finish one after the other.
    ASSERT_TRUE(main.runUntil([&] { return reportCard() != nullptr; }, 120s))
        << model->presentation().notice;
    // Checks the opening lines and leaves the rest of the card free, since the reports follow
    // them.
    EXPECT_TRUE(reportCard()->text.starts_with("Status: Finished\nObjective: Fix the window layout"))
        << reportCard()->text;
    EXPECT_FALSE(model->presentation().notice.starts_with("Specialist formation"))
        << model->presentation().notice;
    // A lower bound: two specialists need at least one request each, and further requests do no
    // harm.
    EXPECT_GE(provider.request_count(), 2u) << "each specialist asked the provider";

    model->swarm().showFormationStatus();
    ASSERT_TRUE(alertShown());
    EXPECT_EQ(alerts.current().buttons,
              (std::vector<std::string>{"Inspect Saved Stream…", "Close"}));
    alerts.answer("Inspect Saved Stream…");
    // No waiting here: the chooser is built from the status record already received, so it is open
    // as soon as the answer returns.
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.controls().controls.at(0).items,
              (std::vector<std::string>{"Core Implementation Specialist · Completed",
                                        "Deterministic Verification & QA Specialist · Completed"}));
    // No row was selected, so the first one is used, as the title checked below confirms.
    alerts.answer("Inspect Stream");
    ASSERT_TRUE(alertShown()) << model->presentation().notice;
    EXPECT_EQ(alerts.current().message,
              "Saved Stream · Core Implementation Specialist · Completed");
    const auto& stream = alerts.current().informativeText;
    // The rest of the session's id is left unchecked; the prefix is enough to show that a child
    // session was recorded.
    EXPECT_TRUE(stream.starts_with("Session: cs-")) << stream;
    // The provider's answer stands alone between blank lines, after the session header and before
    // the closing caution, which shows that the excerpt came from the specialist's own turn.
    EXPECT_NE(stream.find("\n\nDone.\n\n"), std::string::npos) << stream;
    alerts.answer("Close");

    model->swarm().showFormationHistory();
    ASSERT_TRUE(alertShown());
    // One team was formed in this workspace, so the history has exactly one row, worded as outcome
    // and objective.
    EXPECT_EQ(alerts.controls().controls.at(0).items,
              (std::vector<std::string>{"Finished · Fix the window layout"}));
    alerts.answer("Close");
}

// Runs the chains that need no team. The notice is replaced at each step, and each wait names a
// different text, so a leftover notice can't end a wait early.
TEST_F(SwarmEngine, DeferralRecoveryAndTheFixedSettings) {
    model->swarm().toggleAgentDefer();
    ASSERT_TRUE(noticeShown("Agent work is deferred before the next turn."))
        << model->presentation().notice;
    EXPECT_TRUE(model->status().statusPresentation().line.text.ends_with(" · Deferred"))
        << model->status().statusPresentation().line.text;
    model->swarm().toggleAgentDefer();
    ASSERT_TRUE(noticeShown("Agent work resumed.")) << model->presentation().notice;
    // Read after the notice has appeared, when the reply to the resume request has been handled.
    EXPECT_FALSE(model->swarm().swarmDeferred());

    model->swarm().showCommandRecovery();
    ASSERT_TRUE(noticeShown("No unresolved command actions. Completed command receipts stay "
                            "available for replay protection; this view only lists actions that "
                            "still need an outcome."))
        << model->presentation().notice;

    model->swarm().showAgentSwarmSettings();
    ASSERT_TRUE(alertShown());
    const auto& controls = alerts.controls();
    // These switches are shown ticked but can't be changed, so both the value and the disabled
    // state are checked.
    for (const auto* id : {"criticalCompletionReview", "hierarchicalDefer", "diridu"}) {
        EXPECT_TRUE(controls.find(id)->checked) << id;
        EXPECT_FALSE(controls.find(id)->enabled) << id;
    }
    EXPECT_TRUE(controls.checked("enabled"));
    EXPECT_TRUE(controls.checked("autoDeferOnCompletionReview"));
    EXPECT_EQ(controls.selectedTitle("maxInitialReviews"), "1");
    EXPECT_EQ(controls.selectedTitle("maxCorrectivePasses"), "1");
    EXPECT_EQ(controls.selectedTitle("maxSpecialists"), "8");
    EXPECT_EQ(controls.selectedTitle("deferBoundary"), "Finish the current tool batch");
    EXPECT_EQ(controls.selectedTitle("strategy"), "Adaptive (recommended)");
    // Remembered instead of written as a constant: the point is that the refused save leaves the
    // value as it was, whichever it is.
    const bool deferEnabled = model->swarm().swarmDeferEnabled();
    // Nothing was edited, yet the save sends the complete set of values and the engine still
    // refuses it.
    alerts.answer("Save");
    ASSERT_TRUE(noticeShown("Could not save Agent Swarm settings. Swarm settings are fixed in "
                            "this version and were not changed."))
        << model->presentation().notice;
    // Shows how the dialog's titles turn into the engine's values: "Finish the current tool batch"
    // is sent as safe_boundary, "Adaptive (recommended)" as adaptive, and the title "8" as the
    // number 8.
    EXPECT_EQ(lastParams("agentSwarm.settings"),
              Json::parse(R"({"action":"set","enabled":true,"criticalCompletionReview":true,
                  "maxInitialReviews":1,"maxCorrectivePasses":1,"autoDeferOnCompletionReview":true,
                  "hierarchicalDefer":true,"deferBoundary":"safe_boundary","diridu":true,
                  "strategy":"adaptive","maxSpecialists":8})"));
    // The panel must go on showing the engine's settings after the refusal.
    EXPECT_TRUE(model->swarm().diriduEnabled());
    EXPECT_TRUE(model->swarm().criticalReviewEnabled());
    EXPECT_EQ(model->swarm().swarmDeferEnabled(), deferEnabled);
    EXPECT_EQ(model->swarm().maxSpecialists(), 8);
}

TEST_F(SwarmEngine, ACriticalReviewReachesTheProvider) {
    // Asked too early, the panel would only post a notice and send nothing, so the test waits
    // until the window allows it.
    ASSERT_TRUE(main.runUntil([&] { return model->submission().canRequestRecovery(); }, 30s));
    model->swarm().requestCriticalReview();
    const std::string marker =
        "[AGENT_SWARM_CRITICAL_REVIEW] Perform one bounded, evidence-based critical completion "
        "review";
    EXPECT_TRUE(main.runUntil(
        [&] {
            // Searches the raw request bodies. The marker holds no quotes, backslashes or line
            // breaks, so JSON escaping leaves it unchanged and a plain search finds it.
            for (const auto& request : provider.requests())
                if (request.body.find(marker) != std::string::npos) return true;
            return false;
        },
        60s))
        << model->presentation().notice;
}

} // namespace
