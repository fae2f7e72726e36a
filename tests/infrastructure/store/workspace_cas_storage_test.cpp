// ctest-labels: s09
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/store/workspace_cas_storage.hpp"
#include "plumbing/sha256.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using dz::domain::types::CasFileEntry;
using dz::domain::types::CasSnapshotManifest;

namespace {

using dz::testing::error_of;
using dz::testing::wait_until;

// A root without a slot entry comes back as a default-constructed state, so polling lambdas can
// read the counters without testing for presence. The price is that "no entry" and "idle entry"
// look alike here; a test that must tell them apart calls inspect() directly.
CasProcessLockTable::SlotState slot_state(const fs::path& root) {
    return CasProcessLockTable::instance().inspect(root).value_or(CasProcessLockTable::SlotState{});
}

TEST(CasStoreLock, FirstAcquisitionCreatesTheRootAndAPrivateLockFile) {
    dz::testing::TempDir dir;
    // None of the three directories exists yet, so the acquisition has to create the parents as
    // well as the root itself.
    const fs::path root = dir / "a/b/store";
    {
        auto guard = acquire_cas_lock(root);
        ASSERT_TRUE(guard.has_value()) << guard.error().rendered();
        struct stat st {};
        // lstat does not follow a final symlink, so a link standing in for the lock file would
        // fail the S_ISREG check below instead of passing on its target's type.
        ASSERT_EQ(::lstat((root / ".cas.lock").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask 07777 keeps the setuid, setgid and sticky bits too, so equality with 0600 rules
        // those out along with group and other access.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_TRUE(slot_state(root).writer);
    }
    // The guard died with the block above, and inspect() must now report nothing at all.
    // slot_state() would hide the difference. A released entry may still be counted by
    // entry_count() until a sweep, which the sweep test below depends on.
    EXPECT_FALSE(CasProcessLockTable::instance().inspect(root).has_value());
    auto shared = acquire_cas_shared_lock(root);
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(slot_state(root).readers, 1u);
}

TEST(CasStoreLock, LockDescriptorIsCloseOnExec) {
    dz::testing::TempDir dir;
    auto guard = acquire_cas_lock(dir / "store");
    ASSERT_TRUE(guard.has_value());
    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path(), ec);
        // The listing also holds unrelated descriptors, including the one the iterator itself
        // uses, and an entry may not resolve. The error_code overload turns that into a skip
        // rather than an exception, and only links ending in the lock file's name are checked.
        if (ec || target.filename() != ".cas.lock") continue;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ++found;
    }
    // Exactly one match is required: zero would mean the loop checked nothing, and two would mean
    // that another lock descriptor is still open in this process.
    EXPECT_EQ(found, 1);
}

TEST(CasStoreLock, LinkedRootLinkedOrSpecialLockFileIsRefusedAndTheSlotIsFreedAgain) {
    dz::testing::TempDir dir;
    const fs::path real = dir / "real";
    fs::create_directory(real);
    fs::create_symlink(real, dir / "linked");
    // The link points to an existing, usable directory, so following it would succeed. The message
    // has to name the link as the caller passed it, not its target.
    EXPECT_EQ(error_of(acquire_cas_lock(dir / "linked")),
              "Refusing symlink inside CAS root: '" + (dir / "linked").string() + "'");
    EXPECT_EQ(error_of(acquire_cas_shared_lock(dir / "linked")),
              "Refusing symlink inside CAS root: '" + (dir / "linked").string() + "'");

    const fs::path lock = real / ".cas.lock";
    dir.write("elsewhere", "");
    // The link's target is an ordinary empty file that could be opened and locked, so only a check
    // for the link itself can produce this refusal.
    fs::create_symlink(dir / "elsewhere", lock);
    EXPECT_EQ(error_of(acquire_cas_lock(real)), "Refusing symlink inside CAS root: '" + lock.string() + "'");
    EXPECT_EQ(error_of(acquire_cas_shared_lock(real)), "Refusing symlink inside CAS root: '" + lock.string() + "'");
    fs::remove(lock);

    // Opening a FIFO for only reading or only writing normally blocks until the other end is
    // opened, and nobody opens it here. That both calls return at all is therefore part of what is
    // tested, besides the message.
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    EXPECT_EQ(error_of(acquire_cas_lock(real)), "Failed opening CAS lock '" + lock.string() + "': not a regular file");
    EXPECT_EQ(error_of(acquire_cas_shared_lock(real)),
              "Failed opening CAS shared lock '" + lock.string() + "': not a regular file");
    fs::remove(lock);

    fs::create_directory(lock);
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // The system's reason after the colon is left open.
    EXPECT_EQ(error_of(acquire_cas_lock(real)).rfind("Failed opening CAS lock '" + lock.string() + "': ", 0), 0u);
    fs::remove(lock);

    // Every refusal gave the slot back, so this thread can take the lock again.
    auto again = acquire_cas_lock(real);
    ASSERT_TRUE(again.has_value()) << again.error().rendered();
}

TEST(CasStoreLock, RootBelowAFileCannotBeCreated) {
    dz::testing::TempDir dir;
    dir.write("file", "x");
    const std::string err = error_of(acquire_cas_lock(dir / "file/store"));
    EXPECT_EQ(err.rfind("Failed creating CAS root '" + (dir / "file/store").string() + "': ", 0), 0u) << err;
    // On Linux, error 20 is ENOTDIR: the path component "file" exists but is a regular file, so
    // nothing can be created below it.
    EXPECT_NE(err.find("(os error 20)"), std::string::npos) << err;
}

TEST(CasStoreLock, LinkedParentAndRealPathShareOneSlot) {
    dz::testing::TempDir dir;
    fs::create_directories(dir / "real/store");
    fs::create_symlink(dir / "real", dir / "alias");
    // Here the link is a parent of the root, not the root itself, and is accepted, unlike in the
    // refusal test above. The lock is taken through the alias with a trailing slash and then
    // looked up by the real path, so both spellings must lead to the same slot; otherwise two
    // threads could each believe they hold the store.
    auto guard = acquire_cas_lock(dir / "alias/store/");
    ASSERT_TRUE(guard.has_value());
    EXPECT_TRUE(slot_state(dir / "real/store").writer);
    EXPECT_EQ(cas_lock_key(dir / "alias//store/"), cas_lock_key(dir / "real/store"));
}

TEST(CasStoreLock, WaitingWriterHoldsBackNewReaders) {
    dz::testing::TempDir dir;
    const fs::path root = dir / "store";
    std::mutex events_mutex;
    std::vector<std::string> events;
    auto record = [&](std::string e) {
        std::lock_guard lock(events_mutex);
        events.push_back(std::move(e));
    };

    // The guards sit in optionals so that each can be released at a chosen moment with reset()
    // instead of at the end of the scope.
    std::optional<CasSharedLockGuard> first(*acquire_cas_shared_lock(root));
    std::optional<CasSharedLockGuard> second(*acquire_cas_shared_lock(root));
    EXPECT_EQ(slot_state(root).readers, 2u);

    // Both readers still hold the lock, so this thread blocks in the acquisition. Its guard lives
    // until the lambda returns, which means "writer out" is recorded while the lock is still held
    // and no reader may get in between the two events.
    std::thread writer([&] {
        auto g = acquire_cas_lock(root);
        record("writer in");
        record("writer out");
    });
    // A failed wait is reported; the test goes on so that the threads are still joined.
    wait_until([&] { return slot_state(root).waiting_writers == 1; });
    // Started only after the writer is seen waiting. Begun earlier, this reader could simply join
    // the two existing ones and record its event first.
    std::thread late_reader([&] {
        auto g = acquire_cas_shared_lock(root);
        record("late reader in");
    });
    wait_until([&] { return slot_state(root).waiting_readers == 1; });

    // One of two readers leaves, so the count drops from 2 to 1 and the writer must keep waiting.
    // The late reader would be compatible with the remaining reader; an empty event list shows
    // that it is the queued writer that holds it back.
    first.reset();
    EXPECT_EQ(slot_state(root).readers, 1u);
    {
        std::lock_guard lock(events_mutex);
        EXPECT_TRUE(events.empty());
    }
    second.reset();
    writer.join();
    late_reader.join();
    // Both threads are joined by now, so the vector can be read without the mutex. The order shows
    // the writer going first once the last reader left, and the late reader only after it.
    EXPECT_EQ(events, (std::vector<std::string>{"writer in", "writer out", "late reader in"}));
}

// True once /proc/locks shows a process blocked on the lock file's inode.
bool someone_waits_on(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    // A lock line identifies its file as major:minor:inode followed by a space. The colon and the
    // space anchor the number at both ends: for inode 123 the needle is ":123 ", which matches
    // neither 1234 nor 9123.
    const std::string needle = ":" + std::to_string(inode) + " ";
    while (std::getline(locks, line)) {
        // The kernel marks a blocked request with "->"; a line without it describes a lock already
        // held, which must not count as waiting.
        if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos) return true;
    }
    return false;
}

