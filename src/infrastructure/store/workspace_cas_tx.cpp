/*
 * Encodes and checks the fixed header in front of a stored object, keeps the byte budget of a
 * workspace, and writes staged bytes under a limit. Decoding mirrors encoding: both use the same
 * byte offsets, with lengths stored big-endian. The ledger's reserve admits a request against the
 * budget, and settle later trades that reservation for the bytes actually staged. Both writers
 * refuse a write that would pass their limit and send bytes through one shared write helper; the
 * buffered one must be flushed before its descriptor can be taken back.
 */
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

#include "infrastructure/error_codes.hpp"

#include "plumbing/os_error.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

using plumbing::os_error_text;
using plumbing::UniqueFd;

std::uint64_t read_be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    // The first byte ends up most significant: six zero bytes, then 01 and 02, give 1 * 256 + 2 =
    // 258.
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void write_be64(std::uint8_t* p, std::uint64_t v) {
    // Runs from the last byte to the first because the low eight bits are peeled off first.
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

// One system write, repeated while interrupted; 0 accepted bytes is an error of its own.
Result<std::size_t> write_once(int fd, const std::uint8_t* data, std::size_t len) {
    for (;;) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Said as such: the store cannot take this object while the limit stands.
            if (errno == EFBIG) {
                return std::unexpected(Error::coded(std::string(error_codes::kCasFileSizeLimit), os_error_text(errno)));
            }
            return std::unexpected(Error::text(os_error_text(errno)));
        }
        if (n == 0) return std::unexpected(Error::text("failed to write whole buffer"));
        // May be less than len, so callers have to advance and call again.
        return static_cast<std::size_t>(n);
    }
}

// The wanted figure is the writer's running total including the refused bytes, not the size of one
// call.
Error staging_budget_error(std::uint64_t wanted, std::uint64_t limit) {
    return Error::coded(
        "CAS_BUDGET_EXCEEDED",
        fmt::format("staging write ({} bytes) exceeded reservation ({} bytes)", wanted, limit));
}

} // namespace

// ---- Object header -----------------------------------------------------------------------

std::string hex_lower_32(const plumbing::Sha256Digest& digest) { return plumbing::to_hex(digest); }

bool has_cas_magic(std::span<const std::uint8_t> bytes) {
    // The size test must come first: std::equal would otherwise read past the end of a short span.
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
    // The codec byte has to repeat the encoding byte, as the encoder writes it.
    if ((encoding != kCasEncodingRaw && encoding != kCasEncodingZlib) || codec_id != encoding) {
        return std::unexpected(
            Error::coded("CAS_UNSUPPORTED_CODEC",
                         fmt::format("invalid encoding={} codec_id={}", encoding, codec_id)));
    }
    const std::uint64_t raw_len = read_be64(header.data() + 12);
    const std::uint64_t payload_len = read_be64(header.data() + 20);
    // Only raw objects tie the two lengths together; a zlib payload may differ in size from its
    // content.
    if (encoding == kCasEncodingRaw && payload_len != raw_len) {
        return std::unexpected(Error::coded(
            "CAS_INVALID_LENGTH",
            fmt::format("raw object payload_len ({}) != raw_len ({})", payload_len, raw_len)));
    }
    // Keeps the sum below from wrapping round to a small number that a short file could match.
    if (payload_len > UINT64_MAX - kCasHeaderLen) {
        return std::unexpected(Error::coded("CAS_INVALID_LENGTH", "payload_len overflow"));
    }
    const std::uint64_t whole = kCasHeaderLen + payload_len;
    // The match is exact, so one missing byte and one extra byte are both refused.
    if (file_len != whole) {
        return std::unexpected(
            Error::coded("CAS_TRUNCATED_OR_TRAILING",
                         fmt::format("file length ({}) != header+payload ({})", file_len, whole)));
    }
    // Without an expected size this check is skipped and the header's own raw_len is accepted.
    if (expected_size && raw_len != *expected_size) {
        return std::unexpected(Error::coded(
            "CAS_INVALID_LENGTH",
            fmt::format("header raw_len ({}) != manifest size ({})", raw_len, *expected_size)));
    }
    CasObjectHeader out;
    std::copy_n(header.begin() + 28, out.sha256.size(), out.sha256.begin());
    const std::string rendered = hex_lower_32(out.sha256);
    // Compares text, so the expected identity must be lower-case hex. Only the digest stored in
    // the header is compared; the payload is not hashed here.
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

// Lengths are stored as given. For a raw object the caller must pass equal values, or
// decode_and_validate will reject the header.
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

// ---- Budget ledger -----------------------------------------------------------------------

Result<std::uint64_t> CasBudgetLedger::reserve(std::uint64_t request) {
    // Saturating sums stop at the maximum instead of wrapping to a small total that would pass.
    // With budget 100, committed 60, reserved 20 and staged 10, a request of 10 totals 100 and is
    // admitted, while 11 is refused.
    const std::uint64_t total = saturating_add(saturating_add(saturating_add(committed, reserved), staged), request);
    if (total > budget) {
        return std::unexpected(Error::coded(
            "CAS_BUDGET_EXCEEDED",
            fmt::format(
                "committed ({}) + reserved ({}) + staged ({}) + request ({}) = {} "
                "exceeds workspace CAS logical budget ({} bytes); existing snapshots preserved",
                committed, reserved, staged, request, total, budget)));
    }
    // Reached only on success, so a refused request leaves the ledger unchanged.
    reserved = saturating_add(reserved, request);
    return request;
}

// Pass the amount that reserve returned. With reserved 30 and staged 10, settle(10, 4) leaves
// reserved 20 and staged 14, so the 6 unused bytes become available again.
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
        // Counts only bytes the system accepted, so after a failure it still matches what this
        // writer has written.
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
        // A full buffer is written only when more bytes arrive, so even input that exactly fills
        // it stays in memory until flush is called. Emptying it here also guarantees room for at
        // least one byte, without which the loop would not advance.
        if (buffer_.size() == kCasIoChunk) DZ_TRY(flush());
        const std::size_t take = std::min(bytes.size(), kCasIoChunk - buffer_.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        // Counts bytes on entry to the buffer, so the limit covers data that has not reached the
        // descriptor yet.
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
            // Drops just the part already written, so a later flush resumes at the first unwritten
            // byte rather than repeating data. With 10 bytes buffered and 4 written before the
            // error, the last 6 remain.
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
            return std::unexpected(n.error());
        }
        done += *n;
    }
    buffer_.clear();
    return {};
}

Result<UniqueFd> CasBufferedStagingWriter::into_fd() && {
    // Call flush first. On this error the descriptor stays with the writer.
    if (!buffer_.empty()) return std::unexpected(Error::text("buffered bytes were not written out"));
    return std::move(fd_);
}

} // namespace dz::infrastructure
