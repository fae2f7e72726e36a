// ctest-labels: s04
// Save points, rewind, checkpoint preview, turn undo and the receipts accessors, over the
// in-memory snapshot store and file journal.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/turn_support.hpp"
#include "support/fakes/fake_workspace_file_tools.hpp"

namespace {

using dz::core::AgentEngine;
using dz::core::SessionStore;
using dz::domain::FileChangeReceipt;
using dz::domain::TurnReceipt;
using dz::testing::FakeLlmProvider;
using dz::testing::FakeWorkspaceFileTools;
using dz::testing::FakeWorkspaceStore;
using dz::testing::TurnHarness;
using json = nlohmann::json;

// Base of the fixture's clock in milliseconds. It lies far above the small timestamps given to
// hand-made receipts, so these count as written before any save point the engine takes.
constexpr std::uint64_t kEpoch = 1'800'000'000'000;

// Answers "/noop" without a model, so the engine's turn counter moves while the session's
// turn sequence does not.
class NoopSlash : public dz::core::ISlashCommandHandler {
public:
    std::optional<std::string> handle_slash_command(AgentEngine&,
                                                    std::string_view input) const override {
        // Returning nullopt passes the input on to the model, so "first" or "second" uses up a
        // scripted provider answer while "/noop" does not.
        if (input != "/noop") return std::nullopt;
        return "ok";
    }
};

// Builds a receipt with just the fields that undo and rewind decide on: the turn id, the time and
// the two workspace snapshots. Leaving out either snapshot makes a turn that cannot be undone from
// the store.
TurnReceipt timed_receipt(std::string turn_id, std::uint64_t timestamp,
                    std::optional<std::string> before = std::nullopt,
                    std::optional<std::string> after = std::nullopt) {
    TurnReceipt r;
    r.turnId = std::move(turn_id);
    r.timestampMs = timestamp;
    r.snapshotBefore = std::move(before);
    r.snapshotAfter = std::move(after);
    return r;
}

// Keeps order and repeated ids, so comparing the result also checks which receipts remain and in
// what sequence.
std::vector<std::string> turn_ids(const std::vector<TurnReceipt>& receipts) {
    std::vector<std::string> ids;
    for (const auto& r : receipts) ids.push_back(r.turnId);
    return ids;
}

// An engine over the fakes with file tools (so the registry has a journal), a slash command
// and a clock that moves one millisecond per reading.
class SnapshotEngine : public ::testing::Test {
protected:
    // Builds a new engine and provider, but the store in the harness, the file tools and the clock
    // carry over between calls. The engine loads its recent receipts from the store while it is
    // created, so a test that wants them loaded must fill the log before calling this.
    std::shared_ptr<AgentEngine> make_engine(std::vector<FakeLlmProvider::Result> answers = {}) {
        auto services = h.turn_services();
        services.tool_services.file_tools = files;
        // fetch_add returns the value before the addition, so the first reading is kEpoch, the
        // next kEpoch + 1. Distinct readings give save points of the same frame distinct ids. The
        // lambda shares ownership of the counter, which lets tests move time forward by hand.
        services.clock = [tick = clock] { return kEpoch + tick->fetch_add(1); };
        provider = std::make_shared<FakeLlmProvider>("openai", std::move(answers));
        return AgentEngine::create(TurnHarness::kRoot, TurnHarness::config(), provider,
                                   std::move(services));
    }

    static dz::core::TurnOutput run(AgentEngine& engine, std::string input) {
        dz::core::TurnRequest request;
        request.input = std::move(input);
        return engine.run_turn(std::move(request));
    }

    // Counts the conversation messages still in use. A new engine already has one before any turn,
    // so the tests treat 1, not 0, as the starting state.
    static std::size_t active_messages(AgentEngine& engine) {
        return dz::core::EngineLocks::with_session(
            engine, [](SessionStore& s) { return s.active_messages().size(); });
    }

    static std::size_t staged(AgentEngine& engine) {
        return dz::core::EngineLocks::with_vfs(
            engine, [](dz::core::ISessionVfs& vfs) { return vfs.export_staged().size(); });
    }

    // Stages a single path, so staged() is 1 afterwards and falls to 0 when a rewind or an undo
    // clears the staged edits.
    static void stage_an_edit(AgentEngine& engine) {
        dz::core::EngineLocks::with_vfs(engine, [](dz::core::ISessionVfs& vfs) {
            vfs.stage_content("a.txt", "staged", std::nullopt, 1);
        });
    }

