// The inspector's requests and state: pages, reports and documents under the inspection
// generation, the saved reading position's branch, the side panels' availability and requests,
// the memory editor's, and the folder list, source control and tutor requests that go through
// the inspector. Each completion acts only while the inspector, the client that sent it and the
// generation it was sent under are still current, and a refusal inside `request` takes the same
// path as a failure reply.
#include "VavevivCodeCore/inspector/InspectorModel.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "VavevivCodeCore/conversations/ConversationContextReport.hpp"
#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

constexpr std::string_view kTutorUnavailable =
    "Connect to ZIVI in the workspace to use the 1-on-1 Code Tutor.";
constexpr std::string_view kInspectorDisconnected = "Disconnected · Connection closed.";
// A memory write that may or may not have landed: the link is dropped, so the next connection
// reads the truth.
constexpr std::string_view kMemorySaveUncertainCode = "MEMORY_SAVE_UNCERTAIN";

// Answers a request made after the model is gone or detached, so that the caller's completion
// still runs and does not wait for a reply. An empty completion is accepted and skipped.
void inspectorClosedFailure(const Completion& completion) {
    if (completion)
        completion(std::unexpected(RuntimeFailure{std::string(kWorkspaceClosedText), false, {}}));
}

} // namespace

// Stores the addresses of its arguments and owns none of them, so they must stay alive until
// detach lets go of them; main is kept beyond that for the timer. A null main is accepted and
// means no branch timer. The model has to be held by a shared_ptr: requests capture
// weak_from_this, and without an owner that pointer is empty and their replies would be dropped.
InspectorModel::InspectorModel(MainQueue* main, InspectorHost& host, const Closing& closing,
                               Notices& notices, const RequestIds& requestIds,
                               const ConversationState& conversation, WindowFacts& window)
    : main_(main), host_(&host), windowClosing_(&closing), notices_(&notices),
      requestIds_(&requestIds), conversation_(&conversation), window_(&window) {}

// The client and its serial change together. Completions that compare serials then drop late
// answers from the previous client: a reply sent under serial 4 is ignored once serial 5 is bound.
// This relies on the caller giving a new client a new serial. The request methods dereference
// client_ without a null check, so the client must not be null.
void InspectorModel::bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial) {
    client_ = std::move(client);
    clientSerial_ = serial;
}

// host_ is tested first because detach clears windowClosing_ along with it, and the short circuit
// keeps the null pointer from being dereferenced.
bool InspectorModel::current(std::uint64_t serial) const {
    return host_ != nullptr && clientSerial_ == serial && !windowClosing_->closing();
}

// The common gate of the canShow... and canCheckCode methods. A ready connection is not enough:
// the runtime must announce the capability, and a conversation switch or a closing window turns
// the gate off. Testing host_ first guards conversation_ and windowClosing_, which are null after
// detach.
bool InspectorModel::ready(std::string_view capability) const {
    return host_ != nullptr && client_->isReady() &&
           client_->capabilities().contains(std::string(capability)) &&
           !conversation_->switchingConversation() && !windowClosing_->closing();
}

// Makes an outstanding branch reply stale and lets the new client check at once. Clearing the
// pending flag here is necessary: a reply from the former client returns at its serial test,
// before the line that would clear it, so the flag would stay set and block later checks. Clearing
// the failure flag allows one new notice for the new connection.
void InspectorModel::resetForClient() {
    ++generations_.viewportBranch;
    viewportBranchCheckPending_ = false;
    viewportBranchCheckFailureShown_ = false;
}

// Moving both generations on turns outstanding branch, page, report and document replies into
// no-ops, and the pending timer is cancelled. It uses none of the pointers that detach clears, so
// it works before or after detach.
void InspectorModel::dispose() {
    ++generations_.viewportBranch;
    ++generations_.inspection;
    if (main_ && viewportBranchTimer_) main_->cancel(*viewportBranchTimer_);
    viewportBranchTimer_.reset();
}

// --- What the inspector shows and the side panels ---------------------------------------------

