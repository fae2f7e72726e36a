#pragma once
// What a feature's widgets are handed when they install themselves into a workspace window: the
// registry their panels go in, the window's queue, and the window's feature models found by type.
// A panel takes its own feature's model this way, never the transport nor the whole window model.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCodeCore/workspace/CommandScope.hpp"

class QWidget;

namespace vaveviv::core {
class MainQueue;
class ProjectRunView;
class WalkthroughView;
class WorkspaceClient;
} // namespace vaveviv::core

namespace vaveviv::app {

class ReasoningPickerButton;

class FeaturePanelSite {
public:
    // What the window itself hands the panels it makes: the few facts and bindings that are the
    // window's, not a feature's. An unset function does nothing (or makes nothing).
    struct Window {
        std::string folder;
        std::shared_ptr<core::WorkspaceClient> client;
        // Draws the window again after a panel changed what the window's layout shows.
        std::function<void()> redraw;
        // The window's model talks to the run console and the walkthrough the panel draws.
        std::function<void(core::ProjectRunView*)> bindProjectRun;
        std::function<void(core::WalkthroughView*)> bindWalkthrough;
        // The reasoning picker, bound to the window's engine, inside `parent`.
        std::function<ReasoningPickerButton*(QWidget* parent)> makeReasoningPicker;
    };

    // `owner` holds the window's features alive (its model); `keep` keeps a feature's own model
    // as long as the owner lives.
    FeaturePanelSite(PanelRegistry& panels, core::CommandScope& scope,
                     std::shared_ptr<const void> owner, core::MainQueue* main,
                     std::function<void(std::shared_ptr<void>)> keep, Window window = {})
        : panels_(panels), scope_(scope), owner_(std::move(owner)), main_(main),
          keep_(std::move(keep)), window_(std::move(window)) {}

    PanelRegistry& panels() { return panels_; }
    core::MainQueue* main() const { return main_; }
    const Window& window() const { return window_; }

    // The window's `Feature`, alive as long as the window's model; null when it has none.
    template <class Feature> std::shared_ptr<Feature> feature() const {
        auto* found = scope_.find<Feature>();
        return found ? std::shared_ptr<Feature>(owner_, found) : nullptr;
    }
    // A panel's service that runs `step` on the window's `Feature` while the window's model
    // lives, and does nothing after (or when the window has no such feature); what `command`
    // answers is dropped.
    template <class Feature, class Result>
    std::function<void()> step(Result (Feature::*command)()) const {
        return [feature = std::weak_ptr<Feature>(this->feature<Feature>()), command] {
            if (const auto alive = feature.lock()) (alive.get()->*command)();
        };
    }
    // A service of the window's screen, which the window hands its commands once its panels are
    // made: found when a panel calls it (a click), not when the panel installs; null while the
    // window's model is gone or the window has none.
    template <class Service> std::function<Service*()> finder() const {
        return [owner = std::weak_ptr<const void>(owner_), scope = &scope_]() -> Service* {
            return owner.expired() ? nullptr : scope->find<Service>();
        };
    }
    // A panel's service that runs `step` on that screen service, found as `finder()` finds it.
    template <class Service, class Result, class... Args>
    std::function<void(Args...)> later(Result (Service::*command)(Args...)) const {
        return [find = finder<Service>(), command](Args... args) {
            if (auto* service = find()) (service->*command)(args...);
        };
    }
    // A model the feature brings itself: kept as long as the window's model and handed to the
    // window's command rows, which find it by its type.
    template <class Feature> void provide(std::shared_ptr<Feature> model) {
        if (!model) return;
        scope_.provide(*model);
        if (keep_) keep_(std::move(model));
    }

private:
    PanelRegistry& panels_;
    core::CommandScope& scope_;
    std::shared_ptr<const void> owner_;
    core::MainQueue* main_ = nullptr;
    std::function<void(std::shared_ptr<void>)> keep_;
    Window window_;
};

} // namespace vaveviv::app
