// Store accounting, reconciliation and budget eviction.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/store/workspace_cas_restore_objects.hpp"
#include "infrastructure/store/workspace_cas_storage.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "infrastructure/restore/workspace_restore_journal.hpp"
#include "infrastructure/restore/workspace_restore_tx.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/parallel_chunks.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/sha256.hpp"

namespace dz::infrastructure {

using path_bytes::path_text;

namespace {

using plumbing::os_error_text;
using plumbing::UniqueFd;

constexpr std::string_view kBlobTempMarker = ".tmp.";
// Below this many objects per thread, starting threads costs more than it saves.
constexpr std::size_t kObjectsPerStatChunk = 2048;

// A regular file directly inside a store folder, with its own (not followed) metadata.
struct StoreFile {
    std::string name;
    std::optional<std::uint64_t> size; // nothing when its metadata could not be read
};

// Removes `name` from the store folder `dir`.
bool unlink_in(const std::filesystem::path& dir, const std::string& name) {
    return ::unlink((dir / name).c_str()) == 0;
}

// The regular files of a folder with valid UTF-8 names. A folder that is a symbolic link or
// cannot be listed has none; entries that cannot be read are skipped.
std::vector<StoreFile> list_store_files(const std::filesystem::path& dir, bool with_sizes = true) {
    std::vector<StoreFile> out;
    if (!reject_if_symlink(dir)) return out;
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return out;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd.get()), &::closedir);
    if (!listing) return out;
    fd.release();
    const int dfd = ::dirfd(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == ".." || !plumbing::utf8::is_valid(name)) continue;
        if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_REG) continue;
        if (!with_sizes && entry->d_type == DT_REG) {
            out.push_back(StoreFile{std::string(name), std::nullopt});
            continue;
        }
        struct stat st {};
        const bool have = ::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (entry->d_type == DT_UNKNOWN && (!have || !S_ISREG(st.st_mode))) continue;
        if (have && !S_ISREG(st.st_mode)) continue;
        out.push_back(
            StoreFile{std::string(name),
                      have ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size)) : std::nullopt});
    }
    return out;
}

bool is_blob_temp(std::string_view name) { return name.find(kBlobTempMarker) != std::string_view::npos; }

std::vector<std::filesystem::path> unreferenced_blobs(const std::filesystem::path& store_root,
                                                      const std::vector<ManifestWithPath>& manifests,
                                                      const CasPins& protected_objects) {
    CasPins referenced = protected_objects;
    std::vector<std::filesystem::path> out;
    // Snapshots of an unchanged tree share one file map: it is gone through once. Known by its
    // digest, not its address: a map is let go after use, and another may take its place.
    std::unordered_set<std::string> seen_maps;
    for (const auto& m : manifests) {
        if (!m.file_map.empty() && !seen_maps.insert(m.file_map).second) continue;
        // Without a snapshot's file map nothing can be known to be unreferenced.
        auto files = m.files();
        if (!files) return out;
        for (const auto& [rel, entry] : **files) referenced.insert(entry.sha256);
    }
    const std::filesystem::path blobs = store_root / kCasBlobsDirName;
    for (const StoreFile& f : list_store_files(blobs)) {
        if (!is_blob_temp(f.name) && !referenced.contains(f.name)) out.push_back(blobs / f.name);
    }
    return out;
}

// Deletes the listed files whose names `matches`; returns how many went.
template <class Pred>
std::uint64_t delete_matching(const std::filesystem::path& dir, Pred matches) {
    std::uint64_t removed = 0;
    for (const StoreFile& f : list_store_files(dir)) {
        if (matches(f.name) && unlink_in(dir, f.name)) ++removed;
    }
    return removed;
}

