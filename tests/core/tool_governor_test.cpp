// ctest-labels: s05
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tool_governor.hpp"
#include "plumbing/fnv.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using dz::core::FileReadTracker;
using dz::core::normalize_tracker_key;
using dz::core::SingleFlightCoalescer;
using dz::core::ToolCallOutcome;
using dz::core::ToolExecutionCache;
using dz::core::ToolLoopBreaker;
using dz::core::ToolOutput;
using dz::core::ToolOutputGovernor;
using dz::domain::types::CancellationToken;
using dz::domain::types::ExecutionPosture;
using nlohmann::json;

// Gives the expected value for paths that exist, since canonical throws for a missing one. It also
// keeps the tests right when the temporary folder itself lies behind a link.
std::string real(const fs::path& p) { return fs::canonical(p).native(); }

// ---------------------------------------------------------------- tracker keys

TEST(TrackerKey, DotsAndAbsolutePathsShareOneKey) {
    dz::testing::TempDir ws;
    ws.write("src/a.rs", "fn main() {}\n");
    // The two spellings name one file. If they had separate keys, a file viewed through one would
    // count as unread through the other.
    const auto dotted = normalize_tracker_key(ws.path().native() + "/src/../src/a.rs");
    const auto absolute = normalize_tracker_key(real(ws / "src/a.rs"));
    EXPECT_EQ(dotted, absolute);
    EXPECT_EQ(dotted, real(ws.path()) + "/src/a.rs");
}

TEST(TrackerKey, MissingPathIsKeyedUnderItsNearestExistingAncestor) {
    dz::testing::TempDir ws;
    // None of new, dir and file.txt exists. The workspace is the nearest existing ancestor, so it
    // is resolved and the rest is appended as text.
    EXPECT_EQ(normalize_tracker_key(ws.path().native() + "/new/dir/file.txt"),
              real(ws.path()) + "/new/dir/file.txt");
    // Doubled and trailing slashes disappear from the missing part, so a path has one key before
    // and after it is created.
    EXPECT_EQ(normalize_tracker_key(ws.path().native() + "/new//dir/"),
              real(ws.path()) + "/new/dir");
}

TEST(TrackerKey, LinksResolveAndUnresolvablePathsKeepTheirText) {
    dz::testing::TempDir ws;
    ws.write("real/x.txt", "x");
    // Gives the same folder a second name, which the keys below must see through.
    fs::create_symlink(ws / "real", ws / "link");
    EXPECT_EQ(normalize_tracker_key(ws.path().native() + "/link/x.txt"), real(ws / "real/x.txt"));
    // The file is missing but the link is not, so the link counts as the nearest existing ancestor
    // and is resolved before the name is appended.
    EXPECT_EQ(normalize_tracker_key(ws.path().native() + "/link/new.txt"),
              real(ws / "real") + "/new.txt");
    // ".." is never walked lexically: a missing name before it leaves nothing to resolve.
    const std::string climbing = ws.path().native() + "/missing/..";
    EXPECT_EQ(normalize_tracker_key(climbing), climbing);
    // A name that cannot be resolved comes back as given, and so does an empty one.
    EXPECT_EQ(normalize_tracker_key("relative/name"), "relative/name");
    EXPECT_EQ(normalize_tracker_key(""), "");
}

// ---------------------------------------------------------------- file read tracker

class Tracker : public ::testing::Test {
protected:
    dz::testing::TempDir ws;
    FileReadTracker tracker;

    // Joins without resolving links. The refusal texts quote the path as it was passed in, so the
    // tests compare them against this form.
    fs::path at(const std::string& rel) const { return ws / rel; }
};

// Nothing is recorded in the tracker, so a.txt is unread in every row and the posture alone
// decides.
TEST_F(Tracker, ReadBeforeWriteAppliesOnlyUnderAskAndAcceptEdits) {
    ws.write("a.txt", "hello");
    ws.write("empty.txt", "");
    struct Row {
        ExecutionPosture posture;
        bool refused;
    };
    for (const auto row :
         {Row{ExecutionPosture::Ask, true}, Row{ExecutionPosture::AcceptEdits, true},
          Row{ExecutionPosture::Plan, false}, Row{ExecutionPosture::AutoReview, false},
          Row{ExecutionPosture::FullAccess, false}}) {
        const auto refusal = tracker.verify_before_mutation("write_file", at("a.txt"), row.posture);
        EXPECT_EQ(refusal.has_value(), row.refused) << row.posture.display_name();
        if (refusal) {
            EXPECT_EQ(
                *refusal,
                "Read-before-write guard: existing file '" + at("a.txt").native() +
                    "' (5 bytes) has not been read in this session. Call view_file first before "
                    "modifying it.");
        }
        // Neither an empty file nor a missing one has content that a blind write could lose, so
        // they pass under all five postures.
        EXPECT_FALSE(tracker.verify_before_mutation("write_file", at("empty.txt"), row.posture));
        EXPECT_FALSE(tracker.verify_before_mutation("write_file", at("missing.txt"), row.posture));
    }
}

