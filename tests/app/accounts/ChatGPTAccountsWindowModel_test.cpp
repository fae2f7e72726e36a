// ctest-labels: s21
// The accounts window's decisions against a scripted account service: busy state, superseded
// list loads, the sign-in and its notices, row actions, outside changes and closing.
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/accounts/ChatGPTAccountsWindowModel.hpp"
#include "RecordingRequests.hpp"

namespace {

using namespace vaveviv::core;

// Keeps two records: `methods` logs each request for good, while `pending` holds just those still
// waiting, because answered ones are dropped. Nothing is answered inside `request`, so a test can
// look at the model between a request and its answer.
struct ScriptedAccounts : AccountService {
    vaveviv::testing::RecordingRequests<vaveviv::testing::MethodRequest, AccountResult> pending{
        vaveviv::testing::Answered::dropped};
    std::vector<std::string> methods;
    std::vector<std::string> stops;
    void request(const std::string& method, Json params, AccountCompletion done) override {
        methods.push_back(method);
        pending.send({method, std::move(params)}, std::move(done));
    }
    // Fails what waits now; what those failures send waits on.
    void stop(const std::string& message) override {
        stops.push_back(message);
        // The number of rounds is fixed before the first failure. Each `fail` removes the front
        // request before running its completion, so the next round meets the next one. With two
        // waiting, a request sent by the first completion joins the back and is still pending
        // after both rounds. This depends on `Answered::dropped`: a kept request would stay at the
        // front.
        for (auto waiting = pending.size(); waiting > 0; --waiting)
            pending.fail(&pending.front(), message);
    }
    // Answers the oldest pending request of `method`.
    void answer(const std::string& method, AccountResult result) {
        // Without this failure, an answer to a method the model never requested would pass
        // unnoticed.
        if (!pending.answer(method, std::move(result))) ADD_FAILURE() << "no pending " << method;
    }
};

Json listedAccount(const std::string& id, const std::string& label, bool active = false) {
    return Json{{"id", id}, {"label", label}, {"active", active}, {"limited", false}};
}

Json threeAccounts() {
    auto work = listedAccount("w", "Work", true);
    work["planType"] = "plus";
    auto home = listedAccount("h", "Home");
    home["limited"] = true;
    // Two hours after the fixture's clock, in milliseconds: `time` starts at 1e9 seconds. Change
    // both together, or the expected "back in 2h" no longer holds.
    home["limitedUntil"] = 1'000'000'000'000.0 + 7'200'000;
    return Json{{"accounts", {work, home, listedAccount("s", "Spare")}}, {"autoSwitch", true}};
}

// `service` must stay declared before `model`, since members are initialised in that order and the
// model is built from it.
struct AccountsModelFixture : ::testing::Test {
    std::shared_ptr<ScriptedAccounts> service = std::make_shared<ScriptedAccounts>();
    ChatGPTAccountsWindowModel model{service};
    std::vector<std::string> opened;
    int posts = 0;
    int renders = 0;
    AccountTime time = 1'000'000'000; // 2001-09-09 01:46:40 UTC

