// ctest-labels: s04
// Save points, rewind and undo of an engine over the real snapshot store, receipts log and
// file journal, in a temporary workspace with its own state folder.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/engine_support.hpp"
#include "infrastructure/engine_service_wiring.hpp"
#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "infrastructure/store/workspace_cas_storage.hpp"
#include "plumbing/sha256.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "infrastructure/file_tools/workspace_file_tools.hpp"
#include "plumbing/diagnostics.hpp"

namespace {

namespace fs = std::filesystem;
using dz::core::AgentEngine;
using dz::domain::TurnReceipt;
using dz::infrastructure::WorkspaceSnapshotCas;
using dz::testing::EngineHarness;
using dz::testing::FakeLlmProvider;
using dz::testing::cas::CasWorkspace;
using dz::testing::cas::read_file;

// While alive, every read of a receipts log fails as an I/O error would, and what the engine
// reports is collected.
class FailingReceiptsRead {
public:
    // The hook sees the name of each store step and fails the one called "receipts:read"; for
    // other names it returns success, so captures, file restores and appends carry on as usual
    // while the object lives.
    FailingReceiptsRead()
        : hook_([](std::string_view step) -> dz::Result<void> {
              if (step == "receipts:read")
                  return std::unexpected(dz::Error::text("Input/output error (os error 5)"));
              return {};
          }),
          sink_([this](std::string_view line) {
              std::lock_guard lock(mutex_);
              reports_.emplace_back(line);
          }) {}

    // Returns a copy made under the lock, so a caller can compare it while the sink may still be
    // adding lines.
    std::vector<std::string> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    dz::infrastructure::ScopedCasStepHook hook_;
    mutable std::mutex mutex_;
    std::vector<std::string> reports_;
    // Declared last on purpose: members are built in order and destroyed in reverse, so the mutex
    // and the vector exist before the sink can call back through `this` and outlive it at the end.
    dz::plumbing::ScopedDiagnosticSink sink_;
};

// The full line expected from the engine. Its tail is the error text that FailingReceiptsRead
// returns, so the two must be changed together.
constexpr std::string_view kKeptReport = "The receipts log was left as it was: Failed reading "
                                         "receipts.jsonl: Input/output error (os error 5)";

class RealStoreEngine : public ::testing::Test {
protected:
    // Takes the harness's services and swaps in the real store opener and the shared file tools;
    // the model stays a fake. Helpers below open their own store on the same root, so they meet
    // the engine through what is on disk.
    std::shared_ptr<AgentEngine> make_engine() {
        auto services = harness.services();
        services.open_workspace_store = dz::infrastructure::open_workspace_store;
        services.tool_services.file_tools = files;
        // The clock counts calls instead of reading real time: 1800000000000, then 1800000000001
        // and so on. The counter lives in the lambda, hence `mutable`, and a new engine starts
        // again from the same value.
        std::uint64_t tick = 0;
        services.clock = [tick]() mutable { return std::uint64_t{1'800'000'000'000} + tick++; };
        return AgentEngine::create(ws.root().native(), EngineHarness::config(),
                                   std::make_shared<FakeLlmProvider>("openai"),
                                   std::move(services));
    }

    // The receipts log as a fresh store reads it.
    std::vector<TurnReceipt> log() const {
        // The limit of 100 lies above the 40 receipts of the largest test here. A failed read
        // marks the test as failed and yields an empty list, so the caller still gets something it
        // can inspect.
        auto read = WorkspaceSnapshotCas::open(ws.root()).load_recent_receipts(100);
        EXPECT_TRUE(read) << read.error().rendered();
        return read.value_or(std::vector<TurnReceipt>{});
    }

    // The receipts log's bytes.
    std::string log_bytes() const {
        // Reads the file itself rather than going through load_recent_receipts, so it still works
        // while FailingReceiptsRead is alive, when log() would fail. Comparing bytes also reveals
        // a rewrite that keeps the same receipts in another form.
        return read_file(WorkspaceSnapshotCas::open(ws.root()).cas_root() / "receipts.jsonl");
    }