// Size of a file, following links; nothing adds 0.
std::uint64_t followed_size(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// What eviction can never free: the pinned snapshots with their objects, and pinned objects.
std::uint64_t retained_bytes(const std::filesystem::path& store_root, const std::vector<ManifestWithPath>& manifests,
                             const CasPins& protected_objects, const CasPins& protected_snapshots) {
    const std::filesystem::path blobs = store_root / kCasBlobsDirName;
    std::uint64_t total = 0;
    CasPins counted;
    auto add_object = [&](const std::string& id) {
        if (!plumbing::is_sha256_hex(id) || !counted.insert(id).second) return;
        total = saturating_add(total, followed_size(blobs / id));
    };
    CasPins file_maps;
    for (const auto& m : manifests) {
        if (!protected_snapshots.contains(m.id)) continue;
        total = saturating_add(total, followed_size(m.path));
        if (!m.file_map.empty() && file_maps.insert(m.file_map).second) {
            total = saturating_add(total, followed_size(store_root / kCasFileMapsDirName / cas_file_map_name(m.file_map)));
        }
        // A file map that cannot be read counts nothing here; eviction still never takes the
        // snapshot, and collection deletes nothing without every file map.
        if (auto files = m.files()) {
            for (const auto& [rel, entry] : **files) add_object(entry.sha256);
        }
    }
    for (const std::string& id : protected_objects) add_object(id);
    return total;
}

// The identity of the `blobs` folder itself, as a memo without counts.
std::optional<CasObjectsMemo> objects_dir_state(const std::filesystem::path& blobs) {
    struct stat st {};
    if (::lstat(blobs.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    CasObjectsMemo state;
    state.dir_ino = static_cast<std::uint64_t>(st.st_ino);
    state.dir_mtime_sec = st.st_mtim.tv_sec;
    state.dir_mtime_nsec = st.st_mtim.tv_nsec;
    state.dir_ctime_sec = st.st_ctim.tv_sec;
    state.dir_ctime_nsec = st.st_ctim.tv_nsec;
    state.dir_size = static_cast<std::uint64_t>(st.st_size);
    return state;
}

bool same_dir_state(const CasObjectsMemo& a, const CasObjectsMemo& b) {
    return a.dir_ino == b.dir_ino && a.dir_mtime_sec == b.dir_mtime_sec && a.dir_mtime_nsec == b.dir_mtime_nsec &&
           a.dir_ctime_sec == b.dir_ctime_sec && a.dir_ctime_nsec == b.dir_ctime_nsec && a.dir_size == b.dir_size;
}

// The bytes of the named objects, examined a few at once: tens of thousands of `fstatat`
// calls one after another were most of a reconciliation.
std::uint64_t stored_object_bytes(const std::filesystem::path& blobs, const CasObjectSet& names) {
    const UniqueFd dir(::open(blobs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return 0;
    std::vector<std::string> listed = names.others();
    listed.reserve(names.size());
    for (const CasObjectKey& key : names.keys()) listed.push_back(cas_object_name(key));
    std::array<std::uint64_t, plumbing::kMaxParallelChunkThreads> sums{};
    std::atomic<std::size_t> next_sum{0};
    plumbing::run_parallel_chunks(listed.size(), kObjectsPerStatChunk, [&](std::size_t begin, std::size_t end) {
        std::uint64_t sum = 0;
        for (std::size_t i = begin; i < end; ++i) {
            struct stat st {};
            if (::fstatat(dir.get(), listed[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
                sum = saturating_add(sum, static_cast<std::uint64_t>(st.st_size));
            }
        }
        sums[next_sum.fetch_add(1)] = sum;
    });
    std::uint64_t total = 0;
    for (const std::uint64_t sum : sums) total = saturating_add(total, sum);
    return total;
}

// Whether the memo describes the folder as it is: the folder has the identity it had when
// the memo's reconciliation listed it, and every manifest read then is still listed with
// the same identity.
bool objects_memo_matches(const CasObjectsMemo& memo, const std::optional<CasObjectsMemo>& now,
                          const std::vector<ManifestWithPath>& manifests) {
    if (!memo.valid || !memo.complete || !now || !same_dir_state(memo, *now)) return false;
    // A manifest file keeps its identity only while it is neither replaced nor renamed (a
    // rename moves its status-change time).
    return std::all_of(memo.manifests.begin(), memo.manifests.end(), [&](const FileIdentity& then) {
        return then.ino != 0 &&
               std::any_of(manifests.begin(), manifests.end(), [&](const ManifestWithPath& m) { return m.file == then; });
    });
}

// When the folder of objects last changed, as the memo recorded it.
std::int64_t objects_memo_last_change_ns(const CasObjectsMemo& memo) {
    const auto changed_ns = [](std::int64_t sec, std::int64_t nsec) { return sec * 1'000'000'000 + nsec; };
    return std::max(changed_ns(memo.dir_mtime_sec, memo.dir_mtime_nsec),
                    changed_ns(memo.dir_ctime_sec, memo.dir_ctime_nsec));
}

// Whether the folder had last changed more than its file system's timestamp step before the
// memo's listing: only then would any later change show in the folder's identity.
bool objects_memo_settled(const CasObjectsMemo& memo, std::int64_t granularity_ns) {
    return objects_memo_last_change_ns(memo) + granularity_ns < memo.listed_at_ns;
}

} // namespace

void wait_for_objects_memo_to_settle(const CasObjectsMemo& memo, std::int64_t granularity_ns) {
    const std::int64_t settled_at = objects_memo_last_change_ns(memo) + granularity_ns;
    const std::int64_t left = settled_at - cas_wall_clock_ns();
    if (left < 0 || left > kObjectsMemoSettleWaitNs) return;
    // Past the step itself: the memo counts as settled only strictly after it.
    std::this_thread::sleep_for(std::chrono::nanoseconds(left + 1'000));
}

namespace {

// Per object, how many entries of the listing's distinct file maps name it, as a recount
// made them, for a complete memo; none (the counts unknown) when a snapshot holds its own map
// or a map could not be read.
void take_object_refs(std::shared_ptr<CasObjectRefs> refs, std::vector<std::string> ref_maps, CasObjectsMemo& memo) {
    const bool known = memo.complete && refs != nullptr;
    memo.refs_known = known;
    memo.refs_digest.clear();
    memo.refs_log_bytes = 0;
    memo.refs_log_digest.clear();
    memo.refs = known ? std::move(refs) : nullptr;
    memo.ref_maps = known ? std::move(ref_maps) : std::vector<std::string>{};
}

// Whether the folder holds exactly the names of `listing`, temporaries and all.
bool folder_holds_exactly(const std::filesystem::path& blobs, const CasObjectSet& listing) {
    const std::vector<StoreFile> names = list_store_files(blobs, false);
    return names.size() == listing.size() &&
           std::all_of(names.begin(), names.end(), [&](const StoreFile& f) { return listing.contains(f.name); });
}

// Bytes of the manifests and of the file maps beside them, temporaries aside.
std::uint64_t manifest_bytes(const std::filesystem::path& manifests_dir) {
    std::uint64_t total = 0;
    for (const auto& dir : {manifests_dir, manifests_dir.parent_path() / kCasFileMapsDirName}) {
        for (const StoreFile& f : list_store_files(dir)) {
            if (!f.name.starts_with(kManifestTempPrefix)) total = saturating_add(total, f.size.value_or(0));
        }
    }
    return total;
}

// The objects memo file: one line "objects-memo 5 <folder inode> <mtime s> <mtime ns>
// <ctime s> <ctime ns> <folder size> <objects> <bytes> <listed at ns> <complete 0|1>
// <manifests> <nine identity fields per manifest> <counts digest or 0> <file maps counted>
// <file map digests> <names> <names digest> [log <bytes> <digest>]", the names digest left
// out when <names> is 0, the last three present only when the counts are read through their
// changes log (which older builds then refuse, and count again). The names
// are the complete listing, when the capture knew it, kept in the names file beside the memo
// (see `kObjectNamesFileName`) so that the next process need not read a folder of tens of
// thousands of entries again; they are named only when every one is an object's 64
// hexadecimal digits and they are all the objects counted.
constexpr std::string_view kObjectsMemoHeader = "objects-memo 5";
constexpr std::size_t kObjectsMemoMaxBytes = 64 * 1024;
// Manifests beyond this many are not written; the memo is then left incomplete.
constexpr std::size_t kObjectsMemoMaxManifests = 256;
constexpr std::string_view kObjectsMemoTempInfix = ".tmp.";

template <class T>
bool next_memo_field(std::string_view& rest, T& target) {
    if (!rest.starts_with(' ')) return false;
    rest.remove_prefix(1);
    // Signs, leading zeros and empty fields are not what the writer makes.
    if (rest.empty() || rest.front() < '0' || rest.front() > '9' ||
        (rest.front() == '0' && rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9')) {
        return false;
    }
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), target);
    if (ec != std::errc{}) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return true;
}

// A digest field: 64 lower-case hexadecimal digits.
bool next_memo_digest(std::string_view& rest, std::string& target) {
    if (!rest.starts_with(' ')) return false;
    rest.remove_prefix(1);
    const std::string_view field = rest.substr(0, std::min(rest.find(' '), rest.size()));
    if (!plumbing::is_sha256_hex(field)) return false;
    target = std::string(field);
    rest.remove_prefix(field.size());
    return true;
}

bool next_memo_identity(std::string_view& rest, FileIdentity& id) {
    std::uint64_t mtime_sec = 0;
    std::uint64_t mtime_nsec = 0;
    std::uint64_t ctime_sec = 0;
    std::uint64_t ctime_nsec = 0;
    const bool read = next_memo_field(rest, id.size) && next_memo_field(rest, mtime_sec) &&
                      next_memo_field(rest, mtime_nsec) && next_memo_field(rest, id.dev) &&
                      next_memo_field(rest, id.mode) && next_memo_field(rest, id.nlink) &&
                      next_memo_field(rest, id.ino) && next_memo_field(rest, ctime_sec) &&
                      next_memo_field(rest, ctime_nsec);
    constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
    if (!read || id.ino == 0 || mtime_sec > kMax || ctime_sec > kMax || mtime_nsec >= 1'000'000'000 ||
        ctime_nsec >= 1'000'000'000) {
        return false;
    }
    id.mtime_sec = static_cast<std::int64_t>(mtime_sec);
    id.mtime_nsec = static_cast<std::int64_t>(mtime_nsec);
    id.ctime_sec = static_cast<std::int64_t>(ctime_sec);
    id.ctime_nsec = static_cast<std::int64_t>(ctime_nsec);
    return true;
}

std::optional<CasObjectsMemo> parse_objects_memo(std::string_view text) {
    const std::size_t line_end = text.find('\n');
    if (!text.starts_with(kObjectsMemoHeader) || line_end == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(kObjectsMemoHeader.size(), line_end - kObjectsMemoHeader.size());
    CasObjectsMemo memo;
    std::uint64_t listed_at = 0;
    unsigned complete = 0;
    std::size_t manifests = 0;
    if (!next_memo_field(rest, memo.dir_ino) || !next_memo_field(rest, memo.dir_mtime_sec) ||
        !next_memo_field(rest, memo.dir_mtime_nsec) || !next_memo_field(rest, memo.dir_ctime_sec) ||
        !next_memo_field(rest, memo.dir_ctime_nsec) || !next_memo_field(rest, memo.dir_size) ||
        !next_memo_field(rest, memo.objects) || !next_memo_field(rest, memo.bytes) ||
        !next_memo_field(rest, listed_at) || !next_memo_field(rest, complete) ||
        !next_memo_field(rest, manifests)) {
        return std::nullopt;
    }
    if (memo.dir_ino == 0 || memo.dir_mtime_nsec >= 1'000'000'000 || memo.dir_ctime_nsec >= 1'000'000'000 ||
        complete > 1 || listed_at > static_cast<std::uint64_t>(INT64_MAX) || manifests > kObjectsMemoMaxManifests) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < manifests; ++i) {
        FileIdentity id;
        if (!next_memo_identity(rest, id)) return std::nullopt;
        memo.manifests.push_back(id);
    }
    // The counts: "0" when there are none, else their digest and the file maps they count.
    if (rest.starts_with(" 0 ")) {
        rest.remove_prefix(2);
    } else {
        std::size_t maps = 0;
        if (complete != 1 || !next_memo_digest(rest, memo.refs_digest) || !next_memo_field(rest, maps) ||
            maps > kObjectsMemoMaxManifests) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < maps; ++i) {
            std::string digest;
            if (!next_memo_digest(rest, digest)) return std::nullopt;
            memo.ref_maps.push_back(std::move(digest));
        }
        memo.refs_known = true;
    }
    std::size_t names = 0;
    if (!next_memo_field(rest, names)) return std::nullopt;
    if (names > 0 && (complete != 1 || names != memo.objects || !next_memo_digest(rest, memo.names_digest))) {
        return std::nullopt;
    }
    // The changes log the counts are read through, when there is one.
    constexpr std::string_view kLogField = " log";
    if (rest.starts_with(kLogField)) {
        rest.remove_prefix(kLogField.size());
        if (!memo.refs_known || !next_memo_field(rest, memo.refs_log_bytes) ||
            memo.refs_log_bytes == 0 || !next_memo_digest(rest, memo.refs_log_digest)) {
            return std::nullopt;
        }
    }
    // The names log the names are read through, when there is one.
    constexpr std::string_view kNamesLogField = " names-log";
    if (rest.starts_with(kNamesLogField)) {
        rest.remove_prefix(kNamesLogField.size());
        if (names == 0 || !next_memo_field(rest, memo.names_log_bytes) ||
            memo.names_log_bytes == 0 || !next_memo_digest(rest, memo.names_log_digest)) {
            return std::nullopt;
        }
    }
    if (!rest.empty() || line_end + 1 != text.size()) return std::nullopt;
    memo.names = names;
    memo.listed_at_ns = static_cast<std::int64_t>(listed_at);
    memo.complete = complete == 1;
    memo.valid = true;
    return memo;
}

// The whole of a regular file (not a link) of at most `max_bytes`; nothing when it cannot
// be read whole.
std::optional<std::string> read_whole_store_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        return std::nullopt;
    }
    // One byte more than the file's size shows a file that grew while it was read.
    std::string buffer(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd.get(), buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != static_cast<std::size_t>(st.st_size)) return std::nullopt;
    buffer.resize(got);
    return buffer;
}

// The names file: "object-names 1 <names>\n", then each name's 32 digest bytes.
constexpr std::string_view kObjectNamesHeader = "object-names 1";
constexpr std::size_t kObjectNamesKeyBytes = CasObjectKey::kBytes;
// Room for the header line and about a million names.
constexpr std::size_t kObjectNamesMaxBytes = 64 + 1'000'000 * kObjectNamesKeyBytes;

// The names file this process wrote or read last, per store: the listing it holds with its
// changes log (`held`), with the names file's digest and the identity each file had then. A
// listing that did not change is named again without being written again, and one that did
// is named by a change appended to the log, while both files still have those identities.
struct NamesFileRecord {
    std::weak_ptr<const CasObjectSet> listing;
    std::shared_ptr<const CasObjectSet> held;
    std::string digest;
    FileIdentity file{};
    std::uint64_t bytes = 0;
    std::string log; // empty: none
    FileIdentity log_file{};
    std::size_t changes = 0;
};

struct NamesFileRecords {
    std::mutex mutex;
    std::unordered_map<std::string, NamesFileRecord> by_store;
};

NamesFileRecords& names_file_records() {
    static auto* records = new NamesFileRecords; // never destroyed: used until the process ends
    return *records;
}

std::optional<FileIdentity> names_file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return file_identity_of(st);
}

// A log of changes as this process last wrote it: its text and the file that holds it.
struct ChangeLogWritten {
    std::string text;
    FileIdentity file{};
};

// Adds `change` to the log at `log_path`: a new log (`header`, then the change) is written
// whole; else the change is appended to `logged`, the log this process last wrote, which
// must still be the file `logged_file`. Nothing when the log would pass `limit` bytes or a
// write fails: the caller then writes its whole file, since a change cut short is a tail
// that no memo names.
std::optional<ChangeLogWritten> add_to_change_log(const std::filesystem::path& log_path,
                                                  std::string header, const std::string& logged,
                                                  const FileIdentity& logged_file,
                                                  std::string_view change, std::size_t limit) {
    std::string log = logged.empty() ? std::move(header) : logged;
    log += change;
    if (log.size() > limit) return std::nullopt;
    if (logged.empty()) {
        plumbing::AtomicWriteOptions options;
        options.final_mode = 0600;
        if (!plumbing::atomic_write_file(log_path, log, options)) return std::nullopt;
    } else {
        UniqueFd fd(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || file_identity_of(st) != logged_file) {
            return std::nullopt;
        }
        std::size_t put = 0;
        while (put < change.size()) {
            const ssize_t n = ::write(fd.get(), change.data() + put, change.size() - put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            put += static_cast<std::size_t>(n);
        }
    }
    const auto file = names_file_identity(log_path);
    if (!file || file->size != log.size()) return std::nullopt;
    return ChangeLogWritten{std::move(log), *file};
}

// "object-names-log 1 <names file digest>\n", then per change "names-change <added>
// <removed>\n" and the 32 digest bytes of each name added, then of each removed.
constexpr std::string_view kObjectNamesLogHeader = "object-names-log 1";
constexpr std::string_view kNamesChangeHeader = "names-change";
// Folded into the names file once it would hold more than half the names file's bytes or
// this many changes.
constexpr std::size_t kNamesLogShareOfNames = 2;
constexpr std::size_t kNamesLogMaxChanges = 64;

// What the memo names the names as: the names file's digest, and the part of its log it
// trusts (none when 0 bytes).
struct NamesNamed {
    std::string digest;
    std::uint64_t log_bytes = 0;
    std::string log_digest;
};

NamesNamed named_by(const NamesFileRecord& record) {
    return NamesNamed{record.digest, record.log.size(),
                      record.log.empty() ? std::string() : plumbing::sha256_hex(record.log)};
}

// Whether both files still have the identities the record took.
bool names_files_as_recorded(const std::filesystem::path& store_root,
                             const NamesFileRecord& record) {
    const auto now = names_file_identity(store_root / kObjectNamesFileName);
    if (!now || *now != record.file) return false;
    if (record.log.empty()) return true;
    const auto log = names_file_identity(store_root / kObjectNamesLogFileName);
    return log && *log == record.log_file && log->size == record.log.size();
}

// The keys of `from` and `to` that only one of them holds.
void names_difference(const std::vector<CasObjectKey>& from, const std::vector<CasObjectKey>& to,
                      std::vector<CasObjectKey>& added, std::vector<CasObjectKey>& removed) {
    std::set_difference(to.begin(), to.end(), from.begin(), from.end(), std::back_inserter(added));
    std::set_difference(from.begin(), from.end(), to.begin(), to.end(),
                        std::back_inserter(removed));
}

// Appends the change from the names the files hold to `listing`; false when the record does
// not say what they hold or the log is due to be folded in.
bool append_names_change(const std::filesystem::path& store_root, NamesFileRecord& record,
                         const std::shared_ptr<const CasObjectSet>& listing) {
    if (!record.held || !record.held->others().empty() || record.changes >= kNamesLogMaxChanges ||
        !names_files_as_recorded(store_root, record)) {
        return false;
    }
    std::vector<CasObjectKey> added;
    std::vector<CasObjectKey> removed;
    names_difference(record.held->keys(), listing->keys(), added, removed);
    std::string text = fmt::format("{} {} {}\n", kNamesChangeHeader, added.size(), removed.size());
    for (const auto* keys : {&added, &removed}) {
        for (const CasObjectKey& key : *keys)
            text.append(reinterpret_cast<const char*>(key.data()), key.size());
    }
    auto logged = add_to_change_log(store_root / kObjectNamesLogFileName,
                                    fmt::format("{} {}\n", kObjectNamesLogHeader, record.digest),
                                    record.log, record.log_file, text,
                                    record.bytes / kNamesLogShareOfNames);
    if (!logged) return false;
    record.listing = listing;
    record.held = listing;
    record.log = std::move(logged->text);
    record.log_file = logged->file;
    record.changes += 1;
    return true;
}

// How the memo names exactly `listing`: as this process wrote or read it while the files are
// unchanged, else by a change appended to the names log, else by a new names file written now
// (without a log); nothing when every name is not an object digest or the write fails.
std::optional<NamesNamed> names_file_for(const std::filesystem::path& store_root,
                                         const std::shared_ptr<const CasObjectSet>& listing) {
    const std::filesystem::path path = store_root / kObjectNamesFileName;
    if (!listing->others().empty()) return std::nullopt;
    {
        NamesFileRecords& records = names_file_records();
        std::lock_guard lock(records.mutex);
        if (auto it = records.by_store.find(store_root.native()); it != records.by_store.end()) {
            NamesFileRecord& record = it->second;
            if ((record.listing.lock() == listing || record.held == listing) &&
                names_files_as_recorded(store_root, record)) {
                return named_by(record);
            }
            if (append_names_change(store_root, record, listing)) return named_by(record);
        }
    }
    std::string text = fmt::format("{} {}\n", kObjectNamesHeader, listing->size());
    const std::size_t header = text.size();
    text.resize(header + listing->size() * kObjectNamesKeyBytes);
    char* out = text.data() + header;
    for (const CasObjectKey& key : listing->keys()) {
        std::memcpy(out, key.data(), key.size());
        out += key.size();
    }
    plumbing::AtomicWriteOptions options;
    options.final_mode = 0600;
    if (!plumbing::atomic_write_file(path, text, options)) return std::nullopt;
    (void)::unlink((store_root / kObjectNamesLogFileName).c_str());
    const auto written = names_file_identity(path);
    if (!written) return std::nullopt;
    NamesFileRecord record;
    record.listing = listing;
    record.held = listing;
    record.digest = plumbing::sha256_hex(text);
    record.file = *written;
    record.bytes = text.size();
    NamesNamed named = named_by(record);
    NamesFileRecords& records = names_file_records();
    std::lock_guard lock(records.mutex);
    records.by_store[store_root.native()] = std::move(record);
    return named;
}

// The names of a names file's text, whatever their count; nothing for another form.
std::optional<std::vector<CasObjectKey>> parse_names_file(std::string_view text) {
    const std::size_t line_end = text.find('\n');
    if (!text.starts_with(kObjectNamesHeader) || line_end == std::string_view::npos)
        return std::nullopt;
    std::string_view rest =
        text.substr(kObjectNamesHeader.size(), line_end - kObjectNamesHeader.size());
    std::size_t count = 0;
    if (!next_memo_field(rest, count) || !rest.empty()) return std::nullopt;
    const std::string_view body = text.substr(line_end + 1);
    if (count > body.size() / kObjectNamesKeyBytes || body.size() != count * kObjectNamesKeyBytes)
        return std::nullopt;
    std::vector<CasObjectKey> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(keys[i].data(), body.data() + i * kObjectNamesKeyBytes, keys[i].size());
    }
    return keys;
}

// `keys` (in key order, each once) with the changes of a names log that extends the names
// file of `digest`; false for a log of any other form, or a change that adds a name already
// there or removes one that is not.
bool apply_names_log(std::string_view log, const std::string& digest,
                     std::vector<CasObjectKey>& keys, std::size_t& changes) {
    const std::string header = fmt::format("{} {}\n", kObjectNamesLogHeader, digest);
    if (!log.starts_with(header)) return false;
    log.remove_prefix(header.size());
    while (!log.empty()) {
        const std::size_t line_end = log.find('\n');
        if (line_end == std::string_view::npos || !log.starts_with(kNamesChangeHeader))
            return false;
        std::string_view rest =
            log.substr(kNamesChangeHeader.size(), line_end - kNamesChangeHeader.size());
        std::size_t added = 0;
        std::size_t removed = 0;
        if (!next_memo_field(rest, added) || !next_memo_field(rest, removed) || !rest.empty())
            return false;
        log.remove_prefix(line_end + 1);
        if (added > log.size() / kObjectNamesKeyBytes ||
            removed > log.size() / kObjectNamesKeyBytes ||
            (added + removed) * kObjectNamesKeyBytes > log.size()) {
            return false;
        }
        const auto read_keys = [&](std::size_t n) {
            std::vector<CasObjectKey> out(n);
            for (std::size_t i = 0; i < n; ++i)
                std::memcpy(out[i].data(), log.data() + i * kObjectNamesKeyBytes, out[i].size());
            log.remove_prefix(n * kObjectNamesKeyBytes);
            return out;
        };
        const std::vector<CasObjectKey> in = read_keys(added);
        const std::vector<CasObjectKey> out = read_keys(removed);
        if (!std::is_sorted(in.begin(), in.end()) || !std::is_sorted(out.begin(), out.end()))
            return false;
        std::vector<CasObjectKey> grown;
        std::set_union(keys.begin(), keys.end(), in.begin(), in.end(), std::back_inserter(grown));
        if (grown.size() != keys.size() + in.size()) return false;
        std::vector<CasObjectKey> shrunk;
        std::set_difference(grown.begin(), grown.end(), out.begin(), out.end(),
                            std::back_inserter(shrunk));
        if (shrunk.size() + out.size() != grown.size()) return false;
        keys = std::move(shrunk);
        ++changes;
    }
    return true;
}

// The names the memo names, from the names file (with the part of its log the memo trusts)
// when it holds exactly them (its digest and count are the memo's and no name is there
// twice); nothing otherwise.
std::shared_ptr<const CasObjectSet> read_names_file(const std::filesystem::path& store_root,
                                                    const CasObjectsMemo& memo) {
    if (memo.names == 0 || memo.names_digest.empty()) return nullptr;
    const std::filesystem::path path = store_root / kObjectNamesFileName;
    const std::filesystem::path log_path = store_root / kObjectNamesLogFileName;
    const auto before = names_file_identity(path);
    const auto log_before = names_file_identity(log_path);
    const auto text = read_whole_store_file(path, kObjectNamesMaxBytes);
    if (!before || !text || plumbing::sha256_hex(*text) != memo.names_digest) return nullptr;
    auto keys = parse_names_file(*text);
    if (!keys) return nullptr;
    const std::size_t in_file = keys->size();
    // A name there twice is not what the writer makes.
    sort_cas_object_keys(*keys);
    if (std::adjacent_find(keys->begin(), keys->end()) != keys->end()) return nullptr;
    NamesFileRecord record;
    record.digest = memo.names_digest;
    record.file = *before;
    record.bytes = text->size();
    if (memo.names_log_bytes > 0) {
        // Only the bytes the memo names: a tail past them is a change never finished.
        auto log = read_whole_store_file(log_path, kObjectNamesMaxBytes);
        if (!log_before || !log || log->size() < memo.names_log_bytes) return nullptr;
        log->resize(static_cast<std::size_t>(memo.names_log_bytes));
        if (plumbing::sha256_hex(*log) != memo.names_log_digest ||
            !apply_names_log(*log, memo.names_digest, *keys, record.changes)) {
            return nullptr;
        }
        record.log = std::move(*log);
        record.log_file = *log_before;
    } else if (in_file != memo.names) {
        return nullptr;
    }
    if (keys->size() != memo.names) return nullptr;
    std::shared_ptr<const CasObjectSet> names =
        std::make_shared<const CasObjectSet>(CasObjectSet::of_keys(std::move(*keys)));
    if (names->size() != memo.names) return nullptr;
    record.listing = names;
    record.held = names;
    NamesFileRecords& records = names_file_records();
    std::lock_guard lock(records.mutex);
    records.by_store[store_root.native()] = std::move(record);
    return names;
}

// Takes the memo file away, and gives what it held when it was a regular file of the
// expected form and could be removed: a memo that stays behind would outlive the changes
// this process is about to make.
std::optional<CasObjectsMemo> take_objects_memo(const std::filesystem::path& store_root,
                                                bool wanted) {
    const std::filesystem::path path = store_root / kCasObjectsMemoFileName;
    std::optional<CasObjectsMemo> memo;
    if (wanted) {
        if (auto text = read_whole_store_file(path, kObjectsMemoMaxBytes)) memo = parse_objects_memo(*text);
        if (memo) memo->listing = read_names_file(store_root, *memo);
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::nullopt;
    return memo;
}

} // namespace

namespace {

// Per character, its value as a lower-case hexadecimal digit, or 0xFF: keys are taken from
// every entry of every file map a capture counts, so each digit is one look-up.
constexpr std::array<std::uint8_t, 256> kHexDigitValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(0xFF);
    for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
    return values;
}();

} // namespace

namespace {

// Eight lower-case hexadecimal digits at `at` as the four bytes they spell, all eight taken
// as one word: every capture takes the keys of tens of thousands of digests several times, and
// a digit at a time made that a good part of its bookkeeping. False when any is another
// character. The word is read in memory order, which only a little-endian machine gives.
bool hex_word(const char* at, std::uint8_t* out) {
    constexpr std::uint64_t kEach = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof(word));
    // Below 0x80 every byte stays clear of its neighbour in the sums that follow.
    if ((word & kHigh) != 0) return false;
    const auto at_least = [&](std::uint64_t low) { return (word + kEach * (0x80 - low)) & kHigh; };
    const std::uint64_t digit = at_least('0') & ~at_least('9' + 1);
    const std::uint64_t letter = at_least('a') & ~at_least('f' + 1);
    if ((digit | letter) != kHigh) return false;
    // A letter's low four bits are one more than its value less ten.
    const std::uint64_t values = (word & (kEach * 0x0F)) + (letter >> 7) * 9;
    // Each 16-bit lane: its first digit's value above its second's.
    constexpr std::uint64_t kLaneLow = 0x00FF00FF00FF00FFULL;
    const std::uint64_t lanes = ((values & kLaneLow) << 4) | ((values >> 8) & kLaneLow);
    // The four bytes, low lane first, stored at once.
    const auto packed = static_cast<std::uint32_t>((lanes & 0xFF) | ((lanes >> 8) & 0xFF00) | ((lanes >> 16) & 0xFF0000) |
                                                   ((lanes >> 24) & 0xFF000000));
    std::memcpy(out, &packed, sizeof(packed));
    return true;
}

} // namespace

std::optional<CasObjectKey> cas_object_key(std::string_view name) {
    if (name.size() != 2 * CasObjectKey::kBytes) return std::nullopt;
    CasObjectKey key{};
    if constexpr (std::endian::native == std::endian::little) {
        for (std::size_t word = 0; word < CasObjectKey::kBytes / 4; ++word) {
            if (!hex_word(name.data() + 8 * word, key.data() + 4 * word)) return std::nullopt;
        }
        return key;
    }
    std::uint8_t invalid = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const std::uint8_t high = kHexDigitValues[static_cast<unsigned char>(name[2 * i])];
        const std::uint8_t low = kHexDigitValues[static_cast<unsigned char>(name[2 * i + 1])];
        invalid |= static_cast<std::uint8_t>(high | low);
        key[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
    }
    // A digit's value never has its high bits set; 0xFF does.
    if ((invalid & 0xF0) != 0) return std::nullopt;
    return key;
}

std::string cas_object_name(const CasObjectKey& key) { return plumbing::to_hex(key); }

namespace {

// The leading sixteen bits of a key, as a number.
unsigned leading_bits(const CasObjectKey& key) { return static_cast<unsigned>(key[0]) << 8 | key[1]; }

} // namespace

void sort_cas_object_keys(std::vector<CasObjectKey>& keys) {
    // Below this a comparison sort is as quick.
    constexpr std::size_t kPlacedFrom = 512;
    if (keys.size() < kPlacedFrom) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    // About four keys a bucket, by their leading bits; a bucket holds a range of keys, and the
    // buckets follow each other in key order.
    unsigned bits = 0;
    while (bits < 16 && (std::size_t{4} << bits) < keys.size()) ++bits;
    const unsigned shift = 16 - bits;
    std::vector<std::size_t> starts((std::size_t{1} << bits) + 1, 0);
    for (const CasObjectKey& key : keys) ++starts[(leading_bits(key) >> shift) + 1];
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    std::vector<CasObjectKey> placed(keys.size());
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (const CasObjectKey& key : keys) placed[next[leading_bits(key) >> shift]++] = key;
    constexpr std::size_t kInsertedUpTo = 16;
    for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
        CasObjectKey* const first = placed.data() + starts[b];
        CasObjectKey* const last = placed.data() + starts[b + 1];
        if (last - first > static_cast<std::ptrdiff_t>(kInsertedUpTo)) {
            std::sort(first, last);
            continue;
        }
        for (CasObjectKey* at = first + 1; at < last; ++at) {
            const CasObjectKey key = *at;
            CasObjectKey* hole = at;
            for (; hole > first && key < hole[-1]; --hole) *hole = hole[-1];
            *hole = key;
        }
    }
    keys.swap(placed);
}

namespace {

// Sorts and takes each element once. Names read back from the store come sorted already:
// checking that costs one pass, sorting them again many.
template <class T>
void sort_unique(std::vector<T>& items) {
    if (!std::is_sorted(items.begin(), items.end())) {
        if constexpr (std::is_same_v<T, CasObjectKey>) {
            sort_cas_object_keys(items);
        } else {
            std::sort(items.begin(), items.end());
        }
    }
    items.erase(std::unique(items.begin(), items.end()), items.end());
}

// `items` with `added`, then without `removed`; all three sorted and unique.
template <class T>
std::vector<T> merged_without(const std::vector<T>& items, const std::vector<T>& added, const std::vector<T>& removed) {
    std::vector<T> with;
    with.reserve(items.size() + added.size());
    std::set_union(items.begin(), items.end(), added.begin(), added.end(), std::back_inserter(with));
    if (removed.empty()) return with;
    std::vector<T> out;
    out.reserve(with.size());
    std::set_difference(with.begin(), with.end(), removed.begin(), removed.end(), std::back_inserter(out));
    return out;
}

// The names split into digest keys and other names, each sorted and unique.
void split_names(const std::vector<std::string>& names, std::vector<CasObjectKey>& keys,
                 std::vector<std::string>& others) {
    for (const std::string& name : names) {
        if (auto key = cas_object_key(name)) {
            keys.push_back(*key);
        } else {
            others.push_back(name);
        }
    }
    sort_unique(keys);
    sort_unique(others);
}

} // namespace

CasObjectSet::CasObjectSet(std::initializer_list<std::string_view> names) {
    *this = of(std::vector<std::string>(names.begin(), names.end()));
}

void CasObjectSet::index_keys() {
    // About four keys a run; a set of a few keys is searched whole.
    unsigned bits = 0;
    while (bits < 16 && (std::size_t{4} << bits) < keys_.size()) ++bits;
    run_shift_ = 16 - bits;
    runs_.assign((std::size_t{1} << bits) + 1, 0);
    for (const CasObjectKey& key : keys_) ++runs_[(leading_bits(key) >> run_shift_) + 1];
    for (std::size_t i = 1; i < runs_.size(); ++i) runs_[i] += runs_[i - 1];
}

CasObjectSet CasObjectSet::of(std::vector<std::string> names) {
    CasObjectSet out;
    out.keys_.reserve(names.size());
    split_names(names, out.keys_, out.others_);
    out.index_keys();
    return out;
}

CasObjectSet CasObjectSet::of_keys(std::vector<CasObjectKey> keys) {
    CasObjectSet out;
    out.keys_ = std::move(keys);
    sort_unique(out.keys_);
    out.index_keys();
    return out;
}

CasObjectSet CasObjectSet::changed(const std::vector<std::string>& added, const std::vector<std::string>& removed) const {
    std::vector<CasObjectKey> added_keys;
    std::vector<std::string> added_others;
    std::vector<CasObjectKey> removed_keys;
    std::vector<std::string> removed_others;
    split_names(added, added_keys, added_others);
    split_names(removed, removed_keys, removed_others);
    CasObjectSet out;
    out.keys_ = merged_without(keys_, added_keys, removed_keys);
    out.others_ = merged_without(others_, added_others, removed_others);
    out.index_keys();
    return out;
}

bool CasObjectSet::contains(std::string_view name) const {
    if (auto key = cas_object_key(name)) {
        if (runs_.empty()) return false;
        const unsigned run = leading_bits(*key) >> run_shift_;
        const auto begin = keys_.begin() + static_cast<std::ptrdiff_t>(runs_[run]);
        const auto end = keys_.begin() + static_cast<std::ptrdiff_t>(runs_[run + 1]);
        return std::binary_search(begin, end, *key);
    }
    return std::binary_search(others_.begin(), others_.end(), name);
}

const CasObjectRefs::Entry* CasObjectRefs::find(const CasObjectKey& key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& e, const CasObjectKey& k) { return e.key < k; });
    return it != entries_.end() && it->key == key ? &*it : nullptr;
}