TEST_F(Tracker, OnlyFileWritingToolsAreGuarded) {
    ws.write("a.txt", "hello");
    // The posture and the unread file stay the same in both loops, so the difference in outcome
    // comes from the tool name.
    for (const auto* tool :
         {"write_file", "replace_file_content", "multi_replace_file_content", "edit_file_anchored",
          "apply_unified_diff", "delete_file", "move_file"}) {
        EXPECT_TRUE(tracker.verify_before_mutation(tool, at("a.txt"), ExecutionPosture::Ask))
            << tool;
    }
    for (const auto* tool :
         {"view_file", "run_command", "batch_replace_regex", "rollback_last_mutation"}) {
        EXPECT_FALSE(tracker.verify_before_mutation(tool, at("a.txt"), ExecutionPosture::Ask))
            << tool;
    }
}

TEST_F(Tracker, ChangedFileGivesTheStaleTextWithEightDigitHashes) {
    ws.write("a.txt", "hello");
    // Stamps the file as read. The write check right after it passes because the bytes are still
    // the same.
    tracker.record_disk_file(at("a.txt"));
    EXPECT_FALSE(
        tracker.verify_before_mutation("replace_file_content", at("a.txt"), ExecutionPosture::Ask));

    ws.write("a.txt", "jello"); // same length, other bytes
    // Full access does not demand a read first, as shown above, but a stamp that no longer matches
    // the disk is refused there too.
    const auto refusal = tracker.verify_before_mutation("replace_file_content", at("a.txt"),
                                                        ExecutionPosture::FullAccess);
    ASSERT_TRUE(refusal);
    // Each side shows a hash and a size. Both sizes are 5B here, so the hash is the part that
    // reveals the change.
    EXPECT_EQ(*refusal, "Stale file conflict on '" + at("a.txt").native() +
                            "': file changed externally since last view_file (expected " +
                            dz::plumbing::fnv1a_32_hex("hello") + "/5B, found " +
                            dz::plumbing::fnv1a_32_hex("jello") +
                            "/5B). Call view_file first to inspect external edits.");
    // An empty text hashes to the offset basis, printed with all eight digits.
    ws.write("b.txt", "");
    // An empty file can be stamped as well. After it grows to one byte the write is refused,
    // although an empty file without a stamp would not be guarded.
    tracker.record_disk_file(at("b.txt"));
    ws.write("b.txt", "x");
    EXPECT_NE(
        tracker.verify_before_mutation("write_file", at("b.txt"), ExecutionPosture::AutoReview)
            ->find("811c9dc5/0B"),
        std::string::npos);
}

TEST_F(Tracker, ViewedThroughDotsWrittenThroughAbsolutePathIsOneFile) {
    ws.write("src/a.rs", "fn a() {}");
    // Recorded with dots and checked by its real path: the write passes because both reach the
    // same normalised key.
    tracker.record_disk_file(ws.path().native() + "/src/../src/a.rs");
    EXPECT_FALSE(
        tracker.verify_before_mutation("write_file", real(at("src/a.rs")), ExecutionPosture::Ask));
    // A second entry here would mean that the two spellings had been stored apart.
    EXPECT_EQ(tracker.stamp_count(), 1u);
}

TEST_F(Tracker, RemovalResetAndUnreadableFilesForgetStamps) {
    ws.write("a.txt", "hello");
    ws.write("b.txt", "world");
    tracker.record_disk_file(at("a.txt"));
    tracker.record_disk_file(at("b.txt"));
    // Drops one stamp and must leave the other, so a.txt is guarded again while b.txt may still be
    // written.
    tracker.remove_path(at("a.txt"));
    EXPECT_TRUE(tracker.verify_before_mutation("write_file", at("a.txt"), ExecutionPosture::Ask));
    EXPECT_FALSE(tracker.verify_before_mutation("write_file", at("b.txt"), ExecutionPosture::Ask));

    fs::remove(at("b.txt"));
    // Recording a file that is gone removes its old stamp instead of keeping it. As a.txt was
    // dropped before, none are left.
    tracker.record_disk_file(at("b.txt"));
    EXPECT_EQ(tracker.stamp_count(), 0u);

    ws.write("b.txt", "world");
    tracker.record_disk_file(at("b.txt"));
    // The file is unchanged since it was recorded, so the refusal that follows can come only from
    // the forgotten stamp.
    tracker.reset_stamps();
    EXPECT_TRUE(tracker.verify_before_mutation("write_file", at("b.txt"), ExecutionPosture::Ask));
}

TEST_F(Tracker, FoldersAndPipesCountAsUnreadable) {
    fs::create_directory(at("dir"));
    // Opening a pipe for reading normally blocks until a writer appears, so the guard has to
    // notice the file type before it reads.
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    // A pipe with no writer must not block the guard.
    EXPECT_FALSE(tracker.verify_before_mutation("write_file", at("pipe"), ExecutionPosture::Ask));
    EXPECT_FALSE(tracker.verify_before_mutation("write_file", at("dir"), ExecutionPosture::Ask));
    // Nothing can be read from the pipe as a file, so recording it leaves no stamp.
    tracker.record_disk_file(at("pipe"));
    EXPECT_EQ(tracker.stamp_count(), 0u);
}

