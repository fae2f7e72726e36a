// The identity cache file, little-endian throughout:
//   a header of 48 bytes: the magic "DZIDCACH", the version, the workspace root's device and
//   inode, the number of records and the length of all paths together (8 bytes each);
//   the records, 136 bytes each: size, modification time s and ns, device (8 bytes each),
//   mode and the path's length (4 bytes each), link count, inode, status-change time s and
//   ns (8 bytes each), and the content's digest as 64 lower-case hex digits;
//   then the paths, in the records' order, ascending, one after another.
// Anything else makes the whole file unusable.

#include "infrastructure/store/workspace_cas_identity_cache.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "infrastructure/store/workspace_cas_storage.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/json/reader.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/sha256.hpp"

namespace dz::infrastructure {

namespace {

namespace pj = plumbing::json;
using plumbing::UniqueFd;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::string_view kTempInfix = ".tmp.";
// Where earlier versions kept the cache as text.
constexpr std::string_view kLegacyTextCacheFileName = "identity-cache.json";

std::atomic<std::int64_t> g_clock_shift_ns{0};
std::atomic<std::int64_t> g_forced_granularity_ns{0};
// Negative: read the kernel's settings.
std::atomic<std::int64_t> g_forced_writeback_window_ns{-1};

// File system types (statfs f_type) whose times come from the kernel's clock in nanoseconds.
constexpr std::uint64_t kExt4Magic = 0xEF53; // ext2, ext3 and ext4 alike
constexpr std::uint64_t kXfsMagic = 0x58465342;
constexpr std::uint64_t kBtrfsMagic = 0x9123683E;
constexpr std::uint64_t kF2fsMagic = 0xF2F52010;
constexpr std::uint64_t kTmpfsMagic = 0x01021994;
constexpr std::uint64_t kOverlayMagic = 0x794C7630;
// Two ticks of a fast coarse clock are still a few milliseconds; no step is taken below this.
constexpr std::int64_t kLocalGranularityFloorNs = 10'000'000;

// Linux 5.14's advice to fault a range in now; older kernels refuse it, which costs nothing.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif
// Below this a range is not worth a system call.
constexpr std::size_t kPopulateMinBytes = 256 * 1024;
// The size of a transparent huge page on x86-64 and on ARM with 4 KiB pages. Where the kernel's
// huge pages are of another size, the advice below finds no aligned one and changes nothing.
constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;

std::size_t page_size() {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

constexpr std::size_t round_up(std::size_t n, std::size_t step) { return (n + step - 1) / step * step; }

// Maps in the whole pages of the fresh memory [begin, begin + size) at once, so that the copy
// into it and the writes after it meet no page fault of their own. It is only a hint about
// the process's own anonymous memory: nothing is read or changed.
void populate(void* begin, std::size_t size) {
    if (size < kPopulateMinBytes) return;
    const std::uintptr_t page = page_size();
    const auto at = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (at + page - 1) & ~(page - 1);
    const std::uintptr_t end = (at + size) & ~(page - 1);
    if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, kPopulateWrite);
}

// Reads the next array element as an unsigned or signed integer.
std::optional<std::uint64_t> read_u64(pj::Reader& r) {
    auto n = r.read_number();
    if (!n || n->kind != pj::Number::Kind::U64) return std::nullopt;
    return n->u;
}

std::optional<std::int64_t> read_i64(pj::Reader& r) {
    auto n = r.read_number();
    if (!n) return std::nullopt;
    if (n->kind == pj::Number::Kind::I64) return n->i;
    if (n->kind == pj::Number::Kind::U64 && n->u <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(n->u);
    }
    return std::nullopt;
}

// The next element of an array that must have one.
bool element(pj::Reader& r, bool first) {
    auto more = r.next_element(first);
    return more && *more;
}

// The next element of a record, an integer of the target's type.
template <class T>
bool field(pj::Reader& r, T& target) {
    if (!element(r, false)) return false;
    if constexpr (std::is_signed_v<T>) {
        const auto v = read_i64(r);
        if (!v) return false;
        target = *v;
    } else {
        const auto v = read_u64(r);
        if (!v || *v > std::numeric_limits<T>::max()) return false;
        target = static_cast<T>(*v);
    }
    return true;
}

// The file's layout. Little-endian throughout; the records are fixed-width so that a reader
// takes each field at a known offset, and the paths follow them in one run so that they are
// checked for UTF-8 and NUL in one pass.
constexpr std::string_view kMagic = "DZIDCACH";
constexpr std::size_t kHeaderVersionAt = 8;
constexpr std::size_t kHeaderRootDevAt = 16;
constexpr std::size_t kHeaderRootInoAt = 24;
constexpr std::size_t kHeaderCountAt = 32;
constexpr std::size_t kHeaderPathBytesAt = 40;
constexpr std::size_t kHeaderBytes = 48;

constexpr std::size_t kRecordSizeAt = 0;
constexpr std::size_t kRecordMtimeSecAt = 8;
constexpr std::size_t kRecordMtimeNsecAt = 16;
constexpr std::size_t kRecordDevAt = 24;
constexpr std::size_t kRecordModeAt = 32;
constexpr std::size_t kRecordPathLengthAt = 36;
constexpr std::size_t kRecordNlinkAt = 40;
constexpr std::size_t kRecordInoAt = 48;
constexpr std::size_t kRecordCtimeSecAt = 56;
constexpr std::size_t kRecordCtimeNsecAt = 64;
constexpr std::size_t kRecordDigestAt = 72;
constexpr std::size_t kDigestHexDigits = 64;
constexpr std::size_t kRecordBytes = kRecordDigestAt + kDigestHexDigits;

// A cache's memory holds the file's bytes from its start, then room for an entry for every
// record a file of that size can hold (the header's count is checked against the same bound).
std::size_t entries_offset(std::size_t file_bytes) { return round_up(file_bytes, alignof(CasIdentityCacheEntry)); }
std::size_t record_room(std::size_t file_bytes) {
    return file_bytes < kHeaderBytes ? 0 : (file_bytes - kHeaderBytes) / kRecordBytes;
}

template <class T>
T load_le(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    return value;
}

template <class T>
void store_le(char* at, T value) {
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    std::memcpy(at, &value, sizeof value);
}

constexpr bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

FileIdentity load_identity(const char* record) {
    FileIdentity id;
    id.size = load_le<std::uint64_t>(record + kRecordSizeAt);
    id.mtime_sec = load_le<std::int64_t>(record + kRecordMtimeSecAt);
    id.mtime_nsec = load_le<std::int64_t>(record + kRecordMtimeNsecAt);
    id.dev = load_le<std::uint64_t>(record + kRecordDevAt);
    id.mode = load_le<std::uint32_t>(record + kRecordModeAt);
    id.nlink = load_le<std::uint64_t>(record + kRecordNlinkAt);
    id.ino = load_le<std::uint64_t>(record + kRecordInoAt);
    id.ctime_sec = load_le<std::int64_t>(record + kRecordCtimeSecAt);
    id.ctime_nsec = load_le<std::int64_t>(record + kRecordCtimeNsecAt);
    return id;
}

void store_record(char* record, const FileIdentity& id, std::uint32_t path_length, std::string_view sha256) {
    store_le(record + kRecordSizeAt, id.size);
    store_le(record + kRecordMtimeSecAt, id.mtime_sec);
    store_le(record + kRecordMtimeNsecAt, id.mtime_nsec);
    store_le(record + kRecordDevAt, id.dev);
    store_le(record + kRecordModeAt, id.mode);
    store_le(record + kRecordPathLengthAt, path_length);
    store_le(record + kRecordNlinkAt, id.nlink);
    store_le(record + kRecordInoAt, id.ino);
    store_le(record + kRecordCtimeSecAt, id.ctime_sec);
    store_le(record + kRecordCtimeNsecAt, id.ctime_nsec);
    // A digest of another length is written cut or padded, and then refused by the reader.
    std::memset(record + kRecordDigestAt, 0, kDigestHexDigits);
    std::memcpy(record + kRecordDigestAt, sha256.data(), std::min(sha256.size(), kDigestHexDigits));
}

// The entries of a cache file of the workspace root `root`, viewing `file`, constructed in
// `entries` (room for `record_room(file.size())`) in one pass over the records; their number,
// or nothing when the file is not exactly what the writer makes.
std::optional<std::size_t> read_cache_records(std::string_view file, ConfinedRootId root,
                                              CasIdentityCacheEntry* entries) {
    if (file.size() < kHeaderBytes || !file.starts_with(kMagic)) return std::nullopt;
    const char* const head = file.data();
    if (load_le<std::uint64_t>(head + kHeaderVersionAt) != kCasIdentityCacheVersion ||
        load_le<std::int64_t>(head + kHeaderRootDevAt) != root.dev ||
        load_le<std::uint64_t>(head + kHeaderRootInoAt) != root.ino) {
        return std::nullopt;
    }
    const auto count = load_le<std::uint64_t>(head + kHeaderCountAt);
    const auto path_bytes = load_le<std::uint64_t>(head + kHeaderPathBytesAt);
    // The records fit and the paths take exactly the rest: a file cut short, or with bytes
    // after its end, fails here. This bounds the count by `record_room` too.
    const std::uint64_t body = file.size() - kHeaderBytes;
    if (count > body / kRecordBytes || path_bytes != body - count * kRecordBytes) return std::nullopt;
    const std::string_view paths = file.substr(kHeaderBytes + count * kRecordBytes);
    // Valid UTF-8 as a whole, and every path starting on a character boundary (below): then
    // each path is valid UTF-8 by itself.
    if (!plumbing::utf8::is_valid(paths) || paths.find('\0') != std::string_view::npos) return std::nullopt;

    populate(entries, static_cast<std::size_t>(count) * sizeof(CasIdentityCacheEntry));
    const char* record = head + kHeaderBytes;
    std::size_t path_at = 0;
    std::string_view previous;
    for (std::uint64_t i = 0; i < count; ++i, record += kRecordBytes) {
        const auto length = load_le<std::uint32_t>(record + kRecordPathLengthAt);
        if (length == 0 || length > paths.size() - path_at) return std::nullopt;
        const std::string_view rel_path = paths.substr(path_at, length);
        path_at += length;
        // The writer keeps its records in ascending path order; lookups rely on it.
        if (is_utf8_continuation(rel_path.front()) || (i > 0 && !(previous < rel_path))) return std::nullopt;
        const std::string_view sha256(record + kRecordDigestAt, kDigestHexDigits);
        if (!plumbing::is_sha256_hex(sha256)) return std::nullopt;
        ::new (static_cast<void*>(entries + i)) CasIdentityCacheEntry{rel_path, load_identity(record), sha256};
        previous = rel_path;
    }
    if (path_at != paths.size()) return std::nullopt;
    return static_cast<std::size_t>(count);
}

// The cache file at `path` for `root`, read whole; nothing when it is missing, a link, not a
// regular file, too large or not usable. `identity`, when given, gets the file's identity once
// it is open.
std::optional<CasIdentityCache> read_cache_file(const std::filesystem::path& path, ConfinedRootId root,
                                                std::optional<FileIdentity>* identity = nullptr) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (identity != nullptr) *identity = file_identity_of(st);
    return CasIdentityCache::read(fd.get(), static_cast<std::uint64_t>(st.st_size), root);
}

// Whether the file `name` in the store is one of the cache's temporary files under its name
// `cache_name`.
bool is_temp_of(std::string_view name, std::string_view cache_name) {
    return name.size() > cache_name.size() + kTempInfix.size() && name.starts_with(cache_name) &&
           name.substr(cache_name.size()).starts_with(kTempInfix);
}

} // namespace

