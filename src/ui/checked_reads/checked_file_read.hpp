#pragma once
// Reading a file a client named, after its path was checked: opened only through
// `open_rpc_read_path` (the very file that was checked, never a link or a file swapped in),
// with size and times taken from that descriptor and the bytes read from it.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ui/checked_reads/rpc_read_path.hpp"

namespace dz::ui::checked_reads {

struct CheckedFileRead {
    struct stat metadata {};
    // Empty when the file is larger than the limit.
    std::string bytes;
    bool oversized = false;
};

// None when the file cannot be opened as checked or read. A file over `max_bytes` is not read.
std::optional<CheckedFileRead> read_checked_file(const ValidatedReadPath& checked, std::uint64_t max_bytes);

// Checks `requested` under `root` and reads it as UTF-8 text of at most `max_bytes`; none for
// a refused path, an unreadable, oversized or non-UTF-8 file.
std::optional<std::string> read_checked_text(const std::filesystem::path& root, std::string_view requested,
                                             std::uint64_t max_bytes);

} // namespace dz::ui::checked_reads
