// ctest-labels: s17
// The launcher's sign-in states against a scripted account service.
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/launcher/LauncherSignIn.hpp"

namespace {

using namespace vaveviv::core;

// Drives the launcher's sign-in flow against an account service that records requests and holds
// their completions until a test answers them. The fixture owns both, and replaces the link
// opener, the clipboard and the change announcement with recorders. A test calls the flow, checks
// what was sent, then releases a reply with answer() or fails everything outstanding with stop().
// The results are read back through page(), message() and the state queries. Because replies
// arrive only on demand, the states between a request and its reply can be checked.
struct ScriptedSignInAccounts : AccountService {
    std::vector<std::string> sent;
    std::deque<std::pair<std::string, std::function<void(AccountResult)>>> pending;
    std::vector<std::string> stops;
    void request(const std::string& method, Json, AccountCompletion done) override {
        sent.push_back(method);
        // The completion is stored and not run here, so the caller gets control back while its
        // request is still outstanding.
        pending.emplace_back(method, std::move(done));
    }
    void stop(const std::string& message) override {
        stops.push_back(message);
        // The list is emptied before the completions run. A completion that sends a new request
        // then adds it to a fresh list, so this loop neither fails it nor has its iterators
        // invalidated.
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& [method, done] : waiting) done(std::unexpected(message));
    }
    void answer(const std::string& method, AccountResult result) {
        // Picks the oldest request with this name and leaves the others waiting. A test can
        // therefore answer "signIn" while "status" or "cancel" is still pending.
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->first != method) continue;
            // The completion is moved out because erase destroys the pair that holds it. The erase
            // comes before the call because a completion may send another request, and growing the
            // deque would invalidate the iterator.
            auto done = std::move(it->second);
            pending.erase(it);
            done(std::move(result));
            return;
        }
        FAIL() << "no pending " << method;
    }
};

struct SignInFixture : ::testing::Test {
    // Must stay above signIn: members are built in declaration order, and signIn is constructed
    // from this pointer.
    std::shared_ptr<ScriptedSignInAccounts> service = std::make_shared<ScriptedSignInAccounts>();
    LauncherSignIn signIn{service};
    std::vector<std::string> opened;
    std::vector<std::string> copied;
    int announced = 0;
    // What the replaced link opener reports back. Set it to false before the link arrives to act
    // out a browser that fails to start.
    bool browserWorks = true;
    void SetUp() override {
        signIn.openLink = [this](const std::string& link) {
            opened.push_back(link);
            return browserWorks;
        };
        signIn.copyText = [this](const std::string& text) { copied.push_back(text); };
        signIn.announceChange = [this] { ++announced; };
    }
    // Asks for a new page on every call, so the titles reflect the state at that moment and not
    // that of a page fetched earlier.
    std::vector<std::string> buttons() const {
        std::vector<std::string> out;
        for (const auto& b : signIn.page().buttons) out.push_back(b.title);
        return out;
    }
};

TEST_F(SignInFixture, FirstRunOffersSignInHighlightedAndContinueOnReturn) {
    signIn.show(false);
    EXPECT_EQ(service->sent, std::vector<std::string>{"status"});
    service->answer("status", Json{{"accounts", Json::array()}});
    const auto page = signIn.page();
    EXPECT_EQ(page.title, "Connect ChatGPT (optional)");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Sign in with ChatGPT", "Continue to projects"}));
    EXPECT_TRUE(page.buttons[0].accent);
    EXPECT_TRUE(page.buttons[1].returnKey);
    // The status was already answered, so showing the page again sends no second request and the
    // count stays at 1.
    signIn.show(false);
    EXPECT_EQ(service->sent.size(), 1u);
}

