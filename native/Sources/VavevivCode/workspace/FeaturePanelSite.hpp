#pragma once
// What a feature's widgets are handed when they install themselves into a workspace window: the
// registry their panels go in, the window's queue, and the window's feature models found by type.
// A panel takes its own feature's model this way, never the transport nor the whole window model.

#include <functional>
#include <memory>
#include <utility>

#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"

namespace vaveviv::core {
class MainQueue;
}

namespace vaveviv::app {

class FeaturePanelSite {
public:
    // `owner` holds the window's features alive (its model); `keep` keeps a feature's own model
    // as long as the owner lives.
    FeaturePanelSite(PanelRegistry& panels, core::CommandScope& scope,
                     std::shared_ptr<const void> owner, core::MainQueue* main,
                     std::function<void(std::shared_ptr<void>)> keep)
        : panels_(panels), scope_(scope), owner_(std::move(owner)), main_(main),
          keep_(std::move(keep)) {}

    PanelRegistry& panels() { return panels_; }
    core::MainQueue* main() const { return main_; }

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
};

} // namespace vaveviv::app
