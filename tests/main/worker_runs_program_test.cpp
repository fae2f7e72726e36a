// ctest-labels: s10
// Instructions sent to the JSON-lines worker as the desktop application sends them, against a
// fake model provider: the immediate answer with a queued run, the run's states and
// activities, the queue and its limit, task control, approvals and the end of input while a
// turn runs.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/worker_session_support.hpp"
#include "support/fake_provider_server.hpp"

namespace {

using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::ProgramSession;
using dz::testing::WorkerSession;
using nlohmann::json;
using namespace std::chrono_literals;
using dz::testing::wait_for_requests;

std::string text_chat_answer(const std::string& text) {
    return json{{"choices", json::array({json{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", text}}},
                                              {"finish_reason", "stop"}}})}}
        .dump();
}

// An answer that sends its first words and then waits (until the server is released).
FakeAnswer held_text_answer(const std::string& text) {
    // The text travels in the first chunk, and the finish reason and the end marker in the last,
    // so a held run has begun its answer but cannot end.
    const std::string first =
        "data: " + json{{"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump() + "\n\n";
    const std::string last =
        "data: " + json{{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}}
                       .dump() +
        "\n\ndata: [DONE]\n\n";
    // Ten minutes is far beyond the 30 seconds `run_state` waits, so a held run moves on only when
    // the test releases the server or cancels the run.
    return FakeAnswer::sse({first, last}, 10min);
}

std::string tool_call(const std::string& tool, const json& arguments) {
    return dz::testing::chat_tool_call_answer(tool, arguments);
}

std::string write_file_call(const std::string& path) {
    return tool_call("write_file", {{"path", path}, {"content", "written\n"}});
}

class WorkerRuns : public WorkerSession {
protected:
    FakeProviderServer fake;

    // Answers enqueued by a test are used up first, then each further request gets "Done.". A tool
    // call therefore needs one enqueued answer: the default closes the turn after the tool result.
    void SetUp() override {
        fake.set_default(FakeAnswer::json(200, text_chat_answer("Done.")));
        launch({"--endpoint", fake.url("/v1"), "--wire", "chat"});
    }

    // The first line read so far that satisfies `wanted`, else the next one to come.
    json find_or_read(const std::function<bool(const json&)>& wanted) {
        // Lines that arrive while `send` waits for its reply end up in `seen`, and `read_until`
        // looks only at lines still to come. Without this search an event that was faster than the
        // reply would be waited for in vain. With several matches the oldest wins, so a test that
        // expects a second event of one kind must also match the run.
        for (const auto& line : seen) {
            if (wanted(line)) return line;
        }
        return read_until(wanted);
    }

    // The run.state line of `run` in `state`, already read or still to come.
    json run_state(const std::string& run, const std::string& state) {
        // The lines already read are searched first, so states can be asked for in any order and
        // more than once.
        if (const long at = index_of(run, state); at >= 0) return seen[static_cast<std::size_t>(at)];
        return read_until([&](const json& line) {
            // The type is tested first, so the payload is looked at only on run.state lines; other
            // lines need not have one.
            return line.value("type", "") == "run.state" && line["payload"].value("id", "") == run &&
                   line["payload"].value("state", "") == state;
        }, 30s, run + " " + state);
    }

    // Index in `seen` of the run.state line of `run` in `state`; -1 when none.
    long index_of(const std::string& run, const std::string& state) const {
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const auto& line = seen[i];
            if (line.value("type", "") == "run.state" && line.at("payload").value("id", "") == run &&
                line.at("payload").value("state", "") == state) {
                return static_cast<long>(i);
            }
        }
        // Tests use -1 as proof that a state was not reached, for example that a cancelled run was
        // never "running". That holds only for lines read so far, so they first wait for a later
        // event or reply.
        return -1;
    }

    // The payload of that line; null when none was read.
    json payload_of(const std::string& run, const std::string& state) const {
        const long at = index_of(run, state);
        return at < 0 ? json() : seen[static_cast<std::size_t>(at)].at("payload");
    }

    // The instructions the provider was sent, each once, in order.
    std::vector<std::string> instructions() const {
        std::vector<std::string> texts;
        for (const auto& request : fake.requests()) {
            // Parsing without exceptions gives a discarded value for a body that is not JSON. It
            // is no object, so the next line skips it.
            const json body = json::parse(request.body, nullptr, false);
            if (!body.is_object()) continue;
            // Only the last message of a request counts, which is the instruction as long as no
            // tool was called; after a tool call it would be the tool's result.
            const std::string text = body["messages"].back().value("content", "");
            // The search covers all texts kept so far, not just the previous one: requests "one",
            // "one", "bye" give "one", "bye". A retry thus leaves no trace, and neither does a
            // second run with the same text.
            if (std::ranges::find(texts, text) == texts.end()) texts.push_back(text);
        }
        return texts;
    }

    // Joins the last message of each request, as JSON text, one per line. A line break inside a
    // message therefore appears as a backslash and an n, and searches must be written that way. A
    // body that is not a JSON object goes in unchanged.
    std::string bodies() const {
        std::string all;
        for (const auto& request : fake.requests()) {
            const json body = json::parse(request.body, nullptr, false);
            all += body.is_object() ? body["messages"].back().dump() : request.body;
            all += "\n";
        }
        return all;
    }
};

TEST_F(WorkerRuns, ASubmissionIsAnsweredAtOnceAndItsRunGoesFromQueuedToCompleted) {
    const json reply = send("s1", "task.submit", {{"text", "hi"}, {"interactiveApproval", false}});
    // `seen` holds each line read so far, so a size of one means that no event overtook the reply.
    ASSERT_EQ(seen.size(), 1u) << "the answer comes first";
    ASSERT_TRUE(reply["result"]["accepted"].get<bool>()) << reply;
    const json& queued = reply["result"]["run"];
    const std::string run = queued["id"];
    // The number in the middle differs from one worker to the next, while the last part counts
    // runs, so a fresh worker's first run ends in _1.
    EXPECT_TRUE(std::regex_match(run, std::regex("^run_[0-9]+_1$"))) << run;
    EXPECT_EQ(queued["state"], "queued");
    EXPECT_EQ(queued["revision"], 1);
    EXPECT_TRUE(queued["startedAt"].is_null());
    // The checkpoint is made when the run starts, not when it is accepted: null here, a string in
    // the "running" record below.
    EXPECT_TRUE(queued["checkpointBefore"].is_null());
    EXPECT_EQ(queued["requestId"], "s1");
    EXPECT_EQ(queued["posture"], "accept_edits");

    const json first_event = run_state(run, "queued");
    EXPECT_EQ(first_event["seq"], 1) << "the run id draws no event number";
    // The event repeats the whole record of the reply, so a client may use either one.
    EXPECT_EQ(first_event["payload"], queued);
    const json running = run_state(run, "running");
    EXPECT_EQ(running["payload"]["revision"], 2);
    EXPECT_TRUE(running["payload"]["checkpointBefore"].is_string());
    const json done = run_state(run, "completed");
    const json& final_run = done["payload"];
    // Each change of state adds one to the revision: queued 1, running 2, completed 3. Other tests
    // here build on this count.
    EXPECT_EQ(final_run["revision"], 3);
    EXPECT_EQ(final_run["response"], "Done.");
    EXPECT_TRUE(final_run["checkpointAfter"].is_string());
    EXPECT_EQ(final_run["receipt"]["schema"], "vaveviv.receipt/v1");
    EXPECT_EQ(final_run["unsentAuthRejected"], false);
    EXPECT_FALSE(final_run["finishedAt"].is_null());

    std::uint64_t last_seq = 0;
    std::map<std::string, json> started_of;
    std::size_t activities = 0;
    for (const auto& line : seen) {
        // Replies carry no event number and are passed over.
        if (line.value("kind", "") != "event") continue;
        EXPECT_GT(line["seq"].get<std::uint64_t>(), last_seq) << line;
        last_seq = line["seq"];
        if (line["type"] != "activity") continue;
        ++activities;
        EXPECT_EQ(line["run"], run);
        EXPECT_FALSE(line.contains("timestamp"));
        const json& activity = line["payload"];
        // `try_emplace` stores nothing when the activity is already known, so `it` points at the
        // sequence seen first and later lines of that activity are compared with it.
        auto [it, fresh] = started_of.try_emplace(activity["activityId"], activity["startedSequence"]);
        EXPECT_EQ(it->second, activity["startedSequence"]) << "one activity keeps its first sequence";
    }
    EXPECT_GT(activities, 0u);
    // Distinct activities are counted, not lines: three lines about two activities make an
    // activityCount of 2.
    EXPECT_EQ(final_run["activityCount"], started_of.size());
    // Both lines were waited for above, so neither index is -1 and the comparison is about real
    // positions.
    EXPECT_LT(index_of(run, "running"), index_of(run, "completed"));

    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(bodies().find("active_posture: Auto-Review"), std::string::npos) << "the turn runs the shown posture";

    const json found = send("l", "task.lookup", {{"id", run}});
    // After the run has ended, the lookup must return the very record that the last event carried.
    EXPECT_EQ(found["result"]["run"], final_run);
}

// A client takes a missing `seq` for a lost event, so the numbers of runs and approvals are
// drawn apart from the events'; and one that did lose events finds the running run's
// activities in the snapshot it asks for.
TEST_F(WorkerRuns,
       EveryTurnsEventsAreNumberedWithoutGapsAndASnapshotHoldsTheRunningRunsActivities) {
    const std::string first =
        send("s1", "task.submit",
             {{"text", "hi"}, {"interactiveApproval", false}})["result"]["run"]["id"];
    run_state(first, "completed");

    fake.enqueue(FakeAnswer::json(200, write_file_call("a.txt")));
    // Posture "ask", with interactive approval not turned off, makes the write stop for the
    // client, which brings an approval number into play between the second and the third run.
    const std::string second = send(
        "s2", "task.submit", {{"text", "write a.txt"}, {"posture", "ask"}})["result"]["run"]["id"];
    const json asked = find_or_read(
        [](const json& line) { return line.value("type", "") == "approval.requested"; });
    const json allowed =
        send("r1", "approval.resolve",
             {{"operation", asked["payload"]["approval"]["id"]}, {"decision", "allow"}});
    EXPECT_EQ(allowed["result"]["delivered"], true) << allowed;
    run_state(second, "completed");
    EXPECT_TRUE(std::filesystem::exists(workspace.path() / "a.txt"));

    fake.enqueue(held_text_answer("Slowly."));
    // Taken before the third submission, because the number of requests so far depends on the
    // rounds of the first two runs. One more than this means that the third run's request has
    // reached the provider.
    const std::size_t asked_before = fake.request_count();
    const std::string third =
        send("s3", "task.submit",
             {{"text", "take your time"}, {"interactiveApproval", false}})["result"]["run"]["id"];
    run_state(third, "running");
    // The state "running" alone comes too early: only with the request at the provider is the run
    // held in the middle of its answer, with activities to show in the snapshot.
    ASSERT_TRUE(wait_for_requests(fake, asked_before + 1));
    EXPECT_TRUE(std::regex_match(third, std::regex("^run_[0-9]+_3$"))) << third;
    // The approval was drawn after two runs and still ends in _1, while the next run ends in _3.
    // The two kinds of id have counters of their own.
    EXPECT_TRUE(std::regex_match(asked["payload"]["approval"]["id"].get<std::string>(),
                                 std::regex("^apr_[0-9]+_1$")))
        << asked;

    const json snapshot = send("snap", "snapshot", json::object())["result"];
    // Points into `snapshot`, which must outlive it. The loop takes its elements by reference; by
    // value, the pointer would refer to a copy that is gone after each step.
    const json* listed = nullptr;
    for (const auto& run : snapshot["runs"])
        if (run.value("id", "") == third) listed = &run;
    ASSERT_NE(listed, nullptr) << snapshot.dump();
    EXPECT_EQ(listed->value("state", ""), "running");
    ASSERT_TRUE(listed->contains("activities")) << listed->dump();
    EXPECT_FALSE((*listed)["activities"].empty());
    // For a run still going, the count and the list must agree at the moment of the snapshot, so a
    // client can take over from there.
    EXPECT_EQ((*listed)["activityCount"], (*listed)["activities"].size());
    EXPECT_GT((*listed)["activitySequence"].get<std::uint64_t>(), 0u);
    for (const auto& run : snapshot["runs"]) {
        // The finished first run keeps its activities in the snapshot as well, not only the active
        // one.
        if (run.value("id", "") == first) {
            EXPECT_EQ(run["activities"].size(), run["activityCount"]) << "as it ended";
        }
    }

    fake.release();
    run_state(third, "completed");
    // Numbers start at 1 and rise by one. After each line the expected value is set from the
    // number actually read, so one gap is reported once: with 1, 2, 4, 5 only the 4 fails.
    std::uint64_t expected = 1;
    for (const auto& line : seen) {
        if (line.value("kind", "") != "event") continue;
        EXPECT_EQ(line["seq"], expected) << line.dump();
        expected = line["seq"].get<std::uint64_t>() + 1;
    }
    // Makes sure that the loop had something to check: the last event number must be at least 10.
    EXPECT_GT(expected, 10u);
    // The snapshot was taken before the last events, so its number cannot lie beyond the one
    // expected next.
    EXPECT_LE(snapshot["seq"].get<std::uint64_t>(), expected);
}

TEST_F(WorkerRuns, QueuedRunsWaitTheirTurnAndCanBeEditedCancelledAndLookedUp) {
    fake.enqueue(held_text_answer("First."));
    const std::string s1 = send("s1", "task.submit", {{"text", "one"}, {"interactiveApproval", false}})["result"]["run"]["id"];
    run_state(s1, "running");
    // The first run must have left the queue and be held at the provider before the others are
    // sent; otherwise it would take one of the queue's places.
    ASSERT_TRUE(wait_for_requests(fake, 1));

    std::vector<std::string> queued;
    std::uint64_t order = 0;
    for (const std::string id : {"s2", "s3", "s4"}) {
        const json reply = send(id, "task.submit", {{"text", "text of " + id}, {"interactiveApproval", false}});
        const json& run = reply["result"]["run"];
        EXPECT_EQ(run["state"], "queued") << reply;
        // Starting from 0, this also demands that the first order number is above zero.
        EXPECT_GT(run["queueOrder"].get<std::uint64_t>(), order);
        order = run["queueOrder"];
        queued.push_back(run["id"]);
    }
    // Three instructions wait and one runs, so the limit of three counts waiting runs only. The
    // fourth waiting one is refused, not accepted and dropped later.
    const json full = send("s5", "task.submit", {{"text", "five"}});
    EXPECT_EQ(full["error"]["code"], "RUNTIME_QUEUE_FULL") << full;
    EXPECT_EQ(full["error"]["message"], "The instruction queue is full. Send it when a queued instruction has started.");

    // The revision says which version the client saw. It matches 1, so the edit goes through and
    // makes it 2; the same request sent again still says 1 and is refused.
    const json edited = send("e1", "task.edit", {{"run", queued[0]}, {"text", "bye"}, {"revision", 1}});
    EXPECT_EQ(edited["result"]["updated"], true) << edited;
    EXPECT_EQ(edited["result"]["run"]["revision"], 2);
    EXPECT_EQ(edited["result"]["run"]["text"], "bye");
    EXPECT_EQ(send("e2", "task.edit", {{"run", queued[0]}, {"text", "bye"}, {"revision", 1}})["error"]["code"],
              "REVISION_MISMATCH");
    // No revision is given here, so the refusal comes from the state alone: a run that has started
    // can no longer be edited.
    EXPECT_EQ(send("e3", "task.edit", {{"run", s1}, {"text", "x"}})["error"]["code"], "RUN_NOT_QUEUED");
    EXPECT_EQ(send("e4", "task.edit", {{"run", "run_0_0"}, {"text", "x"}})["error"]["code"], "RUN_NOT_FOUND");
    // Blank text is refused with the numeric JSON-RPC code for invalid parameters, unlike the
    // named codes around it.
    EXPECT_EQ(send("e5", "task.edit", {{"run", queued[0]}, {"text", "   "}})["error"]["code"], -32602);

    // `ifQueued` limits the cancellation to a run that has not started. The same request for the
    // running first run is refused below, and that run goes on.
    EXPECT_EQ(send("c1", "task.cancel", {{"run", queued[1]}, {"ifQueued", true}})["result"],
              json({{"requested", true}}));
    run_state(queued[1], "cancelled");
    EXPECT_EQ(send("c2", "task.cancel", {{"run", s1}, {"ifQueued", true}})["error"]["code"], "RUN_NOT_QUEUED");
    // A missing, a blank and a non-text id all get the same refusal. None of them may be taken as
    // a wish to cancel everything, which has its own method.
    for (const json& params : {json::object(), json{{"run", "  "}}, json{{"run", 7}}}) {
        const json refused = send("c3", "task.cancel", params);
        EXPECT_EQ(refused["error"]["code"], "INVALID_PARAMS") << params;
        EXPECT_EQ(refused["error"]["message"], "task.cancel needs a run id; use task.cancelAll to stop all work.");
    }

    // Looks the run up by the id of the request that submitted it. This serves a client that never
    // got the reply and so does not know the run id.
    const json looked = send("l", "task.lookup", {{"request", "s4"}});
    EXPECT_EQ(looked["result"]["found"], true);
    EXPECT_EQ(looked["result"]["run"]["id"], queued[2]);
    EXPECT_EQ(looked["result"]["run"]["state"], "queued");

    fake.release();
    // This is the last run in the queue, so once it has completed, the state lines of the earlier
    // ones have been read and the checks on their order can rely on `seen`.
    run_state(queued[2], "completed");
    EXPECT_LT(index_of(s1, "completed"), index_of(queued[0], "running")) << "one run at a time";
    // By now each run behind the cancelled one is finished, so a missing "running" line means that
    // it never started.
    EXPECT_EQ(index_of(queued[1], "running"), -1);
    // Releasing the held answer drops its connection, so the first run asks once more.
    EXPECT_EQ(instructions(), std::vector<std::string>({"one", "bye", "text of s4"}))
        << "the edit counts and the cancelled run never reached the provider: " << bodies();
    EXPECT_EQ(payload_of(queued[0], "completed")["revision"], 4) << "queued 1, edited 2, running 3, completed 4";
}

TEST_F(WorkerRuns, EndOfInputWhileATurnRunsCancelsItAndTheQueuedRun) {
    fake.enqueue(held_text_answer("Never."));
    const std::string s1 = send("s1", "task.submit", {{"text", "one"}, {"interactiveApproval", false}})["result"]["run"]["id"];
    const std::string s2 = send("s2", "task.submit", {{"text", "two"}, {"interactiveApproval", false}})["result"]["run"]["id"];
    // Input may end only after the first run has reached the provider; otherwise both runs could
    // be cancelled while queued and the test would not cover an active turn.
    ASSERT_TRUE(wait_for_requests(fake, 1));

    // Ends the input and waits for the worker to exit. The held answer lasts ten minutes, so an
    // exit within 30 seconds shows that the turn was cut short and not waited for.
    const auto ran = session->finish(30s);
    EXPECT_EQ(ran.status, 0) << ran.err;
    std::vector<std::string> s1_states;
    std::vector<std::string> s2_states;
    for (std::size_t at = 0; at < ran.out.size();) {
        const auto feed = ran.out.find('\n', at);
        // Text after the last line break is not a whole line and is left out, so the parser sees
        // complete lines only.
        if (feed == std::string::npos) break;
        const json line = json::parse(ran.out.substr(at, feed - at));
        at = feed + 1;
        if (line.value("type", "") != "run.state") continue;
        (line["payload"]["id"] == s1 ? s1_states : s2_states).push_back(line["payload"]["state"]);
    }
    // For the first run only the last state counts. The second run's list is compared as a whole,
    // because a "running" in between would be the failure.
    EXPECT_EQ(s1_states.back(), "cancelled") << ran.out;
    EXPECT_EQ(s2_states, std::vector<std::string>({"queued", "cancelled"})) << "never running: " << ran.out;
    // The one request is the first run's. Neither a retry nor the second run may reach the
    // provider while the worker shuts down.
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(WorkerRuns, AnApprovalWaitsForTheClientAndAnExplicitDenialWins) {
    fake.enqueue(FakeAnswer::json(200, write_file_call("a.txt")));
    const std::string run =
        send("s1", "task.submit", {{"text", "write a.txt"}, {"posture", "ask"}})["result"]["run"]["id"];
    const json asked = find_or_read([](const json& line) { return line.value("type", "") == "approval.requested"; });
    EXPECT_EQ(asked["run"], run);
    const json& pending = asked["payload"];
    EXPECT_EQ(pending["state"], "awaiting_approval");
    // Approvals count as changes too: queued 1, running 2, awaiting approval 3, resolved 4,
    // completed 5.
    EXPECT_EQ(pending["revision"], 3);
    const std::string approval = pending["approval"]["id"];
    EXPECT_TRUE(std::regex_match(approval, std::regex("^apr_[0-9]+_[0-9]+$"))) << approval;
    // The approval's id and its operation are the same value, and approval.resolve takes it under
    // either name: "operation" in the next requests, "id" in the last one.
    EXPECT_EQ(pending["approval"]["operation"], approval);
    EXPECT_NE(pending["approval"]["args"].get<std::string>().find("a.txt"), std::string::npos);

    EXPECT_EQ(send("r0", "approval.resolve", {{"decision", "allow"}})["error"]["code"], "INVALID_PARAMS");
    // The two fields contradict each other on purpose. A written "deny" must outweigh approved
    // true, so that no mixed message leads to a write.
    const json resolved = send("r1", "approval.resolve", {{"operation", approval}, {"decision", "deny"}, {"approved", true}});
    EXPECT_EQ(resolved["result"], json({{"choice", "Deny"}, {"delivered", true}, {"resolved", true}}));
    const json answered = find_or_read([](const json& line) { return line.value("type", "") == "approval.resolved"; });
    EXPECT_EQ(answered["payload"]["revision"], 4);
    EXPECT_EQ(answered["payload"]["approval"]["decision"], "deny");
    // A denial ends the tool call, not the run: the model is told and the default answer completes
    // the turn.
    EXPECT_EQ(run_state(run, "completed")["payload"]["revision"], 5);
    EXPECT_FALSE(std::filesystem::exists(workspace.path() / "a.txt"));
    // The approval is already settled, so a late "allow" gets a normal result that says it was not
    // delivered, and it changes nothing.
    EXPECT_EQ(send("r2", "approval.resolve", {{"id", approval}, {"decision", "allow"}})["result"]["delivered"], false);
}

// The model's file tools ask before they write into git's own files, under the default
// posture too: a denied write of ".git/commondir", or a patch that adds one, leaves nothing.
TEST_F(WorkerRuns, WritingIntoGitsOwnFilesAsksUnderTheDefaultPosture) {
    // Gives the workspace a .git folder, so that both writes aim into an existing one.
    workspace.write(".git/HEAD", "ref: refs/heads/main\n");
    const std::string store = (workspace.path() / "store").string();
    // Two ways to the same file: a direct write, and a patch from /dev/null whose hunk adds a
    // single line. Both tools have to ask.
    const std::vector<std::string> answers = {
        tool_call("write_file", {{"path", ".git/commondir"}, {"content", store + "\n"}}),
        tool_call("apply_unified_diff",
                  {{"diff", "--- /dev/null\n+++ b/.git/commondir\n@@ -0,0 +1 @@\n+" + store + "\n"}}),
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        fake.enqueue(FakeAnswer::json(200, answers[i]));
        // Neither a posture nor interactiveApproval is sent, so the worker's defaults apply. The
        // next check shows that this means "accept_edits", under which the request must still
        // appear.
        const json reply = send("s" + std::to_string(i), "task.submit", {{"text", "set up git"}});
        const std::string run = reply["result"]["run"]["id"];
        EXPECT_EQ(reply["result"]["run"]["posture"], "accept_edits");
        // The run id is part of the match because the first round's approval request is still in
        // `seen`. `find_or_read` with the type alone would return that old one in the second
        // round.
        const json asked = read_until(
            [&](const json& line) { return line.value("type", "") == "approval.requested" && line.value("run", "") == run; },
            std::chrono::seconds(30), "approval of " + run);
        const json& approval = asked["payload"]["approval"];
        EXPECT_NE(approval.dump().find(".git/commondir"), std::string::npos) << approval.dump();
        // The run stays at the approval until it is answered, so without this denial it would not
        // reach "completed".
        send("d" + std::to_string(i), "approval.resolve", {{"operation", approval["id"]}, {"decision", "deny"}});
        run_state(run, "completed");
        EXPECT_FALSE(std::filesystem::exists(workspace.path() / ".git/commondir")) << i;
    }
}

TEST_F(WorkerRuns, CancellingARunThatWaitsForApprovalEndsTheWaitAtOnce) {
    fake.enqueue(FakeAnswer::json(200, write_file_call("b.txt")));
    const std::string run =
        send("s1", "task.submit", {{"text", "write b.txt"}, {"posture", "ask"}})["result"]["run"]["id"];
    find_or_read([](const json& line) { return line.value("type", "") == "approval.requested"; });
    // Without `ifQueued` a started run can be cancelled too, here one that is waiting for the
    // client.
    EXPECT_EQ(send("c", "task.cancel", {{"run", run}})["result"], json({{"requested", true}}));
    const json answered = find_or_read([](const json& line) { return line.value("type", "") == "approval.resolved"; });
    // The open request is closed as a denial, so a client that shows the question learns that it
    // is settled, and the write is not carried out.
    EXPECT_EQ(answered["payload"]["approval"]["decision"], "deny");
    EXPECT_EQ(run_state(run, "cancelled")["payload"]["error"], "Execution was cancelled");
    EXPECT_FALSE(std::filesystem::exists(workspace.path() / "b.txt"));
}

TEST_F(WorkerRuns, AnOlderShapeSubmissionGetsProgressLinesAndOneFinalReply) {
    // Written as a raw line, so that the request holds just an id, a method and its parameters.
    ASSERT_TRUE(session->write_line(R"({"id":"o1","method":"task.submit","params":{"text":"hi"}})"));
    const json final_reply = read_until([](const json& line) { return line.value("type", "") == "result"; });
    EXPECT_EQ(final_reply["id"], "o1");
    EXPECT_EQ(final_reply["result"]["outcome"], "completed");
    EXPECT_EQ(final_reply["result"]["response"], "Done.");
    bool progress = false;
    for (const auto& line : seen) {
        // In this older exchange the client knows neither run states nor responses of the newer
        // kind, so none may appear, not even between the progress lines.
        EXPECT_NE(line.value("type", ""), "run.state");
        EXPECT_NE(line.value("kind", ""), "response");
        if (line.value("type", "") == "progress") {
            progress = true;
            // Progress lines stand outside the event numbering, so they carry no number.
            EXPECT_FALSE(line.contains("seq"));
        }
    }
    EXPECT_TRUE(progress);
    // Both shapes create the same kind of run: a lookup in the newer shape finds it under the
    // older request's id.
    const json found = send("l", "task.lookup", {{"request", "o1"}});
    EXPECT_EQ(found["result"]["run"]["state"], "completed");
}

TEST_F(WorkerRuns, DeferralHoldsQueuedRunsUntilResumed) {
    // No turn is active, so the boundary is "before_turn". A deferral during a turn gives
    // "between_rounds", as a later test shows.
    EXPECT_EQ(send("d0", "task.defer", json::object())["result"],
              json({{"enabled", true}, {"deferred", true}, {"queued", 0}, {"boundary", "before_turn"}}));
    const std::string run = send("s1", "task.submit", {{"text", "hi"}, {"interactiveApproval", false}})["result"]["run"]["id"];
    // The status reply comes after the submission was handled, which makes the two checks below
    // meaningful: the run is accepted and counted, yet it has not started and nothing was sent.
    EXPECT_EQ(send("q", "task.deferStatus", json::object())["result"]["queued"], 1);
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_EQ(index_of(run, "running"), -1);
    // The reply still counts the waiting run: resuming lifts the hold, and the run starts after
    // that.
    EXPECT_EQ(send("r", "task.resume", json::object())["result"],
              json({{"enabled", true}, {"deferred", false}, {"queued", 1}}));
    run_state(run, "completed");
}

TEST_F(WorkerRuns, AttachedTextReachesTheModelAndCredentialFilesNeverDo) {
    workspace.write("notes.txt", "alpha-att\n");
    home.write(".ssh/id_ed25519", "secret-key-material\n");
    home.write("project/.env", "TOKEN=env-secret\n");
    const std::string notes = (workspace.path() / "notes.txt").string();
    const std::string key = (home.path() / ".ssh/id_ed25519").string();
    const std::string env = (home.path() / "project/.env").string();
    const json reply = send("s1", "task.submit",
                            {{"text", "read these"}, {"interactiveApproval", false},
                             {"attachments", json::array({notes, json{{"path", key}}, env})}});
    const json& run = reply["result"]["run"];
    EXPECT_EQ(run["text"], "read these");
    EXPECT_EQ(run["attachments"], json::array({notes, key, env}));
    run_state(run["id"], "completed");
    const std::string sent = bodies();
    // The readable file proves that attachments reach the provider at all; without it, the missing
    // secrets below would show nothing.
    EXPECT_NE(sent.find("Attached file: " + notes), std::string::npos) << sent;
    EXPECT_NE(sent.find("alpha-att"), std::string::npos);
    EXPECT_EQ(sent.find("secret-key-material"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("env-secret"), std::string::npos) << sent;
    // The key file is still named, with a note that it is not included, so the model can tell that
    // an attachment was left out.
    EXPECT_NE(sent.find("Attached file: " + key + " (not included"), std::string::npos) << sent;
}

// A secret in the engine's environment under a short password name never reaches a command
// the model runs, in the sandbox or outside it, and so never reaches the provider.
class WorkerRunsWithAPasswordInTheEnvironment : public WorkerRuns {
protected:
    // Replaces the base fixture's setup without calling it, because the extra variables have to be
    // there when the worker starts. The default answer is therefore set again here.
    void SetUp() override {
        fake.set_default(FakeAnswer::json(200, text_chat_answer("Done.")));
        launch({"--endpoint", fake.url("/v1"), "--wire", "chat"},
               {{"PROBE_ENV_PASS", "hunter2-Probe-Pa55word"},
                {"PROBE_ENV_PWD", "Second-Probe-Pa55word"},
                {"PROBE_ENV_PLAIN", "plain-probe-value"}});
    }
};

TEST_F(WorkerRunsWithAPasswordInTheEnvironment, NeitherTheCommandNorTheProviderSeesIt) {
    for (const std::string posture : {"auto-review", "full-access"}) {
        // The second posture runs on the same worker, so the count has to be taken anew for each
        // round.
        const auto before = fake.request_count();
        fake.enqueue(FakeAnswer::json(200, tool_call("run_command", {{"command", "env"}})));
        const std::string run =
            send("s-" + posture, "task.submit", {{"text", "show the environment"}, {"posture", posture}})["result"]["run"]["id"];
        run_state(run, "completed");
        // Two requests at least: the one answered with the command, and the one that carries the
        // command's output back. Without the second, the searches for the secrets would pass on
        // text that never held the output.
        ASSERT_GE(fake.request_count(), before + 2) << posture;
        const std::string sent = bodies();
        // Outside the sandbox the command keeps the engine's other variables; inside it only
        // those a build needs, with its own temporary folder.
        if (posture == "full-access") {
            EXPECT_NE(sent.find("PROBE_ENV_PLAIN=plain-probe-value"), std::string::npos) << posture << ": env ran\n" << sent;
        } else {
            EXPECT_NE(sent.find("TMPDIR=/tmp"), std::string::npos) << posture << ": env ran\n" << sent;
        }
        // `bodies` covers the requests of both rounds, so the second round checks the first one's
        // output again.
        EXPECT_EQ(sent.find("hunter2-Probe-Pa55word"), std::string::npos) << posture;
        EXPECT_EQ(sent.find("Second-Probe-Pa55word"), std::string::npos) << posture;
        // Not even the variable's name may show, so the variable has to be taken out and not just
        // emptied or masked.
        EXPECT_EQ(sent.find("PROBE_ENV_PASS"), std::string::npos) << posture;
    }
}

TEST_F(WorkerRuns, ContinuingARunNeedsItsRevisionAndCarriesItsText) {
    const std::string first = send("s1", "task.submit", {{"text", "first task"}, {"interactiveApproval", false}})["result"]["run"]["id"];
    const json done = run_state(first, "completed")["payload"];
    // The finished run stands at revision 3 (queued, running, completed), so an offer made at
    // revision 1 is out of date and is refused.
    const json stale = send("s2", "task.submit", {{"text", "again"}, {"continueFrom", {{"run", first}, {"revision", 1}}}});
    EXPECT_EQ(stale["error"]["code"], "RUN_CHANGED");
    EXPECT_EQ(stale["error"]["message"], "That run changed since it was offered. Review it and continue again.");
    const json from{{"run", first}, {"revision", done["revision"]}};
    const json reply = send("s3", "task.submit", {{"text", "go on"}, {"interactiveApproval", false}, {"continueFrom", from}});
    // The new run's record keeps the reference it was started from, unchanged.
    EXPECT_EQ(reply["result"]["run"]["continueFrom"], from);
    run_state(reply["result"]["run"]["id"], "completed");
    // The earlier instruction is added below the new one. The doubled backslashes match the
    // escaped line breaks in the JSON text that `bodies` returns.
    EXPECT_NE(bodies().find("go on\\n\\nOriginal instruction:\\nfirst task"), std::string::npos) << bodies();
    const json unknown = send("s4", "task.submit", {{"text", "plain"}, {"interactiveApproval", false},
                                                    {"continueFrom", {{"run", "run_0_0"}, {"revision", 9}}}});
    // An unknown run is no reason to refuse, unlike a known one with the wrong revision: the
    // instruction is accepted.
    EXPECT_EQ(unknown["result"]["accepted"], true);
}

TEST_F(WorkerRuns, ARunNamingAConversationSwitchesToIt) {
    const json reply = send("s1", "task.submit", {{"text", "hi"}, {"interactiveApproval", false}, {"conversation", "c9"}});
    EXPECT_EQ(reply["result"]["run"]["conversation"], "c9");
    EXPECT_EQ(run_state(reply["result"]["run"]["id"], "completed")["payload"]["conversation"], "c9");
}

TEST_F(WorkerRuns, DeferringDuringATurnInterruptsItBetweenRounds) {
    workspace.write("notes.txt", "some notes\n");
    fake.enqueue(held_text_answer("Held."));
    // Releasing the held answer drops its connection; the retry gets the tool call.
    fake.enqueue(FakeAnswer::json(200, tool_call("read_file", {{"path", "notes.txt"}})));
    const std::string s1 =
        send("s1", "task.submit", {{"text", "read notes"}, {"interactiveApproval", false}})["result"]["run"]["id"];
    // The deferral must arrive during the turn. Before the request is out, the answer could be
    // "before_turn".
    ASSERT_TRUE(wait_for_requests(fake, 1));
    EXPECT_EQ(send("d", "task.defer", json::object())["result"]["boundary"], "between_rounds");
    fake.release();
    // The turn does not stop in the middle of an answer: it takes the tool call and ends before
    // asking the model again.
    const json ended = run_state(s1, "interrupted")["payload"];
    EXPECT_EQ(ended["deferred"], true);
    EXPECT_EQ(ended["response"], "Turn deferred between tool rounds.");
    EXPECT_FALSE(ended.contains("approval"));

    const std::string s2 =
        send("s2", "task.submit", {{"text", "later"}, {"interactiveApproval", false}})["result"]["run"]["id"];
    // Read after the second submission and compared after the status reply, so a request sent for
    // the held run in between would show.
    const std::size_t asked = fake.request_count();
    // The deferral outlasts the turn it interrupted: new runs keep waiting until task.resume.
    EXPECT_EQ(send("q", "task.deferStatus", json::object())["result"],
              json({{"enabled", true}, {"deferred", true}, {"queued", 1}}));
    EXPECT_EQ(index_of(s2, "running"), -1);
    EXPECT_EQ(fake.request_count(), asked);
    send("r", "task.resume", json::object());
    EXPECT_EQ(run_state(s2, "completed")["payload"]["response"], "Done.");
}

// ---------------------------------------------------------------- a server off loopback

// 127.0.0.2 is this machine to the system, but not loopback by the name rule that decides
// where a key may go in clear text: a server there stands for one on the network.
class WorkerOnAServerOffLoopback : public WorkerSession {
protected:
    // Held by pointer because creating the server can fail. That has to happen inside `SetUp`,
    // where the exception can be caught, and not while the fixture is constructed.
    std::unique_ptr<FakeProviderServer> remote;

    void SetUp() override {
        try {
            remote = std::make_unique<FakeProviderServer>("127.0.0.2");
        } catch (const std::exception&) {
            // Some systems give the loopback interface only 127.0.0.1. Skipping in `SetUp` leaves
            // out the test body too, so `remote` is never used while null.
            GTEST_SKIP() << "cannot bind 127.0.0.2 on this machine";
        }
        remote->set_default(FakeAnswer::json(200, text_chat_answer("Remote answer.")));
    }

    // The finished run of one instruction on a worker started with `key` as its only key.
    json finished_run(const std::optional<std::string>& key) {
        // The worker is started here and not in `SetUp`, because the key has to be in its
        // environment from the start and differs between the tests.
        launch({"--endpoint", remote->url("/v1"), "--wire", "chat"}, {{"OPENAI_API_KEY", key}});
        // A fatal check inside `launch` returns only from `launch`, so the failure has to be
        // looked for here. The null result then stops the caller at its own first check.
        if (HasFatalFailure()) return nullptr;
        const json reply =
            send("s1", "task.submit", {{"text", "hello"}, {"interactiveApproval", false}});
        const std::string run = reply["result"]["run"].value("id", "");
        EXPECT_FALSE(run.empty()) << reply;
        const json ended = read_until([&](const json& line) {
            const std::string state =
                line.value("type", "") == "run.state" ? line["payload"].value("state", "") : "";
            // "failed" ends the wait as well, since one of the tests expects exactly that; the
            // caller checks which of the two it got.
            return line["payload"].value("id", "") == run &&
                   (state == "completed" || state == "failed");
        });
        // Null is passed on as it is, so the caller reports a run that never ended instead of
        // reading fields from nothing.
        return ended.is_null() ? ended : ended["payload"];
    }
};

TEST_F(WorkerOnAServerOffLoopback, WithoutAKeyTheTurnRunsKeyless) {
    const json ended = finished_run(std::nullopt);
    ASSERT_FALSE(ended.is_null());
    EXPECT_EQ(ended.value("state", ""), "completed") << ended;
    EXPECT_EQ(ended.value("response", ""), "Remote answer.");
    ASSERT_EQ(remote->request_count(), 1u);
    // The header must be absent altogether; an empty Authorization header would fail this check.
    EXPECT_FALSE(remote->requests()[0].header("Authorization").has_value());
}

TEST_F(WorkerOnAServerOffLoopback, WithAKeyTheRunIsRefusedBeforeSendingAsTheProgramsOwnRefusal) {
    const json ended = finished_run("sk-secret-off-loopback");
    ASSERT_FALSE(ended.is_null());
    EXPECT_EQ(ended.value("state", ""), "failed") << ended;
    const std::string error = ended.value("error", "");
    EXPECT_NE(
        error.find(
            "[cleartext_key_refused] Refusing to transmit API key for 'openai' over non-loopback "
            "cleartext HTTP; use HTTPS."),
        std::string::npos)
        << error;
    // The error also has to name the two ways out: an https endpoint, or running without a key.
    EXPECT_NE(error.find("https endpoint"), std::string::npos) << error;
    EXPECT_NE(error.find("without a key"), std::string::npos) << error;
    // The fallback is true, so a record without this field fails the check instead of passing
    // unnoticed.
    EXPECT_EQ(ended.value("unsentAuthRejected", true), false);
    // Collects each line read in the session, because the key could also leak through an activity
    // or a reply and not only through the run's error.
    std::string everything;
    for (const auto& line : seen) everything += line.dump() + "\n";
    // Not retried either: the same request would be refused again.
    for (const std::string absent : {"HTTP 400", "http_400", "sk-secret-off-loopback", "(attempt 2)"}) {
        // The HTTP 400 forms would make the refusal look like the server's answer, and "(attempt
        // 2)" would show a retry.
        EXPECT_EQ(everything.find(absent), std::string::npos) << absent << "\n" << everything;
    }
    // Proof on the server's side that the refusal comes before sending: no request arrived, with
    // or without the key.
    EXPECT_EQ(remote->request_count(), 0u);
}

} // namespace
