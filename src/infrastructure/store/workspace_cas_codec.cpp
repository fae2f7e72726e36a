/*
 * Stores file contents as content-addressed objects and reads them back, naming each object by the
 * SHA-256 of its uncompressed bytes. Reading goes through ObjectReader, which recognises the
 * format, decodes piece by piece, hashes and hands pieces to an optional sink; the digest is
 * compared last, so a sink's output counts only once the call succeeds. Ingest reads an opened
 * source, checks that it did not change meanwhile, and leaves a temporary in the blobs directory
 * for the caller to publish, or none if the object already exists. Each staging reserves its bytes
 * in a budget ledger first and settles that reservation on success and failure alike.
 */
#include "infrastructure/store/workspace_cas_codec.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "infrastructure/error_codes.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/os_error.hpp"

namespace dz::infrastructure {

using path_bytes::path_text;

namespace {

using plumbing::os_error_text;
using plumbing::UniqueFd;
using Bytes = std::span<const std::uint8_t>;

// Level 1 is zlib's fastest setting. The level affects only the stored size: identities are hashes
// of the uncompressed bytes, so objects written at another level would keep the same name and
// still decode.
constexpr int kZlibLevel = 1;
// Objects hold the workspace's file contents: private to the user, like the manifests.
constexpr mode_t kStagedObjectMode = 0600;

// Builds an uncoded error, unlike wrapped below, and gives a file-size-limit error no special
// treatment.
Error prefixed(std::string_view text, const Error& inner) {
    return Error::text(fmt::format("{}: {}", text, inner.rendered()));
}

// A failure of step `code` caused by `inner`, whose text (with its own code) follows.
Error wrapped(std::string_view code, const Error& inner) {
    // A file-size limit is the caller's to explain, whichever write met it.
    if (inner.code == error_codes::kCasFileSizeLimit) return inner;
    return Error::coded(std::string(code), inner.rendered());
}

// One read, repeated while interrupted. 0 at end of file.
Result<std::size_t> read_some(int fd, std::uint8_t* buf, std::size_t len) {
    // A zero `len` would also return 0 and look like end of file, so callers must ask for at least
    // one byte.
    for (;;) {
        const ssize_t n = ::read(fd, buf, len);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(Error::text(os_error_text(errno)));
    }
}

// Reads until `len` bytes are in hand or the file ends.
Result<std::size_t> read_up_to(int fd, std::uint8_t* buf, std::size_t len) {
    // One read may return less than asked without the file being at its end, hence the loop. A
    // result below `len` therefore means end of file: asking for 64 bytes of a 40-byte file gives
    // 40, however the kernel splits the reads.
    std::size_t got = 0;
    while (got < len) {
        const std::size_t n = DZ_TRY(read_some(fd, buf + got, len - got));
        if (n == 0) break;
        got += n;
    }
    return got;
}

// zlib leaves `msg` null for many failures; the generic text for the code then stands in, since
// building a std::string from null is undefined.
std::string zlib_text(const z_stream& s, int code) {
    return s.msg != nullptr ? std::string(s.msg) : std::string(zError(code));
}

// Level-1 zlib compression whose output goes to a callback piece by piece.
class Deflater {
public:
    using Out = std::function<Result<void>(Bytes)>;

    // A constructor cannot return a Result, so a failed init is remembered in `ok_` and reported
    // by the first feed or finish. The destructor uses the same flag to end only a stream that was
    // started.
    Deflater() {
        ok_ = ::deflateInit(&stream_, kZlibLevel) == Z_OK;
        out_.resize(kCasIoChunk);
    }
    ~Deflater() {
        if (ok_) ::deflateEnd(&stream_);
    }
    // zlib's internal state points back to its z_stream, and two copies would both end the same
    // state, so the object must stay where it was built.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Call feed any number of times, then finish once. zlib holds back output between calls, so
    // the compressed size is known only after finish, and nothing may be fed after it.
    Result<void> feed(Bytes input, const Out& out) { return run(input, Z_NO_FLUSH, out); }
    Result<void> finish(const Out& out) { return run({}, Z_FINISH, out); }

private:
    // Offers one piece of input and drains the output buffer until zlib has nothing more to give
    // for it. `input` must fit in zlib's uInt length, and its memory is used only during the call.
    Result<void> run(Bytes input, int flush, const Out& out) {
        if (!ok_) return std::unexpected(Error::text("zlib compressor could not be initialised"));
        stream_.next_in = const_cast<Bytef*>(input.data());
        stream_.avail_in = static_cast<uInt>(input.size());
        for (;;) {
            stream_.next_out = out_.data();
            stream_.avail_out = static_cast<uInt>(out_.size());
            const int rc = ::deflate(&stream_, flush);
            // Z_BUF_ERROR only means that no progress was possible on this call, so it is not a
            // failure. It can occur when the previous round exactly filled the buffer and nothing
            // was pending after all.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                return std::unexpected(Error::text(zlib_text(stream_, rc)));
            }
            const std::size_t produced = out_.size() - stream_.avail_out;
            // If the callback fails, the loop stops with the stream half way, so the whole
            // compression has to be abandoned.
            if (produced > 0) DZ_TRY(out(Bytes(out_.data(), produced)));
            if (flush == Z_FINISH) {
                // When finishing, only Z_STREAM_END proves that the trailer is out; any other
                // accepted code means another round with an empty buffer.
                if (rc == Z_STREAM_END) return {};
            } else if (stream_.avail_in == 0 && stream_.avail_out != 0) {
                // Spare room in the output buffer shows that zlib was not cut short. Had the
                // buffer been full, output could still be waiting even with all input consumed, so
                // the loop goes round again.
                return {};
            }
        }
    }

