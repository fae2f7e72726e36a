// ctest-labels: s12
// The roundtrip task of the file, change and git methods: cached and coalesced answers,
// "notModified", missing paths remembered, payload reads bounded, epochs moved, pages cut
// the same from a file just read and from one already known, and reads confined while the
// workspace changes under them.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/engine_support.hpp"
#include "infrastructure/project_runner/project_runner.hpp"
#include "plumbing/base64.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/roundtrip_etag.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/utf8.hpp"
#include "ui/git_rpc/git_ops.hpp"
#include "ui/git_rpc/git_repo_fixture.hpp"
#include "ui/worker/files_lane.hpp"
#include "ui/worker/files_roundtrip.hpp"
#include "ui/checked_reads/checked_file_facts.hpp"
#include "ui/checked_reads/read_params.hpp"
#include "ui/worker/file_methods.hpp"
#include "ui/checked_reads/run_lookup.hpp"
#include "ui/worker/stdio_worker.hpp"
#include "ui/worker/worker_frames.hpp"
#include "ui/worker/worker_stdout.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dz::ui::worker;
namespace checked_reads = dz::ui::checked_reads;
using dz::plumbing::json::parse_value;
using dz::testing::TempDir;
using nlohmann::json;

// Each test gets its own workspace folder, an engine on a fake provider and a worker whose output
// lines are kept in memory. Answers come by two routes: "run" calls the answer function on the
// calling thread and writes no line, while "answer_line" and "dispatched" send a whole request
// through the worker loop and read what it wrote.
class FilesRoundtrip : public dz::testing::GitRepoTest {
protected:
    dz::testing::EngineHarness harness;
    // Guards "lines". Tasks write from other threads than the test's, so a test takes this lock
    // before it looks at the lines or clears them, and lets go of it before it dispatches or
    // waits; a task could not write its line otherwise.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    // Must stay declared after "harness", "mutex" and "lines": members are initialized in
    // declaration order, and make() uses all three.
    dz::ui::worker::WorkerHandles handles = make();

    dz::ui::worker::WorkerHandles make() {
        auto engine = dz::core::AgentEngine::create(root.path().string(), dz::testing::EngineHarness::config(),
                                                    std::make_shared<dz::testing::FakeLlmProvider>("openai"),
                                                    harness.services());
        // The sink holds its own shared pointers to the mutex and the vector, so a line written
        // late never reaches a destroyed member.
        auto out = dz::ui::worker::WorkerStdout::with_sink([m = mutex, l = lines](std::string_view line) {
            std::lock_guard lock(*m);
            // Drops the last character, the line end, so that a kept line compares directly with
            // what render_jsonl_line returns.
            l->emplace_back(line.substr(0, line.size() - 1));
            return true;
        });
        auto state = dz::ui::worker::WorkerSharedState::with_initial_model(engine->config_snapshot().model, 1000);
        return dz::ui::worker::make_worker_handles(engine, std::make_shared<dz::infrastructure::ProjectRunner>(),
                                                   out, std::move(state));
    }
    // The answer of a method the way its row's task computes it, by the name the worker's
    // table gives the row; a method whose end changes something is run by the loop, as the
    // row's task applies what it changes.
    json run(const std::string& method, const json& params = json::object()) {
        // These two change the repository or the remote state, and the tests look at the moved
        // epoch afterwards. Calling an answer function directly would skip that step, so they take
        // the way through the loop.
        if (method == "git.stage" || method == "git.push") return dispatched(method, params);
        static constexpr std::pair<std::string_view, FilesLaneAnswer> kAnswers[] = {
            {"files.list", files_list_roundtrip},
            {"files.read", files_read_roundtrip},
            {"files.readBinary", files_read_binary_roundtrip},
            {"changes.list", changes_list_roundtrip},
            {"git.log", git_history_roundtrip<dz::ui::git_rpc::answer_git_log>},
            {"git.branchList", branch_list_roundtrip},
            {"git.githubStatus", github_status_roundtrip},
        };
        for (const auto& [name, answer] : kAnswers) {
            // Runs on the caller's thread, which lets the tests call it from many threads at once:
            // the table is constant and nothing in the fixture is written here.
            if (name == method) return answer(method, params, handles);
        }
        // A method missing from the table fails the test and gives null, so a new method needs a
        // row above before a test can ask for it.
        ADD_FAILURE() << "no answer for " << method;
        return json();
    }
    std::uint64_t epoch() const { return handles.lanes->current_epoch(); }

    // The one line the worker loop writes for a request, and the line it writes for `result`.
    std::string answer_line(const std::string& method, const json& params) {
        {
            std::lock_guard lock(*mutex);
            lines->clear();
        }
        // The lock above ends with its block before this call. The mutex is not recursive and the
        // sink takes it too, so dispatching under it would block the task that writes the answer.
        dz::ui::worker::dispatch_worker_request(
            dz::ui::worker::build_worker_request(
                json{{"v", 1}, {"kind", "request"}, {"id", "l"}, {"method", method}, {"params", params}}, "w", "s"),
            handles);
        // EXPECT and not ASSERT, because the fatal form returns without a value and compiles only
        // in functions that return void.
        EXPECT_TRUE(handles.tasks.wait_all(std::chrono::seconds(20))) << method;
        std::lock_guard lock(*mutex);
        EXPECT_EQ(lines->size(), 1u) << method;
        return lines->empty() ? std::string() : lines->back();
    }
    // Uses the same id "l" as answer_line; the two lines can be equal only while both ids agree.
    static std::string line_of(const json& result) {
        return dz::ui::worker::render_jsonl_line(dz::ui::worker::response_result("l", result));
    }

    json dispatched(const std::string& method, const json& params) {
        json frame{{"v", 1}, {"kind", "request"}, {"id", "d"}, {"method", method}, {"params", params}};
        dz::ui::worker::dispatch_worker_request(dz::ui::worker::build_worker_request(std::move(frame), "w", "s"), handles);
        EXPECT_TRUE(handles.tasks.wait_all(std::chrono::seconds(20))) << method;
        std::lock_guard lock(*mutex);
        // Earlier lines are not cleared here, so the newest one is taken as the answer. No line at
        // all, or one that does not parse, gives null instead of an exception.
        if (lines->empty()) return json();
        return parse_value(lines->back()).value_or(json())["result"];
    }
};

