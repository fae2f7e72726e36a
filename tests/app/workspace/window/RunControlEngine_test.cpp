// ctest-labels: s18
// Run control of a workspace window's core against the built engine in worker mode, with the
// loopback fake provider holding replies or scripting tool calls: Stop, Force Stop of a worker
// whose command runs on, approvals, the queue, checkpoint restore and closing.
#if defined(VAVEVIV_ENGINE_PATH) && defined(VAVEVIV_FAKE_PROVIDER)

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"
#include "VavevivCodeCore/engine/WorkerProcessTree.hpp"
#include "VavevivCodeCore/workspace/window/ClosingGate.hpp"
#include "engine/EngineFixture.hpp"
#include "engine/ForwardingClient.hpp"
#include "support/fake_provider_server.hpp"
#include "workspace/window/RunControlTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using vaveviv::core::Completion;
using vaveviv::core::errorMessage;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::core::RequestResult;
using vaveviv::core::RuntimeClient;
using vaveviv::core::RuntimeFailure;
using vaveviv::core::RuntimeWorkspaceClient;
using vaveviv::core::SettingsStore;
using vaveviv::core::WorkspaceClient;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::FakeApprovalReview;
using vaveviv::testing::FakeQueueEditor;
using vaveviv::testing::FakeQueueList;
using vaveviv::testing::FakeWindowView;
using vaveviv::testing::TempFolder;

using vaveviv::testing::chatAnswer;

// Builds a chat completion body whose single choice asks for one tool call. The arguments go in as
// dumped JSON text, not as a nested object, because the chat completions format carries them as a
// string. The id is fixed, so one reply can hold only one call.
std::string toolCall(const std::string& tool, const Json& arguments) {
    const Json call{{"id", "call_1"},
                    {"type", "function"},
                    {"function", {{"name", tool}, {"arguments", arguments.dump()}}}};
    return Json{
        {"choices",
         Json::array({Json{
             {"index", 0},
             {"message",
              {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}},
             {"finish_reason", "tool_calls"}}})}}
        .dump();
}

// The program's binding, noting every request with its parameters on the way out.
class TracingClient final : public vaveviv::testing::ForwardingClient {
public:
    using ForwardingClient::ForwardingClient;
    // Everything sent, oldest first, with shutdown among the requests, so a test can check order
    // as well as counts. Tests clear it to drop the traffic of an earlier stage.
    std::vector<std::pair<std::string, Json>> sent;

    // Copies in sending order: size() tells how often a method was sent, and back() is the latest
    // one.
    std::vector<Json> paramsOf(const std::string& method) const {
        std::vector<Json> out;
        for (const auto& [m, p] : sent)
            if (m == method) out.push_back(p);
        return out;
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& entry : sent) out.push_back(entry.first);
        return out;
    }
    void start(const std::string& folder) override { inner().start(folder); }
    void shutdown() override {
        // Shutdown does not pass through sending(), so it is noted by hand, before the forward, to
        // keep its place in the order.
        sent.emplace_back("shutdown", Json::object());
        inner().shutdown();
    }
    bool forceStopWorker() override { return inner().forceStopWorker(); }

protected:
    // Handing the completion back untouched leaves the reply's path to its caller as it was; only
    // the request is noted.
    Completion sending(const std::string& method, const Json& params, const std::string&,
                       Completion completion) override {
        sent.emplace_back(method, params);
        return completion;
    }
};

using vaveviv::testing::processEnded;

// A descendant of `root` running `command`, from /proc.
std::optional<pid_t> descendantRunning(pid_t root, const std::string& command) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Only all-digit names under /proc are processes; this also keeps std::stol from meeting a
        // name it would throw on.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        auto comm = vaveviv::testing::readFile("/proc/" + name + "/comm");
        // The kernel ends comm with a newline, and "sleep\n" would not equal "sleep".
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm != command) continue;
        // Climbs from the candidate through its parents until one is root. With root 100, a shell
        // 120 under it and sleep 130 under that: 130 has parent 120, 120 has parent 100, so 130 is
        // returned. The climb gives up at pid 1 or when a process's links cannot be read, and the
        // search goes on with the next candidate.
        for (pid_t at = pid; at > 1;) {
            const auto links = vaveviv::core::processLinks(at);
            if (!links) break;
            if (links->parent == root) return pid;
            at = links->parent;
        }
    }
    // Finding nothing may only mean that the command has not started yet, so callers poll.
    return std::nullopt;
}