bool CasObjectRefs::add(const std::vector<CasObjectKey>& keys) {
    // In key order, the keys are counted in one pass along the counts instead of a search
    // each: a file map's tens of thousands of digests come in path order.
    std::vector<CasObjectKey> sorted = keys;
    sort_cas_object_keys(sorted);
    std::vector<Entry> fresh;
    auto at = entries_.begin();
    for (const CasObjectKey& key : sorted) {
        while (at != entries_.end() && at->key < key) ++at;
        if (at != entries_.end() && at->key == key) {
            if (at->count == UINT32_MAX) return false;
            ++at->count;
        } else if (!fresh.empty() && fresh.back().key == key) {
            if (fresh.back().count == UINT32_MAX) return false;
            ++fresh.back().count;
        } else {
            fresh.push_back(Entry{key, 1});
        }
    }
    if (fresh.empty()) return true;
    const std::size_t old_size = entries_.size();
    entries_.insert(entries_.end(), fresh.begin(), fresh.end());
    std::inplace_merge(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(old_size), entries_.end(),
                       [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return true;
}

bool CasObjectRefs::add(const domain::types::CasFileMap& files) {
    std::vector<CasObjectKey> keys;
    keys.reserve(files.size());
    for (const auto& [rel, entry] : files) {
        const auto key = cas_object_key(entry.sha256);
        if (!key) return false;
        keys.push_back(*key);
    }
    return add(keys);
}

bool CasObjectRefs::release(const std::vector<CasObjectKey>& keys, std::vector<std::string>& freed) {
    std::vector<CasObjectKey> copy;
    if (!std::is_sorted(keys.begin(), keys.end())) {
        copy = keys;
        sort_cas_object_keys(copy);
    }
    const std::vector<CasObjectKey>& sorted = copy.empty() ? keys : copy;
    bool any_freed = false;
    auto at = entries_.begin();
    for (const CasObjectKey& key : sorted) {
        while (at != entries_.end() && at->key < key) ++at;
        if (at == entries_.end() || at->key != key || at->count == 0) return false;
        if (--at->count == 0) {
            freed.push_back(cas_object_name(key));
            any_freed = true;
        }
    }
    if (any_freed) std::erase_if(entries_, [](const Entry& e) { return e.count == 0; });
    return true;
}

bool CasObjectRefs::contains(std::string_view name) const { return count_of(name) > 0; }

std::uint32_t CasObjectRefs::count_of(std::string_view name) const {
    const auto key = cas_object_key(name);
    const Entry* known = key ? find(*key) : nullptr;
    return known != nullptr ? known->count : 0;
}

bool CasObjectRefs::assign(std::vector<Entry> entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].count == 0 || (i > 0 && !(entries[i - 1].key < entries[i].key))) return false;
    }
    entries_ = std::move(entries);
    return true;
}

