#pragma once
// The inspector of a workspace window: what it shows (a file, a diff, a code check), the reading
// position it tracks and the branch that position was saved under, its page, report and
// document requests, the side panels it opens (context, saved state, code check, memory), and
// the requests of the navigator's folder list, source control and the code tutor that go
// through it. A reply acts only while the inspector lives, the client that sent it is still the
// bound one, the window is not closing and, for the inspector's own loads, no newer load began.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/inspector/DazazodCheckDetails.hpp"
#include "VavevivCodeCore/inspector/InspectionPaging.hpp"
#include "VavevivCodeCore/inspector/RunDetails.hpp"
#include "VavevivCodeCore/inspector/WorkspaceDocumentHooks.hpp"
#include "VavevivCodeCore/workspace/InspectionDestination.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"

namespace vaveviv::core {

// What the inspector asks of the window it sits in.
class InspectorHost {
public:
    virtual ~InspectorHost() = default;
    // Where pages, reports, folder lists and failures are shown.
    virtual WorkspaceNavigation& navigation() = 0;
    // No work runs, none awaits confirmation and no stop is under way.
    virtual bool workSettled() const = 0;
    // The composer's text; none without a window.
    virtual std::optional<std::string> draftText() const = 0;
    // Replaces the composer's text, saves the draft and focuses the composer.
    virtual void replaceDraft(const std::string& text) = 0;
    // The folder listing starts a new navigator load (older list replies are dropped) and asks
    // whether its own load is still the current one.
    virtual std::int64_t beginNavigatorLoad() = 0;
    virtual bool navigatorLoadCurrent(std::int64_t generation) const = 0;
};

class InspectorModel : public std::enable_shared_from_this<InspectorModel> {
public:
    static constexpr auto kViewportBranchInterval = std::chrono::seconds(10);
    static constexpr std::string_view kBranchChanged =
        "The branch changed while loading this document. Use Reload to open the current version.";
    static constexpr std::string_view kMemoryDraftNotice =
        "Save or discard your memory draft before closing this workspace. You can copy it first.";

    // `main` is not owned (null: no periodic branch check); the host and the services outlive
    // the inspector or detach it first. While the window closes, replies that arrive go nowhere;
    // what the inspector shows changing redraws the window (its toolbar and panels follow).
    InspectorModel(MainQueue* main, InspectorHost& host, const Closing& closing, Notices& notices,
                   const RequestIds& requestIds, const ConversationState& conversation,
                   WindowFacts& window);
    InspectorModel(const InspectorModel&) = delete;
    InspectorModel& operator=(const InspectorModel&) = delete;

    // The client requests go through and the serial the window gave it: replies to requests
    // sent through an earlier client are dropped.
    void bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial);
    // The window goes: nothing reaches it any more.
    void detach();
    // A client was configured: replies to every earlier load and branch check are stale, and the
    // branch check starts afresh.
    void resetForClient();
    // The window is disposed: replies to anything asked before are stale and the periodic
    // branch check stops.
    void dispose();

    // The inspector's current content, as far as the toolbar and the panels read it.
    const std::optional<std::string>& inspectedFile() const { return inspectedFile_; }
    bool inspectedDiff() const { return inspectedDiff_; }
    void setInspected(std::optional<std::string> path, bool diff);
    const std::optional<DazazodCheckDetails>& dazazodDetails() const { return dazazodDetails_; }
    void setCodeCheck(std::optional<DazazodCheckDetails> details, bool onScreen);

    // The side panels' availability and their entry points.
    bool canShowMemory() const;
    bool canShowContext() const;
    bool canShowSavedState() const;
    bool canCheckCode() const;
    static bool isCodeCheckFile(const std::string& path);
    void showContext();
    void showSavedState();
    void showCodeCheck();
    void draftCodeReview();

    // The memory window that is open, as far as opening another one depends on it.
    struct OpenMemoryWindow {
        std::string conversation;
        bool visible = false;
        bool dirty = false;
        bool uncertain = false;
        bool saving = false;
    };
    enum class MemoryOpening { none, presentExisting, dismissAndReplace, replace };
    // What showMemory() does: nothing, bring the open window forward (same conversation, or
    // work in it that must not be lost), or open a new one for the current conversation.
    MemoryOpening memoryOpening(const std::optional<OpenMemoryWindow>& open) const;
    // The conversation memory editor: whether an editor of `conversation` may talk to the
    // engine now, and whether it may also change memory (no work in flight or being stopped).
    bool memoryAvailable(const std::string& conversation) const;
    bool memoryWritable(const std::string& conversation) const;
    // Requests of the panels through the current client; "Workspace closed." once the
    // inspector is gone. The memory window's also drops a client whose save outcome became
    // uncertain.
    using PanelRequest = std::function<void(const std::string&, Json, Completion)>;
    PanelRequest panelRequest();
    PanelRequest memoryRequest();

    // The reading position tracked for the file shown, and the branch it is saved under.
    struct SavedViewport {
        std::string path;
        std::string branch;
        std::int64_t pageOffset = 0;
        std::vector<std::int64_t> pageTrail;
    };
    const std::optional<SavedViewport>& currentViewport() const { return currentViewport_; }
    void setCurrentViewport(std::optional<SavedViewport> viewport) {
        currentViewport_ = std::move(viewport);
    }
    const std::optional<std::string>& viewportBranch() const { return viewportBranch_; }
    void setViewportBranch(std::optional<std::string> branch) {
        viewportBranch_ = std::move(branch);
    }
    bool viewportBranchCheckPending() const { return viewportBranchCheckPending_; }
    // Asks the engine for the branch now; a position saved under another branch reopens its
    // file. One check at a time; a failure is told once until a check succeeds.
    void checkViewportBranchNow();
    // Every kViewportBranchInterval while the window is on screen, the navigation's check runs.
    void scheduleViewportBranchCheck();

