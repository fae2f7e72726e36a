// ctest-labels: s18
// A workspace window's core against the built engine in worker mode, with a model provider
// faked on loopback that answers every chat request with "Done.".
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <httplib.h>

#include "engine/ForwardingClient.hpp"
#include "AppTestSupport.hpp"
#include "engine/EngineFixture.hpp"
#include "ondevice/LoopbackHttpServer.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::Completion;
using vaveviv::core::ExecutionPostureStop;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::core::RequestResult;
using vaveviv::core::RuntimeClient;
using vaveviv::core::RuntimeWorkspaceClient;
using vaveviv::core::SettingsStore;
using vaveviv::core::WorkspaceClient;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::FakeWindowView;
using vaveviv::testing::TempFolder;

// Answers every chat completion with "Done.".
class DoneProvider {
public:
    std::string url() const { return server_.url("/v1"); }
    int requests() const { return requests_; }

private:
    // Declared before server_, so the count exists before a handler can touch it and outlasts the
    // server on destruction. It is atomic because the handlers run on the server's threads while
    // the test reads it from its own.
    std::atomic<int> requests_{0};
    vaveviv::testing::LoopbackHttpServer server_{[this](httplib::Server& routes) {
        // The pattern takes a POST to any path, so requests() counts whatever the engine posts
        // here.
        routes.Post(".*", [this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            response.set_content(
                R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":)"
                R"({"role":"assistant","content":"Done."},"finish_reason":"stop"}],)"
                R"("usage":{"prompt_tokens":10,"completion_tokens":2,"total_tokens":12}})",
                "application/json");
        });
    }};
};

// Answers the first chat completion at once and holds every later one until released, so that
// a turn can be looked at while it waits for the model.
class HeldAnswerProvider {
public:
    // The body runs before the members are destroyed, so a handler still waiting on changed_ is
    // woken before server_, and after it the condition variable and the mutex, go away.
    ~HeldAnswerProvider() { releaseAll(); }
    std::string url() const { return server_.url("/v1"); }
    int requests() const { return requests_; }
    // Lets the held answer (and every one after it) go; the next turn's is held again.
    void releaseAll() {
        std::lock_guard lock(mutex_);
        // The release reaches as far as the requests that have already arrived. With two requests
        // in, released_ becomes 2: request 2 goes on, and request 3 will wait. A caller must
        // therefore see the request arrive before it releases it.
        released_ = requests_;
        changed_.notify_all();
    }

private:
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    // Starting at 1 lets request number 1 through without a call to releaseAll(), since 1 >= 1
    // already holds.
    int released_ = 1;
    vaveviv::testing::LoopbackHttpServer server_{[this](httplib::Server& routes) {
        routes.Post(".*", [this](const httplib::Request&, httplib::Response& response) {
            // The number is taken once from the increment, so it stays this request's own even
            // when another request raises the counter while this one waits.
            const int number = ++requests_;
            {
                std::unique_lock lock(mutex_);
                // The predicate is tested before the first wait and after each wake-up, so a
                // release that came earlier is not missed. After 60 seconds the answer goes out
                // anyway, which keeps a failed test from holding the handler for good.
                changed_.wait_for(lock, 60s, [&] { return released_ >= number; });
            }
            response.set_content(
                R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":)"
                R"({"role":"assistant","content":"Done."},"finish_reason":"stop"}],)"
                R"("usage":{"prompt_tokens":10,"completion_tokens":2,"total_tokens":12}})",
                "application/json");
        });
    }};
};

// The program's binding, with every request and reply noted on the way.
class RecordingClient final : public vaveviv::testing::ForwardingClient {
public:
    using ForwardingClient::ForwardingClient;
    // Holds the names in the order they were sent, while completed below holds them in the order
    // the answers came. The two can differ.
    std::vector<std::string> methods;
    // Keeps the last successful reply of a method; a failure leaves an earlier one standing.
    std::map<std::string, Json> replies;
    std::vector<std::string> completed; // answered or failed
    int snapshotRequests = 0; // the window's own, as after a gap in the events

    void requestSnapshot(bool afterPending, std::function<void()> completion) override {
        ++snapshotRequests;
        ForwardingClient::requestSnapshot(afterPending, std::move(completion));
    }

protected:
    // Notes the method at once and hands back a wrapped completion that notes the outcome before
    // passing it on. The wrapper captures this, so the client has to outlive its open requests.
    Completion sending(const std::string& method, const Json&, const std::string&,
                       Completion completion) override {
        methods.push_back(method);
        return [this, method, completion = std::move(completion)](RequestResult result) {
            completed.push_back(method);
            // The reply is copied here because the next statement moves the result away.
            if (result) replies[method] = *result;
            completion(std::move(result));
        };
    }
};

