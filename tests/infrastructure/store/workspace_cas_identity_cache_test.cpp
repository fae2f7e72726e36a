// ctest-labels: s09
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_codec.hpp"
#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "plumbing/sha256.hpp"
#include "support/error_of.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;

namespace {

using dz::testing::error_of;

constexpr std::int64_t kSecond = 1'000'000'000;

// Counts the files a capture reads (every ingest announces itself once).
class ReadCounter {
public:
    ReadCounter() : hook_([this] { ++reads_; }) {}
    int reads() const { return reads_; }

private:
    int reads_ = 0;
    ScopedCasIngestSourceHook hook_;
};

// A workspace with a store whose captures run as if ten seconds had passed since the files
// were written, so the files count as settled.
class IdentityCacheFixture : public ::testing::Test {
protected:
    IdentityCacheFixture() : store(WorkspaceSnapshotCas::open(ws.root())) {}

    std::string capture(std::uint64_t turn) {
        auto id = store.capture_snapshot("pre-turn", turn);
        EXPECT_TRUE(id) << id.error().rendered();
        return id.value_or("");
    }
    // How many files a capture of turn `turn` reads.
    int reads_of_capture(std::uint64_t turn) {
        ReadCounter counter;
        capture(turn);
        return counter.reads();
    }
    std::string recorded(const std::string& rel) const { return store.snapshots().back().files.at(rel).sha256; }
    fs::path cache_path() const { return store.cas_root() / std::string(kCasIdentityCacheFileName); }
    CasIdentityCache cache() const {
        const auto root = ConfinedWorkspaceDir::open(fs::canonical(ws.root()).string());
        EXPECT_TRUE(root);
        return root ? load_identity_cache(store.cas_root(), root->root_id()) : CasIdentityCache{};
    }

    CasWorkspace ws;
    WorkspaceSnapshotCas store;
    ScopedCasCaptureClockShift later{10 * kSecond};
    // Shorter than the shift, whatever the machine's page-cache settings.
    ScopedCasWritebackWindow written_back{5 * kSecond};
};

TEST_F(IdentityCacheFixture, UnchangedFilesAreNotReadAgainAndAChangedOneIs) {
    ws.write("a.txt", "alpha");
    ws.write("sub/b.txt", "beta");
    ws.write("sub/c.txt", "gamma");
    EXPECT_EQ(reads_of_capture(1), 3);
    EXPECT_EQ(cache().size(), 3u);
    struct stat st {};
    ASSERT_EQ(::lstat(cache_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(reads_of_capture(2), 0);
    EXPECT_EQ(recorded("sub/b.txt"), sha("beta"));

    ws.write("sub/b.txt", "BETA");
    EXPECT_EQ(reads_of_capture(3), 1);
    EXPECT_EQ(recorded("sub/b.txt"), sha("BETA"));
    EXPECT_EQ(recorded("a.txt"), sha("alpha"));
}

// One store captures in turn as files come and go around the ones it found unchanged: each
// snapshot names exactly the files there are, with their contents, however many the identity
// cache vouched for.
TEST_F(IdentityCacheFixture, EachCaptureOfOneStoreNamesExactlyTheFilesThereAre) {
    ws.write("a.txt", "alpha");
    ws.write("m/b.txt", "beta");
    ws.write("z.txt", "omega");
    capture(1);
    struct Step {
        const char* what;
        const char* rel;
        const char* content; // nullptr removes the file
    };
    const Step steps[] = {
        {"nothing changed", nullptr, nullptr},     {"the last file removed", "z.txt", nullptr},
        {"a file added at the end", "zz.txt", "new"}, {"a file added in between", "m/a.txt", "mid"},
        {"the first file removed", "a.txt", nullptr}, {"a file rewritten", "m/b.txt", "BETA"},
        {"nothing changed again", nullptr, nullptr},
    };
    std::uint64_t turn = 2;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.rel != nullptr && step.content != nullptr) ws.write(step.rel, step.content);
        if (step.rel != nullptr && step.content == nullptr) ws.remove(step.rel);
        capture(turn++);
        std::map<std::string, std::string> expected;
        for (const auto& [rel, file] : ws.tree()) expected.emplace(rel, sha(file.content));
        const auto snapshots = store.snapshots();
        ASSERT_FALSE(snapshots.empty());
        std::map<std::string, std::string> named;
        for (const auto& [rel, entry] : snapshots.back().files) named.emplace(rel, entry.sha256);
        EXPECT_EQ(named, expected);
    }
}

// A file mapped shared for writing while the object lives; `bytes()` is null when it could not
// be mapped.
class SharedFileMapping {
public:
    SharedFileMapping(const fs::path& path, std::size_t size) : size_(size) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (mapped != MAP_FAILED) bytes_ = static_cast<char*>(mapped);
    }
    ~SharedFileMapping() {
        if (bytes_ != nullptr) ::munmap(bytes_, size_);
    }
    SharedFileMapping(const SharedFileMapping&) = delete;
    SharedFileMapping& operator=(const SharedFileMapping&) = delete;
    char* bytes() const { return bytes_; }

private:
    std::size_t size_;
    char* bytes_ = nullptr;
};

// A write through a shared mapping stamps the file's times only at the first write fault of
// a clean page: a second write to the page, still dirty, changes no stat field. Until the
// page was written back the file is not settled, so the next capture reads it again.
TEST_F(IdentityCacheFixture, ASecondWriteThroughASharedMappingIsSeenByTheNextCapture) {
    const ScopedCasWritebackWindow not_yet_written_back{30 * kSecond};
    constexpr std::size_t kPage = 4096;
    std::string content(2 * kPage, 'a');
    ws.write("mapped.bin", content);
    const SharedFileMapping mapping(ws.root() / "mapped.bin", content.size());
    char* bytes = mapping.bytes();
    ASSERT_NE(bytes, nullptr);

    for (std::uint64_t turn = 1; turn <= 3; ++turn) {
        // Another byte of the same page each time: only the first write faults.
        bytes[turn] = 'x';
        content[turn] = 'x';
        capture(turn);
        EXPECT_EQ(recorded("mapped.bin"), sha(content)) << turn;
    }
}