    // Why the engine cannot serve `destination` now (the text the inspector shows instead);
    // none when it can, or when the destination's own request reports it.
    std::optional<std::string_view> unavailableReason(
        const InspectionDestination& destination) const;

    // The related evidence of a run the engine can open: activities need the walkthrough,
    // checkpoints the checkpoint list; runs always open.
    std::vector<RunDetails::Related> servedEvidence(
        const std::vector<RunDetails::Related>& related) const;

    // Pages and reports: each starts a new load, so a reply that is shown answers the latest.
    void showPage(const std::string& method, Json params, std::int64_t offset,
                  std::vector<std::int64_t> trail, std::optional<std::string> revision,
                  std::optional<SavedViewport> restore);
    void inspectReport(const std::string& method, const std::string& subject);
    // The page request sent last and whether it restores a reading position: a newer load drops
    // the replies of older ones, so a page reply that is shown answers this request.
    const std::optional<PageRequest>& lastPageRequest() const { return lastPageRequest_; }
    bool lastPageRestores() const { return lastPageRestores_; }
    // A page the window asks for with its line bases (a later or an earlier page): sent under a
    // new load, and only a reply under that load answers it.
    void requestPage(PageRequest request);
    // What a page reply that reached the window comes to: shown (with the request it answers:
    // the window's own of this load, else the one sent last for its method, else a bare one),
    // failed, dropped (a history page of a conversation no longer shown), or replaced by a
    // request for the first page (a saved position that now falls inside a binary file).
    struct PageReply {
        enum class Kind { show, failed, dropped, firstPageRequested };
        Kind kind = Kind::dropped;
        PageRequest request;
        std::optional<TextPage> page; // show
        std::string message; // failed
        bool initial = false; // failed: nothing of this content is shown yet
    };
    PageReply acceptPageReply(const std::string& method, const Json& reply, std::int64_t offset,
                              const std::vector<std::int64_t>& trail);
    // Starts a new load of the inspector: replies to earlier loads are dropped from now on.
    // Answers the load's generation.
    std::int64_t beginInspection() { return ++generations_.inspection; }
    // Whether the load of `generation` still shows the text of `path` (not its diff) in an open
    // window: what arrives for that file afterwards, such as its recent-change tint, applies.
    bool showsFileText(std::int64_t generation, const std::string& path) const;
    // One inspector request under the current generation: `handler` runs only while the
    // inspector, the client that sent it and that generation last and the window is not
    // closing; a refusal inside the client's request reaches it as a failure.
    void inspectorRequest(const std::string& method, Json params,
                          std::function<void(const RequestResult&)> handler);

    // Documents: where a loaded document goes, and the branch check it passes before it opens
    // (under the generation current when the check is sent).
    void setDocumentHooks(WorkspaceDocumentHooks* hooks) { documentHooks_ = hooks; }
    void checkDocumentBranch(InspectedDocument document, std::string recordedBranch);

    // The navigator's folder list under the filter typed in `navigationQuery`.
    void loadDirectory(const std::string& path, std::int64_t offset);
    std::string navigationQuery;

    // `reloadAfterFailure`: a failed request reloads the changes list too, for an action that
    // the engine may still complete after the request expired.
    void runGitAction(const std::string& method, Json params, std::string successNotice,
                      std::function<void()> onSuccess, bool reloadAfterFailure = false);

    // The code tutor's questions go to the shown conversation through the current client.
    using TutorAnswer = std::function<void(std::expected<std::string, std::string>)>;
    std::function<void(const std::string&, TutorAnswer)> tutorRequest();

    // Generation counters: raised so that replies to earlier requests are recognised as stale.
    struct Generations {
        std::int64_t viewportBranch = 0;
        std::int64_t inspection = 0;
    };
    const Generations& generations() const { return generations_; }

private:
    // Whether a reply made for the client of `serial` may still act.
    bool current(std::uint64_t serial) const;
    bool ready(std::string_view capability) const;
    void showNotice(const std::string& text) {
        if (host_) notices_->showNotice(text);
    }

    MainQueue* main_ = nullptr;
    InspectorHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    Notices* notices_ = nullptr;
    const RequestIds* requestIds_ = nullptr;
    const ConversationState* conversation_ = nullptr;
    WindowFacts* window_ = nullptr;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t clientSerial_ = 0;
    Generations generations_;

    std::optional<std::string> inspectedFile_;
    bool inspectedDiff_ = false;
    std::optional<DazazodCheckDetails> dazazodDetails_;
    bool codeCheckOnScreen_ = false;
    std::optional<SavedViewport> currentViewport_;
    std::optional<PageRequest> lastPageRequest_;
    // The window's own page request and the load it was sent under.
    std::optional<std::pair<std::int64_t, PageRequest>> issuedPage_;
    bool lastPageRestores_ = false;
    std::optional<std::string> viewportBranch_;
    bool viewportBranchCheckPending_ = false;
    bool viewportBranchCheckFailureShown_ = false;
    std::optional<MainQueue::TimerId> viewportBranchTimer_;
    WorkspaceDocumentHooks* documentHooks_ = nullptr;
};

} // namespace vaveviv::core