    z_stream stream_{};
    bool ok_ = false;
    std::vector<std::uint8_t> out_;
};

// ---- Reading objects ---------------------------------------------------------------------

// Receives decoded content; nothing for a plain verification.
using Sink = std::function<Result<void>(Bytes)>;

// State of one decoding pass. The path, identity and sink are borrowed and must outlive run(),
// which may be called only once because the hasher and total carry over from piece to piece.
struct ObjectReader {
    const std::filesystem::path& path;
    std::string_view identity;
    std::optional<std::uint64_t> expected_size;
    const Sink& sink;

    plumbing::Sha256 hasher;
    // Decoded bytes so far, not bytes read from disk. The three read functions compare it with the
    // declared length, and run() returns it.
    std::uint64_t total = 0;

    Result<void> to_sink(Bytes piece, std::string_view code) {
        // An empty sink means verification only: the bytes are still counted and hashed by accept.
        if (!sink) return {};
        if (auto r = sink(piece); !r) return std::unexpected(wrapped(code, r.error()));
        return {};
    }

    Result<std::uint64_t> run() {
        // The O_NOFOLLOW below makes the open itself fail on a link as last path component, even
        // one that appears after this check.
        DZ_TRY(reject_symlink(path));
        // O_NONBLOCK keeps a FIFO planted under an object name from stalling the open.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!fd) {
            return std::unexpected(
                Error::text(fmt::format("CAS blob '{}' missing or unreadable: {}", identity, os_error_text(errno))));
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            return std::unexpected(Error::text(fmt::format("CAS blob '{}' stat failed: {}", identity, os_error_text(errno))));
        }
        // The length comes from the open descriptor, so it describes the file being read even if
        // the path is replaced meanwhile.
        const auto file_len = static_cast<std::uint64_t>(st.st_size);

        CasHeaderBytes head{};
        auto got = read_up_to(fd.get(), head.data(), head.size());
        if (!got) {
            return std::unexpected(Error::text(fmt::format("CAS blob '{}' header read failed: {}",
                                                    identity, got.error().rendered())));
        }
        // May be shorter than a full header, or empty. These bytes are already consumed from the
        // descriptor, so the legacy reader has to be given them.
        const Bytes head_bytes(head.data(), *got);

        // Without the magic the whole file is taken as the plain content. An empty file lands here
        // too and passes only if the identity is the digest of zero bytes.
        if (*got < kCasMagic.size() || !has_cas_magic(head_bytes)) {
            DZ_TRY(read_legacy(fd.get(), head_bytes));
        } else {
            // A truncated or invalid header is kept as a value instead of being returned at once,
            // because the file may still be plain content that happens to start with the magic.
            // Nothing has been hashed or sent to the sink yet, so falling back to the legacy
            // reader starts from a clean state.
            Result<CasObjectHeader> header =
                *got < kCasHeaderLen ? Result<CasObjectHeader>(std::unexpected(Error::coded(
                                           "CAS_CORRUPT_HEADER", "truncated QCASOBJ header")))
                                     : CasObjectHeader::decode_and_validate(
                                           std::span<const std::uint8_t, kCasHeaderLen>(head),
                                           file_len, identity, expected_size);
            if (header) {
                if (header->encoding == kCasEncodingZlib) {
                    DZ_TRY(read_zlib(fd.get(), *header));
                } else {
                    DZ_TRY(read_raw(fd.get(), *header));
                }
            } else if (content_merely_begins_with_magic(file_len)) {
                DZ_TRY(read_legacy(fd.get(), head_bytes));
            } else {
                return std::unexpected(header.error());
            }
        }

        // All three formats end at this comparison. A mismatch shows up only after the sink has
        // received the entire content, so callers must discard what they wrote when run() fails.
        const std::string computed = hex_lower_32(hasher.finish());
        if (computed != identity) {
            return std::unexpected(Error::coded(
                "CAS_HASH_MISMATCH",
                fmt::format("decoded sha256 ({}) != expected ({})", computed, identity)));
        }
        return total;
    }

    // A file whose header does not hold up is still the content itself when its length is
    // the manifest size and its whole digest is the identity.
    bool content_merely_begins_with_magic(std::uint64_t file_len) {
        // Without an expected size there is nothing to confirm the guess, and the header error
        // stands. The size test also spares a full extra hash of files that cannot match.
        if (!expected_size || *expected_size != file_len) return false;
        // Reads the file by path in a separate pass, leaving this reader's descriptor just after
        // the head where read_legacy continues. The digest is still computed again over the bytes
        // actually delivered.
        auto hashed = stream_hash_file(path, UINT64_MAX);
        return hashed && hashed->has_value() && (*hashed)->identity == identity;
    }

    // `over_limit` is the text of the CAS_INVALID_LENGTH failure when `limit` is passed.
    Result<void> accept(Bytes piece, std::uint64_t limit, std::string_view over_limit, std::string_view sink_code) {
        // The limit is tested before hashing and delivery, so the sink never receives a byte past
        // it. With a limit of 1000 and 900 bytes accepted, a piece of 200 makes the total 1100 and
        // is refused whole.
        total += piece.size();
        if (total > limit)
            return std::unexpected(Error::coded("CAS_INVALID_LENGTH", std::string(over_limit)));
        hasher.update(piece.data(), piece.size());
        return to_sink(piece, sink_code);
    }