void save_cas_objects_memo(const std::filesystem::path& store_root, const CasObjectsMemo& memo) {
    if (!memo.valid || memo.dir_ino == 0 || !reject_if_symlink(store_root)) return;
    const bool complete = memo.complete && memo.manifests.size() <= kObjectsMemoMaxManifests &&
                          memo.listed_at_ns >= 0 &&
                          std::all_of(memo.manifests.begin(), memo.manifests.end(), [](const FileIdentity& id) {
                              return id.ino != 0 && id.mtime_sec >= 0 && id.ctime_sec >= 0;
                          });
    std::string text = fmt::format("{} {} {} {} {} {} {} {} {} {} {} {}", kObjectsMemoHeader, memo.dir_ino,
                                   memo.dir_mtime_sec, memo.dir_mtime_nsec, memo.dir_ctime_sec, memo.dir_ctime_nsec,
                                   memo.dir_size, memo.objects, memo.bytes, complete ? memo.listed_at_ns : 0,
                                   complete ? 1 : 0, complete ? memo.manifests.size() : 0);
    if (complete) {
        for (const FileIdentity& id : memo.manifests) {
            fmt::format_to(std::back_inserter(text), " {} {} {} {} {} {} {} {} {}", id.size, id.mtime_sec,
                           id.mtime_nsec, id.dev, id.mode, id.nlink, id.ino, id.ctime_sec, id.ctime_nsec);
        }
    }
    const bool with_refs = complete && memo.refs_known && !memo.refs_digest.empty() &&
                           memo.ref_maps.size() <= kObjectsMemoMaxManifests;
    if (with_refs) {
        fmt::format_to(std::back_inserter(text), " {} {}", memo.refs_digest, memo.ref_maps.size());
        for (const std::string& digest : memo.ref_maps) fmt::format_to(std::back_inserter(text), " {}", digest);
    } else {
        text += " 0";
    }
    const bool with_names = complete && memo.listing && !memo.listing->empty() &&
                            memo.listing->size() == memo.objects;
    const std::optional<NamesNamed> names_named =
        with_names ? names_file_for(store_root, memo.listing) : std::nullopt;
    if (names_named) {
        fmt::format_to(std::back_inserter(text), " {} {}", memo.listing->size(),
                       names_named->digest);
    } else {
        text += " 0";
    }
    if (with_refs && memo.refs_log_bytes > 0 && !memo.refs_log_digest.empty()) {
        fmt::format_to(std::back_inserter(text), " log {} {}", memo.refs_log_bytes,
                       memo.refs_log_digest);
    }
    if (names_named && names_named->log_bytes > 0) {
        fmt::format_to(std::back_inserter(text), " names-log {} {}", names_named->log_bytes,
                       names_named->log_digest);
    }
    text += '\n';
    plumbing::AtomicWriteOptions options;
    options.final_mode = 0600;
    (void)plumbing::atomic_write_file(store_root / kCasObjectsMemoFileName, text, options);
}

