// ctest-labels: s10
// What the JSON-lines worker can undo and restore, against a fake model provider and the real
// snapshot store: a specialist team is one undoable step of the worker that ran it, a
// checkpoint says whether it holds workspace files and how many, and a restore of one that
// holds none says that it changed no file.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "domain/turn_receipt.hpp"
#include "domain/types/vfs_types.hpp"
#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_storage.hpp"
#include "main/worker_session_support.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using dz::infrastructure::WorkspaceSnapshotCas;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::ScopedEnv;
using dz::testing::WorkerSession;
using nlohmann::json;

std::string undo_text_reply(const std::string& text) {
    return json{{"choices", json::array({json{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", text}}},
                                              {"finish_reason", "stop"}}})}}
        .dump();
}

std::string undo_tool_reply(const std::string& tool, const json& arguments) {
    return dz::testing::chat_tool_call_answer(tool, arguments);
}

std::string undo_write_file_reply(const std::string& path, const std::string& content) {
    return undo_tool_reply("write_file", {{"path", path}, {"content", content}});
}

class WorkerUndo : public WorkerSession {
protected:
    FakeProviderServer fake;

    void SetUp() override {
        fake.set_default(FakeAnswer::json(200, undo_text_reply("Done.")));
        start_worker();
    }

    void start_worker() { launch({"--endpoint", fake.url("/v1"), "--wire", "chat"}); }

    // Ends the worker as the application does (end of input) and starts a new one on the
    // same home and workspace.
    void restart_worker() {
        session->close_input();
        while (session->read_line()) {}
        session.reset();
        seen.clear();
        start_worker();
    }

    // The workspace's store as the worker finds it: the same home folder.
    WorkspaceSnapshotCas store() const {
        ScopedEnv home_env("HOME", home.path().string());
        return WorkspaceSnapshotCas::open(workspace.path());
    }

    // Submits an instruction and waits for its run to end; the final run record.
    json run(const std::string& id, const std::string& text) {
        const json accepted = send(id, "task.submit", {{"text", text}, {"interactiveApproval", false}});
        const std::string run_id = accepted["result"]["run"]["id"];
        const json done = read_until([&](const json& line) {
            if (line.value("type", "") != "run.state") return false;
            const json& payload = line["payload"];
            const std::string state = payload.value("state", "");
            return payload.value("id", "") == run_id && state != "queued" && state != "running";
        });
        return done.is_null() ? done : done["payload"];
    }

    std::string read(const std::string& rel) const { return dz::testing::read_file(workspace / rel); }
    bool exists(const std::string& rel) const { return fs::exists(workspace / rel); }
};

// Two specialists, the second after the first, each changing one file. The worker that ran
// them lists their receipts and the team's, newest first; one undo right after puts back
// every file the team changed; and a worker started afterwards reads the same list.
TEST_F(WorkerUndo, ASpecialistTeamIsUndoneByOneUndoOnTheWorkerThatRanIt) {
    dz::testing::write_file(workspace / "README.md", "original readme\n");
    // A file is read before it is overwritten.
    fake.enqueue(FakeAnswer::json(200, undo_tool_reply("read_file", {{"path", "README.md"}})));
    fake.enqueue(FakeAnswer::json(200, undo_write_file_reply("README.md", "rewritten by a\n")));
    fake.enqueue(FakeAnswer::json(200, undo_text_reply("a finished.")));
    fake.enqueue(FakeAnswer::json(200, undo_write_file_reply("new_b.txt", "created by b\n")));
    fake.enqueue(FakeAnswer::json(200, undo_text_reply("b finished.")));
    ASSERT_EQ(send("p", "posture.set", {{"posture", "accept_edits"}})["result"]["posture"], "accept_edits");

    const json assignments = json::array(
        {json{{"id", "a"}, {"role", "writer"}, {"objective", "Rewrite the readme."}},
         json{{"id", "b"}, {"role", "maker"}, {"objective", "Add new_b.txt."}, {"dependsOn", {"a"}}}});
    const json formed = send("f", "agentSwarm.form",
                             {{"objective", "Tidy the docs"}, {"assignments", assignments}, {"live", true}});
    ASSERT_EQ(formed["result"]["status"], "completed") << formed;
    ASSERT_EQ(read("README.md"), "rewritten by a\n") << formed;
    ASSERT_EQ(read("new_b.txt"), "created by b\n");

    const json listed = send("r1", "receipts.list")["result"];
    ASSERT_EQ(listed["count"], 3) << listed;
    EXPECT_EQ(listed["receipts"][0]["turnId"], "Specialist team: Tidy the docs");
    EXPECT_EQ(listed["receipts"][0]["fileChanges"].size(), 2u) << listed["receipts"][0];
    EXPECT_EQ(listed["receipts"][1]["fileChanges"][0]["path"], "new_b.txt");
    EXPECT_EQ(listed["receipts"][2]["fileChanges"][0]["path"], "README.md");
    EXPECT_EQ(send("c1", "checkpoint.list")["result"]["total"], 2) << "before and after the team";

    // What a restart would read now is what the worker lists.
    const auto logged = store().load_recent_receipts(32);
    ASSERT_TRUE(logged) << logged.error().rendered();
    json logged_listed = json::array();
    for (auto it = logged->rbegin(); it != logged->rend(); ++it) logged_listed.push_back(dz::domain::receipt_to_value(*it));
    EXPECT_EQ(logged_listed, listed["receipts"]);

    const json undone = send("u", "turn.undo")["result"];
    EXPECT_EQ(undone["turn"], "Specialist team: Tidy the docs") << undone;
    EXPECT_EQ(undone["restoredCount"], 2) << undone;
    EXPECT_EQ(read("README.md"), "original readme\n");
    EXPECT_FALSE(exists("new_b.txt"));

    // The team's undo covered its specialists' receipts: none is left to refuse the next undo.
    const json after_undo = send("r2", "receipts.list")["result"];
    EXPECT_EQ(after_undo["count"], 0) << after_undo;

    restart_worker();
    EXPECT_EQ(send("r3", "receipts.list")["result"], after_undo);
}

