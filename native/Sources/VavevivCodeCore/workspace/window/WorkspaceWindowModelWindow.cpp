// What the window's controls forward: posture stepping, the transcript's position across a
// resize, the side panels' availability and requests, what the memory editor may do while it is
// open, and the code-check review draft.
#include <algorithm>
#include <array>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {
namespace {

constexpr std::string_view kWindowWorkspaceClosed = "Workspace closed.";
constexpr std::string_view kDisconnected = "Disconnected · Connection closed.";
// A memory write that may or may not have landed: the link is dropped, so the next connection
// reads the truth.
constexpr std::string_view kMemorySaveUncertainCode = "MEMORY_SAVE_UNCERTAIN";

void closedFailure(const Completion& completion) {
    if (completion) completion(std::unexpected(RuntimeFailure{std::string(kWindowWorkspaceClosed), false, {}}));
}

} // namespace

// The composer keeps the height its layout gives it; nothing here re-measures it.
void WorkspaceWindowModel::updateComposerLayout(bool) {}

void WorkspaceWindowModel::anchorTranscriptBeforeResize(bool following, double originX, double originY) {
    if (resizeAnchor_) return; // the first position of a burst wins
    resizeAnchor_ = std::make_tuple(following, originX, originY);
    if (!c_.main) {
        restoreTranscriptAfterResize();
        return;
    }
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    c_.main->post([weak] {
        if (const auto self = weak.lock()) self->restoreTranscriptAfterResize();
    });
}

void WorkspaceWindowModel::restoreTranscriptAfterResize() {
    if (!resizeAnchor_) return;
    const auto [following, originX, originY] = *resizeAnchor_;
    resizeAnchor_.reset();
    auto* v = view();
    if (!v) return;
    v->remeasureTranscript();
    if (following) {
        if (transcript_->rowCount() > 0) v->scrollToRow(transcript_->rowCount() - 1);
        p_.jumpButtonHidden = true;
    } else {
        v->restoreScroll(originX, originY);
        const auto scroll = v->scrollSituation();
        p_.jumpButtonHidden =
            transcript_->runs().empty() || scroll.visibleBottom >= scroll.tableHeight - kJumpButtonDistance;
    }
    render();
}

void WorkspaceWindowModel::selectTurn(std::int64_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= transcript_->rowCount() || !view()) return;
    view()->scrollToRow(static_cast<std::size_t>(index));
    const auto scroll = view()->scrollSituation();
    p_.jumpButtonHidden =
        transcript_->runs().empty() || scroll.visibleBottom >= scroll.tableHeight - kJumpButtonDistance;
    render();
}

void WorkspaceWindowModel::setInspected(std::optional<std::string> path, bool diff) {
    inspectedFile_ = std::move(path);
    inspectedDiff_ = inspectedFile_.has_value() && diff;
    if (!inspectedFile_ || inspectedDiff_) codeCheckOnScreen_ = false;
    render();
}

void WorkspaceWindowModel::setCodeCheck(std::optional<DazazodCheckDetails> details, bool onScreen) {
    dazazodDetails_ = std::move(details);
    codeCheckOnScreen_ = onScreen && dazazodDetails_.has_value();
}

bool WorkspaceWindowModel::canShowMemory() const {
    return client_->isReady() && client_->capabilities().contains("conversation-memory-v1") &&
           !conversations_->switchingConversation() && !closing_;
}

bool WorkspaceWindowModel::canShowContext() const {
    return client_->isReady() && client_->capabilities().contains("conversation-context-v1") &&
           !conversations_->switchingConversation() && !closing_;
}

bool WorkspaceWindowModel::canShowSavedState() const {
    return client_->isReady() && client_->capabilities().contains("runtime-state-v1") &&
           conversations_->currentConversation().has_value() &&
           !conversations_->switchingConversation() && !closing_;
}

bool WorkspaceWindowModel::isCodeCheckFile(const std::string& path) {
    static constexpr std::array<std::string_view, 13> kTypes = {
        "ts", "tsx", "mts", "cts", "js", "jsx", "mjs", "cjs", "rs", "swift", "py", "go", "md"};
    const auto slash = path.rfind('/');
    const auto name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const auto extension = lowercased(name.substr(dot + 1));
    return std::ranges::find(kTypes, extension) != kTypes.end();
}