// Thirty-two threads ask for the same status while nothing is cached. One of them computes it and
// the rest share that answer, whether they arrive during the computation or after it.
TEST_F(FilesRoundtrip, ThirtyTwoConcurrentStatusReadsComputeOnce) {
    init_repo();
    root.write("a.txt", "a\n");
    const auto before = handles.roundtrip->fresh_computations();
    std::vector<std::thread> threads;
    std::vector<json> answers(32);
    for (std::size_t k = 0; k < answers.size(); ++k) {
        // "k" is captured by value because the loop goes on changing it while the threads run. The
        // vector was sized beforehand, so each thread writes only its own element and no lock is
        // needed.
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
    // The file written just before is not seen: the string "true" does not count as a refresh,
    // only the boolean does, so the cached answer comes back.
    EXPECT_EQ(run("changes.list", {{"refresh", "true"}}), first);
    // The short form keeps the fields of a full answer, with empty entries, beside "notModified"
    // and the tag. A client can read it with the same code as a full one.
    EXPECT_EQ(run("changes.list", {{"ifNoneMatch", tag}}),
              (json{{"notModified", true}, {"etag", tag}, {"entries", json::array()}, {"isGitRepo", true},
                    {"branch", "main"}, {"hasRemote", false}, {"ahead", 0}, {"behind", 0}, {"limited", false}}));
    // A null "ifNoneMatch" holds no validator, and the matching "knownRevision" beside it does not
    // lead to "notModified" here: the full cached answer is sent. The blank string below is
    // treated the same way.
    EXPECT_EQ(run("changes.list", {{"ifNoneMatch", nullptr}, {"knownRevision", tag}}), first);
    EXPECT_EQ(run("changes.list", {{"ifNoneMatch", "  "}}), first);
    // "force" set to the boolean true goes past the cached answer, and the new file appears at
    // last.
    EXPECT_EQ(run("changes.list", {{"force", true}})["entries"].size(), 1u);

    // A workspace-mutating method moves the epoch: the next read is computed again.
    const auto computed = handles.roundtrip->fresh_computations();
    const auto moved_from = epoch();
    // Stages new.txt through the worker loop. The plain request below then has to be computed
    // again although its parameters are those of the cached one, since the epoch has moved by one.
    // The count rises by exactly one, so the staging itself is not counted as a fresh computation.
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
    // The push fails, yet the epoch moves and the kept responses are emptied. Dropping them does
    // not depend on success.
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
    // The second commit was made by git directly, not by a worker method, so the epoch stayed and
    // the plain request still answers with one commit.
    EXPECT_EQ(run("git.log"), log);
    EXPECT_EQ(run("git.log", {{"refresh", true}})["commits"].size(), 2u);
    // The refreshed answer lives under its own key: the plain request keeps its older one.
    EXPECT_EQ(run("git.log"), log);
    // The inner braces around "main" make a JSON array of one element, not a plain string.
    EXPECT_EQ(run("git.branchList"), (json{{"branches", {"main"}}, {"current", "main"}}));
}

TEST_F(FilesRoundtrip, TextReadsMissingPathsAndSizeLimit) {
    // The first look at a missing path answers "rev-blocked" and has no "binary" field. Later
    // answers from memory have another shape, as the next request shows.
    EXPECT_EQ(run("files.read", {{"path", "nope.txt"}}),
              (json{{"text", ""}, {"revision", "rev-blocked"}, {"offset", 0}, {"nextOffset", 0}, {"size", 0},
                    {"more", false}}));
    const auto hits = handles.roundtrip->negative_hits();
    root.write("nope.txt", "now here");
    // The file exists by now, but the path was remembered as missing, so the answer comes from
    // that memory and counts as one negative hit. Only the request with "refresh" looks at the
    // disk again and finds "now here".
    EXPECT_EQ(run("files.read", {{"path", "nope.txt"}})["revision"], "rev-e3b0c44298fc");
    EXPECT_EQ(handles.roundtrip->negative_hits(), hits + 1);
    EXPECT_EQ(run("files.read", {{"path", "nope.txt"}, {"refresh", true}})["text"], "now here");

    // Exactly 16 MiB, 16777216 bytes, is the largest size still served. The limit of 600000 is cut
    // to the largest page, 524288 bytes, which is why "nextOffset" is not 600000.
    root.write("big.txt", std::string(16 * 1024 * 1024, 'a'));
    const json whole = run("files.read", {{"path", "big.txt"}, {"limit", 600000}});
    EXPECT_EQ(whole["size"], 16 * 1024 * 1024);
    EXPECT_EQ(whole["nextOffset"], 524288);
    { std::ofstream(root / "big.txt", std::ios::app) << 'a'; }
    // One appended byte takes the file over the size limit. It is answered as an empty page of
    // size 0 and not as a blocked path, and the facts kept from the smaller file are no longer
    // used.
    const json over = run("files.read", {{"path", "big.txt"}});
    EXPECT_EQ(over, (json{{"text", ""}, {"binary", false}, {"revision", "rev-e3b0c44298fc"}, {"offset", 0},
                          {"nextOffset", 0}, {"size", 0}, {"more", false}}));
    // A page of one byte is refused too: the size rule looks at the whole file, not at the part
    // asked for.
    EXPECT_EQ(run("files.read", {{"path", "big.txt"}, {"limit", 1}})["size"], 0);
}

TEST_F(FilesRoundtrip, PagesOnCharacterBoundariesAndValidators) {
    root.write("e.txt", "a\xC3\xA9");
    // The file holds "a" at byte 0 and one character at bytes 1 and 2. Offset 2 is inside that
    // character, so the start moves back to 1. The end, 1 + 1 = 2, is inside it as well and would
    // leave an empty page, so it moves on to 3. A page never splits a character, and paging always
    // gets ahead.
    const json page = run("files.read", {{"path", "e.txt"}, {"offset", 2}, {"limit", 1}});
    EXPECT_EQ(page["text"], "\xC3\xA9");
    EXPECT_EQ(page["offset"], 1);
    EXPECT_EQ(page["nextOffset"], 3);
    EXPECT_EQ(page["size"], 3);
    EXPECT_EQ(page["more"], false);
    const std::string revision = page["revision"];
    // A revision matches bare, quoted, or quoted with the weak prefix, and "*" matches whatever
    // the file holds. Offset 9 is beyond the 3 bytes but comes back unchanged, since a
    // "notModified" answer cuts no page.
    for (const std::string& validator : {revision, "\"" + revision + "\"", "W/\"" + revision + "\"", std::string("*")}) {
        EXPECT_EQ(run("files.read", {{"path", "e.txt"}, {"offset", 9}, {"knownRevision", validator}}),
                  (json{{"text", ""}, {"binary", false}, {"revision", revision}, {"offset", 9}, {"nextOffset", 9},
                        {"size", 3}, {"more", false}, {"notModified", true}}))
            << validator;
    }
    // An ordinary read past the end is pulled back to the size, 3. That differs from the
    // "notModified" answers above, which echo the offset.
    EXPECT_EQ(run("files.read", {{"path", "e.txt"}, {"offset", 7}})["offset"], 3);
    // A negative limit is not raised to one byte, which would have given just "a"; the whole short
    // file is served.
    EXPECT_EQ(run("files.read", {{"path", "e.txt"}, {"limit", -1}})["text"], "a\xC3\xA9");
    // One for each of the four validators; the ordinary reads around them add nothing.
    EXPECT_EQ(handles.roundtrip->not_modified(), 4u);
}

TEST_F(FilesRoundtrip, BinaryPages) {
    root.write("ten.bin", "0123456789");
    // Offset 8 with limit 4 would end at 12, and the end is held to the size, 10. The page holds
    // the two bytes "89". Offsets and sizes count raw bytes, not base64 characters.
    EXPECT_EQ(run("files.readBinary", {{"path", "ten.bin"}, {"offset", 8}, {"limit", 4}}),
              (json{{"data", "ODk="}, {"revision", "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882"},
                    {"offset", 8}, {"nextOffset", 10}, {"size", 10}, {"more", false}}));
    const json middle = run("files.readBinary", {{"path", "ten.bin"}, {"offset", 4}, {"limit", 4}});
    EXPECT_EQ(middle["nextOffset"], 8);
    EXPECT_EQ(middle["more"], true);
    // Without a path this method has nothing to read and answers as blocked; "files.read" falls
    // back to README.md instead. The second identical request is answered from the memory of
    // refused paths, hence its different revision.
    EXPECT_EQ(run("files.readBinary", json::object())["revision"], "bin-blocked");
    EXPECT_EQ(run("files.readBinary", json::object())["revision"],
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FilesRoundtrip, ListingAndCheckKeys) {
    root.write("src/a.txt", "a");
    run("files.list", {{"path", "src"}, {"offset", 0}});
    const auto entries = handles.lanes->value_cache().size();
    // The same parameters in another order find the same cache entry, because the JSON object
    // keeps its keys sorted. Adding "refresh" changes the parameters and with them the key, so one
    // more entry is kept.
    run("files.list", {{"offset", 0}, {"path", "src"}});
    EXPECT_EQ(handles.lanes->value_cache().size(), entries);
    run("files.list", {{"offset", 0}, {"path", "src"}, {"refresh", true}});
    EXPECT_EQ(handles.lanes->value_cache().size(), entries + 1);
    // The arguments enter the key as a JSON array. Joined with a plain separator such as "|", one
    // argument "a|b" and the two arguments "a" and "b" would share a key, and one check could
    // answer for the other.
    EXPECT_NE(dazazod_check_cache_key("r", {"a|b"}),
              dazazod_check_cache_key("r", {"a", "b"}));
    EXPECT_EQ(dazazod_check_cache_key("r", {"a", "b"}), "dazazod.check:r:[\"a\",\"b\"]");
}

TEST_F(FilesRoundtrip, TheWorkerLoopSpawnsOneVersionedAnswer) {
    root.write("README.md", "hi");
    // The frame has neither "v" nor "kind", and its parameters name no path. The worker still
    // answers with both fields, and reads README.md.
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

// Text of about 600 KiB whose characters take one to four bytes, so that page edges fall
// inside characters; and 600 KiB of every byte value.
std::string mixed_text() {
    std::string text;
    for (int line = 0; text.size() < 600 * 1024; ++line) {
        text += "line " + std::to_string(line) + " caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x99\x82\n";
    }
    return text.substr(0, 600 * 1024);
}

std::string all_bytes() {
    std::string bytes(600 * 1024, '\0');
    // The k / 251 part shifts the pattern as it goes. With k * 7 alone the bytes would repeat
    // every 256, and a page taken from a wrong place 65536 bytes away would look right. As it is,
    // bytes that far apart differ by 5 or 6 modulo 256.
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 7 + k / 251) & 0xFF);
    return bytes;
}

// "offset" and "limit" are what the request asks for, a null limit meaning that the parameter is
// left out. "start", "next" and "more" are the edges the answer must have.
struct PageRow {
    const char* name;
    json offset;
    json limit;
    std::uint64_t start;
    std::uint64_t next;
    bool more;
};

// Every page is asked twice, after a fresh read of the file and again from what was kept of
// it: both answer the same bytes, edges and revision.
TEST_F(FilesRoundtrip, PageEdgesOfBothReadMethodsHoldWhetherTheFileWasJustReadOrAlreadyKnown) {
    const std::string text = mixed_text();
    const std::string bytes = all_bytes();
    root.write("mixed.txt", text);
    root.write("all.bin", bytes);
    // Edges are rounded to characters. In the first row the end, 65536, is inside a four-byte
    // character that starts at 65535, so the page stops there. With offset 18 and limit 1 the
    // start goes back to 17 and the page takes the whole character up to 21. A zero limit counts
    // as one byte, a missing one as 65536, and a huge one as 524288.
    const PageRow text_rows[] = {
        {"first", 0, 65536, 0, 65535, true},
        {"middle, inside a character", 100004, 1000, 100003, 101003, true},
        {"last", 600000, 65536, 600000, 614400, false},
        {"past the end", 700000, 10, 614400, 614400, false},
        {"zero limit", 5, 0, 5, 6, true},
        {"one byte of a four-byte character", 18, 1, 17, 21, true},
        {"huge limit", 0, 1ull << 40, 0, 524288, true},
        {"no limit", 65536, nullptr, 65535, 131071, true},
    };
    // A fixed value and not one computed here, so a change of how revisions are made shows up. Any
    // change to the text that mixed_text() builds needs a new value as well.
    const std::string text_revision = "rev-f396a24e87de";
    for (const auto& row : text_rows) {
        SCOPED_TRACE(row.name);
        json params{{"path", "mixed.txt"}, {"offset", row.offset}};
        if (!row.limit.is_null()) params["limit"] = row.limit;
        for (int pass = 0; pass < 2; ++pass) {
            // Only the first pass moves the epoch. Moving it in both would make every read a fresh
            // one and leave the answers from kept facts untested.
            if (pass == 0) handles.lanes->advance_epoch();
            const json page = run("files.read", params);
            EXPECT_EQ(page, (json{{"text", text.substr(row.start, row.next - row.start)},
                                  {"binary", false},
                                  {"revision", text_revision},
                                  {"offset", row.start},
                                  {"nextOffset", row.next},
                                  {"size", text.size()},
                                  {"more", row.more}}))
                << "pass " << pass;
        }
    }
    // Bytes have no character edges, so start and end are exact here: offset 100 with a huge limit
    // ends at 100 + 524288 = 524388. Only the file's end shortens a page.
    const PageRow binary_rows[] = {
        {"first", 0, 524288, 0, 524288, true},
        {"middle", 300000, 1000, 300000, 301000, true},
        {"last", 524288, 524288, 524288, 614400, false},
        {"past the end", 700000, 10, 614400, 614400, false},
        {"zero limit", 5, 0, 5, 6, true},
        {"huge limit", 100, 1ull << 40, 100, 524388, true},
        {"no limit", 614399, nullptr, 614399, 614400, false},
    };
    const std::string binary_revision = "0b40d2fb421b1eda274ccbbf286dd1a53e7a628514160d01f06e1d9fc2eaac1b";
    for (const auto& row : binary_rows) {
        SCOPED_TRACE(row.name);
        json params{{"path", "all.bin"}, {"offset", row.offset}};
        if (!row.limit.is_null()) params["limit"] = row.limit;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 0) handles.lanes->advance_epoch();
            const json page = run("files.readBinary", params);
            EXPECT_EQ(page, (json{{"data", dz::plumbing::base64::encode(bytes.substr(row.start, row.next - row.start))},
                                  {"revision", binary_revision},
                                  {"offset", row.start},
                                  {"nextOffset", row.next},
                                  {"size", bytes.size()},
                                  {"more", row.more}}))
                << "pass " << pass;
        }
    }
}

