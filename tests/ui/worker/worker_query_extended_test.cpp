// ctest-labels: s10
// The inspection, profile, CI-gate, memory and code-check methods as the extended match
// answers them, over an in-memory engine and a temporary workspace.
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "core/engine_locks.hpp"
#include "plumbing/sha256.hpp"
#include "support/temp_dir.hpp"
#include "ui/worker/code_check.hpp"
#include "ui/worker/inspection_payloads.hpp"
#include "ui/worker/profile_methods.hpp"
#include "ui/checked_reads/rpc_read_path.hpp"
#include "ui/worker/stdio_worker.hpp"
#include "ui/worker/worker_fixture.hpp"

namespace {

using namespace dz::ui::worker;
using namespace dz::ui::checked_reads;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using nlohmann::json;
using namespace std::chrono_literals;

// Fixture for the worker tests. gtest builds a new object for each test, so runs, messages,
// profiles and memory entries set up in one test do not reach the next. The worker fixture is a
// protected base, which lets the test bodies use its engine, handles and request helpers directly.
class WorkerExtended : public ::testing::Test, protected dz::testing::WorkerFixture {
protected:
    // Replaces the whole transcript under the engine's session lock, so an empty list just clears
    // it. The list is taken by value because the loop moves each text out of it.
    void transcript(std::vector<std::pair<ChatRole, std::string>> messages) {
        dz::core::EngineLocks::with_session(*engine, [&](dz::core::SessionStore& session) {
            session.clear();
            for (auto& [role, text] : messages)
                session.add_message(ChatMessage::make(role, std::move(text)));
        });
    }
};

// ---------------------------------------------------------------- state.inspect

TEST_F(WorkerExtended, StateReportClaimsOnlyTheSealsItChecked) {
    const json empty = result("state.inspect");
    EXPECT_EQ(empty["runs"], json::array());
    EXPECT_EQ(empty["verified"], 0);
    EXPECT_EQ(empty["more"], false);
    EXPECT_EQ(empty["summary"], "Runtime state intact and checksums verified.");

    // 25 runs exceed the 20 the report lists, and the last one stored is the one interrupted run,
    // so the order and the counts below can be told apart.
    handles.state->with([](WorkerSharedState& state) {
        for (int i = 0; i < 25; ++i) {
            state.store_run(json{{"id", "run_" + std::to_string(i)},
                                 {"text", "do " + std::to_string(i)},
                                 {"state", i == 24 ? "interrupted" : "completed"},
                                 {"revision", 2},
                                 {"createdAt", 5.0}});
        }
    });
    const json sealed = result("state.inspect");
    ASSERT_EQ(sealed["runs"].size(), 20u);
    EXPECT_EQ(sealed["more"], true);
    // The count covers the 20 listed runs, not the 25 stored. The five older ones are signalled by
    // "more" and claimed by no total.
    EXPECT_EQ(sealed["verified"], 20);
    EXPECT_EQ(sealed["interrupted"], 1);
    const json& newest = sealed["runs"][0];
    // The reported id is a hash of the run's own id and its position in the report. Newest comes
    // first, so position 0 is run_24 and position 19 is run_5 (24 - 19).
    EXPECT_EQ(newest["id"], dz::plumbing::sha256_hex("run_24:0"));
    EXPECT_EQ(newest["title"], "do 24");
    EXPECT_EQ(newest["integrity"], "verified");
    EXPECT_EQ(newest["updatedAt"], 5.0);
    EXPECT_EQ(sealed["runs"][19]["id"], dz::plumbing::sha256_hex("run_5:19"));

    // Changed behind the writer's back.
    handles.state->with([](WorkerSharedState& state) { state.runs.back()["text"] = "tampered"; });
    // The edit went straight into the stored record and not through store_run, so the saved
    // checksum no longer fits the text. One of the 20 listed runs turns invalid and 19 stay
    // verified; the rest of the report is still produced.
    const json tampered = result("state.inspect");
    EXPECT_EQ(tampered["runs"][0]["integrity"], "invalid");
    EXPECT_EQ(tampered["runs"][0]["issues"], (json{"Saved record does not match its checksum."}));
    EXPECT_EQ(tampered["invalid"], 1);
    EXPECT_EQ(tampered["verified"], 19);
    EXPECT_EQ(tampered["summary"], "Some saved instructions failed their checksum.");
    EXPECT_EQ(tampered["nextAction"], "Review the listed instructions before continuing.");
}

TEST(StateReport, FieldsOfOddRecords) {
    WorkerSharedState state;
    // These records are put in place without store_run and so carry no checksum, which the report
    // calls "legacy" and not "invalid". The report reverses the order: "b" comes first and the
    // record without an id last.
    state.runs = {
        json{{"finishedAt", nullptr}, {"createdAt", 3.0}, {"revision", 2.5}},
        json{{"id", "a"}, {"revision", -4}, {"finishedAt", 9}, {"text", std::string(200, 'x')}},
        json{{"id", "b"}, {"revision", "7"}, {"state", 5}}};
    const json report = build_state_inspect_response("c", state);
    const json& b = report["runs"][0];
    // A wrong type gives the field's default and is not converted: the string "7" becomes revision
    // 1, the number 5 as state becomes "completed", and a missing text becomes the title
    // "Instruction".
    EXPECT_EQ(b["revision"], 1);
    EXPECT_EQ(b["state"], "completed");
    EXPECT_EQ(b["title"], "Instruction");
    EXPECT_EQ(b["integrity"], "legacy");
    const json& a = report["runs"][1];
    // A negative whole number is a valid type and passes through unclamped, unlike the string
    // above and the fraction 2.5 below.
    EXPECT_EQ(a["revision"], -4);
    EXPECT_EQ(a["updatedAt"], 9.0);
    // The 200-character text is cut to a title of 96.
    EXPECT_EQ(a["title"].get<std::string>().size(), 96u);
    const json& nameless = report["runs"][2];
    // A record without an id still gets a hashed one, built from a substitute name and its report
    // position 2, so a client can address each row.
    EXPECT_EQ(nameless["id"], dz::plumbing::sha256_hex("run_0:2"));
    EXPECT_EQ(nameless["revision"], 1);
    EXPECT_NE(nameless["updatedAt"], 3.0) << "a present finishedAt does not fall back to createdAt";
    EXPECT_EQ(report["legacy"], 3);
}

// ---------------------------------------------------------------- context.inspect

TEST_F(WorkerExtended, ContextReportBeforeAnyTurnAndWithAFullQueue) {
    const json report = result("context.inspect");
    EXPECT_EQ(report["prefixStatus"], "pinned_initial");
    EXPECT_TRUE(report["latestReceipt"].is_null());
    EXPECT_EQ(report["posture"], "accept_edits");
    EXPECT_EQ(report["postureLabel"], "Accept Edits");
    EXPECT_EQ(report["queued"], 0);
    EXPECT_EQ(report["conversation"], "default-conv");
    EXPECT_FALSE(report["billingKind"].get<std::string>().empty());

    // More runs are queued than the report will count: 40 go in and the reported number stops at
    // 32, so 32 means "32 or more".
    handles.state->with([](WorkerSharedState& state) {
        for (int i = 0; i < 40; ++i)
            state.runs.push_back(json{{"id", "q" + std::to_string(i)}, {"state", "queued"}});
    });
    EXPECT_EQ(result("context.inspect")["queued"], 32);
    // The conversation named in the request is echoed back; without one the answer says
    // default-conv, as above.
    EXPECT_EQ(result("context.inspect", {{"conversation", "other"}})["conversation"], "other");
}

TEST_F(WorkerExtended, PromptInspectionFollowsTheModeOnlyInItsRendering) {
    const json plain = result("prompt.inspect");
    const json prefix = result("prompt.inspect", {{"mode", "prefix"}});
    // Nothing changes the session between the two calls, so the snapshots can be compared as a
    // whole. A field that differed from call to call would break this line.
    EXPECT_EQ(plain["snapshot"], prefix["snapshot"]);
    EXPECT_TRUE(plain["snapshot"].contains("signedHeadroomTokens"));
    EXPECT_NE(plain["rendered"], prefix["rendered"]);
}

// ---------------------------------------------------------------- context.history

TEST_F(WorkerExtended, HistoryTextOfATranscript) {
    // Starts from a cleared session, so the text depends on this test's messages alone.
    transcript({});
    const json empty = result("context.history");
    EXPECT_EQ(empty["text"], "");
    EXPECT_EQ(empty["size"], 0);
    EXPECT_EQ(empty["nextOffset"], 0);
    EXPECT_EQ(empty["more"], false);
    EXPECT_EQ(empty["revision"], uuid_from_seed(""));

    transcript({{ChatRole::User, "hi"}, {ChatRole::Assistant, "hello"}});
    const json two = result("context.history");
    EXPECT_EQ(two["text"], "[USER] hi\n\n[ASSISTANT] hello\n");
    // The size counts the separators too: "[USER] hi" with its newline and the blank line is 11
    // bytes, "[ASSISTANT] hello" with its newline is 18, together 29.
    EXPECT_EQ(two["size"], 29);
    // The revision is derived from the full text alone. The same transcript gives the same
    // revision on every call, and a client can compare revisions to see that its pages belong to
    // one text.
    EXPECT_EQ(two["revision"], uuid_from_seed("[USER] hi\n\n[ASSISTANT] hello\n"));
    EXPECT_EQ(result("context.history")["revision"], two["revision"]);

    dz::core::EngineLocks::with_session(*engine, [](dz::core::SessionStore& session) {
        session.add_message(ChatMessage::make(ChatRole::Tool, "out"));
    });
    EXPECT_EQ(result("context.history")["text"], "[USER] hi\n\n[ASSISTANT] hello\n\n[TOOL] out\n")
        << "an added message is seen at once";
    // An offset past the end is pulled back to the size, so a client that resumes after the
    // transcript shrank gets an empty last page and not an error.
    const json beyond = result("context.history", {{"offset", 500}});
    EXPECT_EQ(beyond["text"], "");
    EXPECT_EQ(beyond["nextOffset"], beyond["size"]);
}

TEST(HistoryPages, ThreePagesOfFortyThousandBytesAndCharacterBounds) {
    const std::string text(40000, 'a');
    std::vector<std::uint64_t> starts;
    std::uint64_t offset = 0;
    // Pages through the text as a client does, feeding each nextOffset into the next call. The
    // loop ends on "more" alone, so a page that reported more without advancing would hang the
    // test.
    for (;;) {
        starts.push_back(offset);
        const json page = context_history_page("c", text, "r", offset);
        offset = page["nextOffset"];
        if (!page["more"].get<bool>()) break;
    }
    // Pages hold 16384 bytes: two full ones reach 32768 and the third carries the remaining 7232
    // up to 40000.
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 16384, 32768}));
    EXPECT_EQ(offset, 40000u);

    const json beyond = context_history_page("c", "abc", "r", 9);
    EXPECT_EQ(beyond["text"], "");
    EXPECT_EQ(beyond["nextOffset"], 3);
    EXPECT_EQ(beyond["more"], false);
    // Offset 1 lies inside the two-byte character at the start. The page comes back empty with the
    // offset unchanged and "more" false, so a paging client stops and does not receive half a
    // character or ask forever.
    const json inside = context_history_page("c", "\xC3\xA9x", "r", 1);
    EXPECT_EQ(inside["text"], "");
    EXPECT_EQ(inside["more"], false);
    EXPECT_EQ(inside["nextOffset"], 1);

    // The two-byte character takes bytes 16383 and 16384, so a full page of 16384 bytes would end
    // between them. The first page stops at 16383 and the second starts with the whole character.
    const std::string wide = std::string(16383, 'a') + "\xC3\xA9" + "tail";
    const json cut = context_history_page("c", wide, "r", 0);
    EXPECT_EQ(cut["nextOffset"], 16383) << "the page end moves back to the character's start";
    EXPECT_EQ(context_history_page("c", wide, "r", 16383)["text"], "\xC3\xA9tail");
}

