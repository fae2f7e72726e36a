// The workspace content revision and its process-wide cache of per-file digests.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "infrastructure/vfs/vfs_store.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::vfs_store {

namespace {

namespace fs = std::filesystem;
using Nanos = unsigned __int128;

// Compared with a single name at any depth, files as well as folders, and case counts: a plain
// file called "build" is left out, while "Build" is kept.
constexpr std::array<std::string_view, 6> kSkippedNames{"node_modules", "build",    "target",
                                                        "vendor",       "coverage", "dist"};
// 16 hex digits keep the first 64 bits of the SHA-256.
constexpr std::size_t kRevisionHexDigits = 16;

// Equal in every field means the file is unchanged since its digest was taken.
struct FileStatFingerprint {
    Nanos modified_ns = 0;  // 0: not available or before the epoch
    std::uint64_t size = 0;
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    // The change time catches a rewrite that keeps the size and then sets the modification time
    // back, which the other fields would miss.
    std::int64_t changed_sec = 0;
    std::int64_t changed_nsec = 0;

    bool operator==(const FileStatFingerprint&) const = default;
};

struct CachedDigest {
    FileStatFingerprint fingerprint;
    std::string digest;
};

struct RevisionEntry {
    std::string relative_path;
    std::string digest;
};

// A digest computed during the walk, held back until store_updates writes the whole batch under
// one lock.
struct CacheUpdate {
    std::string joined_path;
    CachedDigest value;
};

// The mutex guards `entries` only for lookups and inserts; files are read and hashed without it.
// The key is the path as joined from the caller's root, so two spellings of one root get separate
// entries.
struct FileDigestCache {
    std::mutex mutex;
    std::unordered_map<std::string, CachedDigest> entries;
};

FileDigestCache& digest_cache() {
    // Never destroyed: a computation on another thread may still use it while the process
    // ends.
    static auto* cache = new FileDigestCache;
    return *cache;
}

// A clock before the epoch gives 0. Every file then counts as fresh in visit_file, so nothing is
// taken from the cache or added to it.
Nanos now_ns() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return count > 0 ? static_cast<Nanos>(count) : 0;
}

FileStatFingerprint fingerprint_of(const struct stat& st) {
    FileStatFingerprint fp;
    // Negative seconds would wrap to a huge unsigned value, so they leave 0, which visit_file
    // treats as fresh and never caches.
    if (st.st_mtim.tv_sec >= 0) {
        fp.modified_ns = static_cast<Nanos>(st.st_mtim.tv_sec) * 1'000'000'000u +
                         static_cast<Nanos>(st.st_mtim.tv_nsec);
    }
    fp.size = static_cast<std::uint64_t>(st.st_size);
    fp.device = static_cast<std::int64_t>(st.st_dev);
    fp.inode = static_cast<std::uint64_t>(st.st_ino);
    fp.changed_sec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    fp.changed_nsec = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return fp;
}

bool is_skipped_name(std::string_view name) {
    if (name.starts_with('.')) return true;
    return std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

// The whole file when it holds at most the limit; none when it is larger or unreadable.
std::optional<std::string> read_bounded(const fs::path& file) {
    // The path may have changed since the lstat: O_NOFOLLOW refuses a link put in its place, and
    // O_NONBLOCK keeps the open from waiting on a named pipe.
    plumbing::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::nullopt;
    std::string bytes;
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        // Tested after every chunk, because the file can grow after its size was checked. At most
        // one buffer more than the limit is held.
        if (bytes.size() > kRevisionMaxFileBytes) return std::nullopt;
    }
    return bytes;
}

// Gathers one path and digest per accepted file, recursing depth first. `now_` is fixed for the
// whole walk, so every file is judged fresh or not against the same instant.
class RevisionWalk {
public:
    RevisionWalk(const fs::path& root, Nanos now) : root_(root), now_(now) {}

    void walk(const fs::path& folder, const std::string& relative_folder) {
        // Tested on entering a folder only: a folder already being listed is finished, so the
        // count can pass the limit.
        if (entries_.size() >= kRevisionMaxEntries) return;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) return;
        // A failed increment turns the iterator into the end iterator, so a listing error ends
        // this folder and keeps what was already gathered.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            visit(*it, relative_folder);
        }
    }

    std::vector<RevisionEntry> take_entries() { return std::move(entries_); }
    std::vector<CacheUpdate> take_updates() { return std::move(updates_); }