    void SetUp() override {
        model.openURL = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        model.postChange = [this] { ++posts; };
        model.render = [this] { ++renders; };
        // The model asks for the time through this callback, so a test moves the clock by changing
        // `time`.
        model.now = [this] { return time; };
        model.calendar = {"UTC"};
    }
    // Leaves the model idle with Work active, Home limited and Spare ready. It also uses up one
    // post, which a test that counts posts afterwards has to include.
    void loaded() {
        model.present();
        service->answer("accounts", threeAccounts());
    }
};

TEST_F(AccountsModelFixture, FirstLoadShowsASpinnerThenTheFailureAndNoList) {
    model.present();
    EXPECT_EQ(model.view().listArea, AccountsWindowView::ListArea::spinner);
    EXPECT_TRUE(model.busy());
    EXPECT_FALSE(model.view().add.enabled);
    service->answer("accounts", std::unexpected(std::string(kAccountServiceMissingText)));
    const auto view = model.view();
    // The spinner stands for a first load in progress. Once that has failed there is neither a
    // list nor a wait, so the area is empty and the notice carries the reason.
    EXPECT_EQ(view.listArea, AccountsWindowView::ListArea::nothing);
    EXPECT_EQ(view.notice, kAccountServiceMissingText);
    EXPECT_EQ(view.add.title, "Sign in with ChatGPT");
    EXPECT_TRUE(view.add.enabled);
    // A failed load changes nothing for others to pick up, so it is not announced.
    EXPECT_EQ(posts, 0);
}

TEST_F(AccountsModelFixture, ListRowsSummaryAndAutomaticSwitching) {
    loaded();
    EXPECT_EQ(posts, 1) << "a successful list is announced";
    const auto view = model.view();
    ASSERT_EQ(view.rows.size(), 3U);
    EXPECT_EQ(view.rows[0].title, "Work  \u00B7  Plus");
    EXPECT_EQ(view.rows[0].status, "Active · Ready");
    EXPECT_EQ(view.rows[0].accessibilityLabel, "Work, Ready, active");
    // The clock starts at 01:46:40 UTC, so two hours later reads 3:46 AM.
    EXPECT_EQ(view.rows[1].status, "Usage limit · back in 2h (3:46 AM)");
    EXPECT_TRUE(view.rows[1].limited);
    std::vector<std::string> titles;
    for (const auto& button : view.rows[1].buttons) titles.push_back(button.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Use this account", "Clear limit", "Rename…",
                                                "Remove…"}));
    EXPECT_EQ(view.rows[1].buttons[0].accessibilityLabel, "Switch to Home");
    EXPECT_EQ(view.rows[0].buttons.size(), 2U) << "the active account has no switch button";
    EXPECT_EQ(view.add.title, "Add another account…");
    EXPECT_EQ(view.summary,
              "Signed in as \u201CWork\u201D (Plus). 3 accounts saved, 1 other ready.");
    EXPECT_TRUE(view.autoSwitch);
    EXPECT_EQ(view.autoSwitchText,
              "Work continues on the next ready account, and the switch is shown in the "
              "conversation.");

    // The clock alone turns a passed limit into Ready and drops its Clear limit button.
    const auto requests = service->methods.size();
    // Lands exactly on the end of Home's limit. The view is worked out from the clock at each
    // call, so the row changes with no new request, which the unchanged count below confirms.
    time += 7200;
    const auto later = model.view();
    EXPECT_EQ(later.rows[1].status, "Ready");
    EXPECT_FALSE(later.rows[1].limited);
    EXPECT_EQ(later.rows[1].buttons.size(), 3U);
    EXPECT_EQ(service->methods.size(), requests);
}

TEST_F(AccountsModelFixture, ASupersededListLoadIsIgnoredAndBusyLastsUntilBothAnswer) {
    model.present();
    model.present();
    EXPECT_EQ(model.pendingRequests(), 2);
    // The oldest request is answered first, so this failure belongs to the first `present`, which
    // the second has replaced. Its text must not show, yet the model stays busy for the newer
    // load.
    service->answer("accounts", std::unexpected(std::string("old failure")));
    EXPECT_TRUE(model.busy());
    EXPECT_EQ(model.message(), "");
    // `loaded` is already true though the only answer so far was a failure, so it does not prove
    // that a list is held.
    EXPECT_TRUE(model.loaded());
    service->answer("accounts", threeAccounts());
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.list()->accounts.size(), 3U);
}