    // The slash handler is put in place while the member is initialised, before make_engine asks
    // the harness for its services.
    TurnHarness h = [] {
        TurnHarness harness;
        harness.slash = std::make_shared<NoopSlash>();
        return harness;
    }();
    std::shared_ptr<FakeWorkspaceFileTools> files = std::make_shared<FakeWorkspaceFileTools>();
    std::shared_ptr<std::atomic<std::uint64_t>> clock =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<FakeLlmProvider> provider;
};

// ---------------------------------------------------------------- save points

TEST_F(SnapshotEngine, ListsSavePointsOldestFirst) {
    auto engine = make_engine();
    EXPECT_EQ(engine->save_points().render_list(), "No snapshots recorded.");
    EXPECT_EQ(engine->save_points().count(), 0u);

    const auto first = engine->create_snapshot_with_cas();
    // The slash command adds no message, no session frame and no workspace capture. That is why
    // both lines of the list show frame=0 and msgs=1, and why the capture log below has two
    // entries rather than three.
    run(*engine, "/noop");
    const auto second = engine->create_snapshot_with_cas();

    const auto text = engine->save_points().render_list();
    const auto expected =
        fmt::format("#0: id={} frame=0 msgs=1 arena={}B\n#1: id={} frame=0 msgs=1 arena={}B",
                    first.id, first.arena_used_bytes, second.id, second.arena_used_bytes);
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(first.id.starts_with("snapshot-frame-0-"));
    EXPECT_EQ(engine->save_points().list(), (std::vector{first, second}));
    EXPECT_EQ(engine->save_points().count(), 2u);

    // Each save point is linked to a capture labelled with its id and numbered with its frame.
    const auto captures = h.store->capture_log();
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[0].label, first.id);
    EXPECT_EQ(captures[0].turn, 0u);
    // The fake store names its captures in order, snap-1 then snap-2, so these ids show which
    // capture each save point is linked to. An id that no save point has gives nullopt.
    EXPECT_EQ(engine->save_points().cas_id_of_newest(first.id), "snap-1");
    EXPECT_EQ(engine->save_points().cas_id_of_newest(second.id), "snap-2");
    EXPECT_EQ(engine->save_points().cas_id_of_newest("snapshot-frame-9-9"), std::nullopt);
}

// A given workspace snapshot id is linked as it stands and saves a capture; without one the engine
// captures the workspace itself.
TEST_F(SnapshotEngine, WorkspaceSnapshotIdGivenOrCaptured) {
    struct Case {
        std::optional<std::string> given;
        int captures;
        std::optional<std::string> linked;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 1, "snap-1"},
        {std::string(), 1, "snap-1"},  // an empty id captures like none
        {std::string("cas-given"), 0, "cas-given"},
    };
    for (const auto& c : cases) {
        // A new store for each case restarts both the capture count and the snap-N numbering. With
        // a shared store the second case would be linked to snap-2.
        h.store = std::make_shared<FakeWorkspaceStore>();
        auto engine = make_engine();
        const auto snapshot = engine->create_snapshot_with_cas(c.given);
        EXPECT_EQ(h.store->captures.load(), c.captures);
        EXPECT_EQ(engine->save_points().cas_id_of_newest(snapshot.id), c.linked);
    }
}

// The save point is recorded even when the workspace capture fails, but it has no link. Rewinding
// to it therefore cuts the conversation back to its one starting message and never asks the store
// to restore files.
TEST_F(SnapshotEngine, AFailedCaptureLeavesTheSavePointConversationOnly) {
    h.store->capture_error = "CAS_WORKSPACE_TOO_LARGE: too many files";
    auto engine = make_engine({FakeLlmProvider::answer("one")});
    const auto snapshot = engine->create_snapshot_with_cas();
    EXPECT_EQ(engine->save_points().count(), 1u);
    EXPECT_EQ(engine->save_points().cas_id_of_newest(snapshot.id), std::nullopt);

    run(*engine, "first");
    ASSERT_GT(active_messages(*engine), 1u);
    ASSERT_TRUE(engine->rewind_to_snapshot(0));
    EXPECT_TRUE(h.store->restore_log().empty());
    EXPECT_EQ(active_messages(*engine), 1u);
}

TEST_F(SnapshotEngine, ATurnRemovesStaleWriteLeftoversBeforeItsSnapshot) {
    // Starts at -1 so that a sweep that never ran cannot be mistaken for one that ran before any
    // capture, which records 0.
    int captures_at_sweep = -1;
    files->on_stale_sweep = [&] { captures_at_sweep = h.store->captures.load(); };
    auto engine = make_engine({FakeLlmProvider::answer("one")});
    run(*engine, "first");
    EXPECT_EQ(files->stale_sweeps.load(), 1);
    // The turn's own snapshot comes after the sweep, so it never holds what was removed.
    EXPECT_EQ(captures_at_sweep, 0);
    EXPECT_GE(h.store->captures.load(), 1);
}

// Leftovers of a killed engine are looked for at the first turn, and again at a turn a
// minute or more after the last look, not at every turn: only another engine, killed
// meanwhile, can leave new ones.
TEST_F(SnapshotEngine, LeftoversAreLookedForAtTheFirstTurnAndThenAtMostOnceAMinute) {
    auto engine = make_engine({FakeLlmProvider::answer("one"), FakeLlmProvider::answer("two"),
                               FakeLlmProvider::answer("three"), FakeLlmProvider::answer("four")});
    run(*engine, "first");
    run(*engine, "second");
    EXPECT_EQ(files->stale_sweeps.load(), 1);
    // Every clock reading adds a millisecond, so the time since the first look is now the interval
    // minus 100 plus a few readings. The margin of 100 keeps the third turn below the limit;
    // adding 100 more takes the fourth one past it.
    clock->fetch_add(dz::core::ToolRegistry::kStaleTempSweepInterval - 100);
    run(*engine, "third");
    EXPECT_EQ(files->stale_sweeps.load(), 1) << "less than a minute after the first look";
    clock->fetch_add(100);
    run(*engine, "fourth");
    EXPECT_EQ(files->stale_sweeps.load(), 2);
}