TEST_F(Tracker, SameSizeAndTimeButOtherBytesIsNotFresh) {
    ws.write("a.txt", "hello");
    tracker.record_disk_file(at("a.txt"));
    EXPECT_TRUE(tracker.is_disk_fresh(at("a.txt")));

    // Keeps the file's times so that they can be put back after the rewrite.
    struct stat before {};
    ASSERT_EQ(::stat(at("a.txt").c_str(), &before), 0);
    ws.write("a.txt", "HELLO");
    // utimensat takes the access time first and the modification time second. With both restored
    // and five bytes again, only the content differs.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("a.txt").c_str(), times, 0), 0);
    // The stamp is still new, so size and time are not enough and the bytes are compared.
    EXPECT_FALSE(tracker.is_disk_fresh(at("a.txt")));
}

TEST_F(Tracker, OldStampsTrustSizeAndModificationTime) {
    auto now = std::chrono::steady_clock::now();
    // The clock reads a local variable by reference, so the test can age the stamp without
    // sleeping.
    FileReadTracker clocked([&] { return now; });
    ws.write("a.txt", "hello");
    clocked.record_disk_file(at("a.txt"));

    struct stat before {};
    ASSERT_EQ(::stat(at("a.txt").c_str(), &before), 0);
    // Sets up the same disguise as the test before: new bytes with the old size and the old times.
    ws.write("a.txt", "HELLO");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("a.txt").c_str(), times, 0), 0);

    // Two seconds later the stamp counts as old and the bytes are no longer compared. The changed
    // text is therefore reported as fresh, which is the price of the cheaper check.
    now += std::chrono::seconds(2);
    EXPECT_TRUE(clocked.is_disk_fresh(at("a.txt")));
    // Six bytes instead of five, so the size alone now gives the change away.
    ws.write("a.txt", "HELLO!");
    EXPECT_FALSE(clocked.is_disk_fresh(at("a.txt")));
    // A file without a stamp is not fresh, so a caller cannot mistake "unknown" for "unchanged".
    EXPECT_FALSE(clocked.is_disk_fresh(at("never-read.txt")));
}

// ---------------------------------------------------------------- execution cache keys

TEST(CacheKey, RootNamingPathsShareTheKeyOfNoPath) {
    const fs::path root = "/ws";
    // The key of a listing without arguments, which the other spellings of the root are compared
    // with.
    const auto bare = ToolExecutionCache::compute_key("list_dir", json::object(), root);
    // Surrounding spaces are trimmed and an empty path means the root. Without this folding, one
    // listing would be stored under several keys.
    for (const auto* path : {".", "./", " . ", ""}) {
        EXPECT_EQ(ToolExecutionCache::compute_key("list_dir", {{"path", path}}, root), bare)
            << path;
        EXPECT_EQ(
            ToolExecutionCache::compute_key("grep_search", {{"path", path}, {"query", "x"}}, root),
            ToolExecutionCache::compute_key("grep_search", {{"query", "x"}}, root));
    }
    // Guards against folding too much: a real subfolder must keep a key of its own.
    EXPECT_NE(ToolExecutionCache::compute_key("list_dir", {{"path", "src"}}, root), bare);
    // The folding applies to tools where a missing path means the root. For view_file a missing
    // path and "." stay different calls.
    EXPECT_NE(ToolExecutionCache::compute_key("view_file", {{"path", "."}}, root),
              ToolExecutionCache::compute_key("view_file", json::object(), root));
    // The root is part of the key, so equal arguments in two workspaces do not share a result.
    EXPECT_NE(ToolExecutionCache::compute_key("list_dir", json::object(), "/other"), bare);
    // Aliases are resolved before the key is made, so "ls" and "list_dir" share an entry.
    EXPECT_EQ(ToolExecutionCache::compute_key("ls", json::object(), root), bare);
    EXPECT_EQ(bare.size(), 64u);
}

TEST(CacheKey, KeyOrderDoesNotMatter) {
    // nlohmann's default object type stores its keys sorted, so the two texts already give equal
    // values. With an insertion-ordered type the key code would have to sort them itself.
    const auto a = json::parse(R"({"query":"x","path":"src","maxResults":5})");
    const auto b = json::parse(R"({"maxResults":5,"path":"src","query":"x"})");
    EXPECT_EQ(ToolExecutionCache::compute_key("grep_search", a, "/ws"),
              ToolExecutionCache::compute_key("grep_search", b, "/ws"));
}

TEST(CacheKey, CacheableToolsAreTheSevenReadOnlyOnes) {
    // Seven tool names followed by the aliases "cat" and "rg", which must be resolved before the
    // check.
    for (const auto* tool : {"view_file", "file_info", "list_dir", "find_files", "grep_search",
                             "directory_tree", "search_symbols", "cat", "rg"}) {
        EXPECT_TRUE(ToolExecutionCache::is_cacheable(tool)) << tool;
    }
    // The match is case sensitive, as VIEW_FILE shows. search_memory and get_workspace_diff are
    // left out too, although their names suggest reading.
    for (const auto* tool :
         {"run_command", "write_file", "search_memory", "get_workspace_diff", "VIEW_FILE"}) {
        EXPECT_FALSE(ToolExecutionCache::is_cacheable(tool)) << tool;
    }
}