    Result<void> read_legacy(int fd, Bytes head) {
        // With no expected size the length is unbounded here, and the final digest alone decides
        // whether the content is right.
        const std::uint64_t limit = expected_size.value_or(UINT64_MAX);
        constexpr std::string_view kOver = "legacy raw blob exceeded expected length";
        constexpr std::string_view kSink = "CAS_LEGACY_RESTORE_WRITE_FAILED";
        // The bytes read while looking for a header are the start of the content, so they go
        // first; leaving them out would shift the data and break the digest.
        DZ_TRY(accept(head, limit, kOver, kSink));
        std::vector<std::uint8_t> buf(kCasIoChunk);
        for (;;) {
            auto n = read_some(fd, buf.data(), buf.size());
            if (!n) return std::unexpected(wrapped("CAS_LEGACY_READ_FAILED", n.error()));
            if (*n == 0) break;
            DZ_TRY(accept(Bytes(buf.data(), *n), limit, kOver, kSink));
        }
        // accept catches content that is too long, so what remains is content that is too short:
        // 480 bytes against a manifest size of 500 fails here, while 520 would have failed above.
        if (expected_size && total != *expected_size) {
            return std::unexpected(Error::coded(
                "CAS_INVALID_LENGTH",
                fmt::format("legacy raw blob ({}) != manifest size ({})", total, *expected_size)));
        }
        return {};
    }

    Result<void> read_raw(int fd, const CasObjectHeader& header) {
        std::vector<std::uint8_t> buf(kCasIoChunk);
        std::uint64_t left = header.payload_len;
        while (left > 0) {
            // Never asks for more than the declared payload, so the chunk size cannot carry the
            // read beyond it.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
            auto n = read_some(fd, buf.data(), want);
            if (!n) return std::unexpected(wrapped("CAS_RAW_READ_FAILED", n.error()));
            if (*n == 0) break; // the file shrank after validation
            left -= *n;
            DZ_TRY(accept(Bytes(buf.data(), *n), header.raw_len,
                          "raw payload exceeded declared raw_len", "CAS_RESTORE_WRITE_FAILED"));
        }
        // Reached with too few bytes when the file ended early: 600 bytes read against a declared
        // 1000 is reported as a truncated stream.
        if (total != header.raw_len) {
            return std::unexpected(Error::coded(
                "CAS_TRUNCATED_STREAM",
                fmt::format("raw decoded ({}) != declared ({})", total, header.raw_len)));
        }
        return {};
    }

    // Decodes exactly the `payload_len` bytes after the header as one zlib stream.
    Result<void> read_zlib(int fd, const CasObjectHeader& header) {
        z_stream zs{};
        // On failure there is no stream to end, so the End guard is set up only after this
        // succeeds.
        if (::inflateInit(&zs) != Z_OK)
            return std::unexpected(
                Error::coded("CAS_DECOMPRESS_FAILED", zlib_text(zs, Z_MEM_ERROR)));
        // Ends the stream on every return below, including those hidden in DZ_TRY.
        struct End {
            z_stream& s;
            ~End() { ::inflateEnd(&s); }
        } end{zs};

        std::vector<std::uint8_t> in(kCasIoChunk);
        std::vector<std::uint8_t> out(kCasIoChunk);
        std::uint64_t payload_left = header.payload_len;
        // Set once a refill brings nothing, either because the payload is used up or the file
        // ended early. Decoding still goes on, since zlib may hold output that did not fit in the
        // last buffer.
        bool no_more_input = false;
        for (;;) {
            // Refills only when zlib has used up its input. If the output buffer filled first, the
            // next round continues with the input left over.
            if (zs.avail_in == 0 && !no_more_input) {
                // The decoder sees the payload and nothing beyond it.
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), payload_left));
                std::size_t n = 0;
                // A zero-length read would say nothing about the file, so an exhausted payload
                // skips it and leaves `n` at 0.
                if (want > 0) {
                    auto r = read_some(fd, in.data(), want);
                    if (!r) return std::unexpected(wrapped("CAS_DECOMPRESS_FAILED", r.error()));
                    n = *r;
                }
                payload_left -= n;
                no_more_input = n == 0;
                zs.next_in = in.data();
                zs.avail_in = static_cast<uInt>(n);
            }
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = ::inflate(&zs, Z_NO_FLUSH);
            const std::size_t produced = out.size() - zs.avail_out;
            if (produced > 0) {
                // The output of each round is checked against raw_len as it appears, so a small
                // payload that expands far beyond its declared size stops after at most one buffer
                // too many and never fills memory or disk.
                DZ_TRY(accept(Bytes(out.data(), produced), header.raw_len,
                              "decompressed bytes exceeded declared raw_len",
                              "CAS_RESTORE_WRITE_FAILED"));
            }
            // Tested after delivery, because the call that ends the stream can also produce its
            // last bytes.
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return std::unexpected(Error::coded("CAS_DECOMPRESS_FAILED", zlib_text(zs, rc)));
            }
            // No output, no input and none to come means the stream lacks its end. Without this
            // test the loop would spin forever on Z_BUF_ERROR.
            if (produced == 0 && zs.avail_in == 0 && no_more_input) {
                return std::unexpected(
                    Error::coded("CAS_DECOMPRESS_FAILED", "unexpected end of file"));
            }
        }

        if (total != header.raw_len) {
            return std::unexpected(Error::coded(
                "CAS_TRUNCATED_STREAM",
                fmt::format("decompressed ({}) != declared ({})", total, header.raw_len)));
        }
        const std::uint64_t consumed = zs.total_in;
        // The stream must fill the payload exactly. If payload_len is 100 but the stream ends
        // after 90 bytes, total_in is 90 and the object is refused, even though its content
        // decoded to the right length.
        if (consumed != header.payload_len) {
            return std::unexpected(Error::coded(
                "CAS_TRAILING_DATA",
                fmt::format("compressed stream consumed {} bytes != declared payload_len {}",
                            consumed, header.payload_len)));
        }
        if (payload_left > 0) {
            std::uint8_t extra = 0;
            auto r = read_some(fd, &extra, 1);
            if (!r || *r != 0)
                return std::unexpected(Error::coded(
                    "CAS_TRAILING_DATA", "unexpected bytes after compressed zlib stream"));
        }
        return {};
    }
};

