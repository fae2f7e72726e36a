// ctest-labels: s05
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tool_registry.hpp"
#include "core/tool_registry_support.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using dz::core::DispatchCall;
using dz::core::ToolCallRecord;
using dz::core::ToolRegistry;
using dz::domain::types::CancellationToken;
using dz::domain::types::ExecutionPosture;
using dz::domain::types::make_turn_approval_gate;
using dz::testing::wait_until;
using nlohmann::json;

// Stands in as the default requested level in dispatch(), so a test that does not name one sends
// this. The effective posture is set separately through posture().
constexpr std::uint8_t kRequestedAsk = 3;
// The loop breaker test sends this value to get the strict limit, and 1 to get the lenient one,
// while the turn's own posture stays the same.
constexpr std::uint8_t kRequestedStrict = 2;

// Reads in binary so that content and byte counts match the disk exactly. A file that cannot be
// opened gives an empty string, so view_file checks for a regular file first.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// File tools that act on the real disk, enough for the dispatcher's caches and stamps to
// meet real files.
dz::core::FileToolOutcome disk_tool(const fs::path& root, std::string_view name, const json& args) {
    // An absolute argument is used as it stands and a relative one is joined to the root. A
    // missing key reads as empty text, which yields the root itself with a trailing slash.
    const auto at = [&](const char* key) {
        const std::string raw = args.value(key, std::string());
        return raw.starts_with('/') ? fs::path(raw) : root / raw;
    };
    // Passed to the filesystem calls so that they report through it instead of throwing. Of the
    // tools below, move_file is the one that turns it into a result.
    std::error_code ec;
    if (name == "view_file") {
        if (!fs::is_regular_file(at("path")))
            return std::unexpected(dz::Error::text("File not found"));
        return json{{"content", slurp(at("path"))}};
    }
    if (name == "write_file") {
        // A textual prefix test on absolute paths. The error text it returns is the one that
        // GuardNeverDescribesFilesOutsideTheWorkspace expects to see in the record.
        if (fs::path(args.value("path", "")).is_absolute() &&
            !args.value("path", "").starts_with(root.native())) {
            return std::unexpected(dz::Error::text("Access denied: path escapes workspace root"));
        }
        // Makes missing parent folders first, since opening "src/new.txt" for writing fails while
        // "src" does not exist.
        fs::create_directories(at("path").parent_path(), ec);
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // bytes are therefore on disk before success is reported and before a stamp can be taken
        // from the file.
        std::ofstream(at("path"), std::ios::binary) << args.value("content", std::string());
        return json{{"success", true}};
    }
    if (name == "delete_file") {
        // Removing a name that does not exist is not an error here, and the result reports success
        // either way.
        fs::remove(at("path"), ec);
        return json{{"success", true}};
    }
    if (name == "move_file") {
        // A failed rename comes back as success false with no error text, unlike the failures of
        // view_file and write_file, which return an unexpected value.
        fs::rename(at("source"), at("target"), ec);
        return json{{"success", !ec}};
    }
    // Both tools return the same listing and the query is ignored. What matters to the tests is
    // that the result changes when a file appears, which tells a fresh run from a cached one.
    if (name == "list_dir" || name == "grep_search") {
        const fs::path folder = args.contains("path") ? at("path") : root;
        std::vector<std::string> names;
        // Walks subfolders too and lists folders as entries. If the folder is missing, the error
        // code form gives an end iterator and the list stays empty. Names are relative to the
        // root, not to the listed folder.
        for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
            names.push_back(entry.path().lexically_relative(root).generic_string());
        }
        // Directory iteration has no fixed order, so the names are sorted to let the tests compare
        // whole arrays.
        std::sort(names.begin(), names.end());
        return json{{"entries", names}};
    }
    // Tools with no behaviour of their own here, such as file_info, succeed by echoing their name.
    return json{{"tool", std::string(name)}};
}

// Wires a registry to fake services and a temporary folder, with disk_tool behind the file
// service. A test picks a posture, sends calls through dispatch() and then checks the record, the
// disk and the registry's own state. gtest builds a new fixture for each test, so caches, stamps
// and approvals do not carry over.
class Dispatch : public ::testing::Test {
protected:
    dz::testing::TempDir workspace;
    dz::testing::FakeToolServices services;
    // Must stay below services, because members are initialised in declaration order and this
    // initialiser calls make_registry() on it.
    std::shared_ptr<ToolRegistry> registry = services.make_registry();