TEST(CacheSize, EstimatesFollowTheTable) {
    struct Row {
        json value;
        std::uint64_t size;
    };
    // Numbers count 12 whatever their value, and a string counts its length plus 2. An array
    // starts at 2 and adds 1 per element: [1, "a"] gives 2 + 13 + 4 = 19. An object adds its key
    // length, 4, and the value: {"ab": true} gives 2 + 2 + 4 + 4 = 12.
    for (const auto& row :
         {Row{nullptr, 4}, Row{true, 4}, Row{false, 5}, Row{7, 12}, Row{-2.5, 12}, Row{"abc", 5},
          Row{json::array(), 2}, Row{json::array({1, "a"}), 2 + 13 + 4}, Row{json::object(), 2},
          Row{{{"ab", true}}, 2 + 2 + 4 + 4}}) {
        EXPECT_EQ(ToolExecutionCache::estimated_size(row.value), row.size) << row.value.dump();
    }
}

// ---------------------------------------------------------------- execution cache

TEST(Cache, OversizedResultsAreNotStored) {
    ToolExecutionCache cache;
    // Larger than the limit for one entry. It is dropped without an error, and the byte count
    // stays at zero.
    cache.store("big", {}, json(std::string(3 * 1024 * 1024, 'x')));
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(cache.used_bytes(), 0u);
    // The text plus its 2 counted quotes comes to exactly 2 MiB, so the limit itself is still
    // accepted.
    cache.store("limit", {}, json(std::string(2 * 1024 * 1024 - 2, 'x')));
    EXPECT_EQ(cache.entry_count(), 1u);

    ToolExecutionCache small(100);
    // The estimate is 122 against a budget of 100. Such a value could not fit even in an empty
    // cache, so it is not stored.
    small.store("over-budget", {}, json(std::string(120, 'x')));
    EXPECT_EQ(small.entry_count(), 0u);
}

TEST(Cache, KeepsAtMost512EntriesAndEvictsTheLeastRecentlyUsed) {
    ToolExecutionCache cache;
    // Stores k0 to k512, one more than the cache holds, so the oldest entry has to leave.
    for (int i = 0; i < 513; ++i) cache.store("k" + std::to_string(i), {}, json(i));
    EXPECT_EQ(cache.entry_count(), 512u);
    EXPECT_FALSE(cache.contains("k0"));
    EXPECT_TRUE(cache.contains("k1"));

    // A hit on the oldest entry protects it: the next one in line goes instead.
    EXPECT_EQ(cache.lookup("k1"), json(1));
    // k1 was the oldest until the lookup renewed it, so the eviction now falls on k2.
    cache.store("k513", {}, json(513));
    EXPECT_TRUE(cache.contains("k1"));
    EXPECT_FALSE(cache.contains("k2"));
    EXPECT_EQ(cache.entry_count(), 512u);
}

TEST(Cache, ByteBudgetEvictsOldestFirstAndAccountsReplacements) {
    ToolExecutionCache cache(30);
    cache.store("a", {}, json("0123456789")); // 12 bytes
    // Two entries of 12 bytes use 24 of the 30. A third would make 36, so "a" is evicted and the
    // total returns to 24.
    cache.store("b", {}, json("0123456789"));
    EXPECT_EQ(cache.used_bytes(), 24u);
    cache.store("c", {}, json("0123456789"));
    EXPECT_FALSE(cache.contains("a"));
    EXPECT_EQ(cache.used_bytes(), 24u);
    // The replacement counts 4 bytes and the old 12 are given back: 12 for "b" plus 4 makes 16.
    // Without the subtraction the total would read 28.
    cache.store("c", {}, json("01"));
    EXPECT_EQ(cache.used_bytes(), 16u);
    EXPECT_EQ(cache.lookup("c"), json("01"));
    EXPECT_FALSE(cache.lookup("a"));
}

TEST(Cache, ManyHitsKeepTheRecencyQueueBounded) {
    ToolExecutionCache cache;
    cache.store("a", {}, json(1));
    cache.store("b", {}, json(2));
    // Far more hits than there are entries. However the recency records are trimmed, the order of
    // "a" and "b" must survive.
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(cache.lookup("a"));
    // "b" is now the least recently used and goes first.
    for (int i = 0; i < 511; ++i) cache.store("n" + std::to_string(i), {}, json(i));
    EXPECT_TRUE(cache.contains("a"));
    EXPECT_FALSE(cache.contains("b"));
}