// A window model joined to a real engine process, with fakes for the view, the panels and the
// provider. Members are destroyed in reverse order, so the fixture's hold on the model goes before
// the view, queue and main queue whose addresses the model was given.
struct RunControlEngine : ::testing::Test {
    FakeProviderServer fake;
    TempFolder temp;
    MainQueue main;
    SettingsStore defaults{temp / "config"};
    FakeWindowView view;
    FakeQueueList queue;
    // One entry for each engine client made, the first in SetUp and another at a reconnect; the
    // last is the current one.
    std::vector<std::shared_ptr<TracingClient>> clients;
    std::vector<std::shared_ptr<FakeApprovalReview>> reviews;
    std::vector<std::shared_ptr<FakeQueueEditor>> editors;
    std::shared_ptr<WorkspaceWindowModel> model;
    // Counts onClosed calls, so that closing twice would show as 2.
    int closed = 0;

    // While set, the provider holds every reply until released.
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    // Read by the provider's request callback and changed by the test, so both sides touch it only
    // under holdMutex.
    bool holding = false;

    std::shared_ptr<TracingClient> newClient() {
        auto client = std::make_shared<TracingClient>(
            vaveviv::testing::makeEngineClient(temp, main, defaults, fake.url("/v1")));
        clients.push_back(client);
        return client;
    }
    // The newest client. After a reconnect this is a different one, so anything needed from the
    // old worker, such as its pid, must be read before.
    TracingClient& client() { return *clients.back(); }
    std::string workspace() const { return temp / "workspace"; }