// A store whose objects and manifests cannot be written (a file where each folder should be)
// takes no workspace snapshot: both checkpoints of the turn say so and why, the preview too,
// and restoring the one before rewinds the conversation only, saying so, while the turn's
// file stays.
TEST_F(WorkerUndo, ACheckpointWithoutWorkspaceFilesSaysSoAndItsRestoreChangesNoFile) {
    const fs::path cas_root = store().cas_root();
    for (const auto name : {dz::infrastructure::kCasBlobsDirName, dz::infrastructure::kCasManifestsDirName}) {
        fs::remove_all(cas_root / name);
        dz::testing::write_file(cas_root / name, "a file where the folder should be");
    }
    fake.enqueue(FakeAnswer::json(200, undo_write_file_reply("new.txt", "made by the turn\n")));

    const json final_run = run("s", "write new.txt");
    ASSERT_EQ(final_run["state"], "completed") << final_run;
    ASSERT_EQ(read("new.txt"), "made by the turn\n");

    const json listed = send("c", "checkpoint.list")["result"];
    ASSERT_EQ(listed["total"], 2) << listed;
    for (const json& entry : listed["checkpoints"]) {
        EXPECT_EQ(entry["workspace"], false) << entry;
        EXPECT_EQ(entry["files"], 0) << entry;
        EXPECT_TRUE(entry["reason"].is_string() && !entry["reason"].get<std::string>().empty()) << entry;
    }
    const json& before = listed["checkpoints"][1];
    ASSERT_EQ(before["id"], final_run["checkpointBefore"]);

    const json preview = send("p", "checkpoint.preview", {{"id", before["id"]}})["result"];
    EXPECT_EQ(preview["workspace"], false) << preview;
    EXPECT_EQ(preview["reason"], before["reason"]);
    EXPECT_EQ(preview["total"], 0);

    const json restored = send("r", "checkpoint.restore", {{"id", before["id"]}, {"token", preview["token"]}});
    ASSERT_TRUE(restored.contains("result")) << restored;
    EXPECT_EQ(restored["result"]["workspace"], false);
    EXPECT_EQ(restored["result"]["message"],
              "The conversation was rewound; this checkpoint holds no workspace files, so no file was changed.");
    EXPECT_EQ(read("new.txt"), "made by the turn\n");
    EXPECT_EQ(send("c2", "checkpoint.list")["result"]["total"], 1);
}