// The settle rule takes the later of the two times, and the writeback window when it is the
// longer span.
TEST(CasIdentityCacheRule, SettledWaitsForTheLaterTimeAndTheWritebackWindow) {
    constexpr std::int64_t kStart = 1'000'000 * kSecond;
    const auto identity = [](std::int64_t mtime_ns, std::int64_t ctime_ns) {
        FileIdentity id;
        id.mtime_sec = mtime_ns / kSecond;
        id.mtime_nsec = mtime_ns % kSecond;
        id.ctime_sec = ctime_ns / kSecond;
        id.ctime_nsec = ctime_ns % kSecond;
        return id;
    };
    struct Row {
        std::int64_t mtime_before_start, ctime_before_start, span;
        bool settled;
    };
    const Row rows[] = {
        {40 * kSecond, 40 * kSecond, 35 * kSecond, true},
        {34 * kSecond, 40 * kSecond, 35 * kSecond, false}, // modified later than its status change
        {40 * kSecond, 34 * kSecond, 35 * kSecond, false},
        {-kSecond, 60 * kSecond, 35 * kSecond, false},    // a modification time set ahead
        {3 * kSecond, 3 * kSecond, 2 * kSecond, true},
        {3 * kSecond, 3 * kSecond, 35 * kSecond, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(cas_identity_settled(identity(kStart - row.mtime_before_start, kStart - row.ctime_before_start),
                                       kStart, row.span),
                  row.settled)
            << row.mtime_before_start << " " << row.ctime_before_start << " " << row.span;
    }
    {
        const ScopedCasWritebackWindow window(7 * kSecond);
        const ScopedCasTimestampGranularity step(kSecond);
        EXPECT_EQ(cas_settle_span_ns(-1), 7 * kSecond);
    }
    const ScopedCasWritebackWindow window(0);
    const ScopedCasTimestampGranularity step(kSecond);
    EXPECT_EQ(cas_settle_span_ns(-1), kSecond);
}

TEST_F(IdentityCacheFixture, SameSizeRewriteWithItsOldModificationTimeIsReadAgain) {
    ws.write("a.txt", "one");
    capture(1);
    struct stat before {};
    ASSERT_EQ(::stat((ws.root() / "a.txt").c_str(), &before), 0);
    ws.write("a.txt", "two");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (ws.root() / "a.txt").c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat((ws.root() / "a.txt").c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    capture(2);
    EXPECT_EQ(recorded("a.txt"), sha("two"));
}

TEST(CasIdentityCacheRule, AFileChangedWithinTheCapturesTickIsNeverCached) {
    // With the generous step, "within the tick" does not hang on how fast this machine is.
    const ScopedCasTimestampGranularity generous(kCasTimestampGranularityNs);
    CasWorkspace ws;
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    const auto began = std::chrono::steady_clock::now();
    ws.write("a.txt", "one");
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
    if (std::chrono::steady_clock::now() - began > std::chrono::seconds(1)) {
        GTEST_SKIP() << "the write and the capture did not fall within one second";
    }
    // Written in the same second as the capture: its entry is left out, so a change that
    // kept every field of its identity could not be missed.
    const auto root = ConfinedWorkspaceDir::open(fs::canonical(ws.root()).string());
    ASSERT_TRUE(root);
    EXPECT_FALSE(load_identity_cache(store.cas_root(), root->root_id()).contains("a.txt"));
    ws.write("a.txt", "two");
    ReadCounter counter;
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 2)), "ok");
    EXPECT_EQ(counter.reads(), 1);
    EXPECT_EQ(store.snapshots().back().files.at("a.txt").sha256, sha("two"));
}

TEST(CasIdentityCacheRule, SettledMeansMoreThanTheGranularityBeforeTheStart) {
    const std::int64_t start = 1'700'000'000 * kSecond + 500'000'000;
    constexpr std::int64_t kLocal = 10'000'000; // a disk file system's step
    struct Case {
        std::int64_t ctime_ns;
        std::int64_t granularity_ns;
        bool settled;
    };
    const std::vector<Case> cases = {
        {start - 3 * kSecond, kCasTimestampGranularityNs, true},
        {start - kCasTimestampGranularityNs - 1, kCasTimestampGranularityNs, true},
        {start - kCasTimestampGranularityNs, kCasTimestampGranularityNs, false},
        {start - kSecond, kCasTimestampGranularityNs, false},
        {start, kCasTimestampGranularityNs, false},
        {start + 5 * kSecond, kCasTimestampGranularityNs, false},
        {0, kCasTimestampGranularityNs, true},
        {start - kSecond, kLocal, true},
        {start - kLocal - 1, kLocal, true},
        {start - kLocal, kLocal, false},
        {start - kLocal / 2, kLocal, false},
        {start + 1, kLocal, false},
        {start + 3 * kSecond, kLocal, false},
    };
    for (const Case& c : cases) {
        FileIdentity id;
        id.ctime_sec = c.ctime_ns / kSecond;
        id.ctime_nsec = c.ctime_ns % kSecond;
        EXPECT_EQ(cas_identity_settled(id, start, c.granularity_ns), c.settled) << c.ctime_ns << " " << c.granularity_ns;
    }
}

// Linux's own file systems stamp times from the kernel clock and get a step of milliseconds;
// one whose times are not known to (here the process file system) keeps the generous step.
TEST(CasIdentityCacheRule, TheStepDependsOnTheFileSystem) {
    EXPECT_EQ(cas_timestamp_granularity_ns(fs::path("/proc")), kCasTimestampGranularityNs);
    EXPECT_EQ(cas_timestamp_granularity_ns(fs::path("/no/such/folder")), kCasTimestampGranularityNs);
    if (fs::is_directory("/dev/shm")) {
        const std::int64_t shm = cas_timestamp_granularity_ns(fs::path("/dev/shm"));
        EXPECT_GE(shm, 10'000'000);
        EXPECT_LT(shm, kCasTimestampGranularityNs);
    }
    const ScopedCasTimestampGranularity forced(kSecond / 2);
    EXPECT_EQ(cas_timestamp_granularity_ns(fs::path("/proc")), kSecond / 2);
}