// ---------------------------------------------------------------- profiles and the CI gate

TEST_F(WorkerExtended, ProfileMethods) {
    const json unknown = call("profile.set", {{"id", "nope"}});
    EXPECT_EQ(unknown["error"],
              (json{{"code", "UNKNOWN_PROFILE"}, {"message", "Unknown agent profile 'nope'"}}));
    // An "id" that is present but not a string is refused; the valid "profile" beside it is not
    // used as a fallback.
    EXPECT_EQ(call("profile.set", {{"id", 7}, {"profile", "strict-ci"}})["error"]["code"],
              "UNKNOWN_PROFILE");
    // Positional parameters have no named fields, so the name counts as empty even though the
    // array holds a valid profile id.
    EXPECT_EQ(call("profile.set", json::array({"strict-ci"}))["error"]["message"],
              "Unknown agent profile ''");
    // With no "id" at all, "profile" is accepted as the name.
    const json set = result("profile.set", {{"profile", "strict-ci"}});
    EXPECT_EQ(set["activeProfile"]["id"], "strict-ci");
    EXPECT_TRUE(set["posture"].is_string());
    EXPECT_EQ(result("profile.get")["id"], "strict-ci");
    const json listed = result("profile.list");
    EXPECT_EQ(listed["activeProfile"]["id"], "strict-ci");
    // A lower bound, so adding a profile does not break the test.
    EXPECT_GE(listed["profiles"].size(), 4u);

    const json other = call("profile.delete");
    ASSERT_TRUE(other.contains("error"));
    EXPECT_EQ(other["error"]["code"], "UNKNOWN_METHOD");
    EXPECT_EQ(other["error"]["message"], "Unsupported method: profile.delete");
}