// The single way into ObjectReader for verifying, restoring and decoding, so all three apply the
// same checks.
Result<std::uint64_t> read_object(const std::filesystem::path& path, std::string_view identity,
                                  std::optional<std::uint64_t> expected_size, const Sink& sink) {
    ObjectReader reader{path, identity, expected_size, sink, {}, 0};
    return reader.run();
}

} // namespace

Result<std::uint64_t> verify_blob_streaming(const std::filesystem::path& object_path,
                                            std::string_view expected_identity,
                                            std::optional<std::uint64_t> expected_size) {
    // The null sink makes this a full decode that keeps nothing. It costs a read of the whole
    // object, and the returned number is the uncompressed size.
    return read_object(object_path, expected_identity, expected_size, nullptr);
}

Result<void> stage_restore_blob_to_opened_file(const std::filesystem::path& object_path,
                                               std::string_view expected_identity,
                                               std::optional<std::uint64_t> expected_size, UniqueFd destination) {
    // A buffered writer without a byte limit of its own; the object's declared lengths bound
    // what reaches it.
    const UniqueFd fd = DZ_TRY(stage_restore_blob_unsynced(object_path, expected_identity, expected_size,
                                                           std::move(destination)));
    // Syncing comes last, once the digest has matched and the buffer has been flushed, so an
    // object that fails to decode is never synced.
    if (auto r = full_sync_fd(fd.get()); !r) return std::unexpected(prefixed("temp sync failed", r.error()));
    return {};
}

Result<UniqueFd> stage_restore_blob_unsynced(const std::filesystem::path& object_path,
                                             std::string_view expected_identity,
                                             std::optional<std::uint64_t> expected_size, UniqueFd destination) {
    // The writer takes over the destination. On any failure here the descriptor is not handed back
    // and the file may hold part of the content, so the caller has to drop that file.
    CasBufferedStagingWriter writer(std::move(destination), UINT64_MAX);
    const Sink sink = [&](Bytes piece) { return writer.write_all(piece); };
    DZ_TRY(read_object(object_path, expected_identity, expected_size, sink));
    // Buffered bytes must reach the descriptor before it is taken out of the writer, and a failed
    // write must be reported here rather than lost.
    if (auto r = writer.flush(); !r) return std::unexpected(prefixed("temp flush failed", r.error()));
    auto fd = std::move(writer).into_fd();
    if (!fd) return std::unexpected(prefixed("temp unwrap failed", fd.error()));
    return std::move(*fd);
}

Result<std::vector<std::uint8_t>> decode_blob_to_vec_bounded(const std::filesystem::path& object_path,
                                                             std::string_view expected_identity,
                                                             std::optional<std::uint64_t> expected_size,
                                                             std::uint64_t cap) {
    // Refuses on the declared size before the object is even opened. A size equal to the cap is
    // allowed.
    if (expected_size && *expected_size > cap) {
        return std::unexpected(Error::text(fmt::format("Diff blob ({} bytes) exceeds {} byte cap", *expected_size, cap)));
    }
    std::vector<std::uint8_t> content;
    const Sink sink = [&](Bytes piece) -> Result<void> {
        // Needed as well as the check above because the size may be unknown. The test precedes the
        // insert: with a cap of 1000 and 900 bytes held, a piece of 200 fails and the vector stays
        // at 900.
        if (content.size() + piece.size() > cap) {
            return std::unexpected(Error::text("decoded diff blob exceeded bounded memory cap"));
        }
        content.insert(content.end(), piece.begin(), piece.end());
        return {};
    };
    DZ_TRY(read_object(object_path, expected_identity, expected_size, sink));
    return content;
}

// ---- Ingest ------------------------------------------------------------------------------

namespace {

// Each counter makes names unique within the process. Both may give the same number in the same
// millisecond; the extensions, obj against raw and z, then keep the names apart.
std::atomic<std::uint64_t> g_small_ingest_counter{0};
std::atomic<std::uint64_t> g_large_ingest_counter{0};

// Guards the hook slot, which ingests on several threads may read while a
// ScopedCasIngestSourceHook sets or clears it.
std::mutex g_hook_mutex;
std::function<void()> g_source_hook;

void run_source_hook() {
    std::function<void()> hook;
    {
        // The hook is copied under the lock and called after its release. Called inside, a hook
        // that creates or destroys a ScopedCasIngestSourceHook would lock the same non-recursive
        // mutex twice.
        std::lock_guard lock(g_hook_mutex);
        hook = g_source_hook;
    }
    if (hook) hook();
}

std::filesystem::path temp_object_path(const std::filesystem::path& blobs, std::uint64_t n, std::string_view ext) {
    // Temporaries sit in the blobs directory itself, beside the final names. Process 42 with
    // counter 7 gives a name such as ingest.tmp.42.1000.7.obj, which cannot be mistaken for a
    // 64-digit hex identity.
    return blobs / fmt::format("ingest.tmp.{}.{}.{}.{}", ::getpid(), plumbing::now_epoch_ms(), n, ext);
}

// Store temporaries never follow a link and never reuse an existing name.
UniqueFd create_temp_object(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kStagedObjectMode));
}

bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a dangling link counts as existing. Any failure counts
    // as absent.
    return ::lstat(path.c_str(), &st) == 0;
}

// Owns the temporary files of one large ingest; whatever it still holds at the end is removed.
class TempPairGuard {
public:
    ~TempPairGuard() {
        for (const auto& p : paths_) ::unlink(p.c_str());
    }
    // Call hold only after this ingest has created the file; a name that already existed belongs
    // to someone else and must not be removed. take gives up ownership without deleting anything.
    void hold(const std::filesystem::path& p) { paths_.push_back(p); }
    void take(const std::filesystem::path& p) { std::erase(paths_, p); }

private:
    std::vector<std::filesystem::path> paths_;
};

// Baseline of one source, taken when it was opened, against which later checks are made. It
// borrows the descriptor, path and recheck callback, so all of them must outlive it.
struct SourceCheck {
    int fd;
    const std::filesystem::path& path;
    const CasSourceRecheck& recheck;
    CasSourceIdentity identity;