TEST_F(IdentityCacheFixture, ADamagedOrForeignCacheIsIgnoredAndRebuilt) {
    ws.write("a.txt", "alpha");
    ws.write("b.txt", "beta");
    capture(1);
    const std::string good = read_file(cache_path());
    ASSERT_FALSE(good.empty());
    const std::string other_version = [&] {
        std::string bytes = good;
        bytes[8] = 9; // the version follows the eight bytes of the magic
        return bytes;
    }();
    const std::string wrong_digest = [&] {
        std::string text = good;
        const auto at = text.find(sha("alpha"));
        text.replace(at, 64, std::string(64, 'G'));
        return text;
    }();
    const std::vector<std::string> damaged = {
        "", "not a cache", good.substr(0, good.size() / 2), good + "x", other_version, wrong_digest,
        R"({"version":1,"root":[1,2],"files":[]})",
    };
    std::uint64_t turn = 2;
    for (const std::string& text : damaged) {
        write_file(cache_path(), text);
        EXPECT_TRUE(cache().empty()) << text;
        EXPECT_EQ(reads_of_capture(turn++), 2) << text;
        EXPECT_EQ(recorded("a.txt"), sha("alpha"));
        EXPECT_EQ(recorded("b.txt"), sha("beta"));
        EXPECT_EQ(cache().size(), 2u) << "rebuilt after " << text;
    }
    // A link in its place is not followed.
    fs::remove(cache_path());
    write_file(ws.home() / "elsewhere.json", good);
    fs::create_symlink(ws.home() / "elsewhere.json", cache_path());
    EXPECT_TRUE(cache().empty());
}

// A cache file laid out field by field as the writer lays it out, so that a test can damage
// any one field and nothing else. The first row of the table below checks that, undamaged, it
// is byte for byte what the writer makes.
struct CacheFileImage {
    struct Record {
        std::string path;
        FileIdentity identity;
        std::string sha256;
        std::optional<std::uint32_t> path_length; // the path's own when not set
    };
    std::string magic = "DZIDCACH";
    std::uint64_t version = kCasIdentityCacheVersion;
    ConfinedRootId root;
    std::vector<Record> records;
    std::optional<std::uint64_t> count;      // the records' when not set
    std::optional<std::uint64_t> path_bytes; // the paths' when not set
    std::string after_the_end;

    template <class T>
    static void put(std::string& out, T value) {
        for (std::size_t i = 0; i < sizeof value; ++i) {
            out.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
        }
    }
    std::string bytes() const {
        std::string paths;
        for (const Record& r : records) paths += r.path;
        std::string out = magic;
        put(out, version);
        put(out, root.dev);
        put(out, root.ino);
        put(out, count.value_or(records.size()));
        put(out, path_bytes.value_or(paths.size()));
        for (const Record& r : records) {
            const FileIdentity& id = r.identity;
            put(out, id.size);
            put(out, id.mtime_sec);
            put(out, id.mtime_nsec);
            put(out, id.dev);
            put(out, id.mode);
            put(out, r.path_length.value_or(static_cast<std::uint32_t>(r.path.size())));
            put(out, id.nlink);
            put(out, id.ino);
            put(out, id.ctime_sec);
            put(out, id.ctime_nsec);
            out += r.sha256;
        }
        return out + paths + after_the_end;
    }
};

std::vector<std::tuple<std::string, FileIdentity, std::string>> identity_cache_entries_of(const CasIdentityCache& cache) {
    std::vector<std::tuple<std::string, FileIdentity, std::string>> out;
    for (const CasIdentityCacheEntry& e : cache.entries()) out.emplace_back(e.rel_path, e.identity, e.sha256);
    return out;
}