    void SetUp() override {
        // The root is copied into the handler, so the handler does not depend on the workspace
        // member. Tests that need blocking or failing tools replace this handler later.
        services.files->set_handler(
            [root = workspace.path()](std::string_view name, const json& args) {
                return disk_tool(root, name, args);
            });
    }

    // Runs the call on the calling thread and returns when it is finished, so tests with
    // overlapping calls wrap it in std::async. All calls share the id "call_1", and leaving out
    // the token means the call cannot be cancelled.
    ToolCallRecord dispatch(std::string name, json arguments,
                            std::uint8_t requested = kRequestedAsk,
                            const std::optional<CancellationToken>& token = std::nullopt) {
        return registry->dispatch_tool(
            DispatchCall{"call_1", std::move(name), std::move(arguments)}, workspace.path(), token,
            requested);
    }
    // May be called again within a test to switch posture and gate together. Leaving out the gate
    // installs a null one, under which a call that needs approval is refused.
    void posture(ExecutionPosture posture, dz::domain::types::TurnApprovalGate gate = nullptr) {
        registry->configure_turn_security(posture, std::nullopt, std::move(gate));
    }
    // A gate that answers `answer` and notes what it was asked.
    dz::domain::types::TurnApprovalGate answering(std::uint8_t answer) {
        // In these tests 0 allows the call once, 1 allows it for the session, and 2 and 7 both
        // deny it. The lambda keeps a pointer to the fixture, so the gate must not be called after
        // the test ends.
        return make_turn_approval_gate(
            [this, answer](const std::string& tool, const std::string& reason,
                           const std::string& key, const std::string& arguments) {
                // The gate runs during dispatch, which may happen on several threads, so the list
                // is guarded while it grows.
                std::lock_guard lock(asked_mutex);
                asked.push_back({tool, reason, key, arguments});
                return answer;
            });
    }
    // Goes through with_file_read_tracker and hands back the stamp, or nothing when the file has
    // no stamp. The path is given relative to the workspace.
    std::optional<dz::core::FileReadTracker::ReadStamp> stamp(const std::string& rel) {
        return registry->with_file_read_tracker([&](const dz::core::FileReadTracker& tracker) {
            return tracker.stamp_of(workspace / rel);
        });
    }
    std::size_t breaker_history() {
        return registry->with_loop_breaker(
            [](const dz::core::ToolLoopBreaker& b) { return b.history_size(); });
    }

    std::mutex asked_mutex;
    // One row per question, in the order tool, reason, approval key, arguments. The tests index
    // rows by these positions, so the order must match the push in answering().
    std::vector<std::vector<std::string>> asked;
};

// ---------------------------------------------------------------- lookup and arguments

TEST_F(Dispatch, RecordsKeepTheNameAsWritten) {
    posture(ExecutionPosture::FullAccess);
    const auto record = dispatch("sh", {{"command", "ls"}});
    EXPECT_TRUE(record.success);
    // The call reached the shell service under its alias, yet the record keeps the name the caller
    // wrote.
    EXPECT_EQ(record.tool, "sh");
    EXPECT_EQ(record.call_id, "call_1");
    ASSERT_EQ(services.shell->calls().size(), 1u);

    // The spaces are kept, so lookup does not trim the name. The arguments are a JSON string that
    // merely looks like an object, and they come back in the record unparsed.
    const auto missing = dispatch(" foo ", json("{\"a\":1}"));
    EXPECT_EQ(missing.error, "Tool ' foo ' not found in registry");
    EXPECT_EQ(missing.tool, " foo ");
    EXPECT_EQ(missing.arguments, json("{\"a\":1}"));
    // Across these tests class 2 marks calls that failed for reasons such as a bad name, bad
    // arguments or an unread file, while class 1 marks refusals by posture or approval.
    EXPECT_EQ(missing.denial_class, 2);
    EXPECT_FALSE(missing.success);
}

TEST_F(Dispatch, CallingADeferredToolUnlocksIt) {
    posture(ExecutionPosture::FullAccess);
    // An empty list at the start makes the final comparison prove that the call itself did the
    // unlocking.
    ASSERT_TRUE(registry->deferred_tools().unlocked_tools().empty());
    dispatch("file_info", {{"path", "a.txt"}});
    EXPECT_EQ(registry->deferred_tools().unlocked_tools(), std::vector<std::string>{"file_info"});
}