TEST_F(SnapshotEngine, SavePointsSharingAnIdResolveNewestOrOldest) {
    // The harness's fixed clock gives two save points of one frame the same id.
    auto engine = AgentEngine::create(TurnHarness::kRoot, TurnHarness::config(),
                                      std::make_shared<FakeLlmProvider>("openai"), h.services());
    // An id is made from the frame and the time, so it need not be unique. The links to captures
    // are kept by position in the list instead, which leaves both captures reachable: the newest
    // match gives snap-2, the oldest snap-1.
    const auto a = engine->create_snapshot_with_cas();
    const auto b = engine->create_snapshot_with_cas();
    ASSERT_EQ(a.id, b.id);
    EXPECT_EQ(engine->save_points().cas_id_of_newest(a.id), "snap-2");
    EXPECT_EQ(engine->save_points().cas_id_of_oldest(a.id), "snap-1");
    EXPECT_EQ(engine->save_points().cas_id_of_oldest("other"), std::nullopt);
}

// ---------------------------------------------------------------- rewind

TEST_F(SnapshotEngine, RewindPastTheLastSavePointIsRefused) {
    auto engine = make_engine();
    engine->create_snapshot_with_cas();
    engine->create_snapshot_with_cas();
    // With two save points the valid indexes are 0 and 1, so 2 is the first one out of range. The
    // check comes before any change: both save points remain and the store is not asked to
    // restore.
    const auto result = engine->rewind_to_snapshot(2);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rendered(), "Snapshot #2 not found (total: 2)");
    EXPECT_EQ(engine->save_points().count(), 2u);
    EXPECT_TRUE(h.store->restore_log().empty());
}

TEST_F(SnapshotEngine, RewindToTheFirstOfThreeKeepsOnlyIt) {
    auto engine = make_engine();
    const auto first = engine->create_snapshot_with_cas();
    engine->create_snapshot_with_cas();
    engine->create_snapshot_with_cas();
    // Puts a value in the cached system prompt, so that its absence after the rewind proves the
    // rewind cleared it.
    dz::core::EngineLocks::with_cached_system_prompt(
        *engine, [](std::optional<std::string>& p) { p = "cached"; });
    // The edit is staged after the save points were taken, so going back to the first must drop
    // it.
    stage_an_edit(*engine);

    const auto rewound = engine->rewind_to_snapshot(0);
    ASSERT_TRUE(rewound) << rewound.error().rendered();
    EXPECT_EQ(rewound->snapshot, first);
    EXPECT_EQ(engine->save_points().count(), 1u);
    // The links are keyed by save point index. Entries 1 and 2 must go along with their save
    // points, or a save point created later at index 1 could be matched with an old capture.
    dz::core::EngineLocks::with_snapshot_cas_ids(
        *engine, [](const std::map<std::uint64_t, std::string>& ids) {
            EXPECT_EQ(ids, (std::map<std::uint64_t, std::string>{{0, "snap-1"}}));
        });
    EXPECT_EQ(h.store->restore_log(), std::vector<std::string>{"snap-1"});
    EXPECT_EQ(files->journal_calls->clears, 1);
    EXPECT_EQ(staged(*engine), 0u) << "the save point had no staged edits";
    EXPECT_FALSE(dz::core::EngineLocks::with_cached_system_prompt(
        *engine, [](std::optional<std::string>& p) { return p.has_value(); }));
    // The rewind leaves its reason with the prefix tracker.
    EXPECT_EQ(dz::core::EngineLocks::with_prefix_tracker(*engine,
                                                         [](auto& t) { return t.pending_reason; }),
              "snapshot_rewind");

    // The target stays, so the same save point can be rewound to again.
    EXPECT_TRUE(engine->rewind_to_snapshot(0));
    EXPECT_EQ(engine->save_points().count(), 1u);
}

