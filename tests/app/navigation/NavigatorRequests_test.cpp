// ctest-labels: s20
// The navigator's requests through the workspace model: the changes and runs lists reach their
// reply only while nothing newer was asked and their list is still shown; the delayed refresh
// after agent activity runs once per burst; a Git action reports its outcome and reloads the
// changes only on success.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/navigation/NavigatorRequests.hpp"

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

// Puts `navigation` in place of the harness's own collaborator before connecting, so everything
// the model does from then on sees the test's destination.
struct NavigatorRequests : ::testing::Test {
    WindowHarness h;
    Shown navigation;
    std::vector<std::string> replies;
    void SetUp() override {
        h.model->collaborators().navigation = &navigation;
        h.connect();
        // Drops what connecting itself sent, so the tests can count requests and index them from
        // 0.
        h.client->sent.forget();
    }
    // `navigation` is declared after `h` and is therefore destroyed before it. Putting the
    // harness's own navigation back keeps the model from holding a pointer to a dead object while
    // `h` is torn down.
    void TearDown() override { h.model->collaborators().navigation = &h.navigation; }
    // Makes a reply handler that appends one line under the given name, such as "changes ok" or
    // "refused failed: Busy.". A dropped reply leaves no line, so the contents of `replies` show
    // both which handlers ran and in what order.
    core::NavigatorRequests::NavigatorReply record(std::string name) {
        return [this, name](const core::RequestResult& result) {
            replies.push_back(name +
                              (result ? " ok" : " failed: " + core::errorMessage(result.error())));
        };
    }
    // Reads the text only while the notice is visible; a hidden notice counts as "", whatever text
    // the presentation still holds.
    std::string notice() const {
        return h.model->presentation().noticeVisible ? h.model->presentation().notice : "";
    }
};

TEST_F(NavigatorRequests, ListsSendTheirMethodsAndParameters) {
    h.model->navigatorRequests().listChanges(record("changes"));
    // The shown list changes before the history requests, so their replies match the destination.
    // The changes reply below now fails on two counts: a newer request exists and its list is
    // gone.
    navigation.shown = WorkspaceDestination::sessions;
    h.model->navigatorRequests().listSessions(std::nullopt, record("first"));
    // The caller passes the bare cursor and the request wraps it: `{"before": 5}` goes out as
    // `{"cursor": {"before": 5}}`. Without a cursor the parameters are an empty object, not null.
    h.model->navigatorRequests().listSessions(Json{{"before", 5}}, record("later"));
    ASSERT_EQ(h.client->sent.size(), 3u);
    EXPECT_EQ(h.client->sent[0].method, "changes.list");
    EXPECT_EQ(h.client->sent[0].params, Json::object());
    EXPECT_EQ(h.client->sent[1].method, "history.list");
    EXPECT_EQ(h.client->sent[1].params, Json::object());
    EXPECT_EQ(h.client->sent[2].params, (Json{{"cursor", {{"before", 5}}}}));
    // Only the newest request's reply is shown.
    h.client->reply("changes.list", Json::object());
    h.client->reply("history.list", {{"runs", Json::array()}});
    // Two history requests are waiting, so two replies are given. Both were sent for the shown
    // list, which leaves their age as the one difference between them.
    h.client->reply("history.list", {{"runs", Json::array()}});
    EXPECT_EQ(replies, (std::vector<std::string>{"later ok"}));
}

TEST_F(NavigatorRequests, AReplyForAListNoLongerShownOrAfterAnInvalidationIsDropped) {
    h.model->navigatorRequests().listChanges(record("changes"));
    navigation.shown = WorkspaceDestination::files;
    h.client->reply("changes.list", Json::object());
    // Going back to the changes list before asking again leaves the raised generation as the sole
    // reason for the second reply to be dropped.
    navigation.shown = WorkspaceDestination::changes;
    h.model->navigatorRequests().listChanges(record("again"));
    h.model->navigatorRequests().raiseNavigationGeneration();
    h.client->reply("changes.list", Json::object());
    EXPECT_TRUE(replies.empty());
    // A refusal inside request() takes the failure path at once.
    h.client->refusal = "Busy.";
    // No reply is given here: the handler has already run when `listChanges` returns. The
    // generation raised above does not hold this request back, since it is sent under the new one.
    h.model->navigatorRequests().listChanges(record("refused"));
    EXPECT_EQ(replies, (std::vector<std::string>{"refused failed: Busy."}));
}

