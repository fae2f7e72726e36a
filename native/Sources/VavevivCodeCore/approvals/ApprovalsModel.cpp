// Approvals: the banner and review sheet for the one request waiting now, and the decision
// carried back to the engine. A decision applies only to the request it was made for and only
// on the connection it was made on; at most one is in flight per window.
#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"

#include <utility>

#include "VavevivCodeCore/approvals/ApprovalReviewSheetState.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

// Compared as written: a word in another letter case is not a decision.
bool isDecisionWord(const std::string& word) {
    // The word goes to the engine unchanged, so this list bounds what can be sent as a decision.
    return word == "allow" || word == "allow_once" || word == "allow_session" || word == "deny";
}

} // namespace

// The collaborators are borrowed, not owned: they must outlive this model or be let go through
// detach().
ApprovalsModel::ApprovalsModel(ApprovalsHost& host, const Closing& closing, Notices& notices,
                               const RequestIds& requestIds, const ConversationState& conversation,
                               WindowFacts& window, StatusPass& statusPass)
    : host_(&host), windowClosing_(&closing), notices_(&notices), requestIds_(&requestIds),
      conversation_(&conversation), window_(&window), statusPass_(&statusPass) {}

// The serial marks which client is in use. Callbacks remember the serial they were sent under, so
// each new client needs a different one.
void ApprovalsModel::bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial) {
    client_ = std::move(client);
    clientSerial_ = serial;
}

// A request sent under serial 3 has its reply dropped once bind() has set serial 4.
bool ApprovalsModel::replyCurrent(std::uint64_t serial) const {
    return host_ != nullptr && !disposed_ && clientSerial_ == serial;
}

void ApprovalsModel::dispose() {
    disposed_ = true;
    // review_ is emptied before dismiss() because that call runs didClose, which resets and
    // refreshes; the local pointer keeps the sheet alive meanwhile. disposed_ is already set, so
    // didClose asks for no redraw.
    if (auto shown = std::exchange(review_, nullptr)) shown->dismiss();
}

void ApprovalsModel::forgetConnection() {
    // Cleared before the sheet is dismissed, because didClose runs update() and changed(), which
    // should no longer see the old connection's decision.
    deciding_.reset();
    failure_.reset();
    failureAttempt_.reset();
    reviewContext_.reset();
    if (auto shown = review_) shown->dismiss();
    review_.reset();
}

bool ApprovalsModel::canReview() const {
    // host_ is tested before the other pointers are followed, since detach() clears them together.
    // An attached sheet blocks a second review.
    return current_.has_value() && host_ != nullptr && !window_->sheetAttached() &&
           !windowClosing_->closing();
}

bool ApprovalsModel::canDecide() const {
    return current_.has_value() && host_ != nullptr && ready() && !deciding_ &&
           !host_->cancelRequested() && !windowClosing_->closing() &&
           !conversation_->switchingConversation();
}

// Starts one decision for the waiting request. The tests repeat those of canDecide(), because a
// click or command can arrive after the state it was offered under has changed.
bool ApprovalsModel::resolve(const ApprovalRequest& request, const std::string& decision) {
    if (!isDecisionWord(decision)) return false;
    // The whole request is compared, so a sheet still showing the same operation with other
    // arguments cannot answer for the current one.
    if (!current_ || request != *current_) return false;
    // A decision must name the operation it answers; the engine would otherwise pick one.
    if (trimWhiteSpace(request.run).empty() || trimWhiteSpace(request.operation).empty())
        return false;
    if (host_ == nullptr || !ready() || deciding_) return false;
    if (host_->cancelRequested() || windowClosing_->closing() ||
        conversation_->switchingConversation())
        return false;

    // Records which attempt this is. The callbacks below act only while deciding_ still equals
    // this value.
    const ApprovalDecision made{makeUuid(), request, host_->sessionContextID()};
    // Set before the redraw and the send: the buttons go off, a second call is refused, and a
    // reply delivered from inside request() already finds its decision.
    deciding_ = made;
    failure_.reset();
    failureAttempt_.reset();
    changed();

    std::weak_ptr<ApprovalsModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request(
        "approval.resolve",
        {{"run", request.run}, {"operation", request.operation}, {"decision", decision}},
        requestIds_->newRequestId(), [weak, serial, made](RequestResult result) {
            const auto self = weak.lock();
            // replyCurrent() must come before the context test, because it is what proves host_ is
            // not null.
            if (!self || !self->replyCurrent(serial) ||
                self->host_->sessionContextID() != made.context || self->deciding_ != made)
                return;
            const bool connected = self->ready();
            if (!result) {
                // Ties the failure text to this attempt, so update() can drop it once the request
                // or connection changes, even after deciding_ is cleared.
                self->failureAttempt_ = made;
                if (connected) {
                    self->deciding_.reset();
                    self->failure_ = errorMessage(result.error());
                } else {
                    // The engine may have taken it: the decision stays in flight until a
                    // reconnection recovers the recorded state.
                    self->failure_ = std::string(kDecisionUnknown);
                }
                self->notices_->showNotice(*self->failure_);
            }
            // After a success deciding_ stays set until the snapshot arrives; clearing it here
            // would enable the buttons while the answered request may still be shown. After a
            // failure it is already empty, so the snapshot callback finds no match and returns.
            if (connected) {
                self->client_->requestSnapshot(true, [weak, serial, made] {
                    const auto model = weak.lock();
                    if (!model || !model->replyCurrent(serial) || model->deciding_ != made) return;
                    model->deciding_.reset();
                    model->changed();
                });
            }
            self->changed();
        });
    // False if the attempt ended during the call, for instance by failing at once while connected.
    return deciding_ == made;
}

