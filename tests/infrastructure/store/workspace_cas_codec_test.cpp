// ctest-labels: s09
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/store/workspace_cas_codec.hpp"
#include "plumbing/sha256.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "support/test_text.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using dz::plumbing::UniqueFd;

namespace {

using dz::testing::error_of;
using dz::testing::kEmptySha;
using dz::testing::read_file;
using dz::testing::starts_with;
using dz::testing::write_file;

// Compresses with the level the tests treat as a reference; compressBound gives the worst-case
// size, compress2 writes the real length back into len, and the final resize drops the unused
// tail.
std::string zlib_level1(const std::string& content) {
    uLongf len = compressBound(content.size());
    std::string out(len, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(content.data()),
                        content.size(), 1),
              Z_OK);
    out.resize(len);
    return out;
}

// The digest is taken from content whatever lengths are passed, so a test can declare false
// lengths while the digest stays right. That isolates the length checks from the hash check.
std::string header_text(std::uint8_t encoding, std::uint64_t raw_len, std::uint64_t payload_len,
                        const std::string& content) {
    const auto h = encode_cas_object_header(encoding, raw_len, payload_len, dz::plumbing::sha256(content));
    return std::string(h.begin(), h.end());
}

std::string raw_object(const std::string& content) {
    return header_text(kCasEncodingRaw, content.size(), content.size(), content) + content;
}

// raw_len and the digest describe the uncompressed content, while payload_len counts the
// compressed bytes that follow the header.
std::string zlib_object(const std::string& content) {
    const std::string z = zlib_level1(content);
    return header_text(kCasEncodingZlib, content.size(), z.size(), content) + z;
}

// Repeats after 97 lines, so it compresses well. The loop overshoots by up to one line and the
// resize cuts back to the exact size, which the tests at size limits depend on.
std::string text_content(std::size_t size) {
    std::string s;
    for (std::size_t i = 0; s.size() < size; ++i) s += fmt::format("line {} of some text-like content\n", i % 97);
    s.resize(size);
    return s;
}

// The fixed seed makes each run produce the same bytes. They hardly compress, which steers ingest
// towards keeping the raw form.
std::string random_content(std::size_t size, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// O_TRUNC matters because the tests stage to the same "out" path repeatedly; leftovers of a longer
// earlier result would otherwise remain behind the new bytes.
UniqueFd open_write(const fs::path& p) {
    return UniqueFd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// ---- Reading objects ---------------------------------------------------------------------

class CasObjectReading : public ::testing::Test {
protected:
    // The readers receive the expected digest as a separate argument, so the file name may be the
    // digest or any short label.
    fs::path put(const std::string& name, const std::string& bytes) {
        tmp.write(name, bytes);
        return tmp / name;
    }

    dz::testing::TempDir tmp;
};

TEST_F(CasObjectReading, RawAndZlibObjectsGiveBackTheirContent) {
    const std::string content = text_content(200000);
    const std::string id = dz::plumbing::sha256_hex(content);
    for (const auto& object : {raw_object(content), zlib_object(content)}) {
        const fs::path p = put(id, object);
        // A failure becomes 0 through value_or, which cannot equal the 200000 expected here.
        EXPECT_EQ(verify_blob_streaming(p, id, content.size()).value_or(0), content.size());
        EXPECT_EQ(verify_blob_streaming(p, id, std::nullopt).value_or(0), content.size());
        auto decoded = decode_blob_to_vec_bounded(p, id, content.size(), content.size());
        ASSERT_TRUE(decoded.has_value()) << decoded.error().rendered();
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), content);
        // Passing false counts syncs without making them fail. The object lives inside the loop,
        // so each encoding is checked for exactly one sync of its own.
        ScopedCasSyncFault syncs(false);
        ASSERT_EQ(error_of(stage_restore_blob_to_opened_file(p, id, content.size(), open_write(tmp / "out"))), "ok");
        EXPECT_EQ(syncs.count(), 1u);
        EXPECT_EQ(tmp.read("out"), content);
    }
}

TEST_F(CasObjectReading, EmptyContentAsHeaderedAndAsLegacyObject) {
    // An empty payload leaves just the header, which fixes the header size at 60 bytes.
    const fs::path headered = put("h", raw_object(""));
    EXPECT_EQ(fs::file_size(headered), 60u);
    // Zero is the correct answer here, so the fallback is 99; a fallback of 0 would let a failure
    // pass as success.
    EXPECT_EQ(verify_blob_streaming(headered, kEmptySha, 0).value_or(99), 0u);
    // A file of zero bytes has no header at all and is still valid as the legacy form of empty
    // content.
    const fs::path legacy = put("l", "");
    EXPECT_EQ(verify_blob_streaming(legacy, kEmptySha, 0).value_or(99), 0u);
    EXPECT_EQ(verify_blob_streaming(legacy, kEmptySha, std::nullopt).value_or(99), 0u);
}

