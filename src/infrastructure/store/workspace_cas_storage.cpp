/*
 * Manages what surrounds a store's objects: the store lock, the snapshot manifests, the file maps
 * they name and an index of manifest headers. A lock is a slot shared by this process's threads
 * plus an flock on a file in the store, and one hold gives both back. A listing takes headers from
 * the caller's earlier listing, the index or the manifest itself, and rewrites the index when it
 * no longer fits. File maps are read on demand and kept by weak references, so they last only
 * while something holds them.
 */
#include "infrastructure/store/workspace_cas_storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <tuple>

#include <fmt/format.h>

#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/json/reader.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/sha256.hpp"

namespace dz::infrastructure {

using path_bytes::path_text;

namespace {

using plumbing::os_error_text;
using plumbing::UniqueFd;

// A table of up to 64 entries is never swept; from 65 on, each lookup first drops the entries
// whose slot nobody holds.
constexpr std::size_t kLockTableSweepThreshold = 64;
constexpr mode_t kLockFileMode = 0600;

// Component-wise form of a path, so "a//b/" and "a/b" are one key.
std::string normalise_components(const std::filesystem::path& path) {
    std::filesystem::path out;
    for (const auto& part : path) {
        // Iterating a path with a trailing slash ends in an empty part, and appending that would
        // put the slash back. Neither ".." nor links are resolved here.
        if (!part.empty()) out /= part;
    }
    return out.native();
}

enum class Mode { Exclusive, Shared };

// Blocks until the slot can be had in this mode. It is not re-entrant: a thread that holds the
// slot and asks for it exclusively waits for itself.
void take_slot(CasLockSlot& slot, Mode mode) {
    std::unique_lock lock(slot.mutex);
    if (mode == Mode::Exclusive) {
        // Counted before the wait, because this count is what stops new readers while the writer
        // is still queued.
        ++slot.waiting_writers;
        slot.changed.wait(lock, [&] { return slot.readers == 0 && !slot.writer; });
        --slot.waiting_writers;
        slot.writer = true;
    } else {
        // Waiting writers hold back new readers, so a writer waits only for the readers
        // already inside.
        const bool held_back = slot.writer || slot.waiting_writers > 0;
        if (held_back) ++slot.waiting_readers;
        // Readers enter only when no writer is inside and none is queued. With two writers queued,
        // the first one's release lets the second in, and the readers wait for both.
        slot.changed.wait(lock, [&] { return !slot.writer && slot.waiting_writers == 0; });
        // Uses the answer taken before the wait, so the count goes down exactly when it went up. A
        // reader that walked straight in was never counted.
        if (held_back) --slot.waiting_readers;
        ++slot.readers;
    }
}

// Undoes one take_slot of the same mode. The caller must keep its reference to the slot until this
// returns, since the waiters are notified after the mutex is released.
void give_slot(CasLockSlot& slot, bool exclusive) {
    std::unique_lock lock(slot.mutex);
    if (exclusive) {
        slot.writer = false;
        lock.unlock();
        // Readers and writers wait on the same condition variable, so all are woken and each
        // checks its own condition again.
        slot.changed.notify_all();
        return;
    }
    const std::uint64_t before = slot.readers;
    // Saturates at zero, so a surplus release cannot wrap the count to a huge number that would
    // keep writers out forever.
    slot.readers = saturating_sub(slot.readers, 1);
    lock.unlock();
    // Only the last reader out can let a writer in: going from 3 readers to 2 wakes nobody, going
    // from 1 to 0 wakes all.
    if (before <= 1) slot.changed.notify_all();
}

// Takes the lock in a fixed order: the folder is made, then the slot of this process is taken,
// then the flock that other processes see. Both waits are without a time limit. The guard gets the
// slot and the descriptor together, so they are released together.
template <class Guard>
Result<Guard> acquire(const std::filesystem::path& store_root, Mode mode) {
    const bool exclusive = mode == Mode::Exclusive;
    DZ_TRY(reject_if_symlink(store_root));
    std::error_code ec;
    std::filesystem::create_directories(store_root, ec);
    if (ec) {
        return std::unexpected(Error::text(
            fmt::format("Failed creating CAS root '{}': {}", path_text(store_root), os_error_text(ec.value()))));
    }
    // Looked at again because create_directories accepts a link to an existing folder, which may
    // have taken the name since the first look.
    DZ_TRY(reject_if_symlink(store_root));

    // The key is made after the folder exists, so realpath can resolve it and every spelling of
    // the root, such as "s/cas" and "s/./cas", leads to the same slot.
    std::shared_ptr<CasLockSlot> slot = CasProcessLockTable::instance().slot_for(cas_lock_key(store_root));
    take_slot(*slot, mode);
    // From here on every failure gives the slot back before it returns.
    auto failed = [&](Error error) {
        give_slot(*slot, exclusive);
        return std::unexpected(std::move(error));
    };

    const std::filesystem::path lock_path = store_root / kCasLockFileName;
    if (auto r = reject_if_symlink(lock_path); !r) return failed(r.error());

    // The name check above keeps its message; O_NOFOLLOW closes the gap between it and the
    // open, and the fstat refuses anything but a regular file (a FIFO would otherwise be
    // opened, and O_NONBLOCK keeps that open from waiting for a writer). The descriptor is
    // close-on-exec: a child that inherited it would hold the store lock for its whole life.
    UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kLockFileMode));
    std::string open_error;
    if (!fd) {
        open_error = os_error_text(errno);
    } else {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            open_error = os_error_text(errno);
        } else if (!S_ISREG(st.st_mode)) {
            open_error = "not a regular file";
        }
    }
    if (!open_error.empty()) {
        // The descriptor is closed before the slot is given back, so the next thread to get the
        // slot meets nothing left over from this attempt.
        fd.reset();
        return failed(Error::text(fmt::format("Failed opening {} '{}': {}", exclusive ? "CAS lock" : "CAS shared lock",
                                       path_text(lock_path), open_error)));
    }

    // A signal may interrupt the wait without the lock being had, so EINTR asks again. O_NONBLOCK
    // on the descriptor does not shorten this wait; only LOCK_NB would.
    while (::flock(fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno == EINTR) continue;
        // The text is made before the descriptor is closed, because closing may change errno.
        const std::string text = os_error_text(errno);
        fd.reset();
        return failed(Error::text(fmt::format("Failed acquiring {} '{}': {}", exclusive ? "CAS flock" : "CAS shared flock",
                                       path_text(lock_path), text)));
    }
    return Guard(detail::CasLockHold(std::move(slot), std::move(fd), exclusive));
}

} // namespace