void ApprovalsModel::allowOnce() {
    if (current_) resolve(*current_, "allow");
}

void ApprovalsModel::deny() {
    if (current_) resolve(*current_, "deny");
}

void ApprovalsModel::allowForSession() {
    if (current_) resolve(*current_, "allow_session");
}

void ApprovalsModel::showReview() {
    if (!canReview() || !current_ || !window_->hasWindow()) return;
    const auto& make = host_->approvalReviewFactory();
    if (!make) return;
    // Kept by value in the closure below. resolve() records whatever context is current, so the
    // closure itself has to refuse a click on a sheet opened under an earlier one.
    const auto context = host_->sessionContextID();
    reviewContext_ = context;
    std::weak_ptr<ApprovalsModel> weak = weak_from_this();
    auto decide = [weak, context](const ApprovalRequest& request, const std::string& word) {
        const auto self = weak.lock();
        if (!self || self->disposed_ || self->host_ == nullptr ||
            self->host_->sessionContextID() != context)
            return;
        self->resolve(request, word);
    };
    auto didClose = [weak] {
        const auto self = weak.lock();
        if (!self || self->host_ == nullptr) return;
        // Released before update(), which then refreshes the banner and leaves the closed sheet
        // alone.
        self->review_.reset();
        self->update();
        // "Review Request…" acts again; a window being torn down redraws nothing.
        if (!self->disposed_) self->changed();
    };
    review_ = make(*current_, std::move(decide), std::move(didClose));
    // Gives the new sheet its first state; until then its buttons have not been enabled from here.
    update();
    changed(); // no second review while this one is attached
}