TEST(CasStoreLock, SharedAcquisitionWaitsForAnotherProcessHoldingTheExclusiveLock) {
    dz::testing::TempDir dir;
    const fs::path root = dir / "store";
    const fs::path events = dir / "events";
    { auto warm = acquire_cas_lock(root); } // creates .cas.lock
    struct stat st {};
    // The inode is taken before the fork so that the child has it in its own copy of st and can
    // look for the parent's blocked request.
    ASSERT_EQ(::stat((root / ".cas.lock").c_str(), &st), 0);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // A second process is needed because threads of one process already meet in the in-memory slot
    // table. After the fork each side has its own copy of that table, so only the lock file can
    // make the parent wait.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // The exit code tells the parent which step failed: 2 for the lock, 3 for the ready byte,
        // 4 for the event file. The child leaves through _exit so that it does not run the test
        // framework's remaining code or exit handlers a second time.
        int code = 0;
        {
            auto guard = acquire_cas_lock(root);
            if (!guard) ::_exit(2);
            // The byte is sent only once the exclusive lock is held, so the parent cannot try for
            // the shared lock too early and win it.
            if (::write(ready[1], "L", 1) != 1) ::_exit(3);
            // Release only once the parent is blocked on the lock (or after a generous
            // bound, so a broken lock fails the order check instead of hanging).
            for (int i = 0; i < 4000 && !someone_waits_on(st.st_ino); ++i) ::usleep(2500);
            // Reached when the parent is blocked, or after 4000 sleeps of 2.5 ms, about 10
            // seconds. "R" is appended while the guard is still alive; the lock is released only
            // at the end of this block, so a parent that really waited can write only after it.
            const int fd = ::open(events.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::write(fd, "R", 1) != 1) code = 4;
            ::close(fd);
        }
        ::_exit(code);
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child reports that it holds the lock. Since the parent has closed its own
    // write end, a child that exits early makes the read return 0 and the assertion fail, instead
    // of leaving the test hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    {
        auto shared = acquire_cas_shared_lock(root);
        ASSERT_TRUE(shared.has_value()) << shared.error().rendered();
        // The temporary stream is flushed and closed at the end of this statement, while the
        // shared lock is still held.
        std::ofstream(events, std::ios::app) << "A";
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(events);
    std::stringstream ss;
    ss << in.rdbuf();
    // Had the shared lock been granted while the child held the exclusive one, "A" would have been
    // appended first.
    EXPECT_EQ(ss.str(), "RA");
}

