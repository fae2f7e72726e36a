#pragma once
// The spatial action mediator: it holds the current spatial scene and the layout epoch, and
// answers, without touching the display, which target a contract means and whether it can be
// acted on (grounding), whether the grounded target still admits the action (assurance),
// whether the action visibly did something (verification, which records a receipt), which
// steps an action needs (planning) and how the recorded actions went (audit).
//
// It has no lock: the spatial engine keeps it behind its own mutex.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/interfaces/computer_use_model.hpp"
#include "domain/spatial_action.hpp"
#include "domain/types/spatial_types.hpp"

namespace dz::domain {

enum class AssuranceVerdictKind { Confirmed, SuspectedNoop, StateDiverged, RequiresEscalation, RecoveryAvailable };

// The outcome of one verified action; the last two kinds carry a text.
struct AssuranceVerdict {
    AssuranceVerdictKind kind = AssuranceVerdictKind::Confirmed;
    std::string text;

    bool operator==(const AssuranceVerdict&) const = default;
};

// "Confirmed", "SuspectedNoop", …
std::string_view assurance_verdict_name(AssuranceVerdictKind kind);

struct AssuranceReceipt {
    AssuranceVerdict verdict;
    std::string action;
    std::optional<std::string> target_id;
    std::optional<std::string> recovery_suggestion;
    types::Point executed_point{};
    std::uint64_t duration_ms = 0;
    std::uint64_t layout_epoch = 0;
    std::uint64_t frame_seq = 0;
    bool postconditions_met = false;

    bool operator==(const AssuranceReceipt&) const = default;
};

// {"action", "duration_ms", "executed_point", "frame_seq", "layout_epoch",
//  "postconditions_met", "recovery_suggestion", "target_id", "verdict"}; a verdict with a
// text is written {"RequiresEscalation": text}.
nlohmann::json assurance_receipt_to_value(const AssuranceReceipt& receipt);

inline constexpr std::string_view kPlanRecoveryPolicy = "automatic_scroll_and_retry";
inline constexpr std::uint32_t kPlanEstimatedCostTokens = 120;

struct SpatialActionPlan {
    std::vector<types::SpatialActionContract> steps;
    std::string target_id;
    std::string recovery_policy{kPlanRecoveryPolicy};
    std::uint32_t estimated_cost_tokens = kPlanEstimatedCostTokens;
};

struct MediatorAudit {
    std::vector<AssuranceReceipt> receipts;
    std::uint64_t total_mediated = 0;
    std::uint64_t confirmed = 0;
    std::uint64_t suspected_noop = 0;
    double success_rate = 1.0;
};

class SpatialActionMediator final : public interfaces::ISpatialActionMediator {
public:
    // An empty scene of the window and resolution at layout epoch 1, frame 1.
    SpatialActionMediator(std::string window_id, std::uint32_t width, std::uint32_t height);

    // Installs the scene: the layout epoch goes up by one and the scene carries it; the
    // viewport numbers are taken from the scene.
    void update_scene(types::SpatialScene scene) override;
    SpatialGroundingResult ground_action(const types::SpatialActionContract& contract) const override;
    // The first failing check right before the action runs: disabled, wrong role for typed
    // text, safe point outside the target.
    std::optional<types::SpatialError> assure_pre_execution(const types::GroundedTarget& grounded,
                                                            const types::SpatialActionContract& contract) const;
    // Whether the action visibly took effect between the two scenes; the receipt is kept.
    AssuranceReceipt verify_post_execution(std::string_view action_name,
                                           const std::optional<types::GroundedTarget>& grounded,
                                           const types::SpatialScene& before, const types::SpatialScene& after,
                                           std::uint64_t duration_ms);
    SpatialActionPlan plan_action(const types::SpatialActionContract& contract) const;
    MediatorAudit generate_audit() const;

    const types::SpatialScene& scene() const { return scene_; }
    std::uint64_t layout_epoch() const { return layout_epoch_; }
    const std::vector<AssuranceReceipt>& receipts() const { return receipts_; }

private:
    types::SpatialScene scene_;
    std::vector<AssuranceReceipt> receipts_;
    types::PointF scroll_offset_{};
    double bounds_scale_ = 1.0;
    double device_pixel_ratio_ = 1.0;
    types::PointF viewport_{};
    std::uint64_t layout_epoch_ = 1;
};

} // namespace dz::domain