namespace {

// "object-refs 2 <objects>\n", then per object in key order its 32 digest bytes and its
// count as four bytes, least significant first.
constexpr std::string_view kObjectRefsHeader = "object-refs 2";
constexpr std::size_t kObjectRefsEntryBytes = CasObjectKey::kBytes + 4;
// Room for the header line and about a million objects.
constexpr std::size_t kObjectRefsMaxBytes = 64 + 1'000'000 * kObjectRefsEntryBytes;

std::optional<CasObjectRefs> parse_object_refs(std::string_view text) {
    const std::size_t line_end = text.find('\n');
    if (!text.starts_with(kObjectRefsHeader) || line_end == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(kObjectRefsHeader.size(), line_end - kObjectRefsHeader.size());
    std::size_t objects = 0;
    if (!next_memo_field(rest, objects) || !rest.empty()) return std::nullopt;
    const std::string_view body = text.substr(line_end + 1);
    if (objects > kObjectRefsMaxBytes / kObjectRefsEntryBytes || body.size() != objects * kObjectRefsEntryBytes) {
        return std::nullopt;
    }
    std::vector<CasObjectRefs::Entry> entries(objects);
    for (std::size_t i = 0; i < objects; ++i) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data() + i * kObjectRefsEntryBytes);
        std::memcpy(entries[i].key.data(), bytes, entries[i].key.size());
        const std::uint8_t* count = bytes + entries[i].key.size();
        entries[i].count = static_cast<std::uint32_t>(count[0]) | static_cast<std::uint32_t>(count[1]) << 8 |
                           static_cast<std::uint32_t>(count[2]) << 16 | static_cast<std::uint32_t>(count[3]) << 24;
    }
    CasObjectRefs refs;
    if (!refs.assign(std::move(entries))) return std::nullopt;
    return refs;
}

// The counts file when its digest is the memo's, with the changes of the log the memo names.
std::optional<CasObjectRefs> read_cas_object_refs_file(const std::filesystem::path& store_root,
                                                       const CasObjectsMemo& memo);

// "object-refs-log 1 <counts digest>\n", then the changes (see `kCasObjectRefsLogFileName`).
constexpr std::string_view kObjectRefsLogHeader = "object-refs-log 1";
constexpr std::string_view kRefsChangeHeader = "refs-change";
constexpr std::size_t kRefsChangeEntryBytes = CasObjectKey::kBytes + 4;
// The log is folded into the counts file once it would hold more than half the counts file's
// bytes or this many changes, or name more file maps than this: a new process reads it and
// every file map it names, which should cost no more than the counts file itself.
constexpr std::size_t kRefsLogShareOfCounts = 2;
constexpr std::size_t kRefsLogMaxChanges = 64;
constexpr std::size_t kRefsLogMaxFileMaps = 4;

struct RefsDelta {
    CasObjectKey key{};
    std::int64_t change = 0;
};

// One change of the log: `factor` references per entry of the file map `file_map` (none when
// the factor is 0), then `deltas`, strictly in key order.
struct RefsChange {
    int factor = 0;
    std::string file_map;
    std::vector<RefsDelta> deltas;
};

// What this process last wrote or read of the counts files of a store: the counts they hold
// (the counts file with its log), the identity of each file then, and the file map the last
// change was made against, with its keys. A change is appended only while both files still
// have those identities: then they hold exactly these counts.
struct CountsFilesRecord {
    std::shared_ptr<const CasObjectRefs> counts;
    std::string counts_digest;
    FileIdentity counts_file{};
    std::uint64_t counts_bytes = 0;
    std::string log; // empty: no log
    FileIdentity log_file{};
    std::size_t changes = 0;
    std::vector<std::string> file_maps;
    std::string keys_of;
    std::shared_ptr<const std::vector<CasObjectKey>> keys;
};

struct CountsFilesRecords {
    std::mutex mutex;
    std::unordered_map<std::string, CountsFilesRecord> by_store;
};

CountsFilesRecords& counts_files_records() {
    static auto* records = new CountsFilesRecords; // never destroyed: used until the process ends
    return *records;
}

// The objects of the kept file map `digest`, one per entry, in key order: from the map when
// this process holds it, else from its text, checked against its digest.
std::shared_ptr<const std::vector<CasObjectKey>> file_map_keys(
    const std::filesystem::path& store_root, const std::string& digest) {
    // Named by its digest alone: no manifest file stands behind it, so only the map is read.
    const ManifestWithPath map =
        ManifestWithPath::unread(CasManifestHeader{{}, {}, 0, 0, digest},
                                 store_root / kCasManifestsDirName / ".counts", FileIdentity{});
    auto keys = map.object_keys();
    if (!keys) return nullptr;
    sort_cas_object_keys(*keys);
    return std::make_shared<const std::vector<CasObjectKey>>(std::move(*keys));
}

// `counts` changed by `factor` per entry of `keys` (in key order) and by `deltas`; false (the
// counts unchanged) when a count would fall below zero or overflow.
bool apply_refs_change(CasObjectRefs& counts, const std::vector<CasObjectKey>& keys, int factor,
                       const std::vector<RefsDelta>& deltas) {
    std::vector<RefsDelta> combined;
    combined.reserve((factor != 0 ? keys.size() : 0) + deltas.size());
    const auto push = [&](const CasObjectKey& key, std::int64_t change) {
        if (!combined.empty() && combined.back().key == key) {
            combined.back().change += change;
        } else {
            combined.push_back(RefsDelta{key, change});
        }
    };
    std::size_t next = 0;
    if (factor != 0) {
        for (const CasObjectKey& key : keys) {
            for (; next < deltas.size() && deltas[next].key < key; ++next)
                push(deltas[next].key, deltas[next].change);
            push(key, factor);
        }
    }
    for (; next < deltas.size(); ++next) push(deltas[next].key, deltas[next].change);
    const std::vector<CasObjectRefs::Entry>& entries = counts.entries();
    std::vector<CasObjectRefs::Entry> out;
    out.reserve(entries.size() + combined.size());
    auto at = entries.begin();
    for (const RefsDelta& d : combined) {
        for (; at != entries.end() && at->key < d.key; ++at) out.push_back(*at);
        std::int64_t now = d.change;
        if (at != entries.end() && at->key == d.key) now += (at++)->count;
        if (now < 0 || now > static_cast<std::int64_t>(UINT32_MAX)) return false;
        if (now > 0) out.push_back(CasObjectRefs::Entry{d.key, static_cast<std::uint32_t>(now)});
    }
    out.insert(out.end(), at, entries.end());
    return counts.assign(std::move(out));
}