namespace {

// Only a JSON object can yield named fields. Empty text, malformed JSON and other values such as
// an array give nullopt, and the banner falls back to the scope.
std::optional<Json> parsedArguments(const ApprovalRequest& request) {
    if (request.arguments.empty()) return std::nullopt;
    try {
        auto arguments = Json::parse(request.arguments);
        if (arguments.is_object()) return arguments;
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

// Keeps at least one character, so "/" stays the root while "/a/b//" becomes "/a/b".
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// `path` beneath the workspace, as the user knows it there; the root itself and paths outside
// it stay whole.
std::string relativeToWorkspace(std::string_view path, std::string_view root) {
    path = withoutTrailingSlashes(path);
    root = withoutTrailingSlashes(root);
    // The character after the root must be a slash, so "/work/app2/x" is not taken to lie beneath
    // "/work/app", while "/work/app/src/x" becomes "src/x". The root "/" already ends in its
    // slash, so one character is dropped there.
    if (!root.empty() && path.size() > root.size() && path.starts_with(root) &&
        (root == "/" || path[root.size()] == '/'))
        return std::string(path.substr(root == "/" ? 1 : root.size() + 1));
    return std::string(path);
}

// Compares text, ignoring trailing slashes: "/a/b/" matches "/a/b", but "/a/./b" does not.
bool sameFolder(std::string_view a, std::string_view b) {
    return withoutTrailingSlashes(a) == withoutTrailingSlashes(b);
}

// A command's first line, cut with "…" where more follows.
std::string commandLine(std::string_view command) {
    const auto lines = splitLines(trimWhiteSpace(command));
    if (lines.empty()) return {};
    const auto first = trimWhiteSpace(lines.front());
    const bool more = lines.size() > 1;
    if (hasAtMostGraphemes(first, ApprovalsModel::kBannerCommandGraphemes))
        return more ? std::string(first) + " " + std::string(kEllipsis) : std::string(first);
    // Cuts one grapheme below the limit to leave room for the ellipsis, which then also stands for
    // any further lines.
    return std::string(prefixGraphemes(first, ApprovalsModel::kBannerCommandGraphemes - 1)) +
           std::string(kEllipsis);
}

} // namespace

std::string ApprovalsModel::bannerText(const ApprovalRequest& request,
                                       std::string_view workspaceFolder) {
    const auto arguments = parsedArguments(request);
    const auto argument = [&](const char* key) -> const std::string* {
        if (!arguments) return nullptr;
        const auto* text = jsonText(*arguments, key);
        // A blank value counts as missing, so the search goes on to the next key or fallback.
        return text && !trimWhiteSpace(*text).empty() ? text : nullptr;
    };
    if (request.tool == "run_command") {
        // The folder is named only when it differs from the workspace: scope "/w/app/tools" in
        // "/w/app" gives "run_command · in tools".
        std::string heading = request.tool;
        if (!request.scope.empty() && !sameFolder(request.scope, workspaceFolder))
            heading += " · in " + relativeToWorkspace(request.scope, workspaceFolder);
        if (const auto* command = argument("command")) return heading + "\n" + commandLine(*command);
        return heading + "\n" + request.scope;
    }
    // An engine that names only the workspace root leaves the file to the arguments.
    std::string target = request.scope;
    if (sameFolder(request.scope, workspaceFolder)) {
        // The first key with a usable value wins, so "path" is preferred to "source" when both are
        // given.
        for (const char* key : {"path", "relativePath", "file_path", "filePath", "source"}) {
            if (const auto* path = argument(key)) {
                target = *path;
                break;
            }
        }
    }
    // A relative path from the arguments, such as "src/a.cpp", does not start with the root and is
    // shown as it stands.
    return request.tool + "\n" +
           (sameFolder(target, workspaceFolder) ? target : relativeToWorkspace(target, workspaceFolder));
}

void ApprovalsModel::update() {
    if (host_ == nullptr) return;
    const std::string context = host_->sessionContextID();
    const auto stale = [this, &context](const ApprovalDecision& decision) {
        return !current_ || decision.request != *current_ || decision.context != context;
    };
    // Outdated decisions go first, because canDecide() and the sheet's submitting flag below both
    // read deciding_.
    if (deciding_ && stale(*deciding_)) {
        deciding_.reset();
        failure_.reset();
    }
    // Needs its own test: after a failure while connected, deciding_ is empty but the text remains
    // for a retry.
    if (failureAttempt_ && stale(*failureAttempt_)) {
        failure_.reset();
        failureAttempt_.reset();
    }

    banner_.hidden = !current_;
    banner_.reviewEnabled = canReview();
    banner_.decideEnabled = canDecide();
    // Assigned only when it changed, so the banner keeps its selection and scroll position.
    auto summary = current_ ? bannerText(*current_, host_->workspaceFolder()) : std::string();
    if (summary != banner_.text) banner_.text = std::move(summary);

    if (!review_) return;
    const auto& shown = review_->request();
    // The sheet keeps the request it was opened with. If another request or connection has taken
    // over, it turns stale instead of switching to the new one.
    const bool isCurrent = current_ && shown == *current_ && reviewContext_ == context;
    const bool submitting = deciding_ && deciding_->request == shown;
    const auto state =
        ApprovalReviewSheetState::make({isCurrent, ready(),
                                        host_->cancelRequested() || windowClosing_->closing() ||
                                            conversation_->switchingConversation(),
                                        submitting, failure_});
    review_->setSubmitting(state.submitting);
    review_->setCanDecide(state.canDecide);
    review_->setMessage(state.message);
}

// Lets go of the borrowed objects without closing the sheet, which is dispose()'s part. From here
// on the host_ tests make late callbacks and updates return early.
void ApprovalsModel::detach() {
    host_ = nullptr;
    windowClosing_ = nullptr;
    notices_ = nullptr;
    requestIds_ = nullptr;
    conversation_ = nullptr;
    window_ = nullptr;
    statusPass_ = nullptr;
}

} // namespace vaveviv::core
