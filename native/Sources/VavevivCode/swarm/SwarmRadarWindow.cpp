/*
 * Joins the radar service, the game canvas and a set of plain controls in one dark window. The
 * constructor makes the widgets, buildUI() styles, connects and lays them out, and a first
 * updateUI() fills them. After that two streams drive the display: the service's signal reaches
 * updateUI(), and the canvas's callback reaches statsChanged(). Clicks go the other way, to the
 * canvas for the game and to the service's manager for sharing and pings, and their results come
 * back through those streams.
 */
#include "VavevivCode/swarm/SwarmRadarWindow.hpp"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "VavevivCode/foundation/DesktopOpen.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/swarm/SwarmRadarCanvasView.hpp"
#include "VavevivCode/swarm/SwarmRadarService.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"

namespace vaveviv::app {
namespace {

// How long the copy button reads "Copied!" before its label returns.
constexpr int kCopiedMilliseconds = 1500;

QColor opaqueToneColor(core::RadarTone tone) {
    switch (tone) {
    case core::RadarTone::green: return QColor(48, 209, 88);
    case core::RadarTone::yellow: return QColor(255, 214, 10);
    case core::RadarTone::teal: return QColor(64, 200, 224);
    case core::RadarTone::red: return QColor(255, 69, 58);
    // The secondary tone leaves the switch for the shared return, which also covers a value
    // outside the enumeration. Its alpha of 153 out of 255 makes it 60% opaque, while the other
    // tones are solid.
    case core::RadarTone::secondary: break;
    }
    return QColor(235, 235, 245, 153);
}

void setTone(QLabel* label, core::RadarTone tone) {
    // The label's palette is copied, changed in one role and set back, so the other colours stay
    // as they were.
    auto palette = label->palette();
    palette.setColor(QPalette::WindowText, opaqueToneColor(tone));
    label->setPalette(palette);
}

// Sizes are the design's points taken as device-independent pixels, as every window here does.
QLabel* wrappingLabel(const QString& text, int pixels, QFont::Weight weight) {
    auto* label = new QLabel(text);
    // Plain text keeps Qt from reading markup into strings such as the node identifier, which
    // arrive at run time.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

void monospace(QLabel* label, int pixels, QFont::Weight weight) {
    // This replaces the whole font, so size and weight must be given again even for a label that
    // wrappingLabel() has already set up.
    auto font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
}

// The heads-up look: a dark palette whatever the desktop's theme.
QPalette darkPalette() {
    QPalette palette;
    const QColor window(28, 30, 34);
    const QColor text(235, 235, 240);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(20, 22, 26));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(52, 55, 62));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(235, 235, 245, 120));
    // Setting a role without a group sets it for every group, so the two disabled colours must
    // come after the general ones or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(235, 235, 245, 90));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(235, 235, 245, 90));
    return palette;
}

void tint(QPushButton* button, const QColor& colour) {
    auto palette = button->palette();
    palette.setColor(QPalette::Button, colour);
    button->setPalette(palette);
    // Some platform styles draw buttons without regard to the palette's button colour; filling the
    // background makes the tint show there too.
    button->setAutoFillBackground(true);
}

} // namespace

