#pragma once
// The worker's check of paths a client names, and the digests and seeded identifiers its
// payloads carry.
//
// A client-named path is checked once (`validate_rpc_read_path`) and then opened only through
// `open_rpc_read_path`, which refuses anything that is not the very file that was checked: a
// symbolic link or another file swapped in between the check and the open is refused, never
// followed. The open resolves the checked path only beneath the workspace root's own
// descriptor with no link of any kind followed, so a folder swapped for a link at any moment
// cannot lead it outside; what the caller then reads is what that descriptor holds.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plumbing/result.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::ui::checked_reads {

// The canonical absolute path of an accepted request, with the device and inode it had when
// it was checked, and the canonical workspace root it lies in.
struct ValidatedReadPath {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
    std::filesystem::path root;
};

// Refuses (none) an empty text, any "..", an absolute path, a protected credential store
// (before and after resolving), a path that does not exist and one that resolves outside the
// canonical workspace root. Produces no message; callers word their own refusal.
std::optional<ValidatedReadPath> validate_rpc_read_path(const std::filesystem::path& workspace_root,
                                                        std::string_view requested);

// Opens the checked file read-only from the workspace root's descriptor without following
// any symbolic link on the way, and requires a regular file with the device and inode of the
// check.
Result<plumbing::UniqueFd> open_rpc_read_path(const ValidatedReadPath& checked);

// SHA-256 as 64 lower-case hex digits: the one digest of worker payloads.
std::string sha256_bytes_hex(std::string_view bytes);

// A version-4-shaped identifier from the seed's digest:
// h[0..8]-h[8..12]-4h[13..16]-8h[17..20]-h[20..32].
std::string uuid_from_seed(std::string_view seed);

} // namespace dz::ui::checked_reads
