// ctest-labels: s12
// The roundtrip task of the file, change and git methods: cached and coalesced answers,
// "notModified", missing paths remembered, payload reads bounded, epochs moved.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/engine_support.hpp"
#include "infrastructure/project_runner.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/roundtrip_etag.hpp"
#include "ui/git_rpc/git_repo_fixture.hpp"
#include "ui/rpc_lanes/files_lane.hpp"
#include "ui/rpc_roundtrip/file_reads.hpp"
#include "ui/rpc_roundtrip/files_roundtrip.hpp"
#include "ui/worker/stdio_worker.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dz::ui::rpc_roundtrip;
using dz::plumbing::json::parse_value;
using nlohmann::json;

class FilesRoundtrip : public dz::testing::GitRepoTest {
protected:
    dz::testing::EngineHarness harness;
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    dz::ui::worker::WorkerHandles handles = make();

    dz::ui::worker::WorkerHandles make() {
        auto engine = dz::core::AgentEngine::create(root.path().string(), dz::testing::EngineHarness::config(),
                                                    std::make_shared<dz::testing::FakeLlmProvider>("openai"),
                                                    harness.services());
        auto out = dz::ui::worker::WorkerStdout::with_sink([m = mutex, l = lines](std::string_view line) {
            std::lock_guard lock(*m);
            l->emplace_back(line.substr(0, line.size() - 1));
            return true;
        });
        auto state = dz::ui::worker::WorkerSharedState::with_initial_model(engine->config_snapshot().model, 1000);
        return dz::ui::worker::make_worker_handles(engine, std::make_shared<dz::infrastructure::ProjectRunner>(),
                                                   out, std::move(state));
    }
    json run(const std::string& method, const json& params = json::object()) {
        return run_files_rpc_roundtrip(method, params, handles);
    }
    std::uint64_t epoch() const { return handles.lanes->current_epoch(); }
};

