/*
 * Turns the approvals model's current request into a small widget and sends each button click back
 * to the model as one method call. Installation registers a factory, and the factory builds the
 * strip once it is given a parent. From then on data comes in through render(), which reads the
 * model afresh, while control goes out through the click handlers. Both directions lock a weak
 * pointer first, so a model that has gone makes them do nothing. No decision is kept here: after a
 * click the strip looks the same until render() runs again.
 */
#include "VavevivCode/approvals/ApprovalStrip.hpp"

#include <QFont>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/NamedControls.hpp"
#include "VavevivCode/widgets/WrappingButtonRow.hpp"
#include "VavevivCode/workspace/FeaturePanelSite.hpp"
#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"

namespace vaveviv::app {

ApprovalStrip::ApprovalStrip(std::weak_ptr<core::ApprovalsModel> approvals, QWidget* parent)
    : model_(std::move(approvals)), connections_(std::make_unique<QObject>()) {
    // The parent widget owns the strip and, through it, the controls below; this object holds
    // plain pointers and deletes none of them.
    strip_ = new QWidget(parent);
    strip_->setObjectName(QStringLiteral("approval"));
    auto* stack = new QVBoxLayout(strip_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* heading = namedLabel(QStringLiteral("Approval required"), strip_, "approvalHeading");
    QFont font = heading->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    stack->addWidget(heading);
    // A consent decision: the request's text is shown as written and can style nothing.
    text_ = new QPlainTextEdit(strip_);
    text_->setObjectName(QStringLiteral("approvalText"));
    text_->setReadOnly(true);
    text_->setFixedHeight(42);
    text_->setAccessibleName(QStringLiteral("Operation awaiting your review"));
    stack->addWidget(text_);
    // The decision's buttons keep their whole titles: a narrow strip puts them on two rows
    // rather than cutting "Allow for Session" to its middle.
    auto* buttons = new WrappingButtonRow(8, strip_);
    buttons->setObjectName(QStringLiteral("approvalButtons"));
    deny_ = namedButton(QStringLiteral("Deny"), strip_, "denyButton",
                        QStringLiteral("Deny this operation"));
    review_ = namedButton(QStringLiteral("Review Request…"), strip_, "reviewApprovalButton",
                          QStringLiteral("Review the full operation before deciding (Ctrl+5)"));
    allowSession_ = namedButton(QStringLiteral("Allow for Session"), strip_, "allowSessionButton",
                                QStringLiteral("Allow this operation and remember approval "
                                               "for this tool during the session"));
    allow_ = namedButton(QStringLiteral("Allow Once"), strip_, "allowButton",
                         QStringLiteral("Allow this operation once without opening full review"));
    JourneyStyle::accent(allow_);
    // Builds a click handler from a pointer to a model method. The handler captures the weak
    // pointer by value, not this strip, and locks it on each click, so the model stays alive for
    // the length of the call but is not kept alive between clicks.
    const auto to = [weak = model_](void (core::ApprovalsModel::*step)()) {
        return [weak, step] {
            if (const auto model = weak.lock()) (model.get()->*step)();
        };
    };
    auto* context = connections_.get();
    QObject::connect(deny_, &QPushButton::clicked, context, to(&core::ApprovalsModel::deny));
    QObject::connect(review_, &QPushButton::clicked, context,
                     to(&core::ApprovalsModel::showReview));
    QObject::connect(allowSession_, &QPushButton::clicked, context,
                     to(&core::ApprovalsModel::allowForSession));
    QObject::connect(allow_, &QPushButton::clicked, context, to(&core::ApprovalsModel::allowOnce));
    for (auto* b : {deny_, review_, allowSession_, allow_}) buttons->addButton(b);
    // Nothing can be decided until render() has seen a model that allows it, so the three deciding
    // buttons start disabled and the strip starts hidden.
    deny_->setEnabled(false);
    allowSession_->setEnabled(false);
    allow_->setEnabled(false);
    stack->addWidget(buttons);
    strip_->hide();
}

ApprovalStrip::~ApprovalStrip() { dispose(); }

void ApprovalStrip::registerIn(PanelRegistry& registry,
                               std::weak_ptr<core::ApprovalsModel> approvals) {
    registry.add("approval", PanelPlace::approval,
                 [approvals = std::move(approvals)](QWidget* parent) {
                     // The weak pointer is copied, not moved, so the factory can run more than
                     // once.
                     return std::make_unique<ApprovalStrip>(approvals, parent);
                 });
}

void installApprovalStrip(FeaturePanelSite& site) {
    ApprovalStrip::registerIn(site.panels(), site.feature<core::ApprovalsModel>());
}

// Deleting the context object disconnects the four buttons at once. A second call finds an empty
// pointer and does nothing, so an explicit dispose() followed by the destructor is fine.
void ApprovalStrip::dispose() { connections_.reset(); }

void ApprovalStrip::render() {
    const auto approvals = model_.lock();
    if (!approvals) return;
    // The banner is read only while a request is current; otherwise the text is emptied and the
    // strip hidden below.
    const auto text = approvals->current() ? qt(approvals->banner().text) : QString();
    // Only a changed summary is set again, so selection and scrolling survive a redraw.
    if (text_->toPlainText() != text) text_->setPlainText(text);
    strip_->setVisible(approvals->current().has_value());
    review_->setEnabled(approvals->canReview());
    // Reviewing and deciding are separate permissions: Review follows canReview(), while the other
    // three share one answer, so they turn on and off together.
    const bool decidable = approvals->canDecide();
    deny_->setEnabled(decidable);
    allowSession_->setEnabled(decidable);
    allow_->setEnabled(decidable);
}

} // namespace vaveviv::app
