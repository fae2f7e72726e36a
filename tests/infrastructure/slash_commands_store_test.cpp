// ctest-labels: s13
// Slash commands over the shipped services and a real workspace: staged edits diffed and
// committed to disk, a full restore that forgets what described the old workspace (receipts
// log included), and commits racing restores and snapshots on other threads.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "infrastructure/providers/scripted_provider.hpp"
#include "infrastructure/shipped_engine_services.hpp"
#include "plumbing/json/value.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::core::AgentEngine;
using dz::domain::types::VfsDiskBaseline;
using dz::infrastructure::ScriptedProvider;
using dz::infrastructure::ScriptedReply;

// Sends slash commands straight to the handler of a shipped engine and compares the reply text
// with what is on disk. Edits are staged directly in the session VFS, so a provider reply is
// needed only where a whole turn runs. The workspace belongs to the fixture and outlasts the
// engines made in a test, so a second engine opens what the first one left behind. The helpers say
// and stage touch no fixture state, which lets several threads use them on one engine.
class SlashOverStore : public ::testing::Test {
protected:
    std::shared_ptr<AgentEngine> make_engine(std::vector<ScriptedReply> replies = {}) {
        // A second call replaces the fixture's pointer, while the earlier engine still has the
        // provider it was given.
        provider = std::make_shared<ScriptedProvider>(std::move(replies));
        return AgentEngine::create(workspace.path().string(), dz::domain::types::AgentConfig{},
                                   provider, dz::infrastructure::make_shipped_engine_services());
    }

    static std::string say(AgentEngine& engine, std::string_view input) {
        auto reply = engine.services().slash_commands->handle_slash_command(engine, input);
        // EXPECT is used because ASSERT cannot leave a function that returns a value. A failed
        // command then yields an empty text, which the caller's own check can report.
        EXPECT_TRUE(reply) << input;
        return reply.value_or("");
    }

    // on_disk is what the edit assumes the file holds, and nullopt means that no such file exists
    // yet. Commit compares this baseline with the disk.
    static void stage(AgentEngine& engine, std::string path, std::string content,
                      std::optional<std::string_view> on_disk) {
        // The callback moves out of the parameters it captured by reference, so it must run once
        // at most, and before this call returns.
        dz::core::EngineLocks::with_vfs(engine, [&](dz::core::ISessionVfs& vfs) {
            vfs.stage_content(std::move(path), std::move(content),
                              VfsDiskBaseline::from_bytes(on_disk), 1);
        });
    }

    dz::testing::TempDir workspace;
    std::shared_ptr<ScriptedProvider> provider;
};

TEST_F(SlashOverStore, StagedEditsAreDiffedThenCommittedToDisk) {
    workspace.write("a.txt", "old\n");
    auto engine = make_engine();
    // The baseline equals the file written above, so the commit below is allowed.
    stage(*engine, "a.txt", "new\n", "old\n");
    const auto diff = say(*engine, "/diff");
    EXPECT_NE(diff.find("-old"), std::string::npos) << diff;
    EXPECT_NE(diff.find("+new"), std::string::npos) << diff;
    EXPECT_EQ(say(*engine, "/commit"), R"(Committed 1 staged file(s): ["a.txt"])");
    EXPECT_EQ(workspace.read("a.txt"), "new\n");
    EXPECT_EQ(say(*engine, "/vfs"), R"({"count":0,"staged":[]})");

    // An edit staged against content that changed since is refused and stays staged.
    stage(*engine, "a.txt", "newer\n", "old\n");
    // The baseline still says "old\n" while the first commit left "new\n" on disk, so nothing is
    // written. The /vfs text is fetched only if the check fails.
    EXPECT_TRUE(say(*engine, "/commit").starts_with("VFS commit failed: ")) << say(*engine, "/vfs");
    EXPECT_EQ(workspace.read("a.txt"), "new\n");
    // Clears the refused edit, which would otherwise remain staged.
    EXPECT_EQ(say(*engine, "/discard"), "Discarded all staged VFS changes.");
}