// A file that is not valid UTF-8 reads as its decoded text, each page as cutting the whole
// decoded text with the page rule did, while the text is decoded from the file around each
// page and never held whole: the same bytes, edges and size whether the file was just read or
// already known, and what is kept of it is a small index.
TEST_F(FilesRoundtrip, PagesOfAFileThatIsNotUtf8AreCutFromItsDecodedTextAsBefore) {
    std::string bytes = all_bytes();
    // Characters and an unfinished one astride the blocks the file is read in.
    bytes.replace(65535, 4, "\xF0\x9F\x99\x82");
    // Bytes 131070 to 131072: the last one lies beyond 2 * 65536 = 131072, so the character is
    // complete only when two blocks are joined.
    bytes.replace(131070, 3, "\xE2\x9C\x93");
    // Bytes 196607 and 196608, one on each side of 3 * 65536.
    bytes.replace(196607, 2, "\xC3\xA9");
    // Two bytes before 4 * 65536 = 262144 and two after it. The "x" ends the sequence before its
    // fourth byte, so the decoder has to carry an unfinished character over the edge and then find
    // it invalid.
    bytes.replace(262142, 4, "\xF0\x9F\x99x");
    root.write("all.bin", bytes);
    // The reference the pages are held to: the whole file decoded at once in memory. Offsets,
    // sizes and edges below count bytes of this decoded text, not of the file.
    const std::string decoded = dz::plumbing::utf8::decode_lossy(bytes);
    const std::uint64_t n = decoded.size();
    ASSERT_GT(n, bytes.size() + 300000) << "many invalid bytes, each decoded as three";
    // One past the first byte of a three-byte replacement character, so the page's start has to
    // move back by one.
    const std::uint64_t inside_replacement = decoded.find("\xEF\xBF\xBD", 300000) + 1;
    const struct {
        const char* name;
        json offset;
        json limit;
    } rows[] = {
        {"first", 0, 65536},
        {"middle, inside a replacement character", inside_replacement, 1000},
        {"across the marks of several blocks", 150000, 300000},
        {"last", n - 1000, 65536},
        {"past the end", n + 10, 10},
        {"zero limit", 5, 0},
        {"huge limit", 0, 1ull << 40},
        {"no limit", 65536, nullptr},
    };
    // The revision is taken from the raw bytes of the file, not from the decoded text. Two
    // different invalid files that decode to the same text therefore keep different revisions.
    const std::string revision = "rev-" + dz::plumbing::sha256_hex(bytes).substr(0, 12);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        json params{{"path", "all.bin"}, {"offset", row.offset}};
        if (!row.limit.is_null()) params["limit"] = row.limit;
        // The limit as the methods take it: the default when none is given, else between one
        // byte and the largest page.
        const std::uint64_t limit =
            row.limit.is_null() ? checked_reads::kReadPageDefault
                                : std::clamp(row.limit.get<std::uint64_t>(), std::uint64_t{1}, checked_reads::kReadPageMax);
        // Computes the expected edges on the full decoded text with the shared page rule, so the
        // test compares how the text is obtained and not the rule itself.
        const auto bounds = checked_reads::text_page_bounds(decoded, 0, n, row.offset.get<std::uint64_t>(), limit);
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 0) handles.lanes->advance_epoch();
            const json page = run("files.read", params);
            EXPECT_EQ(page, (json{{"text", decoded.substr(bounds.start, bounds.end - bounds.start)},
                                  {"binary", false},
                                  {"revision", revision},
                                  {"offset", bounds.start},
                                  {"nextOffset", bounds.end},
                                  {"size", n},
                                  {"more", bounds.end < n}}))
                << "pass " << pass;
        }
    }
    // Walks the file from one "nextOffset" to the next. With an odd limit such as 4099 the edges
    // fall at ever new places in the blocks. The pages must join without a gap or an overlap.
    std::string assembled;
    std::uint64_t offset = 0;
    for (bool more = true; more;) {
        const json page = run("files.read", {{"path", "all.bin"}, {"offset", offset}, {"limit", 4099}});
        assembled += page["text"].get<std::string>();
        offset = page["nextOffset"];
        more = page["more"];
    }
    EXPECT_EQ(assembled, decoded);
    // The decoded text is more than 914400 bytes long, so a kept copy of it, or even of one larger
    // page, would go far over this bound.
    EXPECT_LT(handles.lanes->payload_cache().total_weight(), 4096u) << "facts and an index, no copy of the text";
}