// Past the store's retention limit the oldest checkpoint's snapshot is gone: the list and
// the preview say that it holds no files and why, and restoring it rewinds the conversation
// only instead of failing on the missing snapshot; a newer checkpoint still holds its files.
TEST_F(WorkerUndo, ACheckpointWhoseSnapshotTheRetentionRemovedIsOfferedWithoutFiles) {
    dz::testing::write_file(workspace / "kept.txt", "kept\n");
    for (std::size_t turn = 0; turn <= dz::infrastructure::kCasSnapshotLimit / 2; ++turn) {
        const json done = run(fmt::format("s{}", turn), "say done");
        ASSERT_EQ(done["state"], "completed") << done;
    }
    const std::size_t total = send("c", "checkpoint.list")["result"]["total"];
    ASSERT_GT(total, dz::infrastructure::kCasSnapshotLimit);
    const json newest = send("c1", "checkpoint.list")["result"]["checkpoints"][0];
    EXPECT_EQ(newest["workspace"], true) << newest;
    const json oldest = send("c2", "checkpoint.list", {{"offset", total - 1}})["result"]["checkpoints"][0];
    const std::string reason = "its snapshot was removed to keep the store within its limit";
    EXPECT_EQ(oldest["workspace"], false) << oldest;
    EXPECT_EQ(oldest["files"], 0) << oldest;
    EXPECT_EQ(oldest["reason"], reason) << oldest;

    const json preview = send("p", "checkpoint.preview", {{"id", oldest["id"]}})["result"];
    EXPECT_EQ(preview["workspace"], false) << preview;
    EXPECT_EQ(preview["reason"], reason);
    EXPECT_EQ(preview["total"], 0);

    const json restored = send("r", "checkpoint.restore", {{"id", oldest["id"]}, {"token", preview["token"]}});
    ASSERT_TRUE(restored.contains("result")) << restored;
    EXPECT_EQ(restored["result"]["workspace"], false);
    EXPECT_EQ(restored["result"]["message"],
              "The conversation was rewound; this checkpoint holds no workspace files, so no file was changed.");
    EXPECT_EQ(read("kept.txt"), "kept\n");
}

// Another engine on the same workspace (here the test's own store) captures past the
// retention limit while the worker runs: a checkpoint of the worker whose snapshot it evicted
// is listed without files and says why, although the worker still lists it from before.
TEST_F(WorkerUndo, ACheckpointWhoseSnapshotAnotherEngineEvictedIsListedWithoutFiles) {
    dz::testing::write_file(workspace / "kept.txt", "kept\n");
    const json done = run("s", "say done");
    ASSERT_EQ(done["state"], "completed") << done;
    const json before = send("c0", "checkpoint.list")["result"];
    ASSERT_GE(before["total"], 2) << before;
    for (const json& entry : before["checkpoints"]) ASSERT_EQ(entry["workspace"], true) << entry;
    {
        WorkspaceSnapshotCas other = store();
        for (std::uint64_t turn = 1; turn <= dz::infrastructure::kCasSnapshotLimit; ++turn) {
            dz::testing::write_file(workspace / "other.txt", fmt::format("other {}\n", turn));
            const auto id = other.capture_snapshot("pre-turn", turn);
            ASSERT_TRUE(id) << id.error().rendered();
        }
    }
    const json after = send("c1", "checkpoint.list")["result"];
    ASSERT_EQ(after["total"], before["total"]) << after;
    std::size_t without_files = 0;
    for (const json& entry : after["checkpoints"]) {
        if (entry["workspace"] == true) continue;
        ++without_files;
        EXPECT_EQ(entry["files"], 0) << entry;
        EXPECT_EQ(entry["reason"], "its snapshot was removed to keep the store within its limit") << entry;
        const json preview = send("p", "checkpoint.preview", {{"id", entry["id"]}})["result"];
        EXPECT_EQ(preview["workspace"], false) << preview;
    }
    EXPECT_GE(without_files, 1u) << after;
}

// `files` counts the files of the checkpoint's workspace snapshot, as its manifest lists them,
// not the staged file versions of the conversation.
TEST_F(WorkerUndo, ACheckpointCountsTheFilesOfItsWorkspaceSnapshot) {
    for (const auto name : {"a.txt", "b.txt", "src/c.txt"}) dz::testing::write_file(workspace / name, "kept\n");
    fake.enqueue(FakeAnswer::json(200, undo_write_file_reply("notes/second.txt", "two\n")));

    const json final_run = run("s", "write the notes");
    ASSERT_EQ(final_run["state"], "completed") << final_run;
    const json listed = send("c", "checkpoint.list")["result"];
    ASSERT_EQ(listed["total"], 2) << listed;
    const json& after = listed["checkpoints"][0];
    const json& before = listed["checkpoints"][1];

    std::map<std::string, std::size_t> counts;  // by label and by id
    for (const auto& manifest : store().snapshots()) {
        counts[manifest.label] = manifest.files.size();
        counts[manifest.id] = manifest.files.size();
    }
    ASSERT_TRUE(counts.contains(before["id"].get<std::string>())) << "captured under the checkpoint's id";
    EXPECT_EQ(before["files"], counts[before["id"].get<std::string>()]);
    EXPECT_EQ(before["files"], 3);
    const std::string after_snapshot = final_run["receipt"]["snapshotAfter"];
    EXPECT_EQ(after["files"], counts[after_snapshot]);
    EXPECT_EQ(after["files"], 4);
    EXPECT_EQ(after["workspace"], true);
    EXPECT_FALSE(after.contains("reason"));
}


