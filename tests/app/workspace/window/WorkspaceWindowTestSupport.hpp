/*
 * Runs a workspace window model with no worker process, screen or real waiting: WindowHarness owns
 * the fakes, passes the model pointers to them and opens it on a simulated queue. What the model
 * asks of the engine goes through the client's request() and waits in `sent` with its completion
 * until the test answers it, its deadline comes or the client fails. Frames go the other way,
 * through the callbacks the model installed, so a test normally calls connect() before it sends
 * events. The other fakes hand out values set by the test and record calls for it to read.
 */
#pragma once
// Fakes for the workspace window model: a client that answers when told, refuses inside
// `request`, and fails as a whole (given a main queue, its requests also keep their deadlines
// on the queue's virtual time: an overdue inspection fails alone, anything else fails the
// client); a screen whose situation the test sets; and recording neighbours.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"
#include "RecordingRequests.hpp"

namespace vaveviv::testing {

using core::Json;

// What an inspection that outlived its deadline fails with: the runtime client's own text.
inline constexpr std::string_view kExpiredAloneText = core::kInspectionExpiredText;

// A request as the workspace client takes it: its id, and the order it came in.
struct WorkspaceRequest {
    std::string method;
    Json params;
    std::string id;
    // Counts up within one client, so a deadline can find its own request again. The id would not
    // do, as shutdown() gives the same one each time.
    std::uint64_t serial = 0;
};

class FakeWorkspaceClient final : public core::WorkspaceClient {
public:
    using Requests = RecordingRequests<WorkspaceRequest>;
    using Sent = Requests::Sent;

    FakeWorkspaceClient() = default;
    // Requests keep their deadlines on `main`, and each is written to `log` ("request <method>")
    // before anything else happens to it.
    FakeWorkspaceClient(core::MainQueue& main, std::vector<std::string>& log)
        : deadlines_(&main), log_(&log) {}

    Callbacks callbacks;
    // Unready and closed are separate states: request() refuses on a closed client but does not
    // look at `ready`, so a request made while unready is recorded like any other.
    bool ready = false;
    bool isClosed = false;
    // fail() leaves this true, as a lost connection does not prove that the process ended. Call
    // exit() or clear the flag where a test needs the worker gone.
    bool running = true;
    std::set<std::string> capabilityNames;
    std::int64_t queue = 3;
    std::int64_t instructions = 16000;
    std::optional<std::string> refusal; // set: every request is refused inside request()
    Requests sent;
    int snapshots = 0;

