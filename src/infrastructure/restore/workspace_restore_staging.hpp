#pragma once
// Where a restore writes the files it is about to publish.
//
// Staged files never sit among the user's files: a restore killed halfway would otherwise
// leave thousands of them in the workspace root until the next start. When the store and the
// workspace share a file system the files are staged beside the store (its "restore-staging"
// folder), from where a rename publishes them; otherwise they go to one hidden folder in the
// workspace root whose name holds the store's temporary marker, so that capture skips it.
// The journal names a staged file by a bare name in the first case and by its path in the
// hidden folder in the second. The next recovery and every restore sweep both places once no
// journal is pending.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

// The hidden staging folder in the workspace root (used when the store is elsewhere).
inline constexpr std::string_view kWorkspaceStagingFolder = ".vaveviv-cas-tmp-staging";
// The staging folder beside the store, under the store root.
inline constexpr std::string_view kStoreStagingFolder = "restore-staging";

// The free space where a restore stages its files.
struct StagingSpace {
    std::uint64_t free_bytes = 0;   // what an unprivileged writer may still use
    std::uint64_t block_bytes = 1;  // the unit files take up space in
    std::string place;              // the folder, as the user reads it
};

class RestoreStaging {
public:
    // Picks the place for this store and workspace. Nothing is made until the first file is
    // staged, so a restore with nothing to write leaves both untouched.
    RestoreStaging(const std::filesystem::path& store_root, const ConfinedWorkspaceDir& root);

    // A fresh name for the journal, in this place.
    std::string allocate_name(std::string_view tag) const;
    // Creates the staged file `name` exclusively, making the staging folder when needed.
    Result<plumbing::UniqueFd> create(std::string_view name, mode_t mode);
    // Renames the staged file `name` onto the workspace path `rel`, making missing folders
    // (recorded in `created`). Unless `replace`, an entry found at `rel` stays and the answer
    // is "CAS_CONFINEMENT_EXISTS".
    Result<void> publish(std::string_view name, std::string_view rel, std::vector<std::string>& created,
                         bool replace) const;
    // The free space of the file system files are staged on; none when it cannot be asked.
    std::optional<StagingSpace> space() const;

private:
    std::filesystem::path store_root_;
    const ConfinedWorkspaceDir* root_;
    bool beside_store_ = false;
    // The store's staging folder, once a file was staged there.
    plumbing::UniqueFd store_dir_;
};

// Removes a staged file wherever the journal's `name` places it (a bare name beside the
// store, or in the workspace root where restores used to stage); true when a file went.
Result<bool> remove_staged_file(const std::filesystem::path& store_root, const ConfinedWorkspaceDir& root,
                                std::string_view name);

// Removes whatever both staging places still hold and the hidden workspace folder itself.
// Only for when no restore journal is pending: anything staged then belongs to no restore.
void sweep_restore_staging(const std::filesystem::path& store_root, const ConfinedWorkspaceDir& root);

} // namespace dz::infrastructure