TEST_F(SignInFixture, OneSignInAtATimeAndTheLinkCanBeOpenedAgainOrCopied) {
    signIn.show(true);
    // show(true) sends no status request, and the signIn() that follows sends only its own.
    // Without an earlier show, as in the cancel test, a "status" goes out ahead of "signIn".
    EXPECT_TRUE(service->sent.empty());
    signIn.signIn();
    signIn.signIn();
    EXPECT_EQ(service->sent, std::vector<std::string>{"signIn"});
    EXPECT_EQ(signIn.page().title, "Continue in your browser.");
    // No link has arrived yet, so there is nothing to copy and the clipboard stays untouched.
    signIn.copyLink();
    EXPECT_TRUE(copied.empty());
    browserWorks = false;
    // The service hands over the link while "signIn" is still pending. The opener runs inside this
    // call, which is why its failure shows in the message straight away.
    service->onBrowser("https://auth.example.com/authorize");
    EXPECT_EQ(opened, std::vector<std::string>{"https://auth.example.com/authorize"});
    EXPECT_EQ(signIn.message(), "The browser could not open. Use Open Browser to try again.");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Open Browser", "Copy Sign-In Link",
                                                   "Cancel sign-in", "Continue to projects"}));
    // The last button is "Continue to projects". On the first-run page it answers the Return key,
    // but not while a sign-in is waiting.
    EXPECT_FALSE(signIn.page().buttons.back().returnKey);
    signIn.copyLink();
    EXPECT_EQ(copied, std::vector<std::string>{"https://auth.example.com/authorize"});
    EXPECT_EQ(signIn.message(),
              "Sign-in link copied. Paste it into any browser or profile to continue.");
}

TEST_F(SignInFixture, CancelIsSentOnceAndTheSignInReplyEndsTheWait) {
    signIn.signIn();
    signIn.cancelSignIn();
    // The first cancel is still unanswered, so this one sends nothing and "cancel" appears once in
    // the list.
    signIn.cancelSignIn();
    EXPECT_EQ(service->sent, (std::vector<std::string>{"status", "signIn", "cancel"}));
    const auto cancel = signIn.page().buttons.front();
    EXPECT_EQ(cancel.title, "Cancelling…");
    EXPECT_FALSE(cancel.enabled);
    // The wait ends with the reply to "signIn", not with one to "cancel". Both "cancel" and
    // "status" are still pending at this point.
    service->answer("signIn", std::unexpected(std::string("Sign-in was cancelled.")));
    EXPECT_FALSE(signIn.waiting());
    EXPECT_EQ(signIn.message(), "Sign-in was cancelled.");
    // A failed sign-in announces no change, whereas a successful reply in the next test announces
    // exactly one.
    EXPECT_EQ(announced, 0);
}

TEST_F(SignInFixture, ReplyDecidesConnectionAndMessage) {
    struct Case {
        Json reply;
        bool connected;
        const char* message;
    };
    // Connection and message are decided separately. Either "saved" or a usable account connects,
    // while the message follows the model count. In the first row "saved" connects but a count of
    // 0 leaves access unconfirmed. In the third an empty account object does not connect. In the
    // last a count of 2 gives the success text with no connection.
    const Case cases[] = {
        {Json{{"saved", true}, {"accessChecked", true}, {"modelCount", 0}}, true,
         "Sign-in saved. Model access could not be confirmed; check your account or try "
         "connecting again."},
        {Json{{"accounts", Json::array({Json{{"id", "a1"},
                                             {"label", "Work"},
                                             {"active", true},
                                             {"limited", false}}})},
              {"accessChecked", true},
              {"modelCount", 4}},
         true, "Connected. Available models were retrieved."},
        {Json{{"accounts", Json::array({Json::object()})}, {"accessChecked", true}}, false,
         "Sign-in saved. Model access could not be confirmed; check your account or try "
         "connecting again."},
        {Json{{"accessChecked", true}, {"modelCount", 2}}, false,
         "Connected. Available models were retrieved."},
    };
    for (const auto& c : cases) {
        // A new service and flow for each row keep a connection made by one reply from leaking
        // into the next.
        auto fresh = std::make_shared<ScriptedSignInAccounts>();
        LauncherSignIn flow(fresh);
        int changes = 0;
        flow.announceChange = [&] { ++changes; };
        flow.signIn();
        fresh->answer("signIn", c.reply);
        EXPECT_EQ(flow.connected(), c.connected);
        EXPECT_EQ(flow.message(), c.message);
        EXPECT_EQ(flow.page().title,
                  c.connected ? "Your ChatGPT connection" : "Connect ChatGPT (optional)");
        EXPECT_EQ(changes, 1);
    }
}

