#pragma once
// The workspace index behind indexed file search: files only, in walk order, with the
// lower-cased copies made once when the index is built.

#include <memory>
#include <string>
#include <vector>

namespace dz::core::capability_adapter {

struct IndexedFile {
    std::string path; // relative to the workspace root, "/"-separated
    std::string path_lower;
    std::string name;
    std::string name_lower;

    bool operator==(const IndexedFile&) const = default;
};

using FileIndex = std::vector<IndexedFile>;
using SharedFileIndex = std::shared_ptr<const FileIndex>;

// The index cache's charge for an index: 160 bytes a file, at least 256.
inline std::uint64_t file_index_weight(const FileIndex& index) {
    const std::uint64_t weight = 160u * static_cast<std::uint64_t>(index.size());
    return weight < 256 ? 256 : weight;
}

} // namespace dz::core::capability_adapter