// Damages one byte at a time across every header field and the payload, then requires all three
// readers to fail with a CAS_ code, whether or not the caller knows the size.
TEST_F(CasObjectReading, EveryDamagedObjectFailsWithACasCodeInAllThreeReaders) {
    const std::string content = text_content(5000);
    const std::string id = dz::plumbing::sha256_hex(content);
    struct Damage {
        std::string name;
        std::optional<std::size_t> flip; // offset of the flipped byte; nothing appends a byte
    };
    for (const auto& [kind, object] :
         {std::pair{"raw", raw_object(content)}, std::pair{"zlib", zlib_object(content)}}) {
        // Everything after the 60-byte header is payload, so for the raw object this is 5060 - 60
        // = 5000.
        const std::size_t payload = object.size() - 60;
        // The offsets map the header: magic 0-7, version 8, encoding 9, codec 10, flags 11,
        // raw_len 12-19, payload_len 20-27, digest 28-59. Both lengths have their high byte first.
        // For the raw object the payload rows hit bytes 60, 2560 and 5059. A change to the header
        // layout must be carried over here.
        const Damage rows[] = {
            {"magic", 3},
            {"magic zero byte", 7},
            {"version", 8},
            {"encoding", 9},
            {"codec", 10},
            {"flags", 11},
            {"raw_len high", 12},
            {"raw_len low", 19},
            {"payload_len high", 20},
            {"payload_len low", 27},
            {"digest first", 28},
            {"digest last", 59},
            {"payload start", 60},
            {"payload middle", 60 + payload / 2},
            {"payload end", object.size() - 1},
            {"appended byte", std::nullopt},
        };
        for (const auto& row : rows) {
            std::string damaged = object;
            if (row.flip) {
                // XOR with 0xFF inverts all eight bits, so the byte is certain to differ from the
                // original.
                damaged[*row.flip] = static_cast<char>(damaged[*row.flip] ^ 0xFF);
            } else {
                damaged.push_back('\n');
            }
            const fs::path p = put(id, damaged);
            // Both forms matter because a known size opens the way to the legacy reading when the
            // header is broken; damage must not slip through by that route.
            for (const std::optional<std::uint64_t> size :
                 {std::optional<std::uint64_t>(content.size()), std::optional<std::uint64_t>()}) {
                const std::string label = fmt::format("{} / {} / size {}", kind, row.name, size ? "given" : "absent");
                const std::string verified = error_of(verify_blob_streaming(p, id, size));
                // The cap of 1 MiB is far above the 5000 bytes of content, so an intact object of
                // this size would not run into it.
                const std::string decoded = error_of(decode_blob_to_vec_bounded(p, id, size, 1 << 20));
                ScopedCasSyncFault syncs(false);
                const std::string staged =
                    error_of(stage_restore_blob_to_opened_file(p, id, size, open_write(tmp / "out")));
                EXPECT_TRUE(starts_with(verified, "CAS_")) << label << ": " << verified;
                EXPECT_TRUE(starts_with(decoded, "CAS_")) << label << ": " << decoded;
                EXPECT_TRUE(starts_with(staged, "CAS_")) << label << ": " << staged;
                // A damaged object must be rejected before the destination is synced, so the count
                // stays at zero.
                EXPECT_EQ(syncs.count(), 0u) << label;
            }
        }
    }
}

TEST_F(CasObjectReading, ZlibStreamEndingBeforeThePayloadIsTrailingData) {
    const std::string content = text_content(3000);
    const std::string id = dz::plumbing::sha256_hex(content);
    // The extra byte is included in payload_len, so header and file size agree. It only shows once
    // the zlib stream ends one byte before the payload does.
    const std::string z = zlib_level1(content) + "X";
    const fs::path p = put(id, header_text(kCasEncodingZlib, content.size(), z.size(), content) + z);
    EXPECT_EQ(error_of(verify_blob_streaming(p, id, content.size())),
              fmt::format("CAS_TRAILING_DATA: compressed stream consumed {} bytes != declared payload_len {}",
                          z.size() - 1, z.size()));
}