    // Fails unless the opened file and the path still name the same, unchanged file of
    // `bytes` bytes.
    Result<void> unchanged(std::uint64_t bytes) const {
        // Compares three views: the metadata from the start, the descriptor now and the path now.
        // Together they notice a rewrite in place as well as another file renamed over the path.
        struct stat now {};
        if (::fstat(fd, &now) != 0)
            return std::unexpected(
                Error::coded(std::string(error_codes::kCasSourceMutated), "fd stat failed: " + os_error_text(errno)));
        const struct stat again = DZ_TRY(recheck());
        const CasSourceIdentity fd_id = source_identity_from_metadata(now);
        const CasSourceIdentity path_id = source_identity_from_metadata(again);
        // `bytes` is what was actually read, so a source of 10 bytes that yielded only 9 fails on
        // the first term even if the metadata looks the same.
        const bool same = bytes == identity.size && fd_id == identity && !S_ISLNK(again.st_mode) &&
                          path_id.size == bytes && path_id == fd_id;
        if (!same) {
            return std::unexpected(Error::coded(
                std::string(error_codes::kCasSourceMutated),
                fmt::format("'{}' changed during streaming capture", path_text(path))));
        }
        return {};
    }
};

// A sound stored object of this identity makes staging unnecessary.
Result<bool> already_stored(const std::filesystem::path& object_path, const std::string& identity, std::uint64_t size,
                            const std::unordered_set<std::string>& staged_in_capture) {
    // An object staged earlier in this capture may still be an unpublished temporary, so it is
    // answered from the set without looking on disk.
    if (staged_in_capture.contains(identity)) return true;
    DZ_TRY(reject_symlink(object_path));
    // An object that no longer verifies is staged anew; publication replaces it.
    return entry_exists(object_path) && verify_blob_streaming(object_path, identity, size).has_value();
}

Result<std::vector<std::uint8_t>> compress_in_memory(Bytes content) {
    std::vector<std::uint8_t> out;
    // Room for the case worth keeping, since output as large as the input is discarded by the
    // caller. Larger output still works and merely reallocates.
    out.reserve(content.size());
    Deflater deflater;
    const Deflater::Out append = [&](Bytes piece) -> Result<void> {
        out.insert(out.end(), piece.begin(), piece.end());
        return {};
    };
    if (auto r = deflater.feed(content, append); !r)
        return std::unexpected(wrapped("CAS_STAGE_COMP_WRITE_FAILED", r.error()));
    if (auto r = deflater.finish(append); !r)
        return std::unexpected(wrapped("CAS_COMPRESS_FINALIZE_FAILED", r.error()));
    return out;
}

Result<void> stage_small_object(const std::filesystem::path& temp, std::uint64_t reservation,
                                const CasHeaderBytes& header, Bytes payload, bool& created) {
    UniqueFd fd = create_temp_object(temp);
    if (!fd) return std::unexpected(Error::coded("CAS_STAGE_RAW_FAILED", os_error_text(errno)));
    // Tells the caller that the file is its own to remove. If creation failed because the name
    // exists, the flag stays false and the other file is left alone.
    created = true;
    CasStagingWriter writer(std::move(fd), reservation);
    if (auto r = writer.write_all(header); !r)
        return std::unexpected(wrapped("CAS_STAGE_RAW_HEADER_FAILED", r.error()));
    if (auto r = writer.write_all(payload); !r)
        return std::unexpected(wrapped("CAS_STAGE_RAW_WRITE_FAILED", r.error()));
    return {};
}

// What one ingest shares between its steps. The references point at locals and parameters of
// ingest_opened_file_streaming_budgeted, so a context must not outlive that call.
struct IngestContext {
    const SourceCheck& check;
    const std::filesystem::path& blobs;
    std::uint64_t max_single_blob_bytes;
    const std::unordered_set<std::string>& staged_in_capture;
    CasBudgetLedger& ledger;
    std::uint64_t size; // S, from the metadata at the start
};

