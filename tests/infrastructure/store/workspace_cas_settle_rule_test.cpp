// ctest-labels: s09
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/fs_support/durable_file_io.hpp"
#include "infrastructure/store/shared_writable_mappings.hpp"
#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_codec.hpp"
#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "infrastructure/store/workspace_cas_settle_rule.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "plumbing/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;
using dz::plumbing::UniqueFd;
using dz::testing::TempDir;

namespace settle_rule_tests {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::size_t kPage = 4096;

// The file systems a workspace is tried on: the system temporary folder's (a disk here) and
// the shared memory one (tmpfs), which never writes a page back.
struct Place {
    const char* name;
    fs::path parent;
};

std::vector<Place> places() {
    std::vector<Place> out{{"temporary folder", fs::temp_directory_path()}};
    struct statfs shm {};
    if (::statfs("/dev/shm", &shm) == 0 && static_cast<std::uint64_t>(shm.f_type) == 0x01021994 &&
        ::access("/dev/shm", W_OK) == 0) {
        out.push_back({"tmpfs", "/dev/shm"});
    }
    return out;
}

MappedFileKey key_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return MappedFileKey{static_cast<std::uint64_t>(st.st_dev),
                         static_cast<std::uint64_t>(st.st_ino)};
}

// A shared mapping of a whole file, writable, dropped with the object unless dropped before.
class SharedMapping {
public:
    SharedMapping(const fs::path& path, std::size_t size, int prot = PROT_READ | PROT_WRITE,
                  int flags = MAP_SHARED)
        : size_(size) {
        const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        EXPECT_TRUE(fd) << path;
        if (!fd) return;
        void* mapped = ::mmap(nullptr, size, prot, flags, fd.get(), 0);
        EXPECT_NE(mapped, MAP_FAILED) << path;
        if (mapped != MAP_FAILED) bytes_ = static_cast<char*>(mapped);
    }
    ~SharedMapping() { drop(); }
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    char* bytes() const { return bytes_; }
    void drop() {
        if (bytes_ != nullptr) ::munmap(bytes_, size_);
        bytes_ = nullptr;
    }

private:
    std::size_t size_;
    char* bytes_ = nullptr;
};

TEST(SharedMappingsParse, TakesSharedFileMappingsFromTheKernelsLines) {
    struct Row {
        const char* line;
        bool parses;
        std::optional<MappedFileKey> found;
    };
    const Row rows[] = {
        {"7f00-7f10 rw-s 00000000 fe:01 1234                       /work/a.bin", true,
         MappedFileKey{makedev(0xfe, 0x01), 1234}},
        {"7f00-7f10 r--s 00001000 08:11 99 /work/read only.bin", true,
         MappedFileKey{makedev(0x08, 0x11), 99}},
        {"7f00-7f10 rw-p 00000000 fe:01 1234 /usr/lib/libc.so.6", true, std::nullopt},
        {"7f00-7f10 rw-s 00000000 00:01 0 /dev/zero (deleted)", true, std::nullopt},
        {"7f00-7f10 rw-p 00000000 00:00 0 ", true, std::nullopt},
        {"7f00-7f10 rw-s 00000000 103:2 77", true, MappedFileKey{makedev(0x103, 0x2), 77}},
        {"7f00-7f10 rw-s 00000000 fe01 77 /x", false, std::nullopt},
        {"7f00-7f10 rw-s 00000000 fe:01 x7 /x", false, std::nullopt},
        {"7f00-7f10 rws 00000000 fe:01 7 /x", false, std::nullopt},
        {"", true, std::nullopt},
    };
    for (const Row& row : rows) {
        std::vector<MappedFileKey> out;
        EXPECT_EQ(parse_shared_mappings(row.line, out), row.parses) << row.line;
        if (!row.parses) continue;
        ASSERT_EQ(out.size(), row.found ? 1u : 0u) << row.line;
        if (row.found) {
            EXPECT_EQ(out[0], *row.found) << row.line;
        }
    }
    std::vector<MappedFileKey> out;
    EXPECT_TRUE(parse_shared_mappings(
        "1-2 rw-s 0 fe:01 5 /a\n3-4 r--p 0 fe:01 6 /b\n5-6 rw-s 0 fe:01 7 /c\n", out));
    EXPECT_EQ(out,
              (std::vector<MappedFileKey>{{makedev(0xfe, 0x01), 5}, {makedev(0xfe, 0x01), 7}}));
}

