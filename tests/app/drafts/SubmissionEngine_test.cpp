// ctest-labels: s18 s16
// The workspace window's Send path against the built engine in worker mode, with a model
// provider faked on loopback that holds its first answer until the test lets it go.
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "engine/EngineFixture.hpp"
#include "engine/ForwardingClient.hpp"
#include "support/fake_provider_server.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::Completion;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::core::RequestResult;
using vaveviv::core::RuntimeClient;
using vaveviv::core::RuntimeWorkspaceClient;
using vaveviv::core::SettingsStore;
using vaveviv::core::WorkspaceClient;
using vaveviv::core::WorkspaceDraftStore;
using vaveviv::core::WorkspaceDraftSubmission;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::FakeWindowView;
using vaveviv::testing::TempFolder;

// Answers chat completions with "Done.", the first one only once released.
class HeldProvider {
public:
    HeldProvider() {
        // The default answer carries no condition on the request, so the same fixed text serves
        // every call these tests cause, whatever prompt the engine builds.
        fake_.set_default(dz::testing::FakeAnswer::json(
            200, R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":)"
                 R"({"role":"assistant","content":"Done."},"finish_reason":"stop"}],)"
                 R"("usage":{"prompt_tokens":10,"completion_tokens":2,"total_tokens":12}})"));
        // Runs for each request before it is answered. The counter's old value picks the first
        // caller: request one sees 0 and waits, request two sees 1 and returns at once.
        fake_.on_request([this](const dz::testing::FakeRequest&) {
            if (requests_++ != 0) return;
            std::unique_lock lock(mutex_);
            // The predicate covers both orders. If release() came first, open_ is already true and
            // the wait ends immediately; it also guards against spurious wake-ups.
            released_.wait(lock, [this] { return open_; });
        });
    }
    // A handler still waiting here would keep the server from stopping, so the gate opens before
    // any member is destroyed.
    ~HeldProvider() { release(); }
    void release() {
        {
            // The flag changes under the mutex so that a handler which has just found it false,
            // but is not yet asleep, cannot miss the notification.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        released_.notify_all();
    }
    std::string url() const { return fake_.url("/v1"); }
    int requests() const { return requests_; }

private:
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::condition_variable released_;
    // Stays true once set, so calling release() again, as TearDown and the destructor do, changes
    // nothing.
    bool open_ = false;
    // Last: its server stops, and its handlers end, before the members above go.
    dz::testing::FakeProviderServer fake_;
};

// The program's binding, noting each request (with its parameters) in the shared log.
class LoggingClient final : public vaveviv::testing::ForwardingClient {
public:
    LoggingClient(std::shared_ptr<RuntimeClient> runtime, std::vector<std::string>& log)
        : ForwardingClient(std::move(runtime)), log_(log) {}
    // Method and parameters in sending order. The request id is not kept here; it appears only in
    // the shared log.
    std::vector<std::pair<std::string, Json>> sent;