bool WorkspaceWindowModel::canCheckCode() const {
    return client_->isReady() && client_->capabilities().contains("dazazod-check-v1") &&
           !conversations_->switchingConversation() && !closing_ && inspectedFile_ &&
           isCodeCheckFile(*inspectedFile_);
}

void WorkspaceWindowModel::showContext() {
    if (canShowContext() && conversations_->currentConversation())
        c_.navigation->inspectContext(*conversations_->currentConversation());
}

void WorkspaceWindowModel::showSavedState() {
    if (canShowSavedState() && conversations_->currentConversation())
        c_.navigation->inspectSavedState(*conversations_->currentConversation());
}

void WorkspaceWindowModel::showCodeCheck() {
    if (canCheckCode() && inspectedFile_) c_.navigation->inspectCodeCheck(*inspectedFile_);
}

WorkspaceWindowModel::MemoryOpening WorkspaceWindowModel::memoryOpening(
    const std::optional<OpenMemoryWindow>& open) const {
    if (!canShowMemory() || !conversations_->currentConversation() || !view() ||
        !view()->hasWindow())
        return MemoryOpening::none;
    if (!open) return MemoryOpening::replace;
    if (!open->visible) return MemoryOpening::replace; // a hidden one goes without a dismissal
    // Unsaved, uncertain or in-flight memory work is never replaced.
    if (open->conversation == *conversations_->currentConversation() || open->dirty ||
        open->uncertain || open->saving)
        return MemoryOpening::presentExisting;
    return MemoryOpening::dismissAndReplace;
}

void WorkspaceWindowModel::draftCodeReview() {
    if (!client_->isReady() || conversations_->switchingConversation() || closing_ ||
        !dazazodDetails_ || !codeCheckOnScreen_ || !view())
        return;
    auto* v = view();
    if (auto text = dazazodDetails_->appendingReview(v->composerText(), client_->instructionLimit())) {
        v->setComposerText(*text);
        submission_->saveDraft();
        v->focusComposer();
        showNotice("Review request added to your draft. Edit it, then choose Send when ready.");
    } else {
        showNotice("Your draft is too long to add this review. Shorten it or copy the findings "
                   "first.");
    }
}

// What the conversation memory editor may do while it is open: talk to the engine only for the
// conversation the window shows, and change memory only while no instruction is running, none
// awaits confirmation and no stop is under way (a turn may read memory at any moment).
bool WorkspaceWindowModel::memoryAvailable(const std::string& conversation) const {
    return canShowMemory() && conversations_->currentConversation() &&
           *conversations_->currentConversation() == conversation;
}

bool WorkspaceWindowModel::memoryWritable(const std::string& conversation) const {
    return memoryAvailable(conversation) && !hasWork() && !submission_->pendingRequest() &&
           !submission_->uncertainSubmission() && !runControl_->cancelRequested();
}

WorkspaceWindowModel::PanelRequest WorkspaceWindowModel::panelRequest() {
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    return [weak](const std::string& method, Json params, Completion completion) {
        const auto self = weak.lock();
        if (!self) return closedFailure(completion);
        self->client_->request(method, std::move(params), self->newRequestId(),
                               std::move(completion));
    };
}

WorkspaceWindowModel::PanelRequest WorkspaceWindowModel::memoryRequest() {
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    return [weak](const std::string& method, Json params, Completion completion) {
        const auto self = weak.lock();
        if (!self) return closedFailure(completion);
        const auto serial = self->clientSerial_;
        self->client_->request(
            method, std::move(params), self->newRequestId(),
            [weak, serial, completion = std::move(completion)](RequestResult result) {
                // The code counts, not text in the message, and only for the client that
                // sent the request, which is failed once.
                if (!result && hasErrorCode(result.error(), kMemorySaveUncertainCode)) {
                    const auto model = weak.lock();
                    if (model && model->clientSerial_ == serial && !model->client_->closed())
                        model->client_->fail(std::string(kDisconnected));
                }
                if (completion) completion(std::move(result));
            });
    };
}

} // namespace vaveviv::core