    void append(const TurnReceipt& receipt) const {
        WorkspaceSnapshotCas::open(ws.root()).append_turn_receipt(receipt);
    }

    // The returned id is what a receipt carries in snapshotBefore or snapshotAfter. A failed
    // capture is recorded as a test failure, but the helper still returns.
    std::string capture(std::string_view label) const {
        auto id = WorkspaceSnapshotCas::open(ws.root()).capture_snapshot(label, 1);
        EXPECT_TRUE(id) << id.error().rendered();
        return id.value_or("");
    }

    // A write through the file tools into the engine's journal, recorded under `turn`.
    void write_through_tools(AgentEngine& engine, const std::string& turn, const std::string& path,
                             const std::string& content) const {
        // The turn must be set before the write, since the journal files the write under the
        // current turn. Journal turns are spelled "turn_1" while receipts say "turn-1"; undo looks
        // up the underscore form.
        const auto& journal = engine.tool_registry()->journal();
        journal->journal->set_current_turn_id(turn);
        const auto written = files->dispatch_fs_tool_cancellable(
            "write_file", {{"path", path}, {"content", content}}, ws.root(), journal, std::nullopt);
        // ASSERT in a helper leaves only the helper, not the test that called it, so the test's
        // own checks on the file still run.
        ASSERT_TRUE(written) << written.error().rendered();
    }

    // Passing nullopt for both ids gives a turn that undo has to take from the file journal;
    // passing two ids lets it work from snapshots. The timestamp of 1 lies far before the engine's
    // clock, so tests about rewinding set a later one.
    static TurnReceipt receipt(std::string turn_id, std::optional<std::string> before,
                               std::optional<std::string> after) {
        TurnReceipt r;
        r.turnId = std::move(turn_id);
        r.timestampMs = 1;
        r.snapshotBefore = std::move(before);
        r.snapshotAfter = std::move(after);
        return r;
    }

