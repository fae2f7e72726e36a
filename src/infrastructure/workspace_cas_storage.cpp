#include "infrastructure/workspace_cas_storage.hpp"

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

#include "infrastructure/workspace_cas_tx.hpp"
#include "infrastructure/workspace_fs_confined.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

using plumbing::os_error_text;
using plumbing::UniqueFd;

constexpr std::size_t kLockTableSweepThreshold = 64;
constexpr mode_t kLockFileMode = 0600;

Error fail(std::string message) { return Error::text(std::move(message)); }

// Component-wise form of a path, so "a//b/" and "a/b" are one key.
std::string normalise_components(const std::filesystem::path& path) {
    std::filesystem::path out;
    for (const auto& part : path) {
        if (!part.empty()) out /= part;
    }
    return out.native();
}

enum class Mode { Exclusive, Shared };

void take_slot(CasLockSlot& slot, Mode mode) {
    std::unique_lock lock(slot.mutex);
    if (mode == Mode::Exclusive) {
        ++slot.waiting_writers;
        slot.changed.wait(lock, [&] { return slot.readers == 0 && !slot.writer; });
        --slot.waiting_writers;
        slot.writer = true;
    } else {
        // Waiting writers hold back new readers, so a writer waits only for the readers
        // already inside.
        const bool held_back = slot.writer || slot.waiting_writers > 0;
        if (held_back) ++slot.waiting_readers;
        slot.changed.wait(lock, [&] { return !slot.writer && slot.waiting_writers == 0; });
        if (held_back) --slot.waiting_readers;
        ++slot.readers;
    }
}

void give_slot(CasLockSlot& slot, bool exclusive) {
    std::unique_lock lock(slot.mutex);
    if (exclusive) {
        slot.writer = false;
        lock.unlock();
        slot.changed.notify_all();
        return;
    }
    const std::uint64_t before = slot.readers;
    slot.readers = saturating_sub(slot.readers, 1);
    lock.unlock();
    if (before <= 1) slot.changed.notify_all();
}

template <class Guard>
Result<Guard> acquire(const std::filesystem::path& store_root, Mode mode) {
    const bool exclusive = mode == Mode::Exclusive;
    DZ_TRY(reject_if_symlink(store_root));
    std::error_code ec;
    std::filesystem::create_directories(store_root, ec);
    if (ec) {
        return std::unexpected(fail(
            fmt::format("Failed creating CAS root '{}': {}", cas_path_display(store_root), os_error_text(ec.value()))));
    }
    DZ_TRY(reject_if_symlink(store_root));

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
        fd.reset();
        return failed(fail(fmt::format("Failed opening {} '{}': {}", exclusive ? "CAS lock" : "CAS shared lock",
                                       cas_path_display(lock_path), open_error)));
    }

    while (::flock(fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno == EINTR) continue;
        const std::string text = os_error_text(errno);
        fd.reset();
        return failed(fail(fmt::format("Failed acquiring {} '{}': {}", exclusive ? "CAS flock" : "CAS shared flock",
                                       cas_path_display(lock_path), text)));
    }
    return Guard(detail::CasLockHold(std::move(slot), std::move(fd), exclusive));
}

} // namespace

Result<void> reject_if_symlink(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return std::unexpected(fail(fmt::format("Refusing symlink inside CAS root: '{}'", cas_path_display(path))));
    }
    return {};
}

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

std::shared_ptr<CasLockSlot> CasProcessLockTable::slot_for(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (slots_.size() > kLockTableSweepThreshold) {
        std::erase_if(slots_, [](const auto& entry) { return entry.second.expired(); });
    }
    auto& entry = slots_[key];
    if (auto live = entry.lock()) return live;
    auto fresh = std::make_shared<CasLockSlot>();
    entry = fresh;
    return fresh;
}

std::optional<CasProcessLockTable::SlotState> CasProcessLockTable::inspect(const std::filesystem::path& store_root) {
    std::shared_ptr<CasLockSlot> slot;
    {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(cas_lock_key(store_root));
        if (it == slots_.end()) return std::nullopt;
        slot = it->second.lock();
    }
    if (!slot) return std::nullopt;
    std::lock_guard lock(slot->mutex);
    return SlotState{slot->readers, slot->writer, slot->waiting_writers, slot->waiting_readers};
}

std::size_t CasProcessLockTable::entry_count() {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

// ---- Guards ------------------------------------------------------------------------------

namespace detail {

CasLockHold::~CasLockHold() { release(); }

CasLockHold& CasLockHold::operator=(CasLockHold&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::move(other.slot_);
        fd_ = std::move(other.fd_);
        exclusive_ = other.exclusive_;
    }
    return *this;
}

void CasLockHold::release() noexcept {
    if (!slot_) return;
    if (fd_) ::flock(fd_.get(), LOCK_UN); // a failed unlock changes nothing below
    give_slot(*slot_, exclusive_);
    fd_.reset();
    slot_.reset();
}

} // namespace detail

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
constexpr std::string_view kManifestTempPrefix = ".tmp_";

bool is_lower_hex_64(std::string_view s) {
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_manifest_name(std::string_view name) {
    return plumbing::utf8::is_valid(name) && name.size() >= kManifestSuffix.size() + 1 &&
           !name.starts_with(kManifestTempPrefix) && name.ends_with(kManifestSuffix);
}

// The whole file as text, or nothing when it cannot be read, is not a regular file or is not
// valid UTF-8. The open never follows a link swapped in after the listing, and never waits
// on a FIFO.
std::optional<std::string> read_manifest_text(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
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

// Regular files only, links excluded: from the listing's type when it gives one, else lstat.
bool is_listed_regular_file(const dirent& entry, const std::filesystem::path& path) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

Result<void> validate_snapshot_manifest(const CasSnapshotManifest& manifest) {
    const std::string_view id = manifest.id;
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
        if (!is_lower_hex_64(entry.sha256)) {
            return std::unexpected(
                Error::coded("CAS_MANIFEST_INVALID",
                             fmt::format("unsafe sha256 '{}' for '{}'", entry.sha256, rel)));
        }
    }
    return {};
}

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
    dir_fd.release();

    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (!is_manifest_name(name)) continue;
        const std::filesystem::path path = dir / std::string(name);
        if (!is_listed_regular_file(*entry, path)) continue;
        struct stat st {};
        const bool have_identity = ::fstatat(::dirfd(listing.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                   S_ISREG(st.st_mode);
        const FileIdentity identity = have_identity ? file_identity_of(st) : FileIdentity{};
        if (have_identity && known != nullptr) {
            const auto same = std::find_if(known->begin(), known->end(), [&](const ManifestWithPath& m) {
                return m.file.ino != 0 && m.file == identity && m.path == path;
            });
            if (same != known->end()) {
                out.push_back(*same);
                continue;
            }
        }
        const auto text = read_manifest_text(path);
        if (!text) continue;
        auto manifest = domain::types::read_manifest(*text);
        if (!manifest || !validate_snapshot_manifest(*manifest)) continue;
        // Read after its identity was taken: a file replaced in between gets an identity its
        // replacement never has, so it is read again next time.
        out.push_back(ManifestWithPath{std::make_shared<const domain::types::CasSnapshotManifest>(std::move(*manifest)),
                                       path, identity});
    }
    std::stable_sort(out.begin(), out.end(), [](const ManifestWithPath& a, const ManifestWithPath& b) {
        return std::tie(a.manifest->timestamp_ms, a.manifest->turn_number, a.manifest->id) <
               std::tie(b.manifest->timestamp_ms, b.manifest->turn_number, b.manifest->id);
    });
    return out;
}

} // namespace dz::infrastructure
