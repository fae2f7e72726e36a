// ctest-labels: s17
// Reading a project folder's dates: what counts, what is skipped, the entry limit, unreadable
// entries, and scans that complete on the main queue or are cancelled.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/launcher/ProjectActivityReader.hpp"

namespace {

using namespace vaveviv::core;
using namespace std::chrono_literals;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;

// Checks how a project folder's dates are read, first by direct calls to read() and then through
// scans that deliver on a main queue. The fixture builds a small tree, dates everything in it
// 1000, and lets a test raise chosen entries, so the newest date reported shows which entries
// counted. Stopping, the entry limit, the time budget and a failing lookup are then forced one by
// one. This budget is large enough that it does not decide the outcome in tests of other limits.
constexpr double kGenerousSeconds = 600;

WallClock::time_point epochSeconds(std::int64_t seconds) {
    return WallClock::time_point{} + std::chrono::seconds(seconds);
}

// Sets the modification time of `path` itself (a link is not followed).
void touch(const std::string& path, std::int64_t seconds) {
    // The two values are the access and modification times. Whole seconds let the tests compare
    // dates exactly.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Never asks the reader to stop. With the default empty function for the lookup, the reader falls
// back on its own.
ProjectActivity readActivity(const std::string& folder,
                             int limit = ProjectActivityReader::kEntryLimit,
                             const ProjectActivityReader::EntryStat& stat = {}) {
    return ProjectActivityReader::read(folder, limit, kGenerousSeconds, [] { return false; }, stat);
}

// A project whose every entry is dated 1000, except what a test sets later.
struct Tree : ::testing::Test {
    TempFolder temp;
    // Built from temp, which must therefore be declared first. The folder itself does not exist
    // until a test adds something to it.
    std::string root = temp / "project";

    void file(const std::string& relative) { writeFile(root + "/" + relative, "x"); }
    void directory(const std::string& relative) {
        std::filesystem::create_directories(root + "/" + relative);
    }
    // Call this after the whole tree is built and before raising single dates: creating an entry
    // updates its parent folder's modification time, and this overwrites all earlier dates.
    void age() {
        // The iterator does not enter linked directories by default, so the files behind a link
        // keep their own dates.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            touch(entry.path(), 1000);
        }
        // The iterator visits what is inside the root but not the root itself.
        touch(root, 1000);
    }
};

TEST_F(Tree, AMissingFolderOrAFileGivesNoDatesAndIncomplete) {
    writeFile(temp / "plain", "x");
    for (const auto& path : {temp / "missing", temp / "plain"}) {
        const auto activity = readActivity(path);
        // The incomplete flag tells a folder that could not be read from one that was read in
        // full.
        EXPECT_EQ(activity, (ProjectActivity{std::nullopt, std::nullopt, true})) << path;
    }
}

TEST_F(Tree, TheNewestDateOutsideSkippedDirectoriesCounts) {
    struct Row {
        const char* newer; // the one entry dated 5000
        std::int64_t expected;
    };
    const std::vector<Row> rows = {
        {"src/main.c", 5000},
        {"node_modules/dep/index.js", 2000},
        {".git/HEAD", 2000},
        {"build/out.o", 2000},
        {"__pycache__/m.pyc", 2000},
        {"Build/out.o", 5000},        // names match case-sensitively
        {"docs/build", 5000},         // a file named build counts
        {"deep/a/b/c/d/e/f.txt", 5000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.newer);
        // The tree is rebuilt for each row, so a date raised for one row cannot affect the next.
        std::filesystem::remove_all(root);
        for (const auto* path : {"src/main.c", "node_modules/dep/index.js", ".git/HEAD",
                                 "build/out.o", "__pycache__/m.pyc", "Build/out.o", "docs/build",
                                 "deep/a/b/c/d/e/f.txt", "notes.txt"}) {
            file(path);
        }
        age();
        // The fallback answer. For ".git/HEAD" the 5000 is skipped, the remaining entries are at
        // 1000, and this 2000 is the newest left. For "src/main.c" the 5000 counts and wins.
        touch(root + "/notes.txt", 2000);
        touch(root + "/" + row.newer, 5000);
        // An excluded directory's own date does not count either.
        touch(root + "/node_modules", 9000);
        const auto activity = readActivity(root);
        EXPECT_FALSE(activity.incomplete);
        EXPECT_EQ(activity.modified, epochSeconds(row.expected));
    }
}

TEST_F(Tree, ALinkToANewerFileIsNotFollowedAndDoesNotCount) {
    file("a.txt");
    writeFile(temp / "outside/new.txt", "x");
    directory("sub");
    std::filesystem::create_symlink(temp / "outside/new.txt", root + "/link.txt");
    std::filesystem::create_directory_symlink(temp / "outside", root + "/sub/linked-dir");
    age();
    touch(temp / "outside/new.txt", 9000);
    touch(temp / "outside", 9000);
    // This dates the link itself. With the two lines above, 9000 could come from the linked file,
    // the linked folder or the link's own date, and the expected 1000 rules out all three.
    touch(root + "/link.txt", 9000);
    const auto activity = readActivity(root);
    EXPECT_FALSE(activity.incomplete);
    EXPECT_EQ(activity.modified, epochSeconds(1000));
}

TEST_F(Tree, TheFolderItselfGivesCreationAndItsOwnDate) {
    // An empty relative path creates just the root, so the only date available is the folder's
    // own.
    directory("");
    touch(root, 3000);
    const auto activity = readActivity(root);
    EXPECT_FALSE(activity.incomplete);
    EXPECT_EQ(activity.modified, epochSeconds(3000));
    // Creation dates exist only where the file system keeps them.
    if (activity.created) {
        // The second of slack allows for a file system timestamp that does not line up exactly
        // with the clock read here.
        EXPECT_LE(*activity.created, WallClock::now() + 1s);
        EXPECT_GT(*activity.created, WallClock::now() - 1h);
    }
}

TEST_F(Tree, TheEntryLimitIsTestedBeforeEachNextEntry) {
    constexpr int kFiles = ProjectActivityReader::kEntryLimit;
    directory("many");
    // One file fewer than the limit, because the folder "many" counts as an entry too.
    for (int i = 0; i < kFiles - 1; ++i) {
        const auto path = root + "/many/f" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // "many" and its files: exactly 20,000 entries.
    EXPECT_TRUE(readActivity(root).incomplete);
    // One entry below the limit is the largest tree that is read whole. Reaching the limit counts
    // as incomplete even if nothing is left to read.
    std::filesystem::remove(root + "/many/f0");
    EXPECT_FALSE(readActivity(root).incomplete) << "19,999 entries are read whole";
    // The small limits count every entry handed out, links and skipped directories too.
    std::filesystem::remove_all(root);
    file("a");
    directory("node_modules/x");
    std::filesystem::create_symlink("/", root + "/link");
    // The root hands out three entries: "a", "node_modules" and "link". The folder inside
    // "node_modules" is not counted, since that directory is not entered. A limit of 3 is reached
    // before the reader can learn that the listing has ended, so a complete read needs 4.
    EXPECT_TRUE(readActivity(root, 3).incomplete);
    EXPECT_FALSE(readActivity(root, 4).incomplete);
    // A negative limit is already reached at the start and does not mean unlimited.
    EXPECT_TRUE(readActivity(root, -1).incomplete);
}

TEST_F(Tree, AnUnreadableEntryMakesTheResultIncompleteWhileOtherDatesCount) {
    file("good.txt");
    file("bad.txt");
    age();
    touch(root + "/good.txt", 4000);
    touch(root + "/bad.txt", 8000);
    const auto activity =
        readActivity(root, ProjectActivityReader::kEntryLimit,
                     [](int directory, const char* name, struct stat* out) {
                         // Imitates a failed fstatat for one name, with errno set and -1 returned,
                         // so the failure does not depend on the permissions of the user running
                         // the test.
                         if (std::strcmp(name, "bad.txt") == 0) {
                             errno = EIO;
                             return -1;
                         }
                         return ::fstatat(directory, name, out, AT_SYMLINK_NOFOLLOW);
                     });
    EXPECT_TRUE(activity.incomplete);
    // The 8000 of the failed entry is lost, but the read goes on and still finds 4000 in the other
    // file.
    EXPECT_EQ(activity.modified, epochSeconds(4000));
}

TEST_F(Tree, AStoppedReadEndsIncomplete) {
    file("a.txt");
    age();
    // Stopped at the first question, the read returns no date at all, not even the folder's own.
    EXPECT_EQ(ProjectActivityReader::read(root, 10, kGenerousSeconds, [] { return true; }),
              (ProjectActivity{std::nullopt, std::nullopt, true}));
    // Lets the first question pass and stops at the second. The date found in between is kept, and
    // the result is marked incomplete.
    int asked = 0;
    const auto partial = ProjectActivityReader::read(root, 10, kGenerousSeconds,
                                                     [&] { return ++asked > 1; });
    EXPECT_TRUE(partial.incomplete);
    EXPECT_EQ(partial.modified, epochSeconds(1000));
}

TEST_F(Tree, AnExhaustedTimeBudgetEndsIncomplete) {
    file("a.txt");
    // A budget of zero is used up at once, although the entry limit of 10 is far from reached.
    EXPECT_TRUE(ProjectActivityReader::read(root, 10, 0.0, [] { return false; }).incomplete);
}

TEST_F(Tree, AScanCompletesOnTheMainQueueWithOneEntryPerPath) {
    file("a.txt");
    age();
    MainQueue main(MainQueue::Time::real);
    std::optional<ProjectActivityMap> result;
    // The root is listed twice, with different pins, next to a missing folder. The result has two
    // entries because it is keyed by path, and the missing folder gets an incomplete entry instead
    // of being left out.
    const std::vector<WorkspaceProject> projects = {
        {root, {}, false}, {temp / "missing", {}, false}, {root, {}, true}};
    auto scan = ProjectActivityReader::scan(projects, main, [&](ProjectActivityMap activity) {
        result = std::move(activity);
    });
    // The completion runs only while this thread runs the queue, so the test has to pump it. The
    // time limit turns a lost completion into a failure and not a hang.
    ASSERT_TRUE(main.runUntil([&] { return result.has_value(); }, 30s));
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ(result->at(root).modified, epochSeconds(1000));
    EXPECT_FALSE(result->at(root).incomplete);
    EXPECT_TRUE(result->at(temp / "missing").incomplete);
}

TEST_F(Tree, AnEmptyListCompletesAfterScanHasReturned) {
    MainQueue main(MainQueue::Time::real);
    int calls = 0;
    auto scan = ProjectActivityReader::scan({}, main, [&](ProjectActivityMap activity) {
        EXPECT_TRUE(activity.empty());
        ++calls;
    });
    // An empty list has nothing to read, but its completion still goes through the queue. A caller
    // can thus store the returned scan before the completion runs.
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(main.runUntil([&] { return calls == 1; }, 10s));
}

TEST_F(Tree, ACancelledScanNeverCompletesAndTheNextOneDoes) {
    file("a.txt");
    MainQueue main(MainQueue::Time::real);
    const std::vector<WorkspaceProject> projects(4, WorkspaceProject{root, {}, false});
    int cancelledCalls = 0;
    auto first = ProjectActivityReader::scan(projects, main,
                                             [&](ProjectActivityMap) { ++cancelledCalls; });
    // The queue has not run since the scan began, so its completion cannot have been called yet.
    // Even if the work has already finished, cancelling must keep the result from being delivered.
    first->cancel();
    // Covers the empty list too, whose completion needs no reading and is merely waiting for the
    // queue.
    auto empty = ProjectActivityReader::scan({}, main, [&](ProjectActivityMap) { ++cancelledCalls; });
    empty->cancel();
    bool done = false;
    auto second = ProjectActivityReader::scan(projects, main, [&](ProjectActivityMap activity) {
        // Four copies of one path give a single entry.
        EXPECT_EQ(activity.size(), 1u);
        done = true;
    });
    ASSERT_TRUE(main.runUntil([&] { return done; }, 30s));
    // Runs whatever is still queued after the second scan has finished, so a late completion from
    // a cancelled scan would show up in the count.
    main.runPending();
    EXPECT_EQ(cancelledCalls, 0);
    EXPECT_TRUE(first->stopped());
    // The second scan has completed but does not report itself as stopped: that state comes from
    // cancelling, not from finishing.
    EXPECT_FALSE(second->stopped());
}

} // namespace