// A receipt must be compared with the save point by the session turn in its id, not by frameIndex.
// Here "/noop" takes engine turn 1, so the turn "first" has frameIndex 2 but the id turn-1.
// Comparing 2 with the save point's frame 1 would wrongly drop a turn that came before it.
TEST_F(SnapshotEngine, RewindDropsOnlyTheReceiptsOfLaterTurns) {
    auto engine = make_engine({FakeLlmProvider::answer("one"), FakeLlmProvider::answer("two")});
    run(*engine, "/noop");  // counts as an engine turn, not a session turn
    const auto out1 = run(*engine, "first");
    const auto save_point = engine->create_snapshot_with_cas();
    const auto messages_at_save_point = active_messages(*engine);
    const auto out2 = run(*engine, "second");
    ASSERT_TRUE(out1.receipt && out2.receipt);
    // The engine's counter is ahead of the session's frame because of the slash command.
    ASSERT_EQ(out1.receipt->frameIndex, 2u);
    ASSERT_EQ(save_point.frame, 1u);

    ASSERT_TRUE(engine->rewind_to_snapshot(0));
    // The list in memory and the log in the store have to agree after a rewind; turn-2 is gone
    // from both.
    EXPECT_EQ(turn_ids(engine->receipts_snapshot()), std::vector<std::string>{"turn-1"});
    EXPECT_EQ(turn_ids(h.store->receipts), std::vector<std::string>{"turn-1"});
    EXPECT_EQ(active_messages(*engine), messages_at_save_point);
    EXPECT_EQ(
        dz::core::EngineLocks::with_session(*engine, [](SessionStore& s) { return s.frame(); }),
        1u);
}