// Declares a raw_len one too small and then one too large for the same 3000-byte content. No size
// is passed, so the header's own declaration is what gets tested.
TEST_F(CasObjectReading, ZlibStreamLongerThanDeclaredFailsAtThatByte) {
    const std::string content = text_content(3000);
    const std::string id = dz::plumbing::sha256_hex(content);
    const std::string z = zlib_level1(content);
    const fs::path p = put(id, header_text(kCasEncodingZlib, content.size() - 1, z.size(), content) + z);
    EXPECT_EQ(error_of(verify_blob_streaming(p, id, std::nullopt)),
              "CAS_INVALID_LENGTH: decompressed bytes exceeded declared raw_len");
    // With 3001 declared, the stream ends cleanly at 3000 bytes, and the shortfall is reported
    // with both numbers.
    const fs::path short_decl = put("s", header_text(kCasEncodingZlib, content.size() + 1, z.size(), content) + z);
    EXPECT_EQ(
        error_of(verify_blob_streaming(short_decl, id, std::nullopt)),
        fmt::format("CAS_TRUNCATED_STREAM: decompressed ({}) != declared ({})", content.size(), content.size() + 1));
}

// Without the magic the whole file counts as content, so the size and the digest from the caller
// are all there is to check.
TEST_F(CasObjectReading, LegacyObjectsAreReadByLengthAndDigest) {
    const std::string ten = "0123456789";
    const std::string ten_id = dz::plumbing::sha256_hex(ten);
    const fs::path p = put("ten", ten);
    EXPECT_EQ(verify_blob_streaming(p, ten_id, 10).value_or(0), 10u);
    // One byte too few in the expected size is reported as exceeding it, while one too many, as in
    // the next check, is reported with both lengths.
    EXPECT_EQ(error_of(verify_blob_streaming(p, ten_id, 9)),
              "CAS_INVALID_LENGTH: legacy raw blob exceeded expected length");
    EXPECT_EQ(error_of(verify_blob_streaming(p, ten_id, 11)),
              "CAS_INVALID_LENGTH: legacy raw blob (10) != manifest size (11)");
    // The length is right here, so the check gets as far as comparing digests.
    EXPECT_TRUE(starts_with(error_of(verify_blob_streaming(p, std::string(64, 'a'), 10)),
                            "CAS_HASH_MISMATCH: decoded sha256 (" + ten_id + ") != expected (aaaa"));

    // Seven bytes can never hold the magic with its zero byte: always legacy.
    const std::string seven = "QCASOBJ";
    EXPECT_EQ(verify_blob_streaming(put("seven", seven), dz::plumbing::sha256_hex(seven), std::nullopt).value_or(0),
              7u);
}

TEST_F(CasObjectReading, ContentThatMerelyBeginsWithTheMagicIsLegacyOnlyWhenSizeAndDigestAgree) {
    // Both lengths are below the 60 bytes of a header, so the magic matches but the header is cut
    // short.
    for (std::size_t len : {30u, 40u}) {
        // The explicit length 8 keeps the zero byte that belongs to the magic; building from the
        // literal alone would stop before it.
        std::string content("QCASOBJ\0", 8);
        content += std::string(len - 8, 'z');
        const std::string id = dz::plumbing::sha256_hex(content);
        const fs::path p = put("m" + std::to_string(len), content);
        EXPECT_EQ(verify_blob_streaming(p, id, len).value_or(0), len) << len;
        // Without a size there is no fallback to the legacy reading, even though the digest would
        // match.
        EXPECT_EQ(error_of(verify_blob_streaming(p, id, std::nullopt)), "CAS_CORRUPT_HEADER: truncated QCASOBJ header");
        // When the fallback fails on the digest, the original header error is reported and not a
        // hash mismatch.
        EXPECT_EQ(error_of(verify_blob_streaming(p, std::string(64, '0'), len)),
                  "CAS_CORRUPT_HEADER: truncated QCASOBJ header");
    }
    // A full-length header that does not validate falls back the same way.
    std::string long_content("QCASOBJ\0", 8);
    // At 108 bytes a full header can be read, but offset 8 holds 'q', so the version is the first
    // thing refused.
    long_content += std::string(100, 'q');
    const std::string id = dz::plumbing::sha256_hex(long_content);
    const fs::path p = put("long", long_content);
    EXPECT_EQ(verify_blob_streaming(p, id, long_content.size()).value_or(0), long_content.size());
    EXPECT_TRUE(starts_with(error_of(verify_blob_streaming(p, id, std::nullopt)), "CAS_UNSUPPORTED_VERSION:"));
}