    CasWorkspace ws;
    EngineHarness harness;
    std::shared_ptr<dz::infrastructure::WorkspaceFileTools> files =
        std::make_shared<dz::infrastructure::WorkspaceFileTools>();
};

TEST_F(RealStoreEngine, RewindPutsBackTheWorkspaceFilesOfTheSavePoint) {
    ws.write("a.txt", "one\n");
    auto engine = make_engine();
    const auto save_point = engine->create_snapshot_with_cas();
    // Makes sure the capture worked; without a stored snapshot the rewind below would put back the
    // conversation only.
    ASSERT_TRUE(engine->save_points().cas_id_of_newest(save_point.id));
    ws.write("a.txt", "two\n");
    // This file did not exist at the save point, so the rewind has to delete it, whereas a.txt has
    // to get its old content back.
    ws.write("b.txt", "new\n");

    const auto preview = preview_checkpoint(*engine, save_point.id);
    ASSERT_EQ(preview.diff.changes.size(), 2u);
    EXPECT_EQ(preview.diff.changes[0].path, "a.txt");
    EXPECT_EQ(preview.diff.changes[1].path, "b.txt");

    // Rewind takes the position in the list of save points, while the preview takes the id.
    // Position 0 is the oldest one, here also the only one.
    const auto rewound = engine->rewind_to_snapshot(0);
    ASSERT_TRUE(rewound) << rewound.error().rendered();
    EXPECT_EQ(ws.read("a.txt"), "one\n");
    EXPECT_FALSE(ws.exists("b.txt"));
    // The same save point can still be previewed after the rewind, and an empty diff confirms that
    // the workspace now equals it.
    EXPECT_TRUE(preview_checkpoint(*engine, save_point.id).diff.changes.empty());
}

// A save point whose capture failed keeps why; its preview says it holds no workspace files,
// and a rewind to it puts back the conversation and leaves every file as it is.
TEST_F(RealStoreEngine, ASavePointWhoseCaptureFailedSaysWhyAndRewindsTheConversationOnly) {
    ws.write("a.txt", "one\n");
    auto engine = make_engine();
    const auto cas_root = WorkspaceSnapshotCas::open(ws.root()).cas_root();
    // A plain file at the folder's path makes the capture fail, because the folder cannot be
    // created again while the file stands there. This is done after the engine exists, so setting
    // it up is not disturbed.
    fs::remove_all(cas_root / dz::infrastructure::kCasBlobsDirName);
    dz::testing::cas::write_file(cas_root / dz::infrastructure::kCasBlobsDirName, "a file where the folder should be");

    const auto save_point = engine->create_snapshot_with_cas();
    const auto workspace = engine->save_points().workspace_of(0);
    EXPECT_FALSE(workspace.cas_id);
    ASSERT_TRUE(workspace.missing_reason);
    EXPECT_FALSE(workspace.missing_reason->empty());
    // Gives the preview and the rewind a real difference to miss: if either still compared or
    // restored files, "two" would show up in the diff or be replaced.
    ws.write("a.txt", "two\n");

    const auto preview = preview_checkpoint(*engine, save_point.id);
    EXPECT_EQ(preview.missing_workspace, workspace.missing_reason);
    EXPECT_TRUE(preview.diff.changes.empty());

    ASSERT_TRUE(engine->rewind_to_snapshot(0));
    EXPECT_EQ(ws.read("a.txt"), "two\n");
    EXPECT_EQ(engine->save_points().workspace_of(0), workspace);
}

// Once the store's retention has removed a save point's snapshot to stay within its limit,
// the save point holds no files and says why: its preview changes nothing and a rewind to it
// puts back the conversation only, where it used to fail on the missing snapshot.
TEST_F(RealStoreEngine, ASavePointWhoseSnapshotTheRetentionRemovedRewindsTheConversationOnly) {
    ws.write("a.txt", "first\n");
    auto engine = make_engine();
    const auto first = engine->create_snapshot_with_cas();
    ASSERT_TRUE(engine->kept_workspace(engine->save_points().workspace_of(0)).cas_id);
    // With the first save point this makes one more than the limit, so exactly the oldest snapshot
    // has to go. The content differs on each pass, so no two captures describe the same workspace.
    for (std::size_t turn = 0; turn < dz::infrastructure::kCasSnapshotLimit; ++turn) {
        ws.write("a.txt", "turn " + std::to_string(turn) + "\n");
        engine->create_snapshot_with_cas();
    }

    // workspace_of gives what was recorded when the save point was made; kept_workspace sets that
    // against what the store still holds, so the id that was present before the loop is now gone
    // and a reason takes its place.
    const auto pruned = engine->kept_workspace(engine->save_points().workspace_of(0));
    EXPECT_FALSE(pruned.cas_id);
    EXPECT_EQ(pruned.missing_reason, "its snapshot was removed to keep the store within its limit");
    // The second oldest snapshot survives, which shows that retention stops as soon as the limit
    // is met.
    EXPECT_TRUE(engine->kept_workspace(engine->save_points().workspace_of(1)).cas_id);

    const auto preview = preview_checkpoint(*engine, first.id);
    EXPECT_EQ(preview.missing_workspace, pruned.missing_reason);
    EXPECT_TRUE(preview.diff.changes.empty());

    const auto rewound = engine->rewind_to_snapshot(0);
    ASSERT_TRUE(rewound) << rewound.error().rendered();
    // The last pass of the loop wrote the number one below the limit, and that content must still
    // be there.
    EXPECT_EQ(ws.read("a.txt"), "turn " + std::to_string(dz::infrastructure::kCasSnapshotLimit - 1) + "\n");
    // Rewinding drops the save points taken after the target but keeps the target itself, so one
    // remains.
    EXPECT_EQ(engine->save_points().count(), 1u);
}

TEST_F(RealStoreEngine, JournalUndoRestoresTheTurnsFilesThenWalksBack) {
    ws.write("a.txt", "before\n");
    append(receipt("turn-1", std::nullopt, std::nullopt));
    append(receipt("turn-2", std::nullopt, std::nullopt));
    auto engine = make_engine();
    // Only turn 1 wrote a file in this process; turn 2's changes are not in the journal.
    write_through_tools(*engine, "turn_1", "a.txt", "after\n");

    // The newest receipt is tried first. Its turn has no journal entries, so the undo fails, yet
    // the receipt leaves the log; otherwise each further undo would stop at turn 2 and never reach
    // turn 1.
    const auto missing = engine->undo_last_turn(false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rendered(), "No transactions found for turn 'turn_2'");
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0].turnId, "turn-1");

    const auto undone = engine->undo_last_turn(false);
    ASSERT_TRUE(undone) << undone.error().rendered();
    EXPECT_EQ((*undone)["rolledBackCount"], 1);
    EXPECT_EQ(ws.read("a.txt"), "before\n");
    EXPECT_TRUE(log().empty());
    // The engine's own view must be emptied along with the log on disk.
    EXPECT_FALSE(engine->latest_receipt());

    const auto empty = engine->undo_last_turn(false);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().rendered(), "No transactions in journal to rollback");
}

