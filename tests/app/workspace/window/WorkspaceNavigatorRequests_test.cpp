// ctest-labels: s20
// The navigator's requests through the workspace model: the changes and runs lists reach their
// reply only while nothing newer was asked and their list is still shown; the delayed refresh
// after agent activity runs once per burst; a Git action reports its outcome and reloads the
// changes only on success.
#include <gtest/gtest.h>

#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using core::WorkspaceDestination;
using vaveviv::testing::WindowHarness;
using namespace std::chrono_literals;

struct Shown final : core::WorkspaceNavigation {
    WorkspaceDestination shown = WorkspaceDestination::changes;
    std::vector<std::string> calls;
    WorkspaceDestination destination() const override { return shown; }
    void loadChanges() override { calls.push_back("loadChanges"); }
};

struct NavigatorRequests : ::testing::Test {
    WindowHarness h;
    Shown navigation;
    std::vector<std::string> replies;
    void SetUp() override {
        h.model->collaborators().navigation = &navigation;
        h.connect();
        h.client->sent.clear();
    }
    void TearDown() override { h.model->collaborators().navigation = &h.navigation; }
    core::WorkspaceWindowModel::NavigatorReply record(std::string name) {
        return [this, name](core::WorkspaceWindowModel&, const core::RequestResult& result) {
            replies.push_back(name + (result ? " ok"
                                             : " failed: " + core::errorMessage(result.error())));
        };
    }
    std::string notice() const {
        return h.model->presentation().noticeVisible ? h.model->presentation().notice : "";
    }
};

TEST_F(NavigatorRequests, ListsSendTheirMethodsAndParameters) {
    h.model->listChanges(record("changes"));
    navigation.shown = WorkspaceDestination::sessions;
    h.model->listSessions(std::nullopt, record("first"));
    h.model->listSessions(Json{{"before", 5}}, record("later"));
    ASSERT_EQ(h.client->sent.size(), 3u);
    EXPECT_EQ(h.client->sent[0].method, "changes.list");
    EXPECT_EQ(h.client->sent[0].params, Json::object());
    EXPECT_EQ(h.client->sent[1].method, "history.list");
    EXPECT_EQ(h.client->sent[1].params, Json::object());
    EXPECT_EQ(h.client->sent[2].params, (Json{{"cursor", {{"before", 5}}}}));
    // Only the newest request's reply is shown.
    h.client->reply("changes.list", Json::object());
    h.client->reply("history.list", {{"runs", Json::array()}});
    h.client->reply("history.list", {{"runs", Json::array()}});
    EXPECT_EQ(replies, (std::vector<std::string>{"later ok"}));
}

TEST_F(NavigatorRequests, AReplyForAListNoLongerShownOrAfterAnInvalidationIsDropped) {
    h.model->listChanges(record("changes"));
    navigation.shown = WorkspaceDestination::files;
    h.client->reply("changes.list", Json::object());
    navigation.shown = WorkspaceDestination::changes;
    h.model->listChanges(record("again"));
    h.model->raiseNavigationGeneration();
    h.client->reply("changes.list", Json::object());
    EXPECT_TRUE(replies.empty());
    // A refusal inside request() takes the failure path at once.
    h.client->refusal = "Busy.";
    h.model->listChanges(record("refused"));
    EXPECT_EQ(replies, (std::vector<std::string>{"refused failed: Busy."}));
}

TEST_F(NavigatorRequests, SeveralActivitiesWithinASecondGiveOneRefresh) {
    int refreshes = 0;
    const auto due = [&](core::WorkspaceWindowModel&) { ++refreshes; };
    h.model->scheduleWorkspaceRefresh(due);
    h.main.advanceBy(400ms);
    h.model->scheduleWorkspaceRefresh(due);
    h.main.advanceBy(500ms);
    h.model->scheduleWorkspaceRefresh(due);
    EXPECT_EQ(refreshes, 0);
    h.main.advanceBy(100ms);
    EXPECT_EQ(refreshes, 1) << "one second after the first event";
    h.main.advanceBy(5s);
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(h.model->workspaceRefreshPending());
    // A later burst gets its own refresh; without a ready client it does nothing.
    h.model->scheduleWorkspaceRefresh(due);
    h.client->ready = false;
    h.main.advanceBy(1s);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(NavigatorRequests, GitActionOutcomes) {
    struct Case {
        Json reply;
        std::string notice;
        bool reloads;
    };
    const Case cases[] = {
        {{{"ok", false}, {"error", "fatal: not a repository"}}, "fatal: not a repository", false},
        {{{"ok", false}, {"error", 3}}, "Git operation failed.", false},
        {{{"ok", false}}, "Git operation failed.", false},
        {{{"ok", true}}, "Initialized Git repository.", true},
        {{{"ok", "no"}}, "Initialized Git repository.", true},
    };
    for (const auto& c : cases) {
        navigation.calls.clear();
        h.model->status().dismissNotice();
        h.model->runGitAction("git.init", Json::object(), "Initialized Git repository.", nullptr);
        EXPECT_EQ(h.client->sent.back().params, Json::object());
        h.client->reply("git.init", c.reply);
        EXPECT_EQ(notice(), c.notice) << c.reply.dump();
        EXPECT_EQ(navigation.calls.size(), c.reloads ? 1u : 0u) << c.reply.dump();
    }
    // Without a success text a success shows nothing, but still reloads.
    navigation.calls.clear();
    h.model->status().dismissNotice();
    h.model->runGitAction("git.stage", {{"paths", {"a"}}}, "", nullptr);
    h.client->reply("git.stage", {{"ok", true}});
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"loadChanges"}));
    // Nothing is sent without a ready client.
    const auto sent = h.client->sent.size();
    h.client->ready = false;
    h.model->runGitAction("git.init", Json::object(), "Initialized Git repository.", nullptr);
    EXPECT_EQ(h.client->sent.size(), sent);
}

} // namespace