TEST_F(SnapshotEngine, RewindKeepsReceiptsAnEarlierEngineWrote) {
    // An earlier process's turns: higher turn numbers than this engine will reach, written
    // before it started; more of them than the engine keeps in memory.
    for (std::uint64_t i = 1; i <= 40; ++i)
        h.store->receipts.push_back(timed_receipt(fmt::format("turn-{}", i), 1'000 + i));
    auto engine = make_engine({FakeLlmProvider::answer("one")});
    // Creation loads no more than the newest kRecentReceiptCount entries of the log, so the engine
    // must not treat its own list as the whole log when it rewrites the file.
    ASSERT_EQ(engine->receipts_snapshot().size(), dz::core::kRecentReceiptCount);
    engine->create_snapshot_with_cas();
    run(*engine, "first");
    ASSERT_EQ(h.store->receipts.size(), 41u);

    // The turn number alone would not do here. The save point has frame 0, so turn-1 to turn-40
    // are all numbered above it, but their times, 1,001 to 1,040, lie before it and they stay.
    // Just the receipt this engine wrote after the save point is removed, which takes the log from
    // 41 back to 40.
    ASSERT_TRUE(engine->rewind_to_snapshot(0));
    EXPECT_EQ(engine->receipts_snapshot().size(), dz::core::kRecentReceiptCount);
    EXPECT_EQ(engine->latest_receipt()->turnId, "turn-40");
    ASSERT_EQ(h.store->receipts.size(), 40u) << "the log keeps the turns the engine never loaded";
    EXPECT_EQ(h.store->receipts.front().turnId, "turn-1");
    EXPECT_EQ(h.store->receipts.back().turnId, "turn-40");
}

TEST_F(SnapshotEngine, RewindDropsReceiptsEndingInALaterSavePoint) {
    auto engine = make_engine();
    engine->create_snapshot_with_cas();  // snap-1
    engine->create_snapshot_with_cas();  // snap-2
    // Same session turn numbers and times as the save points: only the link to the dropped
    // save point's workspace snapshot marks the second receipt as later.
    h.store->receipts = {timed_receipt("turn-0", 0, "x", "snap-1"), timed_receipt("turn-0", 0, "x", "snap-2")};
    // The log was filled after the engine had loaded it, so the engine's own list is set by hand
    // to the same receipts.
    dz::core::EngineLocks::with_recent_receipts(
        *engine, [&](std::vector<TurnReceipt>& r) { r = h.store->receipts; });

    // Index 1 is dropped, and with it snap-2, so the receipt ending in snap-2 goes. The receipt
    // ending in snap-1 stays because that snapshot belongs to the target, which is kept.
    ASSERT_TRUE(engine->rewind_to_snapshot(0));
    ASSERT_EQ(engine->receipts_snapshot().size(), 1u);
    EXPECT_EQ(engine->receipts_snapshot()[0].snapshotAfter, "snap-1");
    EXPECT_EQ(h.store->receipts, engine->receipts_snapshot());
}

// Two conditions must both hold for a receipt to be dropped on its number and time: a session turn
// above the save point's frame and a timestamp strictly after its creation. With frame 0, turn-1
// at created_at_ms + 1 goes, while turn-1 at exactly created_at_ms stays.
TEST_F(SnapshotEngine, OnlyLaterSessionTurnsWrittenAfterTheSavePointCountAsLater) {
    auto engine = make_engine();
    const auto save_point = engine->create_snapshot_with_cas();  // frame 0
    const auto later = save_point.created_at_ms + 1;
    struct Case {
        std::string turn_id;
        std::uint64_t timestamp;
        bool dropped;
    };
    // The last five ids are not "turn-" followed by a plain number that fits: a trailing letter,
    // no digits, a capital, a minus sign, and a value too large for 64 bits. They are kept
    // although their time is later, so an id that cannot be read never costs a receipt.
    const std::vector<Case> cases = {
        {"turn-1", later, true},
        {"turn-1", save_point.created_at_ms, false},  // not written after the save point
        {"turn-0", later, false},                     // not past the save point's frame
        {"turn-1x", later, false},
        {"turn-", later, false},
        {"Turn-1", later, false},
        {"turn--1", later, false},
        {"turn-99999999999999999999999", later, false},
    };
    std::vector<TurnReceipt> receipts;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        receipts.push_back(timed_receipt(c.turn_id, c.timestamp));
        // The expected list is built in input order, so the comparison also checks that filtering
        // does not reorder the receipts.
        if (!c.dropped) expected.push_back(c.turn_id);
    }
    h.store->receipts = receipts;
    dz::core::EngineLocks::with_recent_receipts(*engine,
                                                [&](std::vector<TurnReceipt>& r) { r = receipts; });

    ASSERT_TRUE(engine->rewind_to_snapshot(0));
    EXPECT_EQ(turn_ids(engine->receipts_snapshot()), expected);
    EXPECT_EQ(turn_ids(h.store->receipts), expected);
}

// The workspace restore can fail, so it has to succeed before the rewind touches anything else.
// Otherwise the conversation would go back while the files stayed as they were. The checks cover
// each piece of state a successful rewind changes: save points, links, receipts, log, messages,
// staged edits and journal.
TEST_F(SnapshotEngine, AFailedRestoreChangesNothing) {
    auto engine = make_engine({FakeLlmProvider::answer("one")});
    engine->create_snapshot_with_cas();
    run(*engine, "first");
    engine->create_snapshot_with_cas();
    stage_an_edit(*engine);
    // Set after both save points and the turn, so that the rewind is the step that meets the
    // error.
    h.store->restore_error = "CAS_RECOVERY_FAILED: the restore journal is unreadable";
    const auto messages = active_messages(*engine);
    const auto receipts = engine->receipts_snapshot();

    const auto result = engine->rewind_to_snapshot(0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rendered(), "CAS_RECOVERY_FAILED: the restore journal is unreadable");
    EXPECT_EQ(engine->save_points().count(), 2u);
    EXPECT_EQ(engine->receipts_snapshot(), receipts);
    EXPECT_EQ(h.store->receipts, receipts);
    EXPECT_EQ(active_messages(*engine), messages);
    EXPECT_EQ(staged(*engine), 1u);
    EXPECT_EQ(files->journal_calls->clears, 0);
    dz::core::EngineLocks::with_snapshot_cas_ids(
        *engine, [](const auto& ids) { EXPECT_EQ(ids.size(), 2u); });
}

// The answer has three forms: success holding nullopt for an unknown id, success holding the
// store's report lines after a rewind, and an error when the restore fails. A caller must check
// both the result and the optional inside it.
TEST_F(SnapshotEngine, RewindBySavePointId) {
    auto engine = make_engine();
    const auto first = engine->create_snapshot_with_cas();
    run(*engine, "/noop");
    engine->create_snapshot_with_cas();

    const auto unknown = rewind_to_snapshot_id(*engine, "snapshot-frame-7-1");
    ASSERT_TRUE(unknown) << unknown.error().rendered();
    EXPECT_EQ(*unknown, std::nullopt);
    EXPECT_EQ(engine->save_points().count(), 2u);
    // The answer carries the store's report of the restore.
    const auto cas_id = engine->save_points().workspace_of(0).cas_id;
    ASSERT_TRUE(cas_id);
    const auto rewound = rewind_to_snapshot_id(*engine, first.id);
    ASSERT_TRUE(rewound) << rewound.error().rendered();
    EXPECT_EQ(*rewound, std::vector<std::string>{"[Restored] " + *cas_id});
    EXPECT_EQ(engine->save_points().count(), 1u);

    h.store->restore_error = "restore refused";
    // The first save point survived the rewind above, so its id is still found and the call gets
    // as far as the store's refusal.
    const auto failed = rewind_to_snapshot_id(*engine, first.id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rendered(), "restore refused");
}

// ---------------------------------------------------------------- preview

TEST_F(SnapshotEngine, PreviewDiffsTheCheckpointsWorkspaceSnapshot) {
    h.store->changes = {FileChangeReceipt{"a.txt", "modified", 1, 0, "0badf00d"}};
    auto engine = make_engine();
    const auto save_point = engine->create_snapshot_with_cas();  // snap-1

    // An id that belongs to no save point goes to the store unchanged, while a save point's id is
    // first replaced by its linked capture. The diff log shows both: cas-bare as given, and snap-1
    // in place of the save point's id. The answer repeats the id that was asked for in either
    // case.
    const auto bare = preview_checkpoint(*engine, "cas-bare");
    EXPECT_EQ(bare.checkpoint_id, "cas-bare");
    EXPECT_EQ(bare.diff.changes, h.store->changes);
    const auto linked = preview_checkpoint(*engine, save_point.id);
    EXPECT_EQ(linked.checkpoint_id, save_point.id);
    const auto diffs = h.store->diff_log();
    ASSERT_EQ(diffs.size(), 2u);
    EXPECT_EQ(diffs[0], (std::pair<std::string, std::string>{"cas-bare", ""}));
    EXPECT_EQ(diffs[1], (std::pair<std::string, std::string>{"snap-1", ""}));

    h.store->diff_error = "Snapshot 'cas-gone' not found";
    // A failed diff gives a preview with an empty CasDiff and no error, so from this call a
    // failure looks the same as no changes. cas_diff_between is the call that returns the store's
    // message.
    const auto failed = preview_checkpoint(*engine, "cas-gone");
    EXPECT_EQ(failed.checkpoint_id, "cas-gone");
    EXPECT_EQ(failed.diff, dz::core::CasDiff{});
    const auto direct = engine->cas_diff_between("cas-gone", "cas-other");
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, "Snapshot 'cas-gone' not found");
    EXPECT_EQ(h.store->diff_log().back(),
              (std::pair<std::string, std::string>{"cas-gone", "cas-other"}));
}