// Holds the whole file in memory, so the final encoding and exact length are known before anything
// is reserved or written. That is why one temporary is enough here, while the large path needs
// two.
Result<std::optional<CasIngestedBlob>> ingest_small(const IngestContext& ctx) {
    const int fd = ctx.check.fd;
    const std::string shown = path_text(ctx.check.path);
    // Read no more than the size the metadata gave; one byte beyond it means the file grew.
    std::vector<std::uint8_t> content(static_cast<std::size_t>(ctx.size));
    auto got = read_up_to(fd, content.data(), content.size());
    if (!got) return std::unexpected(wrapped("CAS_SOURCE_READ_FAILED", got.error()));
    // A source that shrank gives fewer bytes; the check below then fails because the count no
    // longer equals the starting size.
    content.resize(*got);
    std::uint8_t extra = 0;
    auto more = read_some(fd, &extra, 1);
    if (!more) return std::unexpected(wrapped("CAS_SOURCE_READ_FAILED", more.error()));
    if (*more != 0)
        return std::unexpected(
            Error::coded(std::string(error_codes::kCasSourceMutated), fmt::format("'{}' grew during capture", shown)));
    if (content.size() > ctx.max_single_blob_bytes) {
        return std::unexpected(Error::coded(
            std::string(error_codes::kCasSourceMutated), fmt::format("'{}' exceeded max_single_blob_bytes", shown)));
    }
    const std::uint64_t n = content.size();
    // Comes after the last read and before the hash is used, so the bytes in memory belong to a
    // source whose metadata matched at both ends of the read.
    DZ_TRY(ctx.check.unchanged(n));

    const plumbing::Sha256Digest digest =
        plumbing::sha256(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    const std::string identity = hex_lower_32(digest);
    if (DZ_TRY(already_stored(ctx.blobs / identity, identity, n, ctx.staged_in_capture))) {
        // No temporary path and zero staged bytes tell the caller that there is nothing to
        // publish. The ledger has not been touched at this point.
        return CasIngestedBlob{identity, std::nullopt, n, 0, false};
    }

    std::vector<std::uint8_t> compressed;
    bool use_zlib = false;
    if (n > kCasNeverCompressMax) {
        compressed = DZ_TRY(compress_in_memory(content));
        // Compression must save at least one byte; at equal size the raw form is kept, which needs
        // no decoding. An empty source skips compression and becomes an object of just the header.
        use_zlib = compressed.size() < n;
    }
    const Bytes payload = use_zlib ? Bytes(compressed) : Bytes(content);
    const std::uint64_t object_len = kCasHeaderLen + payload.size();
    // The exact length is reserved before the file is created, so a refusal by the ledger leaves
    // nothing to clean up.
    const std::uint64_t reservation = DZ_TRY(ctx.ledger.reserve(object_len));

    const auto temp = temp_object_path(ctx.blobs, g_small_ingest_counter.fetch_add(1), "obj");
    const auto header =
        encode_cas_object_header(use_zlib ? kCasEncodingZlib : kCasEncodingRaw, n, payload.size(), digest);
    bool created = false;
    if (auto r = stage_small_object(temp, reservation, header, payload, created); !r) {
        if (created) ::unlink(temp.c_str());
        // The reservation is given back on failure without any staged bytes; skipping this would
        // leave the budget charged for a file that is gone.
        ctx.ledger.settle(reservation);
        return std::unexpected(r.error());
    }
    // From here the temporary belongs to the caller, who must publish or remove it.
    ctx.ledger.settle(reservation, object_len);
    return CasIngestedBlob{identity, temp, n, object_len, use_zlib};
}

// Hashes the whole source first, so an object that is already stored is found without
// staging anything. Leaves the source at its start when staging is still needed.
Result<std::variant<CasIngestedBlob, std::string>> pre_hash(const IngestContext& ctx) {
    const int fd = ctx.check.fd;
    plumbing::Sha256 hasher;
    std::vector<std::uint8_t> buf(kCasIoChunk);
    std::uint64_t total = 0;
    for (;;) {
        auto n = read_some(fd, buf.data(), buf.size());
        if (!n) return std::unexpected(wrapped("CAS_SOURCE_READ_FAILED", n.error()));
        if (*n == 0) break;
        total += *n;
        // Bounds the work on a file that keeps growing, which would otherwise be read for as long
        // as it grows.
        if (total > ctx.max_single_blob_bytes) {
            return std::unexpected(
                Error::coded(std::string(error_codes::kCasSourceMutated), fmt::format("'{}' grew past limit",
                                                               path_text(ctx.check.path))));
        }
        hasher.update(buf.data(), *n);
    }
    // The digest may be used to skip staging only if it covers one unchanged state of the file.
    DZ_TRY(ctx.check.unchanged(total));
    const std::string identity = hex_lower_32(hasher.finish());
    if (DZ_TRY(already_stored(ctx.blobs / identity, identity, total, ctx.staged_in_capture))) {
        return CasIngestedBlob{identity, std::nullopt, total, 0, false};
    }
    // Both passes share the descriptor's offset. Without the rewind the staging loop would see end
    // of file at once, count 0 bytes and report the source as changed.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return std::unexpected(Error::coded("CAS_SOURCE_SEEK_FAILED", os_error_text(errno)));
    return identity;
}

// Writes the final header over the placeholder.
Result<void> commit_header(int fd, const CasHeaderBytes& header, std::string_view seek_code,
                           std::string_view write_code) {
    // The writers must be flushed before this, since the offset is moved on the same descriptor.
    // Exactly a header's length is overwritten, so the payload behind it stays in place.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return std::unexpected(Error::coded(std::string(seek_code), os_error_text(errno)));
    const std::string_view bytes(reinterpret_cast<const char*>(header.data()), header.size());
    if (auto w = plumbing::write_all(fd, bytes); !w) {
        return std::unexpected(Error::coded(std::string(write_code), os_error_text(w.error())));
    }
    return {};
}

// Reads the source once and writes a raw and a compressed candidate side by side, because which is
// smaller is known only at the end. The smaller one gets its real header and is returned; the
// other is deleted.
Result<std::optional<CasIngestedBlob>> ingest_large_file_dual_staged(const IngestContext& ctx,
                                                                     std::optional<std::string> pre_hashed) {
    const std::uint64_t s = ctx.size;
    const std::uint64_t raw_limit = saturating_add(s, kCasHeaderLen);
    // Data that does not compress grows slightly under zlib, so the compressed file gets 0.1
    // percent and 64 bytes extra. For s = 10,000,000 that is 10,010,064 bytes plus the header, and
    // the reservation covers both files: 20,010,064 plus two headers. Saturating sums keep huge
    // sizes from wrapping to a small limit.
    const std::uint64_t comp_limit = saturating_add(saturating_add(raw_limit, s / 1000), 64);
    const std::uint64_t reservation = DZ_TRY(ctx.ledger.reserve(saturating_add(raw_limit, comp_limit)));
    // The guard is declared before anything can fail, so every temporary goes on every path.
    TempPairGuard guard;
    std::uint64_t staged_bytes = 0;
    // Running the steps in a lambda lets each early return reach the settle call below. The guard
    // lives outside it and removes leftovers when the function returns.
    auto result = [&]() -> Result<std::optional<CasIngestedBlob>> {
        const std::uint64_t n = g_large_ingest_counter.fetch_add(1);
        const auto raw_path = temp_object_path(ctx.blobs, n, "raw");
        const auto comp_path = temp_object_path(ctx.blobs, n, "z");
        UniqueFd raw_fd = create_temp_object(raw_path);
        if (!raw_fd)
            return std::unexpected(Error::coded("CAS_STAGE_RAW_FAILED", os_error_text(errno)));
        // Each path is held as soon as its file exists, so a failure to create the second file
        // still removes the first.
        guard.hold(raw_path);
        UniqueFd comp_fd = create_temp_object(comp_path);
        if (!comp_fd)
            return std::unexpected(Error::coded("CAS_STAGE_COMP_FAILED", os_error_text(errno)));
        guard.hold(comp_path);

        CasBufferedStagingWriter raw(std::move(raw_fd), raw_limit);
        CasBufferedStagingWriter comp(std::move(comp_fd), comp_limit);
        // The header needs the digest and payload length, which are unknown until the source ends.
        // Zero bytes reserve its place, and until commit_header runs the file is not a valid
        // object.
        const CasHeaderBytes placeholder{};
        if (auto r = raw.write_all(placeholder); !r)
            return std::unexpected(wrapped("CAS_STAGE_RAW_HEADER_FAILED", r.error()));
        if (auto r = comp.write_all(placeholder); !r)
            return std::unexpected(wrapped("CAS_STAGE_COMP_HEADER_FAILED", r.error()));

        Deflater deflater;
        const Deflater::Out to_comp = [&](Bytes piece) { return comp.write_all(piece); };
        plumbing::Sha256 hasher;
        std::vector<std::uint8_t> buf(kCasIoChunk);
        std::uint64_t total = 0;
        const std::string shown = path_text(ctx.check.path);
        for (;;) {
            auto got = read_some(ctx.check.fd, buf.data(), buf.size());
            if (!got)
                return std::unexpected(
                    Error::coded("CAS_SOURCE_READ_FAILED",
                                 fmt::format("'{}': {}", shown, got.error().rendered())));
            if (*got == 0) break;
            total += *got;
            // Stops a growing source before its extra bytes reach the writers, whose limits were
            // computed from `s`. A shrinking source is caught by the unchanged check after the
            // loop.
            if (total > s) {
                return std::unexpected(
                    Error::coded(std::string(error_codes::kCasSourceMutated),
                                 fmt::format("'{}' grew during streaming capture", shown)));
            }
            const Bytes piece(buf.data(), *got);
            hasher.update(piece.data(), piece.size());
            if (auto r = raw.write_all(piece); !r)
                return std::unexpected(wrapped("CAS_STAGE_RAW_WRITE_FAILED", r.error()));
            if (auto r = deflater.feed(piece, to_comp); !r)
                return std::unexpected(wrapped("CAS_STAGE_COMP_WRITE_FAILED", r.error()));
        }
        DZ_TRY(ctx.check.unchanged(total));

        if (auto r = raw.flush(); !r)
            return std::unexpected(wrapped("CAS_STAGE_RAW_FLUSH_FAILED", r.error()));
        auto raw_file = std::move(raw).into_fd();
        if (!raw_file)
            return std::unexpected(wrapped("CAS_STAGE_RAW_UNWRAP_FAILED", raw_file.error()));
        // finish emits the output zlib still holds, so it has to precede the flush of `comp` and
        // the reading of its length.
        if (auto r = deflater.finish(to_comp); !r)
            return std::unexpected(wrapped("CAS_COMPRESS_FINALIZE_FAILED", r.error()));
        if (auto r = comp.flush(); !r)
            return std::unexpected(wrapped("CAS_STAGE_COMP_FLUSH_FAILED", r.error()));
        // The writer's count includes the placeholder, and it must be read before into_fd consumes
        // the writer.
        const std::uint64_t comp_payload = comp.written() - kCasHeaderLen;
        auto comp_file = std::move(comp).into_fd();
        if (!comp_file)
            return std::unexpected(wrapped("CAS_STAGE_COMP_UNWRAP_FAILED", comp_file.error()));

        const plumbing::Sha256Digest digest = hasher.finish();
        const std::string identity = hex_lower_32(digest);
        // With a pre-hash the source was read twice. Different digests mean that the content
        // changed between the passes, even if the metadata did not show it.
        if (pre_hashed && *pre_hashed != identity) {
            return std::unexpected(
                Error::coded(std::string(error_codes::kCasSourceMutated),
                             fmt::format("'{}' content hash changed during capture", shown)));
        }
        // Without a pre-hash this is the first moment the identity is known. If the object exists,
        // the guard still holds both temporaries and removes them, and staged_bytes stays 0.
        if (DZ_TRY(already_stored(ctx.blobs / identity, identity, total, ctx.staged_in_capture))) {
            return CasIngestedBlob{identity, std::nullopt, total, 0, false};
        }

        // The compressed form must be strictly smaller, as in ingest_small. With 20,000,000 bytes
        // in and 9,000,000 out the z file wins; at equal size the raw file does.
        if (comp_payload < total) {
            ::unlink(raw_path.c_str());
            guard.take(raw_path);
            raw_file->reset();
            DZ_TRY(commit_header(
                comp_file->get(), encode_cas_object_header(kCasEncodingZlib, total, comp_payload, digest),
                "CAS_STAGE_COMP_SEEK_FAILED", "CAS_STAGE_COMP_HEADER_COMMIT_FAILED"));
            // Released from the guard only after the header is in place, so a failed commit still
            // deletes the file.
            guard.take(comp_path);
            staged_bytes = kCasHeaderLen + comp_payload;
            return CasIngestedBlob{identity, comp_path, total, staged_bytes, true};
        }
        // Mirror of the branch above, with the raw file surviving. Its payload length equals the
        // content length.
        comp_file->reset();
        ::unlink(comp_path.c_str());
        guard.take(comp_path);
        DZ_TRY(commit_header(raw_file->get(), encode_cas_object_header(kCasEncodingRaw, total, total, digest),
                             "CAS_STAGE_RAW_SEEK_FAILED", "CAS_STAGE_RAW_HEADER_COMMIT_FAILED"));
        guard.take(raw_path);
        staged_bytes = kCasHeaderLen + total;
        return CasIngestedBlob{identity, raw_path, total, staged_bytes, false};
    }();
    // Swaps the worst-case reservation for what is really kept: one object's length, or 0 after a
    // failure or when the object was already stored.
    ctx.ledger.settle(reservation, result ? staged_bytes : 0);
    return result;
}

} // namespace

