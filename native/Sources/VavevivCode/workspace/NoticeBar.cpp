/*
 * Builds a tinted row with a wrapping notice, a Reconnect button and a dismiss button, and turns
 * their clicks into calls of two injected callbacks. installNoticeBar() binds those callbacks to
 * the window's features and registers a factory that makes the bar for a given parent. The bar
 * starts hidden; show() sets its text, visibility and button state, and dispose() cuts the clicks
 * off.
 */
#include "VavevivCode/workspace/NoticeBar.hpp"

#include <QFrame>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/LiteralLabel.hpp"
#include "VavevivCode/widgets/NamedControls.hpp"
#include "VavevivCode/workspace/FeaturePanelSite.hpp"
#include "VavevivCodeCore/workspace/window/RunControl.hpp"
#include "VavevivCodeCore/workspace/window/StatusModel.hpp"
#include "VavevivCodeCore/workspace/StatusLine.hpp"

namespace vaveviv::app {

NoticeBar::NoticeBar(Services services, QWidget* parent)
    : services_(std::move(services)), connections_(std::make_unique<QObject>()) {
    bar_ = new QFrame(parent);
    bar_->setObjectName(QStringLiteral("noticeBar"));
    bar_->setStyleSheet(
        QStringLiteral("#noticeBar { background: rgba(255, 149, 0, 31); border-radius: 6px; }"));
    auto* bar = controlRow(8);
    bar->setContentsMargins(10, 6, 10, 6);
    bar_->setLayout(bar);
    notice_ = namedLabel(QString(), bar_, "notice");
    notice_->setWordWrap(true);
    // An ignored width hint keeps a long notice from asking for more width; the text wraps in what
    // it is given.
    notice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    reconnect_ = namedButton(QStringLiteral("Reconnect"), bar_, "reconnectButton");
    reconnect_->hide();
    auto& s = services_;
    // Both click handlers read services_ by reference, so they must not outlive this object;
    // destroying connections_, their context, ends them.
    QObject::connect(reconnect_, &QPushButton::clicked, connections_.get(), [&s] {
        if (s.reconnect) s.reconnect();
    });
    auto* dismiss = namedSymbolButton(QStringLiteral("xmark"), QStringLiteral("Dismiss notice"),
                                      bar_, "dismissNotice");
    dismiss->setFlat(true);
    dismiss->setFixedSize(16, 16);
    QObject::connect(dismiss, &QPushButton::clicked, connections_.get(), [&s] {
        if (s.dismiss) s.dismiss();
    });
    bar->addWidget(notice_, 1);
    bar->addWidget(reconnect_);
    bar->addWidget(dismiss);
    bar_->hide();
}

NoticeBar::~NoticeBar() { dispose(); }

void NoticeBar::registerIn(PanelRegistry& registry, Services services) {
    registry.add("notice", PanelPlace::noticeBar,
                 [services = std::move(services)](QWidget* parent) {
                     return std::make_unique<NoticeBar>(services, parent);
                 });
}

void installNoticeBar(FeaturePanelSite& site) {
    NoticeBar::Services notices;
    // Held weakly, the run control is not kept alive by the bar, and a click after it has gone
    // does nothing.
    notices.reconnect = [control = std::weak_ptr(site.feature<core::RunControl>())] {
        if (const auto alive = control.lock()) alive->reconnect();
    };
    notices.dismiss = [status = std::weak_ptr(site.feature<core::StatusModel>())] {
        if (const auto alive = status.lock()) alive->dismissNotice();
    };
    NoticeBar::registerIn(site.panels(), std::move(notices));
}

// Connections go first, so no click can reach services being cleared. The destructor calls this
// too; a repeated call finds both already empty.
void NoticeBar::dispose() {
    connections_.reset();
    services_ = {};
}

void NoticeBar::show(const std::string& notice, bool visible,
                     const core::ReconnectControl& reconnect) {
    notice_->setText(qt(notice));
    bar_->setVisible(visible);
    reconnect_->setText(literalLabel(qt(reconnect.title)));
    reconnect_->setEnabled(reconnect.enabled);
    reconnect_->setVisible(!reconnect.hidden);
}

} // namespace vaveviv::app