TEST(CasStoreLock, DeadEntriesAreSweptOnceTheTableHoldsMoreThan64) {
    dz::testing::TempDir dir;
    auto& table = CasProcessLockTable::instance();
    // Other tests in this process may have left dead entries behind, so fill the table with
    // released locks until it sweeps: that must happen only past 64 entries and leave just
    // the live one.
    std::size_t previous = table.entry_count();
    bool swept = false;
    for (int i = 0; i < 200 && !swept; ++i) {
        // The returned guard is a temporary that dies within this statement, so each round adds a
        // root whose lock is already released when the entries are counted.
        ASSERT_TRUE(acquire_cas_lock(dir / ("store" + std::to_string(i))).has_value());
        const std::size_t now = table.entry_count();
        // Every round uses a new root, so without a sweep the count grows by exactly one. Anything
        // lower means entries were dropped: with 65 before and 1 after, 1 < 66 ends the loop. If
        // no sweep comes within 200 rounds, the check after the loop fails.
        if (now < previous + 1) {
            swept = true;
            EXPECT_GT(previous, 64u);
            EXPECT_EQ(now, 1u);
        }
        previous = now;
    }
    EXPECT_TRUE(swept);
}

// ---- Snapshot manifests ------------------------------------------------------------------

const std::string kSha(64, 'a');

// Builds the manifest in memory only, so the validator can be tested without a store. Each file
// gets size 1, and the map sorts the paths whatever order the caller lists them in.
CasSnapshotManifest manifest_with(std::string id, std::map<std::string, std::string> files = {}) {
    CasSnapshotManifest m;
    m.id = std::move(id);
    m.label = "pre-turn";
    for (auto& [rel, sha] : files) m.files[rel] = CasFileEntry{sha, 1};
    return m;
}