CasIdentityCache::CasIdentityCache(CasIdentityCache&& other) noexcept
    : memory_(std::move(other.memory_)), entries_(std::exchange(other.entries_, {})) {}

CasIdentityCache& CasIdentityCache::operator=(CasIdentityCache&& other) noexcept {
    memory_ = std::move(other.memory_);
    entries_ = std::exchange(other.entries_, {});
    return *this;
}

void CasIdentityCache::MemoryRelease::operator()(char* begin) const noexcept { (void)::munmap(begin, length); }

// Anonymous memory of the cache's own, never a mapping of the file: another process may cut the
// file short while we read it, and a mapped file then faults (SIGBUS) where a read merely
// comes up short. A block of a huge page or more starts on a huge page and asks for them:
// filling a block is then a few faults instead of one per small page, and in a fresh process
// those faults were most of a load's time (on a virtual machine each costs more than copying
// its page). When the kernel gives none (huge pages off, none free) the pages are small again.
CasIdentityCache::Memory CasIdentityCache::map_memory(std::size_t file_bytes) {
    const std::size_t page = page_size();
    const std::size_t need =
        std::max<std::size_t>(entries_offset(file_bytes) + record_room(file_bytes) * sizeof(CasIdentityCacheEntry), 1);
    const bool huge = need >= kHugePageBytes;
    // A huge page is only taken whole within the block: the block ends on one, or the part of
    // it past the last whole huge page would cost a fault per small page again. Only pages
    // touched are backed, so the rest of the last one costs address space only.
    const std::size_t length = round_up(need, huge ? kHugePageBytes : page);
    const std::size_t reserved = huge ? length + kHugePageBytes - page : length;
    void* const mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return {};
    char* begin = static_cast<char*>(mapped);
    if (huge) {
        // Reserved a huge page longer than needed; what lies outside the aligned block goes back.
        char* const aligned = reinterpret_cast<char*>(round_up(reinterpret_cast<std::uintptr_t>(begin), kHugePageBytes));
        if (aligned != begin) (void)::munmap(begin, static_cast<std::size_t>(aligned - begin));
        if (const std::size_t tail = reserved - static_cast<std::size_t>(aligned - begin) - length; tail > 0) {
            (void)::munmap(aligned + length, tail);
        }
        begin = aligned;
        (void)::madvise(begin, length, MADV_HUGEPAGE);
    }
    return Memory(begin, MemoryRelease{length});
}