void InspectorModel::setInspected(std::optional<std::string> path, bool diff) {
    inspectedFile_ = std::move(path);
    // A diff flag has meaning only beside a path: no path with diff set to true stores false.
    inspectedDiff_ = inspectedFile_.has_value() && diff;
    // Leaving the plain file view hides the findings, and draftCodeReview refuses until
    // setCodeCheck marks them as on screen again. Going from one plain file to another leaves the
    // flag as it was.
    if (!inspectedFile_ || inspectedDiff_) codeCheckOnScreen_ = false;
    if (host_) window_->redraw();
}

void InspectorModel::setCodeCheck(std::optional<DazazodCheckDetails> details, bool onScreen) {
    dazazodDetails_ = std::move(details);
    // The flag implies that details exist: passing no details with onScreen true stores false.
    codeCheckOnScreen_ = onScreen && dazazodDetails_.has_value();
}

bool InspectorModel::canShowMemory() const { return ready("conversation-memory-v1"); }

bool InspectorModel::canShowContext() const { return ready("conversation-context-v1"); }

// The current conversation is part of this gate, whereas canShowContext leaves that test to its
// callers.
bool InspectorModel::canShowSavedState() const {
    return ready("runtime-state-v1") && conversation_->currentConversation().has_value();
}

// Decides by the last extension of the file name, ignoring case: "src/App.TSX" gives "tsx" and
// passes, "types.d.ts" gives "ts" and passes, "Makefile" has no dot and fails.
bool InspectorModel::isCodeCheckFile(const std::string& path) {
    static constexpr std::array<std::string_view, 13> kTypes = {
        "ts", "tsx", "mts", "cts", "js", "jsx", "mjs", "cjs", "rs", "swift", "py", "go", "md"};
    // The folders are cut off first so that a dot in a folder name does not count: "pkg.ts/notes"
    // leaves "notes", which has no extension.
    const auto slash = path.rfind('/');
    const auto name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const auto dot = name.rfind('.');
    // A dot at position 0 starts a hidden file's name and not an extension, so ".ts" is refused.
    if (dot == std::string::npos || dot == 0) return false;
    const auto extension = lowercased(name.substr(dot + 1));
    return std::ranges::find(kTypes, extension) != kTypes.end();
}

bool InspectorModel::canCheckCode() const {
    return ready("dazazod-check-v1") && inspectedFile_ && isCodeCheckFile(*inspectedFile_);
}

// The gate is asked again here because the state may have changed since the command was offered.
// Without a current conversation the call does nothing.
void InspectorModel::showContext() {
    if (canShowContext() && conversation_->currentConversation())
        host_->navigation().inspectContext(*conversation_->currentConversation());
}

void InspectorModel::showSavedState() {
    if (canShowSavedState() && conversation_->currentConversation())
        host_->navigation().inspectSavedState(*conversation_->currentConversation());
}

void InspectorModel::showCodeCheck() {
    if (canCheckCode() && inspectedFile_) host_->navigation().inspectCodeCheck(*inspectedFile_);
}

void InspectorModel::draftCodeReview() {
    // Findings must exist and be on screen, so the user does not get a review drafted from results
    // that are out of view. host_ comes first, as the pointers tested after it are cleared
    // together with it.
    if (!host_ || !client_->isReady() || conversation_->switchingConversation() ||
        windowClosing_->closing() || !dazazodDetails_ || !codeCheckOnScreen_)
        return;
    const auto draft = host_->draftText();
    if (!draft) return;
    // The review is added behind the existing draft within the client's instruction limit. When no
    // text comes back, the draft stays untouched and the user is told it is too long.
    if (auto text = dazazodDetails_->appendingReview(*draft, client_->instructionLimit())) {
        // This changes the draft and sends nothing; sending remains the user's step.
        host_->replaceDraft(*text);
        showNotice("Review request added to your draft. Edit it, then choose Send when ready.");
    } else {
        showNotice("Your draft is too long to add this review. Shorten it or copy the findings "
                   "first.");
    }
}

