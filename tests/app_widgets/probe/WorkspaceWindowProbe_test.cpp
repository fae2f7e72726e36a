// ctest-labels: s18
// The workspace window's side of the integration probe over a fake client: every step name the
// probe may send has a handler, the conversation steps act on the list and the current
// conversation, the evidence steps open the first link of their kind, and the layout report
// lists the evidence as records and tells whether a force stop is offered; and the conditions
// an "await:" step waits for.
#include <algorithm>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QPointer>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "WidgetTestSupport.hpp"
#include "WindowServices.hpp"
#include "workspace/window/WorkspaceWindowModelTestAccess.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "WindowFixture.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::runRecord;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;

struct WorkspaceProbe : vaveviv::testing::WindowFixture {
    void SetUp() override { build().folder(temp.path()).size(1400, 880).shown().open(); }
    void TearDown() override {
        for (auto* box : window->findChildren<QMessageBox*>()) box->done(0);
        WindowFixture::TearDown();
    }
    void connectWith(Json runs = Json::array()) {
        client->capabilityNames = {"conversations", "conversation-delete-v1", "run-details",
                                   "walkthrough-v1", "conversation-context-v1"};
        client->connect();
        client->event({{"kind", "snapshot"},
                       {"payload", {{"conversation", "c1"}, {"runs", std::move(runs)}}}});
        ASSERT_TRUE(client->reply(
            "conversation.list",
            {{"conversations",
              {{{"id", "c1"}, {"title", "Current"}, {"updatedAt", 3}},
               {{"id", "c2"}, {"title", "Middle"}, {"updatedAt", 2}},
               {{"id", "c3"}, {"title", "Oldest"}, {"updatedAt", 1}}}}}));
    }
    const FakeWorkspaceClient::Sent* last(const std::string& method) const {
        return client->lastSent(method);
    }
    QMessageBox* sheet() const {
        for (auto* box : window->findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly))
            if (box->isVisible()) return box;
        return nullptr;
    }
};

TEST_F(WorkspaceProbe, EveryStepNameHasAHandler) {
    connectWith();
    // Every name the probe's configurations may hold, table by table; a step whose target is
    // not there (no picker, no checkpoint window, no sheet) is still known and does nothing.
    const std::vector<std::string> steps = {
        // Prefixed steps, each with a rest.
        "memory", "memory:new", "related:run", "reasoning:high", "model-draft:gpt",
        "model-search:gpt", "model-select:gpt", "palette-search:term", "quick-open:fixture.txt",
        "walkthrough-issues",
        // Panels, surfaces and child windows.
        "context", "context-empty", "walkthrough", "project", "models", "models-reopen",
        "models-close", "palette", "palette-close", "queue", "approval", "approval-wide",
        "approval-light", "approval-dark", "approval-close", "task-context",
        "conversation-sidebar", "quick-open", "quick-open-select", "quick-open-select-compact",
        "quick-open-close", "quick-open-focus", "conversation", "context-close-memory",
        // Inspection, saved state, code check and evidence.
        "back", "context-history-back", "forward", "find", "context-history-find",
        "context-history-next", "context-history-previous", "context-reload",
        "context-history-reload", "saved-state-reload", "dazazod-reload", "context-history",
        "context-memory", "context-saved-state", "saved-state-open", "dazazod-open",
        "context-history-empty", "saved-state", "saved-state-empty", "dazazod", "dazazod-review",
        "output", "sessions", "run-output",
        // Files and source control.
        "context-files", "files", "code", "compact-code", "dazazod-file", "missing-file",
        "changes",
        // Checkpoints.
        "checkpoints", "checkpoints-compact", "checkpoints-after-restore", "checkpoint-review",
        "checkpoint-review-compact", "checkpoint-flag", "checkpoint-flagged", "checkpoint-safety",
        "checkpoint-search", "checkpoint-search-empty", "checkpoint-all", "checkpoint-restore",
        "checkpoint-close", "checkpoint-link-before", "checkpoint-link-after",
        "checkpoint-link-before:2", "checkpoint-review-selected",
        // Project run.
        "project-start", "project-stop", "project-automatic", "project-repair",
        "project-view-repair", "project-details", "project-configure", "project-draft",
        "project-refresh", "project-configure-scroll", "project-configure-save",
        // Conversations.
        "conversation-new", "new-conversation", "previous-conversation",
        "conversation-delete-sheet", "conversation-delete-sheet-compact",
        "conversation-delete-cancel", "conversation-delete-cancel-compact",
        "conversation-delete-confirm",
        // Models (the connection steps come last, below).
        "models-refresh", "models-refresh-retry", "models-claude", "models-openrouter",
        "models-cline", "models-cline-pass", "models-nous", "models-nous-research",
        "models-opencode", "models-apple-playground", "models-local", "models-playground",
        "models-openai",
        // Composer and transcript.
        "draft", "draft-light", "clear-draft", "clear-draft-light", "expanded", "expanded-light",
        "collapsed", "collapsed-light", "queue-edit",
        // Window geometry and appearance.
        "wide", "narrow", "dark", "light",
        // The connection: dropped, then renewed.
        "models-disconnect", "models-reconnect"};
    for (const auto& step : steps) EXPECT_TRUE(window->navigateProbe(step)) << step;
    EXPECT_FALSE(window->navigateProbe("no-such-step"));
    EXPECT_FALSE(window->navigateProbe("models-anthropic")) << "a provider the probe never names";
}