// Looks at the last component only; links further up the path are followed. A path that is missing
// or cannot be examined passes, and the operation that then uses it reports the trouble.
Result<void> reject_if_symlink(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return std::unexpected(Error::text(fmt::format("Refusing symlink inside CAS root: '{}'", path_text(path))));
    }
    return {};
}

// The resolved path when the root exists, else its spelling with doubled and trailing slashes
// removed. The same root can therefore have one key before it is created and another afterwards.
std::string cas_lock_key(const std::filesystem::path& store_root) {
    char resolved[PATH_MAX];
    if (::realpath(store_root.c_str(), resolved) != nullptr) return resolved;
    return normalise_components(store_root);
}

// ---- Process lock table ------------------------------------------------------------------

CasProcessLockTable& CasProcessLockTable::instance() {
    // Never destroyed: guards may outlive static destruction order.
    static auto* table = new CasProcessLockTable();
    return *table;
}

// The table holds slots weakly, so a slot lives as long as some caller keeps the returned pointer.
// A caller that dropped it while holding the lock would let the next one get a fresh, unlocked
// slot.
std::shared_ptr<CasLockSlot> CasProcessLockTable::slot_for(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Swept before the entry is looked up: a sweep between the lookup and the assignment below
    // would erase the new, still empty entry and leave the reference dangling.
    if (slots_.size() > kLockTableSweepThreshold) {
        std::erase_if(slots_, [](const auto& entry) { return entry.second.expired(); });
    }
    auto& entry = slots_[key];
    if (auto live = entry.lock()) return live;
    auto fresh = std::make_shared<CasLockSlot>();
    // An expired entry is filled again under its key, so a root locked again and again takes up
    // one entry.
    entry = fresh;
    return fresh;
}

// Gives nothing for a root that was never locked here and for one whose slot nobody holds any
// more. The counts were true under the slot's mutex and may have changed by the time the caller
// reads them.
std::optional<CasProcessLockTable::SlotState> CasProcessLockTable::inspect(const std::filesystem::path& store_root) {
    std::shared_ptr<CasLockSlot> slot;
    {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(cas_lock_key(store_root));
        if (it == slots_.end()) return std::nullopt;
        slot = it->second.lock();
    }
    // The table's mutex is already released here, so looking at one busy slot does not hold up
    // lookups of others.
    if (!slot) return std::nullopt;
    std::lock_guard lock(slot->mutex);
    return SlotState{slot->readers, slot->writer, slot->waiting_writers, slot->waiting_readers};
}

// Counts expired entries too, until a sweep removes them.
std::size_t CasProcessLockTable::entry_count() {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

// ---- Guards ------------------------------------------------------------------------------

namespace detail {

CasLockHold::~CasLockHold() { release(); }

// Lets go of the lock held so far before taking over the other. The moved-from hold has no slot
// left, which makes its own release do nothing.
CasLockHold& CasLockHold::operator=(CasLockHold&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::move(other.slot_);
        fd_ = std::move(other.fd_);
        exclusive_ = other.exclusive_;
    }
    return *this;
}

// The flock goes first and the slot second, so a thread woken by the slot does not then wait for
// this descriptor's lock. The slot pointer is dropped last because give_slot still uses the slot,
// and its being null is what makes a second call harmless.
void CasLockHold::release() noexcept {
    if (!slot_) return;
    if (fd_) ::flock(fd_.get(), LOCK_UN); // a failed unlock changes nothing below
    give_slot(*slot_, exclusive_);
    fd_.reset();
    slot_.reset();
}

} // namespace detail

// Waits until nobody else holds the store, in this process or in another that locks the same file.
Result<CasLockGuard> acquire_cas_lock(const std::filesystem::path& store_root) {
    return acquire<CasLockGuard>(store_root, Mode::Exclusive);
}

Result<CasSharedLockGuard> acquire_cas_shared_lock(const std::filesystem::path& store_root) {
    return acquire<CasSharedLockGuard>(store_root, Mode::Shared);
}

// ---- Snapshot manifests ------------------------------------------------------------------