std::optional<CasIdentityCache> CasIdentityCache::parse_in_place(Memory memory, std::size_t file_bytes,
                                                                 ConfinedRootId root) {
    auto* const entries = reinterpret_cast<CasIdentityCacheEntry*>(memory.get() + entries_offset(file_bytes));
    const auto count = read_cache_records(std::string_view(memory.get(), file_bytes), root, entries);
    if (!count) return std::nullopt;
    CasIdentityCache cache;
    cache.memory_ = std::move(memory);
    cache.entries_ = std::span<const CasIdentityCacheEntry>(entries, *count);
    return cache;
}

std::optional<CasIdentityCache> CasIdentityCache::parse(std::string_view bytes, ConfinedRootId root) {
    Memory memory = map_memory(bytes.size());
    if (!memory) return std::nullopt;
    if (!bytes.empty()) std::memcpy(memory.get(), bytes.data(), bytes.size());
    return parse_in_place(std::move(memory), bytes.size(), root);
}

std::optional<CasIdentityCache> CasIdentityCache::read(int fd, std::uint64_t size, ConfinedRootId root) {
    if (size > kCasIdentityCacheMaxBytes) return std::nullopt;
    const auto file_bytes = static_cast<std::size_t>(size);
    Memory memory = map_memory(file_bytes);
    if (!memory) return std::nullopt;
    populate(memory.get(), file_bytes);
    std::size_t got = 0;
    while (got < file_bytes) {
        const ssize_t n = ::read(fd, memory.get() + got, file_bytes - got);
        if (n < 0 && errno == EINTR) continue;
        // Failed, or shorter than its metadata said: changed under us.
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return parse_in_place(std::move(memory), file_bytes, root);
}

const CasIdentityCacheEntry* CasIdentityCache::find(std::string_view rel, std::size_t& cursor) const {
    // A walk lists what the cache holds in the cache's order, so the path asked for is most often
    // the entry at the cursor; paths are unique, so an equal one is the answer wherever the
    // cursor stood.
    if (cursor < entries_.size() && entries_[cursor].rel_path == rel) return &entries_[cursor++];
    constexpr std::size_t kSteps = 4;
    const auto before = [](const CasIdentityCacheEntry& e, std::string_view key) { return e.rel_path < key; };
    auto it = entries_.begin();
    if (cursor > 0 && cursor <= entries_.size() && entries_[cursor - 1].rel_path < rel) {
        it += static_cast<std::ptrdiff_t>(cursor);
        // The next path of an ascending walk is usually right here.
        std::size_t steps = 0;
        while (it != entries_.end() && it->rel_path < rel && steps++ < kSteps) ++it;
        if (it != entries_.end() && it->rel_path < rel) it = std::lower_bound(it, entries_.end(), rel, before);
    } else {
        it = std::lower_bound(entries_.begin(), entries_.end(), rel, before);
    }
    cursor = static_cast<std::size_t>(it - entries_.begin());
    if (it == entries_.end() || it->rel_path != rel) return nullptr;
    ++cursor;
    return &*it;
}

std::int64_t cas_capture_clock_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec +
           g_clock_shift_ns.load(std::memory_order_relaxed);
}