TEST(CasManifestValidation, IdsThatCouldNameAPathAreRefused) {
    for (const std::string& id : std::vector<std::string>{"", "   ", "\u3000\t", "a/b", "a\\b", std::string("a\0b", 3),
                                                          "a..b", "..", "snap.."}) {
        EXPECT_EQ(error_of(validate_snapshot_manifest(manifest_with(id))),
                  "CAS_MANIFEST_INVALID: unsafe snapshot id '" + id + "'")
            << id;
    }
    // The counterparts that must stay valid: a single dot, blanks around or inside a name that has
    // other characters, and non-ASCII letters.
    for (const std::string& id : std::vector<std::string>{"snap_3_44136fa3", " snap 1 ", "a.b", "é"}) {
        EXPECT_EQ(error_of(validate_snapshot_manifest(manifest_with(id))), "ok") << id;
    }
}

TEST(CasManifestValidation, FileKeysAndDigestsAreCheckedInKeyOrder) {
    struct Case {
        std::map<std::string, std::string> files;
        std::string expected;
    };
    const std::string comp = "CAS_CONFINEMENT_INVALID_PATH: unsafe component in ";
    const std::string rel = "CAS_CONFINEMENT_INVALID_PATH: unsafe relative path ";
    // The expected text of a bad path nests two messages, the manifest error and the confinement
    // error that caused it. In the seventh case "b" has a bad digest and is listed first, but
    // "a/../c" sorts before it in the map, so the path error is the one reported. The ninth and
    // last case shows that a leading dot in a component is allowed.
    const Case cases[] = {
        {{{"a/../b", kSha}}, "CAS_MANIFEST_INVALID: unsafe rel_path 'a/../b': " + comp + "'a/../b'"},
        {{{"/abs", kSha}}, "CAS_MANIFEST_INVALID: unsafe rel_path '/abs': " + rel + "'/abs'"},
        {{{"a//b", kSha}}, "CAS_MANIFEST_INVALID: unsafe rel_path 'a//b': " + comp + "'a//b'"},
        {{{"", kSha}}, "CAS_MANIFEST_INVALID: unsafe rel_path '': " + rel + "''"},
        {{{"f", std::string(64, 'A')}}, "CAS_MANIFEST_INVALID: unsafe sha256 '" + std::string(64, 'A') + "' for 'f'"},
        {{{"f", std::string(63, 'a')}}, "CAS_MANIFEST_INVALID: unsafe sha256 '" + std::string(63, 'a') + "' for 'f'"},
        {{{"b", "x"}, {"a/../c", kSha}}, "CAS_MANIFEST_INVALID: unsafe rel_path 'a/../c': " + comp + "'a/../c'"},
        {{{".hidden/ok", kSha}, {"z", "bad"}}, "CAS_MANIFEST_INVALID: unsafe sha256 'bad' for 'z'"},
        {{{".hidden/ok", kSha}, {"dir/f.txt", std::string("0123456789abcdef") + std::string(48, '0')}}, "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(validate_snapshot_manifest(manifest_with("snap_1", c.files))), c.expected);
    }
}

// A file map entry's text as the compact writer lays it out, from the texts of its parts.
std::string file_map_entry_text(std::string_view path, std::string_view digest, std::string_view size) {
    // Doubled braces are fmt's escape for literal ones. The parts go in exactly as given, with no
    // JSON escaping, and the size is text rather than a number, so callers can build broken
    // entries such as a raw newline in the path or a size of "01".
    return fmt::format(R"("{}":{{"sha256":"{}","size":{}}})", path, digest, size);
}

std::vector<std::string> scanned_names(std::string_view text) {
    const auto keys = scan_file_map_objects(text);
    // A refused text becomes the single name "refused", which keeps it apart from an empty map,
    // whose result is an empty list.
    if (!keys) return {"refused"};
    std::vector<std::string> names;
    for (const CasObjectKey& key : *keys) names.push_back(cas_object_name(key));
    return names;
}

// Retention takes a stored map's objects from its text without building the map: each
// entry's key, in path order, whatever its path holds as the writer escapes it and wherever
// that falls in the path.
TEST(CasFileMapScan, KeysOfAWrittenMapComeBackInPathOrder) {
    // Besides the empty and the one-entry map, the third mixes what the writer has to escape or
    // pass through: quotes, backslashes, control bytes, multi-byte UTF-8, a stray 0xff and an
    // embedded NUL. The sizes include both extremes, 0 and UINT64_MAX.
    std::vector<dz::domain::types::CasFileMap> maps = {
        {},
        {{"a", {dz::plumbing::sha256_hex("a"), 1}}},
        {{"quote \" and back\\slash\\", {kSha, 0}},
         {"\x01\t\n\x1f\x7f", {dz::plumbing::sha256_hex("c"), UINT64_MAX}},
         {"caf\xc3\xa9/\xe6\x97\xa5 \xf0\x9f\x98\x80 \xff", {dz::plumbing::sha256_hex("u"), 12}},
         {std::string("nul\0", 4), {dz::plumbing::sha256_hex("n"), 3}}},
    };
    dz::domain::types::CasFileMap placed;
    for (std::size_t length = 1; length <= 40; ++length) {
        placed.emplace(std::string(length, 'p'), CasFileEntry{dz::plumbing::sha256_hex(std::to_string(length)), length});
        // Puts one special character at each position of paths of 1 to 40 characters, cycling
        // through quote, backslash, 0x01 and newline. Length 3 with at = 1 gives q\q3. The length
        // is appended, so digits always follow the special character. Together with the plain 'p'
        // paths this makes 40 + 820 = 860 entries.
        for (std::size_t at = 0; at < length; ++at) {
            std::string path(length, 'q');
            path[at] = "\"\\\x01\n"[at % 4];
            path += std::to_string(length);
            placed.emplace(path, CasFileEntry{dz::plumbing::sha256_hex(path), at});
        }
    }
    maps.push_back(std::move(placed));
    for (const auto& files : maps) {
        std::vector<std::string> expected;
        // Iterating the map yields its paths in sorted order, so the digests collected here also
        // fix the order the scan must return.
        for (const auto& [path, entry] : files) expected.push_back(entry.sha256);
        EXPECT_EQ(scanned_names(dz::domain::types::file_map_compact_text(files)), expected) << files.size();
    }
}

// Anything but a map's compact text is refused whole: every cut of one, raw control bytes, a
// digest that is not an object name, a size not in its shortest digits, anything around.
TEST(CasFileMapScan, TextsNotOfACompactMapAreRefused) {
    const std::string entry = file_map_entry_text("a", kSha, "7");
    // The path holds an escaped quote, which must not end the string, and the size is 2^64 - 1,
    // the largest value 64 bits can hold. Both must be accepted, so the refusals below cannot come
    // from these features.
    const std::string other = file_map_entry_text("b\\\"c", kSha, "18446744073709551615");
    const std::string whole = "{" + entry + "," + other + "}";
    EXPECT_EQ(scanned_names(whole), (std::vector<std::string>{kSha, kSha}));
    EXPECT_EQ(scanned_names("{" + file_map_entry_text("z", kSha, "0") + "}"), std::vector<std::string>{kSha});
    std::vector<std::string> refused;
    // Starts with the empty string and ends one byte short of the whole, so each proper prefix is
    // tried.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) refused.push_back(whole.substr(0, cut));
    std::string upper = kSha;
    upper[40] = 'C';
    const std::vector<std::string> entries = {
        file_map_entry_text("a\x01z", kSha, "1"),
        file_map_entry_text("line\nbreak", kSha, "1"),
        file_map_entry_text(std::string("nul\0", 4), kSha, "1"),
        file_map_entry_text("a", upper, "1"),
        file_map_entry_text("a", kSha.substr(1), "1"),
        file_map_entry_text("a", kSha + "0", "1"),
        file_map_entry_text("a", "", "1"),
        file_map_entry_text("a", kSha, "01"),
        file_map_entry_text("a", kSha, "00"),
        file_map_entry_text("a", kSha, ""),
        file_map_entry_text("a", kSha, "-1"),
        file_map_entry_text("a", kSha, "1.0"),
        file_map_entry_text("a", kSha, "123456789012345678901"),
        // The backslash takes the quote after it: the path runs on into the rest.
        file_map_entry_text("a\\", kSha, "1"),
        R"("a":{"sha256":")" + kSha + R"(","size":1,"x":1})",
        R"("a": {"sha256":")" + kSha + R"(","size":1})",
        R"("a":{"size":1,"sha256":")" + kSha + R"("})",
        entry + ",",
        entry + entry,
    };
    // The braces are added here, so an entry ending in a comma becomes a map with a trailing
    // comma, and two entries in a row become a map with the separator missing.
    for (const std::string& e : entries) refused.push_back("{" + e + "}");
    for (const char* text : {"", "}", "{}}", "{} ", " {}", "[]", "{\"", "{\"a\\"}) refused.push_back(text);
    refused.push_back(whole + " ");
    refused.push_back(whole + "}");
    for (const std::string& text : refused) EXPECT_EQ(scanned_names(text), std::vector<std::string>{"refused"}) << text;
}

class CasManifestLoading : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(manifests); }

    // The extra text is inserted right after the files object, so it must bring its own leading
    // comma, as in ,"extra":1. The id is not escaped, which lets a test place an invalid byte in
    // it.
    static std::string text(const std::string& id, std::uint64_t turn, std::uint64_t ts,
                            const std::string& extra = "") {
        return fmt::format(
            R"({{"id":"{}","label":"l","turn_number":{},"timestamp_ms":{},"files":{{"a.txt":{{"sha256":"{}","size":3}}}}{}}})",
            id, turn, ts, kSha, extra);
    }

    void put(const std::string& name, const std::string& content) { store.write("manifests/" + name, content); }
    void put_index(const std::string& content) { store.write(std::string(kCasManifestIndexFileName), content); }
    static std::string read_text(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // This is a real listing with its side effects: where no usable index exists, it reads the
    // manifests and writes one. Several tests call it first for just that reason, so that their
    // next listing starts from an index.
    std::vector<std::string> loaded_ids() {
        std::vector<std::string> ids;
        for (const auto& m : load_manifests_with_paths(store.path())) ids.push_back(m.id);
        return ids;
    }

    dz::testing::TempDir store;
    // Initialized from store, so it has to stay declared after it.
    fs::path manifests = store / "manifests";
};