// The delay counts from the first activity and later ones do not restart it. Activities at 0, 400
// and 900 ms give one refresh at 1000 ms; a restarting timer would wait until 1900 ms, and under
// steady activity it might never run.
TEST_F(NavigatorRequests, SeveralActivitiesWithinASecondGiveOneRefresh) {
    int refreshes = 0;
    const auto due = [&] { ++refreshes; };
    h.model->navigatorRequests().scheduleWorkspaceRefresh(due);
    h.main.advanceBy(400ms);
    h.model->navigatorRequests().scheduleWorkspaceRefresh(due);
    h.main.advanceBy(500ms);
    h.model->navigatorRequests().scheduleWorkspaceRefresh(due);
    EXPECT_EQ(refreshes, 0);
    h.main.advanceBy(100ms);
    EXPECT_EQ(refreshes, 1) << "one second after the first event";
    // Long enough for a refresh queued by the second or third activity to show up, if either had
    // started a timer of its own.
    h.main.advanceBy(5s);
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(h.model->navigatorRequests().workspaceRefreshPending());
    // A later burst gets its own refresh; without a ready client it does nothing.
    h.model->navigatorRequests().scheduleWorkspaceRefresh(due);
    h.client->ready = false;
    // Readiness counts when the delay ends, not when the refresh is scheduled: the client was
    // still ready at the time of the call.
    h.main.advanceBy(1s);
    EXPECT_EQ(refreshes, 1);
}

// Only a literal `false` in `ok` is a failure among these replies; the string "no" passes as
// success. The engine's `error` is shown when it is a string, while a number or a missing field
// gives the general text.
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
        // The notice outlives the action that raised it, so it is cleared first. Otherwise two
        // neighbouring cases with the same text could pass on the earlier one's notice.
        h.model->status().dismissNotice();
        h.model->inspector().runGitAction("git.init", Json::object(), "Initialized Git repository.",
                                          nullptr);
        EXPECT_EQ(h.client->sent.back().params, Json::object());
        h.client->reply("git.init", c.reply);
        EXPECT_EQ(notice(), c.notice) << c.reply.dump();
        // A reload is seen as one `loadChanges` call on the navigation, so a failed action must
        // leave the list of calls empty.
        EXPECT_EQ(navigation.calls.size(), c.reloads ? 1u : 0u) << c.reply.dump();
    }
    // Without a success text a success shows nothing, but still reloads.
    navigation.calls.clear();
    h.model->status().dismissNotice();
    h.model->inspector().runGitAction("git.stage", {{"paths", {"a"}}}, "", nullptr);
    h.client->reply("git.stage", {{"ok", true}});
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"loadChanges"}));
    // Nothing is sent without a ready client.
    const auto sent = h.client->sent.size();
    h.client->ready = false;
    h.model->inspector().runGitAction("git.init", Json::object(), "Initialized Git repository.",
                                      nullptr);
    // Compared with the count taken before the call, because `sent` still holds the requests of
    // all the cases above.
    EXPECT_EQ(h.client->sent.size(), sent);
}

// --- The navigator's requests alone, in a fake window ----------------------------------------

class NavigatorAloneHost final : public core::NavigatorRequestsHost,
                                 public core::Closing,
                                 public core::RequestIds {
public:
    // The flags are plain fields read at each call, so a case can change the window's state
    // between sending a request and its reply.
    bool isClosing = false;
    bool isDisposed = false;
    Shown nav;
    std::vector<bool> browsing; // the Changes tab asked, per call

    bool closing() const override { return isClosing; }
    bool disposed() const override { return isDisposed; }
    // The same id every time is enough here, as the fake client's replies are matched by method
    // name.
    std::string newRequestId() const override { return "request"; }
    core::WorkspaceNavigation& navigation() override { return nav; }
    void browseTaskContext(bool changesTab) override { browsing.push_back(changesTab); }
};