// A page is written into its answer line without a value tree: the line must be the very one
// that the page's value writes, whatever the page holds and whatever the request's id.
// A short file is read whole whatever its length: around the lengths where a string leaves its
// inline buffer (15, 16, 30, 31 bytes) the page read once asked for more than the file held.
TEST_F(FilesRoundtrip, ShortFilesOfEveryLengthAreReadWhole) {
    for (std::size_t length = 1; length <= 40; ++length) {
        SCOPED_TRACE(length);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
        // Each length has its own file name, so no facts kept for an earlier length can answer for
        // this one.
        const std::string name = "short-" + std::to_string(length) + ".txt";
        root.write(name, text);
        const auto page = run("files.read", {{"path", name}, {"offset", 0}});
        EXPECT_EQ(page["text"], text);
        EXPECT_EQ(page["size"], length);
        EXPECT_EQ(page["revision"], "rev-" + dz::plumbing::sha256_hex(text).substr(0, 12));
        const auto binary = run("files.readBinary", {{"path", name}, {"offset", 0}});
        EXPECT_EQ(binary["size"], length);
        EXPECT_EQ(binary["more"], false);
    }
}

TEST_F(FilesRoundtrip, APageAnswerLineIsTheLineItsValueWrites) {
    std::string awkward;
    while (awkward.size() < 70000) {
        awkward += "quote \" backslash \\ tab \t nul ";
        // The zero byte is added as a character of its own: appending a string literal stops at
        // the first zero byte and would lose the rest.
        awkward += '\0';
        awkward += " unit \x1f slash / caf\xC3\xA9 \xF0\x9F\x99\x82 del \x7f\r\n";
    }
    root.write("awkward.txt", awkward);
    root.write("all.bin", all_bytes());
    root.write("latin1.txt", "caf\xE9 \"quoted\"\n");
    struct Row {
        const char* name;
        json id;
        const char* method;
        json params;
    };
    // The refused row needs "refresh". Each row is answered twice, first through the worker and
    // then directly, and a remembered refusal has another revision than the first one, so without
    // it the two answers would differ.
    const Row rows[] = {
        {"first text page", "7", "files.read", {{"path", "awkward.txt"}}},
        {"text page cut inside a character, numeric id", 42, "files.read",
         {{"path", "awkward.txt"}, {"offset", 1003}, {"limit", 30001}}},
        {"last text page", "x\"y", "files.read", {{"path", "awkward.txt"}, {"offset", 69990}}},
        {"text that is not UTF-8", "d", "files.read", {{"path", "latin1.txt"}}},
        {"binary page", 3, "files.readBinary", {{"path", "all.bin"}, {"offset", 5}, {"limit", 100000}}},
        {"past the end", "p", "files.readBinary", {{"path", "all.bin"}, {"offset", 1 << 30}}},
        {"not modified", "n", "files.read", {{"path", "latin1.txt"}, {"knownRevision", "*"}}},
        {"refused", "r", "files.read", {{"path", "../outside.txt"}, {"refresh", true}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        handles.lanes->advance_epoch();
        {
            std::lock_guard lock(*mutex);
            lines->clear();
        }
        auto request = dz::ui::worker::build_worker_request(
            json{{"v", 1}, {"kind", "request"}, {"id", row.id}, {"method", row.method}, {"params", row.params}}, "w",
            "s");
        // Read before the request is moved away. The worker holds the id as a string even when the
        // frame gave the number 42, and the expected line has to be built from that form.
        const std::string id = request.id;
        dz::ui::worker::dispatch_worker_request(std::move(request), handles);
        ASSERT_TRUE(handles.tasks.wait_all(std::chrono::seconds(20)));
        // Computed after the worker's answer, in the same epoch. The line check below still finds
        // a single line, because the direct call writes none.
        const std::string expected =
            dz::ui::worker::render_jsonl_line(dz::ui::worker::response_result(id, run(row.method, row.params)));
        std::lock_guard lock(*mutex);
        ASSERT_EQ(lines->size(), 1u);
        EXPECT_EQ(lines->front(), expected);
    }
}

// The whole file is read once for its facts; every later page reads only its own bytes, the
// facts coming from the cache while the file keeps its identity.
TEST_F(FilesRoundtrip, PagingThroughAFileTakesItsFactsOnceAndEachPageFromTheFile) {
    const std::string text = mixed_text();
    root.write("mixed.txt", text);
    for (const char* method : {"files.read", "files.readBinary"}) {
        SCOPED_TRACE(method);
        // Gives the second method a first whole-file pass of its own to count, whatever the first
        // method left in the cache. The counters are read after this move.
        handles.lanes->advance_epoch();
        const auto& cache = handles.lanes->payload_cache();
        const auto misses = cache.misses();
        const auto hits = cache.hits();
        std::string assembled;
        std::uint64_t offset = 0;
        int pages = 0;
        for (bool more = true; more; ++pages) {
            const json page = run(method, {{"path", "mixed.txt"}, {"offset", offset}, {"limit", 50000}});
            assembled += std::string(method) == "files.read"
                             ? page["text"].get<std::string>()
                             : *dz::plumbing::base64::decode(page["data"].get<std::string>());
            offset = page["nextOffset"];
            more = page["more"];
        }
        EXPECT_EQ(assembled, text);
        // 614400 bytes in pages of up to 50000 take 13 requests, so the counts below stand for one
        // miss and twelve hits.
        EXPECT_GT(pages, 10);
        EXPECT_EQ(cache.misses(), misses + 1) << "one whole-file pass";
        EXPECT_EQ(cache.hits(), hits + static_cast<std::uint64_t>(pages - 1)) << "every later page from the cache";
    }
}

// Reads paged through the worker, taken in turn so that each page is answered right after a
// page of another read (pages of other sizes, of text and of bytes, a small file held whole,
// last pages): each line is the one the page's answer renders to, and each read reassembles
// its file byte for byte.
TEST_F(FilesRoundtrip, ReadsPagedInTurnThroughTheWorkerReassembleTheirFiles) {
    const std::string bytes = all_bytes();
    const std::string text = mixed_text();
    std::string small(1000, '\0');
    // Byte values running down from 255 to 0, over and over, so the file is asked for only as
    // bytes.
    for (std::size_t k = 0; k < small.size(); ++k) small[k] = static_cast<char>(255 - k % 256);
    root.write("all.bin", bytes);
    root.write("mixed.txt", text);
    root.write("small.bin", small);
    // One paged read in progress. "expected" points to a string above that has to outlive the
    // list; "offset" and "more" move on with each answer.
    struct Read {
        const char* method;
        const char* path;
        std::uint64_t limit;
        const std::string* expected;
        std::string assembled;
        std::uint64_t offset = 0;
        bool more = true;
    };
    std::vector<Read> reads = {
        {"files.readBinary", "all.bin", 131072, &bytes, {}},
        {"files.read", "mixed.txt", 50000, &text, {}},
        {"files.readBinary", "all.bin", 70001, &bytes, {}},
        {"files.readBinary", "small.bin", 300, &small, {}},
    };
    int request = 0;
    // Each round gives every unfinished read one page, so neighbouring requests differ in file,
    // method or size. The reads take 5, 13, 9 and 4 pages, and the loop ends with the first round
    // in which none had more to ask.
    for (bool any = true; any;) {
        any = false;
        for (auto& read : reads) {
            if (!read.more) continue;
            any = true;
            SCOPED_TRACE(std::string(read.path) + " at " + std::to_string(read.offset));
            {
                std::lock_guard lock(*mutex);
                lines->clear();
            }
            const json params{{"path", read.path}, {"offset", read.offset}, {"limit", read.limit}};
            auto worker_request = dz::ui::worker::build_worker_request(
                json{{"v", 1}, {"kind", "request"}, {"id", std::to_string(++request)}, {"method", read.method},
                     {"params", params}},
                "w", "s");
            const std::string id = worker_request.id;
            dz::ui::worker::dispatch_worker_request(std::move(worker_request), handles);
            ASSERT_TRUE(handles.tasks.wait_all(std::chrono::seconds(20)));
            const json answer = run(read.method, params);
            std::lock_guard lock(*mutex);
            ASSERT_EQ(lines->size(), 1u);
            ASSERT_EQ(lines->front(),
                      dz::ui::worker::render_jsonl_line(dz::ui::worker::response_result(id, answer)));
            read.assembled += std::string(read.method) == "files.read"
                                  ? answer["text"].get<std::string>()
                                  : *dz::plumbing::base64::decode(answer["data"].get<std::string>());
            read.more = answer["more"];
            // Taken from the answer and not counted up by the limit, since a text page may end a
            // few bytes early to keep a character whole.
            read.offset = answer["nextOffset"];
        }
    }
    for (const auto& read : reads) EXPECT_EQ(read.assembled, *read.expected) << read.path;
}

// A workspace file paged through "artifact.read" answers every page as reading the whole file
// and cutting it did, while the file is read whole only once.
TEST_F(FilesRoundtrip, ArtifactReadPagesOfAWorkspaceFileAnswerAsAWholeReadDidAndReadTheFileOnce) {
    const std::string text = mixed_text();
    root.write("log.txt", text);
    root.write("latin1.txt", "caf\xE9\n");
    const auto artifact_read = [&](const json& params) {
        {
            std::lock_guard lock(*mutex);
            lines->clear();
        }
        dz::ui::worker::dispatch_worker_request(
            dz::ui::worker::build_worker_request(
                json{{"v", 1}, {"kind", "request"}, {"id", "a"}, {"method", "artifact.read"}, {"params", params}}, "w",
                "s"),
            handles);
        EXPECT_TRUE(handles.tasks.wait_all(std::chrono::seconds(20)));
        std::lock_guard lock(*mutex);
        // Anything but exactly one line gives null, which matches no expected page, so a missing
        // or doubled answer fails the row that asked.
        return lines->size() == 1 ? (*parse_value(lines->front()))["result"] : json();
    };
    struct Row {
        const char* name;
        const char* path;
        json offset;
        json limit;
    };
    const Row rows[] = {
        {"first", "log.txt", 0, nullptr},
        {"middle, inside a character", "log.txt", 100004, 777},
        {"last", "log.txt", 600000, 65536},
        {"past the end", "log.txt", 1 << 30, 10},
        {"zero limit", "log.txt", 18, 0},
        {"huge limit", "log.txt", 3, 1ull << 40},
        {"not UTF-8", "latin1.txt", 0, nullptr},
    };
    const auto& cache = handles.lanes->payload_cache();
    const auto misses = cache.misses();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        json params{{"path", row.path}, {"offset", row.offset}};
        if (!row.limit.is_null()) params["limit"] = row.limit;
        // The Latin-1 file is not valid UTF-8, and "artifact.read" serves such a file as an empty
        // text, so the expected page is cut from an empty string.
        const std::string whole = std::string(row.path) == "log.txt" ? text : std::string();
        const json expected = checked_reads::paginate_text_response(whole, "rev", row.offset.get<std::uint64_t>(),
                                                                    checked_reads::read_page_limit(params));
        // Compared inside EXPECT_TRUE, so a failure does not print two pages of up to half a
        // mebibyte.
        EXPECT_TRUE(artifact_read(params) == expected);
    }
    // Six rows read log.txt and one reads latin1.txt, and each file costs a single miss. A file
    // served as empty has its facts taken and counted like the other.
    EXPECT_EQ(cache.misses(), misses + 2) << "each file read whole once";

    // The epoch is not moved here: the rewritten file alone has to make the kept facts unusable.
    // Offset 4 then gives "itten" and the line end.
    root.write("log.txt", "rewritten\n");
    EXPECT_EQ(artifact_read({{"path", "log.txt"}, {"offset", 4}}),
              checked_reads::paginate_text_response("rewritten\n", "rev", 4, 65536));
}

// "files.read" and "artifact.read" (for a path that names no run) read workspace files alike
// but for three things, each pinned here line for line, request after request in this order:
// "files.read" serves a file that is not UTF-8 as its decoded text, answers a revision the
// client holds with "notModified", and remembers a path it found missing or refused until it
// is asked to refresh; "artifact.read" serves such a file as an empty text, pages whatever the
// client holds, and looks at the path afresh each time.
TEST_F(FilesRoundtrip, FilesReadAndArtifactReadDifferInDecodingValidatorsAndMissingPaths) {
    root.write("e.txt", "a\xC3\xA9");
    // Same content as e.txt, so the row that falls back to the readme can expect the very same
    // page.
    root.write("README.md", "a\xC3\xA9");
    root.write("latin1.txt", "caf\xE9\n");
    const std::string revision = "rev-" + dz::plumbing::sha256_hex("a\xC3\xA9").substr(0, 12);
    const json page{{"text", "a\xC3\xA9"}, {"binary", false}, {"revision", revision}, {"offset", 0},
                    {"nextOffset", 3},       {"size", 3},       {"more", false}};
    const json not_modified{{"text", ""}, {"binary", false}, {"revision", revision}, {"offset", 0},
                            {"nextOffset", 0}, {"size", 3},  {"more", false},      {"notModified", true}};
    const json empty{{"text", ""}, {"binary", false}, {"revision", "rev-e3b0c44298fc"}, {"offset", 0},
                     {"nextOffset", 0}, {"size", 0},  {"more", false}};
    const json blocked{{"text", ""}, {"revision", "rev-blocked"}, {"offset", 0},
                       {"nextOffset", 0}, {"size", 0}, {"more", false}};
    const json late{{"text", "late"}, {"binary", false}, {"revision", "rev-" + dz::plumbing::sha256_hex("late").substr(0, 12)},
                    {"offset", 0}, {"nextOffset", 4}, {"size", 4}, {"more", false}};
    // The file has 5 bytes, but its one invalid byte is decoded as three, so size and "nextOffset"
    // are 7. The revision still comes from the 5 raw bytes.
    const json decoded{{"text", "caf\xEF\xBF\xBD\n"}, {"binary", false},
                       {"revision", "rev-" + dz::plumbing::sha256_hex("caf\xE9\n").substr(0, 12)},
                       {"offset", 0}, {"nextOffset", 7}, {"size", 7}, {"more", false}};
    struct Row {
        const char* name;
        json params;
        json files_read;
        json artifact_read;
    };
    // The order matters, as a row may rely on what the one before it left behind: late.txt has to
    // be asked for while missing, then again once written, then with "refresh". Moving or dropping
    // one of these rows changes what the next ones answer.
    const Row rows[] = {
        {"a UTF-8 file", {{"path", "e.txt"}}, page, page},
        {"parameters that are not an object: the readme", json::array({"e.txt"}), page, page},
        {"the revision the client holds", {{"path", "e.txt"}, {"knownRevision", revision}}, not_modified, page},
        {"any revision", {{"path", "e.txt"}, {"ifNoneMatch", "*"}}, not_modified, page},
        {"a file that is not UTF-8", {{"path", "latin1.txt"}}, decoded, empty},
        {"a path that does not exist", {{"path", "late.txt"}}, blocked, blocked},
        {"that path once it exists", {{"path", "late.txt"}}, empty, late},
        {"that path refreshed", {{"path", "late.txt"}, {"refresh", true}}, late, late},
        {"a refused path", {{"path", "../x"}}, blocked, blocked},
        {"that path again", {{"path", "../x"}}, empty, blocked},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Creates the file between two rows and is tied to the row's name, so renaming the row
        // means changing this text too.
        if (std::string_view(row.name) == "that path once it exists") root.write("late.txt", "late");
        EXPECT_EQ(answer_line("files.read", row.params), line_of(row.files_read));
        // Asked after "files.read" for the same path, so it also shows that what "files.read"
        // remembers about a missing or refused path does not reach this method.
        EXPECT_EQ(answer_line("artifact.read", row.params), line_of(row.artifact_read));
    }
}

TEST_F(FilesRoundtrip, AFileRewrittenBetweenTwoPagesGetsANewRevisionAndALinkSwappedInIsRefused) {
    TempDir outside;
    outside.write("secret.txt", "outside 1\noutside 2\n");
    struct Rewrite {
        const char* name;
        std::function<void()> change;
    };
    // The first rewrite keeps the opening 8 bytes and grows the file, so the second page has the
    // old text under a new revision. The second one keeps the size at 8 bytes and puts another
    // file in place, so a check of the size alone would miss it.
    const Rewrite rewrites[] = {
        {"in place, longer", [&] { root.write("f.txt", "one\ntwo\nthree\n"); }},
        {"by rename, same size",
         [&] {
             root.write("f.new", "ONE\nTWO\n");
             fs::rename(root / "f.new", root / "f.txt");
         }},
    };
    for (const auto& rewrite : rewrites) {
        SCOPED_TRACE(rewrite.name);
        root.write("f.txt", "one\ntwo\n");
        const json text_first = run("files.read", {{"path", "f.txt"}, {"limit", 4}});
        const json binary_first = run("files.readBinary", {{"path", "f.txt"}, {"limit", 4}});
        rewrite.change();
        // Neither "refresh" nor a moved epoch helps here: the change has to be noticed from the
        // file itself.
        const json text_second = run("files.read", {{"path", "f.txt"}, {"offset", 4}, {"limit", 4}});
        const json binary_second = run("files.readBinary", {{"path", "f.txt"}, {"offset", 4}, {"limit", 4}});
        const std::string now = root.read("f.txt");
        EXPECT_NE(text_second["revision"], text_first["revision"]);
        EXPECT_EQ(text_second["text"], now.substr(4, 4));
        EXPECT_NE(binary_second["revision"], binary_first["revision"]);
        EXPECT_EQ(binary_second["data"], dz::plumbing::base64::encode(now.substr(4, 4)));
        // The revision from before the rewrite must no longer match. The default false stands for
        // an answer without the field.
        EXPECT_EQ(run("files.read", {{"path", "f.txt"}, {"knownRevision", text_first["revision"]}}).value("notModified", false),
                  false);
    }

    root.write("d/f.txt", "inside 1\ninside 2\n");
    EXPECT_EQ(run("files.read", {{"path", "d/f.txt"}, {"limit", 9}})["text"], "inside 1\n");
    EXPECT_EQ(run("files.readBinary", {{"path", "d/f.txt"}, {"limit", 9}})["size"], 18);
    fs::rename(root / "d", root / "d.moved");
    fs::create_directory_symlink(outside.path(), root / "d");
    // Gives the outside file the name the request uses, so that "d/f.txt" does lead to an existing
    // file through the link. Without this the answer could be blocked merely because nothing was
    // found.
    fs::rename(outside / "secret.txt", outside / "f.txt");
    EXPECT_EQ(run("files.read", {{"path", "d/f.txt"}, {"offset", 9}, {"limit", 9}, {"refresh", true}})["revision"],
              "rev-blocked");
    EXPECT_EQ(run("files.readBinary", {{"path", "d/f.txt"}, {"offset", 9}, {"limit", 9}, {"refresh", true}})["revision"],
              "bin-blocked");
}

// A thread keeps exchanging the folder "d" and a link to a folder outside the workspace (one
// atomic rename each time) while the read methods read "d/f.txt" over and over: each answer
// holds the inside file or nothing, never the outside one.
TEST_F(FilesRoundtrip, TheReadMethodsServeNothingOutsideWhileAFolderAndALinkAreExchanged) {
    TempDir outside;
    outside.write("f.txt", "outside\n");
    root.write("d/f.txt", "inside\n");
    fs::create_directory_symlink(outside.path(), root / "l");
    const std::string inside_data = dz::plumbing::base64::encode("inside\n");

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> exchanges{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            // Swaps the two names in one step, so "d" exists at every moment, either as the real
            // folder or as the link. Two plain renames would leave gaps in which a read fails only
            // because the path is missing.
            if (::renameat2(AT_FDCWD, (root / "d").c_str(), AT_FDCWD, (root / "l").c_str(), RENAME_EXCHANGE) == 0)
                exchanges.fetch_add(1);
        }
    });
    const dz::ui::worker::WorkspaceFilesRpc shipped_files;
    struct Method {
        const char* name;
        std::function<json()> read;
        const char* content_key;
        std::string inside;
    };
    const Method methods[] = {
        {"files.read", [&] { return run("files.read", {{"path", "d/f.txt"}, {"refresh", true}}); }, "text", "inside\n"},
        {"files.readBinary", [&] { return run("files.readBinary", {{"path", "d/f.txt"}, {"refresh", true}}); }, "data",
         inside_data},
        // What "artifact.read" answers for a path that names no run.
        {"artifact.read",
         [&] { return shipped_files.files_read({{"path", "d/f.txt"}}, *handles.engine); }, "text",
         "inside\n"},
    };
    for (const auto& method : methods) {
        int outside_served = 0;
        int inside_served = 0;
        // At least 600 reads, and on a loaded machine more until one falls between two
        // exchanges (bounded by a deadline).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int k = 0; k < 600 || (inside_served == 0 && std::chrono::steady_clock::now() < deadline); ++k) {
            // Moved before every read, so that no answer comes from what an earlier one kept and
            // each read has to open the path again during the race.
            handles.lanes->advance_epoch();
            const json answer = method.read();
            // A blocked answer gives an empty string here. It counts as neither inside nor
            // outside, since refusing is allowed at any moment of the race.
            const std::string content = answer.value(method.content_key, "");
            if (content == method.inside) {
                ++inside_served;
            } else if (!content.empty()) {
                ++outside_served;
            }
        }
        EXPECT_EQ(outside_served, 0) << method.name;
        EXPECT_GT(inside_served, 0) << method.name << ": the race never let a read through";
    }
    stop.store(true);
    // The thread uses locals of this test by reference, and destroying a thread that was not
    // joined ends the program. The checks above are therefore EXPECT, as a fatal one would return
    // before this line.
    swapper.join();
    // Without a single successful exchange, as on a file system that does not support it, the
    // checks above would have shown nothing.
    EXPECT_GT(exchanges.load(), 0u);
}

} // namespace