// --- The memory editor ------------------------------------------------------------------------

InspectorModel::MemoryOpening InspectorModel::memoryOpening(
    const std::optional<OpenMemoryWindow>& open) const {
    // canShowMemory goes first because it proves host_ is set, and with it conversation_ and
    // window_, which the next two tests dereference.
    if (!canShowMemory() || !conversation_->currentConversation() || !window_->hasWindow())
        return MemoryOpening::none;
    const auto& conversation = *conversation_->currentConversation();
    if (!open) return MemoryOpening::replace;
    if (!open->visible) return MemoryOpening::replace; // a hidden one goes without a dismissal
    // Unsaved, uncertain or in-flight memory work is never replaced.
    if (open->conversation == conversation || open->dirty || open->uncertain || open->saving)
        return MemoryOpening::presentExisting;
    // Reached by a visible editor on another conversation with nothing pending: it is open on "a",
    // the window shows "b", and dirty, uncertain and saving are false. With dirty true, the same
    // case returns presentExisting above.
    return MemoryOpening::dismissAndReplace;
}

// What the conversation memory editor may do while it is open: talk to the engine only for the
// conversation the window shows, and change memory only while no instruction is running, none
// awaits confirmation and no stop is under way (a turn may read memory at any moment).
bool InspectorModel::memoryAvailable(const std::string& conversation) const {
    return canShowMemory() && conversation_->currentConversation() &&
           *conversation_->currentConversation() == conversation;
}

bool InspectorModel::memoryWritable(const std::string& conversation) const {
    // memoryAvailable has to stand on the left: it is false when host_ is null, so workSettled is
    // not reached after detach.
    return memoryAvailable(conversation) && host_->workSettled();
}

// The returned function may outlive the model, so it holds a weak reference. It looks up client_
// when it is called, which means a request goes to the client bound at that moment and not to the
// one bound when the function was made. The completion is handed on as it is, with no serial or
// generation test, so the panel has to recognise a stale reply itself.
InspectorModel::PanelRequest InspectorModel::panelRequest() {
    std::weak_ptr<InspectorModel> weak = weak_from_this();
    return [weak](const std::string& method, Json params, Completion completion) {
        const auto self = weak.lock();
        if (!self || !self->host_) return inspectorClosedFailure(completion);
        self->client_->request(method, std::move(params), self->requestIds_->newRequestId(),
                               std::move(completion));
    };
}

// Works like panelRequest but looks at the reply on its way back, to drop the link when a save's
// outcome is unknown.
InspectorModel::PanelRequest InspectorModel::memoryRequest() {
    std::weak_ptr<InspectorModel> weak = weak_from_this();
    return [weak](const std::string& method, Json params, Completion completion) {
        const auto self = weak.lock();
        if (!self || !self->host_) return inspectorClosedFailure(completion);
        const auto serial = self->clientSerial_;
        self->client_->request(
            method, std::move(params), self->requestIds_->newRequestId(),
            [weak, serial, completion = std::move(completion)](RequestResult result) {
                // The code counts, not text in the message, and only for the client that
                // sent the request, which is failed once.
                if (!result && hasErrorCode(result.error(), kMemorySaveUncertainCode)) {
                    const auto model = weak.lock();
                    // The serial test keeps an uncertain save on a former client from bringing
                    // down the connection that replaced it. The closed test keeps a client that is
                    // already down from being failed again.
                    if (model && model->clientSerial_ == serial && !model->client_->closed())
                        model->client_->fail(std::string(kInspectorDisconnected));
                }
                // Runs after the link was dropped, so the editor learns of an uncertain save when
                // the client has already been failed. It also runs when the model is gone, since
                // it does not depend on the lock above.
                if (completion) completion(std::move(result));
            });
    };
}

// --- Inspector pages and reports -------------------------------------------------------------

