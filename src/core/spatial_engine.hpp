#pragma once
// The spatial interaction engine: joins the virtual display to a spatial action mediator. It
// turns the display into a spatial scene, keeps that scene (and its layout epoch) in the
// mediator, merges page DOM elements into it, answers directional queries and summarises the
// mediator's audit; it is also the one place where spatial actions change the display, as
// grounded executions and plans.
//
// Lock order: the display's mutex before the mediator's, the mediator's released first.
// Grounded execution takes them per phase, never across a whole action. No operation here
// may be called while the caller holds the display's mutex.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/interfaces/computer_use_model.hpp"
#include "domain/shared_display.hpp"
#include "domain/spatial_mediator.hpp"
#include "domain/types/spatial_types.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

class SpatialInteractionEngine final : public domain::interfaces::ISpatialInteractionEngine {
public:
    // Takes the display's mutex twice (to read the window and resolution, then to install
    // the first scene), so a new engine holds the display's scene at layout epoch 2. The
    // clock measures how long an action took.
    static std::shared_ptr<SpatialInteractionEngine> create(domain::SharedVirtualDisplayHandle display,
                                                            plumbing::EpochClock clock = plumbing::now_epoch_ms);

    // The scene of the display's active window and its modal windows. The caller holds the
    // display's mutex.
    static domain::types::SpatialScene extract_scene_from_display(const domain::VirtualDisplayState& display);

    // A fresh scene with the page's DOM elements ({"id", "somId", "role", "label"}) merged in,
    // installed in the mediator; returns a copy of it.
    domain::types::SpatialScene reconcile_dom_and_visual(std::span<const nlohmann::json> dom_elements);
    // The nearest target entirely on the named side ("left"/"left_of", "right"/"right_of",
    // "above"/"over", "below"/"under") of the reference, in the mediator's current scene.
    std::optional<domain::types::SpatialTarget> query_directional(std::string_view reference_id,
                                                                  std::string_view relation) const;
    nlohmann::json audit_health() const override;

    // Refresh, ground, scroll into view when needed, assure, act, verify: one outcome object
    // ("success" false for refusals), or the display's failure text.
    Result<nlohmann::json> execute_spatially_grounded_action(const domain::types::SpatialActionContract& contract);
    // The mediator's plan of the contract, step by step through grounded execution.
    Result<nlohmann::json> execute_plan(const domain::types::SpatialActionContract& contract);

    // The scene refreshed, then the contract grounded (or planned) on it, the display and the
    // mediator held throughout.
    domain::SpatialGroundingResult refresh_and_ground(const domain::types::SpatialActionContract& contract);
    domain::SpatialActionPlan refresh_and_plan(const domain::types::SpatialActionContract& contract);
    // The mediator's scene replaced by the display's current one (a new layout epoch even
    // when the display has not moved), then the contract grounded on it; display, then
    // mediator, held throughout.
    domain::SpatialGroundingResult ground_on_new_scene(const domain::types::SpatialActionContract& contract);

    std::uint64_t current_layout_epoch() const;
    domain::types::SpatialScene current_scene() const;
    const domain::SharedVirtualDisplayHandle& display() const { return display_; }

private:
    SpatialInteractionEngine(domain::SharedVirtualDisplayHandle display, domain::SpatialActionMediator mediator,
                             plumbing::EpochClock clock);

    // Installs the fresh scene unless the mediator's scene is of the same frame and has
    // targets, so the epoch a caller read stays valid while the display does not move.
    // Both mutexes are held by the caller.
    void refresh_locked(const domain::VirtualDisplayState& display);

    domain::SharedVirtualDisplayHandle display_;
    mutable std::mutex mediator_mutex_;
    domain::SpatialActionMediator mediator_;
    plumbing::EpochClock clock_;
};

} // namespace dz::core
