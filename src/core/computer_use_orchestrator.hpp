#pragma once
// The closed-loop computer-use orchestrator over the display, the spatial engine and the
// behavioural store: it observes and interprets the display, consults a fixed panel of
// advisory roles, acts through grounded execution, verifies, learns and reconciles.
//
// It takes the locks it needs itself, one scope at a time: the display before the engine's
// mediator; the store before the failure counters, the checkpoint and the history (and, in
// the store's memory saver, the memory store); the consultation cache alone. No lock is held
// while a confirmer is asked.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/spatial_engine.hpp"
#include "domain/interfaces/computer_use_model.hpp"
#include "domain/shared_display.hpp"
#include "domain/types/computer_use_types.hpp"
#include "domain/types/spatial_types.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

// Asked before a consultation's high-risk action runs: the objective, the contract about to
// run and the risk finding. True lets it run.
using CycleConfirmer = std::function<bool(std::string_view objective,
                                          const domain::types::SpatialActionContract& contract,
                                          std::string_view risk_finding)>;

class IComputerUseOrchestrator {
public:
    virtual ~IComputerUseOrchestrator() = default;

    // One observe, interpret, act and verify cycle for the objective.
    virtual Result<nlohmann::json> execute_closed_loop_cycle(std::string_view objective,
                                                             const domain::types::SpatialActionContract& contract,
                                                             const CycleConfirmer& confirmer = {}) = 0;
};

enum class LandmarkRegionKind { HeaderNav, Sidebar, ContentArea, ModalDialog, FooterStatusBar, Toolbar, UtilityPanel };

struct LandmarkRegion {
    std::string id;
    LandmarkRegionKind kind = LandmarkRegionKind::ContentArea;
    domain::types::Rect bounds{};
    std::vector<std::string> element_ids;
    std::uint32_t z_order = 0;
};

struct EnvironmentObservation {
    std::string window_id;
    std::string app_name;
    std::string window_title;
    std::uint64_t frame_seq = 0;
    std::uint64_t layout_epoch = 0;
    std::optional<std::string> active_focus_id;
    domain::types::Point cursor{};
    bool modal_detected = false;
    std::optional<std::string> modal_container_id;
    std::vector<LandmarkRegion> regions;
    std::vector<domain::types::UiElement> elements;
    std::string frame_hash;
    std::uint64_t timestamp_ms = 0;
};

// The observation as a JSON value, keys sorted.
nlohmann::json environment_observation_to_value(const EnvironmentObservation& observation);
// The observation as indented JSON text with its fields in declaration order, as a person
// reads it: window first, then regions and elements, the frame's hash and time last.
std::string observation_report(const EnvironmentObservation& observation);
// A consultation as indented JSON text in its field order, without the confidences.
std::string consultation_report(const domain::types::SwarmConsultation& consultation);

struct ConsultationRequest {
    std::string consultation_id;
    std::string objective;
    std::string app_name;
    std::string window_title;
    std::vector<std::string> element_ids;
    std::vector<std::string> requested_roles;
    std::optional<std::string> active_focus_id;
    std::optional<std::string> failed_action;
    std::optional<std::string> prior_error;
    bool modal_detected = false;
};

// An advisory panel over one computer-use situation.
class ISwarmIntelligenceConsultant {
public:
    virtual ~ISwarmIntelligenceConsultant() = default;
    virtual domain::types::SwarmConsultation consult(const ConsultationRequest& request) const = 0;
};

inline constexpr std::size_t kMaxFailureKeys = 128;
inline constexpr std::size_t kMaxCachedConsultations = 128;
inline constexpr std::size_t kMaxSuccessHistory = 32;

class ComputerUseOrchestrator final : public IComputerUseOrchestrator, public ISwarmIntelligenceConsultant {
public:
    ComputerUseOrchestrator(domain::SharedVirtualDisplayHandle display, std::shared_ptr<SpatialInteractionEngine> engine,
                            std::shared_ptr<domain::interfaces::SharedBehavioralStore> knowledge_store,
                            plumbing::EpochClock clock = plumbing::now_epoch_ms);

    // The display reduced to what the loop reasons about. Changes nothing.
    EnvironmentObservation observe() const;
    // Affordances and structural relationships of an observation. Takes no lock.
    nlohmann::json interpret(const EnvironmentObservation& observation) const;

    domain::types::SwarmConsultation consult(const ConsultationRequest& request) const override;
    // A consultation when the situation calls for one (a prior error, a modal, no target, a
    // demanding confidence), cached by situation.
    std::optional<domain::types::SwarmConsultation> consult_swarm_if_needed(
        const EnvironmentObservation& observation, const domain::types::SpatialActionContract& contract,
        const std::optional<std::string>& prior_error);

    Result<nlohmann::json> execute_closed_loop_cycle(std::string_view objective,
                                                     const domain::types::SpatialActionContract& contract,
                                                     const CycleConfirmer& confirmer = {}) override;

    // Read-only views for callers and tests.
    std::uint32_t failure_count(std::string_view key) const;
    std::vector<std::string> success_history() const;
    std::uint64_t checkpoint_epoch() const;

private:
    // What one cycle acted on and how, for the steps after the action.
    struct CycleAction;

    void count_failure(const std::string& key);
    // Records the outcome in the knowledge store; a success also extends the history, turns a
    // recovery (escape or focus click) into a procedure and clears the failure count.
    void learn_from_outcome(std::string_view objective, const CycleAction& action, bool problem,
                            const EnvironmentObservation& after);
    // The store's state reconciled to the layout after a clean action, otherwise to the
    // checkpoint taken before it.
    domain::types::StateReconciliation reconcile_after(bool clean, bool succeeded,
                                                       const EnvironmentObservation& before,
                                                       const EnvironmentObservation& after);

    domain::SharedVirtualDisplayHandle display_;
    std::shared_ptr<SpatialInteractionEngine> engine_;
    std::shared_ptr<domain::interfaces::SharedBehavioralStore> knowledge_store_;
    plumbing::EpochClock clock_;

    mutable std::mutex failure_mutex_;
    std::unordered_map<std::string, std::uint32_t> failure_counts_;
    mutable std::mutex checkpoint_mutex_;
    std::uint64_t checkpoint_epoch_ = 1;
    mutable std::mutex cache_mutex_;
    std::unordered_map<std::string, domain::types::SwarmConsultation> consultation_cache_;
    mutable std::mutex history_mutex_;
    std::deque<std::string> success_history_;
};

} // namespace dz::core