private:
    void visit(const fs::directory_entry& entry, const std::string& relative_folder) {
        const auto raw_name = entry.path().filename().string();
        // The decoded name serves the filter and the recorded path; the file itself is opened
        // through the raw path.
        const auto name = plumbing::utf8::decode_lossy(raw_name);
        if (is_skipped_name(name)) return;
        // The listing's own type where it has one; the entry is never followed.
        std::error_code ec;
        const auto status = entry.symlink_status(ec);
        if (ec) return;
        const std::string relative = relative_folder.empty() ? name : relative_folder + "/" + name;
        // Links are neither followed nor recorded, so a link back to a parent folder cannot make
        // the walk loop.
        if (fs::is_symlink(status)) return;
        if (fs::is_directory(status)) return walk(entry.path(), relative);
        if (fs::is_regular_file(status)) visit_file(entry.path(), relative);
    }

    void visit_file(const fs::path& file, const std::string& relative) {
        struct stat st {};
        // The listing's type may be out of date, so it is checked again together with the fields
        // of the fingerprint.
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        const auto fingerprint = fingerprint_of(st);
        if (fingerprint.size > kRevisionMaxFileBytes) return;
        const auto& modified = fingerprint.modified_ns;
        // A file changed moments ago could change again within the same timestamp tick at the same
        // size, and the fingerprint would not show it. Such files are hashed each time. The order
        // of the tests matters: `now_ - modified` is unsigned and would wrap for a time in the
        // future.
        const bool fresh =
            modified == 0 || modified > now_ || now_ - modified < kRevisionFreshnessNs;
        const auto joined = file.string();

        if (!fresh) {
            auto& cache = digest_cache();
            std::lock_guard guard(cache.mutex);
            if (auto hit = cache.entries.find(joined);
                hit != cache.entries.end() && hit->second.fingerprint == fingerprint) {
                entries_.push_back({relative, hit->second.digest});
                return;
            }
        }
        const auto bytes = read_bounded(file);
        if (!bytes) return;
        auto digest = plumbing::sha256_hex(*bytes);
        // The fingerprint was taken before the bytes were read. If a write falls in between, the
        // stored fingerprint is the older one, so the next lookup misses and hashes again.
        if (!fresh) updates_.push_back({joined, {fingerprint, digest}});
        entries_.push_back({relative, std::move(digest)});
    }

    const fs::path& root_;
    Nanos now_;
    std::vector<RevisionEntry> entries_;
    std::vector<CacheUpdate> updates_;
};

void store_updates(std::vector<CacheUpdate> updates) {
    if (updates.empty()) return;
    auto& cache = digest_cache();
    std::lock_guard guard(cache.mutex);
    // Entries of deleted files are never looked up again; emptying the whole cache now and
    // then is what bounds it.
    if (plumbing::saturating_add(cache.entries.size(), updates.size()) > kRevisionCacheMaxEntries &&
        !cache.entries.empty()) {
        // Cleared before the insert, so the new batch survives even when it alone exceeds the
        // limit.
        cache.entries.clear();
    }
    for (auto& update : updates)
        cache.entries.insert_or_assign(std::move(update.joined_path), std::move(update.value));
}

} // namespace

// Walks, stores the new digests, then hashes the sorted list. An unreadable root gives no entries
// and so the same revision as an empty workspace.
std::string workspace_revision(const std::filesystem::path& workspace_root) {
    RevisionWalk walk(workspace_root, now_ns());
    walk.walk(workspace_root, "");
    auto entries = walk.take_entries();
    store_updates(walk.take_updates());

    // Directory order is unspecified; without sorting, the same content could give different
    // revisions.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RevisionEntry& a, const RevisionEntry& b) {
                         return a.relative_path < b.relative_path;
                     });
    plumbing::Sha256 hasher;
    // Each file adds "path:digest" and a line feed. A rename therefore changes the revision, while
    // a new modification time with the same content does not.
    for (const auto& entry : entries) {
        hasher.update(entry.relative_path);
        hasher.update(":");
        hasher.update(entry.digest);
        hasher.update("\n");
    }
    return hasher.finish_hex().substr(0, kRevisionHexDigits);
}

} // namespace dz::infrastructure::vfs_store
