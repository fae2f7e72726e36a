/*
 * Grants folders byte budgets out of a common pool, with the charges stored in the settings under
 * kKey and the tokens of unfinished reservations held in memory. reserve() and finish() both
 * reload, check and rewrite the records inside underAdmissionLocks(), so processes that hold the
 * same lock file do not overwrite each other's changes. reserve() charges the whole budget in
 * advance, and finish() replaces it with the real use only after a clean exit. The token links the
 * two calls and shows whether a record still belongs to the reservation.
 */
#include "VavevivCodeCore/engine/FendrelGitAdmission.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>

#include "VavevivCodeCore/foundation/Identity.hpp"

namespace vaveviv::core {

namespace {

std::mutex& admissionMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read or changed only while admissionMutex() is held. The set is not stored, so after a restart
// the saved records count as inactive.
std::set<std::string>& activeTokens() {
    static std::set<std::string> tokens;
    return tokens;
}

// 64 hex digits is the length of a SHA-256 digest, the form identity() produces for the record
// keys.
bool isHexKey(const std::string& key) {
    if (key.size() != 64) return false;
    for (char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// The stored reservations, or nothing when the stored value is unreadable.
std::optional<Json> saved(const SettingsStore& defaults) {
    const auto stored = defaults.value(FendrelGitAdmission::kKey);
    if (stored) {
        if (!stored->is_object() || stored->size() > FendrelGitAdmission::kMaxRecords) {
            return std::nullopt;
        }
        std::int64_t sum = 0;
        for (const auto& [key, record] : stored->items()) {
            // A single malformed record makes the whole stored value unreadable, and reserve()
            // then refuses instead of starting again from an empty pool.
            if (!isHexKey(key) || !record.is_object()) return std::nullopt;
            const auto bytes = jsonInteger(record, "bytes");
            if (!bytes || *bytes < 0 || *bytes > FendrelGitAdmission::kWorkspaceBytes) {
                return std::nullopt;
            }
            const auto* token = jsonText(record, "token");
            if (token == nullptr || !isUuid(*token)) return std::nullopt;
            sum += *bytes;
        }
        if (sum > FendrelGitAdmission::kPoolBytes) return std::nullopt;
        return *stored;
    }
    // The older list is consulted only while kKey is absent. It has no byte counts, so each entry
    // is charged a full workspace share under a new token; nothing is saved until a caller writes
    // the records back.
    const auto legacy = defaults.value(FendrelGitAdmission::kLegacyKey);
    if (!legacy) return Json::object();
    const auto identities = jsonTextList(&*legacy);
    if (!identities || identities->size() > 4) return std::nullopt;
    Json records = Json::object();
    for (const auto& identity : *identities) {
        if (!isHexKey(identity) || records.contains(identity)) return std::nullopt;
        records[identity] = Json{{"bytes", FendrelGitAdmission::kWorkspaceBytes},
                                 {"token", makeUuid()}};
    }
    return records;
}

// Runs `body` under the process lock and, when the lock file opens, its exclusive file lock.
template <class Body>
auto underAdmissionLocks(const std::string& lockFile, Body body) {
    std::lock_guard process(admissionMutex());
    // O_NOFOLLOW refuses a symbolic link as the lock file. O_CLOEXEC keeps the descriptor out of
    // executed programs, which would otherwise share the lock and could hold it longer.
    constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(lockFile.c_str(), kFlags, 0600);
    if (fd < 0 && errno == ENOENT) {
        // The settings folder may not exist before the first setting is written.
        const auto folder = std::filesystem::path(lockFile).parent_path();
        std::error_code error;
        // The mode is set only if this call created the folder; an existing one keeps its
        // permissions.
        if (std::filesystem::create_directories(folder, error)) {
            ::chmod(folder.c_str(), 0700);
        }
        fd = ::open(lockFile.c_str(), kFlags, 0600);
    }
    if (fd >= 0) {
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    // Destroyed after body() has produced its result but before the process mutex is released, so
    // the file lock covers the whole operation.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) {
                ::flock(fd, LOCK_UN);
                ::close(fd);
            }
        }
    } closer{fd};
    return body();
}

} // namespace

std::string FendrelGitAdmission::lockPath(const Environment& environment) {
    if (const auto* runtime = nonEmptyVariable(environment, "XDG_RUNTIME_DIR")) {
        struct stat info{};
        // The runtime folder counts only if its path is absolute and it is a real directory, not a
        // link, owned by this user with mode exactly 0700. With 0755, for example, the settings
        // folder is used.
        if (runtime->starts_with('/') && ::lstat(runtime->c_str(), &info) == 0 &&
            S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700) {
            return *runtime + "/" + std::string(kLockName);
        }
    }
    return settingsFolder(environment) + "/" + std::string(kLockName);
}

std::string FendrelGitAdmission::identity(const std::string& folder) {
    return sha256Hex(normalizedFolderPath(folder));
}

std::optional<FendrelGitAdmission::Reservation> FendrelGitAdmission::reserve(
    const std::string& folder, SettingsStore& defaults, const std::string& lockFile) {
    return underAdmissionLocks(lockFile, [&]() -> std::optional<Reservation> {
        auto& active = activeTokens();
        if (active.size() > kMaxActive - 1) return std::nullopt;
        // Picks up what other processes have written; without it their charges would be
        // overwritten below.
        defaults.reload();
        auto records = saved(defaults);
        if (!records) return std::nullopt;
        const auto id = identity(folder);
        if (auto found = records->find(id); found != records->end()) {
            const auto* token = jsonText(*found, "token");
            // A folder has at most one unfinished reservation in this process.
            if (token != nullptr && active.contains(*token)) return std::nullopt;
        }
        if (!records->contains(id) && records->size() == kMaxRecords) {
            for (auto it = records->begin(); it != records->end(); ++it) {
                const auto* token = jsonText(*it, "token");
                // Drops the first record, in iteration order, that is not active in this process.
                // The loop must end there because erase() invalidates the iterator.
                if (token == nullptr || !active.contains(*token)) {
                    records->erase(it);
                    break;
                }
            }
            if (records->size() > kMaxRecords - 1) return std::nullopt;
        }
        std::int64_t sum = 0;
        for (const auto& [key, record] : records->items()) {
            // This folder's earlier charge is left out because the new record replaces it.
            if (key != id) sum += jsonInteger(record, "bytes").value_or(0);
        }
        const auto remaining = kPoolBytes - sum;
        std::int64_t budget = kWorkspaceBytes;
        if (remaining < kWorkspaceBytes) {
            // If the other records leave exactly kSmallestBudget, that remainder is granted; with
            // one byte less the reservation is refused.
            if (remaining < kSmallestBudget) return std::nullopt;
            budget = remaining;
        }
        auto token = makeUuid();
        const auto kept = defaults.value(kKey);
        (*records)[id] = Json{{"bytes", budget}, {"token", token}};
        defaults.setValue(kKey, *records);
        if (!defaults.synchronize()) {
            // A failed save puts back the previous value. If there was none the key is removed, so
            // that saved() goes on reading the older list.
            if (kept) {
                defaults.setValue(kKey, *kept);
            } else {
                defaults.removeValue(kKey);
            }
            defaults.synchronize();
            return std::nullopt;
        }
        active.insert(token);
        return Reservation{id, token, budget};
    });
}

void FendrelGitAdmission::finish(const Reservation& reservation,
                                 std::optional<std::int64_t> chargedBytes, bool cleanExit,
                                 SettingsStore& defaults, const std::string& lockFile) {
    underAdmissionLocks(lockFile, [&] {
        // Happens before any check, so the active slot is freed even when the charge is left as it
        // was.
        activeTokens().erase(reservation.token);
        // Without a clean exit and a plausible count, the full reserved budget stays charged.
        if (!cleanExit || !chargedBytes || *chargedBytes < 0 ||
            *chargedBytes > reservation.bytes) {
            return;
        }
        defaults.reload();
        auto records = saved(defaults);
        if (!records) return;
        auto found = records->find(reservation.identity);
        if (found == records->end()) return;
        const auto* token = jsonText(*found, "token");
        // The record may have been evicted and reserved anew in the meantime; a different token
        // means it is no longer this reservation's to change.
        if (token == nullptr || *token != reservation.token) return;
        *found = Json{{"bytes", std::max(*chargedBytes, kSmallestCharge)},
                      {"token", reservation.token}};
        // The stored charge is never below kSmallestCharge, even when fewer bytes were used.
        defaults.setValue(kKey, *records);
        defaults.synchronize();
    });
}

std::size_t FendrelGitAdmission::activeCount() {
    std::lock_guard lock(admissionMutex());
    return activeTokens().size();
}

} // namespace vaveviv::core