TEST(Cache, InvalidationRemovesOverlappingEntriesOnly) {
    ToolExecutionCache cache;
    // The entries cover the ways a path can relate to /ws/src: below it, equal to it, above it,
    // beside it, sharing only its first letters, and having no path at all.
    cache.store("src-file", {"/ws/src/lib/x.rs"}, json(1));
    cache.store("src-dir", {"/ws/src"}, json(2));
    cache.store("root", {"/ws"}, json(3));
    cache.store("docs", {"/ws/docs/a.md"}, json(4));
    cache.store("srcx", {"/ws/srcx/a"}, json(5));
    cache.store("untargeted", {}, json(6));
    const auto epoch = cache.epoch();

    const std::vector<std::string> src = {"/ws/src"};
    // Overlap works in both directions. An entry below the changed folder goes, and so does one
    // above it, because a listing of /ws includes what changed in /ws/src.
    cache.invalidate_paths(src);
    // One call moves the epoch by one step, however many entries it removes.
    EXPECT_EQ(cache.epoch(), epoch + 1);
    EXPECT_FALSE(cache.contains("src-file"));
    EXPECT_FALSE(cache.contains("src-dir"));
    EXPECT_FALSE(cache.contains("root"));
    EXPECT_TRUE(cache.contains("docs"));
    // "/ws/srcx" begins with the text "/ws/src" but is another folder, so paths must be compared
    // by whole components.
    EXPECT_TRUE(cache.contains("srcx"));
    EXPECT_TRUE(cache.contains("untargeted"));
    // Three integers remain, at 12 bytes each.
    EXPECT_EQ(cache.used_bytes(), 36u);

    // An empty list means that everything may have changed, so even the entry without paths is
    // removed.
    cache.invalidate_paths({});
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(cache.used_bytes(), 0u);
}

TEST(Cache, StaleEpochIsNotStored) {
    ToolExecutionCache cache;
    // A reader notes the epoch before it starts its work and hands it back when it stores the
    // result.
    const auto epoch = cache.epoch();
    cache.invalidate_paths(std::vector<std::string>{"/ws/a"});
    // Refused although the changed path has nothing to do with this entry. Any invalidation during
    // the read makes the result too old to keep.
    EXPECT_FALSE(cache.store_if_epoch(epoch, "k", {}, json(1)));
    EXPECT_FALSE(cache.contains("k"));
    EXPECT_TRUE(cache.store_if_epoch(cache.epoch(), "k", {}, json(1)));
    // Moves the epoch without naming a path, so the value from one step earlier is already stale
    // on the next line.
    cache.advance_epoch();
    EXPECT_FALSE(cache.store_if_epoch(epoch + 1, "k2", {}, json(1)));
    cache.clear();
    // Three steps in all: the invalidation, the explicit advance and clear(). Clearing must count
    // too, or a read still running could put old data back afterwards.
    EXPECT_EQ(cache.epoch(), epoch + 3);
    EXPECT_EQ(cache.entry_count(), 0u);
}

// ---------------------------------------------------------------- single flight

ToolCallOutcome ok(json value) { return ToolOutput{std::move(value), false}; }

TEST(SingleFlight, FollowersReceiveTheLeadersOutcome) {
    SingleFlightCoalescer coalescer;
    // The first caller for a key gets the guard and has to do the work. Later callers with that
    // key get a subscription to the result.
    auto first = coalescer.acquire_with_paths("k", {"/ws/a"});
    auto second = coalescer.acquire_with_paths("k", {"/ws/a"});
    ASSERT_TRUE(std::holds_alternative<SingleFlightCoalescer::Guard>(first));
    ASSERT_TRUE(std::holds_alternative<SingleFlightCoalescer::Subscription>(second));

    // Completion may come before or after this thread begins to wait, and the follower must get
    // the outcome in both cases.
    auto waiter = std::async(std::launch::async, [&] {
        std::optional<ToolCallOutcome> outcome;
        const auto how =
            std::get<SingleFlightCoalescer::Subscription>(second).wait(std::nullopt, outcome);
        return std::pair{how, outcome};
    });
    std::get<SingleFlightCoalescer::Guard>(first).complete(ok(json("result")));
    const auto [how, outcome] = waiter.get();
    EXPECT_EQ(how, SingleFlightCoalescer::FollowerWait::Outcome);
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->value, json("result"));
    // Completing the flight also removes it from the table, so the count is back to zero.
    EXPECT_EQ(coalescer.in_flight_count(), 0u);
    // The key is free again: the next caller leads a new flight.
    EXPECT_TRUE(std::holds_alternative<SingleFlightCoalescer::Guard>(
        coalescer.acquire_with_paths("k", {})));
}

TEST(SingleFlight, DroppedLeaderAbandonsItsFollowers) {
    SingleFlightCoalescer coalescer;
    std::optional<SingleFlightCoalescer::Subscription> follower;
    {
        // The guard lives only inside this block. Leaving it without calling complete() is what a
        // leader does when it throws or gives up.
        auto leader = coalescer.acquire_with_paths("k", {});
        follower =
            std::get<SingleFlightCoalescer::Subscription>(coalescer.acquire_with_paths("k", {}));
    }
    std::optional<ToolCallOutcome> outcome;
    // The wait ends with its own result value instead of hanging, so a follower can tell that it
    // must do the work itself.
    EXPECT_EQ(follower->wait(std::nullopt, outcome),
              SingleFlightCoalescer::FollowerWait::Abandoned);
    EXPECT_FALSE(outcome);
}

