#pragma once
// The launcher's optional ChatGPT sign-in: its states, the requests it sends to the account
// service and the page each state shows.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/accounts/ChatGPTAccountsState.hpp"
#include "VavevivCodeCore/engine/AccountClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

enum class SignInButton { openBrowser, copyLink, cancel, manage, signIn, signOut, continueOn };

struct SignInButtonState {
    SignInButton kind = SignInButton::continueOn;
    std::string title;
    std::string symbol;
    bool enabled = true;
    bool accent = false;
    bool returnKey = false;
};

struct SignInPage {
    std::string title;
    std::string text;
    std::string message;
    bool spinner = false;
    std::vector<SignInButtonState> buttons;
    std::string note;
};

class LauncherSignIn {
public:
    explicit LauncherSignIn(std::shared_ptr<AccountService> service);
    ~LauncherSignIn();

    // Set by the launcher.
    std::function<bool()> canChangeAccount = [] { return true; };
    std::function<bool(const std::string&)> openLink; // false when no browser could start
    std::function<void(const std::string&)> copyText;
    std::function<void()> render; // the page changed and it is current
    std::function<void()> announceChange; // post "ChatGPTAccountsDidChange" from the launcher
    std::function<AccountTime()> now = accountTimeNow;
    AccountCalendar calendar;

    // The page became current; loads the status once unless a probe drives the launcher.
    void show(bool probeLauncherPass);
    void signIn();
    void cancelSignIn();
    void disconnect();
    void openBrowser();
    void copyLink();
    // An accounts change posted by someone else.
    void accountsChangedElsewhere();
    // "Continue to projects": ends a waiting sign-in.
    void leave();
    // A workspace opened: the launcher hides.
    void suspend();
    void windowClosed();
    void setPageCurrent(bool current) { pageCurrent_ = current; }

    SignInPage page() const;
    bool connected() const { return connected_; }
    bool waiting() const { return waiting_; }
    bool cancelling() const { return cancelling_; }
    bool disconnecting() const { return disconnecting_; }
    const std::optional<std::string>& browserURL() const { return browserURL_; }
    const std::string& message() const { return message_; }
    const std::optional<ChatGPTAccountList>& accountList() const { return accountList_; }

private:
    void browser(const std::string& link);
    void rerender();
    void takeAccounts(const Json& reply);

    std::shared_ptr<AccountService> service_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool connected_ = false;
    std::optional<ChatGPTAccountList> accountList_;
    bool waiting_ = false;
    bool cancelling_ = false;
    std::optional<std::string> browserURL_;
    std::string message_;
    bool statusLoaded_ = false;
    bool disconnecting_ = false;
    bool pageCurrent_ = false;
    bool probeLauncherPass_ = false;
};

} // namespace vaveviv::core