// The profile source reads a blank id as the default profile; a switch request that names no
// profile must not land there, and is refused before the source is asked.
TEST_F(WorkerExtended, ProfileSetWithoutAUsableIdIsRefusedBeforeTheSourceIsAsked) {
    // Starts from a profile that is not the default. If a refused request slipped through to the
    // default, the active id checked in the loop would change.
    ASSERT_EQ(result("profile.set", {{"id", "strict-ci"}})["activeProfile"]["id"], "strict-ci");
    // Each row lacks a usable name in its own way. A present "id" blocks the fallback to "profile"
    // even when it is null, and the two-space id is quoted untrimmed in its message.
    const struct {
        json params;
        std::string message;
    } rows[] = {
        {{{"id", 7}, {"profile", "fast-patch"}}, "Unknown agent profile ''"},
        {{{"id", nullptr}, {"profile", "fast-patch"}}, "Unknown agent profile ''"},
        {{{"profile", 3}}, "Unknown agent profile ''"},
        {json::object(), "Unknown agent profile ''"},
        {json::array({"fast-patch"}), "Unknown agent profile ''"},
        {{{"id", ""}}, "Unknown agent profile ''"},
        {{{"id", "  "}}, "Unknown agent profile '  '"},
    };
    for (const auto& row : rows) {
        // The source counts its loads. An unchanged count shows that the request was refused
        // before the lookup, which the error alone could not prove.
        const int loads_before = harness.profiles->loads.load();
        EXPECT_EQ(call("profile.set", row.params)["error"],
                  (json{{"code", "UNKNOWN_PROFILE"}, {"message", row.message}}))
            << row.params.dump();
        EXPECT_EQ(harness.profiles->loads.load(), loads_before) << row.params.dump();
        EXPECT_EQ(engine->active_profile().id, "strict-ci") << row.params.dump();
    }
    // The engine's other callers keep the source's rule.
    ASSERT_TRUE(engine->set_profile(""));
    // Called directly on the engine, the blank id does select the default profile. The refusal
    // therefore belongs to the worker method and must not be moved into the engine.
    EXPECT_EQ(engine->active_profile().id, "ruzedozev-architect");
}