TEST(SingleFlight, CancelledFollowerStopsWaitingAtOnce) {
    SingleFlightCoalescer coalescer;
    // Has to stay in scope although it is not used again: dropping the guard would end the wait as
    // Abandoned before the token is tested.
    auto leader = coalescer.acquire_with_paths("k", {});
    auto follower =
        std::get<SingleFlightCoalescer::Subscription>(coalescer.acquire_with_paths("k", {}));
    CancellationToken token;
    auto waiter = std::async(std::launch::async, [&] {
        std::optional<ToolCallOutcome> outcome;
        return follower.wait(token, outcome);
    });
    // Cancelled while it waits, not before.
    EXPECT_TRUE(dz::testing::wait_until([&] { return coalescer.followers_waiting() == 1; }));
    token.cancel();
    EXPECT_EQ(waiter.get(), SingleFlightCoalescer::FollowerWait::Cancelled);
    // The waiting count drops again on cancellation. Tests poll this number to learn when a
    // follower has joined.
    EXPECT_EQ(coalescer.followers_waiting(), 0u);
}

TEST(SingleFlight, InvalidatedFlightKeepsItsFollowersButNotNewCallers) {
    SingleFlightCoalescer coalescer;
    // The paths given here belong to the flight and decide which invalidations reach it. The
    // follower below joins by key alone.
    auto old_leader = coalescer.acquire_with_paths("k", {"/ws/src/a"});
    auto old_follower =
        std::get<SingleFlightCoalescer::Subscription>(coalescer.acquire_with_paths("k", {}));
    // No overlap with /ws/src/a, so the flight stays open to new callers.
    coalescer.invalidate_paths(std::vector<std::string>{"/ws/docs"});
    EXPECT_EQ(coalescer.in_flight_count(), 1u);
    // The flight leaves the table because its result may predate the change. Its present follower
    // stays attached.
    coalescer.invalidate_paths(std::vector<std::string>{"/ws/src"});
    EXPECT_EQ(coalescer.in_flight_count(), 0u);

    // Same key as the old flight, but the caller leads again instead of joining work that may be
    // out of date.
    auto new_leader = coalescer.acquire_with_paths("k", {"/ws/src/a"});
    ASSERT_TRUE(std::holds_alternative<SingleFlightCoalescer::Guard>(new_leader));
    // The old flight's completion leaves the newer flight in place.
    std::get<SingleFlightCoalescer::Guard>(old_leader).complete(ok(json(1)));
    // If completion removed the entry by key alone, the old leader would delete the new flight and
    // the count would be 0.
    EXPECT_EQ(coalescer.in_flight_count(), 1u);
    std::optional<ToolCallOutcome> outcome;
    EXPECT_EQ(old_follower.wait(std::nullopt, outcome),
              SingleFlightCoalescer::FollowerWait::Outcome);
    // The old follower asked before the change, so the old leader's value is still a correct
    // answer for it.
    EXPECT_EQ((*outcome)->value, json(1));
    EXPECT_TRUE(std::holds_alternative<SingleFlightCoalescer::Subscription>(
        coalescer.acquire_with_paths("k", {})));
}

// ---------------------------------------------------------------- output governor

constexpr std::size_t kOneLineMarker = 79;  // with spill_1
// Counted without line breaks, whereas the one-line marker's 79 include its leading one. Both hold
// for ids with one digit: "spill_10" would add a byte.
constexpr std::size_t kManyLineMarker = 94; // with spill_1

// Makes lines of a fixed width, with the number padded by dots and no line break at the end. A
// text has count * (width + 1) - 1 bytes, so 1000 lines of 10 give 10999. A number wider than the
// width would be cut.
std::string numbered_lines(std::size_t count, std::size_t width) {
    std::string text;
    for (std::size_t i = 1; i <= count; ++i) {
        if (i > 1) text.push_back('\n');
        std::string line = std::to_string(i);
        line.resize(width, '.');
        text.append(line);
    }
    return text;
}

// Cuts out lines first to last, counted from 1 and both included, without a line break at the end.
// The last number must not exceed the number of lines, as the index is not checked.
std::string line_range(const std::string& text, std::size_t first, std::size_t last) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto feed = text.find('\n', start);
        lines.push_back(
            text.substr(start, feed == std::string::npos ? std::string::npos : feed - start));
        // The text after the last line break is pushed before leaving, so a final line without a
        // break is kept.
        if (feed == std::string::npos) break;
        start = feed + 1;
    }
    std::string out;
    for (std::size_t i = first; i <= last; ++i) {
        if (i > first) out.push_back('\n');
        out.append(lines[i - 1]);
    }
    return out;
}

TEST(Governor, OutputsWithinTheLimitsPassUnchanged) {
    ToolOutputGovernor governor;
    // Exactly at the limit of 16000 bytes, which still counts as fitting.
    const std::string exact(16000, 'a');
    const auto out = governor.govern(json(exact));
    EXPECT_EQ(out.text, exact);
    EXPECT_FALSE(out.truncated);
    EXPECT_FALSE(out.spill_id);
    // Other JSON values are written in compact form with sorted keys, while a plain string is
    // passed on without quotes.
    EXPECT_EQ(governor.govern(json{{"b", 1}, {"a", "x"}}).text, R"({"a":"x","b":1})");
    // 250 short lines, 999 bytes in all, still fit the limit on lines.
    EXPECT_EQ(governor.govern(json(numbered_lines(250, 3))).text, numbered_lines(250, 3));
    EXPECT_EQ(governor.spill_count(), 0u);
}