    // Sets the panels before starting the worker, so that the model has them by the time the
    // engine speaks. Ends only once the model says Connected, which lets each test send requests
    // straight away.
    void SetUp() override {
        fake.set_default(FakeAnswer::json(200, chatAnswer("Done.")));
        // Blocks a request inside the provider while holding is set. The predicate is tested
        // first, so without a hold the callback passes straight through, and a spurious wakeup
        // goes back to waiting.
        fake.on_request([this](const auto&) {
            std::unique_lock lock(holdMutex);
            holdChanged.wait(lock, [this] { return !holding; });
        });
        auto first = newClient();
        WorkspaceWindowModel::Collaborators c;
        c.main = &main;
        c.view = &view;
        model = WorkspaceWindowModel::create(workspace(), first, std::move(c));
        vaveviv::core::RunControlPanels panels;
        panels.queue = &queue;
        // Reconnecting gets its client here, so the new one is traced too and becomes client().
        panels.makeClient = [this] { return newClient(); };
        panels.makeApprovalReview = [this](const vaveviv::core::ApprovalRequest& request,
                                           vaveviv::core::ApprovalReview::Decide decide,
                                           std::function<void()> didClose) {
            // The fake keeps the request and both callbacks and is also kept in reviews, so a test
            // can look at it after the model lets go of it.
            auto review = std::make_shared<FakeApprovalReview>();
            review->shown = request;
            review->decide = std::move(decide);
            review->didClose = std::move(didClose);
            reviews.push_back(review);
            return review;
        };
        panels.makeQueueEditor = [this](const std::string& text, std::int64_t limit,
                                        vaveviv::core::QueuedInstructionEditor::Save save) {
            auto editor = std::make_shared<FakeQueueEditor>();
            editor->text = text;
            editor->limit = limit;
            editor->save = std::move(save);
            editors.push_back(editor);
            return editor;
        };
        panels.onClosed = [this] { ++closed; };
        model->runControl().setPanels(std::move(panels));
        first->start(workspace());
        ASSERT_TRUE(main.runUntil([&] { return model->connection() == "Connected"; }, 30s))
            << model->connection();
    }
    void TearDown() override {
        // Comes first: a request callback still waiting on the hold would otherwise never return.
        release();
        // Goes over all clients, since a reconnect leaves two. One that is already closed is not
        // failed again, but its process is still waited for, so that no worker outlives its test.
        for (auto& c : clients) {
            if (!c->closed()) c->fail("Test over.");
            main.runUntil([&] { return !c->processRunning(); }, 10s);
        }
    }
    // Needs no notify: raising the flag lets no waiter go on.
    void hold() {
        std::lock_guard lock(holdMutex);
        holding = true;
    }
    void release() {
        {
            std::lock_guard lock(holdMutex);
            holding = false;
        }
        // Wakes all waiters, as more than one request may be held at the same time.
        holdChanged.notify_all();
    }
    // Makes an asynchronous request look synchronous by running the main queue until the reply
    // arrives. It goes to the client directly, past the model, yet is still noted in sent, so it
    // counts in paramsOf(). After 30 seconds without a reply the caller gets a "no answer" failure
    // instead of an empty optional.
    RequestResult call(const std::string& method, Json params = Json::object()) {
        std::optional<RequestResult> result;
        client().request(method, std::move(params), vaveviv::core::makeUuid(),
                         [&](RequestResult r) { result = std::move(r); });
        main.runUntil([&] { return result.has_value(); }, 30s);
        return result.value_or(std::unexpected(RuntimeFailure{"no answer", false, {}}));
    }
    std::string submit(const std::string& text) {
        auto reply = call("task.submit", {{"text", text}});
        // The message is built only when the check fails, so error() is not read on a reply that
        // succeeded.
        EXPECT_TRUE(reply) << errorMessage(reply.error());
        // A refused submit gives an empty id and a non-fatal failure; the test goes on and its
        // later waits on that id fail.
        return reply ? (*reply)["run"].value("id", "") : std::string();
    }
    // Reads the state from the model's transcript and not from the engine, so waiting on it also
    // proves that the window was told. A run the model does not know gives an empty string.
    std::string stateOf(const std::string& run) const {
        for (const auto& record : model->transcript().runs())
            if (record.value("id", "") == run) return record.value("state", "");
        return {};
    }
    bool waitForState(const std::string& run, const std::string& state) {
        return main.runUntil([&] { return stateOf(run) == state; }, 30s);
    }
    bool waitForProviderRequests(std::size_t count) {
        // At least, not exactly: more requests may have arrived between two looks.
        return main.runUntil([&] { return fake.request_count() >= count; }, 30s);
    }
};

TEST_F(RunControlEngine, StopDuringAHeldReplyCancelsOnceAndEndsTheStop) {
    // Holding before the submit keeps the run from finishing by itself before Stop is pressed.
    hold();
    const auto run = submit("hello");
    ASSERT_TRUE(waitForProviderRequests(1));
    ASSERT_TRUE(main.runUntil([&] { return model->hasWork(); }, 10s));
    model->runControl().stop();
    // A second press while the first cancel is unanswered must neither send another cancel nor
    // turn into a Force Stop.
    model->runControl().stop();
    const auto cancels = client().paramsOf("task.cancelAll");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0], Json::object());
    // Stop speaks for the whole window, so no cancel naming a single run may go out beside it.
    EXPECT_TRUE(client().paramsOf("task.cancel").empty());
    ASSERT_TRUE(waitForState(run, "cancelled")) << stateOf(run);
    // The stop ends separately from the run's state, and only then does the button go back to a
    // plain Stop.
    ASSERT_TRUE(main.runUntil([&] { return !model->runControl().cancelRequested(); }, 10s));
    EXPECT_EQ(model->runControl().stopTitle(), "Stop");
    EXPECT_FALSE(model->runControl().forceAvailable());
}