// Member order matters on destruction, which runs from the bottom up: the model goes first, while
// the view and the queue it was given by pointer still exist, and the provider and the folder go
// last.
struct WorkspaceWindowEngine : ::testing::Test {
    TempFolder temp;
    DoneProvider provider;
    MainQueue main;
    SettingsStore defaults{temp / "config"};
    std::shared_ptr<RecordingClient> client;
    FakeWindowView view;
    std::shared_ptr<WorkspaceWindowModel> model;
    bool exited = false;

    // Wires the real runtime client to the fake provider but does not start the engine; the test
    // does that itself with runtime().start().
    void SetUp() override {
        auto runtime = vaveviv::testing::makeEngineClient(temp, main, defaults, provider.url());
        client = std::make_shared<RecordingClient>(runtime);
        WorkspaceWindowModel::Collaborators c;
        c.main = &main;
        c.view = &view;
        model = WorkspaceWindowModel::create(temp / "workspace", client, std::move(c));
    }
    // Ends the client if the test left it open, then keeps the queue running until the process has
    // gone or 10 seconds have passed, so that the engine is not still using the folder and the
    // provider when they are destroyed.
    void TearDown() override {
        if (!client->closed()) client->fail("Test over.");
        main.runUntil([&] { return !client->processRunning(); }, 10s);
    }
    // The pointer refers into the transcript's rows, which change as the queue runs, so look the
    // row up again after a wait instead of keeping it.
    const vaveviv::core::TranscriptRow* row(const std::string& id) const {
        for (const auto& r : model->transcript().rows())
            if (r.id == id) return &r;
        return nullptr;
    }
};

TEST_F(WorkspaceWindowEngine, ConnectsRunsAnInstructionAndOffersReconnectAfterTheWorkerDies) {
    client->runtime().start(temp / "workspace");
    const std::vector<std::string> expected = {"agentSwarm.settings", "task.deferStatus",
                                               "models.list", "posture.get", "profile.get"};
    // Being connected is not enough, as the opening requests may still be unanswered then and the
    // posture reply is read below. The size counts completions of any method, failed ones too, so
    // that reply is asserted separately.
    ASSERT_TRUE(main.runUntil(
        [&] {
            return model->connection() == "Connected" &&
                   client->completed.size() >= expected.size();
        },
        30s))
        << model->connection() << " sent: " << vaveviv::core::joined(client->methods, ", ")
        << " completed: " << client->completed.size() << " capabilities: "
        << vaveviv::core::joined({client->capabilities().begin(), client->capabilities().end()},
                                 ", ");
    std::vector<std::string> sent;
    // Other methods are dropped but repeats are kept, so a second models.list would make six
    // entries and fail the comparison.
    for (const auto& method : client->methods)
        if (std::find(expected.begin(), expected.end(), method) != expected.end())
            sent.push_back(method);
    EXPECT_EQ(sent, expected) << "once each, in this order";
    ASSERT_TRUE(client->replies.contains("posture.get"));
    // The window's posture is compared with what the engine answered rather than with a fixed
    // word, so the test does not depend on which posture the engine starts in.
    const auto* word = vaveviv::core::jsonText(client->replies["posture.get"], "posture");
    ASSERT_NE(word, nullptr) << client->replies["posture.get"];
    const auto posture = ExecutionPostureStop::parse(*word);
    ASSERT_TRUE(posture) << *word;
    EXPECT_EQ(model->posture().activePosture(), *posture);

    // The optional tells "no answer yet" from "answered with a failure": has_value() ends the
    // wait, the result's own truth is asserted next, and the double dereference then reaches the
    // reply.
    std::optional<RequestResult> submitted;
    client->request("task.submit", {{"text", "hi"}}, vaveviv::core::makeUuid(),
                    [&](RequestResult result) { submitted = std::move(result); });
    ASSERT_TRUE(main.runUntil([&] { return submitted.has_value(); }, 30s));
    ASSERT_TRUE(*submitted);
    const auto run = (**submitted)["run"]["id"].get<std::string>();
    // Row ids are the run's id with a suffix. The wait is for the title, not just for the row, so
    // the checks below see the finished turn.
    ASSERT_TRUE(main.runUntil(
        [&] {
            const auto* result = row(run + "-result");
            return result && result->title == "ZIVI · Completed";
        },
        30s))
        << (model->transcript().runs().empty() ? std::string("no runs")
                                               : model->transcript().runs().back().dump());
    ASSERT_NE(row(run + "-user"), nullptr);
    EXPECT_EQ(row(run + "-user")->title, "You");
    EXPECT_EQ(row(run + "-user")->text, "hi");
    EXPECT_NE(row(run + "-activity"), nullptr);
    EXPECT_EQ(row(run + "-result")->text, "Done.");
    ASSERT_FALSE(model->transcript().runs().empty());
    EXPECT_FALSE(model->transcript().runs().back().value("activities", Json::array()).empty())
        << "activity events were applied";
    EXPECT_TRUE(client->isReady());
    EXPECT_GE(provider.requests(), 1);

    const auto pid = client->runtime().pid();
    ASSERT_TRUE(pid);
    // SIGKILL cannot be caught, so the worker has no chance to report its end; the window has to
    // learn of it from the process going away.
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(main.runUntil([&] { return !model->presentation().reconnectHidden; }, 30s));
    ASSERT_TRUE(client->runtime().failure());
    EXPECT_EQ(model->presentation().notice, *client->runtime().failure());
    EXPECT_TRUE(model->presentation().noticeVisible);
    EXPECT_FALSE(client->processRunning());
}