TEST_F(CasObjectReading, DecodeCapIsCheckedBeforeOpeningAndWhileDecoding) {
    // The path does not exist, so getting the cap message and not a missing-file error proves that
    // the expected size is compared first. It is one byte over the cap.
    EXPECT_EQ(error_of(decode_blob_to_vec_bounded(tmp / "never-opened", kEmptySha, 2097153, 2097152)),
              "Diff blob (2097153 bytes) exceeds 2097152 byte cap");
    const std::string content = text_content(100);
    const std::string id = dz::plumbing::sha256_hex(content);
    const fs::path headered = put("h", zlib_object(content));
    // With no size given, the early comparison has nothing to work on, and the cap of 50 has to
    // stop the decoding of the 100 bytes itself. Headered and legacy objects report this under
    // different codes.
    EXPECT_EQ(error_of(decode_blob_to_vec_bounded(headered, id, std::nullopt, 50)),
              "CAS_RESTORE_WRITE_FAILED: decoded diff blob exceeded bounded memory cap");
    const fs::path legacy = put("l", content);
    EXPECT_EQ(error_of(decode_blob_to_vec_bounded(legacy, id, std::nullopt, 50)),
              "CAS_LEGACY_RESTORE_WRITE_FAILED: decoded diff blob exceeded bounded memory cap");
    // The cap is inclusive: 100 bytes pass a cap of 100. A failure would yield the empty vector
    // and a size of 0.
    EXPECT_EQ(decode_blob_to_vec_bounded(headered, id, 100, 100).value_or(std::vector<std::uint8_t>{}).size(), 100u);
}

TEST_F(CasObjectReading, MissingLinkedOrMismatchedObjectsAreRefused) {
    const std::string content = "sound object";
    const std::string id = dz::plumbing::sha256_hex(content);
    const fs::path sound = put(id, raw_object(content));
    // The link points to a valid object with the matching digest, so the link itself is the only
    // reason to refuse it.
    fs::create_symlink(sound, tmp / "link");
    EXPECT_EQ(error_of(verify_blob_streaming(tmp / "link", id, content.size())),
              "Refusing symlink: '" + (tmp / "link").string() + "'");
    EXPECT_EQ(error_of(verify_blob_streaming(tmp / "missing", id, std::nullopt)),
              "CAS blob '" + id + "' missing or unreadable: No such file or directory (os error 2)");
    // A directory can be opened for reading but not read, which is why the error comes from the
    // header read and not from the open.
    fs::create_directory(tmp / "dir");
    EXPECT_TRUE(starts_with(error_of(verify_blob_streaming(tmp / "dir", id, std::nullopt)),
                            "CAS blob '" + id + "' header read failed: Is a directory (os error 21)"));

    // The destination gets the bytes but is never made durable when the digest is wrong.
    const std::string other = std::string(64, 'b');
    // The object is intact, but its header carries the digest of content while the caller asks for
    // a different one.
    const fs::path wrong = put(other, raw_object(content));
    ScopedCasSyncFault syncs(false);
    EXPECT_TRUE(
        starts_with(error_of(stage_restore_blob_to_opened_file(wrong, other, std::nullopt, open_write(tmp / "out"))),
                    "CAS_HASH_MISMATCH: header sha256 ("));
    EXPECT_EQ(syncs.count(), 0u);
}

TEST_F(CasObjectReading, FailedSyncOfTheDestinationIsReported) {
    const std::string content = "x";
    const std::string id = dz::plumbing::sha256_hex(content);
    const fs::path p = put(id, raw_object(content));
    // Default construction makes syncs fail, here with an I/O error. The object is sound, so the
    // sync is the only step that can go wrong.
    ScopedCasSyncFault fault;
    EXPECT_EQ(error_of(stage_restore_blob_to_opened_file(p, id, 1, open_write(tmp / "out"))),
              "temp sync failed: Input/output error (os error 5)");
}

// ---- Ingest ------------------------------------------------------------------------------