std::int64_t cas_wall_clock_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

ScopedCasCaptureClockShift::ScopedCasCaptureClockShift(std::int64_t shift_ns) {
    g_clock_shift_ns.store(shift_ns, std::memory_order_relaxed);
}

ScopedCasCaptureClockShift::~ScopedCasCaptureClockShift() { g_clock_shift_ns.store(0, std::memory_order_relaxed); }

std::int64_t cas_timestamp_granularity_ns(int fd) {
    if (const std::int64_t forced = g_forced_granularity_ns.load(std::memory_order_relaxed); forced > 0) {
        return forced;
    }
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return kCasTimestampGranularityNs;
    switch (static_cast<std::uint64_t>(fs.f_type)) {
    case kExt4Magic:
    case kXfsMagic:
    case kBtrfsMagic:
    case kF2fsMagic:
    case kTmpfsMagic:
    case kOverlayMagic:
        break;
    default:
        return kCasTimestampGranularityNs;
    }
    timespec tick{};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) return kCasTimestampGranularityNs;
    const std::int64_t tick_ns = static_cast<std::int64_t>(tick.tv_sec) * kNsPerSecond + tick.tv_nsec;
    return std::clamp<std::int64_t>(2 * tick_ns, kLocalGranularityFloorNs, kCasTimestampGranularityNs);
}