std::optional<std::string_view> InspectorModel::unavailableReason(
    const InspectionDestination& destination) const {
    using Kind = InspectionDestination::Kind;
    const bool connected = client_->isReady();
    // False while disconnected, so one test covers both a lost connection and a runtime that lacks
    // the capability.
    const auto serves = [&](std::string_view capability) {
        return connected && client_->capabilities().contains(std::string(capability));
    };
    // An empty optional equals no string, so without a current conversation this is false for
    // whatever target is asked.
    const auto shows = [&](const std::string& conversation) {
        return host_ != nullptr && conversation_->currentConversation() == conversation;
    };
    switch (destination.kind) {
    case Kind::run:
        if (!serves("run-details"))
            return "Run details are unavailable. Reconnect to a supported runtime.";
        break;
    // Stricter than the run page: canShowContext also refuses during a conversation switch or
    // while the window closes, and the target must be the conversation now shown. Saved state
    // below follows the same rule.
    case Kind::context:
        if (!canShowContext() || !shows(destination.target))
            return "Conversation context is unavailable. Reconnect to a supported runtime.";
        break;
    case Kind::dazazod:
        if (!serves("dazazod-check-v1"))
            return "Code checks are unavailable. Reconnect to a supported runtime.";
        break;
    case Kind::savedState:
        if (!canShowSavedState() || !shows(destination.target))
            return "Saved state is unavailable. Reconnect to a supported runtime.";
        break;
    case Kind::requestPreview:
        if (!connected) return "Request preview is unavailable while disconnected.";
        break;
    case Kind::receipts:
        if (!connected) return "Turn receipts are unavailable while disconnected.";
        break;
    // These kinds give no reason here, even while disconnected. Listing them in place of a default
    // lets the compiler warn when a new kind is not handled.
    case Kind::file:
    case Kind::diff:
    case Kind::output:
    case Kind::contextHistory: break;
    }
    return std::nullopt;
}

void InspectorModel::showPage(const std::string& method, Json params, std::int64_t offset,
                              std::vector<std::int64_t> trail, std::optional<std::string> revision,
                              std::optional<SavedViewport> restore) {
    if (!host_) return;
    // Opening a file page ends the current reading position. It is saved before being cleared; in
    // the other order there would be no position left to save.
    if (method == "files.read") {
        host_->navigation().saveViewport();
        currentViewport_.reset();
    }
    // Makes replies sent under the former generation stale. If 7 was current, this page is sent
    // under 8, and a late reply that captured 7 fails the comparison and is dropped.
    const auto generation = ++generations_.inspection;
    // Recorded before sending, because a reply can arrive inside the request and acceptPageReply
    // may look here for the request behind it.
    lastPageRequest_ = PageRequest::opened(method, params, offset, trail, revision);
    lastPageRestores_ = restore.has_value();
    // Keys are assigned below, which needs an object, so other params are replaced by an empty
    // one. The additions go into this copy and not into params, which leaves params free of the
    // old offset, revision and branch for the retry in the completion.
    Json sent = params.is_object() ? params : Json::object();
    sent["offset"] = offset;
    if (revision) sent["revision"] = *revision;
    if (method == "files.read" && viewportBranch_) sent["branch"] = *viewportBranch_;
    std::weak_ptr<InspectorModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request(
        method, std::move(sent), requestIds_->newRequestId(),
        [weak, serial, generation, method, params = std::move(params), offset, trail, revision,
         restore](RequestResult result) {
            const auto self = weak.lock();
            if (!self || !self->current(serial) || self->generations_.inspection != generation)
                return;
            if (result) {
                self->host_->navigation().showPage(method, *result, offset, trail);
                return;
            }
            const auto& message = errorMessage(result.error());
            // Allows a single retry: a restore at offset 4000 that fails is asked again at offset
            // 0 with no restore, so a second failure misses this branch and is reported below.
            if (method == "files.read" && restore && offset > 0) {
                // The saved position lay beyond the first page: show the first page instead.
                self->showNotice("The saved position could not be restored. Showing the first "
                                 "page. " +
                                 message);
                self->showPage(method, params, 0, {}, std::nullopt, std::nullopt);
                return;
            }
            // A request without a revision counts as the initial one, the same rule
            // acceptPageReply uses for its initial field.
            self->host_->navigation().inspectionFailed(message, !revision.has_value());
        });
}

