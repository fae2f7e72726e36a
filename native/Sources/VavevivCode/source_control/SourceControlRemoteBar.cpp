/*
 * Draws one row of controls over a core state object and carries the user's input back into it.
 * Typed text and the visibility choice are written into the state's fields, while clicks call its
 * methods. reload() is the one path back: it copies texts, visibility and enabled flags from the
 * state into the widgets and rebuilds the pull-down menu. The state is held by reference, so it
 * has to stay alive for as long as the bar is in use.
 */
#include "VavevivCode/source_control/SourceControlRemoteBar.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"

namespace vaveviv::app {
namespace {

// Menu titles read "&" as a mnemonic marker; a repository name shows its own characters.
QString menuTitle(const std::string& text) {
    // "R&D" becomes "R&&D", which the menu draws as "R&D" instead of underlining the D.
    return qt(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void smallFont(QWidget* view) {
    QFont font = view->font();
    font.setPointSizeF(11.5);
    view->setFont(font);
}

} // namespace

SourceControlRemoteBar::SourceControlRemoteBar(core::SourceControlRemoteBarState& state,
                                               QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("remoteBanner"));
    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(14, 6, 14, 6);
    stack->setSpacing(8);

    statusLabel_ = new QLabel(this);
    statusLabel_->setTextFormat(Qt::PlainText);
    // The Ignored policy keeps a long status from widening the bar; the label gets only the width
    // that the layout has left over.
    statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont statusFont = statusLabel_->font();
    statusFont.setPointSizeF(11.5);
    statusFont.setWeight(QFont::Medium);
    statusLabel_->setFont(statusFont);

    repoNameField_ = new QLineEdit(this);
    repoNameField_->setPlaceholderText(QStringLiteral("New repository name"));
    repoNameField_->setToolTip(QStringLiteral("Name for your new GitHub repository"));
    repoNameField_->setMinimumWidth(140);
    repoNameField_->setMaximumWidth(210);
    smallFont(repoNameField_);
    // textEdited fires for typing but not for setText(), so reload() can fill this field without
    // the text coming back as an edit.
    connect(repoNameField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_.repoName = text.toStdString(); });

    visibilityPopup_ = new QComboBox(this);
    visibilityPopup_->addItems({QStringLiteral("Private"), QStringLiteral("Public")});
    visibilityPopup_->setToolTip(
        QStringLiteral("Choose whether the new GitHub repository is Private or Public"));
    // Connected after addItems(), because the first item moves the index from -1 to 0 and that
    // would overwrite the state's own choice. reload() also triggers this signal, but then it
    // merely writes back the index it just read.
    connect(visibilityPopup_, &QComboBox::currentIndexChanged, this,
            [this](int index) { state_.visibilityIndex = index; });

    createPublishBtn_ = new JourneyButton(
        qt(std::string(core::kCreatePublishTitle)), QStringLiteral("icloud.and.arrow.up"),
        [this] {
            state_.createAndPublish();
            reload();
        },
        this);
    signInBtn_ = new JourneyButton(
        QStringLiteral("Sign in to GitHub…"), QStringLiteral("person.crop.circle.badge.checkmark"),
        [this] {
            state_.signIn();
            reload();
        },
        this);
    // Unlike its neighbours this click does not redraw the bar; a new sign-in state shows at the
    // next reload().
    checkAgainBtn_ = new JourneyButton(
        QStringLiteral("Check Sign-In"), QStringLiteral("arrow.clockwise"),
        [this] { state_.checkSignIn(); }, this);
    customURLField_ = new QLineEdit(this);
    customURLField_->setPlaceholderText(QStringLiteral("Paste GitHub link or owner/project…"));
    customURLField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    smallFont(customURLField_);
    connect(customURLField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_.customURL = text.toStdString(); });
    connectLinkBtn_ = new JourneyButton(
        QStringLiteral("Connect"), QStringLiteral("link"),
        [this] {
            state_.connectLink();
            reload();
        },
        this);
    cancelLinkBtn_ = new JourneyButton(
        QStringLiteral("Cancel"), QStringLiteral("xmark"),
        [this] {
            state_.cancelLink();
            reload();
        },
        this);
    morePopup_ = new QToolButton(this);
    morePopup_->setText(QStringLiteral("⋯"));
    morePopup_->setToolTip(QStringLiteral("More GitHub options"));
    morePopup_->setPopupMode(QToolButton::InstantPopup);
    moreMenu_ = new QMenu(morePopup_);
    morePopup_->setMenu(moreMenu_);
    // The state uses this to move the keyboard focus into the paste field. It captures the bar, so
    // it may be called only while the bar exists.
    state_.onFocusPasteField = [this] { customURLField_->setFocus(Qt::OtherFocusReason); };

