// Approvals: the banner and review sheet for the one request waiting now, and the decision
// carried back to the engine. A decision applies only to the request it was made for and only
// on the connection it was made on; at most one is in flight per window.
#include "VavevivCodeCore/approvals/ApprovalReviewSheetState.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

namespace {

// Compared as written: a word in another letter case is not a decision.
bool isDecisionWord(const std::string& word) {
    return word == "allow" || word == "allow_once" || word == "allow_session" || word == "deny";
}

} // namespace

bool WorkspaceWindowModel::canDecideApproval() const {
    return currentApproval_.has_value() && client_->isReady() && !decidingApproval_ &&
           !cancelRequested_ && !closing_ && !conversations_->switchingConversation();
}

bool WorkspaceWindowModel::resolveApproval(const ApprovalRequest& request,
                                           const std::string& decision) {
    if (!isDecisionWord(decision)) return false;
    if (!currentApproval_ || request != *currentApproval_) return false;
    // A decision must name the operation it answers; the engine would otherwise pick one.
    if (trimWhiteSpace(request.run).empty() || trimWhiteSpace(request.operation).empty())
        return false;
    if (!client_->isReady() || decidingApproval_) return false;
    if (cancelRequested_ || closing_ || conversations_->switchingConversation()) return false;

    const ApprovalDecision made{makeUuid(), request, sessionContextID_};
    decidingApproval_ = made;
    approvalFailure_.reset();
    approvalFailureAttempt_.reset();
    updateStatus();

    const auto captured = capture();
    client_->request(
        "approval.resolve",
        {{"run", request.run}, {"operation", request.operation}, {"decision", decision}},
        newRequestId(), [captured, made](RequestResult result) {
            const auto self = captured.lock();
            if (!self || self->sessionContextID_ != made.context || self->decidingApproval_ != made)
                return;
            const bool ready = self->client_->isReady();
            if (!result) {
                self->approvalFailureAttempt_ = made;
                if (ready) {
                    self->decidingApproval_.reset();
                    self->approvalFailure_ = errorMessage(result.error());
                } else {
                    // The engine may have taken it: the decision stays in flight until a
                    // reconnection recovers the recorded state.
                    self->approvalFailure_ = std::string(kDecisionUnknown);
                }
                self->showNotice(*self->approvalFailure_);
            }
            if (ready) {
                self->client_->requestSnapshot(true, [captured, made] {
                    const auto model = captured.lock();
                    if (!model || model->decidingApproval_ != made) return;
                    model->decidingApproval_.reset();
                    model->updateStatus();
                });
            }
            self->updateStatus();
        });
    return decidingApproval_ == made;
}

void WorkspaceWindowModel::allowOnce() {
    if (currentApproval_) resolveApproval(*currentApproval_, "allow");
}

void WorkspaceWindowModel::deny() {
    if (currentApproval_) resolveApproval(*currentApproval_, "deny");
}

void WorkspaceWindowModel::allowForSession() {
    if (currentApproval_) resolveApproval(*currentApproval_, "allow_session");
}

void WorkspaceWindowModel::showApprovalReview() {
    if (!canReviewApproval() || !currentApproval_ || !view() || !view()->hasWindow()) return;
    if (!panels_.makeApprovalReview) return;
    approvalReviewContext_ = sessionContextID_;
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    const auto context = sessionContextID_;
    auto decide = [weak, context](const ApprovalRequest& request, const std::string& word) {
        const auto self = weak.lock();
        if (!self || self->disposed_ || self->sessionContextID_ != context) return;
        self->resolveApproval(request, word);
    };
    auto didClose = [weak] {
        const auto self = weak.lock();
        if (!self) return;
        self->approvalReview_.reset();
        self->updateApproval();
    };
    approvalReview_ =
        panels_.makeApprovalReview(*currentApproval_, std::move(decide), std::move(didClose));
    updateApproval();
}

namespace {

// What the request would touch: the file its arguments name, else its scope. A write's scope is
// the workspace root for every file, which tells the user nothing about this one.
std::string approvalTarget(const ApprovalRequest& request) {
    if (request.arguments.empty()) return request.scope;
    Json arguments;
    try {
        arguments = Json::parse(request.arguments);
    } catch (const Json::exception&) {
        return request.scope;
    }
    for (const char* key : {"path", "relativePath", "file_path", "filePath", "target"}) {
        const auto* path = jsonText(arguments, key);
        if (path && !path->empty()) return *path;
    }
    return request.scope;
}

} // namespace

void WorkspaceWindowModel::updateApproval() {
    const auto stale = [this](const ApprovalDecision& decision) {
        return !currentApproval_ || decision.request != *currentApproval_ ||
               decision.context != sessionContextID_;
    };
    if (decidingApproval_ && stale(*decidingApproval_)) {
        decidingApproval_.reset();
        approvalFailure_.reset();
    }
    if (approvalFailureAttempt_ && stale(*approvalFailureAttempt_)) {
        approvalFailure_.reset();
        approvalFailureAttempt_.reset();
    }

    approvalBanner_.hidden = !currentApproval_;
    approvalBanner_.reviewEnabled = canReviewApproval();
    approvalBanner_.decideEnabled = canDecideApproval();
    // Assigned only when it changed, so the banner keeps its selection and scroll position.
    auto summary = currentApproval_
                       ? currentApproval_->tool + "\n" + approvalTarget(*currentApproval_)
                       : std::string();
    if (summary != approvalBanner_.text) approvalBanner_.text = std::move(summary);

    if (!approvalReview_) return;
    const auto& shown = approvalReview_->request();
    const bool current = currentApproval_ && shown == *currentApproval_ &&
                         approvalReviewContext_ == sessionContextID_;
    const bool submitting = decidingApproval_ && decidingApproval_->request == shown;
    const auto state = ApprovalReviewSheetState::make(
        {current, client_->isReady(),
         cancelRequested_ || closing_ || conversations_->switchingConversation(), submitting,
         approvalFailure_});
    approvalReview_->setSubmitting(state.submitting);
    approvalReview_->setCanDecide(state.canDecide);
    approvalReview_->setMessage(state.message);
}

} // namespace vaveviv::core