TEST_F(RunControlEngine, ForceStopKillsAFrozenWorkerAndItsCommandThenReconnects) {
    // Full access lets the command start without an approval that nobody here would answer.
    ASSERT_TRUE(call("posture.set", {{"posture", "full-access"}}));
    fake.enqueue(FakeAnswer::json(200, toolCall("run_command", {{"command", "sleep 300"}})));
    submit("run the long command");
    // Taken now, because the process is later killed and client() then means another one.
    const pid_t worker = *client().runtime().pid();
    std::optional<pid_t> sleeper;
    ASSERT_TRUE(main.runUntil(
        [&] { return (sleeper = descendantRunning(worker, "sleep")).has_value(); }, 30s));

    // SIGSTOP cannot be caught or ignored, so the worker is surely unable to answer the cancel.
    // That leaves the stop hanging until Force Stop is offered.
    ASSERT_EQ(::kill(worker, SIGSTOP), 0);
    model->runControl().stop();
    ASSERT_TRUE(main.runUntil([&] { return model->runControl().forceAvailable(); }, 10s));
    EXPECT_EQ(model->runControl().stopTitle(), "Force Stop");
    EXPECT_TRUE(model->runControl().stopEnabled());

    // The same call as before, now acting as Force Stop because forceAvailable() is true. The
    // notice is checked without running the queue, so it has to be set within the call.
    model->runControl().stop();
    EXPECT_EQ(model->presentation().notice,
              "Force Stop interrupted ZIVI. Existing edits remain; remote effects may be unknown.");
    // Both must end: killing the worker alone could leave the command behind, and sleep 300 would
    // far outlast the 10 seconds allowed here.
    EXPECT_TRUE(main.runUntil([&] { return processEnded(worker) && processEnded(*sleeper); }, 10s));
    EXPECT_TRUE(main.runUntil([&] { return model->stopped(); }, 10s));

    model->runControl().reconnect();
    // The new client is made during reconnect() itself, so it is there before the queue runs; from
    // here client() is the second one.
    ASSERT_EQ(clients.size(), 2u);
    ASSERT_TRUE(main.runUntil([&] { return model->connection() == "Connected"; }, 30s))
        << model->connection();
    // A different pid shows that a new process answered, not the old one resumed.
    EXPECT_NE(*client().runtime().pid(), worker);
    // The engine keeps conversations in memory: the new one cannot know the killed one's.
    EXPECT_EQ(model->presentation().notice,
              "Reconnected to a new engine. The earlier conversation could not be restored; your "
              "files are unchanged.");
}

// A command that runs is an activity of its own from its start, so the conversation and the
// walkthrough show it while it runs; Stop ends it as cancelled, not as still running.
TEST_F(RunControlEngine, ARunningCommandIsAnActivityUntilItIsStopped) {
    ASSERT_TRUE(call("posture.set", {{"posture", "full-access"}}));
    fake.enqueue(FakeAnswer::json(200, toolCall("run_command", {{"command", "sleep 300"}})));
    const auto run = submit("run the long command");
    // Searches the transcript afresh on each call and returns a copy, so polling sees updates
    // while a result already taken stays as it was. Only activities of this run are looked at.
    const auto activityOf = [&](const std::string& message) -> std::optional<Json> {
        for (const auto& record : model->transcript().runs()) {
            if (record.value("id", "") != run || !record.contains("activities")) continue;
            for (const auto& activity : record["activities"])
                if (activity.value("message", "") == message) return activity;
        }
        return std::nullopt;
    };
    const pid_t worker = *client().runtime().pid();
    ASSERT_TRUE(main.runUntil([&] { return descendantRunning(worker, "sleep").has_value(); }, 30s));
    // The process can exist before its event has reached the model, so this needs a wait of its
    // own after the one on /proc.
    ASSERT_TRUE(main.runUntil([&] { return activityOf("Running: sleep 300").has_value(); }, 10s))
        << "the command is an activity while it runs";
    const auto running = *activityOf("Running: sleep 300");
    EXPECT_EQ(running.value("status", ""), "started");
    EXPECT_EQ(running["metadata"].value("itemType", ""), "run_command");
    // Makes the rows from the present records before they are read, so the check does not depend
    // on an earlier rebuild.
    model->transcript().rebuildRows();
    const auto& rows = model->transcript().rows();
    EXPECT_TRUE(std::ranges::any_of(rows, [](const auto& row) {
        return row.title.find("Running: sleep 300") != std::string::npos;
    })) << "the conversation's activity line names the command";

    model->runControl().stop();
    ASSERT_TRUE(waitForState(run, "cancelled"));
    // Looks up the same activity by its message and expects its status to go from started to
    // cancelled. The run may show as cancelled before its activity does, hence the second wait.
    ASSERT_TRUE(main.runUntil(
        [&] {
            const auto ended = activityOf("Running: sleep 300");
            return ended && ended->value("status", "") == "cancelled";
        },
        10s))
        << activityOf("Running: sleep 300").value_or(Json()).dump();
}