TEST_F(RealStoreEngine, SnapshotUndoIsRefusedAfterAnOutsideChangeUnlessForced) {
    ws.write("a.txt", "before\n");
    const auto before = capture("pre-turn");
    ws.write("a.txt", "turn\n");
    const auto after = capture("post-turn");
    auto changed = receipt("turn-1", before, after);
    // Names the file the turn changed, so that the later edit touches a file this undo would have
    // to restore.
    changed.fileChanges = {{"a.txt", "modified", 1, 1, "00000000"}};
    append(changed);
    auto engine = make_engine();
    // The file now matches neither snapshot: it held "before", then "turn", and now "edited
    // since". Undoing would overwrite work done after the turn, which is why it needs force.
    ws.write("a.txt", "edited since\n");

    const auto refused = engine->undo_last_turn(false);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().rendered().starts_with("WouldBlock: ")) << refused.error().rendered();
    EXPECT_EQ(ws.read("a.txt"), "edited since\n");
    // Unlike a turn missing from the journal, a refusal keeps the receipt, so the forced undo
    // below still finds the same turn.
    EXPECT_EQ(log().size(), 1u);

    const auto forced = engine->undo_last_turn(true);
    ASSERT_TRUE(forced) << forced.error().rendered();
    EXPECT_EQ((*forced)["turn"], "turn-1");
    EXPECT_EQ((*forced)["restoredCount"], (*forced)["actions"].size());
    EXPECT_EQ(ws.read("a.txt"), "before\n");
    EXPECT_TRUE(log().empty());
}

// ---------------------------------------------------------------- failures said out loud

class RealStoreTurn : public RealStoreEngine {
protected:
    // An engine whose model writes notes.txt through the real file tools, then answers.
    std::shared_ptr<AgentEngine> make_writing_engine() {
        auto services = harness.services();
        services.open_workspace_store = dz::infrastructure::open_workspace_store;
        services.tool_services.file_tools = files;
        services.warn = [this](std::string_view line) { warnings.emplace_back(line); };
        dz::domain::types::ProviderResponse write;
        dz::domain::types::ToolCall call;
        call.id = "w1";
        call.name = "write_file";
        // In this raw string the \n are JSON escapes, so the parsed content has two real line
        // breaks; the receipt test relies on that when it expects two added lines.
        call.arguments = R"({"path":"notes.txt","content":"one\ntwo\n"})";
        write.tool_calls = std::vector{call};
        // The results are scripted in order: the first reply asks for the tool call, the second
        // ends the turn with the text.
        auto provider = std::make_shared<FakeLlmProvider>(
            "openai", std::vector<FakeLlmProvider::Result>{write, FakeLlmProvider::answer("Done.")});
        return AgentEngine::create(ws.root().native(), EngineHarness::config(), provider,
                                   std::move(services));
    }

    dz::core::TurnOutput run(AgentEngine& engine) {
        dz::core::TurnRequest request;
        request.input = "write the notes";
        request.progress = dz::domain::types::make_progress_listener(
            [this](dz::domain::types::ProgressEvent e) { progress.push_back(e.message); });
        return engine.run_turn(request);
    }