    // Returns copies in sending order, and an empty list when the method was never sent, which is
    // why the tests assert the size before indexing.
    std::vector<Json> params(const std::string& method) const {
        std::vector<Json> found;
        for (const auto& [name, p] : sent)
            if (name == method) found.push_back(p);
        return found;
    }

protected:
    // Notes the request, then hands the completion back untouched, so the caller still receives
    // the engine's real answer.
    Completion sending(const std::string& method, const Json& params, const std::string& id,
                       Completion completion) override {
        log_.push_back("request " + method + " " + id);
        sent.emplace_back(method, params);
        return completion;
    }

private:
    // A reference to the fixture's list, shared with the draft store, so that saves and requests
    // can be compared in one sequence.
    std::vector<std::string>& log_;
};

// The real store in the test's folder, noting each write in the shared log.
class LoggingDraftStore final : public WorkspaceDraftStore {
public:
    LoggingDraftStore(const std::string& folder, const std::string& root,
                      std::vector<std::string>& log)
        : WorkspaceDraftStore(folder, root), log_(log) {}
    vaveviv::core::DraftResult<void> save(const std::string& text,
                                          const std::optional<WorkspaceDraftSubmission>& submission,
                                          const std::optional<std::string>& conversation,
                                          const std::map<std::string, std::string>& conversations,
                                          const std::vector<std::string>& attachments,
                                          const std::vector<std::string>& shownRuns = {}) override {
        // Written before the base class saves, so an entry marks the attempt, not its success. A
        // save with submission id X gives "save X"; one without a submission gives plain "save".
        log_.push_back(submission ? "save " + submission->id : std::string("save"));
        return WorkspaceDraftStore::save(text, submission, conversation, conversations, attachments,
                                         shownRuns);
    }

private:
    std::vector<std::string>& log_;
};

// Member order matters. Destruction runs in reverse, so the model goes before the queue, view and
// draft store it holds raw pointers to, and the client and store go before the log they refer to.
// The temporary folder outlives them all.
struct WorkspaceSendEngine : ::testing::Test {
    TempFolder temp;
    HeldProvider provider;
    MainQueue main;
    SettingsStore defaults{temp / "config"};
    std::vector<std::string> log;
    std::shared_ptr<LoggingClient> client;
    std::unique_ptr<LoggingDraftStore> drafts;
    FakeWindowView view;
    std::shared_ptr<WorkspaceWindowModel> model;

    // Builds the client but neither starts the worker nor creates the model, leaving a test free
    // to put a draft on disk first.
    void SetUp() override {
        auto runtime = vaveviv::testing::makeEngineClient(temp, main, defaults, provider.url());
        client = std::make_shared<LoggingClient>(runtime, log);
        drafts = std::make_unique<LoggingDraftStore>(temp / "workspace", temp / "drafts", log);
    }
    // Separate from connect() so that a test can restore a draft while still disconnected. The
    // fixed locale keeps number formatting independent of the machine.
    void makeModel() {
        WorkspaceWindowModel::Collaborators c;
        c.main = &main;
        c.view = &view;
        c.draftStore = drafts.get();
        model = WorkspaceWindowModel::create(temp / "workspace", client, std::move(c));
        model->submission().setNumberLocale("en_US");
    }
    // The held answer is let go first so that a waiting run cannot delay the shutdown. The client
    // may already be closed, as after a killed worker, so it is failed only when still open; the
    // loop then runs until the process is gone, for at most ten seconds.
    void TearDown() override {
        provider.release();
        if (!client->closed()) client->fail("Test over.");
        main.runUntil([&] { return !client->processRunning(); }, 10s);
    }
    // Keeps a model made earlier, along with any draft it restored, and returns once the model
    // itself reports the connection.
    void connect() {
        if (!model) makeModel();
        client->runtime().start(temp / "workspace");
        ASSERT_TRUE(main.runUntil([&] { return model->connection() == "Connected"; }, 30s))
            << model->connection();
    }
    // Puts the text in the composer and submits, as a user would. The main queue is not run here,
    // so checks straight after it see only what submit() did itself.
    void send(const std::string& text) {
        view.composer = text;
        model->submission().submit();
    }
    // Null when no row has this id. The pointer refers to a row of the live transcript, so callers
    // look it up again after running the main queue.
    const vaveviv::core::TranscriptRow* row(const std::string& id) const {
        for (const auto& r : model->transcript().rows())
            if (r.id == id) return &r;
        return nullptr;
    }
    bool waitFor(const std::function<bool()>& done) { return main.runUntil(done, 30s); }
    // Joined into one string for failure messages, showing what the engine did offer.
    std::string capabilities() const {
        return vaveviv::core::joined({client->capabilities().begin(), client->capabilities().end()},
                                     ", ");
    }
};

TEST_F(WorkspaceSendEngine, APostureWordSwitchesTheEnginesPosture) {
    connect();
    // Padding and capitals show that the word is trimmed and matched without regard to case: "
    // /PLAN " is sent as "plan".
    send("  /PLAN ");
    EXPECT_EQ(model->presentation().notice, "Execution posture switched to Plan.");
    const auto sent = client->params("posture.set");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Json{{"posture", "plan"}}));
    // The notice appears at once, but the active posture is awaited because it changes only as the
    // main queue runs.
    EXPECT_TRUE(waitFor([&] { return model->posture().activePosture().rawValue() == "plan"; }));
}