class CasIngest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(blobs); }

    fs::path source(const std::string& name, const std::string& content) {
        ws.write(name, content);
        return ws / name;
    }

    // Uses lstat so that a path replaced by a symlink is seen as the link and not as its target.
    // The path is captured by value because the returned callback outlives the parameter.
    static CasSourceRecheck recheck_of(const fs::path& p) {
        return [p]() -> dz::Result<struct stat> {
            struct stat st {};
            if (::lstat(p.c_str(), &st) != 0) return std::unexpected(dz::Error::text("recheck failed"));
            return st;
        };
    }

    // Runs one ingest against the fixture's shared staged set and ledger, so charges add up over
    // several calls in a test unless the test resets them. The outer result carries errors; an
    // empty optional inside means the source was skipped.
    dz::Result<std::optional<CasIngestedBlob>> ingest(const fs::path& p, bool pre_hash = false,
                                                      std::uint64_t max = 2 * 1024 * 1024) {
        // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
        UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        EXPECT_TRUE(fd.valid());
        return ingest_opened_file_streaming_budgeted(std::move(fd), p, recheck_of(p), blobs, max, staged, pre_hash,
                                                     ledger);
    }

    // Lists leftovers by the ingest.tmp. prefix, which leaves out published objects, since those
    // are named by their digest. Directory order is unspecified, hence the sort.
    std::vector<std::string> temp_files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(blobs)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("ingest.tmp.", 0) == 0) out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The staged file is a complete object of the content.
    void expect_sound(const CasIngestedBlob& blob, const std::string& content) {
        // ASSERT leaves only this helper when it fails, before the path is dereferenced; the
        // calling test carries on.
        ASSERT_TRUE(blob.staged_path.has_value());
        EXPECT_EQ(blob.identity, dz::plumbing::sha256_hex(content));
        EXPECT_EQ(blob.raw_len, content.size());
        EXPECT_EQ(fs::file_size(*blob.staged_path), blob.staged_bytes);
        EXPECT_EQ(verify_blob_streaming(*blob.staged_path, blob.identity, content.size()).value_or(0), content.size());
        // The first 12 bytes are the 8-byte magic followed by version, encoding, codec and flags.
        // Compressed objects have 1, 1, 1, 0 there and raw ones 1, 0, 0, 0. The explicit lengths
        // keep the zero bytes in the comparison.
        const std::string head = read_file(*blob.staged_path).substr(0, 12);
        EXPECT_EQ(head.substr(0, 8), std::string("QCASOBJ\0", 8));
        const std::string flags =
            blob.compressed ? std::string("\x01\x01\x01\x00", 4) : std::string("\x01\x00\x00\x00", 4);
        EXPECT_EQ(head.substr(8), flags);
    }

    dz::testing::TempDir ws;
    dz::testing::TempDir store;
    // Initialised from store, so it must stay declared after it.
    fs::path blobs = store / "blobs";
    // Identities that ingest is to treat as already staged; the tests fill and clear it
    // themselves.
    std::unordered_set<std::string> staged;
    // Budget of 128 MiB, large enough that only tests which set their own ledger meet the limit.
    CasBudgetLedger ledger{.committed = 0, .reserved = 0, .staged = 0, .budget = 128ull << 20};
};

// Pins the switch between the two ways of staging: 65536 bytes still give a single .obj file,
// 65537 go through the large path and end as .z.
TEST_F(CasIngest, SmallAndLargePathsMeetAt64KiB) {
    const std::string small = text_content(65536);
    auto a = ingest(source("small", small));
    ASSERT_TRUE(a.has_value() && a->has_value()) << error_of(a);
    expect_sound(**a, small);
    EXPECT_TRUE((*a)->staged_path->filename().string().ends_with(".obj"));
    EXPECT_TRUE((*a)->compressed);

    // The large path reserves the raw object plus a bound for the compressed one up front.
    const std::string large = text_content(65537);
    // One byte less than the request. The raw object takes 65537 + 60 = 65597 of the 131323, which
    // leaves 65726 for the compressed bound.
    ledger = CasBudgetLedger{.committed = 0, .reserved = 0, .staged = 0, .budget = 131322};
    EXPECT_EQ(error_of(ingest(source("large", large))),
              "CAS_BUDGET_EXCEEDED: committed (0) + reserved (0) + staged (0) + request (131323) = 131323 exceeds "
              "workspace CAS logical budget (131322 bytes); existing snapshots preserved");
    // A request that exactly fills the budget is accepted. Only the budget is changed, so this
    // also relies on the refused call having left the other counters at zero.
    ledger.budget = 131323;
    auto b = ingest(ws / "large");
    ASSERT_TRUE(b.has_value() && b->has_value()) << error_of(b);
    expect_sound(**b, large);
    EXPECT_TRUE((*b)->staged_path->filename().string().ends_with(".z"));
    // After success the whole reservation is given back and only the bytes really staged are
    // charged.
    EXPECT_EQ(ledger.reserved, 0u);
    EXPECT_EQ(ledger.staged, (*b)->staged_bytes);
}