// Only a file exactly as the writer makes it, for this root, is taken; any damage to any field,
// or anything the writer never makes (paths out of order or twice, an empty path, one that is
// not UTF-8 by itself), gives no entries at all.
TEST(CasIdentityCacheFile, OnlyWhatTheWriterMakesIsTaken) {
    const dz::testing::TempDir store;
    const ConfinedRootId root{65024, 6275075};
    const FileIdentity plain{5219, 1798496122, 116356618, 65024, 33188, 1, 6275079, 1798496122, 116356618};
    // Times before 1970 are negative.
    const FileIdentity old{0, -86400, 5, 65024, 33188, 2, 6275080, -1, 999999999};
    const std::string digest_a(64, 'a');
    const std::string digest_b = sha("beta");
    const std::vector<CasIdentityCacheRecord> records = {
        {"pkg/a b.cc", &plain, digest_a},
        {"pkg/\xc3\xa9t\xc3\xa9.txt", &old, digest_b},
    };
    ASSERT_TRUE(save_identity_cache(store.path(), root, records).has_value());
    const std::string written = read_file(store.path() / std::string(kCasIdentityCacheFileName));
    const CacheFileImage good = [&] {
        CacheFileImage image;
        image.root = root;
        image.records = {{"pkg/a b.cc", plain, digest_a, {}}, {"pkg/\xc3\xa9t\xc3\xa9.txt", old, digest_b, {}}};
        return image;
    }();
    const auto damaged = [&](auto change) {
        CacheFileImage image = good;
        change(image);
        return image.bytes();
    };
    using Image = CacheFileImage;
    struct Row {
        std::string name;
        std::string bytes;
        bool taken;
    };
    const std::vector<Row> rows = {
        {"as the writer makes it", good.bytes(), true},
        {"empty", "", false},
        {"an earlier version's text", R"({"version":1,"root":[65024,6275075],"files":[]})", false},
        {"another magic", damaged([](Image& i) { i.magic[0] = 'X'; }), false},
        {"another version", damaged([](Image& i) { i.version = 1; }), false},
        {"another root folder", damaged([](Image& i) { i.root.ino += 1; }), false},
        {"another root device", damaged([](Image& i) { i.root.dev += 1; }), false},
        {"cut within the header", good.bytes().substr(0, 20), false},
        {"cut short", good.bytes().substr(0, good.bytes().size() - 1), false},
        {"a byte after the end", good.bytes() + "x", false},
        {"a record more than there are", damaged([](Image& i) { i.count = 3; }), false},
        {"a record less than there are", damaged([](Image& i) { i.count = 1; }), false},
        {"a count past any file", damaged([](Image& i) { i.count = UINT64_MAX / 2; }), false},
        {"paths longer than the rest", damaged([](Image& i) { i.path_bytes = 100; }), false},
        {"a path running past the end", damaged([](Image& i) { i.records[1].path_length = 200; }), false},
        {"path bytes no record takes",
         damaged([](Image& i) { i.records[1].path_length = static_cast<std::uint32_t>(i.records[1].path.size() - 1); }),
         false},
        {"an empty path", damaged([&](Image& i) { i.records.insert(i.records.begin(), Image::Record{"", plain, digest_a, {}}); }),
         false},
        {"a path that is not UTF-8", damaged([](Image& i) { i.records[1].path = "pkg/\xff.txt"; }), false},
        // Each path's bytes are valid only together with the other's.
        {"a character split between two paths",
         damaged([](Image& i) {
             i.records[0].path = "pkg/a\xc3";
             i.records[1].path = "\xa9t\xc3\xa9.txt";
         }),
         false},
        {"a path with a NUL", damaged([](Image& i) { i.records[1].path = std::string("pkg/b\0x", 7); }), false},
        {"an upper-case digest", damaged([](Image& i) { i.records[1].sha256[63] = 'A'; }), false},
        {"a digest that is not hex", damaged([](Image& i) { i.records[0].sha256 = std::string(64, 'G'); }), false},
        {"paths out of order", damaged([](Image& i) { std::swap(i.records[0], i.records[1]); }), false},
        {"a path twice", damaged([](Image& i) { i.records[1].path = i.records[0].path; }), false},
    };
    EXPECT_EQ(good.bytes(), written);
    const auto reference = CasIdentityCache::parse(written, root);
    ASSERT_TRUE(reference.has_value());
    ASSERT_EQ(reference->size(), 2u);
    const auto* found = reference->find("pkg/\xc3\xa9t\xc3\xa9.txt");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->identity, old);
    EXPECT_EQ(found->sha256, digest_b);
    EXPECT_EQ(reference->find("pkg/a b.cc")->identity, plain);
    for (const Row& row : rows) {
        const auto parsed = CasIdentityCache::parse(row.bytes, root);
        EXPECT_EQ(parsed.has_value(), row.taken) << row.name;
        if (parsed) {
            EXPECT_EQ(identity_cache_entries_of(*parsed), identity_cache_entries_of(*reference)) << row.name;
        }
        write_file(store.path() / std::string(kCasIdentityCacheFileName), row.bytes);
        EXPECT_EQ(load_identity_cache(store.path(), root).size(), row.taken ? 2u : 0u) << row.name;
    }
}

// Paths that needed escapes in text, characters of every UTF-8 length, long paths, and fields
// at the ends of their types come back exactly, in path order whatever order they were given.
TEST(CasIdentityCacheFile, OddPathsAndFieldsComeBackExactlyInPathOrder) {
    const dz::testing::TempDir store;
    const ConfinedRootId root{-1, UINT64_MAX};
    const FileIdentity widest{UINT64_MAX, INT64_MAX, 999'999'999, UINT64_MAX, UINT32_MAX,
                              UINT64_MAX, UINT64_MAX, INT64_MIN, -999'999'999};
    const FileIdentity zero{};
    const std::vector<std::string> paths = {
        "quote\"back\\slash",
        "tab\tnew\nline\rcarriage",
        std::string("\x01\x1f\x7f controls"),
        "z/\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", // é, €, an emoji
        "\xe4\xb8\xad\xe6\x96\x87/\xd0\xb8\xd0\xbc\xd1\x8f.txt",
        std::string(4000, 'd') + "/" + std::string(250, 'f'),
        "a",
        "a b/c,d[e]{f}:g",
    };
    std::vector<std::string> digests;
    std::vector<CasIdentityCacheRecord> records;
    for (std::size_t i = 0; i < paths.size(); ++i) digests.push_back(sha(paths[i]));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        records.push_back({paths[i], i % 2 == 0 ? &widest : &zero, digests[i]});
    }
    ASSERT_TRUE(save_identity_cache(store.path(), root, records).has_value());
    const CasIdentityCache cache = load_identity_cache(store.path(), root);

    std::vector<std::tuple<std::string, FileIdentity, std::string>> expected;
    for (const CasIdentityCacheRecord& r : records) expected.emplace_back(r.rel_path, *r.identity, r.sha256);
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    EXPECT_EQ(identity_cache_entries_of(cache), expected);
    for (const std::string& path : paths) EXPECT_TRUE(cache.contains(path)) << path;
}

// The text cache of an earlier version is not read, and the next write or clear removes it so
// that none is left behind; temporary files of either name's interrupted writes are known.
TEST(CasIdentityCacheFile, AnEarlierVersionsTextCacheIsIgnoredAndRemoved) {
    const dz::testing::TempDir store;
    const ConfinedRootId root{65024, 6275075};
    const fs::path text = store.path() / "identity-cache.json";
    const std::string digest = sha("alpha");
    const std::string old_text =
        R"({"version":1,"root":[65024,6275075],"files":[["a.txt",5,1,2,65024,33188,1,9,1,2,")" + digest + "\"]]}";
    write_file(text, old_text);
    EXPECT_TRUE(load_identity_cache(store.path(), root).empty());

    const FileIdentity id{5, 1, 2, 65024, 33188, 1, 9, 1, 2};
    ASSERT_TRUE(save_identity_cache(store.path(), root, {{"a.txt", &id, digest}}).has_value());
    EXPECT_FALSE(fs::exists(text));
    EXPECT_EQ(load_identity_cache(store.path(), root).size(), 1u);

    write_file(text, old_text);
    clear_identity_cache(store.path());
    EXPECT_FALSE(fs::exists(text));
    EXPECT_FALSE(fs::exists(store.path() / std::string(kCasIdentityCacheFileName)));

    const std::string name(kCasIdentityCacheFileName);
    for (const std::string& temp : {name + ".tmp.12.0", std::string("identity-cache.json.tmp.12.0")}) {
        EXPECT_TRUE(is_identity_cache_temp(temp)) << temp;
    }
    for (const std::string& other : {name, name + ".tmp.", std::string("identity-cache.json"), std::string("x.tmp.1")}) {
        EXPECT_FALSE(is_identity_cache_temp(other)) << other;
    }
}

