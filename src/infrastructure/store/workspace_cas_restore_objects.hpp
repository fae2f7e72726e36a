#pragma once
// The store's side of the journaled restore: its objects, read and decoded by the store's own
// format, and its capture cache, handed to the restore as the interface the restore declares.

#include <filesystem>
#include <optional>
#include <string_view>

#include "infrastructure/restore/workspace_restore_tx.hpp"

namespace dz::infrastructure {

// The objects of the store at `store_root`.
class CasRestoreObjects final : public RestoreObjectStore {
public:
    explicit CasRestoreObjects(std::filesystem::path store_root) : store_root_(std::move(store_root)) {}

    Result<std::uint64_t> verify_object(const std::filesystem::path& object_path, std::string_view identity,
                                        std::optional<std::uint64_t> size) const override;
    Result<plumbing::UniqueFd> stage_object_unsynced(const std::filesystem::path& object_path,
                                                     std::string_view identity, std::optional<std::uint64_t> size,
                                                     plumbing::UniqueFd destination) const override;
    void forget_capture_cache() const override;
    std::int64_t clock_ns() const override;
    std::int64_t timestamp_step_ns(int fd) const override;
    bool settled_before(const struct stat& metadata, std::int64_t from_ns, std::int64_t step_ns) const override;

private:
    std::filesystem::path store_root_;
};

} // namespace dz::infrastructure
