// Fresh access tokens for the active ChatGPT account: a token that expires within a minute,
// or one the backend rejected, is exchanged for a new one through the refresh token, one
// exchange at a time in the process, and the new tokens are written back to the store.

#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "infrastructure/providers/codex_oauth.hpp"
#include "infrastructure/providers/codex_oauth_http.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/task_pool.hpp"
#include "plumbing/saturating.hpp"

namespace dz::infrastructure {

namespace http = codex_oauth_http;
using domain::interfaces::HttpMethod;
using domain::interfaces::HttpRequest;
using domain::types::ChatGptAccountCredentials;
using domain::types::ChatGptFreshCredentials;

namespace {


using plumbing::saturating_add;

// The process-wide single flight of refreshes. The mutex guards only the flag; a refresh runs
// with the gate held but not the mutex.
class RefreshGate {
public:
    void acquire() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !busy_; });
        busy_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        idle_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    bool busy_ = false;
};

RefreshGate& refresh_gate() {
    // Never destroyed: a refresh may still be running while the process exits.
    static auto* gate = new RefreshGate;
    return *gate;
}

class GateHold {
public:
    GateHold() { refresh_gate().acquire(); }
    ~GateHold() { refresh_gate().release(); }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
};

ChatGptFreshCredentials fresh_of(const ChatGptAccountCredentials& c) { return {c.access_token, c.account_id}; }

// The result of one refresh task, shared by the task and the caller that may stop waiting.
class RefreshFlight {
public:
    void finish(Result<ChatGptFreshCredentials> result) {
        {
            std::lock_guard lock(mutex_);
            result_ = std::move(result);
        }
        done_.notify_all();
    }
    void wake() {
        std::lock_guard lock(mutex_);
        done_.notify_all();
    }
    // The result, or nothing when the caller's token or deadline ended the wait first.
    std::optional<Result<ChatGptFreshCredentials>> wait(const RefreshWait& wait, bool& cancelled) {
        std::unique_lock lock(mutex_);
        auto ready = [&] {
            return result_.has_value() || (wait.cancel != nullptr && wait.cancel->is_cancelled());
        };
        if (wait.deadline) {
            done_.wait_until(lock, *wait.deadline, ready);
        } else {
            done_.wait(lock, ready);
        }
        if (result_) return std::move(*result_);
        cancelled = wait.cancel != nullptr && wait.cancel->is_cancelled();
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<Result<ChatGptFreshCredentials>> result_;
};

} // namespace

Result<std::optional<ChatGptFreshCredentials>> CodexAccountStore::fresh_active_credentials(
    const RefreshWait& wait) const {
    auto data = try_load_accounts_store();
    if (!data) return std::optional<ChatGptFreshCredentials>();
    const auto* active = data->active_account();
    if (active == nullptr) return std::optional<ChatGptFreshCredentials>();
    if (active->expires_at_ms && saturating_add(now_ms(), http::kFreshnessMarginMs) >= *active->expires_at_ms) {
        auto refreshed = DZ_TRY(refresh_credentials(active->id, std::nullopt, wait));
        return std::optional<ChatGptFreshCredentials>(std::move(refreshed));
    }
    return std::optional<ChatGptFreshCredentials>(fresh_of(*active));
}

Result<ChatGptFreshCredentials> CodexAccountStore::refresh_credentials(std::string id,
                                                                       std::optional<std::string> rejected_token,
                                                                       const RefreshWait& wait) const {
    auto flight = std::make_shared<RefreshFlight>();
    // The task gets copies of everything, so it can run to its store write after the caller
    // has gone.
    plumbing::post_task([store = *this, id = std::move(id), rejected = std::move(rejected_token), flight] {
        try {
            flight->finish(store.refresh_account_tokens(id, rejected));
        } catch (const std::exception& e) {
            flight->finish(std::unexpected(Error::text(fmt::format("OAuth refresh task panicked: {}", e.what()))));
        } catch (...) {
            flight->finish(std::unexpected(Error::text("OAuth refresh task panicked: unknown exception")));
        }
    });
    std::optional<domain::types::ScopedCancelCallback> on_cancel;
    if (wait.cancel != nullptr) on_cancel.emplace(*wait.cancel, [flight] { flight->wake(); });
    bool cancelled = false;
    auto result = flight->wait(wait, cancelled);
    if (result) return std::move(*result);
    if (cancelled) return std::unexpected(Error::coded("CANCELLED", "Waiting for the ChatGPT token refresh was cancelled."));
    return std::unexpected(Error::coded("TIMEOUT", "Timed out waiting for the ChatGPT token refresh."));
}

Result<ChatGptFreshCredentials> CodexAccountStore::refresh_account_tokens(
    const std::string& id, const std::optional<std::string>& rejected_token) const {
    GateHold gate;

    // Decide on what the store holds now: a refresh that waited for the gate usually finds
    // the token its predecessor stored.
    const auto data = DZ_TRY(try_load_accounts_store());
    const auto* found = data.find(id);
    if (found == nullptr) return std::unexpected(Error::text("Active ChatGPT account no longer exists."));
    const ChatGptAccountCredentials stored = *found;
    if (rejected_token) {
        if (stored.access_token != *rejected_token) return fresh_of(stored);
    } else if (stored.expires_at_ms && *stored.expires_at_ms > saturating_add(now_ms(), http::kFreshnessMarginMs)) {
        return fresh_of(stored);
    }
    if (!stored.refresh_token || stored.refresh_token->empty()) {
        return std::unexpected(Error::text("ChatGPT session expired and has no refresh token. Sign in again."));
    }

    auto client = DZ_TRY(http::oauth_http_client());
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = http::resolve_token_url();
    request.add_header("Content-Type", "application/x-www-form-urlencoded");
    request.body = http::refresh_token_body(*stored.refresh_token);
    request.total_timeout = options_.timings.request_limit;
    auto reply = DZ_TRY(http::read_body_capped(*client, request, http::kTokenReplyCap, "OpenAI token refresh failed: "));
    if (reply.status < 200 || reply.status > 299) {
        return std::unexpected(Error::text(fmt::format("OpenAI token refresh rejected ({}): {}",
                                                       domain::interfaces::status_with_reason(reply.status), reply.body)));
    }
    auto json = plumbing::json::parse_value(reply.body);
    if (!json) return std::unexpected(Error::text(fmt::format("Invalid refresh JSON: {}", json.error().what())));
    const auto fresh = DZ_TRY(http::parse_token_response(*json, stored, now_ms()));

    {
        // Reloaded under the store lock, so a change made meanwhile (another account, a
        // rename, a rotated token of another process) is kept.
        AccountsStoreLock lock(path_);
        auto current = DZ_TRY(try_load_accounts_store());
        if (auto* account = current.find(id)) {
            account->access_token = fresh.access_token;
            account->refresh_token = fresh.refresh_token;
            account->id_token = fresh.id_token;
            account->expires_at_ms = fresh.expires_at_ms;
            account->account_id = fresh.account_id;
            account->email = fresh.email;
            account->plan_type = fresh.plan_type;
            account->updated_at_ms = fresh.updated_at_ms;
        }
        DZ_TRY(save_accounts_store(current));
    }
    return fresh_of(fresh);
}

} // namespace dz::infrastructure