TEST(Governor, OneLongLineKeepsAPrefixAndTheOneLineMarker) {
    ToolOutputGovernor governor;
    const std::string marker =
        "\n... [output truncated; call retrieve_spill_content with spillId 'spill_1'] ...";
    ASSERT_EQ(marker.size(), kOneLineMarker);
    // A two-byte character straddles the cut: the prefix ends before it.
    std::string text(16000 - kOneLineMarker - 1, 'a');
    // The prefix may use 16000 - 79 = 15921 bytes. The letters fill 15920, so the cut would fall
    // between the two bytes of this character and leave invalid UTF-8.
    text.append("\xC3\xA9");
    text.append(20000 - text.size(), 'b');
    const auto out = governor.govern(json(text));
    EXPECT_TRUE(out.truncated);
    EXPECT_EQ(out.spill_id, "spill_1");
    // The prefix backs up by one byte, so the result is 15999 bytes long instead of 16000.
    EXPECT_EQ(out.text, std::string(16000 - kOneLineMarker - 1, 'a') + marker);
    // The spill keeps the whole text, and a single long line is returned uncut.
    const auto page = governor.retrieve_spill("spill_1", 1, std::nullopt);
    EXPECT_EQ((*page)["totalLines"], 1);
    EXPECT_EQ((*page)["content"], text);
}

TEST(Governor, ManyLinesKeepHeadMarkerAndTail) {
    ToolOutputGovernor governor;
    // 10999 bytes are well under the size limit, so the number of lines alone causes the cut here.
    const std::string text = numbered_lines(1000, 10);
    const auto out = governor.govern(json(text));
    const std::string marker = "... [output truncated; call retrieve_spill_content with spillId "
                               "'spill_1' to inspect more] ...";
    ASSERT_EQ(marker.size(), kManyLineMarker);
    EXPECT_EQ(out.text,
              line_range(text, 1, 125) + "\n" + marker + "\n" + line_range(text, 939, 1000));
    EXPECT_EQ((*governor.retrieve_spill("spill_1", 1, 1000))["totalLines"], 1000);
}

TEST(Governor, LongLinesAreCutAgainAfterHeadAndTail) {
    ToolOutputGovernor governor;
    // 200 lines are within the line limit, but 40199 bytes are not within the size limit.
    const std::string text = numbered_lines(200, 200);
    const auto out = governor.govern(json(text));
    const std::string marker = "... [output truncated; call retrieve_spill_content with spillId "
                               "'spill_1' to inspect more] ...";
    const std::string joined =
        line_range(text, 1, 125) + "\n" + marker + "\n" + line_range(text, 139, 200);
    // The 187 kept lines are still too long, so the joined text is cut again to 16000 - 94 - 1 =
    // 15905 bytes and gets a new marker. That cut falls inside the head, so the first marker and
    // the tail are gone.
    EXPECT_EQ(out.text, joined.substr(0, 16000 - kManyLineMarker - 1) + "\n" + marker);
    EXPECT_EQ(out.text.size(), 16000u);
}

TEST(Governor, LongStructuredResultsAreIndentedBeforeBounding) {
    ToolOutputGovernor governor;
    json result = json::object();
    // Too long in compact form, so the result takes the path for bounded output.
    result["content"] = std::string(17000, 'x');
    const auto out = governor.govern(result);
    EXPECT_TRUE(out.truncated);
    // Indentation gives the text line breaks, which paging through a spill depends on. The first
    // 15 bytes are enough to show the layout.
    EXPECT_EQ(out.text.substr(0, 15), "{\n  \"content\": ");
}

TEST(Governor, SpillsAreBoundedAndPaged) {
    ToolOutputGovernor governor;
    const std::string text = numbered_lines(1000, 10);
    // One more than the 64 spills that are kept, so the oldest must be forgotten and asking for it
    // gives nothing.
    for (int i = 0; i < 65; ++i) governor.govern(json(text));
    EXPECT_EQ(governor.spill_count(), 64u);
    EXPECT_FALSE(governor.retrieve_spill("spill_1", 1, std::nullopt));

    const auto first_page = *governor.retrieve_spill("spill_2", 0, std::nullopt);
    EXPECT_EQ(first_page["startLine"], 1);
    EXPECT_EQ(first_page["endLine"], 151);
    EXPECT_EQ(first_page["totalLines"], 1000);
    EXPECT_EQ(first_page["content"], line_range(text, 1, 151));
    EXPECT_EQ(first_page["spillId"], "spill_2");

    // A start past the end is not an error: the page is empty, reports the last line and still
    // says that the spill was found.
    const auto beyond = *governor.retrieve_spill("spill_2", 2000, std::nullopt);
    EXPECT_EQ(beyond["content"], "");
    EXPECT_EQ(beyond["endLine"], 1000);
    EXPECT_EQ(beyond["found"], true);

    governor.clear();
    EXPECT_EQ(governor.spill_count(), 0u);
    // clear() drops the texts but keeps counting. After 65 spills the next is number 66, so an id
    // from before the clear cannot point at new content.
    EXPECT_EQ(governor.govern(json(text)).spill_id, "spill_66");
}