// Per object whose count differs, `to` less `from`, in key order.
std::vector<RefsDelta> refs_difference(const CasObjectRefs& from, const CasObjectRefs& to) {
    std::vector<RefsDelta> out;
    auto a = from.entries().begin();
    auto b = to.entries().begin();
    const auto a_end = from.entries().end();
    const auto b_end = to.entries().end();
    while (a != a_end || b != b_end) {
        if (b == b_end || (a != a_end && a->key < b->key)) {
            out.push_back(RefsDelta{a->key, -static_cast<std::int64_t>(a->count)});
            ++a;
        } else if (a == a_end || b->key < a->key) {
            out.push_back(RefsDelta{b->key, static_cast<std::int64_t>(b->count)});
            ++b;
        } else {
            if (a->count != b->count) {
                out.push_back(RefsDelta{a->key, static_cast<std::int64_t>(b->count) -
                                                    static_cast<std::int64_t>(a->count)});
            }
            ++a;
            ++b;
        }
    }
    return out;
}

// `difference` less `factor` per entry of `keys` (in key order): what a change of that factor
// against that file map leaves to list.
std::vector<RefsDelta> refs_residual(const std::vector<RefsDelta>& difference,
                                     const std::vector<CasObjectKey>& keys, int factor) {
    if (factor == 0) return difference;
    std::vector<RefsDelta> out;
    std::size_t d = 0;
    std::size_t k = 0;
    while (d < difference.size() || k < keys.size()) {
        CasObjectKey key =
            d < difference.size() && (k == keys.size() || difference[d].key < keys[k])
                ? difference[d].key
                : keys[k];
        std::int64_t change = 0;
        for (; k < keys.size() && keys[k] == key; ++k) change -= factor;
        for (; d < difference.size() && difference[d].key == key; ++d)
            change += difference[d].change;
        if (change != 0) out.push_back(RefsDelta{key, change});
    }
    return out;
}

// The text of one change; nothing when a delta does not fit its four bytes.
std::optional<std::string> refs_change_text(const RefsChange& change) {
    std::string text =
        fmt::format("{} {} {} {}\n", kRefsChangeHeader, change.factor,
                    change.factor != 0 ? change.file_map : std::string("-"), change.deltas.size());
    const std::size_t header = text.size();
    text.resize(header + change.deltas.size() * kRefsChangeEntryBytes);
    char* out = text.data() + header;
    for (const RefsDelta& d : change.deltas) {
        if (d.change < INT32_MIN || d.change > INT32_MAX || d.change == 0) return std::nullopt;
        std::memcpy(out, d.key.data(), d.key.size());
        out += d.key.size();
        const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(d.change));
        for (int shift = 0; shift < 32; shift += 8)
            *out++ = static_cast<char>((bits >> shift) & 0xFF);
    }
    return text;
}

// The changes of a log that extends the counts file of `counts_digest`; nothing for a text of
// any other form.
std::optional<std::vector<RefsChange>> parse_refs_log(std::string_view text,
                                                      const std::string& counts_digest) {
    const std::string header = fmt::format("{} {}\n", kObjectRefsLogHeader, counts_digest);
    if (!text.starts_with(header)) return std::nullopt;
    text.remove_prefix(header.size());
    std::vector<RefsChange> changes;
    while (!text.empty()) {
        const std::size_t line_end = text.find('\n');
        if (line_end == std::string_view::npos || !text.starts_with(kRefsChangeHeader))
            return std::nullopt;
        std::string_view rest =
            text.substr(kRefsChangeHeader.size(), line_end - kRefsChangeHeader.size());
        RefsChange change;
        if (rest.starts_with(" -1 ")) {
            change.factor = -1;
        } else if (rest.starts_with(" 1 ")) {
            change.factor = 1;
        } else if (!rest.starts_with(" 0 ")) {
            return std::nullopt;
        }
        rest.remove_prefix(rest.find(' ', 1));
        if (change.factor == 0) {
            if (!rest.starts_with(" -")) return std::nullopt;
            rest.remove_prefix(2);
        } else if (!next_memo_digest(rest, change.file_map)) {
            return std::nullopt;
        }
        std::size_t n = 0;
        if (!next_memo_field(rest, n) || !rest.empty()) return std::nullopt;
        text.remove_prefix(line_end + 1);
        if (n > text.size() / kRefsChangeEntryBytes) return std::nullopt;
        change.deltas.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto* bytes =
                reinterpret_cast<const std::uint8_t*>(text.data() + i * kRefsChangeEntryBytes);
            RefsDelta& d = change.deltas[i];
            std::memcpy(d.key.data(), bytes, d.key.size());
            const std::uint8_t* c = bytes + d.key.size();
            const auto bits =
                static_cast<std::uint32_t>(c[0]) | static_cast<std::uint32_t>(c[1]) << 8 |
                static_cast<std::uint32_t>(c[2]) << 16 | static_cast<std::uint32_t>(c[3]) << 24;
            d.change = static_cast<std::int32_t>(bits);
            if (d.change == 0 || (i > 0 && !(change.deltas[i - 1].key < d.key)))
                return std::nullopt;
        }
        text.remove_prefix(n * kRefsChangeEntryBytes);
        changes.push_back(std::move(change));
    }
    return changes;
}

void remember_counts_files(const std::filesystem::path& store_root, CountsFilesRecord record) {
    CountsFilesRecords& records = counts_files_records();
    std::lock_guard lock(records.mutex);
    records.by_store[store_root.native()] = std::move(record);
}

std::optional<CasObjectRefs> read_cas_object_refs_file(const std::filesystem::path& store_root,
                                                       const CasObjectsMemo& memo) {
    if (memo.refs_digest.empty()) return std::nullopt;
    const std::filesystem::path counts_path = store_root / kCasObjectRefsFileName;
    const std::filesystem::path log_path = store_root / kCasObjectRefsLogFileName;
    // Taken before the files are read: a file changed after it never passes for what was read.
    const auto counts_file = names_file_identity(counts_path);
    const auto log_file = names_file_identity(log_path);
    const auto text = read_whole_store_file(counts_path, kObjectRefsMaxBytes);
    if (!counts_file || !text || plumbing::sha256_hex(*text) != memo.refs_digest)
        return std::nullopt;
    auto refs = parse_object_refs(*text);
    if (!refs) return std::nullopt;
    CountsFilesRecord record;
    record.counts_digest = memo.refs_digest;
    record.counts_file = *counts_file;
    record.counts_bytes = text->size();
    if (memo.refs_log_bytes > 0) {
        // Only the bytes the memo names: a tail past them is a change never finished.
        auto log = read_whole_store_file(log_path, kObjectRefsMaxBytes);
        if (!log_file || !log || log->size() < memo.refs_log_bytes) return std::nullopt;
        log->resize(static_cast<std::size_t>(memo.refs_log_bytes));
        if (plumbing::sha256_hex(*log) != memo.refs_log_digest) return std::nullopt;
        const auto changes = parse_refs_log(*log, memo.refs_digest);
        if (!changes) return std::nullopt;
        for (const RefsChange& change : *changes) {
            if (change.factor != 0 && change.file_map != record.keys_of) {
                record.keys = file_map_keys(store_root, change.file_map);
                if (!record.keys) return std::nullopt;
                record.keys_of = change.file_map;
            }
            static const std::vector<CasObjectKey> kNone;
            if (!apply_refs_change(*refs, change.factor != 0 ? *record.keys : kNone, change.factor,
                                   change.deltas)) {
                return std::nullopt;
            }
            if (change.factor != 0 &&
                std::ranges::find(record.file_maps, change.file_map) == record.file_maps.end()) {
                record.file_maps.push_back(change.file_map);
            }
        }
        record.changes = changes->size();
        record.log = std::move(*log);
        record.log_file = *log_file;
    }
    record.counts = std::make_shared<const CasObjectRefs>(*refs);
    remember_counts_files(store_root, std::move(record));
    return refs;
}

// Appends the change from what the counts files hold, as this process knows them, to the
// memo's counts, and names the log in `memo`; false (nothing trusted changed) when this
// process does not know what they hold, or the log is due to be folded in.
bool append_refs_change(const std::filesystem::path& store_root, CasObjectsMemo& memo) {
    const std::filesystem::path log_path = store_root / kCasObjectRefsLogFileName;
    CountsFilesRecords& records = counts_files_records();
    std::lock_guard lock(records.mutex);
    const auto it = records.by_store.find(store_root.native());
    if (it == records.by_store.end() || !it->second.counts || memo.ref_maps.empty()) return false;
    CountsFilesRecord& record = it->second;
    if (names_file_identity(store_root / kCasObjectRefsFileName) !=
        std::optional(record.counts_file))
        return false;
    if (!record.log.empty()) {
        const auto log_file = names_file_identity(log_path);
        if (!log_file || *log_file != record.log_file || log_file->size != record.log.size())
            return false;
    }
    const auto kept = [&](const std::string& map) {
        return std::ranges::find(memo.ref_maps, map) != memo.ref_maps.end();
    };
    if (record.changes >= kRefsLogMaxChanges || !std::ranges::all_of(record.file_maps, kept))
        return false;
    const std::vector<RefsDelta> difference = refs_difference(*record.counts, *memo.refs);
    const auto trust_log = [&] {
        memo.refs_digest = record.counts_digest;
        memo.refs_log_bytes = record.log.size();
        memo.refs_log_digest =
            record.log.empty() ? std::string() : plumbing::sha256_hex(record.log);
    };
    if (difference.empty()) {
        trust_log();
        return true;
    }
    // Against the newest file map counted: a capture adds a map much like it and releases an
    // older one much like it, so what is left to list is what changed between them.
    RefsChange change;
    change.file_map = memo.ref_maps.back();
    if (record.keys_of != change.file_map) {
        record.keys = file_map_keys(store_root, change.file_map);
        record.keys_of = record.keys ? change.file_map : std::string();
    }
    change.deltas = difference;
    if (record.keys) {
        for (const int factor : {-1, 1}) {
            std::vector<RefsDelta> left = refs_residual(difference, *record.keys, factor);
            if (left.size() < change.deltas.size()) {
                change.deltas = std::move(left);
                change.factor = factor;
            }
        }
    }
    std::vector<std::string> file_maps = record.file_maps;
    if (change.factor != 0 && !kept(change.file_map)) return false;
    if (change.factor != 0 && std::ranges::find(file_maps, change.file_map) == file_maps.end()) {
        file_maps.push_back(change.file_map);
    }
    if (file_maps.size() > kRefsLogMaxFileMaps) return false;
    const auto text = refs_change_text(change);
    if (!text) return false;
    auto logged = add_to_change_log(log_path,
                                    fmt::format("{} {}\n", kObjectRefsLogHeader, record.counts_digest),
                                    record.log, record.log_file, *text,
                                    record.counts_bytes / kRefsLogShareOfCounts);
    if (!logged) return false;
    record.counts = memo.refs;
    record.log = std::move(logged->text);
    record.log_file = logged->file;
    record.changes += 1;
    record.file_maps = std::move(file_maps);
    trust_log();
    return true;
}

} // namespace

