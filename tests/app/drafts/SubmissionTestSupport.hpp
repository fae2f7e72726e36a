#pragma once
// Fakes for the workspace window's Send path: a client whose requests keep their deadlines on
// the main queue's virtual time (an overdue inspection fails alone, anything else fails the
// client), a draft store in memory that can be told to fail, and neighbours that record what
// the status pass hands them. One log records client requests and draft writes in order.

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace vaveviv::testing {

inline constexpr std::string_view kExpiredAloneText =
    "This view took too long to load. Try Reload; ZIVI's work is still running.";

class SendClient final : public core::WorkspaceClient {
public:
    struct Sent {
        std::string method;
        Json params;
        std::string id;
        core::Completion completion;
        bool answered = false;
        std::uint64_t serial = 0;
    };

    SendClient(core::MainQueue& main, std::vector<std::string>& log) : main_(main), log_(log) {}

    Callbacks callbacks;
    bool ready = false;
    bool isClosed = false;
    bool running = true;
    std::set<std::string> capabilityNames;
    std::int64_t queue = 3;
    std::int64_t instructions = 16000;
    std::optional<std::string> refusal; // set: every request is refused inside request()
    std::deque<Sent> sent;

    void install(Callbacks c) override { callbacks = std::move(c); }
    bool isReady() const override { return ready; }
    bool closed() const override { return isClosed; }
    bool processRunning() const override { return running; }
    const std::set<std::string>& capabilities() const override { return capabilityNames; }
    std::int64_t queueLimit() const override { return queue; }
    std::int64_t instructionLimit() const override { return instructions; }
    void request(const std::string& method, Json params, const std::string& id,
                 core::Completion completion) override {
        log_.push_back("request " + method);
        if (refusal || isClosed) {
            completion(std::unexpected(core::RuntimeFailure{
                refusal.value_or("ZIVI is unavailable or has too many pending requests. Your "
                                 "draft is preserved."),
                false,
                {}}));
            return;
        }
        const auto serial = ++serials_;
        sent.push_back({method, std::move(params), id, std::move(completion), false, serial});
        const auto limit =
            std::chrono::duration<double>(core::RuntimeClient::timeLimit(method, 15));
        main_.postAt(main_.now() + std::chrono::duration_cast<core::MainQueue::Duration>(limit),
                     [this, serial] { expire(serial); });
    }
    void requestSnapshot(bool, std::function<void()>) override {}
    void fail(const std::string& message) override {
        if (isClosed) return;
        ready = false;
        isClosed = true;
        if (callbacks.onConnection) callbacks.onConnection(message);
        for (auto& s : sent) {
            if (s.answered) continue;
            s.answered = true;
            s.completion(
                std::unexpected(core::RuntimeFailure{message, s.method == "task.submit", {}}));
        }
    }

    // Drops what was sent so far, unanswered.
    void forget() { sent.clear(); }
    void connect(std::set<std::string> capabilities) {
        capabilityNames = std::move(capabilities);
        ready = true;
        if (callbacks.onConnection) callbacks.onConnection("Connected");
    }
    void exit() {
        running = false;
        if (callbacks.onExit) callbacks.onExit();
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& s : sent) names.push_back(s.method);
        return names;
    }
    std::size_t count(const std::string& method) const {
        std::size_t n = 0;
        for (const auto& s : sent) n += s.method == method;
        return n;
    }
    const Sent* last(const std::string& method) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->method == method) return &*it;
        return nullptr;
    }
    bool reply(const std::string& method, Json result) {
        for (auto& s : sent) {
            if (s.method != method || s.answered) continue;
            s.answered = true;
            s.completion(std::move(result));
            return true;
        }
        return false;
    }
    bool replyError(const std::string& method, const std::string& message) {
        for (auto& s : sent) {
            if (s.method != method || s.answered) continue;
            s.answered = true;
            s.completion(std::unexpected(core::RuntimeFailure{message, false, "ENGINE_ERROR"}));
            return true;
        }
        return false;
    }

private:
    void expire(std::uint64_t serial) {
        auto found = std::find_if(sent.begin(), sent.end(),
                                  [&](const Sent& s) { return s.serial == serial; });
        if (isClosed || found == sent.end() || found->answered) return;
        if (core::RuntimeClient::expiresAlone(found->method)) {
            found->answered = true;
            found->completion(
                std::unexpected(core::RuntimeFailure{std::string(kExpiredAloneText), false, {}}));
            return;
        }
        fail(std::string("ZIVI did not confirm ") +
             (found->method == "task.submit" ? "the instruction" : "the request") +
             " in time. It is stopping; reconnect to reconcile recorded state.");
    }

    core::MainQueue& main_;
    std::vector<std::string>& log_;
    std::uint64_t serials_ = 0;
};

class MemoryDraftStore final : public core::WorkspaceDraftStore {
public:
    struct Saved {
        std::string text;
        std::optional<core::WorkspaceDraftSubmission> submission;
        std::optional<std::string> conversation;
        std::map<std::string, std::string> conversations;
        std::vector<std::string> attachments;
        std::vector<std::string> shownRuns;
    };