    fs::path store_path(std::string_view name) const {
        return WorkspaceSnapshotCas::open(ws.root()).cas_root() / name;
    }

    std::vector<std::string> warnings;
    std::vector<std::string> progress;
};

// A store that cannot take the pre-turn snapshot: the turn still runs, but the progress
// lines, the warning and the receipt all say that only the edit journal can undo it, and the
// receipt takes the changed files from the file journal instead of claiming none.
TEST_F(RealStoreTurn, ADamagedStoreIsSaidAndTheReceiptNamesTheJournalledChanges) {
    auto engine = make_writing_engine();
    ws.write("a.txt", "kept\n");
    // Both folders are blocked, so neither file contents nor manifests can be stored. As the
    // engine was made earlier, it is the turn that runs into the damage.
    for (const auto name : {dz::infrastructure::kCasBlobsDirName, dz::infrastructure::kCasManifestsDirName}) {
        const auto folder = store_path(name);
        fs::remove_all(folder);
        dz::testing::cas::write_file(folder, "a file where the folder should be");
    }

    const auto out = run(*engine);
    EXPECT_EQ(out.response, "Done.");
    EXPECT_EQ(ws.read("notes.txt"), "one\ntwo\n");

    ASSERT_EQ(out.notes.size(), 1u);
    const std::string& warning = out.notes[0];
    constexpr std::string_view kJournalOnly =
        ". Undo of this turn will use the edit journal only; files changed by commands cannot be restored.";
    EXPECT_TRUE(warning.starts_with("The workspace snapshot failed: ")) << warning;
    EXPECT_TRUE(warning.ends_with(kJournalOnly)) << warning;
    // One identical text has to reach three places: the turn's notes, the warn callback and the
    // progress lines.
    EXPECT_EQ(warnings, std::vector<std::string>{warning});
    EXPECT_NE(std::find(progress.begin(), progress.end(), warning), progress.end());

    const auto saved = log();
    ASSERT_EQ(saved.size(), 1u);
    const auto& receipt = saved[0];
    EXPECT_FALSE(receipt.snapshotBefore.has_value());
    const std::string prefix = "cas_pre_snapshot_failed: ";
    const auto failed = std::find_if(receipt.notRecorded.begin(), receipt.notRecorded.end(),
                                     [&](const std::string& n) { return n.starts_with(prefix); });
    ASSERT_NE(failed, receipt.notRecorded.end());
    // The receipt holds the bare reason, while the warning continues with its own ". Undo of".
    // Trailing dots are removed before comparing: a reason "disk full." appears in the warning as
    // "disk full. Undo of this turn", with a single dot.
    std::string reason = failed->substr(prefix.size());
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(warning, "The workspace snapshot failed: " + reason + std::string(kJournalOnly));
    // The specific entry with its reason stands in place of the general one, so the failure is not
    // listed twice.
    EXPECT_EQ(std::count(receipt.notRecorded.begin(), receipt.notRecorded.end(), "cas_pre_snapshot_unavailable"), 0);
    // a.txt is absent because the test wrote it directly and not through the file tools, so the
    // journal knows nothing of it.
    ASSERT_EQ(receipt.fileChanges.size(), 1u);
    EXPECT_EQ(receipt.fileChanges[0].path, "notes.txt");
    EXPECT_EQ(receipt.fileChanges[0].kind, "added");
    EXPECT_EQ(receipt.fileChanges[0].linesAdded, 2u);
    EXPECT_EQ(receipt.fileChanges[0].afterHash, dz::plumbing::sha256_hex("one\ntwo\n").substr(0, 8));
}

