#pragma once
// What the ChatGPT accounts window decides, apart from drawing: the requests it sends through
// its own account client, which answers still count (a list load superseded by a newer one or
// by closing is dropped), the browser sign-in, the notices, and the page it shows, as a plain
// description the window turns into widgets. Everything runs on the main queue.

#include <cstdint>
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

// The ChatGPT web site named in the removal alert: removing an account here does not sign the
// user out there.
inline constexpr std::string_view kChatGPTWebsiteDomain = "chatgpt.com";

inline constexpr std::string_view kAccountsUnexpectedResponseText =
    "The account service returned an unexpected response. Try again.";
inline constexpr std::string_view kBrowserDidNotOpenText =
    "The browser could not open. Use Open Browser to try again.";
inline constexpr std::string_view kSignInLinkCopiedText =
    "Sign-in link copied. Paste it into any browser or profile to continue.";

struct AccountRowButton {
    enum class Kind { use, clearLimit, rename, remove };
    Kind kind = Kind::use;
    std::string title;
    std::string accessibilityLabel;
    std::string toolTip;
};

struct AccountRowView {
    std::string id;
    std::string label;
    bool active = false;
    std::string title; // the label and the plan name
    std::string status;
    bool limited = false; // drawn in the warning colour
    std::string accessibilityLabel;
    std::vector<AccountRowButton> buttons;
};

struct AccountsWindowView {
    enum class ListArea { rows, empty, spinner, nothing };
    struct Button {
        std::string title;
        std::string symbol;
        bool enabled = true;
    };

    std::string heading;
    std::string introduction;
    ListArea listArea = ListArea::nothing;
    std::string emptyText;
    std::vector<AccountRowView> rows;
    bool rowsEnabled = true;
    // The controls row: while waiting, a spinner, the two link buttons when the address is
    // known, and the cancel button; otherwise the add button and Refresh.
    bool waiting = false;
    std::vector<Button> linkButtons;
    Button cancel;
    Button add;
    Button refresh;
    bool showAutoSwitch = false;
    std::string autoSwitchTitle;
    bool autoSwitch = false;
    bool autoSwitchEnabled = true;
    std::string autoSwitchText;
    std::string summary;
    std::string notice;
};

struct AccountAlert {
    std::string message;
    std::string informativeText;
    std::string confirmTitle;
};

class ChatGPTAccountsWindowModel {
public:
    explicit ChatGPTAccountsWindowModel(std::shared_ptr<AccountService> client);
    ~ChatGPTAccountsWindowModel();
    ChatGPTAccountsWindowModel(const ChatGPTAccountsWindowModel&) = delete;
    ChatGPTAccountsWindowModel& operator=(const ChatGPTAccountsWindowModel&) = delete;

    // Set by the window.
    std::function<void()> render;
    std::function<bool(const std::string&)> openURL; // false when no browser could start
    std::function<void(const std::string&)> copyText;
    std::function<void()> postChange; // "ChatGPTAccountsDidChange" with the window as sender
    std::function<AccountTime()> now = accountTimeNow;
    AccountCalendar calendar;
    std::string websiteDomain{kChatGPTWebsiteDomain};

    // The window was shown: loads the list.
    void present();
    // "Refresh".
    void refresh();
    void addAccount();
    void cancelSignIn();
    void openBrowser();
    void copyLink();
    void switchTo(const std::string& accountId);
    void clearLimit(const std::string& accountId);
    // `label` as typed: the engine checks it.
    void rename(const std::string& accountId, const std::string& label);
    void remove(const std::string& accountId);
    void setAutoSwitch(bool enabled);
    // A change posted by someone else.
    void changedElsewhere(bool windowVisible);
    void windowWillClose();
    // Escape closes the window except during a sign-in.
    bool escapeCloses() const { return !waiting_; }

    AccountsWindowView view() const;
    AccountAlert renameAlert() const;
    AccountAlert removeAlert(const std::string& label) const;
    const ChatGPTAccount* account(const std::string& accountId) const;

    const std::optional<ChatGPTAccountList>& list() const { return list_; }
    const std::string& message() const { return message_; }
    bool loaded() const { return loaded_; }
    bool waiting() const { return waiting_; }
    bool cancelling() const { return cancelling_; }
    bool busy() const { return busy_; }
    int pendingRequests() const { return pendingRequests_; }
    std::uint64_t requestToken() const { return requestToken_; }
    const std::optional<std::string>& browserURL() const { return browserURL_; }

private:
    void perform(const std::string& method, Json params, std::string success);
    void performed(const std::string& method, std::uint64_t token, const std::string& success,
                   AccountResult result);
    void signedIn(AccountResult result);
    void browser(const std::string& url);
    void rerender();

    std::shared_ptr<AccountService> client_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<ChatGPTAccountList> list_;
    std::string message_;
    bool loaded_ = false;
    bool waiting_ = false;
    bool cancelling_ = false;
    bool busy_ = false;
    int pendingRequests_ = 0;
    std::uint64_t requestToken_ = 0;
    std::optional<std::string> browserURL_;
};

} // namespace vaveviv::core