TEST_F(FilesRoundtrip, ThirtyTwoConcurrentStatusReadsComputeOnce) {
    init_repo();
    root.write("a.txt", "a\n");
    const auto before = handles.roundtrip->fresh_computations();
    std::vector<std::thread> threads;
    std::vector<json> answers(32);
    for (std::size_t k = 0; k < answers.size(); ++k) {
        threads.emplace_back([&, k] { answers[k] = run("changes.list"); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(handles.roundtrip->fresh_computations(), before + 1);
    for (const auto& answer : answers) EXPECT_EQ(answer, answers[0]);
    EXPECT_EQ(answers[0]["entries"].size(), 1u);
    // 4 for the computation, 5 for each of the 31 others.
    EXPECT_EQ(handles.roundtrip->weighted_tally(), 4u + 31u * 5u);
}

TEST_F(FilesRoundtrip, CachedAnswersRefreshAndNotModifiedShapes) {
    init_repo();
    const json first = run("changes.list");
    const std::string tag = dz::plumbing::compute_value_etag(first);
    root.write("new.txt", "n\n");
    EXPECT_EQ(run("changes.list", {{"refresh", "true"}}), first);
    EXPECT_EQ(run("changes.list", {{"ifNoneMatch", tag}}),
              (json{{"notModified", true}, {"etag", tag}, {"entries", json::array()}, {"isGitRepo", true},
                    {"branch", "main"}, {"hasRemote", false}, {"ahead", 0}, {"behind", 0}, {"limited", false}}));
    EXPECT_EQ(run("changes.list", {{"ifNoneMatch", nullptr}, {"knownRevision", tag}}), first);
    EXPECT_EQ(run("changes.list", {{"ifNoneMatch", "  "}}), first);
    EXPECT_EQ(run("changes.list", {{"force", true}})["entries"].size(), 1u);

    // A workspace-mutating method moves the epoch: the next read is computed again.
    const auto computed = handles.roundtrip->fresh_computations();
    const auto moved_from = epoch();
    run("git.stage", {{"all", true}});
    EXPECT_EQ(epoch(), moved_from + 1);
    EXPECT_EQ(run("changes.list")["entries"][0]["staged"], true);
    EXPECT_EQ(handles.roundtrip->fresh_computations(), computed + 1);
}

TEST_F(FilesRoundtrip, RemoteMutatingMethodsDropTheGithubStatus) {
    init_repo();
    const json status = run("git.githubStatus");
    EXPECT_EQ(status["ghInstalled"], false);
    EXPECT_EQ(run("git.githubStatus", {{"ifNoneMatch", dz::plumbing::compute_value_etag(status)}}),
              (json{{"notModified", true}, {"etag", dz::plumbing::compute_value_etag(status)}, {"ok", true}}));
    const auto before = epoch();
    EXPECT_EQ(run("git.push")["ok"], false);
    EXPECT_EQ(epoch(), before + 1);
    EXPECT_EQ(handles.roundtrip->responses().size(), 0u);
}

TEST_F(FilesRoundtrip, GitHistoryKeysHoldTheWholeParams) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    const json log = run("git.log");
    root.write("a.txt", "b\n");
    git({"commit", "-q", "-am", "second"});
    EXPECT_EQ(run("git.log"), log);
    EXPECT_EQ(run("git.log", {{"refresh", true}})["commits"].size(), 2u);
    // The refreshed answer lives under its own key: the plain request keeps its older one.
    EXPECT_EQ(run("git.log"), log);
    EXPECT_EQ(run("git.branchList"), (json{{"branches", {"main"}}, {"current", "main"}}));
}

TEST_F(FilesRoundtrip, TextReadsMissingPathsAndSizeLimit) {
    EXPECT_EQ(run("files.read", {{"path", "nope.txt"}}),
              (json{{"text", ""}, {"revision", "rev-blocked"}, {"offset", 0}, {"nextOffset", 0}, {"size", 0},
                    {"more", false}}));
    const auto hits = handles.roundtrip->negative_hits();
    root.write("nope.txt", "now here");
    EXPECT_EQ(run("files.read", {{"path", "nope.txt"}})["revision"], "rev-e3b0c44298fc");
    EXPECT_EQ(handles.roundtrip->negative_hits(), hits + 1);
    EXPECT_EQ(run("files.read", {{"path", "nope.txt"}, {"refresh", true}})["text"], "now here");

    root.write("big.txt", std::string(16 * 1024 * 1024, 'a'));
    const json whole = run("files.read", {{"path", "big.txt"}, {"limit", 600000}});
    EXPECT_EQ(whole["size"], 16 * 1024 * 1024);
    EXPECT_EQ(whole["nextOffset"], 524288);
    { std::ofstream(root / "big.txt", std::ios::app) << 'a'; }
    const json over = run("files.read", {{"path", "big.txt"}});
    EXPECT_EQ(over, (json{{"text", ""}, {"binary", false}, {"revision", "rev-e3b0c44298fc"}, {"offset", 0},
                          {"nextOffset", 0}, {"size", 0}, {"more", false}}));
    EXPECT_EQ(run("files.read", {{"path", "big.txt"}, {"limit", 1}})["size"], 0);
}

TEST_F(FilesRoundtrip, PagesOnCharacterBoundariesAndValidators) {
    root.write("e.txt", "a\xC3\xA9");
    const json page = run("files.read", {{"path", "e.txt"}, {"offset", 2}, {"limit", 1}});
    EXPECT_EQ(page["text"], "\xC3\xA9");
    EXPECT_EQ(page["offset"], 1);
    EXPECT_EQ(page["nextOffset"], 3);
    EXPECT_EQ(page["size"], 3);
    EXPECT_EQ(page["more"], false);
    const std::string revision = page["revision"];
    for (const std::string& validator : {revision, "\"" + revision + "\"", "W/\"" + revision + "\"", std::string("*")}) {
        EXPECT_EQ(run("files.read", {{"path", "e.txt"}, {"offset", 9}, {"knownRevision", validator}}),
                  (json{{"text", ""}, {"binary", false}, {"revision", revision}, {"offset", 9}, {"nextOffset", 9},
                        {"size", 3}, {"more", false}, {"notModified", true}}))
            << validator;
    }
    EXPECT_EQ(run("files.read", {{"path", "e.txt"}, {"offset", 7}})["offset"], 3);
    EXPECT_EQ(run("files.read", {{"path", "e.txt"}, {"limit", -1}})["text"], "a\xC3\xA9");
    EXPECT_EQ(handles.roundtrip->not_modified(), 4u);
}

TEST_F(FilesRoundtrip, BinaryPages) {
    root.write("ten.bin", "0123456789");
    EXPECT_EQ(run("files.readBinary", {{"path", "ten.bin"}, {"offset", 8}, {"limit", 4}}),
              (json{{"data", "ODk="}, {"revision", "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882"},
                    {"offset", 8}, {"nextOffset", 10}, {"size", 10}, {"more", false}}));
    const json middle = run("files.readBinary", {{"path", "ten.bin"}, {"offset", 4}, {"limit", 4}});
    EXPECT_EQ(middle["nextOffset"], 8);
    EXPECT_EQ(middle["more"], true);
    EXPECT_EQ(run("files.readBinary", json::object())["revision"], "bin-blocked");
    EXPECT_EQ(run("files.readBinary", json::object())["revision"],
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FilesRoundtrip, ListingAndCheckKeys) {
    root.write("src/a.txt", "a");
    run("files.list", {{"path", "src"}, {"offset", 0}});
    const auto entries = handles.lanes->value_cache().size();
    run("files.list", {{"offset", 0}, {"path", "src"}});
    EXPECT_EQ(handles.lanes->value_cache().size(), entries);
    run("files.list", {{"offset", 0}, {"path", "src"}, {"refresh", true}});
    EXPECT_EQ(handles.lanes->value_cache().size(), entries + 1);
    EXPECT_NE(dz::ui::rpc_lanes::dazazod_check_cache_key("r", {"a|b"}),
              dz::ui::rpc_lanes::dazazod_check_cache_key("r", {"a", "b"}));
    EXPECT_EQ(dz::ui::rpc_lanes::dazazod_check_cache_key("r", {"a", "b"}), "dazazod.check:r:[\"a\",\"b\"]");
}

TEST_F(FilesRoundtrip, TheWorkerLoopSpawnsOneVersionedAnswer) {
    root.write("README.md", "hi");
    auto frame = json{{"id", "7"}, {"method", "files.read"}, {"params", json::object()}};
    dz::ui::worker::dispatch_worker_request(dz::ui::worker::build_worker_request(std::move(frame), "w", "s"), handles);
    ASSERT_TRUE(handles.tasks.wait_all(std::chrono::seconds(20)));
    std::lock_guard lock(*mutex);
    ASSERT_EQ(lines->size(), 1u);
    const json line = *parse_value(lines->front());
    EXPECT_EQ(line["v"], 1);
    EXPECT_EQ(line["kind"], "response");
    EXPECT_EQ(line["id"], "7");
    EXPECT_EQ(line["result"]["text"], "hi");
}

} // namespace
