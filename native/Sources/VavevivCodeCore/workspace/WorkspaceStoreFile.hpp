#pragma once
// The file handling the per-workspace stores (drafts, viewports) share: a bounded read of a
// regular file that never follows a link and never blocks on a FIFO, and the private folders
// their files live in.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/SettingsStore.hpp"

namespace vaveviv::core {

struct StoreFileRead {
    enum class Outcome {
        missing, // no file at the path
        read, // `bytes` holds the whole file
        refused, // a link, a folder, a FIFO or another non-regular item, or too large by its size
        overLimit, // the read yielded more than the limit although the size said otherwise
        failed, // the file system's own failure, described in `error`
    };
    Outcome outcome = Outcome::missing;
    std::string bytes;
    std::string error;
};

// Opens `path` without following a final link and without blocking, checks through the open
// descriptor that it is a regular file of at most `limit` bytes, then reads at most limit + 1
// bytes from that same descriptor.
StoreFileRead readStoreFile(const std::string& path, std::size_t limit);

// Creates `folder` and its missing parents, each new one with mode 0700; folders that exist are
// left as they are. The error describes the failure.
std::expected<void, std::string> createPrivateFolders(const std::string& folder);

// Writes a store's whole file: its private folders first, then the bytes atomically. A failure
// either refuses the file as the store's invalid one (`invalid`: its temporary could not be
// made) or describes itself in the store's words: "The <things> folder could not be created. …"
// or "The <thing> could not be written: ….".
struct StoreFileWriteFailure {
    bool invalid = false;
    std::string message;
};
std::expected<void, StoreFileWriteFailure> writeStoreFile(const std::string& folder,
                                                          const std::string& path,
                                                          const std::string& bytes,
                                                          const AtomicWriteOptions& options,
                                                          std::string_view things,
                                                          std::string_view thing);

} // namespace vaveviv::core