std::int64_t cas_timestamp_granularity_ns(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return cas_timestamp_granularity_ns(fd ? fd.get() : -1); // an unopened folder: not known
}

ScopedCasTimestampGranularity::ScopedCasTimestampGranularity(std::int64_t granularity_ns) {
    g_forced_granularity_ns.store(granularity_ns, std::memory_order_relaxed);
}

ScopedCasTimestampGranularity::~ScopedCasTimestampGranularity() {
    g_forced_granularity_ns.store(0, std::memory_order_relaxed);
}

// One of /proc/sys/vm's centisecond settings in nanoseconds; nothing when it cannot be read.
std::optional<std::int64_t> read_vm_centisecs_ns(const char* path) {
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::array<char, 32> text{};
    const ssize_t n = ::read(fd.get(), text.data(), text.size() - 1);
    if (n <= 0) return std::nullopt;
    std::int64_t centisecs = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + n, centisecs);
    if (error != std::errc{} || end == text.data() || centisecs < 0 || centisecs > 100'000'000) return std::nullopt;
    return centisecs * (kNsPerSecond / 100);
}

std::int64_t cas_writeback_window_ns() {
    if (const std::int64_t forced = g_forced_writeback_window_ns.load(std::memory_order_relaxed); forced >= 0) {
        return forced;
    }
    const auto expire = read_vm_centisecs_ns("/proc/sys/vm/dirty_expire_centisecs");
    const auto wakeup = read_vm_centisecs_ns("/proc/sys/vm/dirty_writeback_centisecs");
    if (!expire || !wakeup) return kCasDefaultWritebackWindowNs;
    return *expire + *wakeup;
}

ScopedCasWritebackWindow::ScopedCasWritebackWindow(std::int64_t window_ns)
    : previous_ns_(g_forced_writeback_window_ns.exchange(window_ns, std::memory_order_relaxed)) {}

ScopedCasWritebackWindow::~ScopedCasWritebackWindow() {
    g_forced_writeback_window_ns.store(previous_ns_, std::memory_order_relaxed);
}

std::int64_t cas_settle_span_ns(int fd) {
    return std::max(cas_timestamp_granularity_ns(fd), cas_writeback_window_ns());
}