    // The list order is the order on screen, left to right. The casts give the differing widget
    // types the one common type that the braced list needs.
    for (auto* view :
         {static_cast<QWidget*>(statusLabel_), static_cast<QWidget*>(repoNameField_),
          static_cast<QWidget*>(visibilityPopup_), static_cast<QWidget*>(createPublishBtn_),
          static_cast<QWidget*>(signInBtn_), static_cast<QWidget*>(checkAgainBtn_),
          static_cast<QWidget*>(customURLField_), static_cast<QWidget*>(connectLinkBtn_),
          static_cast<QWidget*>(cancelLinkBtn_), static_cast<QWidget*>(morePopup_)}) {
        // The status label and the paste field share the spare width; the others get no stretch. A
        // hidden widget takes no room, so the visible ones close up.
        stack->addWidget(view, view == statusLabel_ || view == customURLField_ ? 1 : 0);
    }
    for (auto* button : {createPublishBtn_, signInBtn_, connectLinkBtn_}) {
        JourneyStyle::accent(button);
    }
    reload();
}

// Maps a control of the core to its widget. reload() uses the result without a null test, so a
// control added to the enum needs a case here.
QWidget* SourceControlRemoteBar::control(core::RemoteBarControl control) const {
    using C = core::RemoteBarControl;
    switch (control) {
    case C::statusLabel: return statusLabel_;
    case C::repoNameField: return repoNameField_;
    case C::visibilityPopup: return visibilityPopup_;
    case C::createPublishBtn: return createPublishBtn_;
    case C::signInBtn: return signInBtn_;
    case C::checkAgainBtn: return checkAgainBtn_;
    case C::customURLField: return customURLField_;
    case C::connectLinkBtn: return connectLinkBtn_;
    case C::cancelLinkBtn: return cancelLinkBtn_;
    case C::morePopup: return morePopup_;
    }
    return nullptr;
}

void SourceControlRemoteBar::reload() {
    statusLabel_->setText(qt(state_.statusText()));
    // The enum values are taken as the indexes 0 to kRemoteBarControlCount - 1, without gaps.
    for (std::size_t i = 0; i < core::kRemoteBarControlCount; ++i) {
        const auto which = static_cast<core::RemoteBarControl>(i);
        control(which)->setVisible(state_.visible(which));
    }
    // Set only on a difference, since setText() moves the cursor to the end and drops the undo
    // history, which would disturb someone typing in the middle of the name.
    if (repoNameField_->text().toStdString() != state_.repoName) {
        repoNameField_->setText(qt(state_.repoName));
    }
    if (customURLField_->text().toStdString() != state_.customURL) {
        customURLField_->setText(qt(state_.customURL));
    }
    if (visibilityPopup_->currentIndex() != state_.visibilityIndex) {
        visibilityPopup_->setCurrentIndex(state_.visibilityIndex);
    }
    createPublishBtn_->setText(qt(state_.createTitle()));
    createPublishBtn_->setEnabled(state_.createEnabled());
    repoNameField_->setEnabled(state_.inputsEnabled());
    visibilityPopup_->setEnabled(state_.inputsEnabled());
    morePopup_->setEnabled(state_.inputsEnabled());
    rebuildMenu();
}

void SourceControlRemoteBar::rebuildMenu() {
    // Clearing deletes the actions the menu owns, and their connections go with them, so repeated
    // rebuilds do not pile up handlers.
    moreMenu_->clear();
    const auto& items = state_.menu();
    // The title item is the pull-down's own face; the menu lists the rest.
    for (std::size_t index = 1; index < items.size(); ++index) {
        const auto& item = items[index];
        if (item.kind == core::RemoteBarMenuItem::Kind::separator) {
            moreMenu_->addSeparator();
            continue;
        }
        auto* action = moreMenu_->addAction(menuTitle(item.title));
        action->setEnabled(item.enabled);
        // The captured index counts the title item too: with three items the menu shows 1 and 2,
        // and the first entry passes 1 to chooseMoreOption(). An empty list gives an empty menu.
        connect(action, &QAction::triggered, this, [this, index] {
            state_.chooseMoreOption(index);
            // Choosing may start a connect that replaces this menu: draw after the click.
            QMetaObject::invokeMethod(
                this, [this] { reload(); }, Qt::QueuedConnection);
        });
    }
}

void SourceControlRemoteBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // A 6 percent wash of the highlight colour, painted before the child widgets and so behind
    // them.
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlphaF(0.06f);
    painter.fillRect(rect(), fill);
    QWidget::paintEvent(event);
}

} // namespace vaveviv::app
