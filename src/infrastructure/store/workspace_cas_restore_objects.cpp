/*
 * Passes each request of the restore on to the store's own functions and hands their results back
 * unchanged, so the restore and the capture work by one object format and one timestamp rule; the
 * store root is the only state.
 */
#include "infrastructure/store/workspace_cas_restore_objects.hpp"

#include "infrastructure/store/workspace_cas_codec.hpp"
#include "infrastructure/store/workspace_cas_identity_cache.hpp"

namespace dz::infrastructure {

Result<std::uint64_t> CasRestoreObjects::verify_object(const std::filesystem::path& object_path,
                                                       std::string_view identity,
                                                       std::optional<std::uint64_t> size) const {
    return verify_blob_streaming(object_path, identity, size);
}

Result<plumbing::UniqueFd> CasRestoreObjects::stage_object_unsynced(const std::filesystem::path& object_path,
                                                                    std::string_view identity,
                                                                    std::optional<std::uint64_t> size,
                                                                    plumbing::UniqueFd destination) const {
    // The descriptor is moved on, so the caller has given it up whatever happens and goes on with
    // the one in the result.
    return stage_restore_blob_unsynced(object_path, identity, size, std::move(destination));
}

void CasRestoreObjects::forget_capture_cache() const { clear_identity_cache(store_root_); }

// The process's own clock, which no test shifts: what a restore carries from one look to the
// next within itself is trusted by the file system's timestamp step alone.
std::int64_t CasRestoreObjects::clock_ns() const { return cas_wall_clock_ns(); }

std::int64_t CasRestoreObjects::timestamp_step_ns(int fd) const { return cas_timestamp_granularity_ns(fd); }

// Reduces the stat to the identity the capture cache compares, then applies that cache's test with
// the start and the step the caller gives.
bool CasRestoreObjects::settled_before(const struct stat& metadata, std::int64_t from_ns, std::int64_t step_ns) const {
    return cas_identity_settled(file_identity_of(metadata), from_ns, step_ns);
}

} // namespace dz::infrastructure
