/*
 * Drives the real window model through a Send while the parts around it are fakes that record what
 * they are told. SendHarness owns the fakes, hands their addresses to the model as it opens, and
 * gives one log to both the client and the draft store, so a test can see whether a draft was
 * written before or after a request went out. A test constructs the harness, calls connect() for a
 * conversation and an empty log, then calls send() and reads the log, drafts.saves, notice() or
 * status().
 */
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

// Both overrides work from the public fields and never touch the disk, so the paths given to the
// base class need not exist. A save does not feed a later load: load() returns what the test put
// in stored, while saves collects what the model wrote.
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

    // Stays in force until the test resets it, so each save in between fails with the same error.
    std::optional<core::WorkspaceDraftError> failSaves;
    std::optional<core::WorkspaceDraftError> failLoad;
    std::optional<core::WorkspaceDraft> stored;
    std::vector<Saved> saves;

    // A set failLoad wins over stored. With neither set the result is a success that holds no
    // draft, which callers must tell apart from an error.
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
        // Logged before the failure check, so a refused save still shows its place in the order
        // but adds nothing to saves. A submission with the id request-1 logs "save request-1", and
        // a draft without a submission logs plain "save".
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
    // A destination inspected without adding to the history leaves no trace here, so an empty list
    // does not prove that inspect was not called.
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

// The window harness with the Send path's neighbours in place of its own: a request log
// shared with the draft store, requests that keep their deadlines, no receipt bar.
struct SendHarness : WindowHarness {
    // Declared ahead of drafts because members are initialised in this order and drafts binds a
    // reference to the log.
    std::vector<std::string> log;
    RecordingNavigation navigation;
    RecordingWalkthrough walkthrough;
    RecordingProjectRun projectRun;
    MemoryDraftStore drafts{log};
    core::AttachmentTokenBar attachments;
    int ids = 0;

    // The substitutes go into the collaborators before open() receives them. The pointers lead to
    // members of this object and the id maker captures this, which is why the harness cannot be
    // copied.
    SendHarness() : WindowHarness(Unopened{}) {
        client = std::make_shared<FakeWorkspaceClient>(main, log);
        auto c = collaborators();
        c.navigation = &navigation;
        c.walkthrough = &walkthrough;
        c.projectRun = &projectRun;
        c.receiptBar = nullptr;
        c.draftStore = &drafts;
        c.attachmentBar = &attachments;
        // Increments before use, so with ids at 0 the next id is request-1 and a test can name the
        // id it expects.
        c.makeRequestId = [this] { return "request-" + std::to_string(++ids); };
        open(std::move(c));
        model->submission().setNumberLocale("en_US");
    }
    // The model goes before the neighbours it was handed, which stand in this harness.
    ~SendHarness() { model.reset(); }
    SendHarness(const SendHarness&) = delete;
    SendHarness& operator=(const SendHarness&) = delete;

    // Connected, with a current conversation taken from a snapshot.
    void connect(std::set<std::string> capabilities = {"conversations"},
                 std::vector<Json> runs = {}) {
        // The resets follow the snapshot because connecting and taking it in can leave reads, used
        // ids, a notice or log entries behind. The log is cleared last, so what a test finds there
        // comes from its own steps.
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
    // Runs the status pass before reading, so the result reflects the present state and not that
    // of an earlier pass.
    const core::WorkspaceStatus& status() {
        model->status().update();
        return model->status().statusPresentation();
    }
    const core::TranscriptRow* row(const std::string& id) const { return rowById(id); }
};

} // namespace vaveviv::testing