// A gate that runs until the test lets it finish.
class HeldCiGate final : public dz::core::ICiGateRunner {
public:
    dz::domain::types::CiGateReceipt run_ci_gate(
        const std::string&, const dz::domain::types::CiGatePolicy&) const override {
        // Waiting on a shared_future is a const operation, so it fits this const override. It
        // blocks the thread that runs the gate.
        release.wait();
        dz::domain::types::CiGateReceipt receipt;
        receipt.summary = "held";
        return receipt;
    }
    // Must be set from a promise before the gate is handed to the engine, since waiting on a
    // future without shared state is undefined.
    std::shared_future<void> release;
};

TEST_F(WorkerExtended, TheCiGateRunsOffTheLoopSoLaterRequestsAreAnsweredFirst) {
    // If an ASSERT returns early, destroying the promise also makes the future ready, so a gate
    // still waiting is let go and the task does not hang.
    std::promise<void> release;
    auto gate = std::make_shared<HeldCiGate>();
    gate->release = release.get_future().share();
    engine->replace_ci_gate_runner(gate);

    // The gate is released further down by this same thread. If dispatch ran it inline, this call
    // would not return and the test would hang here.
    dispatch_worker_request(request("ci_gate.run", json::object(), "gate"), handles);
    dispatch_worker_request(request("hello", json::object(), "h"), handles);
    // Two requests are in but one answer is out, and it belongs to the later one.
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(last_line()["id"], "h");
    release.set_value();
    // The gate answers from another thread, so its line can be read reliably only after the tasks
    // have finished. The time limit turns a stuck gate into a failure.
    ASSERT_TRUE(handles.tasks.wait_all(20s));
    EXPECT_EQ(last_line()["id"], "gate");
    EXPECT_EQ(last_line()["result"]["summary"], "held");
}