    void install(Callbacks c) override { callbacks = std::move(c); }
    bool isReady() const override { return ready; }
    bool closed() const override { return isClosed; }
    bool processRunning() const override { return running; }
    const std::set<std::string>& capabilities() const override { return capabilityNames; }
    std::int64_t queueLimit() const override { return queue; }
    std::int64_t instructionLimit() const override { return instructions; }
    void request(const std::string& method, Json params, const std::string& id,
                 core::Completion completion) override {
        if (log_) log_->push_back("request " + method);
        // A refused request is completed before request() returns and leaves nothing in `sent`; a
        // test finds it in the log, if there is one, or by its effect on the model.
        if (refusal || isClosed) {
            completion(std::unexpected(core::RuntimeFailure{
                refusal.value_or("ZIVI is unavailable or has too many pending requests. Your "
                                 "draft is preserved."),
                false,
                {}}));
            return;
        }
        if (answerInside) {
            if (auto result = answerInside(method, params)) {
                // Recorded before the completion runs, so that a request made from inside the
                // completion comes after this one in `sent`. The parameters are moved here, once
                // answerInside has read them.
                sent.sendAnswered({method, std::move(params), id, ++serials_});
                completion(std::move(*result));
                return;
            }
        }
        const auto serial = ++serials_;
        sent.send({method, std::move(params), id, serial}, std::move(completion));
        if (deadlines_) {
            const auto limit =
                std::chrono::duration<double>(core::RuntimeClient::timeLimit(method, 15));
            deadlines_->postAt(deadlines_->now() +
                                   std::chrono::duration_cast<core::MainQueue::Duration>(limit),
                               [this, alive = std::weak_ptr<int>(lifetime_), serial] {
                                   if (alive.lock()) expire(serial);
                               });
        }
    }
    // Set: a request it answers is completed inside request(), as a client may do.
    std::function<std::optional<core::RequestResult>(const std::string&, const Json&)>
        answerInside;
    // Snapshots bypass request(): they are not refused, not logged, have no deadline and do not
    // appear in `sent`. The test ends them with completeSnapshots().
    void requestSnapshot(bool afterPending, std::function<void()> completion) override {
        ++snapshots;
        snapshotWaiters.push_back({afterPending, std::move(completion)});
    }
    // Run control: the worker's start, "shutdown" (failing the client afterwards, as the real
    // one does) and the signals sent through the process handle.
    std::vector<std::string> starts;
    int forceStops = 0;
    struct SnapshotWaiter {
        bool afterPending = false;
        std::function<void()> completion;
    };
    std::vector<SnapshotWaiter> snapshotWaiters;
    void start(const std::string& folder) override { starts.push_back(folder); }
    // Goes through request(), so the log, a refusal and the deadline apply to it too. Success and
    // failure both lead to fail(), so a refusal closes the client at once. When fail() is what
    // ended this request, the second call finds the client closed and returns.
    void shutdown() override {
        request("shutdown", Json::object(), "shutdown",
                [this](core::RequestResult) { fail("Disconnected · Connection closed."); });
    }
    bool forceStopWorker() override {
        if (!running) return false;
        ++forceStops;
        return true;
    }
    // Completes every snapshot request made so far (after its snapshot was delivered).
    void completeSnapshots() {
        // Takes the list away before running anything, so a completion that asks for another
        // snapshot adds it to the emptied member, where it waits for the next call and does not
        // disturb this loop.
        auto waiters = std::move(snapshotWaiters);
        snapshotWaiters.clear();
        for (auto& waiter : waiters)
            if (waiter.completion) waiter.completion();
    }
    // The order matters: the state changes first, then the connection callback runs, then the
    // waiting requests fail. Code called from here meets a closed client, and whatever it requests
    // is refused without being added to `sent`, which keeps the loop over it valid. A repeated
    // call does nothing, so the first message stands.
    void fail(const std::string& message) override {
        if (isClosed) return;
        ready = false;
        isClosed = true;
        if (callbacks.onConnection) callbacks.onConnection(message);
        // The flag is true just for task.submit, whose effect is unknown once the connection is
        // gone. With a task.submit and a task.cancel waiting, the first fails with true and the
        // second with false.
        for (auto& s : sent)
            sent.fail(&s, core::RuntimeFailure{message, s.method == "task.submit", {}});
    }