TEST_F(CasIngest, SixteenBytesAreStoredRawAndSeventeenMayBeCompressed) {
    auto sixteen = ingest(source("16", std::string(16, 'a')));
    ASSERT_TRUE(sixteen.has_value() && sixteen->has_value());
    EXPECT_FALSE((*sixteen)->compressed);
    // 60 bytes of header plus 16 of content.
    EXPECT_EQ((*sixteen)->staged_bytes, 76u);
    expect_sound(**sixteen, std::string(16, 'a'));

    const std::string a17(17, 'a');
    auto seventeen = ingest(source("17", a17));
    ASSERT_TRUE(seventeen.has_value() && seventeen->has_value());
    // Compression is kept only if it is strictly smaller than the 17 raw bytes. The outcome is
    // computed with the linked zlib and not hard-coded.
    EXPECT_EQ((*seventeen)->compressed, zlib_level1(a17).size() < 17);
    expect_sound(**seventeen, a17);
}

TEST_F(CasIngest, EmptyFileIsASixtyByteRawObject) {
    auto r = ingest(source("empty", ""));
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ((*r)->identity, kEmptySha);
    EXPECT_EQ((*r)->staged_bytes, 60u);
    expect_sound(**r, "");
}

TEST_F(CasIngest, RandomLargeContentKeepsTheRawTemporaryOnly) {
    const std::string content = random_content(300000);
    auto r = ingest(source("random", content));
    ASSERT_TRUE(r.has_value() && r->has_value()) << error_of(r);
    EXPECT_FALSE((*r)->compressed);
    expect_sound(**r, content);
    // The large path can write a raw and a compressed temporary; when compression does not pay,
    // just the .raw file may remain.
    const auto temps = temp_files();
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_TRUE(temps[0].ends_with(".raw"));
}

TEST_F(CasIngest, StagedNamesCarryPidTimeAndCounter) {
    // The expected form is ingest.tmp.PID.DIGITS.DIGITS.EXT, where the extension depends on the
    // path taken and on whether compression paid off.
    const std::string pid = std::to_string(::getpid());
    auto small = ingest(source("a", "small content here"));
    auto large = ingest(source("b", text_content(100000)));
    for (const auto* r : {&small, &large}) {
        ASSERT_TRUE(r->has_value() && (*r)->has_value());
        const std::string name = (**r)->staged_path->filename().string();
        const std::string prefix = "ingest.tmp." + pid + ".";
        ASSERT_TRUE(starts_with(name, prefix)) << name;
        std::string rest = name.substr(prefix.size());
        const auto dot1 = rest.find('.');
        // With a rest of "123.4.obj", dot1 is 3 and dot2 is 5. If no dot exists, dot1 + 1 wraps to
        // 0, the second search fails too and the assertion below catches it.
        const auto dot2 = rest.find('.', dot1 + 1);
        ASSERT_NE(dot2, std::string::npos) << name;
        EXPECT_TRUE(std::ranges::all_of(rest.substr(0, dot1), ::isdigit)) << name;
        EXPECT_TRUE(std::ranges::all_of(rest.substr(dot1 + 1, dot2 - dot1 - 1), ::isdigit)) << name;
        const std::string ext = rest.substr(dot2 + 1);
        EXPECT_TRUE(ext == "obj" || ext == "raw" || ext == "z") << name;
    }
}

TEST_F(CasIngest, KnownOrStoredContentIsNotStagedAgainButDamagedObjectsAre) {
    // One content for the small path and one for the large, since each has to recognise known
    // content.
    for (const std::string& content : {std::string("known small content"), text_content(80000)}) {
        auto first = ingest(source("f", content));
        ASSERT_TRUE(first.has_value() && first->has_value());
        // Adding the identity by hand makes the next call see the content as already staged. It
        // must then report identity data but no file, no staged bytes and no new charge.
        staged.insert((*first)->identity);
        const std::uint64_t staged_before = ledger.staged;
        auto again = ingest(ws / "f");
        ASSERT_TRUE(again.has_value() && again->has_value());
        EXPECT_EQ((*again)->staged_bytes, 0u);
        EXPECT_FALSE((*again)->staged_path.has_value());
        EXPECT_EQ((*again)->raw_len, content.size());
        EXPECT_EQ(ledger.staged, staged_before);
        // Emptied so that the next hits can only come from the object on disk.
        staged.clear();

        // Published as an object, it is found on disk (with and without the pre-hash).
        const fs::path object = blobs / (*first)->identity;
        // The rename moves the temporary to its digest name, so any temporary found afterwards was
        // left by a later ingest.
        fs::rename(*(*first)->staged_path, object);
        for (bool pre_hash : {false, true}) {
            auto stored = ingest(ws / "f", pre_hash);
            ASSERT_TRUE(stored.has_value() && stored->has_value()) << error_of(stored);
            EXPECT_EQ((*stored)->staged_bytes, 0u);
            EXPECT_TRUE(temp_files().empty());
        }

        // A damaged object of that name does not count.
        write_file(object, "damaged");
        auto restaged = ingest(ws / "f", true);
        ASSERT_TRUE(restaged.has_value() && restaged->has_value());
        EXPECT_GT((*restaged)->staged_bytes, 0u);
        expect_sound(**restaged, content);
        // Removed so that the check for no temporaries starts clean for the next content.
        fs::remove(*(*restaged)->staged_path);
        fs::remove(object);
    }
}