std::vector<RunDetails::Related> InspectorModel::servedEvidence(
    const std::vector<RunDetails::Related>& related) const {
    using Kind = RunDetails::Related::Kind;
    const auto& capabilities = client_->capabilities();
    std::vector<RunDetails::Related> served;
    for (const auto& link : related) {
        // Leaves out links whose page the runtime does not serve. Links of other kinds pass
        // unchanged, and the order is kept.
        if ((link.kind == Kind::activity && !capabilities.contains("walkthrough-v1")) ||
            (link.kind == Kind::checkpoint && !capabilities.contains("checkpoints-v1")))
            continue;
        served.push_back(link);
    }
    return served;
}

void InspectorModel::requestPage(PageRequest request) {
    // Kept before sending: a client may answer inside the request. Sending raises the
    // generation by one, and only a reply under that generation carries these line bases.
    const auto method = request.method;
    // The fields are copied out first because the request itself is moved into issuedPage_ below
    // and cannot be read after that.
    const auto params = request.params;
    const auto offset = request.offset;
    const auto trail = request.trail;
    const auto revision = request.revision;
    // The stored number must match the one showPage is about to create: with the generation at 7,
    // this stores 8 and showPage raises it to 8. A further increment in between would break the
    // match.
    issuedPage_ = std::make_pair(generations_.inspection + 1, std::move(request));
    showPage(method, params, offset, trail, revision, std::nullopt);
}

// Turns a raw reply into an outcome for the caller: a page to show, a failure with its text, or
// word that the first page was requested instead. It first finds the request the reply belongs to,
// since the page is read against that request.
InspectorModel::PageReply InspectorModel::acceptPageReply(const std::string& method,
                                                          const Json& reply, std::int64_t offset,
                                                          const std::vector<std::int64_t>& trail) {
    PageReply outcome;
    // The request kept by requestPage is preferred, provided its generation is still current. Next
    // comes the last page opened with the same method, and failing that a request is built from
    // the arguments with empty params.
    if (issuedPage_ && issuedPage_->first == generations_.inspection)
        outcome.request = issuedPage_->second;
    else if (lastPageRequest_ && lastPageRequest_->method == method)
        outcome.request = *lastPageRequest_;
    else
        outcome.request = PageRequest::opened(method, Json::object(), offset, trail, std::nullopt);
    // Used up by one reply, so its line bases cannot be applied to a later page.
    issuedPage_.reset();
    const bool restores = lastPageRestores_;
    // Taken from the request that was found, not from the reply: no revision means this was the
    // first page asked for.
    const bool first = !outcome.request.revision.has_value();
    const auto failed = [&](std::string message) {
        outcome.kind = PageReply::Kind::failed;
        outcome.message = std::move(message);
        outcome.initial = first;
        return outcome;
    };

    auto page = TextPage::read(reply, outcome.request);
    if (!page) return failed(page.error());
    // A restored offset is no use in a file that now reads as binary, so reading starts over. The
    // new request has offset 0 and no restore, so it cannot come back to this branch.
    if (method == "files.read" && restores && offset > 0 && page->binary == true) {
        showNotice("The saved position no longer matches this file. Showing its first page.");
        showPage(method, outcome.request.params, 0, {}, std::nullopt, std::nullopt);
        // Tells the caller that another reply is on its way and there is nothing to show for this
        // one.
        outcome.kind = PageReply::Kind::firstPageRequested;
        return outcome;
    }
    if (method == "context.history") {
        const auto* conversation = jsonText(outcome.request.params, "conversation");
        // History of a conversation that is no longer shown is dropped without a message; the
        // outcome goes back with its kind untouched.
        if (!conversation || !host_ || conversation_->currentConversation() != *conversation)
            return outcome;
        if (!ContextHistoryPage::isValid(reply, *conversation, offset, outcome.request.revision))
            return failed(std::string(ContextHistoryPage::kRefusedText));
    }
    outcome.kind = PageReply::Kind::show;
    outcome.page = std::move(*page);
    return outcome;
}

