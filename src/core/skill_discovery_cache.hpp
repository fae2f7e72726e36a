#pragma once
// Skill discovery walks three folders and parses files; the prompt composer, the inspectors,
// the slash commands and the swarm executor all ask for the skills, often several times a
// turn. The cache answers them for up to 3 seconds, and only while the modification times
// of the three skill folders are unchanged, so a skill added mid-conversation shows up
// within seconds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/skill_services.hpp"
#include "domain/types/skill_types.hpp"
#include "plumbing/epoch_clock.hpp"

namespace dz::core {

inline constexpr std::array<std::string_view, 3> kSkillFolders = {".agents/skills", ".claude/skills", "skills"};
// An entry is trusted while it is at most this old.
inline constexpr std::uint64_t kSkillCacheMaxAgeMs = 2999;
inline constexpr std::size_t kSkillCacheMaxEntries = 32;

// Nanoseconds since the Unix epoch.
using FolderStamp = unsigned __int128;

// The folder's modification time; 0 when it does not exist, cannot be read or lies before
// the epoch.
FolderStamp skill_folder_stamp(const std::filesystem::path& folder);
// The three folder stamps s1, s2, s3 combined as s3 ^ rotl13(s2 ^ rotl13(s1)); 0 for a
// workspace without skill folders.
FolderStamp skill_folders_fingerprint(const std::filesystem::path& workspace_root);

class SkillDiscoveryCache {
public:
    explicit SkillDiscoveryCache(plumbing::EpochClock clock = plumbing::now_epoch_ms);

    // The workspace's skills merged with the built-in ones; a copy the caller owns. The
    // lock is never held while discovering: two callers that miss at once both discover,
    // and the later one's result stays.
    std::vector<domain::types::SkillManifest> discover(const std::filesystem::path& workspace_root,
                                                       const ISkillsIngestor& ingestor);

    std::size_t size() const;

private:
    struct Entry {
        FolderStamp fingerprint = 0;
        std::uint64_t stored_at_ms = 0;
        std::vector<domain::types::SkillManifest> skills;
    };

    plumbing::EpochClock clock_;
    mutable std::mutex mutex_;
    // Keyed by the root's components, so "ws" and "ws/" share an entry.
    std::map<std::string, Entry> entries_;
};

// The process-wide cache, on the system clock.
std::vector<domain::types::SkillManifest> discover_skills_cached(const std::filesystem::path& workspace_root,
                                                                 const ISkillsIngestor& ingestor);

} // namespace dz::core