TEST_F(CasManifestLoading, OnlyWellFormedSafeManifestFilesAreLoaded) {
    // The number in front of each file name is only a label; the listing is ordered by timestamp.
    // Nearly every entry carries its own id, so a wrongly accepted file shows up by name in the
    // comparison below, while the link would appear as a second "good".
    put("1_good.json", text("good", 1, 10));
    put("2_extra.json", text("extra", 1, 20, R"(,"future":[1,2])"));
    put(".tmp_3_temp.json", text("temp", 1, 30));
    put("4_upper.JSON", text("upper", 1, 40));
    fs::create_directory(manifests / "5_dir.json");
    fs::create_symlink(manifests / "1_good.json", manifests / "6_link.json");
    put("7_nolabel.json", R"({"id":"nolabel","turn_number":1,"timestamp_ms":70,"files":{}})");
    put("8_sizestring.json",
        fmt::format(
            R"({{"id":"s","label":"l","turn_number":1,"timestamp_ms":80,"files":{{"a":{{"sha256":"{}","size":"3"}}}}}})",
            kSha));
    put("9_repeated.json", R"({"id":"r","id":"r2","label":"l","turn_number":1,"timestamp_ms":90,"files":{}})");
    put("10_trailing.json", text("trailing", 1, 100) + " {}");
    put("11_unsafe.json", text("../evil", 1, 110));
    put("12_badutf8.json", text("bad\xff", 1, 120));
    put(std::string("13_\xff.json"), text("badname", 1, 130));
    ASSERT_EQ(::mkfifo((manifests / "14_fifo.json").c_str(), 0600), 0);
    put(".json", text("shortname", 1, 140));
    // Whitespace after the object is tolerated, in contrast to the second JSON value that follows
    // the object in 10_trailing.json.
    put("15_spaces.json", text("spaced", 1, 150) + " \n\t");

    const auto loaded = load_manifests_with_paths(store.path());
    std::vector<std::string> ids;
    for (const auto& m : loaded) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"good", "extra", "spaced"}));
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(loaded[0].path, manifests / "1_good.json");
    EXPECT_EQ(loaded[0].body().value()->files.at("a.txt"), (CasFileEntry{kSha, 3}));
}

