/*
 * Lets tests drive run control without real panels or a real engine. RunControlHarness hands the
 * model's run control a set of factories; each makes a fake, stores the callbacks and values it
 * was given, and keeps a shared pointer in a vector so the test can reach it after the model has
 * let go. A test then plays the user by calling press or pressSave, which pass through those
 * stored callbacks back into the model. Calls in the other direction only change plain fields or
 * counters, which the test reads. The model has to be destroyed before the harness's own members,
 * since it holds their addresses.
 */
#pragma once
// Recording fakes of the panels run control drives: the approval review sheet, the Up Next
// list and its edit sheet, and the checkpoint browser; and a harness that wires them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace vaveviv::testing {

struct FakeApprovalReview final : core::ApprovalReview {
    core::ApprovalRequest shown;
    Decide decide;
    std::function<void()> didClose;
    bool submitting = false;
    bool canDecide = false;
    std::string message;
    int dismissals = 0;

    const core::ApprovalRequest& request() const override { return shown; }
    void setSubmitting(bool value) override { submitting = value; }
    void setCanDecide(bool value) override { canDecide = value; }
    void setMessage(const std::string& text) override { message = text; }
    // The callback is moved out before it runs, so a second dismiss, even one made from inside the
    // callback, does not run it again. The counter still goes up at each call, which shows
    // repeated dismissals.
    void dismiss() override {
        ++dismissals;
        if (auto close = std::exchange(didClose, nullptr)) close();
    }
    // A button press: honoured only while the sheet allows a decision, as the sheet does.
    void press(const std::string& word) {
        // canDecide starts false, so a press on a fresh sheet does nothing until
        // setCanDecide(true) has been called.
        if (!canDecide || submitting) return;
        // The fields change before decide runs. If decide answers at once through setSubmitting,
        // setCanDecide or setMessage, its values are then the ones that stay.
        submitting = true;
        canDecide = false;
        message = "Saving your decision…";
        decide(shown, word);
    }
};

struct FakeQueueList final : core::QueuedInstructions {
    std::vector<core::QueuedInstruction> entries;
    bool enabled = false;
    bool editing = false;
    bool removing = false;
    std::set<std::string> busy;
    bool shown = false;
    int updates = 0;

    // Replaces the whole picture instead of merging into it. The counter also rises when the
    // values are the same as before, so a test can tell a repeated update from none.
    void update(const std::vector<core::QueuedInstruction>& e, bool en, bool ed, bool rm,
                const std::set<std::string>& b) override {
        entries = e;
        enabled = en;
        editing = ed;
        removing = rm;
        busy = b;
        ++updates;
    }
    bool popoverShown() const override { return shown; }
    void showPopover() override { shown = true; }
    void closePopover() override { shown = false; }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.id);
        return out;
    }
};

struct FakeQueueEditor final : core::QueuedInstructionEditor {
    std::string text;
    std::int64_t limit = 0;
    Save save;
    bool isAttached = false;
    // Saving is allowed only while this holds no value; an empty string in it would still block
    // the save.
    std::optional<std::string> unavailable;
    std::optional<std::string> shownError; // the failure text the sheet shows
    bool saved = false;

    void present() override { isAttached = true; }
    bool attached() const override { return isAttached; }
    void setUnavailable(const std::optional<std::string>& reason) override { unavailable = reason; }
    void end() override { isAttached = false; }
    // Save Changes as the sheet does it: refused while a reason is set.
    bool pressSave(const std::string& edited) {
        // Text of white space alone is refused like a blocked save. True means that the trimmed
        // text was handed to save, not that saving succeeded; the outcome arrives through the
        // callback.
        if (unavailable || core::trimWhiteSpace(edited).empty()) return false;
        // The callback holds a bare pointer to this editor, so the editor must live until the
        // outcome comes; the harness's editors vector sees to that. Success closes the sheet,
        // while a failure leaves it attached with the error text.
        save(std::string(core::trimWhiteSpace(edited)), [this](Outcome outcome) {
            if (outcome) {
                saved = true;
                isAttached = false;
            } else {
                shownError = failureText(outcome.error());
            }
        });
        return true;
    }
};

struct FakeCheckpointBrowser final : core::CheckpointWindow {
    Services services;
    std::optional<std::string> selected;
    bool isVisible = false;
    int fronts = 0;
    int disposals = 0;
    int selectionChanges = 0;