// A lookup keeps its cursor right whatever was asked before: in the walk's order with files the
// cache lacks in between, the same path twice, a step back, a cursor of another cache or past
// the end.
TEST(CasIdentityCacheFile, LookupsFromAnyCursorFindExactlyTheEntriesThere) {
    const ConfinedRootId root{65024, 6275075};
    const FileIdentity id{5, 1, 2, 65024, 33188, 1, 9, 1, 2};
    const std::vector<std::string> paths = {"a", "b/c", "b/d", "e", "f/g/h"};
    std::vector<std::string> digests;
    std::vector<CasIdentityCacheRecord> records;
    for (const std::string& path : paths) digests.push_back(sha(path));
    for (std::size_t i = 0; i < paths.size(); ++i) records.push_back({paths[i], &id, digests[i]});
    const dz::testing::TempDir store;
    ASSERT_TRUE(save_identity_cache(store.path(), root, records).has_value());
    const CasIdentityCache cache = load_identity_cache(store.path(), root);
    ASSERT_EQ(cache.size(), paths.size());

    struct Row {
        const char* what;
        std::size_t cursor;                 // where the cursor stands before the lookups
        std::vector<const char*> asked;     // in this order
    };
    const std::vector<Row> rows = {
        {"the walk's order", 0, {"a", "b/c", "b/d", "e", "f/g/h"}},
        {"files the cache lacks in between", 0, {"0", "a", "aa", "b", "b/d", "c", "f", "f/g/h", "z"}},
        {"the same path twice", 0, {"b/c", "b/c", "e", "e"}},
        {"a step back", 0, {"e", "b/d", "a", "f/g/h", "b/c"}},
        {"a cursor of a longer cache", 4, {"a", "b/d", "z"}},
        {"a cursor past the end", 99, {"f/g/h", "a", "e"}},
        {"a cursor at the end", 5, {"f/g/h", "b/c"}},
    };
    for (const Row& row : rows) {
        std::size_t cursor = row.cursor;
        for (const char* rel : row.asked) {
            const auto at = std::find(paths.begin(), paths.end(), rel);
            const CasIdentityCacheEntry* found = cache.find(rel, cursor);
            if (at == paths.end()) {
                EXPECT_EQ(found, nullptr) << row.what << ": " << rel;
                continue;
            }
            ASSERT_NE(found, nullptr) << row.what << ": " << rel;
            EXPECT_EQ(found->rel_path, rel) << row.what;
            EXPECT_EQ(found->sha256, digests[static_cast<std::size_t>(at - paths.begin())]) << row.what << ": " << rel;
            EXPECT_EQ(cursor, static_cast<std::size_t>(at - paths.begin()) + 1) << row.what << ": " << rel;
        }
    }
}

// A cache of a large workspace (its memory spans more than one huge page) holds every entry
// exactly and finds each in the walk's order; damage to its last record, far past the first
// pages, still makes the whole file unusable, and a cache moved from is empty.
TEST(CasIdentityCacheFile, ALargeCacheHoldsEveryEntryAndItsLastRecordIsChecked) {
    constexpr std::size_t kFiles = 16'000;
    const ConfinedRootId root{65024, 6275075};
    std::vector<std::string> paths;
    std::vector<std::string> digests;
    std::vector<FileIdentity> identities;
    for (std::size_t i = 0; i < kFiles; ++i) {
        paths.push_back(fmt::format("pkg_{:02}/mod_{:03}/file_{:05}.cc", i / 1000, i / 40, i));
        digests.push_back(fmt::format("{:064x}", i * 2654435761u));
        identities.push_back(FileIdentity{i, 1798496122, static_cast<std::int64_t>(i), 65024, 33188, 1, 6275079 + i,
                                          1798496122, static_cast<std::int64_t>(i)});
    }
    std::vector<CasIdentityCacheRecord> records;
    for (std::size_t i = 0; i < kFiles; ++i) records.push_back({paths[i], &identities[i], digests[i]});
    const dz::testing::TempDir store;
    ASSERT_TRUE(save_identity_cache(store.path(), root, records).has_value());
    const fs::path file = store.path() / std::string(kCasIdentityCacheFileName);
    // Read in one go: a character at a time, megabytes take a test's whole budget.
    std::string written(fs::file_size(file), '\0');
    ASSERT_TRUE(std::ifstream(file, std::ios::binary).read(written.data(), static_cast<std::streamsize>(written.size())));
    ASSERT_GT(written.size(), 2u * 1024 * 1024);

    CasIdentityCache cache = load_identity_cache(store.path(), root);
    ASSERT_EQ(cache.size(), kFiles);
    std::vector<std::tuple<std::string, FileIdentity, std::string>> expected;
    std::vector<std::tuple<std::string, FileIdentity, std::string>> found;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < kFiles; ++i) {
        expected.emplace_back(paths[i], identities[i], digests[i]);
        if (const CasIdentityCacheEntry* entry = cache.find(paths[i], cursor)) {
            found.emplace_back(entry->rel_path, entry->identity, entry->sha256);
        }
    }
    EXPECT_TRUE(found == expected) << found.size() << " of " << expected.size() << " found";
    const auto parsed = CasIdentityCache::parse(written, root);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(identity_cache_entries_of(*parsed) == expected);

    const CasIdentityCache moved = std::move(cache);
    EXPECT_EQ(moved.size(), kFiles);
    EXPECT_TRUE(cache.empty()); // what a move leaves behind is the point here
    EXPECT_EQ(cache.find(paths.front()), nullptr);

    // The last record's digest ends where the paths begin; the last path ends the file.
    const std::size_t last_digest_end = written.size() - (paths.size() * paths.back().size());
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"the last digest in upper case",
         [&] {
             std::string bytes = written;
             bytes[last_digest_end - 1] = 'F';
             return bytes;
         }()},
        {"a NUL in the last path",
         [&] {
             std::string bytes = written;
             bytes.back() = '\0';
             return bytes;
         }()},
        {"the last path before the one ahead of it",
         [&] {
             std::string bytes = written;
             bytes.replace(bytes.size() - paths.back().size(), 3, "aaa");
             return bytes;
         }()},
    };
    for (const auto& [what, bytes] : damaged) {
        EXPECT_FALSE(CasIdentityCache::parse(bytes, root).has_value()) << what;
        write_file(file, bytes);
        EXPECT_TRUE(load_identity_cache(store.path(), root).empty()) << what;
    }
}