namespace {

using domain::types::CasSnapshotManifest;

constexpr std::string_view kManifestSuffix = ".json";

// At least one byte must stand before the suffix: "a.json" is a manifest name, ".json" is not.
// Names with the temporary prefix are left out, so a listing does not take up a file still being
// written.
bool is_manifest_name(std::string_view name) {
    return plumbing::utf8::is_valid(name) && name.size() >= kManifestSuffix.size() + 1 &&
           !name.starts_with(kManifestTempPrefix) && name.ends_with(kManifestSuffix);
}

// The whole file as text, or nothing when it cannot be read, is not a regular file or is not
// valid UTF-8. The open never follows a link swapped in after the listing, and never waits
// on a FIFO.
// With `expected`, a file whose identity is another gives nothing too.
std::optional<std::string> read_manifest_text(const std::filesystem::path& path,
                                              const FileIdentity* expected = nullptr) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Compared on the open descriptor, so the file that was checked is the very file that is read,
    // even if the name is given to another one meanwhile.
    if (expected != nullptr && !(file_identity_of(st) == *expected)) return std::nullopt;
    std::string text;
    // The size is only a hint for the allocation; the loop reads to the end of the file, whatever
    // length it has by then.
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (!plumbing::utf8::is_valid(text)) return std::nullopt;
    return text;
}

} // namespace

// Reads as many bytes as the file had when it was opened. A file that shrinks during the read
// gives nothing, and one that grows is cut at the first size. A file of exactly `limit` bytes is
// still read, and a larger one is refused before memory is taken for it. The text is not checked
// for UTF-8.
std::optional<std::string> read_store_file(const std::filesystem::path& path, std::uint64_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return text;
}