TEST_F(AccountsModelFixture, RowActionsSendTheAccountAndShowTheirNotices) {
    loaded();
    const struct {
        std::function<void()> act;
        std::string method;
        Json params;
        std::string notice;
    } cases[] = {
        {[&] { model.switchTo("s"); }, "switch", Json{{"account", "s"}},
         "Switched to \u201CSpare\u201D. Running workspaces use it from their next request."},
        {[&] { model.clearLimit("h"); }, "clearLimit", Json{{"account", "h"}},
         "Cleared the recorded limit for \u201CHome\u201D."},
        {[&] { model.rename("h", " Büro "); }, "rename",
         Json{{"account", "h"}, {"label", " Büro "}}, ""},
        {[&] { model.remove("s"); }, "remove", Json{{"account", "s"}},
         "Removed \u201CSpare\u201D."},
        {[&] { model.setAutoSwitch(false); }, "setAuto", Json{{"enabled", false}},
         "Automatic switching is off."},
    };
    // Each answer brings back the same three accounts, Spare included after its removal, so the
    // cases do not depend on each other. Rename expects an empty message right after another
    // action's notice, which shows that the old notice is cleared. Its label is sent as typed,
    // spaces included.
    for (const auto& c : cases) {
        c.act();
        // Has to stop the test here, because `back` on an empty sequence is undefined.
        ASSERT_FALSE(service->pending.empty()) << c.method;
        EXPECT_EQ(service->pending.back().method, c.method);
        EXPECT_EQ(service->pending.back().params, c.params);
        // A second action while busy is dropped; a list load is not.
        model.switchTo("h");
        EXPECT_EQ(service->pending.size(), 1U) << c.method;
        service->answer(c.method, threeAccounts());
        EXPECT_EQ(model.message(), c.notice) << c.method;
    }
    model.setAutoSwitch(true);
    // The request itself succeeds but its body does not parse as an account list, so the model
    // reports it and keeps what it had.
    service->answer("setAuto", Json{{"accounts", "not a list"}});
    EXPECT_EQ(model.message(), kAccountsUnexpectedResponseText);
    EXPECT_EQ(model.list()->accounts.size(), 3U) << "the old list stays";
}

TEST_F(AccountsModelFixture, SignInNoticesFollowTheAnswer) {
    const struct {
        Json answer;
        std::string notice;
    } cases[] = {
        {Json{{"account", {{"label", "Work"}}}}, "Added \u201CWork\u201D and made it active."},
        {Json{{"account", {{"label", "Work"}}}, {"created", true}},
         "Added \u201CWork\u201D and made it active."},
        {Json{{"account", {{"label", "Work"}}}, {"created", false}},
         "Refreshed \u201CWork\u201D."},
        {Json::object(), "Signed in."},
        {Json{{"account", {{"label", 7}}}}, "Signed in."},
        {Json{{"accessChecked", false}},
         "Signed in. Model access could not be confirmed; check the account or try again."},
        {Json{{"account", {{"label", "Work"}}}, {"created", false}, {"accessChecked", false}},
         "Refreshed \u201CWork\u201D. Model access could not be confirmed; check the account or "
         "try again."},
    };
    // A missing `created` counts as true, and a label that is not text is treated as absent. The
    // doubt about model access is appended to whichever notice applies.
    for (const auto& c : cases) {
        model.addAccount();
        // The second call must send nothing while the first sign-in waits; the count of "signIn"
        // after the loop proves it.
        model.addAccount();
        EXPECT_TRUE(model.waiting());
        EXPECT_EQ(model.view().introduction,
                  "Continue in your browser. You can cancel and try again at any time.");
        EXPECT_FALSE(model.busy()) << "rows stay usable during a sign-in";
        service->answer("signIn", c.answer);
        EXPECT_FALSE(model.waiting());
        EXPECT_EQ(model.message(), c.notice);
    }
    // No list load is answered in this test, so the posts come from the sign-ins alone, one for
    // each.
    EXPECT_EQ(posts, static_cast<int>(std::size(cases)));
    EXPECT_EQ(std::ranges::count(service->methods, "signIn"), std::ssize(cases));
}

