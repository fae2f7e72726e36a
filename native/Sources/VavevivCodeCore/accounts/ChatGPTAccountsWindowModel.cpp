/*
 * Runs the accounts window's requests and describes the resulting page. List loads and account
 * changes share one path, which counts pending requests, numbers them and adopts the list in the
 * reply; browser sign-in has its own path and flags so that it doesn't block the rows. Each step
 * updates the members first and then calls the window's render hook, and view() derives the page
 * from those members. Callbacks check a shared alive token before touching the model, since the
 * shared client may answer after it is gone.
 */
#include "VavevivCodeCore/accounts/ChatGPTAccountsWindowModel.hpp"

#include <algorithm>

namespace vaveviv::core {

namespace {

using ChatGPTAccountText::inQuotes;

constexpr std::string_view kWaitingIntroduction =
    "Continue in your browser. You can cancel and try again at any time.";
constexpr std::string_view kIntroduction =
    "Add the ChatGPT accounts you use. When one reaches its usage limit, VAVEVIV can continue "
    "on another without interrupting your work.";
constexpr std::string_view kAutoSwitchOnText =
    "Work continues on the next ready account, and the switch is shown in the conversation.";
constexpr std::string_view kAutoSwitchOffText =
    "Off: you'll be told when an account is at its limit and can switch yourself.";
constexpr std::string_view kRowSeparator = "  \u00B7  ";

} // namespace

ChatGPTAccountsWindowModel::ChatGPTAccountsWindowModel(std::shared_ptr<AccountService> client)
    : client_(std::move(client)) {
    // The weak pointer expires with the model, so a late browser event finds nothing to lock and
    // never uses `this`.
    std::weak_ptr<bool> alive = alive_;
    client_->onBrowser = [this, alive](const std::string& url) {
        if (alive.lock()) browser(url);
    };
}

// The client is shared and may outlive the model, so the handler that captured `this` is removed.
ChatGPTAccountsWindowModel::~ChatGPTAccountsWindowModel() { client_->onBrowser = nullptr; }

void ChatGPTAccountsWindowModel::rerender() {
    if (render) render();
}

// The pointer refers into list_ and is invalid once a reply replaces the list, so callers copy
// what they need before sending a request.
const ChatGPTAccount* ChatGPTAccountsWindowModel::account(const std::string& accountId) const {
    if (!list_) return nullptr;
    const auto found = std::ranges::find(list_->accounts, accountId, &ChatGPTAccount::id);
    return found == list_->accounts.end() ? nullptr : &*found;
}

void ChatGPTAccountsWindowModel::present() { perform("accounts", Json::object(), {}); }

void ChatGPTAccountsWindowModel::refresh() { perform("accounts", Json::object(), {}); }

// While busy, changes are dropped without a notice, but list loads may overlap. That is why a
// counter is kept beside the flag: with two loads pending, the first answer lowers it from 2 to 1
// and the window stays busy until the second.
void ChatGPTAccountsWindowModel::perform(const std::string& method, Json params,
                                         std::string success) {
    if (busy_ && method != "accounts") return;
    const auto token = ++requestToken_;
    ++pendingRequests_;
    busy_ = true;
    rerender();
    std::weak_ptr<bool> alive = alive_;
    client_->request(method, std::move(params),
                     [this, alive, method, token, success](AccountResult result) {
                         if (alive.lock()) performed(method, token, success, std::move(result));
                     });
}

// With loads 5 and 6 under way, the answer to 5 only lowers the counter and the answer to 6 is
// adopted. A change's answer counts whatever its token, because its outcome has to be reported.
void ChatGPTAccountsWindowModel::performed(const std::string& method, std::uint64_t token,
                                           const std::string& success, AccountResult result) {
    // windowWillClose() zeroes the counter while answers may still be due, so the floor keeps it
    // from going negative.
    pendingRequests_ = std::max(0, pendingRequests_ - 1);
    busy_ = pendingRequests_ > 0;
    loaded_ = true;
    // A list load superseded by a newer request or by closing the window changes nothing more.
    if (method != "accounts" || token == requestToken_) {
        // Changes are answered with a whole list, like loads. An error or an unreadable reply sets
        // the notice and keeps the previous list. A load passes empty success text, so it clears
        // the notice when it succeeds.
        if (!result) {
            message_ = result.error();
        } else if (auto parsed = ChatGPTAccountList::parse(*result)) {
            list_ = std::move(*parsed);
            message_ = success;
            if (postChange) postChange();
        } else {
            message_ = std::string(kAccountsUnexpectedResponseText);
        }
    }
    rerender();
}

// A second press during a sign-in is ignored. The old address is dropped so that the link buttons
// stay hidden until the new one arrives.
void ChatGPTAccountsWindowModel::addAccount() {
    if (waiting_) return;
    waiting_ = true;
    cancelling_ = false;
    browserURL_.reset();
    message_.clear();
    rerender();
    // Not through perform(): the rows stay usable while the browser sign-in runs.
    std::weak_ptr<bool> alive = alive_;
    client_->request("signIn", Json::object(), [this, alive](AccountResult result) {
        if (alive.lock()) signedIn(std::move(result));
    });
}

// Ends the sign-in whether it succeeded, failed or was cancelled, so the waiting flags are cleared
// before the result is examined.
void ChatGPTAccountsWindowModel::signedIn(AccountResult result) {
    waiting_ = false;
    cancelling_ = false;
    browserURL_.reset();
    loaded_ = true;
    if (!result) {
        message_ = result.error();
    } else {
        // The list and the notice are read separately: a reply without a valid list keeps the
        // current rows, and the notice still comes from its `account` entry.
        if (auto parsed = ChatGPTAccountList::parse(*result)) list_ = std::move(*parsed);
        const auto* account = jsonMember(*result, "account");
        const auto* label = account != nullptr ? jsonText(*account, "label") : nullptr;
        if (label == nullptr) {
            // Comparing with false makes a missing flag differ from a negative one: without
            // `created` the account is reported as added, and without `accessChecked` no warning
            // is appended.
            message_ = "Signed in.";
        } else if (jsonBool(*result, "created") == false) {
            message_ = "Refreshed " + inQuotes(*label) + ".";
        } else {
            message_ = "Added " + inQuotes(*label) + " and made it active.";
        }
        if (jsonBool(*result, "accessChecked") == false) {
            message_ += " Model access could not be confirmed; check the account or try again.";
        }
        if (postChange) postChange();
    }
    rerender();
}

// The address is stored before opening is tried, so Open Browser and Copy Link work even when no
// browser starts.
void ChatGPTAccountsWindowModel::browser(const std::string& url) {
    browserURL_ = url;
    if (!openURL || !openURL(url)) message_ = std::string(kBrowserDidNotOpenText);
    rerender();
}

// waiting_ stays true here, so the page keeps showing the sign-in until signedIn() runs.
// cancelling_ stops a second cancel from being sent.
void ChatGPTAccountsWindowModel::cancelSignIn() {
    if (cancelling_ || !waiting_) return;
    cancelling_ = true;
    message_ = "Cancelling sign-in…";
    rerender();
    // The sign-in ends when its own request completes; the cancel's answer says nothing more.
    client_->request("cancel", Json::object(), [](AccountResult) {});
}

void ChatGPTAccountsWindowModel::openBrowser() {
    if (browserURL_ && openURL) openURL(*browserURL_);
}

void ChatGPTAccountsWindowModel::copyLink() {
    if (!browserURL_) return;
    if (copyText) copyText(*browserURL_);
    message_ = std::string(kSignInLinkCopiedText);
    rerender();
}

// The label is copied now because the reply replaces the list the pointer refers to. An id not in
// the list is quoted itself.
void ChatGPTAccountsWindowModel::switchTo(const std::string& accountId) {
    const auto* found = account(accountId);
    const auto label = found != nullptr ? found->label : accountId;
    perform("switch", Json{{"account", accountId}},
            "Switched to " + inQuotes(label) +
                ". Running workspaces use it from their next request.");
}

void ChatGPTAccountsWindowModel::clearLimit(const std::string& accountId) {
    const auto* found = account(accountId);
    const auto label = found != nullptr ? found->label : accountId;
    perform("clearLimit", Json{{"account", accountId}},
            "Cleared the recorded limit for " + inQuotes(label) + ".");
}

// No success text: the new label appears in the returned list, and the notice is cleared.
void ChatGPTAccountsWindowModel::rename(const std::string& accountId, const std::string& label) {
    perform("rename", Json{{"account", accountId}, {"label", label}}, {});
}

void ChatGPTAccountsWindowModel::remove(const std::string& accountId) {
    const auto* found = account(accountId);
    const auto label = found != nullptr ? found->label : accountId;
    perform("remove", Json{{"account", accountId}}, "Removed " + inQuotes(label) + ".");
}

// list_ isn't touched here, so the switch shows its old value, disabled, until the reply is
// adopted.
void ChatGPTAccountsWindowModel::setAutoSwitch(bool enabled) {
    perform("setAuto", Json{{"enabled", enabled}},
            enabled ? "Automatic switching is on." : "Automatic switching is off.");
}

// A hidden window skips the load because present() fetches the list when it is shown. During a
// sign-in the load is skipped too, as that reply can bring a list of its own.
void ChatGPTAccountsWindowModel::changedElsewhere(bool windowVisible) {
    if (windowVisible && !waiting_) perform("accounts", Json::object(), {});
}

// Raising the token before stopping the client makes pending list loads stale, so their failures
// don't put the closing text in the notice. list_ is kept, so a reopened window can show the last
// rows while it loads.
void ChatGPTAccountsWindowModel::windowWillClose() {
    waiting_ = false;
    cancelling_ = false;
    loaded_ = false;
    busy_ = false;
    browserURL_.reset();
    pendingRequests_ = 0;
    ++requestToken_;
    // Every outstanding request fails at once with this text and the process is closed.
    client_->stop(std::string(kAccountConnectionClosedText));
}

AccountAlert ChatGPTAccountsWindowModel::renameAlert() const {
    return {"Rename account", "Choose a name that helps you recognise this account.", "Rename"};
}

AccountAlert ChatGPTAccountsWindowModel::removeAlert(const std::string& label) const {
    return {"Remove " + inQuotes(label) + "?",
            "This forgets the sign-in on this computer. It does not sign you out of " +
                websiteDomain + ", and you can add the account again at any time.",
            "Remove"};
}

AccountsWindowView ChatGPTAccountsWindowModel::view() const {
    using Kind = AccountRowButton::Kind;
    // Read once, so that the rows and the summary agree about a limit that is just running out.
    const auto time = now();
    AccountsWindowView view;
    view.heading = "ChatGPT accounts";
    view.introduction = std::string(waiting_ ? kWaitingIntroduction : kIntroduction);
    // Needed below as well: it guarantees that list_ has a value wherever the automatic-switch
    // section dereferences it.
    const bool hasAccounts = list_ && !list_->accounts.empty();
    if (hasAccounts) {
        view.listArea = AccountsWindowView::ListArea::rows;
    } else if (list_) {
        view.listArea = AccountsWindowView::ListArea::empty;
        view.emptyText = "No account is signed in yet.";
    } else {
        // Without a list, loaded_ separates a first load still pending (spinner) from one that was
        // answered but gave no list (blank, with the notice explaining).
        view.listArea = loaded_ ? AccountsWindowView::ListArea::nothing
                                : AccountsWindowView::ListArea::spinner;
    }
    // Depends on busy_ alone, so rows stay usable during a browser sign-in.
    view.rowsEnabled = !busy_;
    if (list_) {
        for (const auto& account : list_->accounts) {
            AccountRowView row;
            row.id = account.id;
            row.label = account.label;
            row.active = account.active;
            row.title = account.label;
            if (auto plan = account.planName()) row.title += std::string(kRowSeparator) + *plan;
            // Shared by both texts, which place the active mark differently: "Active · Ready" on
            // screen, "Work, Ready, active" for accessibility.
            const auto status = account.statusText(time, calendar);
            row.status = (account.active ? "Active · " : "") + status;
            row.limited = account.limitedAt(time);
            row.accessibilityLabel =
                account.label + ", " + status + (account.active ? ", active" : "");
            // The active account has nothing to switch to, and only a limit still ahead can be
            // cleared; rename and remove are offered on every row.
            if (!account.active) {
                row.buttons.push_back(
                    {Kind::use, "Use this account", "Switch to " + account.label, {}});
            }
            if (row.limited) {
                row.buttons.push_back(
                    {Kind::clearLimit, "Clear limit", "Clear recorded limit for " + account.label,
                     "Forget the recorded usage limit, for example after upgrading the plan."});
            }
            row.buttons.push_back({Kind::rename, "Rename…", "Rename " + account.label, {}});
            row.buttons.push_back({Kind::remove, "Remove…", "Remove " + account.label, {}});
            view.rows.push_back(std::move(row));
        }
    }
    view.waiting = waiting_;
    // The address is known only between the browser event and the end of the sign-in or the
    // closing of the window, so the buttons appear for that time.
    if (browserURL_) {
        view.linkButtons = {{"Open Browser", "arrow.up.right.square", true},
                            {"Copy Link", "doc.on.doc", true}};
    }
    view.cancel = {cancelling_ ? "Cancelling…" : "Cancel sign-in", {}, !cancelling_};
    view.add = {hasAccounts ? "Add another account…" : "Sign in with ChatGPT", "plus", !busy_};
    view.refresh = {"Refresh", "arrow.clockwise", !busy_};
    // With no accounts this section and the summary stay hidden, since the empty-list text already
    // covers that case.
    if (hasAccounts) {
        view.showAutoSwitch = true;
        view.autoSwitchTitle = "Switch automatically when an account reaches its usage limit";
        view.autoSwitch = list_->autoSwitch;
        view.autoSwitchEnabled = !busy_;
        view.autoSwitchText =
            std::string(list_->autoSwitch ? kAutoSwitchOnText : kAutoSwitchOffText);
        view.summary = list_->summary(time, calendar);
    }
    view.notice = message_;
    return view;
}

} // namespace vaveviv::core