    // The client's own steps.
    void connect() {
        // Set before the callback because the model can send requests from it. Nothing here
        // reopens a client that fail() has closed.
        ready = true;
        if (callbacks.onConnection) callbacks.onConnection("Connected");
    }
    void connect(std::set<std::string> capabilities) {
        // The names must be in place before "Connected" is reported, as the model may read them in
        // that callback.
        capabilityNames = std::move(capabilities);
        connect();
    }
    // Drops what was sent so far, unanswered.
    void forget() { sent.forget(); }
    void event(const Json& frame) {
        if (callbacks.onEvent) callbacks.onEvent(frame);
    }
    // Reports just the end of the process: `ready` and `isClosed` keep their values, so a test
    // that wants the connection lost too has to say so itself.
    void exit() {
        running = false;
        if (callbacks.onExit) callbacks.onExit();
    }
    // The latest request of `method`; none when there was none.
    const Sent* lastSent(const std::string& method) const { return sent.last(method); }
    std::vector<std::string> methods() const { return sent.methods(); }
    std::size_t count(const std::string& method) const { return sent.count(method); }
    // Answers the first unanswered request of `method`.
    bool reply(const std::string& method, Json result) {
        return sent.answer(method, std::move(result));
    }
    bool replyFailure(const std::string& method, const std::string& message) {
        return replyFailure(method, core::RuntimeFailure{message, false, {}});
    }
    // The engine's refusal with its code (and cause) as well as its message.
    bool replyFailure(const std::string& method, core::RuntimeFailure failure) {
        return sent.fail(method, std::move(failure));
    }
    // The engine's error reply, under its generic code.
    bool replyError(const std::string& method, const std::string& message) {
        return replyFailure(method, core::RuntimeFailure{message, false, "ENGINE_ERROR"});
    }

private:
    void expire(std::uint64_t serial) {
        auto found = std::find_if(sent.begin(), sent.end(),
                                  [&](const Sent& s) { return s.serial == serial; });
        // Forgotten requests are no longer found, and answered ones need no deadline. The end
        // check has to come before the look at `answered`.
        if (isClosed || found == sent.end() || found->answered) return;
        if (core::RuntimeClient::expiresAlone(found->method)) {
            sent.fail(&*found, core::RuntimeFailure{std::string(kExpiredAloneText), false, {}});
            return;
        }
        // An overdue task.submit is named as "the instruction" and another method as "the
        // request". fail() then closes the client and gives the other waiting requests the same
        // message.
        fail(std::string("ZIVI did not confirm ") +
             (found->method == "task.submit" ? "the instruction" : "the request") +
             " in time. It is stopping; reconnect to reconcile recorded state.");
    }

    core::MainQueue* deadlines_ = nullptr;
    std::vector<std::string>* log_ = nullptr;
    std::uint64_t serials_ = 0;
    // A deadline that comes due after a replaced client went does nothing.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>();
};

// Queries return the public fields, and commands are counted or stored. jumpLatest() and
// restoreScroll() leave `scroll` as it was, so a test that needs the new position sets it.
// setComposerText() does write the field that composerText() reads.
class FakeWindowView final : public core::WorkspaceWindowView {
public:
    bool window = true;
    bool key = true;
    bool visible = true;
    bool minimized = false;
    bool sheet = false;
    bool markedText = false;
    double width = 1440;
    bool contextPanel = true;
    bool centerPreview = false;
    std::string composer;
    core::ScrollSituation scroll{500, 500, 0, 0}; // at the bottom
    std::vector<core::TableUpdate> updates;
    int jumps = 0;
    int renders = 0;
    int closes = 0;
    std::vector<std::pair<double, double>> restores;

    bool hasWindow() const override { return window; }
    bool isKey() const override { return key; }
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    bool hasAttachedSheet() const override { return sheet; }
    double windowWidth() const override { return width; }
    bool contextPanelVisible() const override { return contextPanel; }
    bool centerPreviewVisible() const override { return centerPreview; }
    std::string composerText() const override { return composer; }
    void setComposerText(const std::string& text) override { composer = text; }
    bool composerHasMarkedText() const override { return markedText; }
    core::ScrollSituation scrollSituation() const override { return scroll; }
    void updateTable(const core::TableUpdate& update) override { updates.push_back(update); }
    void jumpLatest() override { ++jumps; }
    void restoreScroll(double x, double y) override { restores.emplace_back(x, y); }
    void render() override { ++renders; }
    void closeWindow() override { ++closes; }
};

// Most calls go into one list in the order they came, so a test can check order as well as number.
// inspect() is kept apart, with its arguments.
struct FakeNavigation final : core::WorkspaceNavigation {
    std::vector<std::string> calls;
    void adapt() override { calls.push_back("adapt"); }
    void loadConversations(bool next) override {
        calls.push_back(next ? "loadConversations(next)" : "loadConversations");
    }
    void renderConversations() override { calls.push_back("renderConversations"); }
    void conversationListFailed(const std::string& message) override {
        // The message is part of the entry, so count("conversationListFailed") does not match it;
        // count() needs the full text.
        calls.push_back("conversationListFailed " + message);
    }
    void refreshNavigation() override { calls.push_back("refreshNavigation"); }
    void refreshProjectTasks() override { calls.push_back("refreshProjectTasks"); }
    void scheduleWorkspaceRefresh() override { calls.push_back("scheduleWorkspaceRefresh"); }
    void loadWalkthrough() override { calls.push_back("loadWalkthrough"); }
    void checkViewportBranch() override { calls.push_back("checkViewportBranch"); }
    void dismissQuickOpen() override { calls.push_back("dismissQuickOpen"); }
    void selectChanges() override { calls.push_back("selectChanges"); }
    std::vector<std::pair<core::InspectionDestination, bool>> inspected;
    void inspect(const core::InspectionDestination& d, bool addToHistory) override {
        inspected.emplace_back(d, addToHistory);
    }
    int count(const std::string& name) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }
};