// A receipt the log cannot take (a folder stands where the log file should be) is not lost
// in silence: the warning and the turn's notes say so, and the copy kept in memory too.
TEST_F(RealStoreTurn, AReceiptThatCannotBeWrittenIsReported) {
    auto engine = make_writing_engine();
    fs::create_directories(store_path(dz::infrastructure::kReceiptsFileName));

    const auto out = run(*engine);
    EXPECT_EQ(out.response, "Done.");
    // A single note also means that the snapshots raised no complaint here; only the receipt
    // failed.
    ASSERT_EQ(out.notes.size(), 1u);
    EXPECT_TRUE(out.notes[0].starts_with("Turn receipt was not saved: ")) << out.notes[0];
    EXPECT_EQ(warnings, out.notes);
    ASSERT_TRUE(out.receipt);
    // The append failure can be known only after the receipt was filled in and its write tried, so
    // it is the last entry.
    EXPECT_TRUE(out.receipt->notRecorded.back().starts_with("receipt_log_append_failed: "))
        << out.receipt->notRecorded.back();
    EXPECT_TRUE(fs::is_directory(store_path(dz::infrastructure::kReceiptsFileName)));
}

// More receipts than the engine keeps in memory, so that a log rewritten from memory would
// visibly lose the oldest.
constexpr int kLoggedTurns = 40;

TEST_F(RealStoreEngine, UndoLeavesAReceiptsLogThatCannotBeReadUnchanged) {
    ws.write("a.txt", "before\n");
    for (int turn = 1; turn <= kLoggedTurns; ++turn) {
        append(receipt("turn-" + std::to_string(turn), std::nullopt, std::nullopt));
    }
    auto engine = make_engine();
    // Only the newest turn is journalled, "turn_40" for the receipt "turn-40", which is the one
    // the undo picks first.
    write_through_tools(*engine, "turn_" + std::to_string(kLoggedTurns), "a.txt", "after\n");
    const std::string bytes = log_bytes();

    // Created after the setup and the byte copy, so the failure hits just the undo and no earlier
    // report is collected. It stays alive to the end of the test, so the checks must avoid log().
    FailingReceiptsRead failing;
    const auto undone = engine->undo_last_turn(false);
    // An unreadable log does not stop the undo: the file is restored, and the trouble is told
    // through one report.
    ASSERT_TRUE(undone) << undone.error().rendered();
    EXPECT_EQ(ws.read("a.txt"), "before\n");
    EXPECT_EQ(log_bytes(), bytes);
    EXPECT_EQ(failing.reports(), std::vector<std::string>{std::string(kKeptReport)});
}

TEST_F(RealStoreEngine, RewindLeavesAReceiptsLogThatCannotBeReadUnchanged) {
    ws.write("a.txt", "one\n");
    auto engine = make_engine();
    const auto save_point = engine->create_snapshot_with_cas();
    for (int turn = 1; turn <= kLoggedTurns; ++turn) {
        auto later = receipt("turn-" + std::to_string(turn), std::nullopt, std::nullopt);
        // One millisecond after the save point puts these receipts on the side that a rewind
        // discards. With a readable log they would be removed, so unchanged bytes show that the
        // rewrite was skipped.
        later.timestampMs = save_point.created_at_ms + 1;
        append(later);
    }
    ws.write("a.txt", "two\n");
    const std::string bytes = log_bytes();

    FailingReceiptsRead failing;
    const auto rewound = engine->rewind_to_snapshot(0);
    ASSERT_TRUE(rewound) << rewound.error().rendered();
    EXPECT_EQ(ws.read("a.txt"), "one\n");
    EXPECT_EQ(log_bytes(), bytes);
    EXPECT_EQ(failing.reports(), std::vector<std::string>{std::string(kKeptReport)});
}

// Counterpart of the test above: the same kind of later receipt with no failing read. The log ends
// up empty, which proves that the bytes kept there are due to the read error and not to a rewind
// that never touches the log.
TEST_F(RealStoreEngine, RewindStillRewritesAReadableLog) {
    ws.write("a.txt", "one\n");
    auto engine = make_engine();
    const auto save_point = engine->create_snapshot_with_cas();
    auto later = receipt("turn-1", std::nullopt, std::nullopt);
    later.timestampMs = save_point.created_at_ms + 1;
    append(later);

    const auto rewound = engine->rewind_to_snapshot(0);
    ASSERT_TRUE(rewound) << rewound.error().rendered();
    EXPECT_TRUE(log().empty());
}

}  // namespace