TEST_F(RunControlEngine, AnApprovalIsAnsweredOnceAndOnlyForTheRequestShown) {
    // Both decisions run against the same engine and workspace, so each pass has to clear what the
    // last one left.
    for (const std::string decision : {"allow", "deny"}) {
        SCOPED_TRACE(decision);
        // The allow pass leaves a.txt behind; without this the deny pass would find it and take
        // the write as done.
        std::filesystem::remove(temp / "workspace/a.txt");
        // In the ask posture the write waits for an answer, which is what brings up the request.
        ASSERT_TRUE(call("posture.set", {{"posture", "ask"}}));
        fake.enqueue(FakeAnswer::json(
            200, toolCall("write_file", {{"path", "a.txt"}, {"content", "written\n"}})));
        const auto run = submit("write a.txt");
        ASSERT_TRUE(main.runUntil([&] { return model->approvals().current().has_value(); }, 30s));
        // A copy, since the operation id is still needed after the decision has been made.
        const auto request = *model->approvals().current();
        EXPECT_EQ(request.run, run);
        EXPECT_EQ(model->approvals().banner().text, "write_file\na.txt");
        // The scope is the file the write touches, not the workspace.
        EXPECT_EQ(std::filesystem::weakly_canonical(request.scope),
                  std::filesystem::weakly_canonical(std::filesystem::path(workspace()) / "a.txt"));
        if (decision == "allow") {
            model->approvals().allowOnce();
            // The repeat must be swallowed: the check below allows one approval.resolve for this
            // pass.
            model->approvals().allowOnce();
        } else {
            model->approvals().deny();
        }
        const auto resolves = client().paramsOf("approval.resolve");
        ASSERT_EQ(resolves.size(), 1u);
        // The answer names both run and operation, which ties it to the request shown and not to
        // whatever is pending when it arrives.
        EXPECT_EQ(resolves[0],
                  (Json{{"decision", decision}, {"operation", request.operation}, {"run", run}}));
        // Checked before the main queue runs again, while the decision is still on its way.
        EXPECT_TRUE(model->approvals().deciding());
        ASSERT_TRUE(main.runUntil(
            [&] {
                const auto state = stateOf(run);
                // Either end will do here, as the run's final state is not the point; the file on
                // disk tells whether the decision was obeyed.
                return state == "completed" || state == "failed";
            },
            30s))
            << stateOf(run);
        EXPECT_EQ(std::filesystem::exists(temp / "workspace/a.txt"), decision == "allow");
        // Without this the deny pass would count the allow pass's resolve as well and find two.
        client().sent.clear();
    }
}

