// ctest-labels: s09
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "plumbing/sha256.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "support/test_text.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using dz::infrastructure::path_bytes::path_text;
using dz::plumbing::UniqueFd;

namespace {

dz::plumbing::Sha256Digest digest_of(std::string_view content) { return dz::plumbing::sha256(content); }

using dz::testing::error_of;
using dz::testing::kEmptySha;

TEST(CasObjectHeaderBytes, WriterPutsMagicVersionEncodingCodecAndFlags) {
    const auto zlib = encode_cas_object_header(kCasEncodingZlib, 10, 7, digest_of("x"));
    const std::vector<std::uint8_t> expected_zlib = {0x51, 0x43, 0x41, 0x53, 0x4f, 0x42,
                                                     0x4a, 0x00, 0x01, 0x01, 0x01, 0x00};
    // The twelve bytes are eight of magic, then version 1, encoding 1, codec 1 and flags 0. The
    // raw header below differs in having encoding 0 and codec 0.
    EXPECT_EQ(std::vector<std::uint8_t>(zlib.begin(), zlib.begin() + 12), expected_zlib);

    // The eight bytes of this length all differ, so a swapped order would show: 0x01 belongs first
    // and 0x08 last. The two lengths fill bytes 12 to 19 and 20 to 27, and the 32-byte digest
    // starts at 28, which makes the header 60 bytes long.
    const auto raw = encode_cas_object_header(kCasEncodingRaw, 0x0102030405060708ULL, 0x0102030405060708ULL,
                                              digest_of("x"));
    EXPECT_EQ(std::vector<std::uint8_t>(raw.begin() + 8, raw.begin() + 12), (std::vector<std::uint8_t>{1, 0, 0, 0}));
    // Lengths are big-endian, then the digest.
    EXPECT_EQ(raw[12], 0x01);
    EXPECT_EQ(raw[19], 0x08);
    EXPECT_EQ(raw[20], 0x01);
    EXPECT_EQ(raw[27], 0x08);
    const auto d = digest_of("x");
    EXPECT_TRUE(std::equal(d.begin(), d.end(), raw.begin() + 28));
}

TEST(CasObjectHeaderBytes, HexIsLowerCaseHighNibbleFirst) {
    dz::plumbing::Sha256Digest d{};
    d[0] = 0xAB;
    // A last byte below 0x10 shows that its leading zero is kept; dropping it would shorten the
    // text to 63 characters.
    d[31] = 0x0F;
    const std::string hex = hex_lower_32(d);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.substr(0, 2), "ab");
    EXPECT_EQ(hex.substr(62), "0f");
}

// One row of the validation table. `file_len` is a number handed to the decoder, not measured from
// a file, so sizes no disk could hold can be tried. Without `expected_size` there is no manifest
// size to compare, and `expected` needs to be just the start of the error text.
struct HeaderCase {
    std::string name;
    std::uint8_t version, encoding, codec, flags;
    std::uint64_t raw_len, payload_len, file_len;
    std::optional<std::uint64_t> expected_size;
    bool upper_identity;
    std::string expected;
};