// Reports share the inspection generation with pages, so opening a report supersedes a page still
// loading, and the other way round. For "dazazod.check" the subject is a file path; for the other
// methods it is a conversation.
void InspectorModel::inspectReport(const std::string& method, const std::string& subject) {
    if (!host_) return;
    const auto generation = ++generations_.inspection;
    Json params = method == "dazazod.check" ? Json{{"paths", Json::array({subject})}}
                                            : Json{{"conversation", subject}};
    std::weak_ptr<InspectorModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request(method, std::move(params), requestIds_->newRequestId(),
                     [weak, serial, generation, method, subject](RequestResult result) {
                         const auto self = weak.lock();
                         if (!self || !self->current(serial) ||
                             self->generations_.inspection != generation)
                             return;
                         // A conversation's report belongs to that conversation only.
                         if (method != "dazazod.check" &&
                             self->conversation_->currentConversation() !=
                                 std::optional<std::string>(subject))
                             return;
                         auto& navigation = self->host_->navigation();
                         if (result)
                             navigation.showReport(method, *result);
                         else
                             navigation.inspectionFailed(errorMessage(result.error()), true);
                     });
}

// The path and diff flag are compared as well as the generation, because setInspected changes them
// without raising it.
bool InspectorModel::showsFileText(std::int64_t generation, const std::string& path) const {
    return host_ != nullptr && !windowClosing_->closing() &&
           generations_.inspection == generation && inspectedFile_ == path && !inspectedDiff_;
}

void InspectorModel::inspectorRequest(const std::string& method, Json params,
                                      std::function<void(const RequestResult&)> handler) {
    if (!host_) return;
    // Read and not raised: the request belongs to what is on screen, several may be under way
    // together, and opening another page or report makes them stale.
    const auto generation = generations_.inspection;
    std::weak_ptr<InspectorModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    auto completion = [weak, serial, generation,
                       handler = std::move(handler)](RequestResult result) {
        const auto self = weak.lock();
        // A stale reply ends here without calling the handler, so callers cannot count on the
        // handler for cleanup.
        if (!self || !self->current(serial) || self->generations_.inspection != generation) return;
        handler(result);
    };
    client_->request(method, std::move(params), requestIds_->newRequestId(), std::move(completion));
}

// --- Documents --------------------------------------------------------------------------------

void InspectorModel::checkDocumentBranch(InspectedDocument document, std::string recordedBranch) {
    if (!host_) return;
    // The check rides on the current page's generation, so a document is not presented over
    // something opened in the meantime.
    const auto generation = generations_.inspection;
    std::weak_ptr<InspectorModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request("workspace.branch", Json::object(), requestIds_->newRequestId(),
                     [weak, serial, generation, document = std::move(document),
                      recordedBranch = std::move(recordedBranch)](RequestResult result) {
                         const auto self = weak.lock();
                         if (!self || !self->current(serial) ||
                             self->generations_.inspection != generation)
                             return;
                         // Looked up when the reply arrives and not captured at sending, so hooks
                         // removed in between are seen as null and not called.
                         auto* hooks = self->documentHooks_;
                         if (!hooks) return;
                         if (!result) {
                             hooks->inspectionFailed(errorMessage(result.error()), true);
                             return;
                         }
                         const auto* branch = jsonText(*result, "branch");
                         // A reply without branch text counts as a changed branch: the document is
                         // presented only on a positive match with the recorded one.
                         if (branch && *branch == recordedBranch)
                             hooks->presentDocument(document);
                         else
                             hooks->inspectionFailed(std::string(kBranchChanged), true);
                     });
}

// --- Navigator lists ----------------------------------------------------------------------------