// An undo or restore that is carried out keeps the cache for the files it left alone: the next
// capture reads only what it wrote. One that fails drops the cache.
TEST_F(IdentityCacheFixture, UndoAndRestoreKeepTheCacheForTheFilesTheyLeaveAlone) {
    ws.write("a.txt", "before");
    ws.write("b.txt", "kept");
    const std::string pre = capture(1);
    ws.write("a.txt", "after");
    const std::string post = capture(1);
    ASSERT_TRUE(fs::exists(cache_path()));

    ASSERT_EQ(error_of(store.undo_turn_changes(pre, post, false)), "ok");
    EXPECT_TRUE(cache().contains("b.txt"));
    EXPECT_EQ(reads_of_capture(2), 1);
    EXPECT_EQ(recorded("a.txt"), sha("before"));

    EXPECT_EQ(reads_of_capture(3), 0);
    ASSERT_EQ(error_of(store.restore_full_snapshot(post)), "ok");
    EXPECT_TRUE(cache().contains("b.txt"));
    EXPECT_EQ(reads_of_capture(4), 1);
    EXPECT_EQ(recorded("a.txt"), sha("after"));

    flip_byte_from_end(store.cas_root() / "blobs" / sha("before"), 1);
    EXPECT_NE(error_of(store.restore_full_snapshot(pre)), "ok");
    EXPECT_FALSE(fs::exists(cache_path()));
    EXPECT_EQ(reads_of_capture(5), 2);
}

// The paths whose content a look at the workspace read, from the steps it announces.
class HashedPaths {
public:
    HashedPaths()
        : hook_([this](std::string_view step) -> dz::Result<void> {
              constexpr std::string_view kPrefix = "live:hashed:";
              if (step.starts_with(kPrefix)) paths_.emplace_back(step.substr(kPrefix.size()));
              return {};
          }) {}
    std::vector<std::string> paths() const {
        std::vector<std::string> sorted = paths_;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

private:
    std::vector<std::string> paths_;
    ScopedCasStepHook hook_;
};

// Changes the file's content without moving its size or modification time: only its
// status-change time tells.
void rewrite_keeping_size_and_mtime(const fs::path& path, std::string_view content) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(static_cast<std::size_t>(before.st_size), content.size());
    write_file(path, std::string(content));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A restore plans from the cache the last capture wrote: it reads only the files whose
// identity moved since, whatever moved it, and puts back exactly the snapshot's tree.
TEST_F(IdentityCacheFixture, ARestoreReadsOnlyTheFilesWhoseIdentityMovedAndIsExact) {
    for (int i = 0; i < 40; ++i) ws.write(fmt::format("f{:02}.txt", i), fmt::format("base {}", i));
    ws.write("same_size.txt", "aaaa");
    ws.write("touched.txt", "touched");
    ws.write("became_dir", "a file");
    ws.write("moded.sh", "#!/bin/sh", 0755u);
    const std::string base = capture(1);
    const Tree base_tree = ws.tree();
    for (int i = 0; i < 5; ++i) ws.write(fmt::format("f{:02}.txt", i), fmt::format("turn {}", i));
    // The last capture writes the cache afresh, so that it knows every file.
    fs::remove(cache_path());
    capture(2);

    // After the last capture, a user changes files every way their identity can move.
    ws.write("f10.txt", "user edit");
    rewrite_keeping_size_and_mtime(ws.root() / "same_size.txt", "bbbb");
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (ws.root() / "touched.txt").c_str(), now, 0), 0);
    ws.remove("became_dir");
    ws.write("became_dir/inner.txt", "inside");
    ws.write("new.txt", "new");
    fs::create_symlink("f20.txt", ws.root() / "link.txt");

    HashedPaths hashed;
    const auto lines = store.restore_full_snapshot(base);
    ASSERT_TRUE(lines) << lines.error().rendered();
    EXPECT_EQ(hashed.paths(), (std::vector<std::string>{"became_dir/inner.txt", "f10.txt", "new.txt",
                                                        "same_size.txt", "touched.txt"}));
    std::vector<std::string> expected_lines = {"[Removed] became_dir/inner.txt", "[Removed] new.txt",
                                               "[Restored] became_dir"};
    for (int i = 0; i < 5; ++i) expected_lines.push_back(fmt::format("[Restored] f{:02}.txt", i));
    expected_lines.insert(expected_lines.end(), {"[Restored] f10.txt", "[Restored] same_size.txt"});
    EXPECT_EQ(*lines, expected_lines);
    EXPECT_EQ(ws.tree(), base_tree);
    EXPECT_TRUE(fs::is_symlink(ws.root() / "link.txt"));
}