TEST_F(RunControlEngine, QueuedInstructionsAreListedEditedAgainstTheirRevisionAndRemoved) {
    // The first run stays at the provider, which keeps the next two in the queue for as long as
    // the test works on them.
    hold();
    const auto first = submit("first instruction");
    ASSERT_TRUE(waitForProviderRequests(1));
    const auto second = submit("second instruction");
    const auto third = submit("third instruction");
    ASSERT_TRUE(
        main.runUntil([&] { return model->instructionQueue().instructions().size() == 2; }, 10s));
    const auto listed = model->instructionQueue().instructions();
    EXPECT_EQ(listed[0].id, second);
    EXPECT_EQ(listed[1].id, third);
    model->instructionQueue().update();
    EXPECT_EQ(queue.ids(), (std::vector<std::string>{second, third}));
    EXPECT_TRUE(queue.editing && queue.removing && queue.enabled);

    // Edit the second as read (revision 1).
    model->instructionQueue().edit(listed[0]);
    // The editor opens only after the instruction has been read from the engine, so it is not
    // there when edit() returns.
    ASSERT_TRUE(main.runUntil([&] { return editors.size() == 1; }, 10s));
    EXPECT_EQ(client().paramsOf("history.read").back(), (Json{{"run", second}}));
    ASSERT_TRUE(editors[0]->pressSave("second, edited"));
    // Waiting for either outcome lets a refusal fail at once with its own text instead of running
    // into the time limit.
    ASSERT_TRUE(main.runUntil([&] { return editors[0]->saved || editors[0]->shownError; }, 10s));
    ASSERT_TRUE(editors[0]->saved) << editors[0]->shownError.value_or("");
    EXPECT_EQ(client().paramsOf("task.edit").back(),
              (Json{{"revision", 1}, {"run", second}, {"text", "second, edited"}}));
    EXPECT_EQ(model->instructionQueue().instructions()[0].text, "second, edited");

    // Open it again, then change it behind the window's back: saving meets the engine's guard.
    model->instructionQueue().edit(model->instructionQueue().instructions()[0]);
    ASSERT_TRUE(main.runUntil([&] { return editors.size() == 2; }, 10s));
    // The first save took the instruction from revision 1 to 2, and the second editor read it at
    // 2. This edit goes past the model with revision 2 and is accepted, so the editor's own save
    // now rests on an outdated revision.
    ASSERT_TRUE(
        call("task.edit", {{"run", second}, {"text", "changed elsewhere"}, {"revision", 2}}));
    std::optional<std::string> shown;
    // Calls the save callback directly, to get the outcome itself and turn its error into the text
    // a user would see.
    editors[1]->save("my edit", [&](vaveviv::core::QueuedInstructionEditor::Outcome outcome) {
        shown = outcome ? std::string("saved")
                        : vaveviv::core::QueuedInstructionEditor::failureText(outcome.error());
    });
    ASSERT_TRUE(main.runUntil([&] { return shown.has_value(); }, 10s));
    EXPECT_EQ(shown, "This instruction changed since you read it. Your edit is preserved here.");

    // Remove the third: it ends cancelled and never reaches the provider.
    model->instructionQueue().remove(model->instructionQueue().instructions()[1]);
    // Removing again while the first removal is unanswered must not send a second cancel.
    model->instructionQueue().remove(model->instructionQueue().instructions()[1]);
    const auto removals = client().paramsOf("task.cancel");
    ASSERT_EQ(removals.size(), 1u);
    // With ifQueued the request is for an instruction still in the queue, unlike Stop, which sends
    // task.cancelAll.
    EXPECT_EQ(removals[0], (Json{{"ifQueued", true}, {"run", third}}));
    ASSERT_TRUE(waitForState(third, "cancelled")) << stateOf(third);
    ASSERT_TRUE(main.runUntil([&] { return model->instructionQueue().removing().empty(); }, 10s));

    // Lets the first run finish, after which the second gets its turn. Both are awaited so that
    // the requests checked below cover the whole queue.
    release();
    ASSERT_TRUE(waitForState(first, "completed")) << stateOf(first);
    ASSERT_TRUE(waitForState(second, "completed")) << stateOf(second);
    for (const auto& request : fake.requests())
        EXPECT_EQ(request.body.find("third instruction"), std::string::npos);
}

// Starts each test with a finished run that created a.txt, an open checkpoint browser, and the id
// and preview token of a checkpoint that concerns that file.
struct CheckpointRestoreEngine : RunControlEngine {
    std::shared_ptr<vaveviv::testing::FakeCheckpointBrowser> browser;
    std::string checkpoint; // the one before the run that wrote a.txt
    // Comes from the preview of that same checkpoint; a restore sends the two together.
    std::string token;