// Turn after turn in one window: what the engine reports while a turn waits for the model
// reaches the window as it happens, not only once the turn has ended, and no turn's events
// look to the window like lost ones.
TEST(WorkspaceWindowEngineTurns, EveryTurnsActivitiesArriveWhileItRuns) {
    TempFolder temp;
    // The fixture is not used here because its provider answers at once. The objects stand in a
    // like order, so the model is again destroyed before the view and the queue it points to.
    HeldAnswerProvider provider;
    MainQueue main;
    SettingsStore defaults{temp / "config"};
    auto client = std::make_shared<RecordingClient>(
        vaveviv::testing::makeEngineClient(temp, main, defaults, provider.url()));
    FakeWindowView view;
    WorkspaceWindowModel::Collaborators c;
    c.main = &main;
    c.view = &view;
    auto model = WorkspaceWindowModel::create(temp / "workspace", client, std::move(c));
    // Returns null while the run is not listed. The id is checked to be text first, because
    // reading a key from a const object requires that key to exist. As with rows, the pointer is
    // fetched anew after each wait.
    const auto runOf = [&](const std::string& id) -> const Json* {
        for (const auto& run : model->transcript().runs())
            if (vaveviv::core::jsonText(run, "id") && run["id"] == id) return &run;
        return nullptr;
    };
    client->runtime().start(temp / "workspace");
    ASSERT_TRUE(main.runUntil([&] { return model->connection() == "Connected"; }, 30s))
        << model->connection();

    for (int turn = 1; turn <= 3; ++turn) {
        // Both counts are taken before the submission, so the later comparisons speak of this turn
        // alone.
        const int snapshotsBefore = client->snapshotRequests;
        const int asked = provider.requests();
        std::optional<RequestResult> submitted;
        client->request("task.submit", {{"text", "turn " + std::to_string(turn)}},
                        vaveviv::core::makeUuid(),
                        [&](RequestResult result) { submitted = std::move(result); });
        ASSERT_TRUE(main.runUntil([&] { return submitted.has_value(); }, 30s)) << turn;
        ASSERT_TRUE(*submitted) << turn;
        const auto id = (**submitted)["run"]["id"].get<std::string>();
        // The first answer is not held, so that run may be over before it can be seen running.
        // From the second turn on, the request must arrive before releaseAll() is called, since a
        // release covers just the requests already counted.
        if (turn > 1) {
            ASSERT_TRUE(main.runUntil([&] { return provider.requests() > asked; }, 30s)) << turn;
            // The model has not answered: what the window holds of the run came as it ran.
            ASSERT_TRUE(main.runUntil(
                [&] {
                    const auto* run = runOf(id);
                    return run && run->value("state", "") == "running" &&
                           !run->value("activities", Json::array()).empty();
                },
                30s))
                << "turn " << turn << ": "
                << (runOf(id) ? runOf(id)->dump() : std::string("the run is not shown"));
            provider.releaseAll();
        }
        ASSERT_TRUE(main.runUntil(
            [&] {
                const auto* run = runOf(id);
                return run && run->value("state", "") == "completed";
            },
            30s))
            << "turn " << turn;
        // The completed record must not wipe out the activities that were gathered while the run
        // was going.
        EXPECT_FALSE(runOf(id)->value("activities", Json::array()).empty()) << turn;
        EXPECT_EQ(client->snapshotRequests, snapshotsBefore)
            << "turn " << turn << ": the window took a gap in the events for lost ones";
    }
    EXPECT_EQ(model->transcript().runs().size(), 3u);

    // The same ending as the fixture's TearDown, needed here because this test stands outside it.
    if (!client->closed()) client->fail("Test over.");
    main.runUntil([&] { return !client->processRunning(); }, 10s);
}

} // namespace
