#pragma once
// The window's notice bar as a panel: the notice the status pass shows, a Reconnect button
// while the worker is gone and a dismiss button. What the buttons do comes in as services.

#include <functional>
#include <memory>
#include <string>

#include "VavevivCode/widgets/WindowPanel.hpp"

class QLabel;
class QObject;
class QPushButton;

namespace vaveviv::core {
struct ReconnectControl;
} // namespace vaveviv::core

namespace vaveviv::app {

class NoticeBar final : public WindowPanel {
public:
    // What the bar's buttons ask of the window; an unset service does nothing.
    struct Services {
        std::function<void()> reconnect;
        std::function<void()> dismiss;
    };

    NoticeBar(Services services, QWidget* parent);
    ~NoticeBar() override;

    // Registers the bar for the window's notice place.
    static void registerIn(PanelRegistry& registry, Services services);

    QWidget* widget() const override { return bar_; }
    void dispose() override;

    // Shows `notice` (written as given) when `visible`, with the Reconnect (or Check Status)
    // button as the status pass decided it.
    void show(const std::string& notice, bool visible, const core::ReconnectControl& reconnect);
    QPushButton* reconnectButton() const { return reconnect_; }

private:
    Services services_;
    // The context of every connection the bar makes: they go with the bar.
    std::unique_ptr<QObject> connections_;
    QWidget* bar_ = nullptr;
    QLabel* notice_ = nullptr;
    QPushButton* reconnect_ = nullptr;
};

class FeaturePanelSite;

// Installs the notice bar into a window: Reconnect goes to its run control, dismissing to its
// status.
void installNoticeBar(FeaturePanelSite& site);

} // namespace vaveviv::app
