/*
 * Answers skill requests from memory while the workspace's skill folders look unchanged. A call
 * first stamps the folders and reads the clock, then looks for an entry under the normalized root
 * path; a match on both stamp and age is copied out, and anything else goes to the ingestor for a
 * fresh walk and merge. The mutex guards only the map, so it is taken once for the lookup and
 * again for the store.
 */
#include "core/skill_discovery_cache.hpp"

#include <sys/stat.h>

#include <utility>

namespace dz::core {

namespace {

using domain::types::SkillManifest;

constexpr unsigned kStampRotation = 13;
constexpr FolderStamp kNanosPerSecond = 1'000'000'000;

// `bits` must lie between 1 and 127, since a shift by 128 is undefined; rotl(1, 13) is 8192.
FolderStamp rotl(FolderStamp value, unsigned bits) { return (value << bits) | (value >> (128 - bits)); }

// The path rebuilt from its components, without empty ("a/b/") or interior "." parts.
std::string component_key(const std::filesystem::path& path) {
    std::filesystem::path rebuilt;
    bool first = true;
    for (const auto& part : path) {
        // A leading "." stays, so the root "." does not become an empty key; "a/./b/" gives "a/b",
        // while ".." is kept unresolved.
        const bool skip = part.empty() || (!first && part == ".");
        first = false;
        if (!skip) rebuilt /= part;
    }
    return rebuilt.native();
}

} // namespace

FolderStamp skill_folder_stamp(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return 0;
    // A negative second count would turn into a huge unsigned stamp.
    if (info.st_mtim.tv_sec < 0) return 0;
    return static_cast<FolderStamp>(info.st_mtim.tv_sec) * kNanosPerSecond +
           static_cast<FolderStamp>(info.st_mtim.tv_nsec);
}

FolderStamp skill_folders_fingerprint(const std::filesystem::path& workspace_root) {
    const FolderStamp s1 = skill_folder_stamp(workspace_root / kSkillFolders[0]);
    const FolderStamp s2 = skill_folder_stamp(workspace_root / kSkillFolders[1]);
    const FolderStamp s3 = skill_folder_stamp(workspace_root / kSkillFolders[2]);
    // The rotations make the folder's position count: stamps 1, 0, 0 give 2^26, but 0, 0, 1 give
    // 1.
    return s3 ^ rotl(s2 ^ rotl(s1, kStampRotation), kStampRotation);
}

SkillDiscoveryCache::SkillDiscoveryCache(plumbing::EpochClock clock) : clock_(std::move(clock)) {}

std::vector<SkillManifest> SkillDiscoveryCache::discover(const std::filesystem::path& workspace_root,
                                                         const ISkillsIngestor& ingestor) {
    // Taken before discovery, so a folder that changes during the walk leaves an entry with the
    // old stamp, and the next call misses.
    const FolderStamp fingerprint = skill_folders_fingerprint(workspace_root);
    const std::uint64_t now = clock_();
    const std::string key = component_key(workspace_root);

    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(key); it != entries_.end()) {
            const Entry& entry = it->second;
            // A clock that stepped back counts as age 0 instead of wrapping around. Stored at
            // 5000, an entry still serves at 7999 but not at 8000.
            const std::uint64_t age = now > entry.stored_at_ms ? now - entry.stored_at_ms : 0;
            if (entry.fingerprint == fingerprint && age <= kSkillCacheMaxAgeMs) return entry.skills;
        }
    }

    std::vector<SkillManifest> skills = ingestor.merge_builtin_skills(ingestor.discover(workspace_root));

    std::lock_guard lock(mutex_);
    // A full map starts over rather than tracking which entry is oldest.
    if (entries_.size() >= kSkillCacheMaxEntries) entries_.clear();
    entries_.insert_or_assign(key, Entry{fingerprint, now, skills});
    return skills;
}

std::size_t SkillDiscoveryCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<SkillManifest> discover_skills_cached(const std::filesystem::path& workspace_root,
                                                  const ISkillsIngestor& ingestor) {
    static SkillDiscoveryCache cache;
    return cache.discover(workspace_root, ingestor);
}

} // namespace dz::core
