#pragma once
// How the engine, the provider client, the worker and the account service reach the store of
// signed-in ChatGPT accounts. The implementation is `infrastructure::CodexAccountStore`.

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/types/runtime.hpp"
#include "plumbing/result.hpp"

namespace dz::domain::interfaces {

// Given the authorize URL once per sign-in, after the loopback listener is bound and before
// the wait for the browser starts. The account service's callback writes its "browser" line;
// the sign-in does not learn whether that worked.
using BrowserUrlCallback = std::move_only_function<void(std::string url)>;

// The outcome of a browser sign-in: the account snapshot with "created", "accessChecked",
// "modelCount" and "account" set, or the error text.
using SignInOutcome = Result<nlohmann::json>;

class ICodexAccountStore {
public:
    virtual ~ICodexAccountStore() = default;

    // A store that cannot be loaded counts as empty for these three.
    virtual bool has_active_account() const = 0;
    virtual std::optional<std::string> active_access_token() const = 0;
    // The ChatGPT account id (not the store's `id`) of the active account.
    virtual std::optional<std::string> active_account_id() const = 0;

    // The snapshot every account view shows; an unreadable store shows as empty.
    virtual nlohmann::json rpc_snapshot() const = 0;
    // Each mutation answers the new snapshot or the error text.
    virtual Result<nlohmann::json> switch_account(std::string_view id) const = 0;
    virtual Result<nlohmann::json> rename_account(std::string_view id, std::string_view label) const = 0;
    virtual Result<nlohmann::json> remove_account(std::string_view id) const = 0;
    virtual Result<nlohmann::json> sign_out(bool all) const = 0;
    virtual Result<nlohmann::json> clear_limit(std::string_view id) const = 0;
    virtual Result<nlohmann::json> set_auto_switch(bool enabled) const = 0;

    // Starts the browser sign-in on a task thread and hands back its outcome to wait on.
    // Cancelling `token` ends a sign-in that is still binding or waiting for the browser.
    virtual std::future<SignInOutcome> sign_in_async(types::CancellationToken token,
                                                     BrowserUrlCallback on_browser_url) const = 0;
};

} // namespace dz::domain::interfaces
