/*
 * Builds a title row, a subtitle line and a separate rule, then leaves their content to callers:
 * setTitle() changes the title, present() the subtitle and the button's enabled state, and
 * setShown() the visibility. A click travels through a stored callback, which installChatHeader()
 * ties weakly to the checkpoint feature, so the header does not keep that feature alive.
 * Registration only stores a factory; the widgets are made when it runs with a parent.
 */
#include "VavevivCode/conversations/ChatHeader.hpp"

#include <QFrame>
#include <QPalette>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/widgets/NamedControls.hpp"
#include "VavevivCode/workspace/FeaturePanelSite.hpp"
#include "VavevivCodeCore/conversations/CheckpointRestore.hpp"
#include "VavevivCodeCore/conversations/ConversationHeaderState.hpp"

namespace vaveviv::app {

ChatHeader::ChatHeader(Services services, QWidget* parent)
    : services_(std::move(services)), connections_(std::make_unique<QObject>()) {
    header_ = new QWidget(parent);
    header_->setObjectName(QStringLiteral("chatHeader"));
    auto* headerStack = new QVBoxLayout(header_);
    headerStack->setContentsMargins(0, 0, 0, 0);
    headerStack->setSpacing(5);
    auto* titleRow = controlRow(8);
    // The Checkpoints button keeps its width; a long title ends in "…", whole in its tooltip.
    title_ = new ElidedLabel(QStringLiteral("New conversation"), Qt::ElideRight, header_);
    title_->setObjectName(QStringLiteral("chatTitle"));
    title_->setToolTip(title_->fullText());
    QFont titleFont = title_->font();
    titleFont.setPixelSize(21);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    auto* checkpoints = checkpoints_ =
        namedButton(QStringLiteral("Checkpoints"), header_, "checkpointsButton",
                    QStringLiteral("Restore project files before or after a message"));
    checkpoints->setIcon(symbolImage(QStringLiteral("clock.arrow.circlepath")));
    // The handler refers to the services_ member itself, not to a copy, so it sees the member's
    // present value at each click. That is valid only while this object lives, which is why the
    // connection hangs on connections_.
    auto& s = services_;
    QObject::connect(checkpoints, &QPushButton::clicked, connections_.get(), [&s] {
        if (s.showCheckpoints) s.showCheckpoints();
    });
    titleRow->addWidget(title_, 1);
    titleRow->addWidget(checkpoints);
    headerStack->addLayout(titleRow);
    auto* state = state_ = new ElidedLabel(QStringLiteral("Tell ZIVI what you want to build."),
                                           Qt::ElideRight, header_);
    state->setObjectName(QStringLiteral("chatState"));
    state->setToolTip(state->fullText());
    state->setForegroundRole(QPalette::PlaceholderText);
    headerStack->addWidget(state);
    // The rule is a child of the parent, not of header_, so hiding header_ alone would leave it on
    // screen.
    separator_ = new QFrame(parent);
    separator_->setFrameShape(QFrame::HLine);
    separator_->setFrameShadow(QFrame::Plain);
    separator_->setForegroundRole(QPalette::Mid);
}

ChatHeader::~ChatHeader() { dispose(); }

void ChatHeader::registerIn(PanelRegistry& registry, Services services) {
    registry.add("chatHeader", PanelPlace::chatHeader,
                 [services = std::move(services)](QWidget* parent) {
                     return std::make_unique<ChatHeader>(services, parent);
                 });
}

void installChatHeader(FeaturePanelSite& site) {
    ChatHeader::Services header;
    // The callback holds the feature weakly and locks it per click; once the feature is gone the
    // button does nothing.
    header.showCheckpoints = [restore = std::weak_ptr(site.feature<core::CheckpointRestore>())] {
        if (const auto alive = restore.lock()) alive->showCheckpoints();
    };
    ChatHeader::registerIn(site.panels(), std::move(header));
}

// The connection goes first, so no click can reach the callback while it is being cleared.
// Emptying the services then releases whatever they captured. Calling this again is harmless, as
// the destructor does after an explicit dispose().
void ChatHeader::dispose() {
    connections_.reset();
    services_ = {};
}

// Gives the whole title, even when the label draws it cut short.
QString ChatHeader::title() const { return title_->fullText(); }

// Label and tooltip are set together, since the tooltip is where an elided title can be read in
// full.
void ChatHeader::setTitle(const QString& title) {
    title_->setFullText(title);
    title_->setToolTip(plainToolTip(title.toStdString()));
}

void ChatHeader::present(const core::ConversationHeaderState& state) {
    state_->setFullText(qt(state.subtitle));
    state_->setToolTip(plainToolTip(state.subtitle));
    checkpoints_->setEnabled(state.checkpointsEnabled);
}

void ChatHeader::setShown(bool shown) {
    header_->setVisible(shown);
    separator_->setVisible(shown);
}

} // namespace vaveviv::app