void InspectorModel::loadDirectory(const std::string& path, std::int64_t offset) {
    if (!host_) return;
    // Folder lists use the host's own load generation, so opening an inspector page does not
    // cancel a list, while a newer list load can replace an older one.
    const auto generation = host_->beginNavigatorLoad();
    std::weak_ptr<InspectorModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request(
        "files.list", Json{{"path", path}, {"offset", offset}, {"query", navigationQuery}},
        requestIds_->newRequestId(),
        [weak, serial, generation, path, offset](RequestResult result) {
            const auto self = weak.lock();
            if (!self || !self->current(serial) || !self->host_->navigatorLoadCurrent(generation))
                return;
            auto& navigation = self->host_->navigation();
            // The user may have left the files list while it was loading; neither the list nor its
            // error is then shown over the other destination.
            if (navigation.destination() != WorkspaceDestination::files) return;
            if (result) {
                navigation.showDirectory(*result, path, offset);
                return;
            }
            navigation.showEntries(Json::array(), path, errorMessage(result.error()), path != ".",
                                   false, false);
        });
}

// --- The saved viewport's branch --------------------------------------------------------------

void InspectorModel::checkViewportBranchNow() {
    // One check at a time, and only with a reading position to compare. Whatever is missing, the
    // call returns silently, which suits a caller that asks again on a timer.
    if (!host_ || viewportBranchCheckPending_ || !currentViewport_ || !client_->isReady() ||
        !client_->capabilities().contains("workspace-branch-v1"))
        return;
    viewportBranchCheckPending_ = true; // before sending: a refusal completes inside request
    const auto generation = ++generations_.viewportBranch;
    // Copied because currentViewport_ can change or be cleared before the reply, which compares
    // the two.
    const auto viewport = *currentViewport_;
    std::weak_ptr<InspectorModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request("workspace.branch", Json::object(), requestIds_->newRequestId(),
                     [weak, serial, generation, viewport](RequestResult result) {
                         const auto self = weak.lock();
                         if (!self || !self->host_ || self->clientSerial_ != serial) return;
                         // Cleared before the generation and viewport tests, so that a reply too
                         // old to act on still frees the next check. It stays after the serial
                         // test, as the flag may by then belong to another client's check.
                         self->viewportBranchCheckPending_ = false;
                         const auto& now = self->currentViewport_;
                         // Acts only if the same path and branch are still being read; the user
                         // may have moved to another file since sending.
                         if (self->generations_.viewportBranch != generation || !now ||
                             now->path != viewport.path || now->branch != viewport.branch)
                             return;
                         if (!result) {
                             // One notice per run of failures: the check repeats on a timer and
                             // would otherwise repeat the message. A successful check resets this.
                             if (self->viewportBranchCheckFailureShown_) return;
                             self->viewportBranchCheckFailureShown_ = true;
                             self->showNotice("Could not check the current branch. " +
                                              errorMessage(result.error()));
                             return;
                         }
                         self->viewportBranchCheckFailureShown_ = false;
                         const auto* branch = jsonText(*result, "branch");
                         // A reply without branch text changes nothing here, unlike in
                         // checkDocumentBranch. With "main" recorded, "main" keeps the page and
                         // "dev" reopens the file.
                         if (branch && *branch != viewport.branch) {
                             auto& navigation = self->host_->navigation();
                             navigation.saveViewport();
                             navigation.reinspectFile(viewport.path);
                         }
                     });
}

void InspectorModel::scheduleViewportBranchCheck() {
    if (!main_) return;
    std::weak_ptr<InspectorModel> weak = weak_from_this();
    // One callback per interval, each posting the next. The handle holds the newest timer alone,
    // so start this chain once: dispose could not cancel the timer of a second one.
    viewportBranchTimer_ = main_->postAt(
        main_->now() + std::chrono::duration_cast<MainQueue::Duration>(kViewportBranchInterval),
        [weak] {
            const auto self = weak.lock();
            if (!self || !self->host_) return;
            // This timer has fired, so its handle is dropped before a new one is stored.
            self->viewportBranchTimer_.reset();
            // An off-screen window skips the check but keeps the chain going, so checks resume
            // when it is shown again. After detach the host_ test above ends the chain.
            if (self->window_->windowOnScreen() && !self->windowClosing_->closing())
                self->host_->navigation().checkViewportBranch();
            self->scheduleViewportBranchCheck();
        });
}