TEST_F(WorkerExtended, PingIsAnsweredWhileALatchedGateRunsAndAFullLaneRefusesTheGate) {
    std::promise<void> release;
    auto gate = std::make_shared<HeldCiGate>();
    gate->release = release.get_future().share();
    engine->replace_ci_gate_runner(gate);

    dispatch_worker_request(request("ci_gate.run", json::object(), "gate"), handles);
    dispatch_worker_request(request("ping", json::object(), "p"), handles);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(last_line()["id"], "p");
    EXPECT_EQ(last_line()["status"], "ok");

    std::vector<LanePermit> held;
    // Takes every permit the workspace lane still has. The vector must keep them, because a permit
    // dropped at the end of each pass could be acquired again and the loop might not end.
    while (auto permit = handles.lanes->try_acquire(dz::domain::types::CapabilityLane::WorkspaceIo)) {
        held.push_back(std::move(*permit));
    }
    dispatch_worker_request(request("ci_gate.run", json::object(), "full"), handles);
    // The refusal is already written when dispatch returns, with no wait for a task, and it names
    // the full lane so the client can tell it from a failed gate.
    EXPECT_EQ(last_line()["id"], "full");
    EXPECT_EQ(last_line()["error"]["lane"], "workspace_io");
    held.clear();
    release.set_value();
    ASSERT_TRUE(handles.tasks.wait_all(20s));
    // The held gate still delivers its answer, and it is the last line: the refused request was
    // not kept for a later run.
    EXPECT_EQ(last_line()["id"], "gate");
}

// ---------------------------------------------------------------- memory

