#include "infrastructure/store/workspace_cas_tx.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "plumbing/os_error.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

using plumbing::os_error_text;
using plumbing::UniqueFd;

std::uint64_t read_be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void write_be64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

// Test seam for full synchronisation (see ScopedCasSyncFault).
std::atomic<bool> g_sync_fault{false};
std::atomic<std::uint64_t> g_sync_count{0};
std::atomic<std::uint64_t> g_syncfs_count{0};

// One system write, repeated while interrupted; 0 accepted bytes is an error of its own.
Result<std::size_t> write_once(int fd, const std::uint8_t* data, std::size_t len) {
    for (;;) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::text(os_error_text(errno)));
        }
        if (n == 0) return std::unexpected(Error::text("failed to write whole buffer"));
        return static_cast<std::size_t>(n);
    }
}

Error staging_budget_error(std::uint64_t wanted, std::uint64_t limit) {
    return Error::coded(
        "CAS_BUDGET_EXCEEDED",
        fmt::format("staging write ({} bytes) exceeded reservation ({} bytes)", wanted, limit));
}

} // namespace

// ---- Object header -----------------------------------------------------------------------

std::string hex_lower_32(const plumbing::Sha256Digest& digest) { return plumbing::to_hex(digest); }

bool has_cas_magic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kCasMagic.size() && std::equal(kCasMagic.begin(), kCasMagic.end(), bytes.begin());
}

Result<CasObjectHeader> CasObjectHeader::decode_and_validate(std::span<const std::uint8_t, kCasHeaderLen> header,
                                                             std::uint64_t file_len, std::string_view expected_identity,
                                                             std::optional<std::uint64_t> expected_size) {
    // The order of these checks decides which message wins when several apply.
    if (!has_cas_magic(header))
        return std::unexpected(Error::coded("CAS_CORRUPT_HEADER", "invalid magic"));
    const std::uint8_t version = header[8];
    const std::uint8_t encoding = header[9];
    const std::uint8_t codec_id = header[10];
    const std::uint8_t flags = header[11];
    if (version != kCasFormatVersion) {
        return std::unexpected(Error::coded("CAS_UNSUPPORTED_VERSION",
                                            fmt::format("unsupported format version {}", version)));
    }
    if (flags != 0) {
        return std::unexpected(
            Error::coded("CAS_CORRUPT_HEADER", fmt::format("non-zero reserved flags {}", flags)));
    }
    if ((encoding != kCasEncodingRaw && encoding != kCasEncodingZlib) || codec_id != encoding) {
        return std::unexpected(
            Error::coded("CAS_UNSUPPORTED_CODEC",
                         fmt::format("invalid encoding={} codec_id={}", encoding, codec_id)));
    }
    const std::uint64_t raw_len = read_be64(header.data() + 12);
    const std::uint64_t payload_len = read_be64(header.data() + 20);
    if (encoding == kCasEncodingRaw && payload_len != raw_len) {
        return std::unexpected(Error::coded(
            "CAS_INVALID_LENGTH",
            fmt::format("raw object payload_len ({}) != raw_len ({})", payload_len, raw_len)));
    }
    if (payload_len > UINT64_MAX - kCasHeaderLen) {
        return std::unexpected(Error::coded("CAS_INVALID_LENGTH", "payload_len overflow"));
    }
    const std::uint64_t whole = kCasHeaderLen + payload_len;
    if (file_len != whole) {
        return std::unexpected(
            Error::coded("CAS_TRUNCATED_OR_TRAILING",
                         fmt::format("file length ({}) != header+payload ({})", file_len, whole)));
    }
    if (expected_size && raw_len != *expected_size) {
        return std::unexpected(Error::coded(
            "CAS_INVALID_LENGTH",
            fmt::format("header raw_len ({}) != manifest size ({})", raw_len, *expected_size)));
    }
    CasObjectHeader out;
    std::copy_n(header.begin() + 28, out.sha256.size(), out.sha256.begin());
    const std::string rendered = hex_lower_32(out.sha256);
    if (rendered != expected_identity) {
        return std::unexpected(Error::coded(
            "CAS_HASH_MISMATCH", fmt::format("header sha256 ({}) != object identity ({})", rendered,
                                             expected_identity)));
    }
    out.raw_len = raw_len;
    out.payload_len = payload_len;
    out.version = version;
    out.encoding = encoding;
    out.codec_id = codec_id;
    return out;
}

