#pragma once
// Which files could be written without any of their stat fields moving.
//
// A write through a shared mapping of a file stamps the file's times only when it faults: the
// first write to a page of a new mapping, or to one written back since. Once a page is dirty
// and writable in a mapping, later writes to it change the content and nothing `stat` shows.
// Such a write needs a mapping that was already there and is still there: a mapping made
// after some moment faults at its first write and stamps the file after that moment. So a
// file that no process maps shared, and that no process holds open for writing (a shared
// writable mapping keeps the file it was made from open), cannot change unseen from then on.
//
// Two ways to ask: every process's `/proc/<pid>/maps` (fast, but a process of another user or
// one the kernel will not let us inspect cannot be read), and, for one file, a read lease,
// which the kernel refuses while any process has the file open for writing.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace dz::infrastructure {

// A file as `stat` and `/proc/<pid>/maps` name it: its device and inode numbers.
struct MappedFileKey {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    auto operator<=>(const MappedFileKey&) const = default;
};

struct SharedMappingScan {
    // Every file some process mapped shared when its maps were read, sorted and unique. A shared
    // mapping that is read-only now counts too: made from a file opened for writing, it may be
    // made writable again without a fault on a page still dirty.
    std::vector<MappedFileKey> files;
    // Every process's maps were read. A process that ended on the way has nothing mapped; one
    // whose maps may not be read (or a `/proc` that hides processes, or processes of an
    // enclosing PID namespace, which no `/proc` here lists) leaves the scan incomplete.
    bool complete = true;

    bool maps(const MappedFileKey& key) const;
};

// Reads `/proc/<pid>/maps` of every process under `proc` (a few at a time).
SharedMappingScan scan_shared_mappings(const std::filesystem::path& proc = "/proc");

// The files that the text of one `/proc/<pid>/maps` maps shared, appended to `out` (unsorted).
// False when a line is not what the kernel writes.
bool parse_shared_mappings(std::string_view maps, std::vector<MappedFileKey>& out);

// Whether some process (this one included) has the file open at `fd` for writing, asked by
// taking a read lease on it and giving the lease back at once. `fd` must be open read-only.
// Nothing when the kernel cannot tell: leases are off, the file system takes none, or this
// process neither owns the file nor may lease what it does not own.
std::optional<bool> open_for_writing_anywhere(int fd);

} // namespace dz::infrastructure