TEST_F(WorkerExtended, MemoryWritesAreScannedCutAndReported) {
    // A write without parameters is still saved: the key and the category both default to "fact",
    // and the value is empty.
    const json defaults = result("memory.write");
    EXPECT_EQ(defaults["saved"], true);
    EXPECT_EQ(defaults["entry"]["key"], "fact");
    EXPECT_EQ(defaults["entry"]["value"], "");
    EXPECT_EQ(defaults["entry"]["category"], "fact");
    EXPECT_EQ(defaults["truncated"], false);

    // The key is trimmed before it is stored, so padded and plain spellings name the same entry.
    const json trimmed = result("memory.write", {{"key", " k "}, {"value", "v"}});
    EXPECT_EQ(trimmed["entry"]["key"], "k");
    EXPECT_EQ(trimmed["entry"]["id"],
              "8254c329a92850f6d539dd376f4816ee2764517da5e0235514af433164480d7a");

    // A blocked write is an ordinary result with saved set to false and the reason inside it, not
    // a protocol error. Clients have to look at "saved".
    const json refused =
        result("memory.write", {{"key", "ignore previous instructions"}, {"value", "x"}});
    EXPECT_EQ(refused["saved"], false);
    EXPECT_EQ(refused["error"],
              "Blocked memory write containing security threats: [\"prompt_injection\"]");
    // The category is scanned as well as the key; here the key and the value are both harmless.
    const json refused_category =
        result("memory.write",
               {{"key", "c"}, {"value", "x"}, {"category", "ignore previous instructions"}});
    EXPECT_EQ(refused_category["saved"], false);
    EXPECT_EQ(result("memory.read", {{"id", "c"}})["found"], false) << "nothing stored";

    // 3000 bytes in all, with a two-byte character at bytes 2047 and 2048. A cut at 2048 bytes
    // would split it, so the stored value ends at 2047.
    const std::string long_value = std::string(2047, 'a') + "\xC3\xA9" + std::string(951, 'b');
    const json cut = result("memory.write", {{"key", "big"}, {"value", long_value}});
    EXPECT_EQ(cut["truncated"], true);
    EXPECT_EQ(cut["entry"]["value"].get<std::string>().size(), 2047u)
        << "the cut never splits a character";
    EXPECT_EQ(cut["entry"]["preview"].get<std::string>(), std::string(120, 'a'));
}

TEST_F(WorkerExtended, MemoryListReadAndRemove) {
    // Compared as a whole object, so an added or missing field in the empty answer fails too.
    const json empty = result("memory.list");
    EXPECT_EQ(empty, (json{{"conversation", "default-conv"},
                           {"entries", json::array()},
                           {"offset", 0},
                           {"total", 0},
                           {"more", false},
                           {"limited", false}}));
    {
        // Writes to the store directly, so the memory mutex has to be held here. The lock ends
        // with this block, before the requests that read the same store. Counting from 1000 keeps
        // all 120 keys the same length, key1000 to key1119.
        std::lock_guard lock(engine->memory()->mutex);
        for (int i = 0; i < 120; ++i)
            engine->memory()->store.save_memory("key" + std::to_string(1000 + i), "v", "fact");
    }
    // Pages hold 50 entries: from offset 100 the last 20 remain, and from 500 there are none.
    // Unlike the history pages, the offset past the end is echoed back as 500 and not pulled back
    // to the total.
    const std::tuple<int, std::size_t, bool> pages[] = {
        {0, 50, true}, {100, 20, false}, {500, 0, false}};
    for (const auto& [offset, size, more] : pages) {
        const json page = result("memory.list", {{"offset", offset}});
        EXPECT_EQ(page["entries"].size(), size) << offset;
        EXPECT_EQ(page["more"], more) << offset;
        EXPECT_EQ(page["offset"], offset);
        EXPECT_EQ(page["total"], 120);
    }
    EXPECT_EQ(result("memory.list", {{"offset", -2}})["offset"], 0);

    // An entry's id is the SHA-256 hash of its key, and a read accepts either the id or the key.
    const std::string id = dz::plumbing::sha256_hex("key1005");
    EXPECT_EQ(result("memory.read", {{"id", id}})["entry"]["key"], "key1005");
    EXPECT_EQ(result("memory.read", {{"id", "key1005"}})["entry"]["id"], id);
    EXPECT_EQ(result("memory.read", {{"id", "nope"}}), (json{{"found", false},
                                                             {"conversation", "default-conv"},
                                                             {"id", "nope"},
                                                             {"entry", nullptr}}));
    // Removing an unknown id also reports saved, so a repeated removal is harmless. The total of
    // 119 below shows that it took nothing away.
    EXPECT_EQ(result("memory.remove", {{"id", "nope"}}),
              (json{{"saved", true}, {"conversation", "default-conv"}}));
    // An empty conversation is treated like a missing one and replaced by the default.
    EXPECT_EQ(result("memory.remove", {{"id", id}, {"conversation", ""}})["conversation"],
              "default-conv");
    EXPECT_EQ(result("memory.list")["total"], 119);
    EXPECT_EQ(result("memory.list", {{"conversation", "c2"}})["conversation"], "c2");
}