CasHeaderBytes encode_cas_object_header(std::uint8_t encoding, std::uint64_t raw_len, std::uint64_t payload_len,
                                        const plumbing::Sha256Digest& digest) {
    CasHeaderBytes out{};
    std::copy(kCasMagic.begin(), kCasMagic.end(), out.begin());
    out[8] = kCasFormatVersion;
    out[9] = encoding;
    out[10] = encoding;
    out[11] = 0;
    write_be64(out.data() + 12, raw_len);
    write_be64(out.data() + 20, payload_len);
    std::copy(digest.begin(), digest.end(), out.begin() + 28);
    return out;
}

// ---- Paths in messages -------------------------------------------------------------------

std::string cas_path_display(const std::filesystem::path& path) {
    // Paths are bytes; messages are text.
    return plumbing::utf8::decode_lossy(path.native());
}

// ---- Budget ledger -----------------------------------------------------------------------

Result<std::uint64_t> CasBudgetLedger::reserve(std::uint64_t request) {
    const std::uint64_t total = saturating_add(saturating_add(saturating_add(committed, reserved), staged), request);
    if (total > budget) {
        return std::unexpected(Error::coded(
            "CAS_BUDGET_EXCEEDED",
            fmt::format(
                "committed ({}) + reserved ({}) + staged ({}) + request ({}) = {} "
                "exceeds workspace CAS logical budget ({} bytes); existing snapshots preserved",
                committed, reserved, staged, request, total, budget)));
    }
    reserved = saturating_add(reserved, request);
    return request;
}

void CasBudgetLedger::settle(std::uint64_t reservation, std::uint64_t staged_bytes) {
    reserved = saturating_sub(reserved, reservation);
    staged = saturating_add(staged, staged_bytes);
}

// ---- Budgeted staging writers ------------------------------------------------------------

Result<void> CasStagingWriter::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // The limit is tested before every system write with the bytes still to go.
        const std::uint64_t wanted = saturating_add(written_, bytes.size());
        if (wanted > limit_) return std::unexpected(staging_budget_error(wanted, limit_));
        const std::size_t n = DZ_TRY(write_once(fd_.get(), bytes.data(), bytes.size()));
        written_ += n;
        bytes = bytes.subspan(n);
    }
    return {};
}

CasBufferedStagingWriter::CasBufferedStagingWriter(UniqueFd fd, std::uint64_t limit)
    : fd_(std::move(fd)), limit_(limit) {
    buffer_.reserve(kCasIoChunk);
}

Result<void> CasBufferedStagingWriter::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::uint64_t wanted = saturating_add(written_, bytes.size());
        if (wanted > limit_) return std::unexpected(staging_budget_error(wanted, limit_));
        if (buffer_.size() == kCasIoChunk) DZ_TRY(flush());
        const std::size_t take = std::min(bytes.size(), kCasIoChunk - buffer_.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        written_ += take;
        bytes = bytes.subspan(take);
    }
    return {};
}

Result<void> CasBufferedStagingWriter::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        auto n = write_once(fd_.get(), buffer_.data() + done, buffer_.size() - done);
        if (!n) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
            return std::unexpected(n.error());
        }
        done += *n;
    }
    buffer_.clear();
    return {};
}

Result<UniqueFd> CasBufferedStagingWriter::into_fd() && {
    if (!buffer_.empty()) return std::unexpected(Error::text("buffered bytes were not written out"));
    return std::move(fd_);
}

// ---- Durability --------------------------------------------------------------------------

Result<void> full_sync_fd(int fd) {
    g_sync_count.fetch_add(1, std::memory_order_relaxed);
    if (g_sync_fault.load(std::memory_order_relaxed)) return std::unexpected(Error::text(os_error_text(EIO)));
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(Error::text(os_error_text(errno)));
    }
    return {};
}