TEST_F(CasIngest, RefusedReservationCreatesNothingAndLeavesTheLedger) {
    for (const std::string& content : {text_content(1000), text_content(70000)}) {
        // 110 of 200 are taken, so any request above 90 is refused. The nonzero starting values
        // show that a refusal neither adds to the counters nor resets them.
        ledger = CasBudgetLedger{.committed = 100, .reserved = 7, .staged = 3, .budget = 200};
        const std::string err = error_of(ingest(source("f", content)));
        EXPECT_TRUE(starts_with(err, "CAS_BUDGET_EXCEEDED: committed (100) + reserved (7) + staged (3) + request ("))
            << err;
        EXPECT_EQ(ledger.reserved, 7u);
        EXPECT_EQ(ledger.staged, 3u);
        EXPECT_TRUE(temp_files().empty());
    }
}

// Changes the source while ingest is running and expects a mutation error, no leftover temporaries
// and no held reservation, for both size paths.
TEST_F(CasIngest, ChangesBetweenMetadataAndContentAreCaught) {
    struct Case {
        std::string name;
        std::size_t size;
        bool pre_hash;
        std::function<void(const fs::path&)> change;
        std::string expected_tail;
    };
    const auto grow = [](const fs::path& p) { std::ofstream(p, std::ios::app) << "!"; };
    const auto shrink = [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 1); };
    // The rename replaces the path in one step while the descriptor opened earlier still refers to
    // the old file. Its content reads unchanged, so only the recheck of the path can notice.
    const auto relink = [](const fs::path& p) {
        const fs::path link = p.string() + ".lnk";
        fs::create_symlink("/dev/null", link);
        fs::rename(link, p);
    };
    // The wording depends on the route: growth is named as such on the small path and on the large
    // path without pre-hash, while a pre-hashed large file reports a plain change.
    const Case cases[] = {
        {"small grows", 1000, false, grow, "grew during capture"},
        {"large grows", 100000, false, grow, "grew during streaming capture"},
        {"large grows, pre-hashed", 100000, true, grow, "changed during streaming capture"},
        {"small shrinks", 1000, false, shrink, "changed during streaming capture"},
        {"large shrinks", 100000, false, shrink, "changed during streaming capture"},
        {"small becomes a link", 1000, false, relink, "changed during streaming capture"},
        {"large becomes a link", 100000, true, relink, "changed during streaming capture"},
    };
    for (const auto& c : cases) {
        const fs::path p = source("f", text_content(c.size));
        // The hook holds references to c and p, so it must end with the iteration, as it does
        // here.
        ScopedCasIngestSourceHook hook([&] { c.change(p); });
        EXPECT_EQ(error_of(ingest(p, c.pre_hash)), "CAS_SOURCE_MUTATED: '" + p.string() + "' " + c.expected_tail)
            << c.name;
        EXPECT_TRUE(temp_files().empty()) << c.name;
        EXPECT_EQ(ledger.reserved, 0u) << c.name;
        // After a relink row p is a symlink; remove deletes the link and not /dev/null, so the
        // next row starts with nothing at that path.
        fs::remove(p);
    }
}

