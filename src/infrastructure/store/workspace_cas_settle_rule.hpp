#pragma once
// When the identity cache may hold a file's entry, and when an entry vouches for a file.
//
// Any change to a file stamps its times, but within the timestamp step of the moment it is
// looked at (git's "racily clean" entries), and but for writes through a shared mapping whose
// page is already dirty and writable (see shared_writable_mappings.hpp). Such a page needs a
// mapping that was written before and still lives; a mapping made later stamps the file at
// its first write. So an entry is written only for a file that no process could then write
// unseen: one settled past the page cache's writeback window (after which the kernel wrote its
// pages back, and the next write faults and stamps), or, when many files are not (a tree just
// cloned, checked out or installed), one that a look at every process's maps, or a lease on
// the file, found nobody mapping or holding open for writing, a timestamp step after its last
// change. A file some process maps shared is never written; one nobody could answer for waits
// out the window.
//
// Once written, an entry vouches for a file of the same identity: any write since the look
// that let it be written was made through a mapping made after that look, which stamped the
// file, so the identity would differ. A later capture need not look again for it.

#include <cstdint>
#include <span>
#include <vector>

#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "infrastructure/store/shared_writable_mappings.hpp"
#include "infrastructure/store/workspace_cas_identity_cache.hpp"

namespace dz::infrastructure {

// How many files must wait out the window before a capture asks instead: reading every
// process's maps costs about what reading a few hundred small files does.
inline constexpr std::size_t kCasFilesWorthAskingAboutWriters = 256;

class CasSettleRule {
public:
    // Settles nothing changed within the default window of a start at the epoch.
    CasSettleRule() = default;
    // For a capture that began at `start_ns` (`cas_capture_clock_ns`) in the workspace folder
    // open at `root_fd`: the timestamp step and the writeback window there.
    CasSettleRule(std::int64_t start_ns, int root_fd);

    // Once the capture has begun and before it reads anything: when at least
    // `kCasFilesWorthAskingAboutWriters` of `files` are to be read (`cache` does not vouch for
    // them) and are settled but for the window, on a file system whose maps name a file by the
    // device and inode `stat` gives, reads every process's maps, and when some process could
    // not be read asks each such file's writers by a lease.
    void look_for_writers(const ConfinedWorkspaceDir& root,
                          std::span<const ConfinedWalkEntry> files, const CasIdentityCache& cache);
    // After the capture's reads: what some process maps shared now gets no entry either.
    void look_again();

    // Whether a file of this identity may get an entry in the cache this capture writes.
    bool settled(const FileIdentity& identity) const;
    // Whether the entry `cached` vouches for the content of a file whose identity is `now`.
    bool vouches(const CasIdentityCacheEntry& cached, const FileIdentity& now) const;
    bool looked() const { return looked_; }

private:
    std::int64_t start_ns_ = 0;
    std::int64_t step_ns_ = kCasTimestampGranularityNs;
    std::int64_t window_ns_ = kCasDefaultWritebackWindowNs;
    std::uint64_t root_dev_ = 0;
    bool looked_ = false;
    // Every process's maps were read: a file not in `never_` is settled a step after its change.
    bool complete_ = false;
    // Mapped shared, or open for writing somewhere: read again by every capture.
    std::vector<MappedFileKey> never_;
    // Found by a lease to be open for writing nowhere (only asked when the scan is incomplete).
    std::vector<MappedFileKey> cleared_;
    // Settled but for the window, and vouched for by the cache when the capture began.
    std::vector<MappedFileKey> vouched_;
};

// `cas_identity_cache_vouches` by the rule of one capture.
inline bool cas_identity_cache_vouches(const CasIdentityCacheEntry& cached, const FileIdentity& now,
                                       const CasSettleRule& rule) {
    return rule.vouches(cached, now);
}

// While alive, a capture asks about writers once `files` of its files wait out the window
// (instead of `kCasFilesWorthAskingAboutWriters`). Only tests use it.
class ScopedCasWritersAskedFrom {
public:
    explicit ScopedCasWritersAskedFrom(std::size_t files);
    ~ScopedCasWritersAskedFrom();
    ScopedCasWritersAskedFrom(const ScopedCasWritersAskedFrom&) = delete;
    ScopedCasWritersAskedFrom& operator=(const ScopedCasWritersAskedFrom&) = delete;

private:
    std::size_t previous_;
};

// While alive, a capture asks about writers by one route only: every process's maps, as if each
// could be read, or a lease on each file, as when some process cannot be. Only tests use it,
// to take each route whatever the machine lets this process read.
enum class CasWritersRoute { Maps, Leases };
class ScopedCasWritersRoute {
public:
    explicit ScopedCasWritersRoute(CasWritersRoute route);
    ~ScopedCasWritersRoute();
    ScopedCasWritersRoute(const ScopedCasWritersRoute&) = delete;
    ScopedCasWritersRoute& operator=(const ScopedCasWritersRoute&) = delete;
};

} // namespace dz::infrastructure