TEST(CasObjectHeaderValidation, EachCheckHasItsOwnTextInOrder) {
    const auto digest = digest_of("hello");
    const std::string identity = hex_lower_32(digest);
    // This is 2^64 - 60. Adding the 60-byte header gives exactly 2^64, which no longer fits in 64
    // bits; one less gives the largest value that does.
    const std::uint64_t big = 18446744073709551556ULL;
    // The order of checks is proved by rows that break several rules at once: the first has a
    // wrong version, encoding, codec and flags, and must report the version. Other rows satisfy
    // the neighbouring checks instead: raw length 5 with payload 6 comes with file length 66, so
    // the file length is consistent and the raw lengths are what fails.
    const HeaderCase cases[] = {
        {"version 2 wins over bad flags and codec", 2, 7, 9, 3, 5, 5, 65, {}, false,
         "CAS_UNSUPPORTED_VERSION: unsupported format version 2"},
        {"flags before codec", 1, 7, 9, 3, 5, 5, 65, {}, false, "CAS_CORRUPT_HEADER: non-zero reserved flags 3"},
        {"encoding 0 with codec 1", 1, 0, 1, 0, 5, 5, 65, {}, false,
         "CAS_UNSUPPORTED_CODEC: invalid encoding=0 codec_id=1"},
        {"encoding 2", 1, 2, 2, 0, 5, 5, 65, {}, false, "CAS_UNSUPPORTED_CODEC: invalid encoding=2 codec_id=2"},
        {"raw lengths differ though the file matches", 1, 0, 0, 0, 5, 6, 66, {}, false,
         "CAS_INVALID_LENGTH: raw object payload_len (6) != raw_len (5)"},
        {"payload_len overflow", 1, 1, 1, 0, 5, big, 65, {}, false, "CAS_INVALID_LENGTH: payload_len overflow"},
        {"largest payload_len that fits", 1, 1, 1, 0, 5, big - 1, 65, {}, false,
         "CAS_TRUNCATED_OR_TRAILING: file length (65) != header+payload (18446744073709551615)"},
        {"one trailing byte", 1, 0, 0, 0, 5, 5, 66, {}, false,
         "CAS_TRUNCATED_OR_TRAILING: file length (66) != header+payload (65)"},
        {"manifest size differs", 1, 0, 0, 0, 5, 5, 65, 6, false,
         "CAS_INVALID_LENGTH: header raw_len (5) != manifest size (6)"},
        {"identity differs only in letter case", 1, 0, 0, 0, 5, 5, 65, 5, true,
         "CAS_HASH_MISMATCH: header sha256 (" + identity + ") != object identity ("},
        {"valid zlib header", 1, 1, 1, 0, 5, 3, 63, 5, false, "ok"},
        {"valid raw header", 1, 0, 0, 0, 5, 5, 65, std::nullopt, false, "ok"},
    };
    for (const auto& c : cases) {
        auto header = encode_cas_object_header(c.encoding, c.raw_len, c.payload_len, digest);
        // The encoder has no parameters for version, codec and flags, so the bytes are overwritten
        // in place to build headers it would not write.
        header[8] = c.version;
        header[10] = c.codec;
        header[11] = c.flags;
        std::string expected_identity = identity;
        if (c.upper_identity) {
            // The digest is the same in upper case, so the mismatch shows that identities are
            // compared as exact text. The cast matters because `toupper` is undefined for negative
            // values.
            for (auto& ch : expected_identity) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        auto r = CasObjectHeader::decode_and_validate(header, c.file_len, expected_identity, c.expected_size);
        // Comparing the beginning is enough: the hash mismatch text goes on with the upper-case
        // identity, which the table leaves out.
        EXPECT_EQ(error_of(r).substr(0, c.expected.size()), c.expected) << c.name;
        if (c.expected == "ok" && r) {
            EXPECT_EQ(r->raw_len, c.raw_len);
            EXPECT_EQ(r->payload_len, c.payload_len);
            EXPECT_EQ(r->encoding, c.encoding);
            EXPECT_EQ(r->codec_id, c.codec);
            EXPECT_EQ(r->sha256, digest);
        }
    }
}

TEST(CasObjectHeaderValidation, MagicIsCheckedFirstAndEmptyContentIsValid) {
    auto header = encode_cas_object_header(kCasEncodingRaw, 0, 0, digest_of(""));
    // Empty content leaves a file that is just the 60-byte header, with both lengths zero.
    EXPECT_EQ(error_of(CasObjectHeader::decode_and_validate(header, 60, kEmptySha, 0)), "ok");
    header[3] ^= 0xFF;
    // Magic and version are both wrong now, and the error must be about the magic.
    header[8] = 9;
    EXPECT_EQ(error_of(CasObjectHeader::decode_and_validate(header, 60, kEmptySha, 0)),
              "CAS_CORRUPT_HEADER: invalid magic");
}

TEST(CasBudgetLedgerReserve, ExactBudgetPassesAndOneMoreByteIsRefusedWithEveryTerm) {
    CasBudgetLedger ledger{.committed = 10, .reserved = 20, .staged = 30, .budget = 100};
    // 10 + 20 + 30 is 60, so 40 bytes are left of the 100. Asking for 41 makes 101 and is refused
    // without changing `reserved`; asking for 40 reaches the budget exactly and is granted.
    auto refused = ledger.reserve(41);
    EXPECT_EQ(error_of(refused),
              "CAS_BUDGET_EXCEEDED: committed (10) + reserved (20) + staged (30) + request (41) = 101 exceeds "
              "workspace CAS logical budget (100 bytes); existing snapshots preserved");
    EXPECT_EQ(ledger.reserved, 20u);
    auto granted = ledger.reserve(40);
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(*granted, 40u);
    EXPECT_EQ(ledger.reserved, 60u);
    // Settling gives back the whole reservation of 40 and counts the 7 bytes really staged:
    // `reserved` drops from 60 to 20 and `staged` rises from 30 to 37.
    ledger.settle(40, 7);
    EXPECT_EQ(ledger.reserved, 20u);
    EXPECT_EQ(ledger.staged, 37u);
}

TEST(CasBudgetLedgerReserve, CountsNearTheLimitSaturateInsteadOfWrapping) {
    // Wrapping arithmetic would turn this sum plus 5 into 3 and grant the request. The budget is
    // one below the maximum so that the saturated sum still exceeds it.
    CasBudgetLedger ledger{.committed = UINT64_MAX - 1, .reserved = 0, .staged = 0, .budget = UINT64_MAX - 1};
    auto refused = ledger.reserve(5);
    EXPECT_EQ(error_of(refused),
              "CAS_BUDGET_EXCEEDED: committed (18446744073709551614) + reserved (0) + staged (0) + request (5) = "
              "18446744073709551615 exceeds workspace CAS logical budget (18446744073709551614 bytes); existing "
              "snapshots preserved");
    CasBudgetLedger huge{.committed = 1, .reserved = 0, .staged = 0, .budget = 100};
    // Here 1 + UINT64_MAX would wrap to 0 and seem to fit.
    EXPECT_FALSE(huge.reserve(UINT64_MAX).has_value());
    // Releasing more than is reserved stops at 0, and the staged count stays at its maximum when
    // 10 more are added.
    huge.settle(500, UINT64_MAX);
    EXPECT_EQ(huge.reserved, 0u);
    huge.settle(0, 10);
    EXPECT_EQ(huge.staged, UINT64_MAX);
}

TEST(CasStagingWriters, LimitRefusesTheWriteThatWouldPassItAndKeepsEarlierBytes) {
    dz::testing::TempDir dir;
    // 60 bytes fit within the limit of 100 and 41 more would make 101. The second write is refused
    // whole; the 40 bytes that would still fit are not written.
    const std::vector<std::uint8_t> sixty(60, 'a');
    const std::vector<std::uint8_t> forty_one(41, 'b');
    const std::string expected = "CAS_BUDGET_EXCEEDED: staging write (101 bytes) exceeded reservation (100 bytes)";
    {
        CasStagingWriter w(UniqueFd(::open((dir / "plain").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 100);
        EXPECT_EQ(error_of(w.write_all(sixty)), "ok");
        EXPECT_EQ(error_of(w.write_all(forty_one)), expected);
        EXPECT_EQ(w.written(), 60u);
        // An empty write succeeds even after a refusal, so the writer stays usable.
        EXPECT_EQ(error_of(w.write_all({})), "ok");
    }
    EXPECT_EQ(dir.read("plain"), std::string(60, 'a'));
    {
        CasBufferedStagingWriter w(UniqueFd(::open((dir / "buffered").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)),
                                   100);
        EXPECT_EQ(error_of(w.write_all(sixty)), "ok");
        // The buffered writer counts bytes when they are handed over, so the refusal comes here
        // and not at the flush. The flush then brings the accepted 60 bytes to the file.
        EXPECT_EQ(error_of(w.write_all(forty_one)), expected);
        EXPECT_EQ(error_of(w.flush()), "ok");
        auto fd = std::move(w).into_fd();
        EXPECT_TRUE(fd.has_value());
    }
    EXPECT_EQ(dir.read("buffered"), std::string(60, 'a'));
}

TEST(CasStagingWriters, BufferedWriterPassesLargeRangesThroughWhole) {
    dz::testing::TempDir dir;
    std::vector<std::uint8_t> big(200 * 1024);
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so bytes
    // that are swapped or shifted by a few places show up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    // The limit equals the data exactly, so reaching it must be allowed.
    CasBufferedStagingWriter w(UniqueFd(::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), big.size());
    ASSERT_EQ(error_of(w.write_all(big)), "ok");
    ASSERT_EQ(error_of(w.flush()), "ok");
    EXPECT_EQ(dir.read("f"), std::string(big.begin(), big.end()));
}

TEST(CasRejectSymlink, OnlyALinkItselfIsRefused) {
    dz::testing::TempDir dir;
    dir.write("file", "x");
    fs::create_symlink(dir / "file", dir / "link");
    // A missing path passes, which lets a caller check a name before creating it.
    EXPECT_EQ(error_of(reject_symlink(dir / "missing")), "ok");
    EXPECT_EQ(error_of(reject_symlink(dir / "file")), "ok");
    EXPECT_EQ(error_of(reject_symlink(dir / "link")), "Refusing symlink: '" + (dir / "link").string() + "'");
}

TEST(CasStreamHash, FileHashReturnsNothingForAbsentSpecialOrOversizedFiles) {
    dz::testing::TempDir dir;
    dir.write("ten", "0123456789");
    fs::create_directory(dir / "sub");
    // A plain open of a fifo for reading waits for a writer, and there is none here, so hashing it
    // that way would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "ten", dir / "link");

    auto exact = stream_hash_file(dir / "ten", 10);
    // The outer value says whether hashing failed, the inner one whether there was a file to hash;
    // both must be set before the result is read.
    ASSERT_TRUE(exact.has_value() && exact->has_value());
    EXPECT_EQ((*exact)->identity, dz::plumbing::sha256_hex("0123456789"));
    EXPECT_EQ((*exact)->len, 10u);

    for (const char* name : {"missing", "sub", "fifo"}) {
        auto r = stream_hash_file(dir / name, 1000);
        ASSERT_TRUE(r.has_value()) << name << ": " << r.error().rendered();
        EXPECT_FALSE(r->has_value()) << name;
    }
    // The limit is inclusive: the ten bytes are hashed with a limit of 10 and give nothing with 9.
    // Too large is not an error, whereas the link below is one although its target could be read.
    auto too_big = stream_hash_file(dir / "ten", 9);
    ASSERT_TRUE(too_big.has_value());
    EXPECT_FALSE(too_big->has_value());
    EXPECT_EQ(error_of(stream_hash_file(dir / "link", 1000)), "Refusing symlink: '" + (dir / "link").string() + "'");
}

TEST(CasStreamHash, FileBelowAFileFailsToOpenWithTheSystemText) {
    dz::testing::TempDir dir;
    dir.write("plain", "x");
    // A path below a regular file fails with error 20 (not a directory) instead of "no such file",
    // so it is reported as a failure and not as an absent file.
    auto r = stream_hash_file(dir / "plain" / "below", 1000);
    ASSERT_FALSE(r.has_value());
    const std::string expected = "Failed opening '" + (dir / "plain" / "below").string() + "' for hashing: ";
    EXPECT_EQ(r.error().rendered().rfind(expected, 0), 0u);
    EXPECT_NE(r.error().rendered().find("(os error 20)"), std::string::npos);
}

TEST(CasStreamHash, OpenedFileAtItsEndHashesTheEmptyInput) {
    dz::testing::TempDir dir;
    dir.write("f", "some content");
    UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    // Hashing starts at the descriptor's current position, so a caller who wants the whole file
    // must rewind first. The second hash works on the same descriptor, which shows that hashing
    // leaves it open.
    ASSERT_GE(::lseek(fd.get(), 0, SEEK_END), 0);
    auto r = stream_hash_opened_file(fd.get());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->identity, kEmptySha);
    EXPECT_EQ(r->len, 0u);
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(stream_hash_opened_file(fd.get())->identity, dz::plumbing::sha256_hex("some content"));
}

TEST(CasDurability, DirectorySyncReportsOpenAndSyncFailures) {
    dz::testing::TempDir dir;
    dir.write("plain", "x");
    EXPECT_EQ(error_of(sync_dir_strict(dir.path())), "ok");
    const std::string open_failed = error_of(sync_dir_strict(dir / "plain"));
    EXPECT_EQ(open_failed.rfind("CAS_DIR_SYNC_OPEN_FAILED: '" + (dir / "plain").string() + "': ", 0), 0u);
    EXPECT_NE(open_failed.find("(os error 20)"), std::string::npos);
    // The fault is created after the two calls above so that they meet the real system. It applies
    // until the end of the test, and the count of 1 shows that the last call reached it once.
    ScopedCasSyncFault fault;
    EXPECT_EQ(error_of(sync_dir_strict(dir.path())),
              "CAS_DIR_SYNC_FAILED: '" + dir.path().string() + "': Input/output error (os error 5)");
    EXPECT_EQ(fault.count(), 1u);
}

TEST(CasPathDisplay, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(path_text("plain/é"), "plain/é");
    // The literal is split because a hex escape takes in all following hex digits: joined to the
    // "b", `\xff` would be read as one longer escape. The lone invalid byte becomes the three
    // bytes EF BF BD, and the letters around it stay.
    EXPECT_EQ(path_text(std::string("a\xff") + "b"), "a\xEF\xBF\xBD" "b");
    // A truncated three-byte sequence is one maximal subpart.
    EXPECT_EQ(path_text(std::string("\xE2\x82") + "x"), "\xEF\xBF\xBDx");
}

} // namespace
