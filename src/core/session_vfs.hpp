#pragma once
// What the engine's session needs of the staged-edit file system: copying its entries into a
// session snapshot and putting them back on a rewind. The file tools' store implements it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/types/vfs_types.hpp"

namespace dz::core {

class ISessionVfs {
public:
    virtual ~ISessionVfs() = default;

    // The staging key of a workspace-relative path: "." components dropped, separators
    // collapsed, nothing resolved.
    virtual std::string normalize_key(std::string_view path) const = 0;
    // Copies of every staged entry, in ascending key order.
    virtual std::vector<domain::types::VfsEntry> export_staged() const = 0;
    virtual void clear() = 0;
    // Stages the deletion of a file, stamped now, replacing any entry for its key.
    virtual void stage_delete(std::string_view path, std::optional<domain::types::VfsDiskBaseline> baseline) = 0;
    // Inserts a content entry under an already normalised key, replacing any entry for it.
    virtual void stage_content(std::string key, std::string content,
                               std::optional<domain::types::VfsDiskBaseline> baseline,
                               std::uint64_t staged_at_ms) = 0;
};

} // namespace dz::core