TEST_F(Dispatch, InvalidArgumentsGiveErrorsAndSuggestions) {
    // An empty object lacks both path and content. The two complaints are joined by "; " in the
    // error, and two suggestions come with them.
    const auto record = dispatch("write_file", json::object());
    ASSERT_TRUE(record.error);
    EXPECT_TRUE(record.error->starts_with("Tool 'write_file' argument schema validation failed: "));
    EXPECT_NE(record.error->find("; "), std::string::npos) << *record.error;
    // The same text must appear in the output, since a reader of the output does not see the
    // record's error field.
    EXPECT_EQ(record.output["error"], *record.error);
    ASSERT_TRUE(record.output["suggestions"].is_array());
    EXPECT_EQ(record.output["suggestions"].size(), 2u);
    EXPECT_EQ(record.denial_class, 2);
    EXPECT_EQ(record.third_state, 2);
    EXPECT_TRUE(asked.empty());
}

// ---------------------------------------------------------------- posture and approval

TEST_F(Dispatch, WithoutAGateEveryApprovalIsRefused) {
    // No gate is passed, so there is nobody to ask and the answer is a refusal, not a wait or a
    // silent pass.
    posture(ExecutionPosture::Ask);
    const auto record = dispatch("write_file", {{"path", "a.txt"}, {"content", "x"}});
    EXPECT_EQ(
        record.error,
        "Approval required (Ask) — denied: Tool `write_file` requires confirmation in Ask mode");
    EXPECT_EQ(record.denial_class, 1);
    // The refusal has to come before the tool body runs, so nothing may have been written.
    EXPECT_FALSE(fs::exists(workspace / "a.txt"));
    // Reads need no approval.
    workspace.write("b.txt", "b");
    EXPECT_TRUE(dispatch("view_file", {{"path", "b.txt"}}).success);
}

TEST_F(Dispatch, PostureDenialsNameTheirReason) {
    posture(ExecutionPosture::Plan);
    // Under Plan the posture itself refuses the write. The check covers the start of the reason,
    // so the wording after it may change without breaking the test.
    const auto record = dispatch("write_file", {{"path", "a.txt"}, {"content", "x"}});
    EXPECT_EQ(record.denial_class, 1);
    EXPECT_TRUE(record.error->starts_with("Plan mode is read-only")) << *record.error;
}

TEST_F(Dispatch, TheGateSeesTheCallAndItsAnswerIsLogged) {
    posture(ExecutionPosture::Ask, answering(0));
    // Built at run time from a prefix and 24 letters, which gives it the shape of a key that
    // redaction recognises.
    const std::string secret = "sk-proj-" + std::string(24, 'a');
    const auto record =
        dispatch("write_file", {{"path", "a.txt"}, {"content", "OPENAI_API_KEY=" + secret}});
    EXPECT_TRUE(record.success) << record.output.dump();
    // An ASSERT, because the lines below index the first row and would read out of bounds if
    // nothing had been asked.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0][0], "write_file");
    EXPECT_EQ(asked[0][1], "Tool `write_file` requires confirmation in Ask mode");
    // This is the key that a session approval would store. The next test finds the same text in
    // session_approvals() after answering 1.
    EXPECT_EQ(asked[0][2], "edit:write_file");
    // The gate receives redacted arguments, so the key cannot show up in a prompt, while the path
    // stays readable for the decision.
    EXPECT_EQ(asked[0][3].find(secret), std::string::npos);
    EXPECT_NE(asked[0][3].find("\"path\":\"a.txt\""), std::string::npos) << asked[0][3];
    EXPECT_EQ(registry->approval_log(),
              std::vector<std::string>{"write_file: allow_once (ask_mode)"});
    // Allowing once leaves no session key behind, so a later write has to ask again.
    EXPECT_TRUE(registry->session_approvals().empty());

    // An answer outside the allowing values counts as a denial, with the same text and class as
    // having no gate at all.
    posture(ExecutionPosture::Ask, answering(7));
    const auto denied = dispatch("write_file", {{"path", "b.txt"}, {"content", "x"}});
    EXPECT_EQ(
        denied.error,
        "Approval required (Ask) — denied: Tool `write_file` requires confirmation in Ask mode");
    EXPECT_EQ(denied.denial_class, 1);
}