// --- Source control ---------------------------------------------------------------------------

void InspectorModel::runGitAction(const std::string& method, Json params, std::string successNotice,
                                  std::function<void()> onSuccess, bool reloadAfterFailure) {
    // Sends nothing while disconnected and gives no notice of it.
    if (!host_ || !client_->isReady()) return;
    std::weak_ptr<InspectorModel> weak = weak_from_this();
    client_->request(method, std::move(params), requestIds_->newRequestId(),
                     [weak, successNotice = std::move(successNotice),
                      onSuccess = std::move(onSuccess), reloadAfterFailure](RequestResult result) {
                         const auto self = weak.lock();
                         // No inspection generation is compared, so the outcome is still reported
                         // when the user has opened another page meanwhile.
                         if (!self || !self->host_ || self->windowClosing_->closing()) return;
                         if (!result) {
                             self->showNotice(errorMessage(result.error()));
                             // Lets the caller refresh the change list after a request that failed
                             // outright.
                             if (reloadAfterFailure) self->host_->navigation().loadChanges();
                             return;
                         }
                         // A request can succeed while the operation does not: "ok" set to false
                         // carries its own error text. A reply without "ok" counts as success.
                         if (const auto ok = jsonBool(*result, "ok"); ok && !*ok) {
                             const auto* error = jsonText(*result, "error");
                             self->showNotice(error ? *error : "Git operation failed.");
                             return;
                         }
                         if (!successNotice.empty()) self->showNotice(successNotice);
                         if (onSuccess) onSuccess();
                         // The success handler may have closed the window.
                         if (self->host_) self->host_->navigation().loadChanges();
                     });
}

// --- The code tutor ---------------------------------------------------------------------------

std::function<void(const std::string&, InspectorModel::TutorAnswer)> InspectorModel::
    tutorRequest() {
    // The tutor may keep the returned function longer than the model lives, hence the weak
    // reference. Readiness, conversation and client are read when a question is asked, so one
    // function keeps working across reconnects and conversation switches.
    std::weak_ptr<InspectorModel> weak = weak_from_this();
    return [weak](const std::string& question, TutorAnswer answer) {
        const auto self = weak.lock();
        if (!self || !self->host_)
            return answer(std::unexpected(std::string(kWorkspaceClosedText)));
        const auto& conversation = self->conversation_->currentConversation();
        if (!self->client_->isReady() || !self->client_->capabilities().contains("side-query-v1") ||
            !conversation || self->windowClosing_->closing())
            return answer(std::unexpected(std::string(kTutorUnavailable)));
        // The answer goes to the tutor, which holds neither the window nor the client.
        self->client_->request(
            "side.query", Json{{"conversation", *conversation}, {"question", question}},
            self->requestIds_->newRequestId(), [answer = std::move(answer)](RequestResult result) {
                // Each path calls answer once: with the failure's message, with the response, or
                // with a fixed text when the reply holds no response.
                if (!result) return answer(std::unexpected(errorMessage(result.error())));
                if (const auto* response = jsonText(*result, "response")) return answer(*response);
                answer(std::unexpected(std::string("The tutor did not return an answer.")));
            });
    };
}

// Lets go of the borrowed objects, after which they may be destroyed. A null host_ is the sign the
// other methods and completions test before using these pointers, so they must be cleared
// together. client_ and main_ stay, which lets dispose still cancel the timer.
void InspectorModel::detach() {
    host_ = nullptr;
    windowClosing_ = nullptr;
    notices_ = nullptr;
    requestIds_ = nullptr;
    conversation_ = nullptr;
    window_ = nullptr;
}

} // namespace vaveviv::core