TEST_F(WorkspaceSendEngine, AnInstructionIsRecordedSentQueuedAndRun) {
    connect();
    ASSERT_TRUE(model->conversations().currentConversation())
        << "the snapshot names the conversation";
    ASSERT_TRUE(client->capabilities().contains("conversations")) << capabilities();
    // Sets the posture that the submission must carry. Clearing the log afterwards drops the
    // entries this caused, so index 0 below belongs to the instruction.
    send("/plan");
    log.clear();
    send("Add a README");
    EXPECT_EQ(model->status().statusPresentation().line.text, "Submitting…");
    const auto submits = client->params("task.submit");
    ASSERT_EQ(submits.size(), 1u);
    EXPECT_EQ(submits[0], (Json{{"attachments", Json::array()},
                                {"conversation", *model->conversations().currentConversation()},
                                {"posture", "plan"},
                                {"text", "Add a README"}}));
    ASSERT_GE(log.size(), 2u);
    // Cuts off the 20-character prefix: "request task.submit abc" leaves "abc", the id that the
    // save entry and the stored record must share.
    const auto id = log[1].substr(std::string("request task.submit ").size());
    // The order protects the instruction: if the program stopped between the two steps, the record
    // on disk would still hold the id needed for a lookup.
    EXPECT_EQ(log[0], "save " + id) << "the draft file first";
    EXPECT_EQ(log[1], "request task.submit " + id);
    const auto stored = drafts->load();
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->submission, (WorkspaceDraftSubmission{id, "Add a README", false}));

    // Acceptance ends the pending state, not completion; the provider is still holding its first
    // answer.
    ASSERT_TRUE(waitFor([&] { return !model->submission().pendingRequest(); }));
    ASSERT_FALSE(model->transcript().runs().empty());
    const auto run = *vaveviv::core::jsonText(model->transcript().runs().back(), "id");
    ASSERT_NE(row(run + "-user"), nullptr);
    const auto first = row(run + "-user")->title;
    // Both titles are valid because the engine may start the run before this check is reached. The
    // next wait settles on the started form.
    EXPECT_TRUE(first == "You · Queued" || first == "You") << first;
    EXPECT_TRUE(waitFor([&] { return row(run + "-user") && row(run + "-user")->title == "You"; }));
    EXPECT_EQ(view.composer, "") << "accepted: the composer is cleared";
    const auto after = drafts->load();
    ASSERT_TRUE(after);
    // Passes both when no draft is left and when a draft remains without a submission.
    EXPECT_FALSE(*after && (*after)->submission) << "the record is dropped once accepted";

    // A second instruction while the first runs waits in the queue.
    view.composer = "Add a licence";
    // The composer is filled without send() so that the button title can be read before
    // submitting; the status is recomputed to take in the new text.
    model->status().update();
    EXPECT_EQ(model->status().statusPresentation().composer.sendTitle, "Queue");
    model->submission().submit();
    ASSERT_TRUE(waitFor([&] {
        return model->status().statusPresentation().line.text.ends_with(" · 1 queued");
    })) << model->status().statusPresentation().line.text;
    EXPECT_EQ(model->status().statusPresentation().composer.queueTitle, "Up Next (1)");

    provider.release();
    // Only now can the first run finish. The row is fetched on every pass because it may not exist
    // yet.
    EXPECT_TRUE(waitFor([&] {
        const auto* result = row(run + "-result");
        return result && result->title == "ZIVI · Completed";
    })) << model->transcript().runs().back().dump();
}