TEST(Governor, SecretsNeverReachTheSpill) {
    ToolOutputGovernor governor;
    const std::string secret = "sk-proj-" + std::string(24, 'a');
    std::string text = numbered_lines(300, 20);
    text.append("\nOPENAI_API_KEY=" + secret + "\n");
    text.append(numbered_lines(300, 20));
    const auto out = governor.govern(json(text));
    ASSERT_TRUE(out.spill_id);
    // Asks for up to 1000 lines so that the page covers all 601.
    const auto page = *governor.retrieve_spill(*out.spill_id, 1, 1000);
    const auto content = page["content"].get<std::string>();
    EXPECT_EQ(content.find(secret), std::string::npos);
    // The replacement text must be present, which shows that the line was kept and only its value
    // removed.
    EXPECT_NE(content.find("[REDACTED:"), std::string::npos);
    EXPECT_EQ(out.text.find(secret), std::string::npos);
}

// A file shown by view_file arrives as a JSON result; its secrets go as they would in plain
// text, and the code around them stays as written.
TEST(Governor, SecretsInsideAStructuredResultAreRedactedAsText) {
    ToolOutputGovernor governor;
    // Three lines hold literal values in different notations. The last two assign the result of a
    // call to password and token, so they are code and must survive.
    const std::string content = "password = \"hunter22\"\n"
                                "{\"api_key\": \"k3y-val\"}\n"
                                "DB_PASSWORD=tr0ub4dor\n"
                                "password = input()\n"
                                "token = lexer.next()\n";
    const json result = {{"path", "/w/settings.py"}, {"content", content}, {"startLine", 1}};
    const auto text = governor.govern(result).text;
    for (const std::string secret : {"hunter22", "k3y-val", "tr0ub4dor"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
    // Parsing succeeds only if the replacements left the quotes and escapes of the JSON intact.
    const auto shown = json::parse(text);
    EXPECT_EQ(shown["content"], "password = \"[REDACTED:password]\"\n"
                                "{\"api_key\": \"[REDACTED:password]\"}\n"
                                "DB_PASSWORD=[REDACTED:password]\n"
                                "password = input()\n"
                                "token = lexer.next()\n");
    EXPECT_EQ(shown["path"], "/w/settings.py");
    // Still a number after redaction, so fields that are not text pass through unchanged.
    EXPECT_EQ(shown["startLine"], 1);
}

// ---------------------------------------------------------------- loop breaker

TEST(LoopBreaker, StrictCallsAreRefusedTheThirdTime) {
    ToolLoopBreaker breaker;
    const json args = json::parse(R"({"path":"a","content":"x"})");
    // Same values in another order, which must count as the same call.
    const json reordered = json::parse(R"({"content":"x","path":"a"})");
    // The last argument selects the lenient limit. With false, two identical calls pass and the
    // third is refused.
    EXPECT_FALSE(breaker.record_and_check("write_file", args, false));
    EXPECT_FALSE(breaker.record_and_check("write_file", reordered, false));
    EXPECT_EQ(breaker.record_and_check("write_file", args, false),
              "Loop breaker triggered: tool 'write_file' called 3 times (3 consecutive) with "
              "identical arguments");
}

TEST(LoopBreaker, LenientCallsAreRefusedFourInARowOrFiveInSixteen) {
    ToolLoopBreaker breaker;
    const json args = {{"path", "a.txt"}};
    // A repeated read is tolerated longer than a write: three pass and the fourth in a row is
    // refused.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(breaker.record_and_check("view_file", args, true));
    EXPECT_EQ(breaker.record_and_check("view_file", args, true),
              "Loop breaker triggered: tool 'view_file' called 4 times (4 consecutive) with "
              "identical arguments");

    // Without this the calls above would count towards the second limit.
    breaker.clear_history();
    // The list_dir calls differ each time, so they break every run of view_file without becoming
    // repeats themselves.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(breaker.record_and_check("view_file", args, true)) << i;
        EXPECT_FALSE(breaker.record_and_check("list_dir", {{"n", i}}, true));
    }
    // The ninth call is the fifth view_file among the last sixteen. Only 1 is consecutive, so the
    // total is what triggers the refusal.
    EXPECT_EQ(breaker.record_and_check("view_file", args, true),
              "Loop breaker triggered: tool 'view_file' called 5 times (1 consecutive) with "
              "identical arguments");
}

TEST(LoopBreaker, HistoryHoldsSixteenCallsAndAliasesCountAsOneTool) {
    ToolLoopBreaker breaker;
    const json args = {{"command", "make"}};
    EXPECT_FALSE(breaker.record_and_check("run_command", args, false));
    // Sixteen calls with different arguments fill the history and push the first command out of
    // it.
    for (int i = 0; i < 16; ++i) breaker.record_and_check("view_file", {{"n", i}}, true);
    EXPECT_EQ(breaker.history_size(), 16u);
    // The first call has left the history.
    EXPECT_FALSE(breaker.record_and_check("sh", args, false));
    // If the first run_command were still remembered, this would be the third identical call and
    // would be refused.
    EXPECT_FALSE(breaker.record_and_check("bash", args, false));
    // The three aliases add up as one tool, while the message quotes the name used in the last
    // call.
    EXPECT_EQ(breaker.record_and_check("exec", args, false),
              "Loop breaker triggered: tool 'exec' called 3 times (3 consecutive) with identical "
              "arguments");
}

} // namespace
