#pragma once
// The store of signed-in ChatGPT accounts (`accounts.json`), the browser sign-in that adds
// to it, and the token refresh that keeps its access tokens fresh.
//
// The store keeps nothing in memory: every operation reads the file, works on the records
// and, when it changes something, replaces the whole file. Every read-modify-write holds the
// process-wide `ACCOUNTS_STORE_LOCK` together with an `flock` on the sibling
// "accounts.json.lock", from the load to the rename, so neither another thread nor another
// engine process can overwrite a change it has not seen. Plain reads take no lock; the
// rename means they see the old file or the new one, never a mixture.
//
// Lock order: the refresh gate, then the store lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/interfaces/codex_account_store.hpp"
#include "domain/types/account_types.hpp"
#include "domain/types/runtime.hpp"
#include "plumbing/result.hpp"

namespace dz::infrastructure {

// Limits of the sign-in and of the OAuth requests. Parameters so that tests need not wait.
struct CodexOAuthTimings {
    std::chrono::milliseconds sign_in_deadline{180000};  // from the hand-over of the URL
    std::chrono::milliseconds request_read_limit{5000};  // one read per callback connection
    std::chrono::milliseconds bind_pause{100};           // after an address-in-use bind
    std::chrono::milliseconds request_limit{20000};      // each whole OAuth request
    std::chrono::milliseconds model_list_limit{5000};    // the sign-in's model-list check
};

// Bounds a caller's wait for a token refresh. A caller that stops waiting leaves the refresh
// running to its store write.
struct RefreshWait {
    const domain::types::CancellationToken* cancel = nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

class CodexAccountStore final : public domain::interfaces::ICodexAccountStore {
public:
    struct Options {
        CodexOAuthTimings timings;
        // Wall clock in milliseconds since the Unix epoch.
        std::function<std::uint64_t()> now_ms;
        // How the sign-in pauses between bind attempts.
        std::function<void(std::chrono::milliseconds)> sleep;
    };

    explicit CodexAccountStore(std::filesystem::path path);
    CodexAccountStore(std::filesystem::path path, Options options);

    // `VAVEVIV_ACCOUNTS_PATH` when it is set, valid UTF-8 and not blank (trimmed); otherwise
    // ".vaveviv/accounts.json" in the home folder. Read afresh on each call.
    static CodexAccountStore default_store();

    const std::filesystem::path& path() const { return path_; }
    const Options& options() const { return options_; }

    // --- ICodexAccountStore ---
    bool has_active_account() const override;
    std::optional<std::string> active_access_token() const override;
    std::optional<std::string> active_account_id() const override;
    nlohmann::json rpc_snapshot() const override;
    Result<nlohmann::json> switch_account(std::string_view id) const override;
    Result<nlohmann::json> rename_account(std::string_view id, std::string_view label) const override;
    Result<nlohmann::json> remove_account(std::string_view id) const override;
    Result<nlohmann::json> sign_out(bool all) const override;
    Result<nlohmann::json> clear_limit(std::string_view id) const override;
    Result<nlohmann::json> set_auto_switch(bool enabled) const override;
    std::future<domain::interfaces::SignInOutcome> sign_in_async(
        domain::types::CancellationToken token, domain::interfaces::BrowserUrlCallback on_browser_url) const override;

    // --- the file ---
    // A missing file is a new empty store; nothing is written.
    Result<domain::types::ChatGptAccountStoreData> try_load_accounts_store() const;
    Result<void> save_accounts_store(const domain::types::ChatGptAccountStoreData& data) const;

    // Marks the active account limited after the backend answered 429, and moves to another
    // account when automatic switching is on. Never reports to its caller.
    void record_rate_limit(std::optional<std::uint64_t> retry_after_ms) const;

    // --- tokens ---
    // The active account's token, refreshed first when it expires within 60 s. Nothing when
    // no account is signed in (an unreadable store counts as empty).
    Result<std::optional<domain::types::ChatGptFreshCredentials>> fresh_active_credentials(
        const RefreshWait& wait = {}) const;
    // Runs `refresh_account_tokens` as a pool task and waits for it (within `wait`).
    Result<domain::types::ChatGptFreshCredentials> refresh_credentials(std::string id,
                                                                       std::optional<std::string> rejected_token,
                                                                       const RefreshWait& wait = {}) const;
    // The refresh itself, one at a time in the process.
    Result<domain::types::ChatGptFreshCredentials> refresh_account_tokens(
        const std::string& id, const std::optional<std::string>& rejected_token) const;

    std::uint64_t now_ms() const { return options_.now_ms(); }

private:
    domain::interfaces::SignInOutcome run_sign_in(const domain::types::CancellationToken& token,
                                                  domain::interfaces::BrowserUrlCallback& on_browser_url) const;
    template <class Change>
    Result<nlohmann::json> mutate(Change&& change) const;

    std::filesystem::path path_;
    Options options_;
};

// Holds `ACCOUNTS_STORE_LOCK` and the cross-process `flock` on "<store>.lock" for its
// lifetime. When the lock file cannot be opened or locked (a folder that cannot be made, a
// symlink in its place) only the process lock is held, and the load or save that follows
// reports the problem in its own words.
class AccountsStoreLock {
public:
    explicit AccountsStoreLock(const std::filesystem::path& store_path);
    ~AccountsStoreLock();
    AccountsStoreLock(const AccountsStoreLock&) = delete;
    AccountsStoreLock& operator=(const AccountsStoreLock&) = delete;

    bool holds_file_lock() const { return fd_ >= 0; }

private:
    std::unique_lock<std::mutex> process_lock_;
    int fd_ = -1;
};

namespace codex_oauth {

inline constexpr std::size_t kMaxSignedInAccounts = 16;
inline constexpr std::uint64_t kEstimatedLimitMs = 900000;  // 15 minutes without a retry delay
inline constexpr std::uint64_t kMinLimitMs = 5000;

// The process-wide mutex of every read-modify-write of the file.
std::mutex& accounts_store_lock();

// The location `default_store` uses.
std::filesystem::path default_accounts_path();

// The temporary file a save writes first: the target with its extension replaced by
// "json.tmp.<pid>.<n>" ("accounts.json" -> "accounts.json.tmp.<pid>.<n>").
std::filesystem::path temporary_store_path(const std::filesystem::path& target, long pid, std::uint64_t n);

// Merges a freshly signed-in account (matched by ChatGPT account id, e-mail or id) and makes
// it the active one. True when it was added as new. The caller holds the store lock.
bool upsert_account(domain::types::ChatGptAccountStoreData& data, domain::types::ChatGptAccountCredentials credentials);

// The reply every account operation answers with.
nlohmann::json snapshot_value(const domain::types::ChatGptAccountStoreData& data, std::uint64_t now_ms);

// Whether an endpoint from the environment may replace a built-in one: https, or plain http
// to a loopback host without user information.
bool is_allowed_override_url(std::string_view text);

} // namespace codex_oauth

} // namespace dz::infrastructure