std::shared_ptr<CasObjectRefs> load_cas_object_refs(const std::filesystem::path& store_root,
                                                    const CasObjectsMemo& memo) {
    if (!memo.refs_known) return nullptr;
    if (memo.refs) return std::make_shared<CasObjectRefs>(*memo.refs);
    auto refs = read_cas_object_refs_file(store_root, memo);
    if (!refs) return nullptr;
    return std::make_shared<CasObjectRefs>(std::move(*refs));
}

void save_cas_object_refs(const std::filesystem::path& store_root, CasObjectsMemo& memo) {
    if (!memo.valid || !memo.refs_known || !memo.refs_digest.empty()) return;
    memo.refs_log_bytes = 0;
    memo.refs_log_digest.clear();
    if (!memo.refs || !reject_if_symlink(store_root)) {
        memo.refs_known = false;
        return;
    }
    if (append_refs_change(store_root, memo)) return;
    // Folded: the whole counts file, in the form every build reads, and no log.
    std::string text = fmt::format("{} {}\n", kObjectRefsHeader, memo.refs->size());
    const std::size_t header = text.size();
    text.resize(header + memo.refs->size() * kObjectRefsEntryBytes);
    char* out = text.data() + header;
    for (const CasObjectRefs::Entry& e : memo.refs->entries()) {
        std::memcpy(out, e.key.data(), e.key.size());
        out += e.key.size();
        for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<char>((e.count >> shift) & 0xFF);
    }
    plumbing::AtomicWriteOptions options;
    options.final_mode = 0600;
    const std::filesystem::path counts_path = store_root / kCasObjectRefsFileName;
    if (!plumbing::atomic_write_file(counts_path, text, options)) {
        memo.refs_known = false;
        return;
    }
    (void)::unlink((store_root / kCasObjectRefsLogFileName).c_str());
    memo.refs_digest = plumbing::sha256_hex(text);
    CountsFilesRecord record;
    if (const auto written = names_file_identity(counts_path)) {
        record.counts = memo.refs;
        record.counts_digest = memo.refs_digest;
        record.counts_file = *written;
        record.counts_bytes = text.size();
    }
    remember_counts_files(store_root, std::move(record));
}

namespace {
constexpr std::string_view kVerifiedObjectsHeader = "object-verified 1";
} // namespace

std::shared_ptr<const CasObjectSet> load_cas_verified_objects(const std::filesystem::path& store_root) {
    auto none = std::make_shared<const CasObjectSet>();
    const auto text = read_whole_store_file(store_root / kCasVerifiedObjectsFileName, kObjectNamesMaxBytes);
    if (!text) return none;
    const std::size_t line_end = text->find('\n');
    const std::string_view header = std::string_view(*text).substr(0, line_end == std::string::npos ? 0 : line_end);
    if (!header.starts_with(kVerifiedObjectsHeader) || header.size() <= kVerifiedObjectsHeader.size() + 1 ||
        header[kVerifiedObjectsHeader.size()] != ' ') {
        return none;
    }
    std::size_t count = 0;
    const std::string_view digits = header.substr(kVerifiedObjectsHeader.size() + 1);
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() ||
        text->size() != line_end + 1 + count * kObjectNamesKeyBytes) {
        return none;
    }
    std::vector<CasObjectKey> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(keys[i].data(), text->data() + line_end + 1 + i * kObjectNamesKeyBytes, keys[i].size());
    }
    return std::make_shared<const CasObjectSet>(CasObjectSet::of_keys(std::move(keys)));
}

void save_cas_verified_objects(const std::filesystem::path& store_root, const CasObjectSet& verified) {
    std::string text = fmt::format("{} {}\n", kVerifiedObjectsHeader, verified.keys().size());
    const std::size_t header = text.size();
    text.resize(header + verified.keys().size() * kObjectNamesKeyBytes);
    char* out = text.data() + header;
    for (const CasObjectKey& key : verified.keys()) {
        std::memcpy(out, key.data(), key.size());
        out += key.size();
    }
    plumbing::AtomicWriteOptions options;
    options.final_mode = 0600;
    (void)plumbing::atomic_write_file(store_root / kCasVerifiedObjectsFileName, text, options);
}

std::optional<CasObjectsMemo> cas_objects_dir_state(const std::filesystem::path& blobs) {
    return objects_dir_state(blobs);
}

bool is_cas_objects_memo_temp(std::string_view name) {
    for (const std::string_view beside :
         {kCasObjectRefsFileName, kCasObjectRefsLogFileName, kObjectNamesFileName,
          kObjectNamesLogFileName, kCasVerifiedObjectsFileName}) {
        if (name.starts_with(beside) && name.substr(beside.size()).starts_with(kObjectsMemoTempInfix)) return true;
    }
    return name.size() > kCasObjectsMemoFileName.size() + kObjectsMemoTempInfix.size() &&
           name.starts_with(kCasObjectsMemoFileName) &&
           name.substr(kCasObjectsMemoFileName.size()).starts_with(kObjectsMemoTempInfix);
}

std::uint64_t committed_cas_bytes_locked(const std::filesystem::path& store_root) {
    std::uint64_t total = 0;
    for (const StoreFile& f : list_store_files(store_root / kCasBlobsDirName)) {
        if (!is_blob_temp(f.name)) total = saturating_add(total, f.size.value_or(0));
    }
    return saturating_add(total, manifest_bytes(store_root / kCasManifestsDirName));
}

std::uint64_t collect_unreferenced_file_maps_locked(const std::filesystem::path& store_root,
                                                    const std::vector<ManifestWithPath>& manifests) {
    const std::filesystem::path dir = store_root / kCasFileMapsDirName;
    std::unordered_set<std::string> named;
    std::unordered_set<std::string> listed_files;
    for (const ManifestWithPath& m : manifests) {
        if (!m.file_map.empty()) named.insert(m.file_map);
        listed_files.insert(m.path.filename().native());
    }
    for (const StoreFile& f : list_store_files(store_root / kCasManifestsDirName, false)) {
        if (!f.name.starts_with(kManifestTempPrefix) && f.name.ends_with(".json") && !listed_files.contains(f.name)) {
            return 0;
        }
    }
    std::vector<std::string> unnamed;
    for (const StoreFile& f : list_store_files(dir, false)) {
        if (!is_cas_file_map_name(f.name)) continue;
        if (!named.contains(f.name.substr(0, f.name.size() - kCasFileMapSuffix.size()))) unnamed.push_back(f.name);
    }
    std::uint64_t removed = 0;
    for (const std::string& name : unnamed) {
        if (unlink_in(dir, name)) ++removed;
    }
    if (removed > 0) (void)sync_dir_strict(dir);
    return removed;
}

