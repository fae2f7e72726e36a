#include "infrastructure/store/workspace_cas_settle_rule.hpp"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "plumbing/parallel_chunks.hpp"

namespace dz::infrastructure {

namespace {

std::atomic<std::size_t> g_asked_from{kCasFilesWorthAskingAboutWriters};
// 0: as the machine lets this process read; otherwise a CasWritersRoute plus one.
std::atomic<int> g_route{0};

// File system types (statfs f_type) whose `stat` gives the device number the kernel's maps
// show, and whose shared mappings stamp a file's times at a write fault. Others (overlays and
// Btrfs subvolumes name another device in the maps, network file systems stamp on the server)
// keep the window.
constexpr std::uint64_t kStampingExt4Magic = 0xEF53; // ext2, ext3 and ext4 alike
constexpr std::uint64_t kStampingXfsMagic = 0x58465342;
constexpr std::uint64_t kStampingF2fsMagic = 0xF2F52010;
constexpr std::uint64_t kStampingTmpfsMagic = 0x01021994;

bool maps_name_what_stat_names(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<std::uint64_t>(fs.f_type)) {
    case kStampingExt4Magic:
    case kStampingXfsMagic:
    case kStampingF2fsMagic:
    case kStampingTmpfsMagic: return true;
    default: return false;
    }
}

MappedFileKey key_of(const FileIdentity& identity) {
    return MappedFileKey{identity.dev, identity.ino};
}

SharedMappingScan scan_as_asked() {
    SharedMappingScan scan = scan_shared_mappings();
    if (const int route = g_route.load(std::memory_order_relaxed); route != 0) {
        scan.complete = route - 1 == static_cast<int>(CasWritersRoute::Maps);
    }
    return scan;
}

void sort_unique_keys(std::vector<MappedFileKey>& keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

} // namespace

CasSettleRule::CasSettleRule(std::int64_t start_ns, int root_fd)
    : start_ns_(start_ns), step_ns_(cas_timestamp_granularity_ns(root_fd)),
      window_ns_(cas_writeback_window_ns()) {
    struct stat st {};
    if (::fstat(root_fd, &st) == 0) root_dev_ = static_cast<std::uint64_t>(st.st_dev);
}

void CasSettleRule::look_for_writers(const ConfinedWorkspaceDir& root,
                                     std::span<const ConfinedWalkEntry> files,
                                     const CasIdentityCache& cache) {
    const std::int64_t window_span = std::max(step_ns_, window_ns_);
    if (window_span == step_ns_) return; // nothing waits longer than a step
    const auto waits_for_window = [&](const FileIdentity& identity) {
        return identity.dev == root_dev_ && cas_identity_settled(identity, start_ns_, step_ns_) &&
               !cas_identity_settled(identity, start_ns_, window_span);
    };
    // Only files the capture is to read: what the cache vouches for keeps its entry as it is.
    std::vector<std::size_t> waiting;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!waits_for_window(files[i].identity)) continue;
        const CasIdentityCacheEntry* known = cache.find(files[i].rel_path, cursor);
        if (known != nullptr && vouches(*known, files[i].identity)) {
            vouched_.push_back(key_of(files[i].identity));
        } else {
            waiting.push_back(i);
        }
    }
    sort_unique_keys(vouched_);
    if (waiting.empty() || waiting.size() < g_asked_from.load(std::memory_order_relaxed)) return;
    if (!maps_name_what_stat_names(root.root_fd())) return;

    SharedMappingScan scan = scan_as_asked();
    never_ = std::move(scan.files);
    complete_ = scan.complete;
    looked_ = true;
    if (complete_) return;
    // Some process could not be read: each waiting file is asked whether anything has it open
    // for writing, which a shared writable mapping of it needs.
    std::mutex merged;
    plumbing::run_parallel_chunks(
        waiting.size(), plumbing::kFilesPerHashChunk, [&](std::size_t begin, std::size_t end) {
            ConfinedLeafOpener opener(root);
            std::vector<MappedFileKey> cleared;
            std::vector<MappedFileKey> written;
            for (std::size_t k = begin; k < end; ++k) {
                const ConfinedWalkEntry& entry = files[waiting[k]];
                auto leaf = opener.inspect(entry.rel_path);
                // A file that is gone or another file now keeps the window: it is read anyway.
                if (!leaf || leaf->kind != ConfinedLeaf::Kind::RegularFile ||
                    static_cast<std::uint64_t>(leaf->metadata.st_dev) != entry.identity.dev ||
                    static_cast<std::uint64_t>(leaf->metadata.st_ino) != entry.identity.ino) {
                    continue;
                }
                const std::optional<bool> open_for_writing =
                    open_for_writing_anywhere(leaf->fd.get());
                if (!open_for_writing) continue;
                (*open_for_writing ? written : cleared).push_back(key_of(entry.identity));
            }
            const std::lock_guard lock(merged);
            cleared_.insert(cleared_.end(), cleared.begin(), cleared.end());
            never_.insert(never_.end(), written.begin(), written.end());
        });
    sort_unique_keys(never_);
    sort_unique_keys(cleared_);
}

void CasSettleRule::look_again() {
    if (!looked_) return;
    SharedMappingScan scan = scan_as_asked();
    never_.insert(never_.end(), scan.files.begin(), scan.files.end());
    sort_unique_keys(never_);
}

bool CasSettleRule::vouches(const CasIdentityCacheEntry& cached, const FileIdentity& now) const {
    if (!(cached.identity == now)) return false;
    // Mapped now: perhaps by a mapping made since the entry was written that has not written
    // yet, but reading the file again costs little and assumes nothing.
    if (looked_ &&
        std::binary_search(never_.begin(), never_.end(), MappedFileKey{now.dev, now.ino})) {
        return false;
    }
    return cas_identity_settled(now, start_ns_, step_ns_);
}

bool CasSettleRule::settled(const FileIdentity& identity) const {
    const std::int64_t window_span = std::max(step_ns_, window_ns_);
    const MappedFileKey key = key_of(identity);
    if (looked_ && std::binary_search(never_.begin(), never_.end(), key)) return false;
    // An entry that vouched for the file is written again as it was.
    if (std::binary_search(vouched_.begin(), vouched_.end(), key)) {
        return cas_identity_settled(identity, start_ns_, step_ns_);
    }
    if (!looked_) return cas_identity_settled(identity, start_ns_, window_span);
    if (identity.dev == root_dev_ &&
        (complete_ || std::binary_search(cleared_.begin(), cleared_.end(), key))) {
        return cas_identity_settled(identity, start_ns_, step_ns_);
    }
    return cas_identity_settled(identity, start_ns_, window_span);
}

ScopedCasWritersAskedFrom::ScopedCasWritersAskedFrom(std::size_t files)
    : previous_(g_asked_from.exchange(files, std::memory_order_relaxed)) {}

ScopedCasWritersAskedFrom::~ScopedCasWritersAskedFrom() {
    g_asked_from.store(previous_, std::memory_order_relaxed);
}

ScopedCasWritersRoute::ScopedCasWritersRoute(CasWritersRoute route) {
    g_route.store(static_cast<int>(route) + 1, std::memory_order_relaxed);
}

ScopedCasWritersRoute::~ScopedCasWritersRoute() { g_route.store(0, std::memory_order_relaxed); }

} // namespace dz::infrastructure