bool cas_identity_settled(const FileIdentity& identity, std::int64_t capture_start_ns, std::int64_t granularity_ns) {
    // The later of the two times: a modification time set ahead of the status change (by
    // `touch -d`) is as recent as it says.
    const bool mtime_later = identity.mtime_sec > identity.ctime_sec ||
                             (identity.mtime_sec == identity.ctime_sec && identity.mtime_nsec > identity.ctime_nsec);
    const std::int64_t changed_sec = mtime_later ? identity.mtime_sec : identity.ctime_sec;
    const std::int64_t changed_nsec = mtime_later ? identity.mtime_nsec : identity.ctime_nsec;
    const std::int64_t start_sec = capture_start_ns / kNsPerSecond;
    // Far from the start either way, whole seconds decide (and nothing can overflow).
    if (changed_sec > start_sec) return false;
    if (changed_sec < start_sec - 2 * (granularity_ns / kNsPerSecond) - 2) return true;
    const std::int64_t changed_ns = changed_sec * kNsPerSecond + changed_nsec;
    return changed_ns + granularity_ns < capture_start_ns;
}

bool cas_identity_cache_vouches(const CasIdentityCacheEntry& cached, const FileIdentity& now, std::int64_t start_ns,
                                std::int64_t settle_ns) {
    return cached.identity == now && cas_identity_settled(cached.identity, start_ns, settle_ns);
}

CasIdentityCache load_identity_cache(const std::filesystem::path& store_root, ConfinedRootId root) {
    const std::filesystem::path path = store_root / kCasIdentityCacheFileName;
    if (!reject_if_symlink(store_root)) return {};
    auto cache = read_cache_file(path, root);
    return cache ? std::move(*cache) : CasIdentityCache{};
}

std::shared_ptr<const CasIdentityCache> load_identity_cache_memoized(const std::filesystem::path& store_root,
                                                                     ConfinedRootId root, CasIdentityCacheMemo& memo) {
    const std::filesystem::path path = store_root / kCasIdentityCacheFileName;
    if (!reject_if_symlink(store_root)) return std::make_shared<const CasIdentityCache>();
    struct stat st {};
    if (memo.cache && memo.root == root && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const FileIdentity now = file_identity_of(st);
        const std::int64_t changed = std::max(now.mtime_sec * kNsPerSecond + now.mtime_nsec,
                                              now.ctime_sec * kNsPerSecond + now.ctime_nsec);
        if (now.ino != 0 && now == memo.file &&
            changed + cas_timestamp_granularity_ns(store_root) < memo.read_at_ns) {
            return memo.cache;
        }
    }
    memo = CasIdentityCacheMemo{};
    const std::int64_t read_at = cas_wall_clock_ns();
    std::optional<FileIdentity> identity;
    auto parsed = read_cache_file(path, root, &identity);
    if (!identity) return std::make_shared<const CasIdentityCache>();
    auto cache = std::make_shared<const CasIdentityCache>(parsed ? std::move(*parsed) : CasIdentityCache{});
    memo = CasIdentityCacheMemo{*identity, root, read_at, cache};
    return cache;
}

Result<void> save_identity_cache(const std::filesystem::path& store_root, ConfinedRootId root,
                                 const std::vector<CasIdentityCacheRecord>& records) {
    // The reader takes only ascending paths: records given in another order are written sorted.
    std::vector<const CasIdentityCacheRecord*> ordered;
    ordered.reserve(records.size());
    std::uint64_t path_bytes = 0;
    for (const CasIdentityCacheRecord& rec : records) {
        if (rec.rel_path.size() > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(Error::coded("CAS_IDENTITY_CACHE_WRITE_FAILED", "a path is too long for the cache"));
        }
        path_bytes += rec.rel_path.size();
        ordered.push_back(&rec);
    }
    const auto by_path = [](const CasIdentityCacheRecord* a, const CasIdentityCacheRecord* b) {
        return a->rel_path < b->rel_path;
    };
    if (!std::is_sorted(ordered.begin(), ordered.end(), by_path)) {
        std::stable_sort(ordered.begin(), ordered.end(), by_path);
    }

    std::string out;
    const std::size_t paths_at = kHeaderBytes + ordered.size() * kRecordBytes;
    out.resize_and_overwrite(paths_at + static_cast<std::size_t>(path_bytes), [&](char* buffer, std::size_t size) {
        std::memcpy(buffer, kMagic.data(), kMagic.size());
        store_le(buffer + kHeaderVersionAt, kCasIdentityCacheVersion);
        store_le(buffer + kHeaderRootDevAt, root.dev);
        store_le(buffer + kHeaderRootInoAt, root.ino);
        store_le(buffer + kHeaderCountAt, static_cast<std::uint64_t>(ordered.size()));
        store_le(buffer + kHeaderPathBytesAt, path_bytes);
        char* record = buffer + kHeaderBytes;
        char* path = buffer + paths_at;
        for (const CasIdentityCacheRecord* rec : ordered) {
            store_record(record, *rec->identity, static_cast<std::uint32_t>(rec->rel_path.size()), rec->sha256);
            record += kRecordBytes;
            std::memcpy(path, rec->rel_path.data(), rec->rel_path.size());
            path += rec->rel_path.size();
        }
        return size;
    });
    const std::filesystem::path path = store_root / kCasIdentityCacheFileName;
    DZ_TRY(reject_if_symlink(path));
    plumbing::AtomicWriteOptions options;
    options.final_mode = 0600;
    if (auto written = plumbing::atomic_write_file(path, out, options); !written) {
        return std::unexpected(Error::coded("CAS_IDENTITY_CACHE_WRITE_FAILED", written.error().message()));
    }
    // The text cache of earlier versions is never read again.
    (void)::unlink((store_root / kLegacyTextCacheFileName).c_str());
    return {};
}