// `NavigatorRequests` with nothing else of the window around it. One host object fills all three
// interface parameters. `main` and `host` are declared before `requests`, which refers to them, so
// they are built first and destroyed last.
struct NavigatorAloneRig {
    core::MainQueue main{core::MainQueue::Time::simulated};
    NavigatorAloneHost host;
    std::shared_ptr<vaveviv::testing::FakeWorkspaceClient> client =
        std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    std::shared_ptr<core::NavigatorRequests> requests =
        std::make_shared<core::NavigatorRequests>(&main, host, host, host);
    NavigatorAloneRig() {
        client->ready = true;
        requests->bind(client, 1);
    }
};

// Each case changes one condition between sending and reply, so a handler that still runs points
// at the single check that failed. The first case changes nothing and proves that the reply would
// otherwise arrive.
TEST(NavigatorRequestsAlone, AListReplyActsOnlyWhileEverythingItWasSentUnderStands) {
    struct Case {
        const char* name;
        std::function<void(NavigatorAloneRig&)> meanwhile;
        bool handled;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](NavigatorAloneRig&) {}, true},
        {"another client bound",
         [](NavigatorAloneRig& t) {
             // Binds a different client while the first still has the request open. `t.client`
             // remains the old one, so the reply below comes from a client that is no longer
             // bound.
             t.requests->bind(std::make_shared<vaveviv::testing::FakeWorkspaceClient>(), 2);
         },
         false},
        {"the window is closing", [](NavigatorAloneRig& t) { t.host.isClosing = true; }, false},
        {"the window was torn down", [](NavigatorAloneRig& t) { t.host.isDisposed = true; }, false},
        {"the window detached it", [](NavigatorAloneRig& t) { t.requests->detach(); }, false},
        {"another list is shown",
         [](NavigatorAloneRig& t) { t.host.nav.shown = WorkspaceDestination::files; }, false},
        {"a newer generation",
         [](NavigatorAloneRig& t) { t.requests->raiseNavigationGeneration(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, since closing, detaching or a raised generation would carry over
        // into the next one.
        NavigatorAloneRig t;
        int handled = 0;
        t.requests->listChanges([&](const core::RequestResult&) { ++handled; });
        c.meanwhile(t);
        // Asserting that the fake had a request to answer keeps the test honest: without it, a
        // request that was never sent would also give zero handled replies.
        ASSERT_TRUE(t.client->reply("changes.list", Json::object()));
        EXPECT_EQ(handled, c.handled ? 1 : 0);
    }
}

// The conditions are looked at when the delay ends. Every case schedules in a healthy window and
// breaks one condition afterwards, so a check made only at scheduling time would fail here.
TEST(NavigatorRequestsAlone, TheDelayedRefreshRunsOnlyWhileTheWindowStands) {
    struct Case {
        const char* name;
        std::function<void(NavigatorAloneRig&)> meanwhile;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](NavigatorAloneRig&) {}, true},
        {"the window is closing", [](NavigatorAloneRig& t) { t.host.isClosing = true; }, false},
        {"the window was torn down", [](NavigatorAloneRig& t) { t.host.isDisposed = true; }, false},
        {"the window detached it", [](NavigatorAloneRig& t) { t.requests->detach(); }, false},
        {"the client is not ready", [](NavigatorAloneRig& t) { t.client->ready = false; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NavigatorAloneRig t;
        int runs = 0;
        t.requests->scheduleWorkspaceRefresh([&] { ++runs; });
        c.meanwhile(t);
        // Advances by exactly the delay, so the refresh must be due at that moment and not a tick
        // later.
        t.main.advanceBy(core::NavigatorRequests::kWorkspaceRefreshDelay);
        EXPECT_EQ(runs, c.runs ? 1 : 0);
        // The pending mark must clear even when the refresh was skipped. If it stayed set, later
        // activity would be taken for part of the same burst and never start a new delay.
        EXPECT_FALSE(t.requests->workspaceRefreshPending());
    }
}

// The flag is handed on unchanged, one host call per request, in the order asked.
TEST(NavigatorRequestsAlone, BrowsingADestinationAsksTheWindowForItsLayout) {
    NavigatorAloneRig t;
    t.requests->enterNavigatorBrowsing(true);
    t.requests->enterNavigatorBrowsing(false);
    EXPECT_EQ(t.host.browsing, (std::vector<bool>{true, false}));
}

} // namespace