std::uint64_t gc_unreferenced_blobs_with_pins_locked(const std::filesystem::path& store_root,
                                                     const std::vector<ManifestWithPath>& manifests,
                                                     const CasPins& protected_objects) {
    std::uint64_t removed = 0;
    for (const auto& path : unreferenced_blobs(store_root, manifests, protected_objects)) {
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

Result<CasReconcileReport> reconcile_cas_with_pins_locked(const std::filesystem::path& store_root,
                                                          const ConfinedWorkspaceDir* workspace,
                                                          std::size_t snapshot_limit, const CasPins& protected_objects,
                                                          const CasPins& protected_snapshots, bool recover_journal,
                                                          CasObjectsMemo* memo,
                                                          const std::vector<ManifestWithPath>* known) {
    CasReconcileReport report;
    if (recover_journal) {
        if (workspace != nullptr) {
            report.recovery_count =
                DZ_TRY(recover_restore_tx_journal(store_root, workspace, CasRestoreObjects(store_root)));
        } else if (auto pending = has_pending_restore_tx_journal(store_root); !pending || *pending) {
            return std::unexpected(Error::coded("CAS_RECOVERY_CONFINEMENT_UNAVAILABLE",
                                                "pending or unreadable restore journal "
                                                "with unavailable workspace root"));
        }
    }
    const std::filesystem::path blobs = store_root / kCasBlobsDirName;
    const std::filesystem::path manifests_dir = store_root / kCasManifestsDirName;
    // What an earlier process's capture knew of the objects, when this one knows nothing yet.
    // It is taken away even when unused: only the end of a capture that changed no object
    // leaves one again.
    const bool memo_wanted = memo != nullptr && !memo->valid;
    if (auto saved = take_objects_memo(store_root, memo_wanted); saved && memo_wanted)
        *memo = *saved;

    report.removed_tmp_manifests = delete_matching(manifests_dir, [](std::string_view name) {
        return name.size() >= kManifestTempPrefix.size() && name.starts_with(kManifestTempPrefix);
    });
    report.removed_tmp_manifests += delete_matching(store_root / kCasFileMapsDirName, [](std::string_view name) {
        return name.starts_with(kManifestTempPrefix);
    });
    report.removed_tmp_receipts = delete_matching(store_root, [](std::string_view name) {
        return (name.size() >= kReceiptsTempPrefix.size() &&
                name.starts_with(kReceiptsTempPrefix)) ||
               is_identity_cache_temp(name) || is_cas_objects_memo_temp(name) || is_manifest_index_temp(name);
    });

    std::vector<ManifestWithPath> manifests = load_manifests_with_paths(store_root, known);
    const std::size_t limit = std::max<std::size_t>(snapshot_limit, 1);
    bool dropped = false;
    while (manifests.size() > limit) {
        const auto candidate = cas_eviction_candidate(manifests, protected_snapshots, false);
        if (!candidate) break;
        if (::unlink(manifests[*candidate].path.c_str()) == 0) {
            ++report.evicted_snapshots;
        } else if (errno != ENOENT) {
            break;
        }
        manifests.erase(manifests.begin() + static_cast<std::ptrdiff_t>(*candidate));
        dropped = true;
    }

    bool manifests_synced = false;
    if (report.removed_tmp_manifests > 0 || dropped) {
        DZ_TRY(sync_dir_strict(manifests_dir));
        manifests_synced = true;
    }
    if (report.removed_tmp_receipts > 0) DZ_TRY(sync_dir_strict(store_root));
    (void)collect_unreferenced_file_maps_locked(store_root, manifests);

    // The folder's identity before it is listed: a change made after it shows in a later one.
    const std::optional<CasObjectsMemo> before = objects_dir_state(blobs);
    const bool memo_matches = memo != nullptr && !dropped && objects_memo_matches(*memo, before, manifests);
    const bool memo_settled = memo_matches && objects_memo_settled(*memo, cas_timestamp_granularity_ns(blobs));
    if (memo_matches && !memo_settled && memo->listing) {
        // Listed within a timestamp step of the folder's last change, so a later change might
        // not show in its identity: the names are read again, and when they are exactly the
        // names listed, the listing stands, as listed now.
        const std::int64_t relisted_at_ns = cas_wall_clock_ns();
        if (folder_holds_exactly(blobs, *memo->listing)) {
            memo->listed_at_ns = relisted_at_ns;
            report.stored_objects = memo->listing;
            report.committed_bytes = saturating_add(memo->bytes, manifest_bytes(manifests_dir));
            report.remaining_manifests = std::move(manifests);
            return report;
        }
    }
    if (memo_settled) {
        if (!memo->listing) {
            // Listed by an earlier process: the names are read again, without their sizes; a
            // folder that holds anything else than the objects counted then is examined whole.
            std::vector<StoreFile> names = list_store_files(blobs, false);
            const bool as_counted = names.size() == memo->objects &&
                                    std::none_of(names.begin(), names.end(),
                                                 [](const StoreFile& f) { return is_blob_temp(f.name); });
            if (as_counted) {
                std::vector<std::string> stored;
                stored.reserve(names.size());
                for (StoreFile& f : names) stored.push_back(std::move(f.name));
                memo->listing = std::make_shared<const CasObjectSet>(CasObjectSet::of(std::move(stored)));
            }
        }
        if (memo->listing) {
            report.stored_objects = memo->listing;
            report.committed_bytes = saturating_add(memo->bytes, manifest_bytes(manifests_dir));
            report.remaining_manifests = std::move(manifests);
            return report;
        }
    }
    const std::int64_t listed_at_ns = cas_wall_clock_ns();
    report.recounted = true;
    // One listing of the objects serves the sweep, the collection and the byte count; their
    // sizes are read only when the memo cannot give their sum.
    std::vector<StoreFile> objects = list_store_files(blobs, false);
    std::erase_if(objects, [&](const StoreFile& f) {
        if (!is_blob_temp(f.name)) return false;
        if (unlink_in(blobs, f.name)) ++report.removed_tmp_objects;
        return true;
    });

    // Per object, how many entries of the kept file maps name it. The maps are read one at a
    // time and let go, so that a recount holds one file map rather than every kept one; the
    // counts then stand as the memo's without reading the maps again.
    auto refs = std::make_shared<CasObjectRefs>();
    std::vector<std::string> ref_maps;
    bool all_bodies = true;
    bool all_separate = true;
    for (const auto& m : manifests) {
        // A file map shared by several snapshots is gone through once.
        if (!m.file_map.empty() && std::find(ref_maps.begin(), ref_maps.end(), m.file_map) != ref_maps.end()) continue;
        auto files = m.files();
        if (!files) {
            all_bodies = false;
            break;
        }
        if (!refs->add(**files)) {
            all_bodies = false;
            break;
        }
        if (m.file_map.empty()) {
            all_separate = false;
        } else {
            ref_maps.push_back(m.file_map);
        }
    }
    // Without every file map no object is known to be unreferenced: all are kept.
    const auto is_referenced = [&](const StoreFile& f) {
        return !all_bodies || refs->contains(f.name) || protected_objects.contains(f.name);
    };
    const bool any_unreferenced =
        std::any_of(objects.begin(), objects.end(), [&](const StoreFile& f) { return !is_referenced(f); });
    if (any_unreferenced && !manifests_synced) {
        // No object may disappear before the manifest deletions that released it are durable.
        DZ_TRY(sync_dir_strict(manifests_dir));
    }
    std::vector<std::string> stored;
    stored.reserve(objects.size());
    bool kept_unreferenced = false;
    for (StoreFile& f : objects) {
        if (!all_bodies) {
            kept_unreferenced = true;
        } else if (!refs->contains(f.name)) {
            // What a pin keeps stays, though no manifest names it.
            if (!protected_objects.contains(f.name) && unlink_in(blobs, f.name)) {
                ++report.removed_unreferenced_objects;
                continue;
            }
            kept_unreferenced = true;
        }
        stored.push_back(std::move(f.name));
    }
    report.stored_objects = std::make_shared<const CasObjectSet>(CasObjectSet::of(std::move(stored)));
    const bool removed_objects = report.removed_tmp_objects > 0 || report.removed_unreferenced_objects > 0;
    if (removed_objects) DZ_TRY(sync_dir_strict(blobs));

    std::uint64_t committed = 0;
    const bool memo_holds = memo != nullptr && memo->valid && before && !removed_objects &&
                            same_dir_state(*memo, *before) && memo->objects == report.stored_objects->size();
    if (memo_holds) {
        committed = memo->bytes;
    } else {
        committed = stored_object_bytes(blobs, *report.stored_objects);
        if (memo != nullptr) {
            memo->valid = false;
            if (auto after = objects_dir_state(blobs)) {
                *memo = *after;
                memo->objects = report.stored_objects->size();
                memo->bytes = committed;
                memo->valid = true;
            }
        }
    }
    if (memo != nullptr && memo->valid) {
        // Only a listing that every object in it is referenced by the manifests alone can
        // stand in for the next one: pins kept here may be gone then. Pins that the manifests
        // name as well (a restore pins what its snapshots hold) keep nothing more.
        memo->complete = !kept_unreferenced;
        memo->listing = memo->complete ? report.stored_objects : nullptr;
        memo->manifests.clear();
        for (const auto& m : manifests) memo->manifests.push_back(m.file);
        memo->listed_at_ns = listed_at_ns;
        take_object_refs(all_bodies && all_separate ? std::move(refs) : nullptr, std::move(ref_maps), *memo);
    }

    report.committed_bytes = saturating_add(committed, manifest_bytes(manifests_dir));
    report.remaining_manifests = std::move(manifests);
    return report;
}

std::optional<std::size_t> cas_eviction_candidate(const std::vector<ManifestWithPath>& manifests,
                                                  const CasPins& protected_snapshots, bool oldest_too) {
    const auto free_in = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
        for (std::size_t i = from; i < to; ++i) {
            if (!protected_snapshots.contains(manifests[i].id)) return i;
        }
        return std::nullopt;
    };
    const std::size_t recent_from =
        manifests.size() > kCasRecentSnapshotsKept + 1 ? manifests.size() - kCasRecentSnapshotsKept : 1;
    if (auto older = free_in(1, recent_from)) return older;
    if (oldest_too && !manifests.empty() && !protected_snapshots.contains(manifests[0].id)) return 0;
    return free_in(recent_from, manifests.size());
}

Result<std::uint64_t> ensure_cas_budget_locked(const std::filesystem::path& store_root, std::uint64_t incoming,
                                               std::uint64_t budget, std::vector<ManifestWithPath>& manifests,
                                               const CasPins& protected_objects, const CasPins& protected_snapshots) {
    if (incoming > budget) {
        return std::unexpected(Error::coded(
            "CAS_BUDGET_EXCEEDED",
            fmt::format(
                "incoming snapshot requires {} bytes, exceeding workspace CAS budget of {} bytes",
                incoming, budget)));
    }
    // Only pins count as retained: the oldest snapshot may go too, or a store whose oldest
    // snapshot plus new content exceeds the budget would refuse every later capture.
    const std::uint64_t retained = retained_bytes(store_root, manifests, protected_objects, protected_snapshots);
    if (saturating_add(retained, incoming) > budget) {
        return std::unexpected(Error::coded(
            "CAS_BUDGET_EXCEEDED",
            fmt::format("retained ({} bytes) + incoming ({} bytes) exceeds workspace CAS "
                        "budget ({} bytes); existing snapshots preserved",
                        retained, incoming, budget)));
    }
    const std::filesystem::path manifests_dir = store_root / kCasManifestsDirName;
    const std::filesystem::path blobs = store_root / kCasBlobsDirName;
    std::uint64_t committed = committed_cas_bytes_locked(store_root);
    while (saturating_add(committed, incoming) > budget) {
        const auto candidate = cas_eviction_candidate(manifests, protected_snapshots, true);
        if (!candidate) {
            return std::unexpected(Error::coded(
                "CAS_BUDGET_EXCEEDED",
                fmt::format("committed ({} bytes) + incoming ({} bytes) exceeds workspace "
                            "CAS budget ({} bytes); existing snapshots preserved",
                            committed, incoming, budget)));
        }
        const std::filesystem::path path = manifests[*candidate].path;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(Error::coded(
                "CAS_EVICTION_UNLINK_FAILED",
                fmt::format("'{}': {}", path_text(path), os_error_text(errno))));
        }
        manifests.erase(manifests.begin() + static_cast<std::ptrdiff_t>(*candidate));
        DZ_TRY(sync_dir_strict(manifests_dir));
        (void)collect_unreferenced_file_maps_locked(store_root, manifests);
        if (gc_unreferenced_blobs_with_pins_locked(store_root, manifests, protected_objects) > 0) {
            DZ_TRY(sync_dir_strict(blobs));
        }
        committed = committed_cas_bytes_locked(store_root);
    }
    return committed;
}

} // namespace dz::infrastructure
