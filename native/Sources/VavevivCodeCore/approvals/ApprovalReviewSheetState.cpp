/*
 * Works out what the approval review sheet says and whether its buttons act. The window's facts go
 * through make, which picks one state with its message and button setting, and the setters carry
 * the result into the model. A click goes through resolve, which locks the model before it hands
 * the decision over; the setters open it again.
 */
#include "VavevivCodeCore/approvals/ApprovalReviewSheetState.hpp"

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

ApprovalReviewSheetState ApprovalReviewSheetState::make(const Inputs& in) {
    ApprovalReviewSheetState out;
    out.submitting = in.submitting;
    const auto set = [&out](State state, bool canDecide, std::string_view message) {
        out.state = state;
        out.canDecide = canDecide;
        out.message = std::string(message);
    };
    // The order decides when several conditions hold: with the connection lost and a decision
    // still in flight, the sheet reads disconnected, not saving. A failure text shows only when
    // nothing is being submitted.
    if (!in.current)
        set(State::stale, false, kStale);
    else if (!in.connected)
        set(State::disconnected, false, kDisconnected);
    else if (in.stopping)
        set(State::stopping, false, kStopping);
    else if (in.submitting)
        set(State::saving, false, kSaving);
    else if (in.failure)
        set(State::failed, true, *in.failure);
    else
        set(State::ready, true, kReady);
    return out;
}

std::string ApprovalReviewText::toolWords(std::string_view tool) {
    std::string spaced(tool);
    for (auto& c : spaced)
        if (c == '_' || c == '-') c = ' ';
    return capitalizedWords(spaced);
}

std::string ApprovalReviewText::toolLine(std::string_view tool) {
    return toolWords(tool) + std::string(kSeparator) + std::string(tool);
}

std::vector<ApprovalReviewText::Section> ApprovalReviewText::sections(
    const ApprovalRequest& request) {
    return {{"Workspace", request.scope, true},
            {"Reason", request.reason.empty() ? std::string(kNoReason) : request.reason, false},
            {"Arguments", request.arguments, true}};
}

std::string ApprovalReviewText::detailsAccessibility(const ApprovalRequest& request) {
    return "Full operation details for " + request.tool;
}

ApprovalReviewSheetModel::ApprovalReviewSheetModel(ApprovalRequest request,
                                                   ApprovalReview::Decide decide,
                                                   std::function<void()> didClose)
    : request_(std::move(request)), decide_(std::move(decide)), didClose_(std::move(didClose)) {}

bool ApprovalReviewSheetModel::resolve(const std::string& decision) {
    // canDecide_ starts false, so a new sheet refuses clicks until a refresh has enabled it.
    if (!canDecide_ || submitting_) return false;
    submitting_ = true;
    canDecide_ = false;
    message_ = std::string(ApprovalReviewSheetState::kSaving);
    // The window may refresh this sheet from inside the call.
    if (const auto decide = decide_) decide(request_, decision);
    return true;
}

void ApprovalReviewSheetModel::closed() {
    // Calls a copy, which stays alive even if the callback drops the last hold on the sheet that
    // owns this model.
    if (const auto didClose = didClose_) didClose();
}

} // namespace vaveviv::core