namespace {

// Regular files only, links excluded: from the listing's type when it gives one, else lstat.
bool is_listed_regular_file(const dirent& entry, const std::filesystem::path& path) {
    // Some file systems leave the type unknown in a listing, and only then is the extra lstat paid
    // for.
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Every manifest text goes through here before its header or files are used. It stops at the first
// thing wrong and names it in the error.
Result<void> validate_snapshot_manifest(const CasSnapshotManifest& manifest) {
    const std::string_view id = manifest.id;
    // Two dots are refused anywhere in the id, not only as a path component, so "a..b" fails as
    // well.
    const bool unsafe_id = plumbing::utf8::is_blank(id) || id.find('/') != id.npos || id.find('\\') != id.npos ||
                           id.find('\0') != id.npos || id.find("..") != id.npos;
    if (unsafe_id) {
        return std::unexpected(Error::coded("CAS_MANIFEST_INVALID",
                                            fmt::format("unsafe snapshot id '{}'", manifest.id)));
    }
    for (const auto& [rel, entry] : manifest.files) {
        // The full parse only names what is wrong; tens of thousands of sound paths need none.
        if (ConfinedWorkspaceDir::rel_path_is_safe(rel)) {
            // checked without building its components
        } else if (auto parsed = ConfinedWorkspaceDir::parse_rel_components(rel); !parsed) {
            return std::unexpected(
                Error::coded("CAS_MANIFEST_INVALID", fmt::format("unsafe rel_path '{}': {}", rel,
                                                                 parsed.error().rendered())));
        }
        // object_keys_of silently skips a digest that makes no key, so a malformed one has to be
        // stopped here or its object would be missing from the keys.
        if (!plumbing::is_sha256_hex(entry.sha256)) {
            return std::unexpected(
                Error::coded("CAS_MANIFEST_INVALID",
                             fmt::format("unsafe sha256 '{}' for '{}'", entry.sha256, rel)));
        }
    }
    return {};
}

// ---- Manifest index ----------------------------------------------------------------------

namespace {

namespace pj = plumbing::json;

// An index above 16 MiB counts as missing, and the listing then reads the manifests themselves.
constexpr std::uint64_t kManifestIndexMaxBytes = 16ull * 1024 * 1024;
constexpr std::string_view kIndexTempInfix = ".tmp.";

// The header is believed only while the manifest file still has this identity; any difference
// sends the listing back to the file.
struct IndexEntry {
    FileIdentity file;
    CasManifestHeader header;
};

using ManifestIndex = std::unordered_map<std::string, IndexEntry>;

// Takes the next key only if it is spelled exactly like this, without escapes. Fields must thus
// come in the writer's order, and an unknown, missing or reordered key makes the whole parse fail.
bool index_key(pj::Reader& r, bool first, std::string_view key) {
    auto k = r.next_key_raw(first);
    return k && *k && !(*k)->escaped && (*k)->body == key;
}

bool index_element(pj::Reader& r, bool first) {
    auto more = r.next_element(first);
    return more && *more;
}

// Accepts only a number the reader classed as unsigned; any other kind counts as damage.
std::optional<std::uint64_t> index_u64(pj::Reader& r) {
    auto n = r.read_number();
    if (!n || n->kind != pj::Number::Kind::U64) return std::nullopt;
    return n->u;
}

std::optional<std::string> index_text(pj::Reader& r) {
    auto text = r.read_string_raw();
    if (!text) return std::nullopt;
    std::string decoded = text->decoded();
    if (!plumbing::utf8::is_valid(decoded)) return std::nullopt;
    return decoded;
}

// [name, nine identity fields, id, label, turn number, timestamp, file map digest or ""]
std::optional<std::pair<std::string, IndexEntry>> read_index_entry(pj::Reader& r) {
    if (!r.begin_array() || !index_element(r, true)) return std::nullopt;
    auto name = index_text(r);
    // The name must be one a folder listing could give, since the index is looked up by listed
    // names alone.
    if (!name || !is_manifest_name(*name) || name->find('/') != std::string::npos) return std::nullopt;
    IndexEntry entry;
    // Inode 0 stands for "no identity" throughout this code, and the writer leaves such manifests
    // out, so an entry with it is not the writer's.
    if (!read_identity_fields(r, entry.file) || entry.file.ino == 0) return std::nullopt;
    if (!index_element(r, false)) return std::nullopt;
    auto id = index_text(r);
    if (!index_element(r, false)) return std::nullopt;
    auto label = index_text(r);
    if (!id || !label || !index_element(r, false)) return std::nullopt;
    const auto turn = index_u64(r);
    if (!turn || !index_element(r, false)) return std::nullopt;
    const auto timestamp = index_u64(r);
    if (!timestamp || !index_element(r, false)) return std::nullopt;
    auto file_map = index_text(r);
    // An empty digest is allowed and means that the manifest carries its files itself; anything
    // else must be a full digest. Nothing may follow it in the array.
    if (!file_map || (!file_map->empty() && !plumbing::is_sha256_hex(*file_map)) || !r.end_array_exact()) {
        return std::nullopt;
    }
    entry.header = CasManifestHeader{std::move(*id), std::move(*label), *turn, *timestamp, std::move(*file_map)};
    return std::pair{std::move(*name), std::move(entry)};
}

// All or nothing: one bad entry discards the whole index. That costs only time, because the
// listing can take everything from the manifests again.
std::optional<ManifestIndex> parse_manifest_index(std::string_view text) {
    pj::Reader r(text);
    if (!r.begin_object() || !index_key(r, true, "version")) return std::nullopt;
    // A number that could not be read is an empty optional, which differs from the version too, so
    // both cases end here.
    if (index_u64(r) != kCasManifestIndexVersion) return std::nullopt;
    if (!index_key(r, false, "manifests") || !r.begin_array()) return std::nullopt;
    ManifestIndex index;
    for (bool first = true;; first = false) {
        auto more = r.next_element(first);
        if (!more) return std::nullopt;
        if (!*more) break;
        auto entry = read_index_entry(r);
        // A name that occurs twice is refused, as nothing would tell which of the two headers is
        // right.
        if (!entry || !index.emplace(std::move(entry->first), std::move(entry->second)).second) return std::nullopt;
    }
    auto end = r.next_key_raw(false);
    // The first test catches a read error, the second a further key after the list, and finish
    // catches text after the closing brace.
    if (!end || *end || !r.finish()) return std::nullopt;
    return index;
}

// The index as stored; nothing when it is missing, a link, too large or not what the writer
// makes.
std::optional<ManifestIndex> load_manifest_index(const std::filesystem::path& store_root) {
    const auto text = read_store_file(store_root / kCasManifestIndexFileName, kManifestIndexMaxBytes);
    if (!text) return std::nullopt;
    return parse_manifest_index(*text);
}

} // namespace

// Writes the fields in the order read_index_entry expects them; a change to one needs the same
// change to the other and a new version number. An empty list still gives a valid index, with an
// empty array.
void save_manifest_index(const std::filesystem::path& store_root, const std::vector<ManifestWithPath>& manifests) {
    std::string out = fmt::format(R"({{"version":{},"manifests":[)", kCasManifestIndexVersion);
    bool first = true;
    for (const ManifestWithPath& m : manifests) {
        // Without an identity the entry could never be matched to its file again, and the reader
        // would refuse the whole index because of it.
        if (m.file.ino == 0) continue;
        if (!first) out.push_back(',');
        first = false;
        out.push_back('[');
        pj::append_quoted(out, m.path.filename().native());
        append_identity_fields(out, m.file);
        out.push_back(',');
        pj::append_quoted(out, m.id);
        out.push_back(',');
        pj::append_quoted(out, m.label);
        fmt::format_to(std::back_inserter(out), ",{},{},", m.turn_number, m.timestamp_ms);
        pj::append_quoted(out, m.file_map);
        out.push_back(']');
    }
    out += "]}";
    const std::filesystem::path path = store_root / kCasManifestIndexFileName;
    // The index can be rebuilt from the manifests, so neither a link in its place nor a failed
    // write is reported; the next listing just finds no fitting index.
    if (!reject_if_symlink(path)) return;
    plumbing::AtomicWriteOptions options;
    options.final_mode = 0600;
    (void)plumbing::atomic_write_file(path, out, options);
}

std::string cas_file_map_name(std::string_view digest) {
    std::string name(digest);
    name += kCasFileMapSuffix;
    return name;
}

// The exact length is tested first, so the cut below always yields the 64 characters that must be
// the digest.
bool is_cas_file_map_name(std::string_view name) {
    constexpr std::size_t kDigestLen = 64;
    return name.size() == kDigestLen + kCasFileMapSuffix.size() && name.ends_with(kCasFileMapSuffix) &&
           plumbing::is_sha256_hex(name.substr(0, kDigestLen));
}

// Writes only the header fields and the digest; any files in `header` are ignored. The key order
// here is the one parse_file_map_reference demands, so the two must change together.
std::string cas_manifest_with_file_map_text(const CasSnapshotManifest& header, std::string_view digest) {
    std::string out = R"({"file_map":)";
    pj::append_quoted(out, digest);
    out += R"(,"id":)";
    pj::append_quoted(out, header.id);
    out += R"(,"label":)";
    pj::append_quoted(out, header.label);
    fmt::format_to(std::back_inserter(out), R"(,"turn_number":{},"timestamp_ms":{}}})", header.turn_number,
                   header.timestamp_ms);
    return out;
}

namespace {

// The header of a manifest that names a separate file map, in exactly the form the writer
// makes; nothing for anything else.
std::optional<CasManifestHeader> parse_file_map_reference(std::string_view text) {
    pj::Reader r(text);
    CasManifestHeader header;
    if (!r.begin_object() || !index_key(r, true, "file_map")) return std::nullopt;
    auto digest = index_text(r);
    if (!digest || !plumbing::is_sha256_hex(*digest) || !index_key(r, false, "id")) return std::nullopt;
    auto id = index_text(r);
    if (!id || !index_key(r, false, "label")) return std::nullopt;
    auto label = index_text(r);
    if (!label || !index_key(r, false, "turn_number")) return std::nullopt;
    const auto turn = index_u64(r);
    if (!turn || !index_key(r, false, "timestamp_ms")) return std::nullopt;
    const auto timestamp = index_u64(r);
    if (!timestamp) return std::nullopt;
    auto end = r.next_key_raw(false);
    if (!end || *end || !r.finish()) return std::nullopt;
    return CasManifestHeader{std::move(*id), std::move(*label), *turn, *timestamp, std::move(*digest)};
}

// File maps read by this process, by digest: a digest names one content, so manifests of
// any listing that name it share one copy while any of them holds it.
struct SharedFileMaps {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<const domain::types::CasFileMap>> by_digest;
};

SharedFileMaps& shared_file_maps() {
    static auto* maps = new SharedFileMaps; // never destroyed: used until the process ends
    return *maps;
}

// The file map of that digest in the file maps folder `dir`, checked against its digest and
// like a manifest's file map; nothing when it is missing, damaged or unsafe.
std::shared_ptr<const domain::types::CasFileMap> load_separate_file_map(const std::filesystem::path& dir,
                                                                        const std::string& digest) {
    // The mutex is released before the file is read, so a slow read does not block other digests.
    // Two threads may then read the same map, and share_cas_file_map lets both end up with one
    // copy.
    SharedFileMaps& maps = shared_file_maps();
    {
        std::lock_guard lock(maps.mutex);
        if (auto it = maps.by_digest.find(digest); it != maps.by_digest.end()) {
            if (auto held = it->second.lock()) return held;
        }
    }
    auto text = read_manifest_text(dir / cas_file_map_name(digest));
    // The digest covers the file's exact bytes, so even a change in spacing alone is refused.
    if (!text || plumbing::sha256_hex(*text) != digest) return nullptr;
    // Read through the manifest reader, as the file map of a manifest of a placeholder header.
    CasSnapshotManifest placeholder;
    // The validation below refuses a blank id, so the header made up for the parse needs one that
    // passes.
    placeholder.id = "file_map";
    auto manifest = domain::types::read_manifest(domain::types::manifest_to_compact(placeholder, std::move(*text)));
    if (!manifest || !validate_snapshot_manifest(*manifest)) return nullptr;
    return share_cas_file_map(digest, std::move(manifest->files));
}

} // namespace

// `files` must be the content that `digest` names, which is not checked here. If a live copy
// exists, that one is returned and `files` is dropped, so all holders of a digest share one map.
std::shared_ptr<const domain::types::CasFileMap> share_cas_file_map(const std::string& digest,
                                                                     domain::types::CasFileMap files) {
    SharedFileMaps& maps = shared_file_maps();
    std::lock_guard lock(maps.mutex);
    auto& slot = maps.by_digest[digest];
    if (auto held = slot.lock()) return held;
    auto shared = std::make_shared<const domain::types::CasFileMap>(std::move(files));
    slot = shared;
    constexpr std::size_t kSweepAbove = 64;
    // The entry just filled survives the sweep because `shared` still holds its map. Only digests
    // whose map nobody holds are dropped.
    if (maps.by_digest.size() > kSweepAbove) {
        std::erase_if(maps.by_digest, [](const auto& entry) { return entry.second.expired(); });
    }
    return shared;
}

namespace {

// `files` is never null in a value that read_stored_manifest returns; a manifest whose map cannot
// be had is refused as a whole.
struct StoredManifest {
    CasManifestHeader header;
    std::shared_ptr<const domain::types::CasFileMap> files;
};

// A manifest's text in either form, checked, with its file map; `path` is the manifest's file.
std::optional<StoredManifest> read_stored_manifest(const std::filesystem::path& path, std::string_view text) {
    if (auto manifest = domain::types::read_manifest(text)) {
        // A text that parses as a full manifest but fails the check is refused at once and not
        // tried as a reference.
        if (!validate_snapshot_manifest(*manifest)) return std::nullopt;
        CasManifestHeader header{std::move(manifest->id), std::move(manifest->label), manifest->turn_number,
                                 manifest->timestamp_ms, {}};
        return StoredManifest{std::move(header),
                              std::make_shared<const domain::types::CasFileMap>(std::move(manifest->files))};
    }
    auto header = parse_file_map_reference(text);
    if (!header) return std::nullopt;
    // The reference form has no files to check, so its id goes through the same validation in an
    // otherwise empty manifest.
    CasSnapshotManifest id_only;
    id_only.id = header->id;
    if (!validate_snapshot_manifest(id_only)) return std::nullopt;
    // A manifest lies one folder below the store root: from "root/m/a.json" the first parent is
    // "root/m" and the second "root", beside whose manifests folder the file maps folder stands.
    auto files = load_separate_file_map(path.parent_path().parent_path() / kCasFileMapsDirName, header->file_map);
    if (!files) return std::nullopt;
    return StoredManifest{std::move(*header), std::move(files)};
}

// Reads, checks and sorts in a manifest file that was not known.
std::optional<ManifestWithPath> read_listed_manifest(const std::filesystem::path& path, const FileIdentity& identity) {
    const auto text = read_manifest_text(path);
    if (!text) return std::nullopt;
    auto read = read_stored_manifest(path, *text);
    if (!read) return std::nullopt;
    // Read after its identity was taken: a file replaced in between gets an identity its
    // replacement never has, so it is read again next time.
    return ManifestWithPath::loaded(std::move(read->header), std::move(read->files), path, identity);
}

Error unreadable(const std::filesystem::path& path, std::string_view why) {
    return Error::coded("CAS_MANIFEST_UNREADABLE",
                        fmt::format("snapshot manifest '{}' {}", path_text(path), why));
}

} // namespace

// The slot refers to the map weakly, so the map may be freed as soon as the caller's own reference
// goes. The count is noted now so that file_count can answer without reading it again.
ManifestWithPath ManifestWithPath::loaded(CasManifestHeader header, std::shared_ptr<const domain::types::CasFileMap> files,
                                          std::filesystem::path path, FileIdentity file) {
    ManifestWithPath out = unread(std::move(header), std::move(path), file);
    out.body_slot->read = files != nullptr;
    out.body_slot->file_count = files ? files->size() : 0;
    out.body_slot->files = std::move(files);
    return out;
}

// Fills in the header alone; the files are read at the first call that needs them.
ManifestWithPath ManifestWithPath::unread(CasManifestHeader header, std::filesystem::path path, FileIdentity file) {
    ManifestWithPath out;
    out.id = std::move(header.id);
    out.label = std::move(header.label);
    out.turn_number = header.turn_number;
    out.timestamp_ms = header.timestamp_ms;
    out.path = std::move(path);
    out.file_map = std::move(header.file_map);
    out.file = file;
    return out;
}

// True once the files have been read, even if the map has been freed since.
bool ManifestWithPath::body_loaded() const {
    std::lock_guard lock(body_slot->mutex);
    return body_slot->read;
}

// The lock is confined to the inner block because files() takes the same mutex itself.
Result<std::size_t> ManifestWithPath::file_count() const {
    {
        std::lock_guard lock(body_slot->mutex);
        if (body_slot->read) return body_slot->file_count;
    }
    return DZ_TRY(files())->size();
}

// Returns the map still in memory, or reads it again, or reads the manifest for the first time.
// The caller must keep the returned pointer, since nothing in the slot keeps the map alive.
Result<std::shared_ptr<const domain::types::CasFileMap>> ManifestWithPath::files() const {
    // Held across the reading, so threads that ask at the same time wait for one read and then
    // share its map.
    std::lock_guard lock(body_slot->mutex);
    if (auto held = body_slot->files.lock()) return held;
    // A manifest that carries its files itself has no digest to reload by, so once its map is
    // freed it takes the full path below again.
    if (body_slot->read && !file_map.empty()) {
        // The manifest was checked against its listing when first read and never changes; the
        // map it names is checked against its digest as it is read again. A map collected
        // since (its snapshot evicted by another process) is refused, never taken as empty.
        auto again = load_separate_file_map(path.parent_path().parent_path() / kCasFileMapsDirName, file_map);
        if (!again) return std::unexpected(unreadable(path, "names a file map that can no longer be read"));
        body_slot->files = again;
        return again;
    }
    const auto text = read_manifest_text(path, &file);
    if (!text) return std::unexpected(unreadable(path, "cannot be read as it was listed"));
    auto read = read_stored_manifest(path, *text);
    if (!read) return std::unexpected(unreadable(path, "is not a valid manifest"));
    // The header may have come from the index and not from this file, so it is compared field by
    // field before the files are accepted as belonging to it.
    if (read->header.id != id || read->header.label != label || read->header.turn_number != turn_number ||
        read->header.timestamp_ms != timestamp_ms || read->header.file_map != file_map) {
        return std::unexpected(unreadable(path, "no longer matches its listing"));
    }
    body_slot->read = true;
    body_slot->file_count = read->files->size();
    body_slot->files = read->files;
    return std::move(read->files);
}

namespace {

// One key for each path in the map's order, so two paths with the same content give the same key
// twice.
std::vector<CasObjectKey> object_keys_of(const domain::types::CasFileMap& files) {
    std::vector<CasObjectKey> keys;
    keys.reserve(files.size());
    for (const auto& [rel, entry] : files) {
        // A map that was read or published was checked: its digests are object names.
        if (auto key = cas_object_key(entry.sha256)) keys.push_back(*key);
    }
    return keys;
}

} // namespace

// The objects of a file map's compact text, in order: "{", then entries
// "\"<path>\":{\"sha256\":\"<64 hex digits>\",\"size\":<digits>[,\"mode\":<digits>]}" joined by
// ",", then "}".
// Nothing for any other text.
std::optional<std::vector<CasObjectKey>> scan_file_map_objects(std::string_view text) {
    constexpr std::string_view kDigestKey = "\":{\"sha256\":\"";
    constexpr std::string_view kSizeKey = "\",\"size\":";
    constexpr std::size_t kDigestChars = 2 * CasObjectKey::kBytes;
    // What follows a path's closing quote up to its size's digits, all of fixed length.
    constexpr std::size_t kAfterPath = kDigestKey.size() + kDigestChars + kSizeKey.size();
    // Twenty digits are the length of the largest unsigned 64-bit number, 18446744073709551615.
    constexpr std::size_t kSizeMaxDigits = 20;
    // The permission bits that may follow the size.
    constexpr std::string_view kModeKey = ",\"mode\":";
    constexpr std::size_t kModeMaxDigits = 10;
    // No entry is shorter than this: a one-byte path, the digest and a one-digit size.
    constexpr std::size_t kEntryMinBytes = 90;
    std::vector<CasObjectKey> keys;
    // Enough for the whole scan: ten of the shortest entries with their commas and braces take 911
    // bytes, and 911 / 90 + 1 reserves 11 keys.
    keys.reserve(text.size() / kEntryMinBytes + 1);
    const char* at = text.data();
    const char* const end = at + text.size();
    // Moves on only when the byte matches, so a failed try leaves the position for the next
    // alternative.
    const auto take = [&](char expected) {
        if (at == end || *at != expected) return false;
        ++at;
        return true;
    };
    if (!take('{')) return std::nullopt;
    if (take('}')) return at == end ? std::optional(std::move(keys)) : std::nullopt;
    for (;;) {
        // The path: a quoted string whose escapes are passed over whole, the backslash and the
        // byte after it. Its plain runs are passed at once up to the next quote, backslash or
        // control byte, the only bytes that end a run.
        if (!take('"')) return std::nullopt;
        for (;;) {
            // Stops on the path's closing quote without passing it, because kDigestKey begins with
            // that quote.
            at += plumbing::json::unescaped_prefix(std::string_view(at, static_cast<std::size_t>(end - at)));
            if (at == end) return std::nullopt;
            const auto c = static_cast<unsigned char>(*at);
            if (c == '"') break;
            if (c < 0x20) return std::nullopt;
            // A backslash and the byte it escapes, with more of the text after them.
            if (end - at <= 2) return std::nullopt;
            at += 2;
        }
        // This one test covers the fixed stretch of 13 + 64 + 9 = 86 bytes, so the two comparisons
        // and the digest below need no bounds checks of their own.
        if (static_cast<std::size_t>(end - at) < kAfterPath) return std::nullopt;
        if (std::memcmp(at, kDigestKey.data(), kDigestKey.size()) != 0) return std::nullopt;
        at += kDigestKey.size();
        const auto key = cas_object_key(std::string_view(at, kDigestChars));
        if (!key) return std::nullopt;
        at += kDigestChars;
        if (std::memcmp(at, kSizeKey.data(), kSizeKey.size()) != 0) return std::nullopt;
        at += kSizeKey.size();
        const char* const digits = at;
        while (at != end && *at >= '0' && *at <= '9') ++at;
        const auto length = static_cast<std::size_t>(at - digits);
        // A lone "0" is a size, while "07" is not: the compact form has no leading zeros. The
        // value itself is not needed, only its shape.
        if (length == 0 || length > kSizeMaxDigits || (*digits == '0' && length > 1)) return std::nullopt;
        // Strictly more bytes than the key must remain, since at least one digit has to follow.
        // Without the key the entry simply has no mode, and the closing brace is expected next.
        if (static_cast<std::size_t>(end - at) > kModeKey.size() && std::memcmp(at, kModeKey.data(), kModeKey.size()) == 0) {
            at += kModeKey.size();
            const char* const mode_digits = at;
            while (at != end && *at >= '0' && *at <= '9') ++at;
            const auto mode_length = static_cast<std::size_t>(at - mode_digits);
            if (mode_length == 0 || mode_length > kModeMaxDigits || (*mode_digits == '0' && mode_length > 1)) {
                return std::nullopt;
            }
        }
        if (!take('}')) return std::nullopt;
        keys.push_back(*key);
        // After a comma the loop insists on another quoted path, so a trailing comma before the
        // brace is refused.
        if (take(',')) continue;
        // The closing brace must be the last byte of the text; even a newline after it gives
        // nothing.
        if (take('}') && at == end) return keys;
        return std::nullopt;
    }
}

// Tries the cheapest source first: this manifest's map in memory, then a map another manifest of
// the same digest holds, then a scan of the map's text that builds no map. Whatever fails falls
// through to files(), which does the full read and gives the error.
Result<std::vector<CasObjectKey>> ManifestWithPath::object_keys() const {
    {
        std::lock_guard lock(body_slot->mutex);
        if (auto held = body_slot->files.lock()) return object_keys_of(*held);
    }
    if (!file_map.empty()) {
        SharedFileMaps& maps = shared_file_maps();
        std::shared_ptr<const domain::types::CasFileMap> shared;
        {
            std::lock_guard lock(maps.mutex);
            if (auto it = maps.by_digest.find(file_map); it != maps.by_digest.end()) shared = it->second.lock();
        }
        if (shared) return object_keys_of(*shared);
        const auto text =
            read_manifest_text(path.parent_path().parent_path() / kCasFileMapsDirName / cas_file_map_name(file_map));
        // The scan looks only at the shape of the text, so the digest must match first; otherwise
        // keys of a damaged map would be taken for this snapshot's.
        if (text && plumbing::sha256_hex(*text) == file_map) {
            if (auto keys = scan_file_map_objects(*text)) return std::move(*keys);
        }
    }
    return object_keys_of(*DZ_TRY(files()));
}

// Unlike the file map, the whole manifest is held by a strong reference, so once asked for it
// stays in memory as long as the slot does.
Result<std::shared_ptr<const CasSnapshotManifest>> ManifestWithPath::body() const {
    {
        std::lock_guard lock(body_slot->mutex);
        if (body_slot->whole) return body_slot->whole;
    }
    // Built without the lock, because copy_body goes through files(), which takes it.
    auto whole = DZ_TRY(copy_body());
    std::lock_guard lock(body_slot->mutex);
    // Another thread may have stored its copy in the meantime; the first one stays and both
    // callers get it.
    if (!body_slot->whole) body_slot->whole = std::move(whole);
    return body_slot->whole;
}

// Makes a new manifest at each call and leaves nothing in the slot but the file map's weak
// reference, so its memory goes with the caller's pointer.
Result<std::shared_ptr<const CasSnapshotManifest>> ManifestWithPath::copy_body() const {
    const auto map = DZ_TRY(files());
    auto out = std::make_shared<CasSnapshotManifest>();
    out->id = id;
    out->label = label;
    out->turn_number = turn_number;
    out->timestamp_ms = timestamp_ms;
    out->files = *map;
    return out;
}

// Something must follow the infix, so neither the index itself nor its name with a bare ".tmp."
// counts.
bool is_manifest_index_temp(std::string_view name) {
    return name.size() > kCasManifestIndexFileName.size() + kIndexTempInfix.size() &&
           name.starts_with(kCasManifestIndexFileName) &&
           name.substr(kCasManifestIndexFileName.size()).starts_with(kIndexTempInfix);
}

// Lists the manifests in time order, reading as few of them as it can. A missing or linked folder
// gives an empty list, and a manifest that cannot be read or is not valid is left out without an
// error. `known` may be null; entries taken from it keep what they have already loaded.
std::vector<ManifestWithPath> load_manifests_with_paths(const std::filesystem::path& store_root,
                                                        const std::vector<ManifestWithPath>* known) {
    std::vector<ManifestWithPath> out;
    const std::filesystem::path dir = store_root / kCasManifestsDirName;
    if (!reject_if_symlink(store_root) || !reject_if_symlink(dir)) return out;
    // O_NOFOLLOW on the folder itself closes the gap after the link checks.
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_fd) return out;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(dir_fd.get()), &::closedir);
    if (!listing) return out;
    // The stream now owns the descriptor and closedir closes it, so it must be released here or it
    // would be closed twice. Had fdopendir failed, dir_fd would still have closed it.
    dir_fd.release();

