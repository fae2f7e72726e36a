// ctest-labels: s10
// The loop's own state, checkpoint, undo, posture and receipt methods over an in-memory
// engine.
#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/engine_locks.hpp"
#include "core/provider_route_env.hpp"
#include "infrastructure/file_tools/workspace_file_tools.hpp"
#include "plumbing/sha256.hpp"
#include "support/temp_dir.hpp"
#include "ui/worker/checkpoint_methods.hpp"
#include "ui/worker/posture_methods.hpp"
#include "ui/worker/stdio_worker.hpp"
#include "ui/worker/worker_fixture.hpp"
#include "ui/worker/worker_query_methods.hpp"
#include "ui/worker/worker_stdout.hpp"

namespace {

using namespace dz::ui::worker;
using nlohmann::json;
using namespace std::chrono_literals;

class WorkerQueries : public ::testing::Test, protected dz::testing::WorkerFixture {
protected:
    // Puts a run record straight into the shared state without submitting a turn, so a test can
    // set up any mix of states, including records that lack some fields.
    void store(json record) {
        handles.state->with([&](WorkerSharedState& state) { state.store_run(std::move(record)); });
    }
};

// Answers files.read with what it saw: whether the state could be locked meanwhile.
class ProbingFiles final : public IFilesRpc {
public:
    explicit ProbingFiles(SharedStateHandle state) : state_(std::move(state)) {}
    json files_read(const json& params, dz::core::AgentEngine&) const override {
        // The lock is tried from another thread, since the calling thread is the one that might
        // hold it. The async policy is needed: a deferred task would never report itself ready to
        // wait_for.
        auto locked = std::async(std::launch::async,
                                 [state = state_] { state->with([](WorkerSharedState&) {}); });
        // True when the other thread got the lock and gave it back within the limit, which shows
        // that the caller was not holding the state while it read the file.
        const bool free = locked.wait_for(20s) == std::future_status::ready;
        return json{{"method", "files.read"}, {"params", params}, {"stateFree", free}};
    }

private:
    SharedStateHandle state_;
};

// Builds the state up in steps: no runs, then queued and completed ones, then one that waits for
// approval. The run list is limited to the request's conversation, while the queue and the active
// run look across all conversations.
TEST_F(WorkerQueries, SnapshotRightAfterStartAndWithRunsOfSeveralConversations) {
    const json empty = call("snapshot");
    EXPECT_EQ(empty["kind"], "response");
    const json& first = empty["result"];
    EXPECT_EQ(first["runs"], json::array());
    EXPECT_TRUE(first["active"].is_null());
    EXPECT_EQ(first["queue"], json::array());
    // No event has been written yet, so the number of the last one is 0.
    EXPECT_EQ(first["seq"], 0);
    EXPECT_EQ(first["conversation"], "default-conv");
    EXPECT_EQ(first["posture"], "accept_edits");
    EXPECT_EQ(first["runtime"], "dovozad-udiza");
    EXPECT_EQ(first["workspace"], "ws-own");
    EXPECT_EQ(first["modelSelection"]["revision"], 1);
    // The route a turn takes, as the preview reports it.
    const auto config = handles.engine->config_snapshot();
    EXPECT_EQ(first["route"]["provider"], config.provider);
    EXPECT_EQ(first["route"]["keySource"], dz::core::route_in_use(config, false).key_source);
    EXPECT_TRUE(first["route"]["wireDialect"].is_string());
    EXPECT_TRUE(first["route"]["endpoint"].is_string());

    store(json{{"id", "r1"}, {"state", "completed"}, {"conversation", "default-conv"}});
    store(json{{"id", "r2"}, {"state", "queued"}, {"conversation", "other"}, {"queueOrder", 3}});
    // This record names no conversation and is still counted among the runs of the default one: r1
    // and r3 make the two runs expected below.
    store(json{{"id", "r3"}, {"state", "queued"}, {"queueOrder", 2}});
    const json queued_only = result("snapshot");
    EXPECT_EQ(queued_only["runs"].size(), 2u) << "the other conversation's run is left out";
    // Sorted by `queueOrder`, 2 before 3, although r2 was stored first. The queue includes r2 from
    // the other conversation.
    EXPECT_EQ(queued_only["queue"], (json{"r3", "r2"}));
    EXPECT_EQ(queued_only["active"], "r3") << "the oldest queued when nothing executes";
    // The history is not narrowed to one conversation, so all three stored runs are there.
    EXPECT_EQ(result("history.list")["runs"].size(), 3u);

    store(json{{"id", "r4"}, {"state", "awaiting_approval"}});
    // A run waiting for approval counts as executing and comes before the queued r3.
    EXPECT_EQ(result("snapshot")["active"], "r4");

    // The older request shape gets the older reply shape.
    dispatch_worker_request(
        dz::ui::worker::build_worker_request(json{{"id", "o"}, {"method", "snapshot"}}, "w", "s"),
        handles);
    EXPECT_EQ(last_line()["type"], "result");
}

// A client that missed an event drops what follows until the snapshot it asked for, then
// takes the events numbered past the snapshot's `seq`. So the snapshot's `seq` is that of the
// last event written before it, however busily another thread writes events meanwhile: an
// event that slipped in between would be dropped by the client and never come back.
TEST_F(WorkerQueries, ASnapshotsSeqIsTheLastEventWrittenBeforeIt) {
    std::atomic<bool> done{false};
    std::thread events([&] {
        // The upper bound ends the thread by itself, and the flag ends it sooner once the
        // snapshots have been answered.
        for (int i = 0; i < 200'000 && !done.load(); ++i) {
            emit_seq_event(*handles.out, *handles.events, json{{"kind", "event"}, {"type", "activity"}});
        }
    });
    for (int i = 0; i < 200; ++i) {
        dispatch_worker_request(request("snapshot", json::object(), "s" + std::to_string(i)), handles);
    }
    // Every snapshot must be written before the events are stopped, or the last ones would be
    // answered without any competition.
    ASSERT_TRUE(handles.tasks.wait_all(20s));
    done = true;
    events.join();

    // The lines are kept in the order they were written, so this holds the number of the last
    // event above the line being read. It starts at 0, which suits a snapshot written before the
    // first event.
    std::uint64_t written = 0;
    std::size_t snapshots = 0;
    for (const json& line : lines()) {
        if (line.value("kind", "") == "event") {
            written = line["seq"].get<std::uint64_t>();
        } else if (line.value("kind", "") == "response") {
            ++snapshots;
            // The numbers must be equal, not just close. With event 41 written last, an answer of
            // 42 would make the client skip the real event 42, and 40 would let it take event 41
            // twice.
            ASSERT_EQ(line["result"]["seq"].get<std::uint64_t>(), written) << line["id"];
        }
    }
    // Without this count the loop would also pass if no snapshot had been answered at all.
    EXPECT_EQ(snapshots, 200u);
}

TEST_F(WorkerQueries, HistoryAndActivityOfKnownAndUnknownRuns) {
    // An unknown run is no error. The answer describes an empty completed run, and
    // `outputAvailable` is what tells the client that nothing was found.
    const json missing = result("history.read");
    EXPECT_EQ(missing["outputAvailable"], false);
    EXPECT_EQ(missing["run"]["id"], "run_0");
    EXPECT_EQ(missing["run"]["state"], "completed");
    EXPECT_EQ(missing["run"]["text"], "");
    EXPECT_EQ(missing["run"]["session"], "sess-own");
    // A name that was asked for but not found is given back as the run's id, in place of run_0.
    EXPECT_EQ(result("history.read", {{"run", "zz"}})["run"]["id"], "zz");

    store(json{{"id", "r1"},
               {"activities", json::array({json{{"a", 1}}})},
               {"activitySequence", 7},
               {"activityCount", 2.5}});
    // A history entry can be asked for by a hash as well as by the run's own name. Here the hash
    // of "r1:0" leads back to the record r1.
    const json found = result("history.read", {{"id", dz::plumbing::sha256_hex("r1:0")}});
    EXPECT_EQ(found["outputAvailable"], true);
    EXPECT_EQ(found["run"]["id"], "r1");

    // A request without a run gets the full shape with empty values, so a client can read the same
    // fields in either case.
    EXPECT_EQ(result("activity.list"), (json{{"run", ""},
                                             {"activities", json::array()},
                                             {"activitySequence", 0},
                                             {"activityCount", 0}}));
    const json activity = result("activity.list", {{"run", "r1"}});
    EXPECT_EQ(activity["activities"].size(), 1u);
    EXPECT_EQ(activity["activitySequence"], 7);
    EXPECT_EQ(activity["activityCount"], 0) << "not an integer";
}

TEST_F(WorkerQueries, ArtifactReadPagesARunAndFallsBackToTheFileReaderOutsideTheStateLock) {
    store(json{{"id", "r1"}, {"response", "Done."}});
    // The text "Done." has five characters and the limit is 2, so the page is "Do" and `more` says
    // that the rest is still to be read.
    const json page = result("artifact.read", {{"run", "r1"}, {"limit", 2}});
    EXPECT_EQ(page["text"], "Do");
    EXPECT_EQ(page["more"], true);

    EXPECT_EQ(result("artifact.read", {{"path", "a.txt"}})["revision"], "rev-blocked")
        << "the shipped file reader refuses a path that does not exist";
    // Replaces the file reader with one that tests the lock, to prove the part about locking that
    // the answer of the real reader cannot show.
    handles.files = std::make_shared<ProbingFiles>(handles.state);
    const json file = result("artifact.read", {{"path", "a.txt"}});
    EXPECT_EQ(file["method"], "files.read");
    // The parameters reach the file reader as the client sent them.
    EXPECT_EQ(file["params"], (json{{"path", "a.txt"}}));
    EXPECT_EQ(file["stateFree"], true);
}

TEST_F(WorkerQueries, ConversationAndProviderLists) {
    // The default conversation is listed although no run has been stored.
    EXPECT_EQ(result("conversation.list")["conversations"][0]["id"], "default-conv");
    const json providers = result("providers.list");
    EXPECT_EQ(providers["count"], providers["providers"].size());
    EXPECT_GT(providers["count"].get<int>(), 0);
}

// The calls share one engine and build on each other: a posture set by one line is the starting
// point of the next, so their order cannot be changed freely.
TEST_F(WorkerQueries, PostureMethods) {
    EXPECT_EQ(result("posture.get"),
              (json{{"posture", "accept_edits"},
                    {"label", "Accept Edits"},
                    {"sandbox", "workspacewrite { allow_network: true }"},
                    {"stops", {"ask", "accept-edits", "plan", "auto-review", "full-access"}}}));
    // "read-only" is accepted as another name for the plan posture, and the answer gives the
    // posture's own name.
    EXPECT_EQ(result("posture.set", {{"posture", "read-only"}}),
              (json{{"posture", "plan"}, {"label", "Plan"}, {"sandbox", "readonly"}}));
    // `posture` is present but is not a string. It still keeps `mode` from being looked at, so
    // "ask" is ignored and the plan posture set just before remains.
    EXPECT_EQ(result("posture.set", {{"mode", "ask"}, {"posture", 3}})["posture"], "plan")
        << "posture present wins";
    // `mode` is used here because the request has no `posture`.
    EXPECT_EQ(result("posture.set", {{"mode", "full-access"}})["sandbox"], "unrestricted");
    // full-access is the last of the stops, so a step from it goes round to the first one, ask.
    EXPECT_EQ(result("posture.step")["posture"], "ask");
    // An unknown name gives no error, and the answer is still ask, the posture already in force.
    EXPECT_EQ(result("posture.set", {{"posture", "nonsense"}})["posture"], "ask");
}

TEST_F(WorkerQueries, ReceiptsAreListedNewestFirstWithinTheLimit) {
    // With no receipts the count is 0 whatever the limit. The raising of a limit of 0 to 1 shows
    // only once there is something to list, in the first row below.
    EXPECT_EQ(result("receipts.list", {{"limit", 0}}),
              (json{{"count", 0}, {"receipts", json::array()}, {"schema", "vaveviv.receipt/v1"}}));
    dz::core::EngineLocks::with_recent_receipts(*engine,
                                                [](std::vector<dz::domain::TurnReceipt>& receipts) {
                                                    // Seventy receipts are more than the highest limit
                                                    // of 64, so the cap can be seen. They are added
                                                    // oldest first, which makes t69 the newest.
                                                    for (int i = 0; i < 70; ++i) {
                                                        dz::domain::TurnReceipt receipt;
                                                        receipt.turnId = "t" + std::to_string(i);
                                                        receipts.push_back(receipt);
                                                    }
                                                });
    // A whole number is brought into the range 1 to 64: 0 becomes 1 and 1000 becomes 64. A
    // negative number, a string or a missing limit gives the default of 20.
    const std::pair<json, std::size_t> rows[] = {
        {json{{"limit", 0}}, 1},    {json{{"limit", 1000}}, 64}, {json{{"limit", -5}}, 20},
        {json{{"limit", "3"}}, 20}, {json::object(), 20},        {json{{"limit", 3}}, 3},
    };
    for (const auto& [params, count] : rows) {
        const json listed = result("receipts.list", params);
        EXPECT_EQ(listed["count"], count) << params;
        // The limit is counted from the newest end, so t69 leads the list for any limit.
        EXPECT_EQ(listed["receipts"][0]["turnId"], "t69") << params;
    }
}

TEST_F(WorkerQueries, RequestPreviewAnswersTheManifest) {
    const json manifest = result("request.preview", {{"prompt", "hello"}});
    EXPECT_EQ(manifest["schema"], "vaveviv.request_manifest/v1");
    EXPECT_TRUE(manifest.contains("prefixFingerprint"));
}

TEST_F(WorkerQueries, UndoReportsTheEnginesRefusalInsideTheResult) {
    const json nothing = result("turn.undo");
    // Nothing has been done that could be undone. The refusal comes as a normal result with an
    // error text inside it, not as an error answer.
    EXPECT_EQ(nothing["restoredCount"], 0);
    EXPECT_FALSE(nothing["error"].get<std::string>().empty());
    EXPECT_EQ(nothing["wouldBlock"], false) << "only a WouldBlock refusal would pass with force";
    // Read after the first undo, which moved the epoch as well, so that the check below measures
    // the second one alone.
    const auto epoch = handles.lanes->workspace_epoch()->load();
    result("turn.undo", {{"force", "true"}});
    EXPECT_EQ(handles.lanes->workspace_epoch()->load(), epoch + 1)
        << "the epoch moves whatever the outcome";
}

// A count that is already there is kept, 3 here even though 2 were rolled back. A summary without
// one gets the rolled back count, and one with neither gets 0, so the client always finds a
// number.
TEST(UndoReport, TheJournalsSummaryGainsTheCountTheClientReads) {
    EXPECT_EQ(undo_report_for_client(
                  json{{"rolledBackCount", 2}, {"restoredPaths", {"a", "b"}}})["restoredCount"],
              2);
    EXPECT_EQ(
        undo_report_for_client(json{{"restoredCount", 3}, {"rolledBackCount", 2}})["restoredCount"],
        3);
    EXPECT_EQ(undo_report_for_client(json{{"errors", json::array()}})["restoredCount"], 0);
}

TEST_F(WorkerQueries, RestoreAndUndoAreRefusedWhileARunIsQueuedOrRunning) {
    // Stands for a queued turn: the gate itself is still free, and the count alone must cause the
    // refusal.
    handles.pending_turns->fetch_add(1);
    EXPECT_EQ(call("checkpoint.restore", {{"id", "x"}})["error"],
              (json{{"code", "TURN_IN_PROGRESS"},
                    {"message", "Cannot restore checkpoint while a turn is active."}}));
    EXPECT_EQ(
        call("turn.undo")["error"],
        (json{{"code", "TURN_IN_PROGRESS"}, {"message", "Cannot undo while a turn is active."}}));
    EXPECT_TRUE(call("checkpoint.preview").contains("result")) << "a preview changes nothing";
    handles.pending_turns->fetch_sub(1);

    // The opposite case, with the gate held and the count back at 0. Each of the two signs of a
    // turn is enough by itself.
    auto held = TurnGate::try_acquire_shared(handles.turn_gate);
    ASSERT_TRUE(held);
    EXPECT_EQ(call("turn.undo")["error"]["code"], "TURN_IN_PROGRESS");
    held.reset();
    // Only the admission is tested here. The undo still has nothing to restore and says so inside
    // its result.
    EXPECT_TRUE(call("turn.undo").contains("result"));
}

// Restores by id without a preview token, which is allowed: the token is compared only when the
// client sends one.
TEST_F(WorkerQueries, ARestoreGivesTheTurnGateBackWhenItEnds) {
    engine->create_snapshot_with_cas();
    const std::string id = engine->save_points().list().front().id;
    // The store's report of the restore comes with the answer.
    EXPECT_EQ(result("checkpoint.restore", {{"id", id}}),
              (json{{"conversation", "default-conv"}, {"actions", json::array({"[Restored] snap-1"})}}));
    // The call above waited for the task to end, so the gate must be free by now. A gate that was
    // still held would block every later turn.
    EXPECT_TRUE(TurnGate::try_acquire_shared(handles.turn_gate));
}

// The token ties a restore to the changes the user was shown. The same id with a different set of
// changes gives a different token, and a restore that carries the old one is turned away.
TEST_F(WorkerQueries, PreviewTokensGuardTheRestore) {
    engine->create_snapshot_with_cas();
    const std::string id = engine->save_points().list().front().id;
    dz::domain::FileChangeReceipt change;
    change.path = "a.txt";
    change.kind = "added";
    // Gives the store a set of differences to report, so that the preview has something to show
    // and the token something to depend on.
    harness.store->changes = {change};
    const json preview = result("checkpoint.preview", {{"id", id}});
    EXPECT_EQ(preview["total"], 1);
    EXPECT_EQ(preview["scope"], "workspace");
    EXPECT_EQ(preview["changes"][0]["path"], "a.txt");
    // The token is computed from the id and the listed changes alone. It can be worked out again
    // at restore time and needs no storage between the two requests.
    EXPECT_EQ(preview["token"], checkpoint_restore_token(id, preview["changes"]));
    EXPECT_TRUE(
        std::regex_match(preview["token"].get<std::string>(), std::regex("^tok-[0-9a-f]{16}$")));
    const json unnamed = result("checkpoint.preview");
    EXPECT_EQ(unnamed["token"], checkpoint_restore_token("cp-0", unnamed["changes"]))
        << "previews cp-0";

    // Changes one field of the single entry and leaves its path and kind alone, since even that
    // must make the previewed token stale.
    harness.store->changes[0].afterHash = "changed";
    const json refused = call("checkpoint.restore", {{"id", id}, {"token", preview["token"]}});
    EXPECT_EQ(refused["error"]["code"], "CHECKPOINT_CHANGED");
    EXPECT_EQ(refused["error"]["message"], "The workspace changed since this checkpoint was "
                                           "previewed. Preview it again before restoring.");
    // The token is checked before the store is asked to restore, so a refused request leaves the
    // workspace as it was.
    EXPECT_TRUE(harness.store->restore_log().empty());

    const json fresh = result("checkpoint.preview", {{"id", id}});
    // Taken just before the restore that succeeds, so the two later checks count from here.
    const auto epoch = handles.lanes->workspace_epoch()->load();
    EXPECT_EQ(result("checkpoint.restore", {{"id", id}, {"token", fresh["token"]}}),
              (json{{"conversation", "default-conv"}, {"actions", json::array({"[Restored] snap-1"})}}));
    EXPECT_EQ(handles.lanes->workspace_epoch()->load(), epoch + 1);
    EXPECT_EQ(call("checkpoint.restore", {{"id", "nope"}})["error"],
              (json{{"code", "NOT_FOUND"}, {"message", "Checkpoint not found"}}));
    // A checkpoint that does not exist changes nothing, so the epoch stays. An undo differs: it
    // moves the epoch even when the engine refuses.
    EXPECT_EQ(handles.lanes->workspace_epoch()->load(), epoch + 1);
}

TEST_F(WorkerQueries, FlagsStayUntilCleared) {
    EXPECT_EQ(result("checkpoint.list"),
              (json{{"checkpoints", json::array()}, {"offset", 0}, {"total", 0}, {"more", false}}));
    // A request that names no checkpoint is still answered as flagged. It adds nothing to the
    // flagged list below, which holds only the middle one.
    EXPECT_EQ(result("checkpoint.flag"), (json{{"flagged", true}}));
    for (int i = 0; i < 3; ++i) {
        // Advances the frame before each save point, so the three belong to different frames.
        dz::core::EngineLocks::with_session(
            *engine, [](dz::core::SessionStore& session) { session.advance_frame(); });
        engine->create_snapshot_with_cas();
    }
    const std::string middle = engine->save_points().list()[1].id;
    EXPECT_EQ(result("checkpoint.flag", {{"id", middle}}), (json{{"flagged", true}}));
    // "no" is a string and not a boolean, so it counts as if the value were missing and the flag
    // stays set. Only a real false clears it, as the later call shows.
    EXPECT_EQ(result("checkpoint.flag", {{"id", middle}, {"flagged", "no"}}),
              (json{{"flagged", true}}));
    const json flagged = result("checkpoint.list", {{"filter", "flagged"}});
    ASSERT_EQ(flagged["checkpoints"].size(), 1u);
    EXPECT_EQ(flagged["total"], 1);
    EXPECT_EQ(flagged["checkpoints"][0]["id"], middle);
    // Without the filter all three are listed again, so a flag does not hide the other save
    // points.
    EXPECT_EQ(result("checkpoint.list")["total"], 3);
    EXPECT_EQ(result("checkpoint.flag", {{"id", middle}, {"flagged", false}}),
              (json{{"flagged", false}}));
    EXPECT_EQ(result("checkpoint.list", {{"filter", "flagged"}})["total"], 0);
}

// Makes save points oldest first, the order build_checkpoint_list takes them in. Number 3 gets the
// id "snapshot-frame-3-1003", frame 3 and the time 1003, and the tests below rely on these forms.
std::vector<dz::core::SessionSnapshot> snapshots(std::size_t count) {
    std::vector<dz::core::SessionSnapshot> list;
    for (std::size_t i = 0; i < count; ++i) {
        dz::core::SessionSnapshot snapshot;
        snapshot.id = "snapshot-frame-" + std::to_string(i) + "-" + std::to_string(1000 + i);
        snapshot.frame = i;
        snapshot.created_at_ms = 1000 + i;
        list.push_back(snapshot);
    }
    return list;
}

TEST(CheckpointList, EntriesNewestFirstWithLabelsMomentsAndCommits) {
    const json listed = build_checkpoint_list(snapshots(4), {}, json::object());
    ASSERT_EQ(listed["checkpoints"].size(), 4u);
    // In the order of the answer, newest first. The inputs 3 and 1 are "after" and the inputs 2
    // and 0 are "before".
    const char* moments[] = {"after", "before", "after", "before"};
    for (std::size_t i = 0; i < 4; ++i) {
        const json& entry = listed["checkpoints"][i];
        // For i = 0 this is "Checkpoint #4 (Frame 3)". The number counts from 1 at the oldest save
        // point, while the frames made here start at 0.
        EXPECT_EQ(entry["label"], "Checkpoint #" + std::to_string(4 - i) + " (Frame " +
                                      std::to_string(3 - i) + ")");
        EXPECT_EQ(entry["moment"], moments[i]);
        // The commit is a hash of the save point's id, so it can be derived again from the id at
        // any time.
        EXPECT_EQ(entry["commit"], dz::plumbing::sha256_hex(entry["id"].get<std::string>()));
        EXPECT_EQ(entry["files"], 0);
        EXPECT_EQ(entry["flagged"], false);
    }
    EXPECT_EQ(listed["checkpoints"][0]["createdAt"], 1003.0);
}

// `files` is the count of the workspace snapshot's files; the staged versions keep their
// own name; a save point without a workspace snapshot says so and why.
TEST(CheckpointList, EntriesSayWhatTheirWorkspaceSnapshotHolds) {
    auto list = snapshots(3);
    // Staged files are set on the newest save point only, to show that they raise `stagedFiles`
    // and leave `files` at 0.
    list[2].staged_files.resize(2);
    // The facts are matched to the save points by position, oldest first: six files for the first
    // and a failure for the second. The list is one shorter than the save points, so the newest
    // has none.
    const std::vector<CheckpointWorkspaceFacts> facts{{true, 6, ""}, {false, 0, "No space left on device"}};
    const json listed = build_checkpoint_list(list, {}, json::object(), facts);
    const json& newest = listed["checkpoints"][0];
    EXPECT_EQ(newest["workspace"], false) << "no facts: nothing to restore of the workspace";
    EXPECT_EQ(newest["files"], 0);
    EXPECT_EQ(newest["stagedFiles"], 2);
    EXPECT_TRUE(newest["reason"].is_string());
    const json& failed = listed["checkpoints"][1];
    EXPECT_EQ(failed["workspace"], false);
    EXPECT_EQ(failed["reason"], "No space left on device");
    // The oldest save point comes last in the answer. It has a workspace snapshot, so no reason is
    // given at all, not even an empty one.
    const json& captured = listed["checkpoints"][2];
    EXPECT_EQ(captured["workspace"], true);
    EXPECT_EQ(captured["files"], 6);
    EXPECT_EQ(captured["stagedFiles"], 0);
    EXPECT_FALSE(captured.contains("reason"));
}

TEST(CheckpointList, FiltersThenPagesFromTheOffsetOrTheSelectedEntry) {
    // A page holds 100 entries, so 250 give two full pages and one of 50.
    const auto list = snapshots(250);
    const json first = build_checkpoint_list(list, {}, json::object());
    EXPECT_EQ(first["checkpoints"].size(), 100u);
    EXPECT_EQ(first["total"], 250);
    EXPECT_EQ(first["more"], true);
    const json last = build_checkpoint_list(list, {}, json{{"offset", 200}});
    EXPECT_EQ(last["checkpoints"].size(), 50u);
    EXPECT_EQ(last["more"], false);
    // The entry of snapshot 10 is the 240th from the newest: the page from 200.
    const json selected =
        build_checkpoint_list(list, {}, json{{"offset", 0}, {"selected", list[10].id}});
    // The position from zero is 239, and rounding down to a whole page gives 200. The selected
    // entry decides the page even though an offset of 0 was sent with it.
    EXPECT_EQ(selected["offset"], 200);
    // A negative offset is raised to the start of the list.
    EXPECT_EQ(build_checkpoint_list(list, {}, json{{"offset", -3}})["offset"], 0);
    // An offset past the end gives an empty page and no error.
    const json beyond = build_checkpoint_list(list, {}, json{{"offset", 900}});
    EXPECT_EQ(beyond["checkpoints"].size(), 0u);
    EXPECT_EQ(beyond["more"], false);

    // The query is in capitals while the ids are in small letters, so the search ignores case. It
    // matches any part of the id, which is why 240 to 249 are found along with 24.
    const json queried = build_checkpoint_list(list, {}, json{{"query", "FRAME-24"}});
    EXPECT_EQ(queried["total"], 11) << "24 and 240..249";
    // The first ten digits of a commit are enough to find its entry, so the search looks at the
    // commit as well as the id.
    const json by_commit = build_checkpoint_list(
        list, {}, json{{"query", dz::plumbing::sha256_hex(list[7].id).substr(0, 10)}});
    EXPECT_EQ(by_commit["total"], 1);
    EXPECT_EQ(build_checkpoint_list(list, {}, json{{"filter", "safety"}})["total"], 0);
    // The flagged set may name a save point that is not in the list. That name adds no entry, and
    // the total stays 1.
    EXPECT_EQ(
        build_checkpoint_list(list, {list[3].id, "unknown"}, json{{"filter", "flagged"}})["total"],
        1);
}

} // namespace