// A save during a long undo, on the worker: a turn rewrote 3,000 files, and while `turn.undo`
// puts them back the first of them is saved again as soon as its backup appears. The saved
// bytes are on disk afterwards and the answer says the undo stopped. A save that came only
// after that file was put back is simply the newest version; the turn is then made again and
// the save tried again, a few times at most.
TEST_F(WorkerUndo, AFileSavedDuringALongUndoIsKeptAndTheUndoStops) {
    constexpr int kFiles = 3000;
    constexpr int kTries = 5;
    for (int i = 0; i < kFiles; ++i) {
        dz::testing::write_file(workspace / fmt::format("d{:02}/f{:04}.txt", i % 30, i), "original\n");
    }
    const fs::path journal = store().cas_root() / ".restore.staging.json";
    const std::string saved = "saved by the user\n";
    bool stopped = false;
    for (int attempt = 1; attempt <= kTries && !stopped; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string rewrite = fmt::format("for f in d*/f*.txt; do echo turn {} > \"$f\"; done", attempt);
        fake.enqueue(FakeAnswer::json(200, undo_tool_reply("run_command", {{"command", rewrite}})));
        const json accepted =
            send(fmt::format("s{}", attempt), "task.submit",
                 {{"text", "rewrite every file"}, {"interactiveApproval", false}, {"posture", "full-access"}});
        const std::string run_id = accepted["result"]["run"]["id"];
        const json done = read_until([&](const json& line) {
            const json& payload = line["payload"];
            return line.value("type", "") == "run.state" && payload.value("id", "") == run_id &&
                   payload.value("state", "") != "queued" && payload.value("state", "") != "running";
        });
        ASSERT_EQ(done["payload"]["state"], "completed") << done;
        ASSERT_EQ(read("d00/f0000.txt"), fmt::format("turn {}\n", attempt));

        // The first file the undo backs up is saved the moment its backup is there.
        std::atomic<bool> undo_answered{false};
        std::optional<std::string> saved_rel;
        std::thread saver([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            std::optional<std::pair<std::string, std::string>> first;  // path, backup name
            while (!undo_answered && std::chrono::steady_clock::now() < deadline) {
                if (!first) {
                    std::error_code ec;
                    if (!fs::exists(journal, ec)) continue;
                    const auto read_back = dz::domain::types::read_journal(dz::testing::read_file(journal));
                    if (!read_back) continue;
                    for (const auto& e : read_back->entries) {
                        if (e.backup_tmp_rel) {
                            first.emplace(e.rel_path, *e.backup_tmp_rel);
                            break;
                        }
                    }
                    continue;
                }
                std::error_code ec;
                if (!fs::exists(workspace / first->second, ec)) {
                    std::this_thread::yield();
                    continue;
                }
                dz::testing::write_file(workspace / first->first, saved);
                saved_rel = first->first;
                return;
            }
        });
        const json undone = send(fmt::format("u{}", attempt), "turn.undo")["result"];
        undo_answered = true;
        saver.join();
        const std::string answer = undone.value("error", fmt::format("{} restored", undone.value("restoredCount", 0)));
        ASSERT_TRUE(saved_rel) << "no backup was seen: " << answer;
        EXPECT_EQ(read(*saved_rel), saved) << answer;
        stopped = undone.value("wouldBlock", false);
        if (stopped) {
            EXPECT_EQ(undone["error"], fmt::format("WouldBlock: '{}' changed while the undo was putting it back; the "
                                                   "undo stopped, kept that file as it is and put back every file it "
                                                   "had changed.",
                                                   *saved_rel));
            EXPECT_EQ(read("d01/f0001.txt"), fmt::format("turn {}\n", attempt)) << "the undo was rolled back";
        } else {
            EXPECT_EQ(undone["restoredCount"], kFiles) << answer;
        }
    }
    EXPECT_TRUE(stopped) << "every save came after its file was put back";
}

} // namespace