// This process's own mappings, as the scan of every process and a lease on the file see them.
TEST(SharedMappingsScan, FindsASharedMappingWhileItLivesAndAWriterByALease) {
    for (const Place& place : places()) {
        SCOPED_TRACE(place.name);
        TempDir dir(place.parent);
        const fs::path path = dir.path() / "mapped.bin";
        write_file(path, std::string(2 * kPage, 'a'));
        const MappedFileKey key = key_of(path);
        const auto lease_says = [&] {
            const UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            EXPECT_TRUE(reader);
            return reader ? open_for_writing_anywhere(reader.get()) : std::nullopt;
        };
        EXPECT_FALSE(scan_shared_mappings().maps(key));
        EXPECT_EQ(lease_says(), std::optional<bool>(false));
        {
            SharedMapping shared(path, 2 * kPage);
            ASSERT_NE(shared.bytes(), nullptr);
            shared.bytes()[1] = 'x';
            // The descriptor the mapping was made from is closed: the mapping holds the file.
            EXPECT_TRUE(scan_shared_mappings().maps(key));
            EXPECT_EQ(lease_says(), std::optional<bool>(true));
        }
        EXPECT_FALSE(scan_shared_mappings().maps(key));
        EXPECT_EQ(lease_says(), std::optional<bool>(false));
        {
            SharedMapping read_only(path, 2 * kPage, PROT_READ);
            ASSERT_NE(read_only.bytes(), nullptr);
            EXPECT_TRUE(scan_shared_mappings().maps(key))
                << "a shared mapping that may be made writable again";
        }
        {
            SharedMapping private_copy(path, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE);
            ASSERT_NE(private_copy.bytes(), nullptr);
            private_copy.bytes()[1] = 'y';
            EXPECT_FALSE(scan_shared_mappings().maps(key))
                << "a private copy never reaches the file";
        }
        {
            const UniqueFd writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_TRUE(writer);
            EXPECT_EQ(lease_says(), std::optional<bool>(true));
        }
    }
}

// Counts the files a capture reads (every ingest announces itself once).
class ReadCounter {
public:
    ReadCounter() : hook_([this] { ++reads_; }) {}
    int reads() const { return reads_; }

private:
    int reads_ = 0;
    ScopedCasIngestSourceHook hook_;
};

struct Case {
    Place place;
    CasWritersRoute route;
    std::string name() const {
        return fmt::format("{} by {}", place.name,
                           route == CasWritersRoute::Maps ? "maps" : "leases");
    }
};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const Place& place : places()) {
        for (const CasWritersRoute route : {CasWritersRoute::Maps, CasWritersRoute::Leases})
            out.push_back({place, route});
    }
    return out;
}

// A workspace whose files were written seconds ago, well inside a long writeback window, and
// whose captures ask who could write them however few wait for the window.
class FreshTree {
public:
    explicit FreshTree(const Case& c)
        : ws(CasPlaces{fs::temp_directory_path(), c.place.parent}),
          store(WorkspaceSnapshotCas::open(ws.root())), route(c.route) {}

    std::string capture(std::uint64_t turn) {
        auto id = store.capture_snapshot("pre-turn", turn);
        EXPECT_TRUE(id) << id.error().rendered();
        return id.value_or("");
    }
    int reads_of_capture(std::uint64_t turn) {
        ReadCounter counter;
        capture(turn);
        return counter.reads();
    }
    std::string recorded(const std::string& rel) const {
        return store.snapshots().back().files.at(rel).sha256;
    }

    CasWorkspace ws;
    WorkspaceSnapshotCas store;
    ScopedCasCaptureClockShift later{10 * kSecond};
    ScopedCasWritebackWindow not_written_back{600 * kSecond};
    ScopedCasWritersAskedFrom asked{1};
    ScopedCasWritersRoute route;
};

// What a capture meets right after a clone: files changed moments ago that nothing maps or
// holds open are vouched for by the next capture, not read again until the window passes.
TEST(CasSettleRuleCapture, FilesJustWrittenThatNothingCanWriteUnseenAreNotReadAgain) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name());
        FreshTree tree(c);
        for (int i = 0; i < 5; ++i)
            tree.ws.write(fmt::format("src/f{}.txt", i), fmt::format("file {}", i));
        EXPECT_EQ(tree.reads_of_capture(1), 5);
        EXPECT_EQ(tree.reads_of_capture(1), 0);
        tree.ws.write("src/f2.txt", "changed");
        EXPECT_EQ(tree.reads_of_capture(2), 1);
        EXPECT_EQ(tree.recorded("src/f2.txt"), sha("changed"));
        // Enough new files to have the cache written again: it keeps what it vouched for.
        for (int i = 0; i < 40; ++i)
            tree.ws.write(fmt::format("new/g{}.txt", i), fmt::format("new {}", i));
        // The changed file is read again too: one miss was not worth writing the cache for.
        EXPECT_EQ(tree.reads_of_capture(3), 41);
        EXPECT_EQ(tree.reads_of_capture(4), 0);
    }
}