    void SetUp() override {
        RunControlEngine::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the setup would go on with a model that never connected.
        if (HasFatalFailure()) return;
        // Changes the panels already set by the base fixture in place, so the others stay as they
        // are.
        model->runControl().panels().makeCheckpointWindow =
            [this](vaveviv::core::CheckpointWindow::Services services,
                   const std::optional<std::string>& selected) {
                browser = std::make_shared<vaveviv::testing::FakeCheckpointBrowser>();
                browser->services = std::move(services);
                browser->selected = selected;
                return browser;
            };
        ASSERT_TRUE(call("posture.set", {{"posture", "full-access"}}));
        fake.enqueue(FakeAnswer::json(
            200, toolCall("write_file", {{"path", "a.txt"}, {"content", "written\n"}})));
        const auto run = submit("write a.txt");
        ASSERT_TRUE(waitForState(run, "completed")) << stateOf(run);
        ASSERT_TRUE(std::filesystem::exists(temp / "workspace/a.txt"));
        // The engine reports the run's end a moment before its turn gate is free; a restore
        // of an unknown checkpoint, refused as such, shows that it is (and changes nothing).
        ASSERT_TRUE(main.runUntil(
            [&] {
                // call() runs the main queue itself, so each look at this condition is a full
                // request and reply.
                const auto probe = call("checkpoint.restore", {{"id", "cp-none"}});
                // Any other refusal, or no answer, means trying again. The type is tested before
                // std::get, which would throw on another kind of error.
                return !probe && std::holds_alternative<RuntimeFailure>(probe.error()) &&
                       std::get<RuntimeFailure>(probe.error()).code == "NOT_FOUND";
            },
            30s));
        // Drops the probes above, which are checkpoint.restore requests too and would spoil the
        // count of one that a test expects.
        client().sent.clear();
        // No checkpoint is selected beforehand. The browser must exist as soon as this returns,
        // which the next line checks.
        model->checkpointRestore().openCheckpoints(std::nullopt);
        ASSERT_TRUE(browser);
        const auto list = browse("checkpoint.list", Json::object());
        ASSERT_TRUE(list) << errorMessage(list.error());
        for (const auto& entry : (*list)["checkpoints"]) {
            const auto preview = browse("checkpoint.preview", {{"id", entry["id"]}});
            ASSERT_TRUE(preview) << errorMessage(preview.error());
            // A preview that does not mention a.txt belongs to some other checkpoint. The loop
            // ends at the first that does, so the token kept is from the last preview made.
            if (preview->dump().find("a.txt") == std::string::npos) continue;
            checkpoint = entry["id"];
            token = (*preview)["token"];
            break;
        }
        ASSERT_FALSE(checkpoint.empty()) << list->dump();
    }
    // A request as the browser sends it, through the window's service.
    RequestResult browse(const std::string& method, Json params) {
        // Works like call(), but through the service handed to the browser, so the window's own
        // path for these requests is tested too.
        std::optional<RequestResult> result;
        browser->services.request(method, std::move(params),
                                  [&](RequestResult r) { result = std::move(r); });
        main.runUntil([&] { return result.has_value(); }, 30s);
        return result.value_or(std::unexpected(RuntimeFailure{"no answer", false, {}}));
    }
    // The result has two layers: an empty optional means no answer within 60 seconds, while a
    // present one holds either success or the error text for the browser.
    std::optional<vaveviv::core::CheckpointRestore::RestoreOutcome> restore(
        const std::string& withToken) {
        std::optional<vaveviv::core::CheckpointRestore::RestoreOutcome> outcome;
        EXPECT_TRUE(browser->services.canRestore());
        browser->services.restore(checkpoint, withToken, [&](auto result) { outcome = result; });
        main.runUntil([&] { return outcome.has_value(); }, 60s);
        return outcome;
    }
};