TEST_F(WorkspaceSendEngine, ASideQuestionAndACompaction) {
    // Nothing here depends on a run staying busy, so the gate is opened before the first request.
    provider.release();
    connect();
    ASSERT_TRUE(client->capabilities().contains("side-query-v1")) << capabilities();
    send("/btw what changed?");
    const auto asked = client->params("side.query");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (Json{{"conversation", *model->conversations().currentConversation()},
                              {"question", "what changed?"}}));
    // Read before the main queue runs, since the pending id is gone once the answer arrives. Both
    // side rows derive their ids from it.
    const auto id = *model->submission().sideQuestionPending();
    ASSERT_NE(row(id + "-side-user"), nullptr);
    EXPECT_EQ(row(id + "-side-user")->title, "You · Side question");
    EXPECT_EQ(row(id + "-side-answer")->title, "ZIVI · Answering");
    EXPECT_TRUE(waitFor([&] { return !model->submission().sideQuestionPending(); }));
    // The same row is updated in place: its title moves from "Answering" to "Side answer" under an
    // unchanged id.
    EXPECT_EQ(row(id + "-side-answer")->title, "ZIVI · Side answer")
        << row(id + "-side-answer")->text;

    ASSERT_TRUE(client->capabilities().contains("context-compact-v1")) << capabilities();
    send("/compact");
    ASSERT_TRUE(waitFor([&] { return !model->submission().pendingRequest(); }));
    const auto& notice = model->presentation().notice;
    // Either outcome is accepted, as a conversation this short may leave nothing to compact. Only
    // the start of the first notice is matched.
    EXPECT_TRUE(notice.starts_with("Context compacted: ") ||
                notice == "Context is already minimal. Recorded conversation remains available.")
        << notice;
}

TEST_F(WorkspaceSendEngine, ARestoredRecordIsLookedUpOnceAndAFreshWorkerKnowsNothing) {
    const WorkspaceDraftSubmission record{"0F8C3B8E-2D5B-4C0E-9C1B-6C2E7B9A1D44", "Add a README",
                                          false};
    // Written straight to the store, standing in for an earlier session that ended before learning
    // whether its instruction was accepted. This engine never received the id.
    ASSERT_TRUE(drafts->save("Add a README", record, std::nullopt, {}, {}));
    makeModel();
    // Restoring before connecting lets the test see the waiting notice; the lookup itself goes out
    // only after the connection.
    model->submission().restoreDraft();
    EXPECT_EQ(model->presentation().notice,
              "Draft restored. Checking whether ZIVI recorded the previous instruction before you "
              "can send again.");
    connect();
    ASSERT_TRUE(waitFor([&] { return !model->submission().uncertainSubmission(); }));
    const auto lookups = client->params("task.lookup");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0], (Json{{"request", record.id}}));
    EXPECT_EQ(model->presentation().notice,
              "ZIVI has no acceptance record for that instruction. Review your draft and send it "
              "when ready.");
    EXPECT_EQ(view.composer, "Add a README");
    model->status().update();
    // With the uncertainty resolved, the same text may be sent again without risk of a duplicate.
    EXPECT_TRUE(model->status().statusPresentation().composer.sendEnabled);
}

TEST_F(WorkspaceSendEngine, AWorkerKilledWhileTheInstructionIsOutLeavesItUnknown) {
    connect();
    const auto pid = client->runtime().pid();
    ASSERT_TRUE(pid);
    // Freezes the worker so that it cannot answer, which keeps the request pending for certain.
    // SIGKILL later ends it even while stopped.
    ASSERT_EQ(::kill(*pid, SIGSTOP), 0);
    send("Add a README");
    ASSERT_TRUE(model->submission().pendingRequest());
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return model->submission().uncertainSubmission().has_value(); }));
    EXPECT_EQ(model->presentation().notice,
              "Acceptance is unknown. Reconnect to check whether ZIVI recorded this instruction. "
              "Your draft is preserved.");
    model->status().update();
    EXPECT_EQ(model->status().statusPresentation().composer.hint,
              "Acceptance unknown · reconnect to reconcile");
    // Sending stays blocked because the engine may have recorded the instruction before it died,
    // and a second send could then run it twice.
    EXPECT_FALSE(model->status().statusPresentation().composer.sendEnabled);
    const auto stored = drafts->load();
    ASSERT_TRUE(stored && *stored);
    // Disk and memory must agree, so that a later session can restore the record and look up the
    // same id.
    EXPECT_EQ((*stored)->submission, model->submission().uncertainSubmission())
        << "the record stays on disk";
}

} // namespace