TEST_F(SignInFixture, TheConnectedPageSummarisesTheSavedAccounts) {
    signIn.show(false);
    // "saved" without an account list is enough to connect, but there is no label to show, so the
    // text stays general.
    service->answer("status", Json{{"saved", true}});
    EXPECT_EQ(signIn.page().text,
              "ChatGPT is connected on this computer. Add more accounts to switch when one "
              "reaches its usage limit; model access is checked when you start work.");
    signIn.accountsChangedElsewhere();
    // Answers the second status request, the one sent by accountsChangedElsewhere(). The label is
    // shown in quotation marks and the plan "pro" is displayed as "Pro".
    service->answer("status", Json{{"accounts", Json::array({Json{{"id", "a1"},
                                                                  {"label", "Work"},
                                                                  {"planType", "pro"},
                                                                  {"active", true},
                                                                  {"limited", false}}})}});
    EXPECT_EQ(signIn.page().text,
              "Signed in as \u201CWork\u201D (Pro). Add more accounts to switch when one reaches "
              "its usage limit; model access is checked when you start work.");
}

TEST_F(SignInFixture, SignOutIsRefusedWhileWorkspacesAreOpen) {
    signIn.signIn();
    service->answer("signIn", Json{{"saved", true}});
    bool allowed = false;
    // The hook captures the flag by reference, so changing the flag later changes the answer
    // without setting the hook again.
    signIn.canChangeAccount = [&] { return allowed; };
    const auto page = signIn.page();
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Manage accounts…", "Add another account…",
                                                   "Sign out of all accounts",
                                                   "Continue to projects"}));
    EXPECT_TRUE(page.buttons[0].enabled);
    EXPECT_FALSE(page.buttons[2].enabled);
    EXPECT_EQ(page.note, "Close your workspace windows before signing out of every account.");
    signIn.disconnect();
    // The last request is still "signIn", which shows that disconnect() itself refuses and does
    // not rely on the disabled button.
    EXPECT_EQ(service->sent.back(), "signIn");
    allowed = true;
    signIn.disconnect();
    EXPECT_TRUE(signIn.disconnecting());
    // The flow counts as disconnecting until this reply. Its empty account list is what clears the
    // connection.
    service->answer("signOut", Json{{"accounts", Json::array()}});
    EXPECT_FALSE(signIn.connected());
    EXPECT_EQ(signIn.message(), "The saved connection was removed from this computer.");
}

TEST_F(SignInFixture, OpeningAWorkspaceWhileWaitingCancelsAndSaysSo) {
    signIn.signIn();
    signIn.suspend();
    // stop() fails the pending sign-in with this text, yet the message seen afterwards is the one
    // about the workspace, so suspend() has the last word.
    EXPECT_EQ(service->stops, std::vector<std::string>{"The account connection was closed."});
    EXPECT_FALSE(signIn.waiting());
    EXPECT_EQ(signIn.message(), "Sign-in was cancelled when the workspace opened. You can "
                                "connect again after closing your workspaces.");
}

TEST_F(SignInFixture, ContinueWhileWaitingStopsTheServiceAndReloadsStatusLater) {
    signIn.show(false);
    service->answer("status", Json::object());
    signIn.signIn();
    signIn.leave();
    EXPECT_FALSE(signIn.waiting());
    // Here the text given to stop() reaches the user unchanged through the failed completion,
    // unlike after suspend().
    EXPECT_EQ(signIn.message(), "The account connection was closed.");
    signIn.show(false);
    // The status had been answered before, but leaving during a wait makes the next show ask for
    // it again.
    EXPECT_EQ(service->sent.back(), "status");
}

TEST_F(SignInFixture, OutsideChangesReloadOnlyWhenShowingAndNotWaiting) {
    signIn.show(false);
    service->answer("status", Json::object());
    signIn.accountsChangedElsewhere();
    // One request came from show() and one from the outside change. The count stays at 2 below
    // because the page is no longer current.
    EXPECT_EQ(service->sent.size(), 2u);
    signIn.setPageCurrent(false);
    signIn.accountsChangedElsewhere();
    EXPECT_EQ(service->sent.size(), 2u);
}

} // namespace
