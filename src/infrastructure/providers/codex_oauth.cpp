#include "infrastructure/providers/codex_oauth.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "plumbing/atomic_write.hpp"
#include "plumbing/env.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/home_dir.hpp"
#include "plumbing/url.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/private_dirs.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/saturating.hpp"

namespace dz::infrastructure {

using domain::types::ChatGptAccountCredentials;
using domain::types::ChatGptAccountStoreData;

namespace {


using plumbing::saturating_add;

std::atomic<std::uint64_t> g_save_counter{0};

CodexAccountStore::Options with_defaults(CodexAccountStore::Options options) {
    if (!options.now_ms) options.now_ms = [] { return plumbing::now_epoch_ms(); };
    if (!options.sleep) options.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return options;
}

std::string errno_text(int err) { return std::strerror(err); }

std::filesystem::path next_temporary_path(const std::filesystem::path& target) {
    return codex_oauth::temporary_store_path(target, ::getpid(), g_save_counter.fetch_add(1));
}

Result<std::string> read_whole_file(const std::filesystem::path& path, bool& missing) {
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return std::string();
        }
        return std::unexpected(Error::text(fmt::format("Failed reading accounts store: {}", errno_text(errno))));
    }
    std::string text;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(Error::text(fmt::format("Failed reading accounts store: {}", errno_text(err))));
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace

// ---------------------------------------------------------------- locks

namespace codex_oauth {

std::mutex& accounts_store_lock() {
    // Never destroyed: a refresh task may still be finishing while the process exits.
    static auto* lock = new std::mutex;
    return *lock;
}

} // namespace codex_oauth

AccountsStoreLock::AccountsStoreLock(const std::filesystem::path& store_path)
    : process_lock_(codex_oauth::accounts_store_lock()) {
    if (store_path.empty()) return;
    const std::filesystem::path lock_path = store_path.string() + ".lock";
    constexpr int kFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    fd_ = ::open(lock_path.c_str(), kFlags, 0600);
    if (fd_ < 0 && errno == ENOENT && plumbing::create_private_dirs(lock_path.parent_path())) {
        fd_ = ::open(lock_path.c_str(), kFlags, 0600);
    }
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

AccountsStoreLock::~AccountsStoreLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

// ---------------------------------------------------------------- store

CodexAccountStore::CodexAccountStore(std::filesystem::path path) : CodexAccountStore(std::move(path), Options{}) {}

CodexAccountStore::CodexAccountStore(std::filesystem::path path, Options options)
    : path_(std::move(path)), options_(with_defaults(std::move(options))) {}

CodexAccountStore CodexAccountStore::default_store() { return CodexAccountStore(codex_oauth::default_accounts_path()); }

Result<ChatGptAccountStoreData> CodexAccountStore::try_load_accounts_store() const {
    bool missing = false;
    auto text = DZ_TRY(read_whole_file(path_, missing));
    if (missing) return ChatGptAccountStoreData{};
    if (!plumbing::utf8::is_valid(text)) {
        return std::unexpected(Error::text("Failed reading accounts store: stream did not contain valid UTF-8"));
    }
    auto data = plumbing::json::read_record<ChatGptAccountStoreData>(text);
    if (!data) return std::unexpected(Error::text(fmt::format("Corrupt accounts store: {}", data.error().what())));
    return std::move(*data);
}

Result<void> CodexAccountStore::save_accounts_store(const ChatGptAccountStoreData& data) const {
    // No home folder could be found: nothing is written, least of all into the working folder.
    if (path_.empty()) {
        return std::unexpected(Error::text(fmt::format("Failed to write accounts file: {}", errno_text(ENOENT))));
    }
    if (auto made = plumbing::create_private_dirs(path_.parent_path()); !made) {
        return std::unexpected(Error::text(fmt::format("Failed to create accounts dir: {}", errno_text(made.error()))));
    }
    const std::string text = plumbing::json::to_indented(data);
    const auto temp = next_temporary_path(path_);
    ::unlink(temp.c_str());
    plumbing::AtomicWriteOptions options;
    options.temp_name = temp.filename().string();
    options.final_mode = 0600;
    auto written = plumbing::atomic_write_file(path_, text, options);
    if (!written) {
        const auto& e = written.error();
        const char* what = e.step == plumbing::AtomicWriteStep::Rename ? "Failed to persist accounts file: {}"
                                                                        : "Failed to write accounts file: {}";
        return std::unexpected(Error::text(fmt::format(fmt::runtime(what), errno_text(e.error_number))));
    }
    return {};
}

bool CodexAccountStore::has_active_account() const {
    auto data = try_load_accounts_store();
    return data && data->active_account() != nullptr;
}

std::optional<std::string> CodexAccountStore::active_access_token() const {
    auto data = try_load_accounts_store();
    if (!data) return std::nullopt;
    const auto* active = data->active_account();
    if (active == nullptr) return std::nullopt;
    return active->access_token;
}

std::optional<std::string> CodexAccountStore::active_account_id() const {
    auto data = try_load_accounts_store();
    if (!data) return std::nullopt;
    const auto* active = data->active_account();
    if (active == nullptr) return std::nullopt;
    return active->account_id;
}

nlohmann::json CodexAccountStore::rpc_snapshot() const {
    auto data = try_load_accounts_store();
    return codex_oauth::snapshot_value(data ? *data : ChatGptAccountStoreData{}, now_ms());
}

template <class Change>
Result<nlohmann::json> CodexAccountStore::mutate(Change&& change) const {
    AccountsStoreLock lock(path_);
    auto data = DZ_TRY(try_load_accounts_store());
    DZ_TRY(change(data));
    DZ_TRY(save_accounts_store(data));
    return codex_oauth::snapshot_value(data, now_ms());
}

namespace {

Error not_found(std::string_view id) { return Error::text(fmt::format("Account '{}' was not found.", id)); }

// After the active account left: the first remaining one, or none.
void reset_active_to_first(ChatGptAccountStoreData& data) {
    if (data.accounts.empty()) data.active_id.reset();
    else data.active_id = data.accounts.front().id;
}

std::size_t remove_all_with_id(ChatGptAccountStoreData& data, std::string_view id) {
    return std::erase_if(data.accounts, [&](const ChatGptAccountCredentials& a) { return a.id == id; });
}

} // namespace

Result<nlohmann::json> CodexAccountStore::switch_account(std::string_view id) const {
    return mutate([&](ChatGptAccountStoreData& data) -> Result<void> {
        if (data.find(id) == nullptr) return std::unexpected(not_found(id));
        data.active_id = std::string(id);
        return {};
    });
}

Result<nlohmann::json> CodexAccountStore::rename_account(std::string_view id, std::string_view label) const {
    const std::string_view trimmed = plumbing::utf8::trim(label);
    if (trimmed.empty()) return std::unexpected(Error::text("Account name cannot be empty."));
    const std::string new_label(plumbing::utf8::truncate_to_chars(trimmed, ChatGptAccountStoreData::kLabelChars));
    return mutate([&](ChatGptAccountStoreData& data) -> Result<void> {
        auto* account = data.find(id);
        if (account == nullptr) return std::unexpected(not_found(id));
        account->label = new_label;
        account->updated_at_ms = now_ms();
        return {};
    });
}

Result<nlohmann::json> CodexAccountStore::remove_account(std::string_view id) const {
    return mutate([&](ChatGptAccountStoreData& data) -> Result<void> {
        if (remove_all_with_id(data, id) == 0) return std::unexpected(not_found(id));
        if (data.active_id && *data.active_id == id) reset_active_to_first(data);
        return {};
    });
}

Result<nlohmann::json> CodexAccountStore::sign_out(bool all) const {
    return mutate([&](ChatGptAccountStoreData& data) -> Result<void> {
        if (all) {
            data.accounts.clear();
            data.active_id.reset();
            return {};
        }
        if (!data.active_id) return {};
        remove_all_with_id(data, *data.active_id);
        reset_active_to_first(data);
        return {};
    });
}

Result<nlohmann::json> CodexAccountStore::clear_limit(std::string_view id) const {
    return mutate([&](ChatGptAccountStoreData& data) -> Result<void> {
        auto* account = data.find(id);
        if (account == nullptr) return std::unexpected(not_found(id));
        account->limited_until_ms.reset();
        account->limit_estimated = false;
        account->updated_at_ms = now_ms();
        return {};
    });
}

Result<nlohmann::json> CodexAccountStore::set_auto_switch(bool enabled) const {
    return mutate([&](ChatGptAccountStoreData& data) -> Result<void> {
        data.auto_switch = enabled;
        return {};
    });
}

void CodexAccountStore::record_rate_limit(std::optional<std::uint64_t> retry_after_ms) const {
    AccountsStoreLock lock(path_);
    auto loaded = try_load_accounts_store();
    if (!loaded) return;
    auto& data = *loaded;
    if (!data.active_id) return;
    const std::string active = *data.active_id;

    const std::uint64_t now = now_ms();
    const std::uint64_t until = retry_after_ms ? saturating_add(now, std::max(*retry_after_ms, codex_oauth::kMinLimitMs))
                                               : saturating_add(now, codex_oauth::kEstimatedLimitMs);
    if (auto* account = data.find(active)) {
        account->limited_until_ms = until;
        account->limit_estimated = !retry_after_ms.has_value();
        account->updated_at_ms = now;
    }
    if (data.auto_switch) {
        auto next = std::find_if(data.accounts.begin(), data.accounts.end(), [&](const ChatGptAccountCredentials& a) {
            return a.id != active && (!a.limited_until_ms || *a.limited_until_ms <= now);
        });
        if (next != data.accounts.end()) data.active_id = next->id;
    }
    if (auto saved = save_accounts_store(data); !saved) {
        std::fprintf(stderr, "[vaveviv] Failed to persist rate limit: %s\n", saved.error().message.c_str());
    }
}

// ---------------------------------------------------------------- free functions

namespace codex_oauth {

std::filesystem::path default_accounts_path() {
    if (auto value = plumbing::env::get("VAVEVIV_ACCOUNTS_PATH"); value && plumbing::utf8::is_valid(*value)) {
        const std::string_view trimmed = plumbing::utf8::trim(*value);
        if (!trimmed.empty()) return std::filesystem::path(std::string(trimmed));
    }
    // Without any home folder the path stays empty: the load sees an empty store and a save
    // fails with the store's own write error, rather than writing into the working folder.
    const auto home = plumbing::user_home_dir();
    if (!home) return std::filesystem::path();
    return *home / ".vaveviv" / "accounts.json";
}

std::filesystem::path temporary_store_path(const std::filesystem::path& target, long pid, std::uint64_t n) {
    auto temp = target;
    temp.replace_extension(fmt::format("json.tmp.{}.{}", pid, n));
    return temp;
}

bool upsert_account(ChatGptAccountStoreData& data, ChatGptAccountCredentials credentials) {
    auto match = std::find_if(data.accounts.begin(), data.accounts.end(), [&](const ChatGptAccountCredentials& stored) {
        return (credentials.account_id && stored.account_id && *credentials.account_id == *stored.account_id) ||
               (credentials.email && stored.email && *credentials.email == *stored.email) ||
               credentials.id == stored.id;
    });
    if (match != data.accounts.end()) {
        credentials.id = match->id;
        // A name the user chose survives a new sign-in; one made at sign-in is refreshed.
        if (!match->label.empty() && !match->label.starts_with("ChatGPT")) credentials.label = match->label;
        data.active_id = credentials.id;
        *match = std::move(credentials);
        return false;
    }
    if (data.accounts.size() >= kMaxSignedInAccounts) data.accounts.pop_back();
    data.active_id = credentials.id;
    data.accounts.insert(data.accounts.begin(), std::move(credentials));
    return true;
}

nlohmann::json snapshot_value(const ChatGptAccountStoreData& data, std::uint64_t now_ms) {
    const auto summaries = ChatGptAccountStoreData::summaries(data, now_ms);
    nlohmann::json accounts = nlohmann::json::array();
    for (const auto& s : summaries) {
        nlohmann::json item = nlohmann::json::object();
        item["id"] = s.id;
        item["label"] = s.label;
        if (s.plan_type) item["planType"] = *s.plan_type;
        item["active"] = s.active;
        item["limited"] = s.limited;
        if (s.limited_until) item["limitedUntil"] = *s.limited_until;
        item["limitEstimated"] = s.limit_estimated;
        item["canRefresh"] = s.can_refresh;
        accounts.push_back(std::move(item));
    }
    nlohmann::json out = nlohmann::json::object();
    out["saved"] = !data.accounts.empty();
    out["accounts"] = std::move(accounts);
    out["autoSwitch"] = data.auto_switch;
    if (!summaries.empty()) {
        auto shown = std::find_if(summaries.begin(), summaries.end(), [](const auto& s) { return s.active; });
        if (shown == summaries.end()) shown = summaries.begin();
        out["account"] = nlohmann::json{{"id", shown->id}, {"label", shown->label}};
    }
    return out;
}

bool is_allowed_override_url(std::string_view text) {
    const auto parts = plumbing::url::parse(text);
    if (!parts) return false;
    if (parts->scheme == "https") return true;
    return parts->scheme == "http" && !parts->has_user_info &&
           plumbing::url::is_loopback_host(parts->host);
}

} // namespace codex_oauth

} // namespace dz::infrastructure
