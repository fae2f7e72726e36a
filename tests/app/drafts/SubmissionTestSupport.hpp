#pragma once
// Fakes for the workspace window's Send path: the scripted client with its requests' deadlines
// on the main queue's virtual time, a draft store in memory that can be told to fail, and
// neighbours that record what the status pass hands them. One log records client requests and
// draft writes in order.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace vaveviv::testing {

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
    std::shared_ptr<FakeWorkspaceClient> client = std::make_shared<FakeWorkspaceClient>(main, log);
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
        model->dismissNotice();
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
        model->updateStatus();
        return model->statusPresentation();
    }
    const core::TranscriptRow* row(const std::string& id) const {
        for (const auto& r : model->rows())
            if (r.id == id) return &r;
        return nullptr;
    }
};

} // namespace vaveviv::testing