void clear_identity_cache(const std::filesystem::path& store_root) {
    (void)::unlink((store_root / kCasIdentityCacheFileName).c_str());
    (void)::unlink((store_root / kLegacyTextCacheFileName).c_str());
}

void forget_identity_cache_entries(const std::filesystem::path& store_root, ConfinedRootId root,
                                   const std::vector<std::string_view>& rels) {
    const CasIdentityCache cache = load_identity_cache(store_root, root);
    if (cache.empty()) {
        // Nothing usable to keep; whatever the file holds is not trusted.
        clear_identity_cache(store_root);
        return;
    }
    std::vector<std::string_view> forgotten = rels;
    std::sort(forgotten.begin(), forgotten.end());
    // A forgotten entry keeps its path, size and digest with a link count of 0, which no file
    // a walk lists has: it never vouches for a file again, and the next capture still knows
    // the size the file had (a file of the same size is hashed before anything is staged).
    // Reserved for every match up front, so the records may point into it as it fills.
    std::vector<FileIdentity> unlinked;
    unlinked.reserve(std::min(forgotten.size(), cache.size()));
    std::vector<CasIdentityCacheRecord> kept;
    kept.reserve(cache.size());
    for (const CasIdentityCacheEntry& e : cache.entries()) {
        const FileIdentity* identity = &e.identity;
        if (std::binary_search(forgotten.begin(), forgotten.end(), e.rel_path)) {
            unlinked.push_back(e.identity);
            unlinked.back().nlink = 0;
            identity = &unlinked.back();
        }
        kept.push_back(CasIdentityCacheRecord{e.rel_path, identity, e.sha256});
    }
    if (unlinked.empty()) return;
    if (!save_identity_cache(store_root, root, kept)) clear_identity_cache(store_root);
}

void append_identity_fields(std::string& out, const FileIdentity& id) {
    // Written for every file of every capture: into a local buffer, appended once.
    std::array<char, 9 * 21> buffer{};
    char* at = buffer.data();
    char* const end = buffer.data() + buffer.size();
    const auto put = [&](auto value) {
        // The buffer holds every field at its widest; the check only tells the optimiser so.
        if (at == end) return;
        *at++ = ',';
        at = std::to_chars(at, end, value).ptr;
    };
    put(id.size);
    put(id.mtime_sec);
    put(id.mtime_nsec);
    put(id.dev);
    put(id.mode);
    put(id.nlink);
    put(id.ino);
    put(id.ctime_sec);
    put(id.ctime_nsec);
    out.append(buffer.data(), at);
}

bool read_identity_fields(pj::Reader& r, FileIdentity& id) {
    return field(r, id.size) && field(r, id.mtime_sec) && field(r, id.mtime_nsec) && field(r, id.dev) &&
           field(r, id.mode) && field(r, id.nlink) && field(r, id.ino) && field(r, id.ctime_sec) &&
           field(r, id.ctime_nsec);
}

bool is_identity_cache_temp(std::string_view name) {
    // An interrupted write of an earlier version's text cache leaves its own.
    return is_temp_of(name, kCasIdentityCacheFileName) || is_temp_of(name, kLegacyTextCacheFileName);
}

} // namespace dz::infrastructure