TEST_F(AccountsModelFixture, TheBrowserStepCancelAndCopy) {
    std::vector<std::string> copied;
    model.copyText = [&](const std::string& text) { copied.push_back(text); };
    model.addAccount();
    EXPECT_TRUE(model.view().linkButtons.empty());
    // Plays the service's part: the address reaches the model through this callback while "signIn"
    // is still unanswered. The link buttons exist only from then on.
    service->onBrowser("https://auth.openai.com/oauth/authorize?state=1");
    EXPECT_EQ(opened.size(), 1U);
    ASSERT_EQ(model.view().linkButtons.size(), 2U);
    model.copyLink();
    EXPECT_EQ(copied, opened);
    EXPECT_EQ(model.message(), kSignInLinkCopiedText);
    model.cancelSignIn();
    // A repeated cancel is ignored, so one "cancel" request goes out.
    model.cancelSignIn();
    EXPECT_EQ(std::ranges::count(service->methods, "cancel"), 1);
    EXPECT_EQ(model.view().cancel.title, "Cancelling…");
    EXPECT_FALSE(model.view().cancel.enabled);
    EXPECT_FALSE(model.escapeCloses());
    // The answer to "cancel" is only a receipt. The sign-in ends with its own failure, whose text
    // becomes the notice.
    service->answer("cancel", Json::object());
    service->answer("signIn", std::unexpected(std::string("ChatGPT sign-in was cancelled.")));
    EXPECT_EQ(model.message(), "ChatGPT sign-in was cancelled.");
    EXPECT_TRUE(model.escapeCloses());
    EXPECT_EQ(posts, 0);

    model.openURL = [](const std::string&) { return false; };
    model.addAccount();
    service->onBrowser("https://auth.openai.com/oauth/authorize");
    EXPECT_EQ(model.message(), kBrowserDidNotOpenText);
}

TEST_F(AccountsModelFixture, OutsideChangesReloadOnlyAVisibleWindowThatIsNotSigningIn) {
    model.changedElsewhere(false);
    EXPECT_TRUE(service->methods.empty());
    model.changedElsewhere(true);
    EXPECT_EQ(service->methods, std::vector<std::string>{"accounts"});
    // Answering the load leaves the model idle, so the reload skipped below is due to the sign-in
    // alone.
    service->answer("accounts", threeAccounts());
    model.addAccount();
    model.changedElsewhere(true);
    EXPECT_EQ(service->methods, (std::vector<std::string>{"accounts", "signIn"}));
}

TEST_F(AccountsModelFixture, ClosingFailsTheSignInAndIgnoresOutstandingLoads) {
    loaded();
    model.addAccount();
    // Now two requests wait, the sign-in and then a list load. Closing makes the service fail both
    // with the same text, but just the sign-in may show it.
    model.present();
    model.windowWillClose();
    EXPECT_EQ(service->stops, std::vector<std::string>{"The account connection was closed."});
    EXPECT_EQ(model.message(), "The account connection was closed.");
    EXPECT_FALSE(model.waiting());
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.pendingRequests(), 0);
    EXPECT_EQ(model.list()->accounts.size(), 3U) << "the list stays for the next opening";

    // Here a list load is all that waits, so the empty message confirms that the text above came
    // from the sign-in.
    auto fresh = std::make_shared<ScriptedAccounts>();
    ChatGPTAccountsWindowModel second(fresh);
    second.present();
    second.windowWillClose();
    EXPECT_EQ(second.message(), "") << "a superseded list load shows nothing";
}

TEST_F(AccountsModelFixture, RemovalAlertNamesTheAccountAndTheWebSite) {
    // Takes the label to show, not the account's id, and works before any list has been loaded.
    const auto alert = model.removeAlert("Work");
    EXPECT_EQ(alert.message, "Remove \u201CWork\u201D?");
    EXPECT_EQ(alert.informativeText,
              "This forgets the sign-in on this computer. It does not sign you out of "
              "chatgpt.com, and you can add the account again at any time.");
    EXPECT_EQ(model.renameAlert().informativeText,
              "Choose a name that helps you recognise this account.");
}

} // namespace