TEST_F(CheckpointRestoreEngine, AFreshPreviewRestoresConfirmedByTheSnapshot) {
    // Taken before the restore for comparison; it may be empty, and then the test only asks that
    // there is a conversation afterwards.
    const auto conversation = model->conversations().currentConversation();
    const auto outcome = restore(token);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->has_value()) << outcome->error();
    // The file did not exist when the checkpoint was made, so restoring it means deleting the
    // file.
    EXPECT_FALSE(std::filesystem::exists(temp / "workspace/a.txt"));
    EXPECT_FALSE(model->conversations().switchingConversation());
    EXPECT_TRUE(model->conversations().currentConversation());
    if (conversation) {
        EXPECT_EQ(model->conversations().currentConversation(), conversation);
    }
    const auto reply = client().paramsOf("checkpoint.restore");
    // One request in all, since the setup's probes were cleared from the record.
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0], (Json{{"id", checkpoint}, {"token", token}}));
    // The engine's own text when it sends one, else the window's.
    EXPECT_TRUE(model->presentation().notice == "Checkpoint restored." ||
                model->presentation().notice == "Restored in a new conversation.")
        << model->presentation().notice;
    EXPECT_TRUE(client().isReady());
}

TEST_F(CheckpointRestoreEngine, AStaleTokenHandsTheEnginesMessageToTheBrowserAndChangesNothing) {
    // Changing the file after the preview is what makes the token stale.
    vaveviv::testing::writeFile(temp / "workspace/a.txt", "changed since the preview\n");
    const auto outcome = restore(token);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error(),
              "The workspace changed since this checkpoint was previewed. Preview it again before "
              "restoring.");
    // The newer text must survive: a refused restore may neither delete the file nor bring back
    // what the run wrote.
    EXPECT_EQ(vaveviv::testing::readFile(temp / "workspace/a.txt"), "changed since the preview\n");
    EXPECT_FALSE(model->conversations().switchingConversation());
    EXPECT_TRUE(client().isReady());
}

TEST_F(RunControlEngine, ClosingWithWorkAsksThenStopsShutsDownAndClosesOnce) {
    // The held reply keeps the run alive, so that there is still work when the close is decided.
    hold();
    submit("hello");
    ASSERT_TRUE(waitForProviderRequests(1));
    ASSERT_TRUE(main.runUntil([&] { return model->hasWork(); }, 10s));
    const pid_t worker = *client().runtime().pid();
    // The first close asks; the second comes while that question is open and is refused, so two
    // alerts cannot stand at once.
    EXPECT_EQ(model->closingGate().decideClose(), vaveviv::core::ClosingGate::CloseDecision::ask);
    EXPECT_EQ(model->closingGate().decideClose(),
              vaveviv::core::ClosingGate::CloseDecision::refuse);
    model->closingGate().closeAlertAnswered(true);
    EXPECT_EQ(model->closingGate().closingStatus(), "Stopping and flushing workspace…");
    const auto methods = client().methods();
    // Guards the end() - 2 below, which needs at least two entries.
    ASSERT_GE(methods.size(), 2u);
    // The cancel has to go out before the shutdown, and nothing may follow them.
    EXPECT_EQ(std::vector<std::string>(methods.end() - 2, methods.end()),
              (std::vector<std::string>{"task.cancelAll", "shutdown"}));
    // Once closing is under way, a further attempt is refused instead of asking again.
    EXPECT_EQ(model->closingGate().decideClose(),
              vaveviv::core::ClosingGate::CloseDecision::refuse);
    ASSERT_TRUE(main.runUntil([&] { return view.closes > 0; }, 30s));
    // Finishing a second time must change nothing: both the view and onClosed still count 1.
    model->closingGate().finishClosing();
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(main.runUntil([&] { return processEnded(worker); }, 10s));
}

TEST_F(RunControlEngine, ClosingAfterTheWorkerExitedClosesAtOnce) {
    // Ends the connection from the client's side, so the model is stopped before closing is tried.
    client().fail("Disconnected · Connection closed.");
    ASSERT_TRUE(main.runUntil([&] { return model->stopped(); }, 10s));
    // Shutdown would be noted in sent, so an unchanged size shows that a stopped worker is sent
    // nothing more.
    const auto before = client().sent.size();
    EXPECT_EQ(model->closingGate().decideClose(), vaveviv::core::ClosingGate::CloseDecision::close);
    EXPECT_EQ(client().sent.size(), before) << "no shutdown";
}

} // namespace

#endif