Result<void> full_syncfs_fd(int fd) {
    g_sync_count.fetch_add(1, std::memory_order_relaxed);
    g_syncfs_count.fetch_add(1, std::memory_order_relaxed);
    if (g_sync_fault.load(std::memory_order_relaxed)) return std::unexpected(Error::text(os_error_text(EIO)));
    while (::syncfs(fd) != 0) {
        if (errno != EINTR) return std::unexpected(Error::text(os_error_text(errno)));
    }
    return {};
}

Result<void> sync_dir_strict(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(
            Error::coded("CAS_DIR_SYNC_OPEN_FAILED",
                         fmt::format("'{}': {}", cas_path_display(dir), os_error_text(errno))));
    }
    if (auto s = full_sync_fd(fd.get()); !s) {
        return std::unexpected(
            Error::coded("CAS_DIR_SYNC_FAILED",
                         fmt::format("'{}': {}", cas_path_display(dir), s.error().rendered())));
    }
    return {};
}

ScopedCasSyncFault::ScopedCasSyncFault(bool fail) {
    g_sync_count.store(0);
    g_syncfs_count.store(0);
    g_sync_fault.store(fail);
}

ScopedCasSyncFault::~ScopedCasSyncFault() { g_sync_fault.store(false); }

std::uint64_t ScopedCasSyncFault::count() const { return g_sync_count.load(); }

std::uint64_t ScopedCasSyncFault::file_system_count() const { return g_syncfs_count.load(); }

// ---- Links -------------------------------------------------------------------------------

Result<void> reject_symlink(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return std::unexpected(Error::text(fmt::format("Refusing symlink: '{}'", cas_path_display(path))));
    }
    return {};
}

// ---- Whole reads -------------------------------------------------------------------------

Result<std::string> read_fd_to_end(int fd, std::uint64_t max_bytes) {
    std::string out;
    std::vector<char> buf(kCasIoChunk);
    while (out.size() < max_bytes) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), max_bytes - out.size()));
        const ssize_t n = ::read(fd, buf.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::text(os_error_text(errno)));
        }
        if (n == 0) break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
}

// ---- Streaming hashes --------------------------------------------------------------------

Result<CasStreamHash> stream_hash_opened_file(int fd) {
    plumbing::Sha256 hasher;
    std::vector<std::uint8_t> buf(kCasIoChunk);
    std::uint64_t total = 0;
    for (;;) {
        // An interrupted read ends the hash like any other failed read.
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) return std::unexpected(Error::text("Failed hashing opened file: " + os_error_text(errno)));
        if (n == 0) break;
        hasher.update(buf.data(), static_cast<std::size_t>(n));
        total += static_cast<std::uint64_t>(n);
    }
    return CasStreamHash{hex_lower_32(hasher.finish()), total};
}

Result<std::optional<CasStreamHash>> stream_hash_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    DZ_TRY(reject_symlink(path));
    // O_NONBLOCK keeps a FIFO planted at the path from stalling the open; it is not a
    // regular file and is refused below.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(
            Error::text(fmt::format("Failed opening '{}' for hashing: {}", cas_path_display(path), os_error_text(errno))));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(Error::text(fmt::format("Failed stat '{}': {}", cas_path_display(path), os_error_text(errno))));
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
    CasStreamHash hashed = DZ_TRY(stream_hash_opened_file(fd.get()));
    if (hashed.len > max_bytes) return std::nullopt;
    return hashed;
}

// ---- Test seam: named steps --------------------------------------------------------------

namespace {

std::mutex g_step_hook_mutex;
CasStepHook g_step_hook;

} // namespace

ScopedCasStepHook::ScopedCasStepHook(CasStepHook hook) {
    std::lock_guard lock(g_step_hook_mutex);
    g_step_hook = std::move(hook);
}

ScopedCasStepHook::~ScopedCasStepHook() {
    std::lock_guard lock(g_step_hook_mutex);
    g_step_hook = nullptr;
}

Result<void> cas_step(std::string_view step) {
    CasStepHook hook;
    {
        std::lock_guard lock(g_step_hook_mutex);
        hook = g_step_hook;
    }
    if (!hook) return {};
    return hook(step);
}

void cas_crash_point(std::string_view step) { (void)cas_step(step); }

} // namespace dz::infrastructure