    explicit MemoryDraftStore(std::vector<std::string>& log)
        : core::WorkspaceDraftStore("/work/folder", "/nonexistent/drafts"), log_(log) {}

    std::optional<core::WorkspaceDraftError> failSaves;
    std::optional<core::WorkspaceDraftError> failLoad;
    std::optional<core::WorkspaceDraft> stored;
    std::vector<Saved> saves;

    core::DraftResult<std::optional<core::WorkspaceDraft>> load() const override {
        if (failLoad) return std::unexpected(*failLoad);
        return stored;
    }
    core::DraftResult<void> save(const std::string& text,
                                 const std::optional<core::WorkspaceDraftSubmission>& submission,
                                 const std::optional<std::string>& conversation,
                                 const std::map<std::string, std::string>& conversations,
                                 const std::vector<std::string>& attachments,
                                 const std::vector<std::string>& shownRuns) override {
        log_.push_back(submission ? "save " + submission->id : std::string("save"));
        if (failSaves) return std::unexpected(*failSaves);
        saves.push_back({text, submission, conversation, conversations, attachments, shownRuns});
        return {};
    }

private:
    std::vector<std::string>& log_;
};

struct RecordingWalkthrough final : core::WalkthroughView {
    int follows = 0;
    std::vector<std::string> selectedRuns;
    std::int64_t lastTick = 0;
    bool supported = false;
    bool enabled = false;
    std::string hint;
    void update(const std::vector<Json>&, bool) override {}
    void followCurrentInstruction() override { ++follows; }
    void selectRecordedRun(const std::string& run) override { selectedRuns.push_back(run); }
    void selectActivity(const std::string&, bool) override {}
    std::string stage() const override { return ""; }
    void setRecoveryAvailability(bool s, bool e, const std::string& h) override {
        supported = s;
        enabled = e;
        hint = h;
    }
    void tick(std::int64_t now) override { lastTick = now; }
};

struct RecordingProjectRun final : core::ProjectRunView {
    core::ProjectRepairOffer offer;
    void connect(const std::weak_ptr<core::WorkspaceClient>&) override {}
    bool connected() const override { return true; }
    void render(const Json&) override {}
    bool inAppPreviewEnabled() const override { return false; }
    void switchOffInAppPreview() override {}
    void updateControls(const core::ProjectRepairOffer& o) override { offer = o; }
};

struct RecordingNavigation final : core::WorkspaceNavigation {
    std::vector<core::InspectionDestination> inspected;
    void inspect(const core::InspectionDestination& d, bool addToHistory) override {
        if (addToHistory) inspected.push_back(d);
    }
};

struct FakeMemoryWindow final : core::ConversationMemoryWindow {
    core::ConversationMemoryWork current;
    int presented = 0;
    int renders = 0;
    core::ConversationMemoryWork state() const override { return current; }
    void present() override { ++presented; }
    void render() override { ++renders; }
};

// A model with the Send path's fakes, on virtual time.
struct SendHarness {
    std::vector<std::string> log;
    core::MainQueue main{core::MainQueue::Time::simulated};
    std::shared_ptr<SendClient> client = std::make_shared<SendClient>(main, log);
    FakeWindowView view;
    RecordingNavigation navigation;
    RecordingWalkthrough walkthrough;
    FakeReasoning reasoning;
    RecordingProjectRun projectRun;
    MemoryDraftStore drafts{log};
    core::AttachmentTokenBar attachments;
    std::shared_ptr<core::WorkspaceWindowModel> model;
    int ids = 0;

    SendHarness() {
        core::WorkspaceWindowModel::Collaborators c;
        c.main = &main;
        c.view = &view;
        c.navigation = &navigation;
        c.walkthrough = &walkthrough;
        c.reasoningPicker = &reasoning;
        c.projectRun = &projectRun;
        c.draftStore = &drafts;
        c.attachmentBar = &attachments;
        c.makeRequestId = [this] { return "request-" + std::to_string(++ids); };
        model = core::WorkspaceWindowModel::create("/work/folder", client, std::move(c));
        model->submission().setNumberLocale("en_US");
    }

    // Connected, with a current conversation taken from a snapshot.
    void connect(std::set<std::string> capabilities = {"conversations"},
                 std::vector<Json> runs = {}) {
        client->connect(std::move(capabilities));
        snapshot(std::move(runs));
        client->forget(); // the connection's own reads
        ids = 0;
        model->status().dismissNotice();
        log.clear();
    }
    void snapshot(std::vector<Json> runs, const std::string& conversation = "conv-1") {
        if (client->callbacks.onEvent)
            client->callbacks.onEvent(
                {{"kind", "snapshot"},
                 {"payload", {{"conversation", conversation}, {"runs", runs}}}});
    }
    void type(const std::string& text) { view.composer = text; }
    void send(const std::string& text) {
        type(text);
        model->submission().submit();
    }
    const std::string& notice() const { return model->presentation().notice; }
    const core::WorkspaceStatus& status() {
        model->status().update();
        return model->status().statusPresentation();
    }
    const core::TranscriptRow* row(const std::string& id) const {
        for (const auto& r : model->transcript().rows())
            if (r.id == id) return &r;
        return nullptr;
    }
};

} // namespace vaveviv::testing