    bool visible() const override { return isVisible; }
    void selectionChanged() override { ++selectionChanges; }
    void selectCheckpoint(const std::string& id) override { selected = id; }
    void bringToFront() override { ++fronts; }
    void present() override { isVisible = true; }
    // Emptying services lets go of whatever its callbacks captured. The selected checkpoint and
    // the counters stay readable afterwards.
    void dispose() override {
        ++disposals;
        isVisible = false;
        services = {};
    }
};

// The window harness with every run-control panel wired to a recording fake.
struct RunControlHarness : WindowHarness {
    FakeQueueList queue;
    std::vector<std::shared_ptr<FakeApprovalReview>> reviews;
    std::vector<std::shared_ptr<FakeQueueEditor>> editors;
    std::vector<std::shared_ptr<FakeCheckpointBrowser>> browsers;
    std::vector<std::shared_ptr<FakeWorkspaceClient>> madeClients;
    int closed = 0;

    RunControlHarness() {
        // The panels hold the address of queue, and their callbacks capture this, so they are
        // valid only as long as this harness object is.
        vaveviv::core::RunControlPanels panels;
        panels.queue = &queue;
        panels.makeClient = [this] {
            auto fresh = std::make_shared<FakeWorkspaceClient>();
            // A replacement client is recorded here but not assigned to client, which goes on
            // naming the one the test began with.
            madeClients.push_back(fresh);
            return fresh;
        };
        panels.makeApprovalReview = [this](const core::ApprovalRequest& request,
                                           core::ApprovalReview::Decide decide,
                                           std::function<void()> didClose) {
            auto review = std::make_shared<FakeApprovalReview>();
            review->shown = request;
            review->decide = std::move(decide);
            review->didClose = std::move(didClose);
            reviews.push_back(review);
            // Neither this factory nor the fake's own dismiss lowers the flag again.
            view.sheet = true;
            return review;
        };
        panels.makeQueueEditor = [this](const std::string& text, std::int64_t limit,
                                        core::QueuedInstructionEditor::Save save) {
            auto editor = std::make_shared<FakeQueueEditor>();
            editor->text = text;
            editor->limit = limit;
            editor->save = std::move(save);
            editors.push_back(editor);
            return editor;
        };
        panels.makeCheckpointWindow = [this](core::CheckpointWindow::Services services,
                                             const std::optional<std::string>& selected) {
            auto browser = std::make_shared<FakeCheckpointBrowser>();
            browser->services = std::move(services);
            browser->selected = selected;
            browsers.push_back(browser);
            return browser;
        };
        panels.onClosed = [this] { ++closed; };
        model->runControl().setPanels(std::move(panels));
    }
    // The model goes first: its teardown still reaches the queue list declared here.
    ~RunControlHarness() { model.reset(); }
    // A copy would hold callbacks and a queue address that still point into the first harness.
    RunControlHarness(const RunControlHarness&) = delete;
    RunControlHarness& operator=(const RunControlHarness&) = delete;

    // Runs as the engine reports them, applied through a snapshot of conversation "c1".
    void showRuns(std::vector<Json> runs, std::int64_t seq = 1) {
        // Events sent after this need a higher number than seq to follow on from the snapshot:
        // with the default of 1, the next one is 2.
        snapshot({{"conversation", "c1"}, {"seq", seq}, {"runs", std::move(runs)}});
    }
    std::vector<const FakeWorkspaceClient::Sent*> sentOf(const std::string& method) const {
        // The pointers lead into the client's own record, so they should be read before that
        // record changes. Requests sent by a replacement client are not searched; those are in
        // madeClients.
        std::vector<const FakeWorkspaceClient::Sent*> out;
        for (const auto& s : client->sent)
            if (s.method == method) out.push_back(&s);
        return out;
    }
};

inline Json awaitingApproval(const std::string& run, const std::string& operation,
                             Json approval = Json::object()) {
    // The operation argument overrides one already in approval, while a tool given there is kept.
    // So awaitingApproval("r2", "op-1") yields an approval with operation "op-1" and tool
    // "write_file".
    approval["operation"] = operation;
    if (!approval.contains("tool")) approval["tool"] = "write_file";
    return runRecord(run, "awaiting_approval", {{"approval", approval}});
}

} // namespace vaveviv::testing