// ---------------------------------------------------------------- undo

class UndoEngine : public SnapshotEngine {
protected:
    // Gives the fake journal an explicit empty list of turns, so a rollback finds nothing until a
    // test names the keys it holds.
    void SetUp() override { files->journal_calls->held = std::vector<std::string>{}; }

    // The receipts go into the store first because the engine reads them when it is created. The
    // staged edit then tells the outcomes apart: a successful undo takes the count from 1 to 0,
    // and the failures checked here leave it at 1.
    std::shared_ptr<AgentEngine> engine_with(std::vector<TurnReceipt> receipts) {
        h.store->receipts = std::move(receipts);
        auto engine = make_engine();
        stage_an_edit(*engine);
        return engine;
    }
};

TEST_F(UndoEngine, NothingToUndoReturnsTheJournalsText) {
    auto engine = engine_with({});
    const auto result = engine->undo_last_turn(false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rendered(), "No transactions in journal to rollback");
    EXPECT_EQ(files->journal_calls->rollback_last, 1);
    EXPECT_EQ(h.store->locked_runs.load(), 1) << "the journal runs under the store's lock";
    EXPECT_EQ(staged(*engine), 1u);
}

TEST_F(UndoEngine, WithoutReceiptsTheJournalsLastChangeIsUndone) {
    files->journal_calls->held = std::vector<std::string>{"turn_1", "turn_2"};
    auto engine = engine_with({});
    // Without a receipt the engine asks for the journal's last change, here turn_2. No turn is
    // known, so the answer has no "turn" field.
    const auto result = engine->undo_last_turn(false);
    ASSERT_TRUE(result) << result.error().rendered();
    EXPECT_EQ(*result, (json{{"rolledBackCount", 1},
                             {"restoredPaths", {"[Restored] turn_2"}},
                             {"errors", json::array()}}));
    EXPECT_EQ(staged(*engine), 0u);
}

TEST_F(UndoEngine, TheStoresLockFailureIsReturnedAndTheJournalUntouched) {
    // The journal does hold the turn, so without the lock error this undo could succeed. The lock
    // is taken before the rollback, which is why no rollback call is recorded and the receipt
    // stays.
    files->journal_calls->held = std::vector<std::string>{"turn_3"};
    h.store->lock_error = "CAS_CONFINEMENT_SYMLINK: the workspace root is a link";
    auto engine = engine_with({timed_receipt("turn-3", 1)});
    const auto result = engine->undo_last_turn(false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rendered(), "CAS_CONFINEMENT_SYMLINK: the workspace root is a link");
    EXPECT_TRUE(files->journal_calls->rollback_turns.empty());
    EXPECT_EQ(turn_ids(engine->receipts_snapshot()), std::vector<std::string>{"turn-3"});
    EXPECT_EQ(staged(*engine), 1u);
}

TEST_F(UndoEngine, AReceiptWithoutBothSnapshotsUsesTheJournalUnderItsKey) {
    for (const auto& partial :
         {timed_receipt("turn-4", 2, "snap-a"), timed_receipt("turn-4", 2, std::nullopt, "snap-b")}) {
        // The file tools are shared by both passes, so the held turns and the recorded calls are
        // reset; otherwise the second pass would find what the first left.
        files->journal_calls->held = std::vector<std::string>{"turn_3", "turn_4"};
        files->journal_calls->rollback_turns.clear();
        auto engine = engine_with({timed_receipt("turn-3", 1), partial});
        const auto result = engine->undo_last_turn(false);
        ASSERT_TRUE(result) << result.error().rendered();
        EXPECT_EQ((*result)["rolledBackCount"], 1);
        EXPECT_EQ((*result)["turn"], "turn-4") << "the answer names the turn it reverted";
        // Receipts and journal spell a turn differently: receipt turn-4 is looked up under the
        // journal key turn_4.
        EXPECT_EQ(files->journal_calls->rollback_turns,
                  std::vector<std::optional<std::string>>{"turn_4"});
        EXPECT_EQ(turn_ids(engine->receipts_snapshot()), std::vector<std::string>{"turn-3"});
        EXPECT_EQ(turn_ids(h.store->receipts), std::vector<std::string>{"turn-3"});
        EXPECT_EQ(staged(*engine), 0u);
        EXPECT_TRUE(h.store->undo_log().empty());
    }
}