TEST_F(Dispatch, ApprovalsAreAskedOneAtATimeAndASessionKeyIsAddedOnce) {
    std::atomic<int> inside{0};
    // Highest number of gate calls seen running together. A value of 1 at the end means the
    // questions were taken one by one.
    std::atomic<int> most{0};
    std::atomic<int> calls{0};
    posture(ExecutionPosture::Ask,
            make_turn_approval_gate([&](const std::string&, const std::string&, const std::string&,
                                        const std::string&) {
                const int now = ++inside;
                most = std::max(most.load(), now);
                // Only the first question blocks. It stays open until the second call is queued at
                // the permit, which guarantees that the two calls really overlap.
                if (++calls == 1) {
                    // Hold the first question until the second call waits for its turn.
                    wait_until([&] { return registry->approval_permit().waiting() > 0; });
                }
                --inside;
                // Allows for the session, so both answers try to add the same key.
                return std::uint8_t{1};
            }));
    auto first = std::async(std::launch::async, [&] {
        return dispatch("write_file", {{"path", "a"}, {"content", "1"}});
    });
    auto second = std::async(std::launch::async, [&] {
        return dispatch("write_file", {{"path", "b"}, {"content", "2"}});
    });
    EXPECT_TRUE(first.get().success);
    EXPECT_TRUE(second.get().success);
    // Both had decided to ask before either answer came, so both were asked.
    EXPECT_EQ(calls.load(), 2);
    // The second call was already waiting while the first gate was open, so a missing permit would
    // have let the count reach 2.
    EXPECT_EQ(most.load(), 1);
    // Two answers, one stored key: the second approval must not add a duplicate. The log below
    // still holds a line for both.
    EXPECT_EQ(registry->session_approvals(), std::vector<std::string>{"edit:write_file"});
    EXPECT_EQ(registry->approval_log(),
              (std::vector<std::string>{"write_file: allow_session (edit:write_file)",
                                        "write_file: allow_session (edit:write_file)"}));
    // Now approved for the session: no question.
    EXPECT_TRUE(dispatch("write_file", {{"path", "c"}, {"content", "3"}}).success);
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(Dispatch, ACallsDurationLeavesOutTheWaitForItsApproval) {
    constexpr auto kAnswerTakes = std::chrono::milliseconds(300);
    // The gate sleeps for the whole answer time, so the wait recorded for the call must be at
    // least 300 ms.
    posture(ExecutionPosture::Ask,
            make_turn_approval_gate([&](const std::string&, const std::string&, const std::string&,
                                        const std::string&) {
                // The person takes their time; the wait is what is measured, not a hand-off.
                std::this_thread::sleep_for(kAnswerTakes);
                return std::uint8_t{0};
            }));
    const auto record = dispatch("write_file", {{"path", "waited.txt"}, {"content", "1"}});
    EXPECT_TRUE(record.success);
    EXPECT_GE(record.approval_wait_ms, 300u);
    // If the wait were part of the duration, the duration could not be the smaller one. With a
    // wait of 305 ms and a write of 2 ms it must read about 2, not 307.
    EXPECT_LT(record.duration_ms, record.approval_wait_ms);

    // With full access nothing is asked, and the recorded wait must be exactly 0.
    posture(ExecutionPosture::FullAccess);
    EXPECT_EQ(dispatch("write_file", {{"path", "asked-nothing.txt"}, {"content", "1"}}).approval_wait_ms, 0u);
}

TEST_F(Dispatch, AWaitForThePermitEndsWhenTheTurnIsCancelled) {
    std::promise<void> entered;
    std::promise<void> leave;
    // Shared, because the gate's lambda is copied into a callable wrapper and a plain future
    // cannot be copied.
    auto leave_future = leave.get_future().share();
    posture(ExecutionPosture::Ask,
            make_turn_approval_gate([&, leave_future](const std::string&, const std::string&,
                                                      const std::string&, const std::string&) {
                // A promise can be set once, and a second set would throw. That holds here because
                // the second call is cancelled before it reaches the gate.
                entered.set_value();
                leave_future.wait();
                return std::uint8_t{2};
            }));
    auto holder = std::async(std::launch::async, [&] {
        return dispatch("write_file", {{"path", "a"}, {"content", "1"}});
    });
    // The holder is now inside the gate and owns the permit, so the next call is certain to queue
    // behind it.
    entered.get_future().wait();
    CancellationToken token;
    auto waiter = std::async(std::launch::async, [&] {
        return dispatch("write_file", {{"path", "b"}, {"content", "2"}}, kRequestedAsk, token);
    });
    // Cancelling before the call is queued would test the check at the start instead of the wait
    // for the permit.
    EXPECT_TRUE(wait_until([&] { return registry->approval_permit().waiting() == 1; }));
    token.cancel();
    // The holder is still inside the gate, so a finished waiter proves that it gave up its place
    // without ever getting the permit.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.get().error, "Tool execution cancelled by user");
    // Lets the gate return 2, which the holder's record reports as a denial of class 1.
    leave.set_value();
    EXPECT_EQ(holder.get().denial_class, 1);
}

TEST_F(Dispatch, ExecuteToolsIsJudgedStepByStep) {
    // There is no gate, so any step that needs approval is denied, and a batch made of reads alone
    // has to pass without one.
    posture(ExecutionPosture::Ask);
    workspace.write("a.txt", "a");
    const json reads = {{"calls", {{{"tool", "view_file"}, {"args", {{"path", "a.txt"}}}}}}};
    const auto allowed = dispatch("execute_tools", reads);
    EXPECT_TRUE(allowed.success) << allowed.output.dump();

    // The read comes first and the write second. With stopOnError false the output holds a result
    // for both, and the checks below index them as 0 and 1.
    const json with_write = {
        {"calls",
         {{{"tool", "view_file"}, {"args", {{"path", "a.txt"}}}},
          {{"tool", "write_file"}, {"args", {{"path", "b.txt"}, {"content", "b"}}}}}},
        {"stopOnError", false}};
    const auto denied = dispatch("execute_tools", with_write);
    EXPECT_FALSE(denied.success);
    EXPECT_EQ(denied.denial_class, 1);
    // The call as a whole carries a general text, and the step that caused it is found by its
    // denied flag. The read's own success is kept.
    EXPECT_EQ(denied.error, "Permission denied for this operation");
    EXPECT_EQ(denied.output["steps"][1]["denied"], true);
    EXPECT_EQ(denied.output["steps"][0]["success"], true);
}

// ---------------------------------------------------------------- read stamps

TEST_F(Dispatch, ReadBeforeWriteRefusesBeforeCachesAndBreaker) {
    // The gate allows everything, so a refusal below must come from the read guard and not from
    // approval.
    posture(ExecutionPosture::Ask, answering(0));
    workspace.write("a.txt", "existing");
    const auto absolute = fs::canonical(workspace / "a.txt").native();
    const auto refused = dispatch("write_file", {{"path", absolute}, {"content", "x"}});
    EXPECT_EQ(refused.error,
              "Read-before-write guard: existing file '" + absolute +
                  "' (8 bytes) has not been read in this session. Call view_file first before "
                  "modifying it.");
    EXPECT_EQ(refused.denial_class, 2);
    // The refused write left no trace in the breaker, so retrying it after reading the file does
    // not count as a repeat.
    EXPECT_EQ(breaker_history(), 0u);

    // A relative path is reported joined to the workspace path. The 8 bytes are the length of
    // "existing".
    const auto relative = dispatch("replace_file_content",
                                   {{"path", "a.txt"}, {"target", "e"}, {"replacement", "E"}});
    EXPECT_EQ(
        relative.error,
        "Read-before-write guard: existing file '" + workspace.path().native() +
            "/a.txt' (8 bytes) has not been read in this session. Call view_file first before "
            "modifying it.");

    EXPECT_TRUE(dispatch("view_file", {{"path", "a.txt"}, {"startLine", 2}}).success);
    EXPECT_TRUE(stamp("a.txt"));
    EXPECT_TRUE(dispatch("write_file", {{"path", absolute}, {"content", "x"}}).success);
}

TEST_F(Dispatch, GuardNeverDescribesFilesOutsideTheWorkspace) {
    // A posture in which the read guard is active, so an unread file outside would be refused with
    // its path and size unless the location is judged separately.
    posture(ExecutionPosture::AcceptEdits);
    dz::testing::TempDir outside;
    outside.write("private.txt", "do not describe me");
    const auto record =
        dispatch("write_file", {{"path", (outside / "private.txt").native()}, {"content", "x"}});
    EXPECT_EQ(record.error, "Access denied: path escapes workspace root");
    EXPECT_EQ(outside.read("private.txt"), "do not describe me");
}

TEST_F(Dispatch, StampsFollowWritesDeletesAndMoves) {
    posture(ExecutionPosture::AutoReview);
    // A write stamps its own result, so the file counts as known without a view_file call.
    EXPECT_TRUE(dispatch("write_file", {{"path", "new/a.txt"}, {"content", "hello"}}).success);
    ASSERT_TRUE(stamp("new/a.txt"));
    EXPECT_EQ(stamp("new/a.txt")->size, 5u);

    // The stamp moves with the file: the old name loses it and the new name gains one.
    EXPECT_TRUE(dispatch("move_file", {{"source", "new/a.txt"}, {"target", "b.txt"}}).success);
    EXPECT_FALSE(stamp("new/a.txt"));
    ASSERT_TRUE(stamp("b.txt"));

    EXPECT_TRUE(dispatch("delete_file", {{"path", "b.txt"}}).success);
    EXPECT_FALSE(stamp("b.txt"));
}

// ---------------------------------------------------------------- cache, single flight, breaker

TEST_F(Dispatch, CachedViewIsServedOnlyWhileTheFileIsUnchanged) {
    posture(ExecutionPosture::FullAccess);
    workspace.write("a.txt", "hello");
    EXPECT_EQ(dispatch("view_file", {{"path", "a.txt"}}).output["content"], "hello");
    EXPECT_EQ(dispatch("view_file", {{"path", "a.txt"}}).output["content"], "hello");
    // Two equal answers but one run of the tool, so the second came from the cache.
    EXPECT_EQ(services.files->dispatch_count.load(), 1);

    workspace.write("a.txt", "HELLO"); // same size, within the stamp's first seconds
    // Size and recent time cannot tell the two texts apart, so the cached answer must be dropped
    // by comparing the bytes.
    const auto fresh = dispatch("view_file", {{"path", "a.txt"}});
    EXPECT_EQ(fresh.output["content"], "HELLO");
    EXPECT_EQ(services.files->dispatch_count.load(), 2);
}

TEST_F(Dispatch, IdenticalReadsInFlightRunOnceAndOnlyTheLeaderIsCounted) {
    posture(ExecutionPosture::FullAccess);
    workspace.write("a.txt", "hello");
    std::promise<void> go;
    auto go_future = go.get_future().share();
    std::promise<void> started;
    // The handler may run more than once if coalescing breaks, and setting the promise twice would
    // throw. call_once keeps such a failure readable in the counts below.
    std::once_flag once;
    services.files->set_handler(
        [&, root = workspace.path(), go_future](std::string_view name, const json& args) {
            std::call_once(once, [&] { started.set_value(); });
            go_future.wait();
            return disk_tool(root, name, args);
        });
    auto leader = std::async(std::launch::async, [&] {
        return dispatch("view_file", {{"path", "a.txt"}});
    });
    // The leader is now inside the tool, so the follower cannot start first and take its role.
    started.get_future().wait();
    auto follower = std::async(std::launch::async, [&] {
        // Sent as "cat", which shows that calls join by the resolved tool and not by the name as
        // written.
        return dispatch("cat", {{"path", "a.txt"}});
    });
    const auto& flights = registry->single_flight();
    // Without this wait the leader could finish first, and the follower would be served from the
    // cache instead of the flight.
    EXPECT_TRUE(wait_until([&] { return flights.followers_waiting() == 1; }));
    go.set_value();
    const auto first = leader.get();
    const auto second = follower.get();
    EXPECT_EQ(services.files->dispatch_count.load(), 1);
    EXPECT_EQ(first.output, second.output);
    EXPECT_EQ(second.tool, "cat");
    EXPECT_TRUE(second.success);
    // Two dispatches, one breaker entry: a follower did not run the tool, so it does not count
    // towards the limit.
    EXPECT_EQ(breaker_history(), 1u);
}

TEST_F(Dispatch, CancellationReachesFollowersAndLateLeaders) {
    posture(ExecutionPosture::FullAccess);
    workspace.write("a.txt", "hello");
    std::promise<void> go;
    auto go_future = go.get_future().share();
    std::promise<void> started;
    std::once_flag once;
    services.files->set_handler(
        [&, root = workspace.path(), go_future](std::string_view name, const json& args) {
            std::call_once(once, [&] { started.set_value(); });
            go_future.wait();
            return disk_tool(root, name, args);
        });
    // Given to the follower but not to the leader, so the test can tell whose cancellation has
    // which effect.
    CancellationToken token;
    auto leader = std::async(std::launch::async, [&] {
        return dispatch("grep_search", {{"query", "x"}});
    });
    started.get_future().wait();
    auto follower = std::async(std::launch::async, [&] {
        return dispatch("grep_search", {{"query", "x"}}, kRequestedAsk, token);
    });
    const auto& flights = registry->single_flight();
    EXPECT_TRUE(wait_until([&] { return flights.followers_waiting() == 1; }));
    token.cancel();
    // The tool is still blocked on go, so the follower can be ready only because its own token
    // ended the wait.
    ASSERT_EQ(follower.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(follower.get().error, "Tool execution cancelled by user");
    go.set_value();
    // A follower's cancellation must not reach the flight it had joined.
    EXPECT_TRUE(leader.get().success);

    // A read on a turn already cancelled does not start.
    EXPECT_EQ(dispatch("grep_search", {{"query", "y"}}, kRequestedAsk, token).error,
              "Tool execution cancelled by user");
}

TEST_F(Dispatch, FollowerOfACancelledLeaderRunsTheToolItself) {
    posture(ExecutionPosture::FullAccess);
    std::promise<void> started;
    std::once_flag once;
    std::promise<void> go;
    auto go_future = go.get_future().share();
    std::atomic<int> runs{0};
    services.files->set_handler(
        [&, go_future](std::string_view, const json&) -> dz::core::FileToolOutcome {
            // The first run blocks until go is set, and later runs return at once. The follower's
            // retry can therefore finish while the first body is still stuck.
            if (++runs == 1) {
                std::call_once(once, [&] { started.set_value(); });
                go_future.wait();
            }
            return json{{"files", json::array()}};
        });
    CancellationToken leader_token;
    auto leader = std::async(std::launch::async, [&] {
        return dispatch("grep_search", {{"query", "x"}}, kRequestedAsk, leader_token);
    });
    started.get_future().wait();
    auto follower = std::async(std::launch::async, [&] {
        return dispatch("grep_search", {{"query", "x"}});
    });
    const auto& flights = registry->single_flight();
    EXPECT_TRUE(wait_until([&] { return flights.followers_waiting() == 1; }));
    leader_token.cancel();
    // The leader returns although its tool body is still blocked, so cancelling ends the wait for
    // the body and not the body itself.
    EXPECT_EQ(leader.get().error, "Tool execution cancelled by user");
    const auto record = follower.get();
    EXPECT_TRUE(record.success) << record.output.dump();
    // One run for the leader and one for the follower, which repeats the work instead of
    // inheriting a cancellation that was not its own.
    EXPECT_EQ(runs.load(), 2);
    // The first body is still waiting here. It holds its own copy of the shared future and can now
    // finish.
    go.set_value();
}

TEST_F(Dispatch, BodyOutcomesBecomeRecords) {
    posture(ExecutionPosture::FullAccess);
    services.files->set_handler(
        [](std::string_view name, const json&) -> dz::core::FileToolOutcome {
            // A body can fail by reporting success false. The record then fails with class 2 but
            // has no error text, in contrast to find_files below.
            if (name == "list_dir") return json{{"success", false}, {"reason", "nope"}};
            if (name == "find_files") return std::unexpected(dz::Error::text("Broken find"));
            return json{{"ok", true}};
        });
    // A reported failure fails the call both times: it is never cached as a success.
    for (int i = 0; i < 2; ++i) {
        const auto reported = dispatch("list_dir", json::object());
        EXPECT_FALSE(reported.success);
        EXPECT_FALSE(reported.error);
        EXPECT_EQ(reported.denial_class, 2);
    }
    // Had the first result been stored, the second call would not have reached the service.
    EXPECT_EQ(services.files->dispatch_count.load(), 2);

    const auto failed = dispatch("find_files", {{"query", "x"}});
    EXPECT_EQ(failed.error, "Broken find");
    EXPECT_EQ(failed.output, (json{{"error", "Broken find"}}));
}

TEST_F(Dispatch, LoopBreakerIsStrictForWritesUnderStricterPostures) {
    posture(ExecutionPosture::FullAccess);
    const json args = {{"path", "a.txt"}, {"content", "x"}};
    // Two identical strict calls pass and the third is refused. The posture is full access
    // throughout, so the limit follows the requested level.
    EXPECT_TRUE(dispatch("write_file", args, kRequestedStrict).success);
    EXPECT_TRUE(dispatch("write_file", args, kRequestedStrict).success);
    EXPECT_EQ(dispatch("write_file", args, kRequestedStrict).error,
              "Loop breaker triggered: tool 'write_file' called 3 times (3 consecutive) with "
              "identical arguments");
    // Starts the breaker's history anew. Otherwise the earlier identical writes would push the
    // loop below over the lenient limit of four in a row.
    registry->begin_turn(2);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(dispatch("write_file", args, 1).success) << "lenient " << i;
}

// ---------------------------------------------------------------- invalidation

TEST_F(Dispatch, ListingWithoutPathSeesAFileWrittenLater) {
    posture(ExecutionPosture::FullAccess);
    workspace.write("old.txt", "o");
    // Fills the cache with a listing of the whole workspace, whose arguments name no path that a
    // later write could be matched against.
    EXPECT_EQ(dispatch("list_dir", json::object()).output["entries"], (json{"old.txt"}));
    // The write lands in a new subfolder, so the stored listing must be treated as covering
    // everything under the root. The new folder appears as an entry too.
    EXPECT_TRUE(dispatch("write_file", {{"path", "src/new.txt"}, {"content", "n"}}).success);
    EXPECT_EQ(dispatch("list_dir", json::object()).output["entries"],
              (json{"old.txt", "src", "src/new.txt"}));
}

TEST_F(Dispatch, ShellCommandsInvalidateEverythingWhateverTheirFolder) {
    posture(ExecutionPosture::FullAccess);
    workspace.write("src/a.txt", "a");
    // Creates the folder "sub", which the fake command passes through: "sub/.." cannot be resolved
    // on disk while "sub" is missing.
    workspace.write("sub/keep", "");
    // Ignores the command text and writes the file itself. The new file lies outside the call's
    // cwd.
    services.shell->set_handler([root = workspace.path()](std::string_view) -> dz::Result<json> {
        std::ofstream(root / "sub/../src/new.txt") << "new";
        return json{{"exitCode", 0}, {"success", true}, {"sandboxed", true}};
    });
    // Puts the listing of "src" into the cache before the command changes that folder.
    EXPECT_EQ(dispatch("grep_search", {{"query", "x"}, {"path", "src"}}).output["entries"],
              (json{"src/a.txt"}));
    // If a command dropped only the entries under its cwd, the listing of "src" would survive and
    // the last check would miss new.txt.
    EXPECT_TRUE(
        dispatch("run_command", {{"command", "touch ../src/new.txt"}, {"cwd", "sub"}}).success);
    EXPECT_EQ(dispatch("grep_search", {{"query", "x"}, {"path", "src"}}).output["entries"],
              (json{"src/a.txt", "src/new.txt"}));
}

TEST_F(Dispatch, MaterialisedSkillInvalidatesItsFolder) {
    posture(ExecutionPosture::FullAccess);
    fs::create_directories(workspace / ".agents/skills");
    // Caches an empty listing, so a stale answer later would be an empty array.
    EXPECT_EQ(dispatch("list_dir", {{"path", ".agents/skills"}}).output["entries"], json::array());
    services.files->set_handler([root = workspace.path()](std::string_view name, const json& args) {
        if (name == "use_skill") {
            fs::create_directories(root / ".agents/skills/lint");
            // Spelled out as FileToolOutcome because both returns of the lambda must have the same
            // type for it to be deduced.
            return dz::core::FileToolOutcome(json{{"materialized", true}});
        }
        return disk_tool(root, name, args);
    });
    EXPECT_TRUE(dispatch("use_skill", {{"name", "lint"}, {"materialize", true}}).success);
    // The call's arguments name no folder, yet the cached listing of the skills folder has to go
    // once the skill is written there.
    EXPECT_EQ(dispatch("list_dir", {{"path", ".agents/skills"}}).output["entries"],
              (json{".agents/skills/lint"}));
}

} // namespace