TEST_F(SlashOverStore, RestoreForgetsTurnsStagedEditsJournalAndReceiptsLog) {
    auto engine =
        make_engine({dz::infrastructure::scripted_tool_call(
                         "w1", "write_file", {{"path", "b.txt"}, {"content", "turn\n"}}, ""),
                     ScriptedReply{ScriptedReply::Response{{}, "Written."}}});
    // Without an id, /restore changes nothing and lists the snapshots as JSON; none has been taken
    // so far.
    const auto listing = dz::plumbing::json::parse_value(say(*engine, "/restore"));
    ASSERT_TRUE(listing);
    EXPECT_TRUE((*listing)["availableCasSnapshots"].empty());
    // Taken before the turn, so b.txt is not part of it. Numbering starts at 0.
    const auto created = say(*engine, "/snapshot");
    ASSERT_TRUE(created.starts_with("Created snapshot #0")) << created;

    dz::core::TurnRequest request;
    request.input = "write b";
    ASSERT_EQ(engine->run_turn(request).response, "Written.");
    ASSERT_EQ(workspace.read("b.txt"), "turn\n");
    // Staged but not committed, to give the restore a pending edit to drop.
    stage(*engine, "c.txt", "staged\n", std::nullopt);
    const auto before = dz::plumbing::json::parse_value(say(*engine, "/stats"));
    ASSERT_TRUE(before);
    // The counts must be 1 here, or the zeros after the restore would prove nothing.
    EXPECT_EQ((*before)["journalMutations"], 1);
    EXPECT_EQ((*before)["turnReceipts"], 1);

    // The save point's workspace snapshot is the oldest manifest.
    const auto manifests = dz::plumbing::json::parse_value(say(*engine, "/restore"));
    ASSERT_TRUE(manifests);
    const std::string id = (*manifests)["availableCasSnapshots"][0]["id"];
    const auto restored = say(*engine, "/restore " + id);
    EXPECT_NE(restored.find("b.txt"), std::string::npos) << restored;
    // The snapshot has no b.txt, so a full restore deletes the file instead of leaving it as an
    // extra.
    EXPECT_FALSE(std::filesystem::exists(workspace.path() / "b.txt"));

    EXPECT_EQ(say(*engine, "/receipts"), "No turn receipts recorded yet in this workspace.");
    EXPECT_EQ(say(*engine, "/vfs"), R"({"count":0,"staged":[]})");
    const auto after = dz::plumbing::json::parse_value(say(*engine, "/stats"));
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["journalMutations"], 0);
    EXPECT_EQ((*after)["turnReceipts"], 0);
    // A new engine of the workspace finds no receipt in the log either.
    EXPECT_EQ(say(*make_engine(), "/receipts json"), "[]");

    // An unknown id is reported in the reply text; the handler itself still returns a reply, as
    // say expects.
    EXPECT_TRUE(
        say(*engine, "/restore snap_9_nothere").starts_with("CAS snapshot restore error: "));
}

TEST_F(SlashOverStore, CommitsRaceRestoresAndSnapshotsWithoutDeadlock) {
    workspace.write("a.txt", "0\n");
    auto engine = make_engine();
    // Fixes the state that every restore below returns to: a.txt holding "0\n" and none of the c
    // files.
    const auto created = say(*engine, "/snapshot");
    ASSERT_TRUE(created.starts_with("Created snapshot #0")) << created;
    const auto manifests = dz::plumbing::json::parse_value(say(*engine, "/restore"));
    ASSERT_TRUE(manifests);
    const std::string id = (*manifests)["availableCasSnapshots"][0]["id"];

    constexpr int kRounds = 15;
    std::atomic<int> committed{0};
    std::vector<std::thread> threads;
    // Each round stages a new name, c0.txt to c14.txt, so no baseline clashes with an earlier
    // round. A restore can drop the edit between staging and commit, so only replies starting with
    // "Committed " are counted.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            stage(*engine, "c" + std::to_string(i) + ".txt", "x\n", std::nullopt);
            if (say(*engine, "/commit").starts_with("Committed ")) ++committed;
        }
    });
    // Failed restores answer with "CAS snapshot restore error: ", so the prefix "CAS" is enough to
    // tell them apart.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_FALSE(say(*engine, "/restore " + id).starts_with("CAS"));
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_TRUE(say(*engine, "/snapshot").starts_with("Created snapshot #"));
    });
    // The threads use locals by reference and must end before those go. A deadlock would show as a
    // hang here, not as a failed check.
    for (auto& t : threads) t.join();
    // A restore may drop edits staged before it, but every commit that ran wrote or refused
    // as a whole.
    EXPECT_GT(committed.load(), 0);
    // No commit touches a.txt and each restore writes back the same "0\n", so this holds for any
    // interleaving.
    EXPECT_EQ(workspace.read("a.txt"), "0\n");
}

} // namespace