namespace {

using namespace dz::ui::worker;
using nlohmann::json;

// An engine whose file tools journal their writes in a real temporary workspace.
TEST(JournalUndo, AnswersTheRolledBackCountAsTheRestoredCount) {
    dz::testing::TempDir root;
    root.write("a.txt", "before\n");
    dz::testing::EngineHarness harness;
    // Kept in a variable of its own because the test writes through the same tools that it hands
    // to the engine.
    auto files = std::make_shared<dz::infrastructure::WorkspaceFileTools>();
    auto services = harness.services();
    services.tool_services.file_tools = files;
    auto engine = dz::core::AgentEngine::create(
        root.path().native(), dz::testing::EngineHarness::config(),
        std::make_shared<dz::testing::FakeLlmProvider>("openai"), std::move(services));
    const auto& journal = engine->tool_registry()->journal();
    ASSERT_TRUE(journal);
    // The write has to be recorded under a turn, and no real turn runs here to set the id.
    journal->journal->set_current_turn_id("turn_1");
    // The write goes through the engine's own journal, which is how the undo below learns what the
    // file held before.
    const auto written = files->dispatch_fs_tool_cancellable(
        "write_file", {{"path", "a.txt"}, {"content", "after\n"}}, root.path(), journal,
        std::nullopt);
    ASSERT_TRUE(written) << written.error().rendered();

    const json undone = turn_undo_result(json::object(), *engine);
    // Checked first, as `undone` is const and the comparison below may only read a key that
    // exists.
    ASSERT_TRUE(undone.contains("rolledBackCount")) << undone;
    EXPECT_EQ(undone["restoredCount"], undone["rolledBackCount"]);
    EXPECT_EQ(undone["restoredCount"], 1);
    // The counts alone would not prove the undo, so the file itself is read back.
    EXPECT_EQ(root.read("a.txt"), "before\n");
}

} // namespace