// A second write to a page still dirty in a shared mapping moves no stat field: while the
// mapping lives, every capture reads the file again, and the files beside it are still
// vouched for.
TEST(CasSettleRuleCapture, ASecondWriteThroughAKeptSharedMappingIsSeenByEveryCapture) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name());
        FreshTree tree(c);
        std::string content(2 * kPage, 'a');
        tree.ws.write("mapped.bin", content);
        tree.ws.write("beside.txt", "beside");
        SharedMapping shared(tree.ws.root() / "mapped.bin", content.size());
        ASSERT_NE(shared.bytes(), nullptr);
        for (std::uint64_t turn = 1; turn <= 3; ++turn) {
            // Another byte of the same page each time: only the first write faults.
            shared.bytes()[turn] = 'x';
            content[turn] = 'x';
            const int reads = tree.reads_of_capture(turn);
            EXPECT_EQ(tree.recorded("mapped.bin"), sha(content)) << turn;
            EXPECT_EQ(reads, turn == 1 ? 2 : 1) << turn;
        }
    }
}

// A mapping that was written before the capture, written again right after the capture read
// the file and dropped before the capture ends: the last write moved no stat field and no
// process maps the file any more, yet the next capture reads it again.
TEST(CasSettleRuleCapture, AWriteThroughAMappingDroppedRightAfterTheCaptureReadIsSeen) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name());
        FreshTree tree(c);
        std::string content(2 * kPage, 'a');
        tree.ws.write("mapped.bin", content);
        SharedMapping shared(tree.ws.root() / "mapped.bin", content.size());
        ASSERT_NE(shared.bytes(), nullptr);
        shared.bytes()[1] = 'x';
        content[1] = 'x';
        const std::string read_by_first = content;
        bool dropped = false;
        {
            const ScopedCasStepHook after_reads([&](std::string_view step) -> dz::Result<void> {
                if (step == "capture:staged" && !dropped) {
                    shared.bytes()[2] = 'y';
                    shared.drop();
                    dropped = true;
                }
                return {};
            });
            tree.capture(1);
        }
        ASSERT_TRUE(dropped);
        content[2] = 'y';
        EXPECT_EQ(tree.recorded("mapped.bin"), sha(read_by_first));
        EXPECT_EQ(tree.reads_of_capture(2), 1);
        EXPECT_EQ(tree.recorded("mapped.bin"), sha(content));
        // Unmapped and unchanged since it was read: from now on vouched for.
        EXPECT_EQ(tree.reads_of_capture(3), 0);
    }
}

// An entry written once nobody could write the file unseen vouches for it with no look: a
// mapping made afterwards stamps the file at its first write, and while it lives every capture
// reads the file again.
TEST(CasSettleRuleCapture, AMappingMadeAfterTheEntryWasWrittenIsSeenFromItsFirstWrite) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name());
        FreshTree tree(c);
        std::string content(2 * kPage, 'a');
        tree.ws.write("mapped.bin", content);
        EXPECT_EQ(tree.reads_of_capture(1), 1);
        EXPECT_EQ(tree.reads_of_capture(1), 0);
        SharedMapping shared(tree.ws.root() / "mapped.bin", content.size());
        ASSERT_NE(shared.bytes(), nullptr);
        for (std::uint64_t turn = 2; turn <= 4; ++turn) {
            shared.bytes()[turn] = 'x';
            content[turn] = 'x';
            EXPECT_EQ(tree.reads_of_capture(turn), 1) << turn;
            EXPECT_EQ(tree.recorded("mapped.bin"), sha(content)) << turn;
        }
        shared.drop();
        EXPECT_EQ(tree.reads_of_capture(5), 1);
        EXPECT_EQ(tree.reads_of_capture(6), 0);
        EXPECT_EQ(tree.recorded("mapped.bin"), sha(content));
    }
}

// The rule a capture starts from, before it has asked anything: the window, as before.
TEST(CasSettleRuleCapture, WithoutAskingAFileWaitsForTheWindow) {
    const ScopedCasWritebackWindow window(600 * kSecond);
    const ScopedCasTimestampGranularity step(kSecond);
    TempDir dir;
    const UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root);
    constexpr std::int64_t kStart = 1'000'000 * kSecond;
    const CasSettleRule rule(kStart, root.get());
    EXPECT_FALSE(rule.looked());
    FileIdentity id;
    id.ctime_sec = id.mtime_sec = (kStart - 10 * kSecond) / kSecond;
    EXPECT_FALSE(rule.settled(id));
    id.ctime_sec = id.mtime_sec = (kStart - 700 * kSecond) / kSecond;
    EXPECT_TRUE(rule.settled(id));
}

} // namespace settle_rule_tests