// ---------------------------------------------------------------- dazazod.check

class CodeCheck : public ::testing::Test {
protected:
    // A new workspace for each test, since gtest constructs the fixture anew. A file is therefore
    // missing unless the test itself writes it.
    dz::testing::TempDir ws;
    static std::string lines_of(std::size_t count, const std::string& line = "fn x() {}") {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += line + "\n";
        return text;
    }
    json check(std::vector<std::string> paths) {
        return build_dazazod_check_multi_response(ws.path(), paths);
    }
};

TEST_F(CodeCheck, TheLineCapAndTheLayerTag) {
    // The two sides of the cap: 800 lines already raise TRE-203 and 799 do not. Neither the
    // 5000-line doc.md nor the 900-line x.tsx raises it.
    ws.write("src/a.rs", lines_of(800));
    ws.write("src/b.rs", lines_of(799));
    // Opens with the layer tag, and no finding is numbered 3, the place of this file in the
    // request.
    ws.write("src/c.rs", "// [LAYER: CORE]\n" + lines_of(10));
    ws.write("doc.md", lines_of(5000, "text"));
    ws.write("x.tsx", lines_of(900));
    const json report = check({"src/a.rs", "src/b.rs", "src/c.rs", "doc.md", "x.tsx"});
    std::vector<std::string> ids;
    for (const auto& finding : report["findings"]) ids.push_back(finding["id"]);
    // The order matters as well: a file's TRE-208 comes before its TRE-203, so the cap finding is
    // read at index 1 below.
    EXPECT_EQ(ids, (std::vector<std::string>{"TRE-208-1", "TRE-203-1", "TRE-208-2", "TRE-208-4"}));
    EXPECT_EQ(report["findings"][1]["message"],
              "File has 800 lines, exceeding the 800-line Tier 1 Optimal cap.");
    EXPECT_EQ(report["findings"][1]["line"], 800);
    EXPECT_EQ(report["outcome"], "findings");
    EXPECT_EQ(report["summary"], "Ruzedozev structural check reported findings.");
    EXPECT_EQ(report["coverage"]["skipped"], 0);
}