// Ingest writes complete objects without synchronising any: the capture makes all of its
// staged objects durable at once, so a failing sync never reaches ingest.
TEST_F(CasIngest, StagesCompleteObjectsWithoutASyncOfItsOwn) {
    // Covers the three kinds of staged file: .obj from the small path, .z from large text and .raw
    // from large random bytes.
    const std::string contents[] = {text_content(1000), text_content(100000), random_content(100000)};
    ScopedCasSyncFault fault;
    for (const auto& content : contents) {
        auto blob = ingest(source("f", content));
        ASSERT_TRUE(blob.has_value()) << blob.error().rendered();
        ASSERT_TRUE(blob->has_value());
        expect_sound(**blob, content);
        EXPECT_EQ(ledger.reserved, 0u);
        fs::remove(*(*blob)->staged_path);
    }
    EXPECT_EQ(fault.count(), 0u);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(CasIngest, BlobsFolderMustBeARealFolder) {
    const fs::path p = source("f", "content");
    fs::remove(blobs);
    // The target is a real directory, yet the link is refused: the check applies to the folder
    // path itself.
    fs::create_symlink(ws.path(), blobs);
    EXPECT_EQ(error_of(ingest(p)), "Refusing symlink: '" + blobs.string() + "'");
    // Removes the link only; the workspace it points to stays and is used again below.
    fs::remove(blobs);
    write_file(blobs, "a file where the folder belongs");
    EXPECT_EQ(error_of(ingest(p)), "CAS_STAGE_RAW_FAILED: Not a directory (os error 20)");
    // The large path must fail with the same code as the small one and keep no reservation.
    EXPECT_EQ(error_of(ingest(source("g", text_content(70000)))),
              "CAS_STAGE_RAW_FAILED: Not a directory (os error 20)");
    EXPECT_EQ(ledger.reserved, 0u);
}

// Skipping is not an error: the result has a value, but the optional inside is empty.
TEST_F(CasIngest, NonRegularOrOversizedSourcesAreSkipped) {
    fs::create_directory(ws / "dir");
    auto dir = ingest(ws / "dir");
    ASSERT_TRUE(dir.has_value());
    EXPECT_FALSE(dir->has_value());
    ASSERT_EQ(::mkfifo((ws / "fifo").c_str(), 0600), 0);
    auto fifo = ingest(ws / "fifo");
    ASSERT_TRUE(fifo.has_value());
    EXPECT_FALSE(fifo->has_value());
    // Ten bytes against a limit of nine.
    auto big = ingest(source("big", "0123456789"), false, 9);
    ASSERT_TRUE(big.has_value());
    EXPECT_FALSE(big->has_value());
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(CasIngest, RecheckErrorIsPassedOnUnchanged) {
    const fs::path p = source("f", "x");
    // Calls ingest directly because the fixture's helper passes a working recheck.
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    // The callback's own error must come through as it is, not rewritten as a CAS_SOURCE_MUTATED
    // message.
    const CasSourceRecheck failing = []() -> dz::Result<struct stat> {
        return std::unexpected(dz::Error::text("CAS_SOURCE_RECHECK: gone"));
    };
    EXPECT_EQ(
        error_of(ingest_opened_file_streaming_budgeted(std::move(fd), p, failing, blobs, 100, staged, false, ledger)),
        "CAS_SOURCE_RECHECK: gone");
}

// The probe predicts identity and stored size without staging. Its encoded_len includes the
// header, so 16 equal bytes give 76, the same as staged_bytes.
TEST_F(CasIngest, ProbeAgreesWithWhatIngestWouldStage) {
    for (const std::string& content : {std::string(16, 'a'), text_content(5000), random_content(5000)}) {
        const fs::path p = source("p", content);
        UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
        // The probe borrows the descriptor, in contrast to ingest, which takes ownership; the
        // fcntl call at the end of the loop confirms it was not closed.
        auto probe = probe_encoded_size_opened_file(fd.get(), 1 << 20);
        ASSERT_TRUE(probe.has_value() && probe->has_value());
        auto ingested = ingest(p);
        ASSERT_TRUE(ingested.has_value() && ingested->has_value());
        EXPECT_EQ((*probe)->identity, (*ingested)->identity);
        EXPECT_EQ((*probe)->raw_len, content.size());
        EXPECT_EQ((*probe)->encoded_len, (*ingested)->staged_bytes);
        EXPECT_GE(::fcntl(fd.get(), F_GETFD), 0); // still open
    }
    UniqueFd small(::open(source("s", "0123456789").c_str(), O_RDONLY | O_CLOEXEC));
    // The probe follows the same skip rule as ingest: an oversized file or a directory gives an
    // empty optional and not an error.
    auto too_big = probe_encoded_size_opened_file(small.get(), 9);
    ASSERT_TRUE(too_big.has_value());
    EXPECT_FALSE(too_big->has_value());
    fs::create_directory(ws / "d");
    UniqueFd dir(::open((ws / "d").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(probe_encoded_size_opened_file(dir.get(), 100)->has_value());
}

} // namespace
