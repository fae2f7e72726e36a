/*
 * Runs the launcher's account sign-in as a small set of flags and derives the shown page from
 * them. User actions check the flags, change them, show the new state and then send a request to
 * the shared account service; the reply, which may arrive much later, updates the flags and
 * renders again. The sign-in link comes separately through the service's browser callback while
 * the request is still open. Every reply that touches this object first checks a weak liveness
 * flag. Leaving, suspending or closing the window ends pending work and marks the status stale, so
 * the next show asks for it afresh.
 */
#include "VavevivCodeCore/launcher/LauncherSignIn.hpp"

#include "VavevivCodeCore/launcher/LauncherText.hpp"

namespace vaveviv::core {

// The service is shared and can outlive this object, so the callback holds only a weak reference
// to `alive_` and does nothing once that flag is gone.
LauncherSignIn::LauncherSignIn(std::shared_ptr<AccountService> service)
    : service_(std::move(service)) {
    std::weak_ptr<bool> alive = alive_;
    service_->onBrowser = [this, alive](const std::string& link) {
        if (alive.lock()) browser(link);
    };
}

LauncherSignIn::~LauncherSignIn() {
    // Detach the callback before stopping, because it captures `this` and the service may live on
    // with other owners.
    service_->onBrowser = nullptr;
    service_->stop(std::string(kAccountConnectionClosedText));
}

void LauncherSignIn::rerender() {
    if (pageCurrent_ && render) render();
}

// Either sign counts as connected: the reply says a connection is saved, or its account list
// parses and is not empty. A reply without a usable list can therefore still leave `connected_`
// true.
void LauncherSignIn::takeAccounts(const Json& reply) {
    accountList_ = ChatGPTAccountList::parse(reply);
    connected_ = jsonBool(reply, "saved") == true ||
                 (accountList_ && !accountList_->accounts.empty());
}

void LauncherSignIn::show(bool probeLauncherPass) {
    probeLauncherPass_ = probeLauncherPass;
    pageCurrent_ = true;
    if (!statusLoaded_ && !probeLauncherPass_) {
        // Set before the request goes out, so showing the page again while the reply is pending
        // sends no second one. A failed reply clears it, and the next show tries again.
        statusLoaded_ = true;
        std::weak_ptr<bool> alive = alive_;
        service_->request("status", Json::object(), [this, alive](AccountResult result) {
            if (!alive.lock()) return;
            if (!result) {
                message_ = result.error();
                statusLoaded_ = false;
            } else {
                takeAccounts(*result);
            }
            rerender();
        });
    }
    if (render) render();
}

// The client passes on only an address of the sign-in authority.
void LauncherSignIn::browser(const std::string& link) {
    // Kept before the opening attempt, so the page can still offer the link for opening or copying
    // when no browser starts.
    browserURL_ = link;
    if (!openLink || !openLink(link)) {
        message_ = "The browser could not open. Use Open Browser to try again.";
    }
    show(probeLauncherPass_);
}

// A second call while a sign-in or sign-out is pending does nothing. The flags change before
// `show` so that the page drawn there already has the waiting layout, without a link until one
// arrives.
void LauncherSignIn::signIn() {
    if (waiting_ || disconnecting_) return;
    waiting_ = true;
    cancelling_ = false;
    browserURL_.reset();
    message_.clear();
    show(probeLauncherPass_);
    std::weak_ptr<bool> alive = alive_;
    service_->request("signIn", Json::object(), [this, alive](AccountResult result) {
        if (!alive.lock()) return;
        waiting_ = false;
        cancelling_ = false;
        browserURL_.reset();
        if (!result) {
            message_ = result.error();
        } else {
            takeAccounts(*result);
            // The success text needs both a confirmed access check and at least one model. With
            // `accessChecked` true and `modelCount` 0, the sign-in still counts as saved but the
            // text says access could not be confirmed.
            const auto count = jsonInteger(*result, "modelCount");
            message_ = jsonBool(*result, "accessChecked") == true && count && *count > 0
                           ? "Connected. Available models were retrieved."
                           : "Sign-in saved. Model access could not be confirmed; check your "
                             "account or try connecting again.";
            if (announceChange) announceChange();
        }
        rerender();
    });
}

// Only asks the service to cancel and ignores that reply. `waiting_` stays set until the sign-in
// request itself is answered, or the page is left, so the page shows a disabled "Cancelling…"
// button meanwhile.
void LauncherSignIn::cancelSignIn() {
    if (cancelling_ || !waiting_) return;
    cancelling_ = true;
    message_ = "Cancelling sign-in…";
    show(probeLauncherPass_);
    service_->request("cancel", Json::object(), [](AccountResult) {});
}

// `canChangeAccount` is called without a null check, so it must always hold a callable; the
// default one allows the change.
void LauncherSignIn::disconnect() {
    if (!canChangeAccount() || waiting_ || disconnecting_) return;
    disconnecting_ = true;
    message_ = "Disconnecting…";
    if (render) render();
    std::weak_ptr<bool> alive = alive_;
    service_->request("signOut", Json::object(), [this, alive](AccountResult result) {
        if (!alive.lock()) return;
        disconnecting_ = false;
        if (!result) {
            message_ = result.error();
        } else {
            // The list is replaced by what the reply holds, while `connected_` is cleared outright
            // instead of being worked out by `takeAccounts`.
            accountList_ = ChatGPTAccountList::parse(*result);
            connected_ = false;
            message_ = "The saved connection was removed from this computer.";
            if (announceChange) announceChange();
        }
        rerender();
    });
}

void LauncherSignIn::openBrowser() {
    if (browserURL_ && openLink) openLink(*browserURL_);
}

void LauncherSignIn::copyLink() {
    if (!browserURL_) return;
    if (copyText) copyText(*browserURL_);
    message_ = "Sign-in link copied. Paste it into any browser or profile to continue.";
    rerender();
}

// Marks the status stale in every case but reloads now only if the page is current and no sign-in
// is waiting. Otherwise a later `show` picks the change up.
void LauncherSignIn::accountsChangedElsewhere() {
    statusLoaded_ = false;
    if (pageCurrent_ && !waiting_) show(probeLauncherPass_);
}

// Stops the service only for a waiting sign-in; a status or sign-out request in progress is left
// to finish. Its reply then updates the flags without rendering, since the page is no longer
// current.
void LauncherSignIn::leave() {
    if (waiting_) {
        service_->stop(std::string(kAccountConnectionClosedText));
        waiting_ = false;
        browserURL_.reset();
        statusLoaded_ = false;
    }
    pageCurrent_ = false;
}

void LauncherSignIn::suspend() {
    // Read before the stop, so the choice of message rests on the state at entry. The message is
    // written after the stop and stays for the next time the page is drawn.
    const bool wasWaiting = waiting_;
    service_->stop(std::string(kAccountConnectionClosedText));
    if (wasWaiting) {
        message_ = "Sign-in was cancelled when the workspace opened. You can connect again after "
                   "closing your workspaces.";
    }
    waiting_ = false;
    disconnecting_ = false;
    statusLoaded_ = false;
    browserURL_.reset();
}

// Resets the same pending state as `suspend`, but leaves the message as it was.
void LauncherSignIn::windowClosed() {
    service_->stop(std::string(kAccountConnectionClosedText));
    waiting_ = false;
    cancelling_ = false;
    disconnecting_ = false;
    statusLoaded_ = false;
    browserURL_.reset();
}

// Builds the page from the current flags without changing them. Waiting takes precedence over
// connected, so adding another account shows the browser instructions even though a connection
// exists.
SignInPage LauncherSignIn::page() const {
    SignInPage page;
    if (waiting_) {
        page.title = "Continue in your browser.";
        page.text = "Complete the sign-in in your browser, then return here. You can cancel and "
                    "try again at any time.";
    } else if (connected_) {
        page.title = "Your ChatGPT connection";
        page.text = (accountList_ ? accountList_->summary(now(), calendar)
                                  : std::string("ChatGPT is connected on this computer.")) +
                    " Add more accounts to switch when one reaches its usage limit; model access "
                    "is checked when you start work.";
    } else {
        page.title = "Connect ChatGPT (optional)";
        page.text = "ChatGPT is one way to connect. You can also use your existing ZIVI API key, "
                    "compatible endpoint, or Claude Code setup. Choose your provider inside a "
                    "workspace.";
    }
    page.message = message_;
    using B = SignInButton;
    if (waiting_) {
        page.spinner = true;
        // Both link buttons depend on a link having arrived; before that, the waiting page offers
        // only cancelling and continuing.
        if (browserURL_) {
            page.buttons.push_back({B::openBrowser, "Open Browser", "arrow.up.right.square"});
            page.buttons.push_back({B::copyLink, "Copy Sign-In Link", "doc.on.doc"});
        }
        page.buttons.push_back(
            {B::cancel, cancelling_ ? "Cancelling…" : "Cancel sign-in", "", !cancelling_});
    } else {
        if (connected_) {
            page.buttons.push_back(
                {B::manage, "Manage accounts…", "person.2", !disconnecting_, true});
        }
        if (connected_) {
            page.buttons.push_back({B::signIn, "Add another account…", "plus", !disconnecting_});
        } else {
            page.buttons.push_back(
                {B::signIn, "Sign in with ChatGPT", "person.crop.circle", !disconnecting_, true});
        }
        if (connected_) {
            // Asked anew on each build, so the button and its note follow the launcher's present
            // answer. `disconnect` repeats the check when the button is used.
            const bool allowed = canChangeAccount();
            page.buttons.push_back(
                {B::signOut, "Sign out of all accounts", "", allowed && !disconnecting_});
            if (!allowed) {
                page.note = "Close your workspace windows before signing out of every account.";
            }
        }
    }
    // Present in every state and always enabled. It takes the return key except during a waiting
    // sign-in, where pressing return would otherwise leave the page and end it.
    page.buttons.push_back(
        {B::continueOn, "Continue to projects", "folder", true, false, !waiting_});
    return page;
}

} // namespace vaveviv::core