CasSourceIdentity source_identity_from_metadata(const struct stat& st) {
    CasSourceIdentity id;
    // Times before 1970 leave the mtime fields at their initial values, so two such files do not
    // differ by mtime. The ctime, size, device and inode are still taken from the metadata.
    if (st.st_mtim.tv_sec >= 0) {
        id.mtime_sec = st.st_mtim.tv_sec;
        id.mtime_nsec = st.st_mtim.tv_nsec;
    }
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.dev = static_cast<std::uint64_t>(st.st_dev);
    id.ino = static_cast<std::uint64_t>(st.st_ino);
    id.ctime_sec = st.st_ctim.tv_sec;
    id.ctime_nsec = st.st_ctim.tv_nsec;
    return id;
}

// Estimates what ingesting a file would occupy without writing anything. Reading starts at the
// descriptor's current offset and leaves it at the end, so the caller must position it before and
// after. No value means not a regular file, or larger than `max_bytes`.
Result<std::optional<CasEncodedSizeProbe>> probe_encoded_size_opened_file(int fd, std::uint64_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(Error::text("Failed stat opened file: " + os_error_text(errno)));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;

    plumbing::Sha256 hasher;
    Deflater deflater;
    std::uint64_t compressed = 0;
    bool compress_ok = true;
    const Deflater::Out count = [&](Bytes piece) -> Result<void> {
        compressed += piece.size();
        return {};
    };
    std::vector<std::uint8_t> buf(kCasIoChunk);
    std::uint64_t total = 0;
    for (;;) {
        auto n = read_some(fd, buf.data(), buf.size());
        if (!n) return std::unexpected(prefixed("Failed reading opened file", n.error()));
        if (*n == 0) break;
        total += *n;
        if (total > max_bytes) return std::nullopt;
        hasher.update(buf.data(), *n);
        // A compressor failure does not end the probe. Compression is dropped, hashing goes on,
        // and the size falls back to the raw length.
        if (compress_ok) compress_ok = deflater.feed(Bytes(buf.data(), *n), count).has_value();
    }
    if (!compress_ok || !deflater.finish(count)) compressed = total;
    // Same choice as in ingest_small: 1,000,000 bytes that compress to 400,000 count as 400,000
    // plus the header if that length is above the threshold, and as 1,000,000 plus the header if
    // compression gains nothing.
    const std::uint64_t payload = (total > kCasNeverCompressMax && compressed < total) ? compressed : total;
    return CasEncodedSizeProbe{hex_lower_32(hasher.finish()), total, saturating_add(kCasHeaderLen, payload)};
}