// A write through a shared mapping to a page still dirty moves no stat field. While the file
// is not settled by the capture's rule the cache does not vouch for it, so the restore reads
// it and puts back the snapshot's content, although the cache names that very content.
TEST_F(IdentityCacheFixture, ARestoreReadsAFileTheCacheCannotVouchForYet) {
    constexpr std::size_t kPage = 4096;
    std::string content(2 * kPage, 'a');
    ws.write("mapped.bin", content);
    ws.write("other.txt", "other");
    const SharedFileMapping mapping(ws.root() / "mapped.bin", content.size());
    char* bytes = mapping.bytes();
    ASSERT_NE(bytes, nullptr);
    bytes[0] = 'x'; // the first write to the page stamps the file's times
    content[0] = 'x';
    fs::remove(cache_path());
    const std::string base = capture(1);
    ASSERT_TRUE(cache().contains("mapped.bin"));
    bytes[1] = 'y'; // the page is still dirty: nothing is stamped

    {
        const ScopedCasWritebackWindow not_yet_written_back{30 * kSecond};
        HashedPaths hashed;
        const auto lines = store.restore_full_snapshot(base);
        ASSERT_TRUE(lines) << lines.error().rendered();
        EXPECT_EQ(*lines, (std::vector<std::string>{"[Restored] mapped.bin"}));
        EXPECT_EQ(hashed.paths(), (std::vector<std::string>{"mapped.bin", "other.txt"}));
    }
    EXPECT_EQ(ws.read("mapped.bin"), content);
}

// The undo's safety capture takes the files the undo leaves alone from the cache and reads
// the ones it replaces or removes, whose only copy is then the store's.
TEST_F(IdentityCacheFixture, TheSafetyCaptureOfAnUndoReadsOnlyTheFilesTheUndoReplaces) {
    ws.write("a.txt", "before");
    ws.write("b.txt", "kept");
    ws.write("sub/c.txt", "also kept");
    const std::string pre = capture(1);
    ws.write("a.txt", "after");
    ws.write("d.txt", "new");
    const std::string post = capture(1);

    ReadCounter counter;
    ASSERT_EQ(error_of(store.undo_turn_changes(pre, post, false)), "ok");
    // Each replaced file is read again at most once, and none of those left alone: a replaced
    // file that had settled by the time the undo read it is taken as the undo read it.
    EXPECT_LE(counter.reads(), 2);
    const auto snapshots = store.snapshots();
    ASSERT_FALSE(snapshots.empty());
    const auto& safety = snapshots.back();
    EXPECT_EQ(safety.label, "pre-undo:" + post);
    EXPECT_EQ(safety.files.at("a.txt").sha256, sha("after"));
    EXPECT_EQ(safety.files.at("d.txt").sha256, sha("new"));
    EXPECT_EQ(safety.files.at("b.txt").sha256, sha("kept"));
    EXPECT_EQ(safety.files.at("sub/c.txt").sha256, sha("also kept"));
    EXPECT_EQ(ws.read("a.txt"), "before");
    EXPECT_FALSE(ws.exists("d.txt"));
}

// A file the undo replaces or removes that was settled when the undo first read it is taken
// by the safety capture as read then, once its object is found sound; one whose object is
// damaged is read again and stored anew. Either way the safety snapshot holds what the
// workspace held.
TEST_F(IdentityCacheFixture, TheSafetyCaptureOfAnUndoTakesSettledFilesAsTheUndoReadThem) {
    std::uint64_t turn = 1;
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        const std::string before = incompressible(5000, 20 + turn);
        const std::string after = incompressible(5000, 40 + turn);
        const std::string created = incompressible(5000, 60 + turn);
        ws.write("a.txt", before);
        ws.write("b.txt", "kept");
        const std::string pre = capture(turn);
        ws.write("a.txt", after);
        ws.write("d.txt", created);
        const std::string post = capture(turn++);
        wait_until_settled(ws.root() / "a.txt");
        wait_until_settled(ws.root() / "d.txt");
        const fs::path object = store.cas_root() / "blobs" / sha(after);
        if (damaged) flip_byte_from_end(object, 20);

        ReadCounter counter;
        ASSERT_EQ(error_of(store.undo_turn_changes(pre, post, false)), "ok");
        EXPECT_EQ(counter.reads(), damaged ? 1 : 0);
        EXPECT_TRUE(verify_blob_streaming(object, sha(after), after.size()));
        const auto snapshots = store.snapshots();
        ASSERT_FALSE(snapshots.empty());
        const auto& safety = snapshots.back();
        EXPECT_EQ(safety.label, "pre-undo:" + post);
        EXPECT_EQ(safety.files.at("a.txt").sha256, sha(after));
        EXPECT_EQ(safety.files.at("d.txt").sha256, sha(created));
        EXPECT_EQ(safety.files.at("b.txt").sha256, sha("kept"));
        EXPECT_EQ(ws.read("a.txt"), before);
        EXPECT_FALSE(ws.exists("d.txt"));
    }
}

// Small files are read whole; larger ones are hashed first when their size is the one known.
TEST_F(IdentityCacheFixture, TheSafetyCaptureOfAnUndoStoresAgainADamagedObjectOfAFileItReplaces) {
    std::uint64_t turn = 1;
    for (const std::size_t size : {std::size_t{5000}, std::size_t{100 * 1024}}) {
        const std::string before = incompressible(size, 7);
        const std::string after = incompressible(size, 8);
        ws.write("a.txt", before);
        ws.write("b.txt", "kept");
        const std::string pre = capture(turn);
        ws.write("a.txt", after);
        const std::string post = capture(turn++);
        const fs::path object = store.cas_root() / "blobs" / sha(after);
        flip_byte_from_end(object, 20);
        ASSERT_FALSE(verify_blob_streaming(object, sha(after), after.size())) << size;

        ASSERT_EQ(error_of(store.undo_turn_changes(pre, post, false)), "ok") << size;
        EXPECT_EQ(ws.read("a.txt"), before) << size;
        EXPECT_TRUE(verify_blob_streaming(object, sha(after), after.size())) << size;
    }
}