TEST_F(WorkspaceProbe, ConversationStepsUseTheListAndTheCurrentConversation) {
    connectWith();
    // The list is newest first: going back means its last entry.
    window->navigateProbe("previous-conversation");
    const auto* select = last("conversation.select");
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->params.value("id", std::string()), "c3") << select->params.dump();
}

TEST_F(WorkspaceProbe, TheDeleteSheetStepAsksAboutTheCurrentConversation) {
    connectWith();
    window->navigateProbe("conversation-delete-sheet-compact");
    ASSERT_TRUE(waitFor([&] { return sheet() != nullptr; }));
    EXPECT_TRUE(sheet()->informativeText().startsWith(QString::fromUtf8("\u201CCurrent\u201D")))
        << sheet()->informativeText().toStdString();
    window->navigateProbe("conversation-delete-cancel-compact");
    EXPECT_TRUE(waitFor([&] { return sheet() == nullptr; }));
    EXPECT_EQ(last("conversation.delete"), nullptr);
}

TEST_F(WorkspaceProbe, EvidenceStepsOpenTheFirstRunOrLinkOfTheirKind) {
    connectWith(Json::array({runRecord("r1", "cancelled"), runRecord("r2", "complete"),
                             runRecord("r3", "complete")}));
    window->navigateProbe("run-output");
    auto* read = last("history.read");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->params, (Json{{"run", "r2"}}));
    ASSERT_TRUE(client->reply(
        "history.read",
        {{"run", {{"state", "completed"}, {"text", "Do it"}}},
         {"related", Json::array({{{"kind", "activity"}, {"id", "a"}, {"label", "Step"}},
                                  {{"kind", "run"}, {"id", "r0"}, {"label", "Earlier"}},
                                  {{"kind", "run"}, {"id", "r9"}, {"label", "Later"}}})}}));
    EXPECT_EQ(window->probeLayout()["relatedEvidence"],
              Json::array({{{"kind", "activity"}, {"id", "a"}, {"label", "Step"}},
                           {{"kind", "run"}, {"id", "r0"}, {"label", "Earlier"}},
                           {{"kind", "run"}, {"id", "r9"}, {"label", "Later"}}}));

    const auto before = client->sent.size();
    window->navigateProbe("related:checkpoint");
    EXPECT_EQ(client->sent.size(), before) << "no checkpoint link: nothing changes";
    window->navigateProbe("related:run");
    read = last("history.read");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->params, (Json{{"run", "r0"}})) << "the first run link, not the last";

    window->navigateProbe("sessions");
    read = last("history.read");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->params, (Json{{"run", "r1"}})) << "the first cancelled run";
}

TEST_F(WorkspaceProbe, TheLayoutTellsWhetherAForceStopIsOffered) {
    connectWith();
    EXPECT_EQ(window->probeLayout()["forceStopAvailable"], false);
    core::WorkspaceWindowModelTestAccess::setForceAvailable(window->model(), true);
    EXPECT_EQ(window->probeLayout()["forceStopAvailable"], true);
}

// The conditions an "await:" step holds the pass for, read from the window's own state.
TEST_F(WorkspaceProbe, AwaitConditionsFollowTheConnectionAndTheRuns) {
    const auto holds = [&](const char* condition) { return window->probeConditionHolds(condition); };
    EXPECT_FALSE(holds("connected"));
    EXPECT_FALSE(holds("idle"));
    connectWith(Json::array({runRecord("r1", "running")}));
    EXPECT_TRUE(holds("connected"));
    EXPECT_TRUE(holds("running"));
    EXPECT_FALSE(holds("idle"));
    EXPECT_FALSE(holds("disconnected"));
    client->event({{"kind", "snapshot"},
                   {"payload", {{"conversation", "c1"}, {"runs", {runRecord("r1", "completed")}}}}});
    EXPECT_FALSE(holds("running"));
    EXPECT_TRUE(holds("idle"));
    // No browser is open, and a name the window does not know never holds.
    EXPECT_FALSE(holds("checkpoint-selected"));
    EXPECT_FALSE(holds("checkpoint-reviewing"));
    EXPECT_FALSE(holds("no-such-condition"));
    client->running = false;
    client->fail("Disconnected · Connection closed.");
    EXPECT_TRUE(holds("disconnected"));
    EXPECT_FALSE(holds("connected"));
}

} // namespace
