/*
 * Stands in for the workspace window with one object that implements the interfaces the two models
 * need, so both models run without a real window. Requests from a model either go into the record
 * of calls or are answered from a field the test can change at any time. The window builds the two
 * models from itself, then binds both to the same fake client in its constructor, so a new
 * instance is ready to use. Tests act through a model or the client, then read the record, the
 * notices and the browsers made. Calls from both models land in one list, so their relative order
 * can be checked too.
 */
#pragma once
// A window for the conversations and checkpoint restore alone: it records what they ask of it,
// answers what the test set, and holds the two models as the workspace window does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VavevivCodeCore/conversations/CheckpointRestore.hpp"
#include "VavevivCodeCore/conversations/ConversationsModel.hpp"
#include "workspace/window/RunControlTestSupport.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace vaveviv::testing {

class FakeConversationWindow final : public core::ConversationsHost,
                                     public core::CheckpointRestoreHost,
                                     public core::Closing,
                                     public core::Notices,
                                     public core::RequestIds,
                                     public core::RunLog,
                                     public core::StatusPass,
                                     public core::Composer {
public:
    bool isClosing = false;
    bool isDisposed = false;
    bool busy = false;
    bool sheetAllowed = true;
    bool draftSaved = true;
    bool appRunning = false;
    std::vector<std::string> calls; // what the models asked, in order
    std::vector<std::string> notices;
    std::vector<core::Json> shownRuns;
    // Empty until dropRunsFrom is called, so a test can tell a drop from index 0 apart from no
    // drop at all.
    std::optional<std::size_t> droppedFrom;
    FakeNavigation nav;
    std::vector<std::shared_ptr<FakeCheckpointBrowser>> browsers;
    // Kept as a member because checkpointWindowFactory returns a reference to it. It captures
    // this, so a copied window would go on adding browsers to the one it was copied from. Each
    // browser made is also held in the browsers list, where a test can reach it after the model
    // lets go.
    core::CheckpointWindow::Factory makeBrowser =
        [this](core::CheckpointWindow::Services services,
               const std::optional<std::string>& selected) {
            auto browser = std::make_shared<FakeCheckpointBrowser>();
            browser->services = std::move(services);
            browser->selected = selected;
            browsers.push_back(browser);
            return browser;
        };
    std::shared_ptr<FakeWorkspaceClient> client = std::make_shared<FakeWorkspaceClient>();
    // The models receive references to this object while it is still being built. They are
    // declared after the plain fields so that those fields are already initialised, and so that
    // the window's own hold on the models is released before those fields are destroyed.
    std::shared_ptr<core::ConversationsModel> conversationsModel =
        std::make_shared<core::ConversationsModel>(static_cast<core::ConversationsHost&>(*this),
                                                   *this, *this, *this, *this, *this);
    std::shared_ptr<core::CheckpointRestore> restore = std::make_shared<core::CheckpointRestore>(
        static_cast<core::CheckpointRestoreHost&>(*this), *this, *this, *this, *this, *this);

    explicit FakeConversationWindow(std::set<std::string> capabilities = {"conversations"}) {
        // Readiness and capabilities are set before bind, so the models meet a connected client
        // with its final capability set from the start.
        client->ready = true;
        client->capabilityNames = std::move(capabilities);
        bind(client, 1);
    }
    // Both models must move to the same client and serial together. The client field is left as it
    // is, so endConnection still fails the first client unless the test replaces the field too.
    void bind(std::shared_ptr<FakeWorkspaceClient> next, std::uint64_t serial) {
        conversationsModel->bind(next, serial);
        restore->bind(next, serial);
    }
    // The window goes, as its destructor detaches the models.
    void detach() {
        conversationsModel->detach();
        restore->detach();
    }

    bool closing() const override { return isClosing; }
    bool disposed() const override { return isDisposed; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    // The id is the same each time, so tests can compare against it but can't use it to tell two
    // requests apart.
    std::string newRequestId() const override { return "request"; }
    core::WorkspaceNavigation& navigation() override { return nav; }
    std::int64_t epochMillis() const override { return 0; }
    bool conversationBusy() const override { return busy; }
    std::optional<std::string> firstRunText() const override { return std::nullopt; }
    bool canPresentSheet() const override { return sheetAllowed; }
    bool saveDraft() override {
        // Recorded before the answer, so a refused save shows up in the list as well.
        calls.push_back("saveDraft");
        return draftSaved;
    }
    void updateStatus() override { calls.push_back("updateStatus"); }
    void dropConversationReplies() override { calls.push_back("dropConversationReplies"); }
    void renewSessionContext() override { calls.push_back("renewSessionContext"); }
    void reloadWalkthrough() override { calls.push_back("reloadWalkthrough"); }
    void forgetDraft(const std::string& conversation) override {
        // The argument becomes part of the entry: forgetting c1 is recorded as "forgetDraft c1",
        // and that whole string is what count must be given.
        calls.push_back("forgetDraft " + conversation);
    }
    void requireDraftRewrite() override { calls.push_back("requireDraftRewrite"); }
    std::string composerText() const override { return {}; }
    // An empty text is recorded as "clearComposer". The text isn't stored: composerText keeps
    // answering with an empty string after this.
    void setComposerText(const std::string& text) override {
        calls.push_back(text.empty() ? "clearComposer" : "setComposerText " + text);
    }
    bool composerHasMarkedText() const override { return false; }
    void focusComposer() override { calls.push_back("focusComposer"); }
    void endConnection() override {
        // Recorded before the client fails, so whatever the models ask while handling the failure
        // comes later in the list.
        calls.push_back("endConnection");
        client->fail("Disconnected · Connection closed.");
    }
    void focusComposerIfKey() override { calls.push_back("focusComposerIfKey"); }
    void carryDraft(const std::optional<std::string>& from, const std::string& to) override {
        // A missing source is written as a dash: no source and c2 give "carryDraft - > c2".
        calls.push_back("carryDraft " + from.value_or("-") + " > " + to);
    }
    void conversationAdopted(bool hadConversation) override {
        calls.push_back(hadConversation ? "conversationAdopted after one" : "conversationAdopted");
    }
    core::ConversationsModel& conversations() override { return *conversationsModel; }
    bool projectAppRunning() const override { return appRunning; }
    const core::CheckpointWindow::Factory& checkpointWindowFactory() const override {
        return makeBrowser;
    }
    const std::vector<core::Json>& runs() const override { return shownRuns; }
    // Does nothing, so the runs stay what the test put in shownRuns.
    void mergeRun(const core::Json&) override {}
    void rebuildRows() override {}
    // Only the latest index is kept, and shownRuns isn't shortened.
    void dropRunsFrom(std::size_t first) override { droppedFrom = first; }

    // Counts exact matches only, so an entry with an argument isn't found by its first word.
    int count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
};

} // namespace vaveviv::testing