    std::optional<ManifestIndex> index = load_manifest_index(store_root);
    bool index_stale = !index.has_value();
    std::size_t indexed_used = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (!is_manifest_name(name)) continue;
        const std::filesystem::path path = dir / std::string(name);
        if (!is_listed_regular_file(*entry, path)) continue;
        struct stat st {};
        // Looked up relative to the open folder, so the answer concerns the folder being listed
        // even if its path now leads elsewhere.
        const bool have_identity = ::fstatat(::dirfd(listing.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                   S_ISREG(st.st_mode);
        const FileIdentity identity = have_identity ? file_identity_of(st) : FileIdentity{};
        const ManifestIndex::iterator indexed =
            index ? index->find(std::string(name)) : ManifestIndex::iterator{};
        const bool in_index = index && indexed != index->end() && have_identity && identity.ino != 0 &&
                              indexed->second.file == identity;
        // Counted before `known` is consulted, since an entry that fits its file is in use
        // whichever source supplies the header.
        if (in_index) ++indexed_used;
        if (have_identity && known != nullptr) {
            const auto same = std::find_if(known->begin(), known->end(), [&](const ManifestWithPath& m) {
                // The path is compared as well as the identity, because a renamed manifest must
                // not come back under its old path.
                return m.file.ino != 0 && m.file == identity && m.path == path;
            });
            if (same != known->end()) {
                if (!in_index) index_stale = true;
                out.push_back(*same);
                continue;
            }
        }
        if (in_index) {
            // The header can be moved out of the index, as the index is not used for its content
            // again: a rewrite is made from the list being returned.
            out.push_back(ManifestWithPath::unread(std::move(indexed->second.header), path, identity));
            continue;
        }
        auto read = read_listed_manifest(path, identity);
        if (!read) continue;
        // A manifest without an identity is never written to the index, so reading one is no
        // reason to rewrite it.
        if (identity.ino != 0) index_stale = true;
        out.push_back(std::move(*read));
    }
    // Catches entries whose manifest is gone or changed: with 5 entries in the index and 4 used,
    // one is left over and the index is written anew.
    if (index && indexed_used != index->size()) index_stale = true;
    // Ordered by time, then turn number, then id, so the result does not depend on the order in
    // which the folder lists its files. At equal times, turn 2 with id "b" comes before turn 3
    // with id "a".
    std::stable_sort(out.begin(), out.end(), [](const ManifestWithPath& a, const ManifestWithPath& b) {
        return std::tie(a.timestamp_ms, a.turn_number, a.id) < std::tie(b.timestamp_ms, b.turn_number, b.id);
    });
    if (index_stale) save_manifest_index(store_root, out);
    return out;
}

} // namespace dz::infrastructure