TEST_F(UndoEngine, ATurnTheJournalNoLongerHoldsIsDroppedSoOlderTurnsCanBeUndone) {
    // The journal holds turn 1 only: turn 2 wrote no file (or came from an earlier process).
    files->journal_calls->held = std::vector<std::string>{"turn_1"};
    auto engine = engine_with({timed_receipt("turn-1", 1), timed_receipt("turn-2", 2)});

    // This undo returns an error and still removes the receipt of turn-2. If the receipt stayed,
    // each further undo would meet the same turn and fail again, and turn-1 could never be
    // reached. The second call then finds turn-1 on top and rolls back turn_1.
    const auto stuck = engine->undo_last_turn(false);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().rendered(), "No transactions found for turn 'turn_2'");
    EXPECT_EQ(turn_ids(engine->receipts_snapshot()), std::vector<std::string>{"turn-1"});
    EXPECT_EQ(turn_ids(h.store->receipts), std::vector<std::string>{"turn-1"});

    const auto next = engine->undo_last_turn(false);
    ASSERT_TRUE(next) << next.error().rendered();
    EXPECT_EQ((*next)["restoredPaths"], json::array({"[Restored] turn_1"}));
    EXPECT_TRUE(engine->receipts_snapshot().empty());
    EXPECT_TRUE(h.store->receipts.empty());
}

// What the store's captures must tell the turn (an undo they made impossible) is among the
// turn's notes before it ends, once.
TEST_F(UndoEngine, WhatTheCapturesMustTellIsAWarningOfTheTurn) {
    const std::string evicted = "The snapshot store's byte budget made this capture remove snapshot 'snap-1'";
    h.store->capture_warnings = {evicted};
    auto engine = make_engine({FakeLlmProvider::answer("one"), FakeLlmProvider::answer("two")});
    const auto first = run(*engine, "first");
    EXPECT_NE(std::find(first.notes.begin(), first.notes.end(), evicted), first.notes.end())
        << testing::PrintToString(first.notes);
    // The store still exists with its warning delivered, so a second turn without the note shows
    // that a warning is handed over once and not repeated.
    const auto second = run(*engine, "second");
    EXPECT_EQ(std::find(second.notes.begin(), second.notes.end(), evicted), second.notes.end());
}

// The capture after a turn fails (the store is full): the turn warns that its undo can only
// use the file journal, and the undo, which the journal cannot serve, says why.
TEST_F(UndoEngine, ATurnWhoseAfterSnapshotFailedWarnsAndItsUndoSaysWhy) {
    const std::string full = "CAS_BUDGET_EXCEEDED: incoming snapshot requires 9 bytes";
    // The hook answers the capture before the turn with snap-pre, while capture_error makes the
    // one after it fail. The receipt thus has a first snapshot and no second, which sends a later
    // undo to the journal.
    h.store->watched_capture = [](const dz::core::CaptureWatch&) -> dz::Result<std::string> { return "snap-pre"; };
    h.store->capture_error = full;
    auto engine = make_engine({FakeLlmProvider::answer("done")});
    const auto output = run(*engine, "change nothing");
    ASSERT_TRUE(output.receipt);
    EXPECT_EQ(output.receipt->snapshotBefore, std::optional<std::string>("snap-pre"));
    EXPECT_EQ(output.receipt->snapshotAfter, std::nullopt);
    const std::string warning = "The workspace snapshot after this turn could not be taken (" + full +
                                "): undo can put back only what the turn's file tools wrote.";
    EXPECT_NE(std::find(output.notes.begin(), output.notes.end(), warning), output.notes.end())
        << testing::PrintToString(output.notes);

    // The journal is empty, so its plain "no transactions" text would hide the cause. The engine
    // remembers why the capture failed and puts the store's message into the error.
    const auto undone = engine->undo_last_turn(false);
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error().rendered(),
              "Turn '" + output.receipt->turnId + "' cannot be undone: the workspace snapshot after it could not be "
              "taken (" + full + "), and its file tools recorded no change.");
}

TEST_F(UndoEngine, AReceiptsLogThatCannotBeReadIsNotRewritten) {
    files->journal_calls->held = std::vector<std::string>{"turn_1", "turn_2"};
    auto engine = engine_with({timed_receipt("turn-1", 1), timed_receipt("turn-2", 2)});
    // Set after the engine has loaded its receipts, so the error meets the undo's update of the
    // log and not the start.
    h.store->receipts_read_error = "Failed reading receipts.jsonl: Input/output error (os error 5)";
    const auto undone = engine->undo_last_turn(false);
    ASSERT_TRUE(undone) << undone.error().rendered();
    EXPECT_EQ(turn_ids(engine->receipts_snapshot()), std::vector<std::string>{"turn-1"});
    // The undo itself succeeds and the list in memory shrinks, but the log keeps both lines.
    // Writing it anew without having read it could lose older receipts that the engine does not
    // hold.
    EXPECT_EQ(h.store->receipt_rewrites.load(), 0);
    EXPECT_EQ(turn_ids(h.store->receipts), (std::vector<std::string>{"turn-1", "turn-2"}));
}