// An empty optional means the source is not eligible, being no regular file or too large; errors
// are kept for real failures and for sources that changed. `source` is owned here for the whole
// call, since the check and context hold only its raw descriptor.
Result<std::optional<CasIngestedBlob>> ingest_opened_file_streaming_budgeted(
    UniqueFd source, const std::filesystem::path& source_path, const CasSourceRecheck& recheck,
    const std::filesystem::path& blobs_dir, std::uint64_t max_single_blob_bytes,
    const std::unordered_set<std::string>& staged_in_capture, bool pre_hash_flag, CasBudgetLedger& ledger) {
    DZ_TRY(reject_symlink(blobs_dir));
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) {
        return std::unexpected(Error::coded(
            "CAS_SOURCE_STAT_FAILED",
            fmt::format("'{}': {}", path_text(source_path), os_error_text(errno))));
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_single_blob_bytes) return std::nullopt;

    const SourceCheck check{source.get(), source_path, recheck, source_identity_from_metadata(st)};
    // Confirms before any reading that the path still names the opened file; a later mismatch then
    // means a change during the ingest.
    DZ_TRY(check.unchanged(size));
    // Placed after the baseline is taken and before the first read, so a change the hook makes to
    // the source is met by the later checks.
    run_source_hook();

    const IngestContext ctx{check, blobs_dir, max_single_blob_bytes, staged_in_capture, ledger, size};
    auto ingested = [&]() -> Result<std::optional<CasIngestedBlob>> {
        if (size <= kCasSmallIngestMax) return ingest_small(ctx);
        std::optional<std::string> pre_hashed;
        if (pre_hash_flag) {
            auto hashed = DZ_TRY(pre_hash(ctx));
            // The pre-hash found a stored object, so nothing is staged. Otherwise the identity is
            // passed on to be compared with the second pass.
            if (auto* done = std::get_if<CasIngestedBlob>(&hashed)) return std::move(*done);
            pre_hashed = std::get<std::string>(std::move(hashed));
        }
        return ingest_large_file_dual_staged(ctx, std::move(pre_hashed));
    }();
    // Reports the metadata from the start, which the later checks matched against the source after
    // it was read.
    if (ingested && *ingested) (*ingested)->source_metadata = st;
    return ingested;
}

// There is one hook for the whole process, so it runs for ingests on every thread, and a second
// instance replaces the first one's hook.
ScopedCasIngestSourceHook::ScopedCasIngestSourceHook(std::function<void()> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_source_hook = std::move(hook);
}

ScopedCasIngestSourceHook::~ScopedCasIngestSourceHook() {
    // Empties the slot rather than restoring an earlier hook, so nested instances do not stack.
    std::lock_guard lock(g_hook_mutex);
    g_source_hook = nullptr;
}

} // namespace dz::infrastructure