// A file the turn created has no copy but its object once the undo removes it: the safety
// capture stores it again when that object is damaged, so "pre-undo" brings it back whole.
TEST_F(IdentityCacheFixture, AFileTheUndoRemovesWithADamagedObjectIsRestorableFromPreUndo) {
    std::uint64_t turn = 1;
    for (const std::size_t size : {std::size_t{5000}, std::size_t{100 * 1024}}) {
        const std::string created = incompressible(size, 9 + turn);
        ws.write("a.txt", "kept");
        const std::string pre = capture(turn);
        ws.write("c.txt", created);
        const std::string post = capture(turn);
        // One capture more, as after the next prompt: the created file is settled in the cache.
        capture(turn++);
        const fs::path object = store.cas_root() / "blobs" / sha(created);
        flip_byte_from_end(object, 20);
        ASSERT_FALSE(verify_blob_streaming(object, sha(created), created.size())) << size;

        ASSERT_EQ(error_of(store.undo_turn_changes(pre, post, false)), "ok") << size;
        ASSERT_FALSE(ws.exists("c.txt")) << size;
        const auto snapshots = store.snapshots();
        const auto safety = std::find_if(snapshots.rbegin(), snapshots.rend(), [&](const auto& m) {
            return m.label == "pre-undo:" + post;
        });
        ASSERT_NE(safety, snapshots.rend()) << size;
        ASSERT_EQ(error_of(store.restore_full_snapshot(safety->id)), "ok") << size;
        EXPECT_EQ(ws.read("c.txt"), created) << size;
        ws.remove("c.txt");
    }
}

TEST_F(IdentityCacheFixture, ADamagedObjectOfACachedFileIsStillCaughtBeforeARestoreUsesIt) {
    const std::string content = incompressible(5000, 7);
    ws.write("a.txt", content);
    const std::string pre = capture(1);
    ws.write("a.txt", "turn edit");
    const std::string post = capture(1);
    flip_byte_from_end(store.cas_root() / "blobs" / sha(content), 20);
    ASSERT_FALSE(verify_blob_streaming(store.cas_root() / "blobs" / sha(content), sha(content), content.size()));

    const Tree edited = ws.tree();
    const std::string undo_error = error_of(store.undo_turn_changes(pre, post, false));
    EXPECT_TRUE(undo_error.starts_with("CAS blob '" + sha(content) + "' invalid/missing for 'a.txt'")) << undo_error;
    EXPECT_EQ(ws.tree(), edited);

    // A file read again with that content replaces the damaged object.
    ws.write("b.txt", content);
    capture(2);
    EXPECT_TRUE(verify_blob_streaming(store.cas_root() / "blobs" / sha(content), sha(content), content.size()));
}

// A settled file the cache vouches for, whose object was damaged after it was stored: the
// capture before the turn does not name the damaged object but stores the file again, so
// the turn that deletes the file is undone with its content. Damage found in a later store
// (a fresh process) is caught the same way, and a sound object is not read again.
TEST_F(IdentityCacheFixture, ADamagedObjectOfASettledFileIsStoredAgainBeforeTheTurnNeedsIt) {
    for (const bool fresh_process : {false, true}) {
        SCOPED_TRACE(fresh_process ? "fresh process" : "same process");
        const std::string content = incompressible(5000, fresh_process ? 8 : 9);
        ws.write("kept.txt", content);
        ws.write("other.txt", fresh_process ? "other 2" : "other 1");
        capture(1);
        const fs::path object = store.cas_root() / "blobs" / sha(content);
        flip_byte_from_end(object, 20);
        ASSERT_FALSE(verify_blob_streaming(object, sha(content), content.size()));
        if (fresh_process) store = WorkspaceSnapshotCas::open(ws.root());

        ReadCounter counter;
        const std::string pre = capture(2);
        EXPECT_EQ(counter.reads(), 1) << "only the file whose object was damaged is read";
        EXPECT_TRUE(verify_blob_streaming(object, sha(content), content.size()));
        ws.remove("kept.txt");
        const std::string post = capture(2);
        const auto undone = store.undo_turn_changes(pre, post, false);
        ASSERT_TRUE(undone) << undone.error().rendered();
        EXPECT_EQ(ws.read("kept.txt"), content);
        EXPECT_EQ(reads_of_capture(3), 1) << "the restored file, unsettled, and nothing else";
    }
}

TEST_F(IdentityCacheFixture, AnObjectGoneFromTheStoreMakesTheFileReadAgain) {
    ws.write("a.txt", "alpha");
    capture(1);
    fs::remove(store.cas_root() / "blobs" / sha("alpha"));
    EXPECT_EQ(reads_of_capture(2), 1);
    EXPECT_TRUE(fs::exists(store.cas_root() / "blobs" / sha("alpha")));
}

// The process keeps the objects it listed while their folder stays settled and unchanged; an
// object removed afterwards (by another process, here by hand) changes the folder, so the
// next capture lists it again and stores the file anew instead of naming a missing object.
TEST_F(IdentityCacheFixture, AnObjectGoneAfterASettledListingIsStillNoticed) {
    ws.write("a.txt", "alpha");
    ws.write("b.txt", "beta");
    capture(1);
    // Wait, on the real clock, until the objects folder counts as settled.
    const fs::path blobs = store.cas_root() / "blobs";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        struct stat st {};
        ASSERT_EQ(::lstat(blobs.c_str(), &st), 0);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::int64_t changed = std::max(st.st_mtim.tv_sec * kSecond + st.st_mtim.tv_nsec,
                                              st.st_ctim.tv_sec * kSecond + st.st_ctim.tv_nsec);
        if (changed + kCasTimestampGranularityNs + kSecond / 10 < now.tv_sec * kSecond + now.tv_nsec) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(reads_of_capture(2), 0); // lists the settled folder and keeps the listing
    EXPECT_EQ(reads_of_capture(3), 0); // takes the kept listing
    fs::remove(blobs / sha("alpha"));
    EXPECT_EQ(reads_of_capture(4), 1);
    EXPECT_TRUE(fs::exists(blobs / sha("alpha")));
    EXPECT_EQ(recorded("a.txt"), sha("alpha"));
}

} // namespace