SwarmRadarWindow::SwarmRadarWindow(SwarmRadarService& radar, std::uint64_t seed, QWidget* parent)
    : QMainWindow(parent), radar_(radar) {
    statusPill_ = wrappingLabel(QStringLiteral("STANDBY"), 11, QFont::Bold);
    titleLabel_ = wrappingLabel(QStringLiteral("Riveruvu Swarm Radar"), 18, QFont::Bold);
    nodeIdLabel_ = wrappingLabel(QStringLiteral("NODE_LOCAL"), 11, QFont::Bold);
    statsSummaryLabel_ = wrappingLabel(QStringLiteral("WAVE 1 · SCORE 0 · ⚡ 75 · HULL 100%"), 12,
                                       QFont::DemiBold);
    // The buttons are made with an empty action, because buildUI() connects their clicked signals
    // instead.
    const auto button = [](const QString& title, const QString& symbol) {
        return new JourneyButton(title, symbol, {});
    };
    deployInterceptorBtn_ =
        button(QStringLiteral("[1] Fighter (25⚡)"), QStringLiteral("paperplane.fill"));
    deployTurretBtn_ = button(QStringLiteral("[2] Turret (40⚡)"), QStringLiteral("scope"));
    deployHeavyBtn_ =
        button(QStringLiteral("[3] Walker (50⚡)"), QStringLiteral("shield.lefthalf.filled"));
    overdriveBtn_ =
        button(QStringLiteral("[4] Overdrive (60⚡)"), QStringLiteral("bolt.shield.fill"));
    orbitalStrikeBtn_ =
        button(QStringLiteral("[5] Orbital Strike (75⚡)"), QStringLiteral("sparkles"));
    resetMissionBtn_ =
        button(QStringLiteral("[R] Reset"), QStringLiteral("arrow.counterclockwise"));
    copyButton_ = button(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"));
    pingButton_ = button(QStringLiteral("⚡ Uplink"), QStringLiteral("bolt.fill"));
    webButton_ = button(QStringLiteral("🌐 Global"), QStringLiteral("safari"));
    // The globe is a colour emoji that many systems have no font for; a missing glyph would
    // show as a box, and the button's icon already says the same.
    if (!QFontMetrics(webButton_->font()).inFontUcs4(0x1F310))
        webButton_->setText(QStringLiteral("Global"));
    privacyCheckbox_ = new QCheckBox(QStringLiteral("Tactical Uplink"));
    pingSpinner_ = new QProgressBar;
    radarCanvas_ = new SwarmRadarCanvasView(seed);

    openAddress = [](const QString& address) { openWithDesktop(QUrl(address)); };

    setWindowTitle(QStringLiteral("Riveruvu Swarm Radar"));
    setMinimumSize(760, 520);
    // This must follow the creation of every widget above, since it uses them all, and come before
    // the resize below, since the central widget exists only once it has run.
    buildUI();
    // 900 x 600, or as wide as the control row needs in this platform's fonts.
    resize(std::max(900, centralWidget()->sizeHint().width()), 600);
    JourneyStyle::fitWindow(this, std::nullopt, 24, true);
    connect(&radar_, &SwarmRadarService::swarmRadarDidUpdate, this,
            [this](const core::SwarmRadarState& state) { updateUI(state); });
    // The signal reports later changes only, so the state that holds now is drawn by hand.
    updateUI(radar_.currentState());
}

void SwarmRadarWindow::buildUI() {
    setPalette(darkPalette());
    setAutoFillBackground(true);

    // A range from 0 to 0 is Qt's busy indicator: it shows activity without a percentage. It stays
    // hidden until pingEdge() shows it.
    pingSpinner_->setRange(0, 0);
    pingSpinner_->setTextVisible(false);
    pingSpinner_->setFixedSize(16, 16);
    pingSpinner_->hide();
    monospace(nodeIdLabel_, 11, QFont::Bold);
    monospace(statsSummaryLabel_, 12, QFont::DemiBold);
    setTone(statsSummaryLabel_, core::RadarTone::teal);

    const std::vector<std::pair<JourneyButton*, void (SwarmRadarWindow::*)()>> actions = {
        {copyButton_, &SwarmRadarWindow::copyNodeId},
        {pingButton_, &SwarmRadarWindow::pingEdge},
        {webButton_, &SwarmRadarWindow::openWebRadar}};
    for (const auto& [control, method] : actions) {
        connect(control, &QPushButton::clicked, this, method);
    }
    // The canvas methods return bool, unlike the window's own above, so they need a table of their
    // own and a lambda that drops the result.
    const std::vector<std::pair<JourneyButton*, bool (SwarmRadarCanvasView::*)()>> game = {
        {deployInterceptorBtn_, &SwarmRadarCanvasView::deployInterceptor},
        {deployTurretBtn_, &SwarmRadarCanvasView::deployTurret},
        {deployHeavyBtn_, &SwarmRadarCanvasView::deployHeavyMech},
        {overdriveBtn_, &SwarmRadarCanvasView::triggerOverdrive},
        {orbitalStrikeBtn_, &SwarmRadarCanvasView::triggerOrbitalStrike}};
    for (const auto& [control, method] : game) {
        // The answer is not needed: the statistics keep the buttons' states current. The
        // canvas is bound now, not read through `this` when the button is clicked.
        connect(control, &QPushButton::clicked, radarCanvas_,
                [canvas = radarCanvas_, action = method] { (canvas->*action)(); });
    }
    connect(resetMissionBtn_, &QPushButton::clicked, this,
            [this] { radarCanvas_->resetMission(); });
    // The clicked signal is sent for the user's action only, not for setChecked(). Were this
    // connected to toggled, each state shown by updateUI() could be written back to the manager as
    // a new choice.
    connect(privacyCheckbox_, &QCheckBox::clicked, this, [this] { togglePrivacy(); });

    // Small controls: the row holds ten of them at the window's narrowest.
    for (QAbstractButton* control : std::initializer_list<QAbstractButton*>{
             deployInterceptorBtn_, deployTurretBtn_, deployHeavyBtn_, overdriveBtn_,
             orbitalStrikeBtn_, resetMissionBtn_, copyButton_, pingButton_, webButton_,
             privacyCheckbox_}) {
        control->setAttribute(Qt::WA_MacSmallSize);
        auto font = control->font();
        font.setPixelSize(10);
        control->setFont(font);
        control->setIconSize(QSize(11, 11));
    }
    // The header's labels keep to one line each; the row gives them the room they need.
    for (QLabel* label : {titleLabel_, nodeIdLabel_, statsSummaryLabel_, statusPill_}) {
        label->setWordWrap(false);
    }
    copyButton_->setFlat(true);
    tint(pingButton_, QColor(10, 132, 255));
    tint(overdriveBtn_, QColor(48, 209, 88).darker(160));
    tint(orbitalStrikeBtn_, QColor(255, 159, 10).darker(160));
    // The box means sharing is on while the manager stores that it is off, so the value is
    // inverted here, in updateUI() and in togglePrivacy().
    privacyCheckbox_->setChecked(!radar_.manager().isHeartbeatDisabled());

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(titleLabel_, 0, Qt::AlignVCenter);
    header->addWidget(nodeIdLabel_, 0, Qt::AlignVCenter);
    header->addWidget(copyButton_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(statsSummaryLabel_, 0, Qt::AlignVCenter);
    header->addWidget(statusPill_, 0, Qt::AlignVCenter);

    // The canvas takes all spare height and gives way first.
    radarCanvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // The canvas holds this callback for as long as it lives; the guarded pointer makes a call
    // that comes after the window has gone do nothing.
    QPointer<SwarmRadarWindow> self(this);
    radarCanvas_->onStatsChanged = [self](const core::RadarGame::Stats& stats) {
        if (self) self->statsChanged(stats);
    };

    auto* controls = new QHBoxLayout;
    controls->setSpacing(6);
    for (QWidget* control : std::initializer_list<QWidget*>{
             deployInterceptorBtn_, deployTurretBtn_, deployHeavyBtn_, overdriveBtn_,
             orbitalStrikeBtn_, resetMissionBtn_}) {
        controls->addWidget(control, 0, Qt::AlignVCenter);
    }
    // The stretch takes the spare width, keeping the game buttons at the left edge and the uplink
    // controls at the right.
    controls->addStretch(1);
    for (QWidget* control : std::initializer_list<QWidget*>{privacyCheckbox_, pingSpinner_,
                                                            pingButton_, webButton_}) {
        controls->addWidget(control, 0, Qt::AlignVCenter);
    }

    auto* content = new QWidget;
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    column->setContentsMargins(16, 12, 16, 12);
    column->addLayout(header);
    // The stretch factor of 1 gives the canvas the spare height, while the header and the control
    // row keep their own.
    column->addWidget(radarCanvas_, 1);
    column->addLayout(controls);
    auto* inner = new QWidget;
    inner->setLayout(column);
    JourneyStyle::pin(inner, content, 0);
    setCentralWidget(content);
}

// Runs for the first state and for every published one. Changing the check box here does not call
// togglePrivacy(), so showing a state never alters it.
void SwarmRadarWindow::updateUI(const core::SwarmRadarState& state) {
    nodeIdLabel_->setText(qt(state.displayNodeId));
    const auto pill = core::radarStatusPill(state);
    statusPill_->setText(qt(pill.text));
    setTone(statusPill_, pill.tone);
    privacyCheckbox_->setChecked(!state.isHeartbeatDisabled);
    radarCanvas_->setSectorTitle(core::radarSectorTitle(state));
    radarCanvas_->setCallsignTitle(state.displayNodeId);
    // The two setters above only store text, and the canvas's timer may be standing still, so a
    // repaint has to be asked for or the old titles could stay on screen.
    radarCanvas_->update();
}

// Called by the canvas with the game's figures. It alone switches the five action buttons on and
// off; the reset button is left out and stays enabled.
void SwarmRadarWindow::statsChanged(const core::RadarGame::Stats& stats) {
    const auto enabled = core::radarButtonStates(stats);
    deployInterceptorBtn_->setEnabled(enabled.fighter);
    deployTurretBtn_->setEnabled(enabled.turret);
    deployHeavyBtn_->setEnabled(enabled.walker);
    overdriveBtn_->setEnabled(enabled.overdrive);
    orbitalStrikeBtn_->setEnabled(enabled.orbitalStrike);
    const auto summary = core::radarStatsSummary(stats);
    statsSummaryLabel_->setText(qt(summary.text));
    setTone(statsSummaryLabel_, summary.tone);
}

void SwarmRadarWindow::copyNodeId() {
    auto* clipboard = QApplication::clipboard();
    clipboard->clear();
    // The identifier is read from the service at the moment of the click, not from the label, so
    // what is copied does not depend on how it is displayed.
    clipboard->setText(qt(radar_.currentState().displayNodeId));
    copyButton_->setText(QStringLiteral("Copied!"));
    QPointer<SwarmRadarWindow> self(this);
    // The window is the timer's context object, so a pending reset is dropped if the window is
    // destroyed first.
    QTimer::singleShot(kCopiedMilliseconds, this, [self] {
        if (self) self->copyButton_->setText(QStringLiteral("Copy"));
    });
}

// The button stays disabled from the click until the completion runs, so it cannot start a second
// ping while one is under way. The completion must therefore run for a failed ping as well, or the
// spinner would keep turning.
void SwarmRadarWindow::pingEdge() {
    pingSpinner_->show();
    pingButton_->setEnabled(false);
    QPointer<SwarmRadarWindow> self(this);
    // The shown values change through the update signal; the completion only ends the wait.
    radar_.manager().ping(core::kLatencyPingHeartbeat, [self](core::SwarmRadarState) {
        // The window may have been destroyed while the ping was under way, and its widgets with
        // it.
        if (!self) return;
        self->pingSpinner_->hide();
        self->pingButton_->setEnabled(true);
    });
}

void SwarmRadarWindow::openWebRadar() {
    const auto address = radar_.webRadarAddress();
    // Nothing happens when the service yields no address or when no opener is set.
    if (address && openAddress) openAddress(qt(*address));
}

void SwarmRadarWindow::togglePrivacy() {
    // Qt changes the box before it sends clicked, so isChecked() is already the new choice:
    // ticking the box passes false here and turns the heartbeat on.
    radar_.manager().setHeartbeatDisabled(!privacyCheckbox_->isChecked());
}

void SwarmRadarWindow::toggle() {
    // Both tests are needed. A window that is visible but behind another one is brought forward,
    // and only the one in use is hidden.
    if (isVisible() && isActiveWindow()) {
        hide();
        return;
    }
    bringForward();
}

void SwarmRadarWindow::bringForward() {
    // Showing comes first because a hidden window cannot be raised or activated; the other two
    // calls matter when it was already visible, where show() changes nothing.
    show();
    raise();
    activateWindow();
}

void SwarmRadarWindow::keyPressEvent(QKeyEvent* event) {
    // The modifiers must be exactly none, so Shift+Escape, for one, goes on to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

} // namespace vaveviv::app