TEST_F(UndoEngine, ATurnThatChangedNothingIsUndoneWithoutTheStore) {
    auto engine = engine_with(
        {timed_receipt("turn-2", 1, "snap-x", "snap-y"), timed_receipt("turn-3", 2, "snap-7", "snap-7")});
    // turn-3 has snap-7 before and after, so there is nothing to put back and the store's undo is
    // not called. The turn still counts as undone: its receipt goes, its journal key turn_3 is
    // discarded and the staged edits are cleared, so the next undo reaches turn-2.
    const auto result = engine->undo_last_turn(false);
    ASSERT_TRUE(result) << result.error().rendered();
    EXPECT_EQ(*result,
              (json{{"actions", json::array()}, {"restoredCount", 0}, {"turn", "turn-3"}}));
    // The library's default object type sorts its keys, so the exact text is stable and can be
    // compared.
    EXPECT_EQ(result->dump(), R"({"actions":[],"restoredCount":0,"turn":"turn-3"})");
    EXPECT_TRUE(h.store->undo_log().empty());
    EXPECT_EQ(files->journal_calls->discarded_turns, std::vector<std::string>{"turn_3"});
    EXPECT_EQ(engine->latest_receipt()->turnId, "turn-2");
    EXPECT_EQ(staged(*engine), 0u);
}

TEST_F(UndoEngine, ARefusedSnapshotUndoKeepsTheReceiptUntilForced) {
    h.store->undo_error = "WouldBlock: 'a.txt' was modified externally after the turn completed.";
    h.store->undo_actions = {"[Restored] a.txt", "[Removed] b.txt"};
    auto changed = timed_receipt("turn-5", 2, "snap-4", "snap-5");
    changed.fileChanges = {FileChangeReceipt{"a.txt", "modified", 1, 1, "0badf00d"}};
    auto engine = engine_with({timed_receipt("turn-4", 1, "snap-3", "snap-4"), changed});

    // After a refusal everything stays in place, the receipt in particular, since the forced retry
    // needs its snap-4 and snap-5 to know what to undo.
    const auto refused = engine->undo_last_turn(false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rendered(), *h.store->undo_error);
    EXPECT_EQ(engine->latest_receipt(), changed);
    EXPECT_EQ(h.store->receipts.size(), 2u);
    EXPECT_EQ(staged(*engine), 1u);
    EXPECT_TRUE(files->journal_calls->discarded_turns.empty());

    // The fake's refusal is still set, so it is the force flag that gets this call through.
    // restoredCount is the number of actions, and a removed file counts as well: one restored and
    // one removed make 2.
    const auto forced = engine->undo_last_turn(true);
    ASSERT_TRUE(forced) << forced.error().rendered();
    EXPECT_EQ(*forced, (json{{"actions", {"[Restored] a.txt", "[Removed] b.txt"}},
                             {"restoredCount", 2},
                             {"turn", "turn-5"}}));
    // Both attempts reach the store with the same pair of snapshots and differ in the last value,
    // the force flag.
    EXPECT_EQ(h.store->undo_log(), (std::vector<FakeWorkspaceStore::Undo>{
                                       {"snap-4", "snap-5", false}, {"snap-4", "snap-5", true}}));
    EXPECT_EQ(engine->latest_receipt()->turnId, "turn-4");
    EXPECT_EQ(turn_ids(h.store->receipts), std::vector<std::string>{"turn-4"});
    EXPECT_EQ(files->journal_calls->discarded_turns, std::vector<std::string>{"turn_5"});
}

TEST_F(UndoEngine, RemovingAReceiptTakesTheNewestWithThatIdAndKeepsOlderLogLines) {
    // Turn ids repeat across processes; the log holds more than the engine loaded.
    std::vector<TurnReceipt> log;
    // The forty receipts share one id and have times 100 to 139, so the time is what tells them
    // apart. Removing turn-1 must take the one at 139, leaving 138 as the last and 100 as the
    // first.
    for (std::uint64_t i = 0; i < 40; ++i) log.push_back(timed_receipt("turn-1", 100 + i));
    auto engine = engine_with(log);
    engine->remove_turn_receipt("turn-1");
    EXPECT_EQ(engine->receipts_snapshot().size(), dz::core::kRecentReceiptCount - 1);
    ASSERT_EQ(h.store->receipts.size(), 39u);
    EXPECT_EQ(h.store->receipts.back().timestampMs, 138u);
    EXPECT_EQ(h.store->receipts.front().timestampMs, 100u);

    // An unknown id is a no-op for the log and for the list in memory.
    engine->remove_turn_receipt("turn-unknown");
    EXPECT_EQ(h.store->receipts.size(), 39u);
    EXPECT_EQ(engine->receipts_snapshot().size(), dz::core::kRecentReceiptCount - 1);
}

}  // namespace