TEST_F(CasManifestLoading, ListingTakesIndexedHeadersAndReadsAFileMapOnlyWhenAsked) {
    put("1_a.json", text("a", 1, 10));
    put("2_b.json", text("b", 2, 20));
    const fs::path index = store / std::string(kCasManifestIndexFileName);
    // With no index yet, this first listing has to read both files, and it leaves behind the index
    // whose mode is checked next.
    ASSERT_EQ(loaded_ids(), (std::vector<std::string>{"a", "b"}));
    struct stat st {};
    ASSERT_EQ(::lstat(index.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto listed = load_manifests_with_paths(store.path());
    ASSERT_EQ(listed.size(), 2u);
    // This listing was answered from the index: the label and turn number are there, but the file
    // itself is read only when body() is called below.
    EXPECT_FALSE(listed[0].body_loaded());
    EXPECT_EQ(listed[1].label, "l");
    EXPECT_EQ(listed[1].turn_number, 2u);
    EXPECT_EQ(listed[1].body().value()->files.at("a.txt"), (CasFileEntry{kSha, 3}));
    EXPECT_TRUE(listed[1].body_loaded());
    // A copy of the listing shares what was read.
    const auto copy = listed;
    EXPECT_TRUE(copy[1].body_loaded());
}

TEST_F(CasManifestLoading, AnIndexThatNoLongerDescribesTheFilesIsNotBelieved) {
    put("1_a.json", text("a", 1, 10));
    put("2_b.json", text("b", 2, 20));
    const fs::path index = store / std::string(kCasManifestIndexFileName);
    ASSERT_EQ(loaded_ids().size(), 2u);
    const std::string good = read_text(index);
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> ids;
        // True when the listing is expected to replace the index with a good one. Only the link
        // case turns it off, because there nothing may be written.
        bool rebuilt = true;
    };
    const std::vector<Case> cases = {
        // The same name, another content: the file's identity moved.
        {"file rewritten in place", [&] { put("1_a.json", text("zz", 1, 10)); }, {"zz", "b"}},
        {"file removed", [&] { fs::remove(manifests / "2_b.json"); }, {"a"}},
        {"file added", [&] { put("3_c.json", text("c", 3, 30)); }, {"a", "b", "c"}},
        {"index damaged", [&] { put_index(good.substr(0, good.size() / 2)); }, {"a", "b"}},
        {"index of another version",
         [&] {
             // Replaces everything up to the first comma, which relies on the version being the
             // first member. The rest stays byte for byte the same, so only the number can make
             // the index unacceptable.
             put_index("{\"version\":" + std::to_string(kCasManifestIndexVersion + 1) +
                       good.substr(good.find(',')));
         }, {"a", "b"}},
        {"index entry for another file", [&] {
             // The header of "b" under the name of "a": the identity it records is not a's.
             std::string swapped = good;
             // The swap goes through a third name; renaming one entry directly to the other would
             // leave two equal names, and the next search could hit the wrong one. All the names
             // are 8 characters long, which is why each replacement has that length.
             const auto a = swapped.find("1_a.json");
             swapped.replace(a, 8, "2_x.json");
             const auto b = swapped.find("2_b.json");
             swapped.replace(b, 8, "1_a.json");
             swapped.replace(swapped.find("2_x.json"), 8, "2_b.json");
             put_index(swapped);
         }, {"a", "b"}},
        // Never read or written through: the store's paths refuse links.
        {"index is a link", [&] {
             fs::remove(index);
             fs::create_symlink(manifests / "1_a.json", index);
         }, {"a", "b"}, false},
    };
    for (const Case& c : cases) {
        // Each case starts from fresh manifests and no index. Removing the index deletes the link
        // itself where there is one, not the file it points to, and the listing a few lines below
        // writes a new index before the change is applied.
        fs::remove_all(manifests);
        fs::remove(index);
        fs::create_directories(manifests);
        put("1_a.json", text("a", 1, 10));
        put("2_b.json", text("b", 2, 20));
        ASSERT_EQ(loaded_ids().size(), 2u) << c.name;
        c.change();
        const auto listed = load_manifests_with_paths(store.path());
        std::vector<std::string> ids;
        for (const auto& m : listed) {
            ids.push_back(m.id);
            // Whatever the listing names, the file holds.
            auto body = m.body();
            ASSERT_TRUE(body) << c.name << ": " << body.error().rendered();
            EXPECT_EQ((*body)->id, m.id) << c.name;
        }
        EXPECT_EQ(ids, c.ids) << c.name;
        // Rebuilt: the next listing reads no file again.
        for (const auto& m : load_manifests_with_paths(store.path())) {
            // With a rebuilt index the second listing leaves the bodies unread. While the index is
            // a link it can be neither used nor replaced, so each listing reads the files and the
            // bodies are already loaded.
            EXPECT_EQ(m.body_loaded(), !c.rebuilt) << c.name;
        }
        EXPECT_EQ(fs::is_symlink(index), !c.rebuilt) << c.name;
    }
}

TEST_F(CasManifestLoading, AFileMapChangedAfterTheListingIsRefusedNotTaken) {
    put("1_a.json", text("a", 1, 10));
    ASSERT_EQ(loaded_ids().size(), 1u);
    const auto listed = load_manifests_with_paths(store.path());
    ASSERT_EQ(listed.size(), 1u);
    // Id, turn and timestamp stay the same and only an unrelated member is added. Comparing
    // headers would notice nothing, so the refusal has to come from the file no longer being the
    // one that was listed.
    put("1_a.json", text("a", 1, 10, R"(,"extra":1)"));
    EXPECT_TRUE(error_of(listed[0].body()).starts_with("CAS_MANIFEST_UNREADABLE: snapshot manifest '"))
        << error_of(listed[0].body());
}

// A listing holds no file map once its users are done with it: the next use reads it again,
// as checked as the first time, and a manifest gone in between is refused, never taken as a
// snapshot of no files.
TEST_F(CasManifestLoading, AFileMapIsLetGoAfterUseAndReadAgainOrRefused) {
    put("1_a.json", text("a", 1, 10));
    const auto listed = load_manifests_with_paths(store.path());
    ASSERT_EQ(listed.size(), 1u);
    // A weak pointer watches the map without keeping it alive, so its expiry shows that the
    // listing holds no strong reference of its own.
    std::weak_ptr<const dz::domain::types::CasFileMap> used;
    {
        const auto files = listed[0].files();
        ASSERT_TRUE(files) << files.error().rendered();
        used = *files;
        EXPECT_EQ(listed[0].files().value().get(), files->get()) << "shared while in use";
    }
    EXPECT_TRUE(used.expired());
    // Still true although the map has just been freed: the flag says that the body has been read,
    // not that its file map is in memory.
    EXPECT_TRUE(listed[0].body_loaded());
    const auto copy = listed;
    // The map from this call is released at the end of the statement, so the calls after the
    // removal cannot be answered from memory and have to go back to the file.
    EXPECT_EQ(copy[0].files().value()->at("a.txt"), (CasFileEntry{kSha, 3}));

    fs::remove(manifests / "1_a.json");
    EXPECT_EQ(listed[0].file_count().value(), 1u) << "the count is kept without the map";
    EXPECT_TRUE(error_of(listed[0].files()).starts_with("CAS_MANIFEST_UNREADABLE: ")) << error_of(listed[0].files());
    EXPECT_TRUE(error_of(copy[0].copy_body()).starts_with("CAS_MANIFEST_UNREADABLE: "));
}

TEST_F(CasManifestLoading, OrderIsTimestampThenTurnThenId) {
    put("a.json", text("b", 2, 100));
    put("b.json", text("a", 2, 100));
    put("c.json", text("z", 1, 100));
    put("d.json", text("y", 9, 50));
    // "y" comes first with timestamp 50 despite its turn 9. The other three share timestamp 100,
    // so turn 1 puts "z" next, and the two with turn 2 are settled by id. The file names sort
    // differently, so directory order cannot produce this result.
    EXPECT_EQ(loaded_ids(), (std::vector<std::string>{"y", "z", "a", "b"}));
}

TEST_F(CasManifestLoading, MissingOrLinkedFoldersGiveNothing) {
    put("a.json", text("a", 1, 1));
    // The link leads to a store that does hold a manifest, so following it would give a non-empty
    // listing.
    fs::create_symlink(store.path(), store / "linked-root");
    EXPECT_TRUE(load_manifests_with_paths(store / "linked-root").empty());
    EXPECT_TRUE(load_manifests_with_paths(store / "nowhere").empty());

    dz::testing::TempDir other;
    fs::create_symlink(manifests, other / "manifests");
    EXPECT_TRUE(load_manifests_with_paths(other.path()).empty());

    dz::testing::TempDir file_root;
    file_root.write("manifests", "a file where the folder belongs");
    EXPECT_TRUE(load_manifests_with_paths(file_root.path()).empty());
    // The control: the same store reached by its real path still lists its manifest, so the empty
    // results above come from how the folders were reached and not from their content.
    EXPECT_EQ(loaded_ids(), std::vector<std::string>{"a"});
}

} // namespace