struct FakeWalkthrough final : core::WalkthroughView {
    int updates = 0;
    int follows = 0;
    bool lastConnected = false;
    std::vector<std::string> selectedRuns;
    void update(const std::vector<Json>& runs, bool connected) override {
        ++updates;
        lastConnected = connected;
        lastRuns = runs;
    }
    void followCurrentInstruction() override { ++follows; }
    void selectRecordedRun(const std::string& run) override { selectedRuns.push_back(run); }
    void selectActivity(const std::string&, bool) override {}
    std::string stage() const override { return "Thinking"; }
    // The run the panel shows, its load messages and resets.
    std::optional<std::string> shown;
    std::vector<std::optional<std::string>> loadMessages;
    int resets = 0;
    std::vector<Json> lastRuns;
    std::optional<std::string> shownRun() const override { return shown; }
    void setLoadMessage(const std::optional<std::string>& message) override {
        loadMessages.push_back(message);
    }
    void reset() override { ++resets; }
};

struct FakeReasoning final : core::ReasoningPicker {
    bool isPending = false;
    int lost = 0;
    // Empty until refresh() is called, so false means that the model passed false and not that it
    // has yet to call.
    std::optional<bool> supported;
    std::optional<core::WorkspaceModelSelection> received;
    bool pending() const override { return isPending; }
    void receive(const core::WorkspaceModelSelection& s) override { received = s; }
    void refresh(bool s) override { supported = s; }
    void connectionLost() override { ++lost; }
};

struct FakeProjectRun final : core::ProjectRunView {
    bool preview = false;
    int switchedOff = 0;
    int connects = 0;
    void connect(const std::weak_ptr<core::WorkspaceClient>&) override { ++connects; }
    bool connected() const override { return true; }
    void render(const Json&) override {}
    bool inAppPreviewEnabled() const override { return preview; }
    void switchOffInAppPreview() override {
        preview = false;
        ++switchedOff;
    }
};

struct FakeProbe final : core::WorkspaceProbe {
    bool instruction = false;
    int connections = 0;
    std::vector<std::string> outcomes;
    bool hasInstruction() const override { return instruction; }
    void connected() override { ++connections; }
    void walkthroughChanged(const std::string&) override {}
    void outcome(const std::string& state) override { outcomes.push_back(state); }
};

struct FakeReceiptBar final : core::TurnReceiptSummaryBar {
    int shown = 0;
    int hidden = 0;
    void update(const std::optional<core::TurnReceiptPresentation>& p) override {
        // An update without a presentation changes neither count; `hidden` goes up through hide()
        // alone.
        if (p) ++shown;
    }
    void hide() override { ++hidden; }
};

// A model with every fake attached, on virtual time.
struct WindowHarness {
    // Declared first and so destroyed last, after the harness has let go of the model and the
    // fakes.
    core::MainQueue main{core::MainQueue::Time::simulated};
    std::shared_ptr<FakeWorkspaceClient> client = std::make_shared<FakeWorkspaceClient>();
    FakeWindowView view;
    FakeNavigation navigation;
    FakeWalkthrough walkthrough;
    FakeReasoning reasoning;
    FakeProbe probe;
    FakeReceiptBar receiptBar;
    FakeProjectRun projectRun;
    // Declared last so that the harness releases it first, while the fakes that its raw pointers
    // refer to still exist.
    std::shared_ptr<core::WorkspaceWindowModel> model;

