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
    return stage_restore_blob_unsynced(object_path, identity, size, std::move(destination));
}

void CasRestoreObjects::forget_capture_cache() const { clear_identity_cache(store_root_); }

} // namespace dz::infrastructure
