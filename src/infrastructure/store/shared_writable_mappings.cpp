#include "infrastructure/store/shared_writable_mappings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <mutex>
#include <string>

#include "plumbing/parallel_chunks.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

namespace {

using plumbing::UniqueFd;

// Rounds of listing `/proc` again for processes born while the previous round read: a process
// forked from one that ended before its maps were read holds what its parent held.
constexpr int kListingRounds = 4;
// Fewer processes than this are read on the caller's thread.
constexpr std::size_t kProcessesPerChunk = 16;

bool is_pid_name(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

// The process ids listed under `proc`; nothing when it cannot be listed.
std::optional<std::vector<int>> list_pids(const std::filesystem::path& proc) {
    DIR* dir = ::opendir(proc.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<int> pids;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_pid_name(entry->d_name)) continue;
        int pid = 0;
        const std::string_view name(entry->d_name);
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec == std::errc{})
            pids.push_back(pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// This process sees every process there is: no enclosing PID namespace (whose processes no
// `/proc` here lists) and a `/proc` that does not hide processes of other users (the first
// process is then not listed).
bool sees_every_process(const std::filesystem::path& proc) {
    if (::access((proc / "1").c_str(), F_OK) != 0) return false;
    const UniqueFd fd(::open((proc / "self" / "status").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    std::string text(8192, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    // "NSpid:\t<pid>" lists one number per PID namespace this process is in.
    const std::size_t at = text.find("\nNSpid:");
    if (at == std::string::npos) return true; // a kernel without namespaces
    const std::size_t end = text.find('\n', at + 1);
    const std::string_view line = std::string_view(text).substr(at + 7, end - at - 7);
    std::size_t numbers = 0;
    bool in_number = false;
    for (const char c : line) {
        const bool digit = c >= '0' && c <= '9';
        if (digit && !in_number) ++numbers;
        in_number = digit;
    }
    return numbers == 1;
}

enum class ReadMaps { Read, Ended, Refused };

// The text of `/proc/<pid>/maps` into `text`.
ReadMaps read_maps(const std::filesystem::path& proc, int pid, std::string& text) {
    const std::string path = (proc / std::to_string(pid) / "maps").string();
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno == ENOENT || errno == ESRCH ? ReadMaps::Ended : ReadMaps::Refused;
    text.clear();
    std::size_t got = 0;
    for (;;) {
        if (text.size() - got < 16384) text.resize(std::max<std::size_t>(2 * text.size(), 65536));
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            text.clear();
            return errno == ESRCH ? ReadMaps::Ended : ReadMaps::Refused;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return ReadMaps::Read;
}

template <class T> bool parse_number(std::string_view text, T& value, int base) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc{} && end == text.data() + text.size();
}

// The next field of a maps line, separated by one or more spaces.
std::string_view next_field(std::string_view& line) {
    const std::size_t begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(begin);
    const std::size_t end = std::min(line.find(' '), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

} // namespace

bool SharedMappingScan::maps(const MappedFileKey& key) const {
    return std::binary_search(files.begin(), files.end(), key);
}

bool parse_shared_mappings(std::string_view maps, std::vector<MappedFileKey>& out) {
    // "start-end perms offset major:minor inode [path]", numbers in hexadecimal but the inode.
    while (!maps.empty()) {
        const std::size_t newline = std::min(maps.find('\n'), maps.size());
        std::string_view line = maps.substr(0, newline);
        maps.remove_prefix(std::min(newline + 1, maps.size()));
        if (line.empty()) continue;
        const std::string_view range = next_field(line);
        const std::string_view perms = next_field(line);
        const std::string_view offset = next_field(line);
        const std::string_view device = next_field(line);
        const std::string_view inode = next_field(line);
        if (range.empty() || perms.size() != 4 || offset.empty() || inode.empty()) return false;
        if (perms[3] != 's') continue;
        const std::size_t colon = device.find(':');
        unsigned major = 0;
        unsigned minor = 0;
        std::uint64_t ino = 0;
        if (colon == std::string_view::npos || !parse_number(device.substr(0, colon), major, 16) ||
            !parse_number(device.substr(colon + 1), minor, 16) || !parse_number(inode, ino, 10)) {
            return false;
        }
        // Shared anonymous memory has no file behind it.
        if (ino == 0) continue;
        out.push_back(MappedFileKey{static_cast<std::uint64_t>(::makedev(major, minor)), ino});
    }
    return true;
}

SharedMappingScan scan_shared_mappings(const std::filesystem::path& proc) {
    SharedMappingScan scan;
    scan.complete = sees_every_process(proc);
    std::vector<int> seen;
    std::mutex merged;
    for (int round = 0;; ++round) {
        const auto listed = list_pids(proc);
        if (!listed) {
            scan.complete = false;
            break;
        }
        std::vector<int> fresh;
        std::set_difference(listed->begin(), listed->end(), seen.begin(), seen.end(),
                            std::back_inserter(fresh));
        if (fresh.empty()) break;
        if (round == kListingRounds) {
            // Processes are born faster than they are read: what they map is not known.
            scan.complete = false;
            break;
        }
        plumbing::run_parallel_chunks(
            fresh.size(), kProcessesPerChunk, [&](std::size_t begin, std::size_t end) {
                std::string text;
                std::vector<MappedFileKey> found;
                bool complete = true;
                for (std::size_t i = begin; i < end; ++i) {
                    const ReadMaps read = read_maps(proc, fresh[i], text);
                    if (read == ReadMaps::Refused ||
                        (read == ReadMaps::Read && !parse_shared_mappings(text, found))) {
                        complete = false;
                    }
                }
                const std::lock_guard lock(merged);
                scan.files.insert(scan.files.end(), found.begin(), found.end());
                scan.complete = scan.complete && complete;
            });
        std::vector<int> all;
        std::merge(seen.begin(), seen.end(), fresh.begin(), fresh.end(), std::back_inserter(all));
        seen = std::move(all);
    }
    std::sort(scan.files.begin(), scan.files.end());
    scan.files.erase(std::unique(scan.files.begin(), scan.files.end()), scan.files.end());
    return scan;
}

std::optional<bool> open_for_writing_anywhere(int fd) {
    // A writer that opens the file in the moment the lease is held breaks it, and the kernel
    // then signals the holder, by default with SIGIO, which would end this process: the signal
    // asked for instead is one whose default is to be ignored.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return std::nullopt;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    if (errno == EAGAIN || errno == EBUSY) return true;
    return std::nullopt;
}

} // namespace dz::infrastructure