    explicit WindowHarness(bool withProbe = false) { open(collaborators(withProbe)); }

protected:
    // For a harness that wires some neighbours of its own: it opens the model itself, once
    // they stand.
    struct Unopened {};
    explicit WindowHarness(Unopened) {}

    // Every fake above wired, with request ids numbered from 1.
    core::WorkspaceWindowModel::Collaborators collaborators(bool withProbe = false) {
        core::WorkspaceWindowModel::Collaborators c;
        c.main = &main;
        c.view = &view;
        c.navigation = &navigation;
        c.walkthrough = &walkthrough;
        c.reasoningPicker = &reasoning;
        c.receiptBar = &receiptBar;
        c.projectRun = &projectRun;
        if (withProbe) c.probe = &probe;
        // The lambda keeps its own copy of the counter, so numbering begins at "request-1" for
        // each set of collaborators.
        int counter = 0;
        c.makeRequestId = [counter]() mutable { return "request-" + std::to_string(++counter); };
        return c;
    }
    void open(core::WorkspaceWindowModel::Collaborators c) {
        model = core::WorkspaceWindowModel::create("/work/folder", client, std::move(c));
    }

public:
    void connect(std::set<std::string> capabilities = {}) {
        client->capabilityNames = std::move(capabilities);
        client->connect();
    }
    void event(const std::string& type, Json payload, std::optional<std::int64_t> seq = {}) {
        Json frame = {{"kind", "event"}, {"type", type}, {"payload", std::move(payload)}};
        // Left out entirely when not given, so the model gets a frame without the field instead of
        // a null.
        if (seq) frame["seq"] = *seq;
        client->event(frame);
    }
    void snapshot(Json payload) { client->event({{"kind", "snapshot"}, {"payload", std::move(payload)}}); }
    // An event numbered as the worker numbers them: one after the last, whatever ids the
    // runs and approvals between them took.
    std::int64_t workerSeq = 0;
    void workerEvent(const std::string& type, Json payload) {
        event(type, std::move(payload), ++workerSeq);
    }
    std::vector<std::string> rowIds() const {
        std::vector<std::string> ids;
        for (const auto& row : model->transcript().rows()) ids.push_back(row.id);
        return ids;
    }
    // Points into the transcript's rows, so look the row up again after anything that rebuilds
    // them.
    const core::TranscriptRow* rowById(const std::string& id) const {
        for (const auto& row : model->transcript().rows())
            if (row.id == id) return &row;
        return nullptr;
    }
};

// Puts `runs` in the window's transcript as its recorded runs and rebuilds the rows.
inline void recordRuns(WindowHarness& h, std::vector<Json> runs) {
    // Writes the runs straight into the transcript, without a frame from the client. The rows are
    // built from the runs and would be out of date until rebuildRows(), hence the order.
    h.model->transcript().mutableRuns() = std::move(runs);
    h.model->transcript().rebuildRows();
}

// Fields in `extra` are applied last and win over the defaults: runRecord("r1", "completed",
// {{"response", "done"}}) keeps the text "do r1" and gains a response, while an extra "text" would
// replace "do r1".
inline Json runRecord(const std::string& id, const std::string& state, Json extra = Json::object()) {
    Json run = {{"id", id}, {"state", state}, {"text", "do " + id}};
    for (auto& [key, value] : extra.items()) run[key] = value;
    return run;
}

// Describes a completed step unless `extra` says otherwise: activityRecord("a1", 4) has sequence 4
// and the message "Step a1".
inline Json activityRecord(const std::string& id, std::int64_t sequence, Json extra = Json::object()) {
    Json activity = {{"activityId", id},
                     {"sequence", sequence},
                     {"phase", "executing"},
                     {"status", "completed"},
                     {"message", "Step " + id}};
    for (auto& [key, value] : extra.items()) activity[key] = value;
    return activity;
}

} // namespace vaveviv::testing
