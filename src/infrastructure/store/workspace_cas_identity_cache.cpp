// The identity cache file: {"version":1,"root":[dev,ino],"files":[[path, size, mtime_sec,
// mtime_nsec, dev, mode, nlink, ino, ctime_sec, ctime_nsec, sha256], ...]}, read with the
// strict pull reader; anything unexpected makes the whole file unusable.

#include "infrastructure/store/workspace_cas_identity_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <limits>
#include <type_traits>
#include <optional>

#include <fmt/format.h>

#include "infrastructure/store/workspace_cas_storage.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/json/reader.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/sha256.hpp"

namespace dz::infrastructure {

namespace {

namespace pj = plumbing::json;
using plumbing::UniqueFd;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::string_view kTempInfix = ".tmp.";
// No record is shorter: a one-byte path, nine one-digit numbers and a digest, with their
// punctuation. Sizing the list for this many never moves it while it fills.
constexpr std::size_t kRecordMinBytes = 90;
// What a record usually takes when written.
constexpr std::size_t kRecordBytesEstimate = 200;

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

std::optional<std::string> read_cache_text(const std::filesystem::path& path, FileIdentity* identity = nullptr) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (identity != nullptr) *identity = file_identity_of(st);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kCasIdentityCacheMaxBytes) return std::nullopt;
    // Read straight into the string: megabytes of text are not cleared first only to be
    // overwritten.
    bool whole = true;
    std::string text;
    text.resize_and_overwrite(
        static_cast<std::size_t>(size), [&](char* buffer, std::size_t length) {
            std::size_t got = 0;
            while (got < length) {
                const ssize_t n = ::read(fd.get(), buffer + got, length - got);
                if (n < 0 && errno == EINTR) continue;
                // Failed, or shorter than its metadata said: changed under us.
                if (n <= 0) {
                    whole = false;
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            return got;
        });
    if (!whole) return std::nullopt;
    return text;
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

bool expect_key(pj::Reader& r, bool first, std::string_view key) {
    auto k = r.next_key_raw(first);
    return k && *k && !(*k)->escaped && (*k)->body == key;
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

// One record; an escaped path is decoded into `decoded`, which the entry then views.
std::optional<CasIdentityCacheEntry> read_record(pj::Reader& r,
                                                 std::vector<std::unique_ptr<const std::string>>& decoded) {
    if (!r.begin_array()) return std::nullopt;
    if (!element(r, true)) return std::nullopt;
    auto path = r.read_string_raw();
    if (!path) return std::nullopt;
    CasIdentityCacheEntry entry;
    if (path->escaped) {
        decoded.push_back(std::make_unique<const std::string>(path->decoded()));
        entry.rel_path = *decoded.back();
    } else {
        entry.rel_path = path->body;
    }
    if (entry.rel_path.empty() || !plumbing::utf8::is_valid(entry.rel_path)) return std::nullopt;
    if (!read_identity_fields(r, entry.identity)) return std::nullopt;
    if (!element(r, false)) return std::nullopt;
    auto sha = r.read_string_raw();
    if (!sha || sha->escaped || !plumbing::is_sha256_hex(sha->body)) return std::nullopt;
    entry.sha256 = sha->body;
    if (!r.end_array_exact()) return std::nullopt;
    return entry;
}

// The records as the strict pull reader finds them; an escaped path is decoded into
// `decoded`, which its entry then views. False when anything is unexpected.
bool read_cache_records_strict(std::string_view text, ConfinedRootId root,
                               std::vector<std::unique_ptr<const std::string>>& decoded,
                               std::vector<CasIdentityCacheEntry>& entries) {
    pj::Reader r(text);
    if (!r.begin_object()) return false;
    if (!expect_key(r, true, "version")) return false;
    if (read_u64(r) != kCasIdentityCacheVersion) return false;
    if (!expect_key(r, false, "root") || !r.begin_array()) return false;
    if (!element(r, true) || read_u64(r) != static_cast<std::uint64_t>(root.dev)) return false;
    if (!element(r, false) || read_u64(r) != root.ino) return false;
    if (!r.end_array_exact()) return false;
    if (!expect_key(r, false, "files") || !r.begin_array()) return false;
    for (bool first = true;; first = false) {
        auto more = r.next_element(first);
        if (!more) return false;
        if (!*more) break;
        auto record = read_record(r, decoded);
        if (!record) return false;
        entries.push_back(*record);
    }
    auto end = r.next_key_raw(false);
    if (!end || *end) return false;
    return r.finish().has_value();
}

// Reads the one spelling the writer gives a cache, byte by byte: no white space, paths
// without escapes, integers without signs or leading zeros (but a minus on the time fields).
// Every text it accepts the strict reader accepts with the same records; any other text
// (written by hand, by another version, damaged) it leaves to the strict reader, which
// decides. Reading tens of thousands of records through the pull reader cost a capture more
// than listing the workspace's folders.
class CompactCacheScanner {
public:
    explicit CompactCacheScanner(std::string_view text) : text_(text) {}

    bool literal(std::string_view expected) {
        if (text_.substr(at_).substr(0, expected.size()) != expected) return false;
        at_ += expected.size();
        return true;
    }

    // A string without escapes or control characters, its opening quote already read.
    bool plain_string_body(std::string_view& body) {
        const std::size_t begin = at_;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                body = text_.substr(begin, at_ - begin);
                ++at_;
                return true;
            }
            if (c == '\\' || c < 0x20) return false;
            ++at_;
        }
        return false;
    }

    template <class T>
    bool integer(T& target) {
        const char* p = text_.data() + at_;
        const char* const end = text_.data() + text_.size();
        const char* digits = p;
        if constexpr (std::is_signed_v<T>) {
            if (digits != end && *digits == '-') ++digits;
            // "-0" is left to the strict reader.
            if (digits != p && (digits == end || *digits == '0')) return false;
        }
        if (digits == end || *digits < '0' || *digits > '9') return false;
        if (*digits == '0' && digits + 1 != end && digits[1] >= '0' && digits[1] <= '9') return false;
        const auto [next, error] = std::from_chars(p, end, target);
        if (error != std::errc{}) return false;
        at_ = static_cast<std::size_t>(next - text_.data());
        return true;
    }

    bool at_end() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

bool scan_compact_identity_fields(CompactCacheScanner& in, FileIdentity& id) {
    const auto next = [&](auto& field) { return in.literal(",") && in.integer(field); };
    return next(id.size) && next(id.mtime_sec) && next(id.mtime_nsec) && next(id.dev) && next(id.mode) &&
           next(id.nlink) && next(id.ino) && next(id.ctime_sec) && next(id.ctime_nsec);
}

// The records of a cache in the writer's own spelling; false (the caller then reads it with
// the strict reader) when the text is spelt any other way.
bool read_cache_records_compact(std::string_view text, ConfinedRootId root,
                                std::vector<CasIdentityCacheEntry>& entries) {
    CompactCacheScanner in(text);
    const std::string head = fmt::format(R"({{"version":{},"root":[{},{}],"files":[)", kCasIdentityCacheVersion,
                                         static_cast<std::uint64_t>(root.dev), root.ino);
    if (!in.literal(head)) return false;
    if (in.literal("]}")) return in.at_end();
    for (;;) {
        CasIdentityCacheEntry entry;
        if (!in.literal("[\"") || !in.plain_string_body(entry.rel_path)) return false;
        if (entry.rel_path.empty() || !plumbing::utf8::is_valid(entry.rel_path)) return false;
        if (!scan_compact_identity_fields(in, entry.identity)) return false;
        if (!in.literal(",\"") || !in.plain_string_body(entry.sha256) || !plumbing::is_sha256_hex(entry.sha256)) {
            return false;
        }
        if (!in.literal("]")) return false;
        entries.push_back(entry);
        if (in.literal(",")) continue;
        return in.literal("]}") && in.at_end();
    }
}

} // namespace

std::optional<CasIdentityCache> CasIdentityCache::parse(std::string text, ConfinedRootId root) {
    CasIdentityCache cache;
    cache.text_ = std::make_unique<const std::string>(std::move(text));
    cache.entries_.reserve(cache.text_->size() / kRecordMinBytes);
    if (!read_cache_records_compact(*cache.text_, root, cache.entries_)) {
        cache.entries_.clear();
        if (!read_cache_records_strict(*cache.text_, root, cache.decoded_, cache.entries_)) return std::nullopt;
    }
    // The writer keeps the walk's path order; another order is put right, a path twice is not.
    const bool ascending =
        std::adjacent_find(cache.entries_.begin(), cache.entries_.end(), [](const auto& a, const auto& b) {
            return !(a.rel_path < b.rel_path);
        }) == cache.entries_.end();
    if (!ascending) {
        std::sort(cache.entries_.begin(), cache.entries_.end(),
                  [](const auto& a, const auto& b) { return a.rel_path < b.rel_path; });
        const auto twice = std::adjacent_find(cache.entries_.begin(), cache.entries_.end(),
                                              [](const auto& a, const auto& b) { return a.rel_path == b.rel_path; });
        if (twice != cache.entries_.end()) return std::nullopt;
    }
    return cache;
}

const CasIdentityCacheEntry* CasIdentityCache::find(std::string_view rel, std::size_t& cursor) const {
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
    auto text = read_cache_text(path);
    if (!text) return {};
    auto cache = CasIdentityCache::parse(std::move(*text), root);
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
    FileIdentity identity{};
    auto text = read_cache_text(path, &identity);
    if (!text) return std::make_shared<const CasIdentityCache>();
    auto parsed = CasIdentityCache::parse(std::move(*text), root);
    auto cache = std::make_shared<const CasIdentityCache>(parsed ? std::move(*parsed) : CasIdentityCache{});
    memo = CasIdentityCacheMemo{identity, root, read_at, cache};
    return cache;
}

Result<void> save_identity_cache(const std::filesystem::path& store_root, ConfinedRootId root,
                                 const std::vector<CasIdentityCacheRecord>& records) {
    std::string out;
    out.reserve(64 + records.size() * kRecordBytesEstimate);
    out += fmt::format(R"({{"version":{},"root":[{},{}],"files":[)", kCasIdentityCacheVersion,
                       static_cast<std::uint64_t>(root.dev), root.ino);
    bool first = true;
    for (const CasIdentityCacheRecord& rec : records) {
        const FileIdentity& id = *rec.identity;
        if (!first) out.push_back(',');
        first = false;
        out.push_back('[');
        pj::append_quoted(out, rec.rel_path);
        append_identity_fields(out, id);
        out += ",\"";
        out += rec.sha256;
        out += "\"]";
    }
    out += "]}";
    DZ_TRY(reject_if_symlink(store_root / kCasIdentityCacheFileName));
    plumbing::AtomicWriteOptions options;
    options.final_mode = 0600;
    if (auto written = plumbing::atomic_write_file(store_root / kCasIdentityCacheFileName, out, options); !written) {
        return std::unexpected(Error::coded("CAS_IDENTITY_CACHE_WRITE_FAILED", written.error().message()));
    }
    return {};
}

void clear_identity_cache(const std::filesystem::path& store_root) {
    (void)::unlink((store_root / kCasIdentityCacheFileName).c_str());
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
    return name.size() > kCasIdentityCacheFileName.size() + kTempInfix.size() &&
           name.starts_with(kCasIdentityCacheFileName) &&
           name.substr(kCasIdentityCacheFileName.size()).starts_with(kTempInfix);
}

} // namespace dz::infrastructure