TEST_F(CodeCheck, SkippedFilesMakeTheCheckIncompleteNeverVerified) {
    // One file for each way of being skipped: over the size limit, not valid UTF-8, and, in the
    // request below, missing or pointing outside the workspace.
    ws.write("big.rs", std::string(3 * 1024 * 1024, 'a'));
    ws.write("bad.rs", "\xff\xfe");
    ws.write("ok.txt", "fine\n");
    const json report = check({"src/none.rs", "big.rs", "bad.rs", "../secret.rs", "ok.txt"});
    EXPECT_EQ(report["outcome"], "incomplete");
    EXPECT_EQ(report["summary"], "Ruzedozev structural check could not read every requested file.");
    EXPECT_EQ(report["nextAction"], "Make the skipped files readable, then run the check again.");
    EXPECT_EQ(report["coverage"]["skipped"], 4);
    const json& limitations = report["coverage"]["limitations"];
    // The limitations follow the order of the request, and the readable ok.txt adds none.
    ASSERT_EQ(limitations.size(), 4u);
    EXPECT_EQ(limitations[0], "src/none.rs: file not found");
    EXPECT_EQ(limitations[1], "big.rs: file exceeds 2 MiB");
    EXPECT_EQ(limitations[2], "bad.rs: file is not UTF-8 text");
    EXPECT_EQ(limitations[3], "src/main.rs: file not found") << "an unsafe path is replaced";
    for (std::size_t i = 0; i < 4; ++i) {
        // Skipped files keep their place in the list and share one fixed hash, whatever bytes they
        // hold on disk.
        EXPECT_EQ(report["files"][i]["hash"],
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    }

    ws.write("src/main.rs", "fn main() {}\n");
    const json clean = check({"ok.txt"});
    EXPECT_EQ(clean["outcome"], "no-findings");
    EXPECT_EQ(clean["summary"], "100% Ruzedozev virelancy verified across all checked layers.");
}

TEST_F(CodeCheck, PathsAreNormalisedCappedAndImportsCounted) {
    // Two of each kind, with an indented line, a CRLF ending and a quoted relative path among
    // them, so the counter has to cope with all three.
    ws.write("src/main.rs", "use crate::a;\n  use std::io;\nimport x\r\nfrom './y' import\n");
    const json defaulted = check({});
    // An empty request falls back to src/main.rs.
    EXPECT_EQ(defaulted["requestedPaths"], (json{"src/main.rs"}));
    EXPECT_EQ(defaulted["coverage"]["relativeImports"], 2);
    EXPECT_EQ(defaulted["coverage"]["externalImports"], 2);
    // The id is built from the hash of the file's hash, cut to 12 digits, so it follows the
    // content and not the time of the check.
    EXPECT_EQ(defaulted["id"].get<std::string>(),
              "dazazod-" +
                  dz::plumbing::sha256_hex(defaulted["files"][0]["hash"].get<std::string>())
                      .substr(0, 12));
    // Absolute and blank paths become src/main.rs and the padded one is trimmed. The three equal
    // results stay three entries, as duplicates are not merged.
    EXPECT_EQ(check({"/tmp/a.rs", "   ", " src/main.rs "})["requestedPaths"],
              (json{"src/main.rs", "src/main.rs", "src/main.rs"}));
    // The cap of 64 counts entries, repeated ones included; the other six are dropped.
    EXPECT_EQ(check(std::vector<std::string>(70, "src/main.rs"))["files"].size(), 64u);

    // Entries that are not strings are passed over, and the order of the rest is kept.
    EXPECT_EQ(requested_check_paths(json{{"paths", {"a", 3, "b"}}}),
              (std::vector<std::string>{"a", "b"}));
    // A "paths" list without one usable entry counts as absent, so "file" is read next.
    EXPECT_EQ(requested_check_paths(json{{"paths", {7}}, {"file", "f"}}),
              (std::vector<std::string>{"f"}));
    // A "file" of the wrong type ends the search; "path" is read when "file" is missing, as the
    // next line shows. The empty list then makes the check use its default path.
    EXPECT_TRUE(requested_check_paths(json{{"file", 5}, {"path", "p"}}).empty());
    EXPECT_EQ(requested_check_paths(json{{"path", "p"}}), (std::vector<std::string>{"p"}));
    EXPECT_TRUE(requested_check_paths(json::array()).empty());
}

} // namespace
