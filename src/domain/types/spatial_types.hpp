#pragma once
// Records of spatial grounding: the contract of an action, the targets of the spatial
// scene, a grounded target and why a grounding failed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/computer_use_types.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/spatial_geometry.hpp"

namespace dz::domain::types {

// x then y, or a horizontal and vertical amount.
using PointF = std::array<double, 2>;

// An axis-aligned rectangle in fractional pixels: exclusion zones and covered areas.
using SpatialRect = plumbing::spatial_geometry::RectF;
using ExclusionZone = SpatialRect;

// A default-constructed contract is the default action: a click in screen coordinates,
// delivered in the background, at confidence 0.5 and occlusion 0.6, scrolling allowed.
struct SpatialActionContract {
    std::string action_name = "click";
    std::optional<std::string> target_selector;
    std::optional<std::uint32_t> som_id;
    std::optional<PointF> coordinates;
    std::string coordinate_space = "screen";
    std::string delivery_mode = "background";
    float required_confidence = 0.5f;
    double max_occlusion = 0.6;
    std::optional<std::uint64_t> expected_epoch;
    std::optional<std::string> payload_text;
    std::optional<std::string> keys;
    std::optional<PointF> to_coordinates;
    std::vector<ExclusionZone> exclusion_zones;
    bool auto_scroll_if_needed = true;

    bool operator==(const SpatialActionContract&) const = default;
};

enum class TargetProvenance { DomTree, SetOfMarks, AxTree, VisionDetector, WindowFrame, Synthetic, Reconciled };

// The provenance's name, as messages and assurance receipts show it.
std::string_view provenance_text(TargetProvenance provenance);

struct SpatialTarget {
    std::string id;
    std::optional<std::uint32_t> som_id;
    std::string role;
    std::string label;
    std::string value;
    Rect bounds{};
    float confidence = 0.0f;
    TargetProvenance provenance = TargetProvenance::DomTree;
    std::uint32_t z_order = 0;
    bool enabled = false;
    bool focused = false;
    std::uint64_t layout_epoch = 0;

    bool operator==(const SpatialTarget&) const = default;

    // The role (ASCII case ignored) is one that takes typed text: "text", "input", "textbox",
    // "textarea", "combobox" or "searchbox".
    bool is_input_capable() const;
};

// The targets of one observation of the display. Target order matters: lookups that stop at
// the first match use it.
struct SpatialScene {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double dpr = 1.0;
    Point scroll_offset{};
    std::uint64_t frame_seq = 0;
    std::uint64_t layout_epoch = 0;
    std::string window_id;
    std::vector<SpatialTarget> targets;

    bool operator==(const SpatialScene&) const = default;

    // The targets whose rectangle holds the point, edges included (a negative size counts
    // as 0), front-most first: larger z_order, then smaller area, then scene order.
    std::vector<const SpatialTarget*> find_at_point(std::int32_t x, std::int32_t y) const;
};

struct GroundedTarget {
    SpatialTarget target;
    Point safe_point{};
    Rect screen_bounds{};
    double visibility_ratio = 0.0;
    double occlusion_ratio = 0.0;
    std::optional<std::string> occluding_target_id;
    float confidence = 0.0f;
    bool requires_scroll = false;
    PointF scroll_delta{};

    bool operator==(const GroundedTarget&) const = default;
};

// Why a grounding failed; written as {"<variant>": <content>}.
namespace spatial_error {
struct TargetNotFound {
    std::string target;
    bool operator==(const TargetNotFound&) const = default;
};
struct AmbiguousTarget {
    std::vector<std::string> candidates;
    bool operator==(const AmbiguousTarget&) const = default;
};
struct StaleTargetEpoch {
    std::uint64_t expected = 0;
    std::uint64_t current = 0;
    bool operator==(const StaleTargetEpoch&) const = default;
};
struct TargetOccluded {
    std::string target_id;
    double occlusion_ratio = 0.0;
    std::string occluded_by;
    bool operator==(const TargetOccluded&) const = default;
};
struct TargetOutOfBounds {
    std::string target_id;
    Rect bounds{};
    bool operator==(const TargetOutOfBounds&) const = default;
};
struct ContainmentViolation {
    Point point{};
    Rect bounds{};
    bool operator==(const ContainmentViolation&) const = default;
};
struct TargetDisabled {
    std::string target;
    bool operator==(const TargetDisabled&) const = default;
};
struct ActionNotPermittedForRole {
    std::string role;
    std::string action;
    bool operator==(const ActionNotPermittedForRole&) const = default;
};
struct ConfidenceTooLow {
    std::string target_id;
    float confidence = 0.0f;
    float required = 0.0f;
    bool operator==(const ConfidenceTooLow&) const = default;
};
struct TrajectoryBlocked {
    std::string reason;
    bool operator==(const TrajectoryBlocked&) const = default;
};
struct ExecutionPreconditionFailed {
    std::string reason;
    bool operator==(const ExecutionPreconditionFailed&) const = default;
};
struct PostconditionFailed {
    std::string reason;
    bool operator==(const PostconditionFailed&) const = default;
};
} // namespace spatial_error

using SpatialError =
    std::variant<spatial_error::TargetNotFound, spatial_error::AmbiguousTarget, spatial_error::StaleTargetEpoch,
                 spatial_error::TargetOccluded, spatial_error::TargetOutOfBounds, spatial_error::ContainmentViolation,
                 spatial_error::TargetDisabled, spatial_error::ActionNotPermittedForRole,
                 spatial_error::ConfidenceTooLow, spatial_error::TrajectoryBlocked,
                 spatial_error::ExecutionPreconditionFailed, spatial_error::PostconditionFailed>;

// "TargetNotFound", "AmbiguousTarget", …
std::string_view spatial_error_name(const SpatialError& error);
// The error's display text, a lower snake-case code first: "spatial_target_not_found: Target
// 'x' not resolved in spatial scene", "stale_target_epoch: Expected epoch 2 but …", ….
std::string spatial_error_display(const SpatialError& error);

nlohmann::json spatial_action_contract_to_value(const SpatialActionContract& contract);
nlohmann::json spatial_target_to_value(const SpatialTarget& target);
nlohmann::json grounded_target_to_value(const GroundedTarget& grounded);
nlohmann::json spatial_scene_to_value(const SpatialScene& scene);

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct RecordTraits<dz::domain::types::ExclusionZone> {
    using Z = dz::domain::types::ExclusionZone;
    static constexpr std::string_view name = "ExclusionZone";
    static constexpr auto fields =
        std::make_tuple(field("x", &Z::x), field("y", &Z::y), field("width", &Z::width), field("height", &Z::height));
};

template <>
struct RecordTraits<dz::domain::types::SpatialActionContract> {
    using C = dz::domain::types::SpatialActionContract;
    static constexpr std::string_view name = "SpatialActionContract";
    static constexpr auto fields = std::make_tuple(
        field("action_name", &C::action_name), nullable("target_selector", &C::target_selector),
        nullable("som_id", &C::som_id), nullable("coordinates", &C::coordinates),
        field("coordinate_space", &C::coordinate_space), field("delivery_mode", &C::delivery_mode),
        field("required_confidence", &C::required_confidence), field("max_occlusion", &C::max_occlusion),
        nullable("expected_epoch", &C::expected_epoch), nullable("payload_text", &C::payload_text),
        nullable("keys", &C::keys), nullable("to_coordinates", &C::to_coordinates),
        field("exclusion_zones", &C::exclusion_zones), field("auto_scroll_if_needed", &C::auto_scroll_if_needed));
};

template <>
struct EnumTraits<dz::domain::types::TargetProvenance> {
    using P = dz::domain::types::TargetProvenance;
    static constexpr std::array values = {
        std::pair{P::DomTree, std::string_view("DomTree")},
        std::pair{P::SetOfMarks, std::string_view("SetOfMarks")},
        std::pair{P::AxTree, std::string_view("AxTree")},
        std::pair{P::VisionDetector, std::string_view("VisionDetector")},
        std::pair{P::WindowFrame, std::string_view("WindowFrame")},
        std::pair{P::Synthetic, std::string_view("Synthetic")},
        std::pair{P::Reconciled, std::string_view("Reconciled")},
    };
};

template <>
struct RecordTraits<dz::domain::types::SpatialTarget> {
    using T = dz::domain::types::SpatialTarget;
    static constexpr std::string_view name = "SpatialTarget";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), nullable("som_id", &T::som_id), field("role", &T::role), field("label", &T::label),
        field("value", &T::value), field("bounds", &T::bounds), field("confidence", &T::confidence),
        field("provenance", &T::provenance), field("z_order", &T::z_order), field("enabled", &T::enabled),
        field("focused", &T::focused), field("layout_epoch", &T::layout_epoch));
};

template <>
struct RecordTraits<dz::domain::types::GroundedTarget> {
    using G = dz::domain::types::GroundedTarget;
    static constexpr std::string_view name = "GroundedTarget";
    static constexpr auto fields = std::make_tuple(
        field("target", &G::target), field("safe_point", &G::safe_point), field("screen_bounds", &G::screen_bounds),
        field("visibility_ratio", &G::visibility_ratio), field("occlusion_ratio", &G::occlusion_ratio),
        nullable("occluding_target_id", &G::occluding_target_id), field("confidence", &G::confidence),
        field("requires_scroll", &G::requires_scroll), field("scroll_delta", &G::scroll_delta));
};

template <>
struct RecordTraits<dz::domain::types::SpatialScene> {
    using S = dz::domain::types::SpatialScene;
    static constexpr std::string_view name = "SpatialScene";
    static constexpr auto fields = std::make_tuple(
        field("width", &S::width), field("height", &S::height), field("dpr", &S::dpr),
        field("scroll_offset", &S::scroll_offset), field("frame_seq", &S::frame_seq),
        field("layout_epoch", &S::layout_epoch), field("window_id", &S::window_id), field("targets", &S::targets));
};

template <>
struct RecordTraits<dz::domain::types::spatial_error::StaleTargetEpoch> {
    using E = dz::domain::types::spatial_error::StaleTargetEpoch;
    static constexpr std::string_view name = "StaleTargetEpoch";
    static constexpr auto fields = std::make_tuple(field("expected", &E::expected), field("current", &E::current));
};

template <>
struct RecordTraits<dz::domain::types::spatial_error::TargetOccluded> {
    using E = dz::domain::types::spatial_error::TargetOccluded;
    static constexpr std::string_view name = "TargetOccluded";
    static constexpr auto fields = std::make_tuple(field("target_id", &E::target_id),
                                                   field("occlusion_ratio", &E::occlusion_ratio),
                                                   field("occluded_by", &E::occluded_by));
};

template <>
struct RecordTraits<dz::domain::types::spatial_error::TargetOutOfBounds> {
    using E = dz::domain::types::spatial_error::TargetOutOfBounds;
    static constexpr std::string_view name = "TargetOutOfBounds";
    static constexpr auto fields = std::make_tuple(field("target_id", &E::target_id), field("bounds", &E::bounds));
};

template <>
struct RecordTraits<dz::domain::types::spatial_error::ContainmentViolation> {
    using E = dz::domain::types::spatial_error::ContainmentViolation;
    static constexpr std::string_view name = "ContainmentViolation";
    static constexpr auto fields = std::make_tuple(field("point", &E::point), field("bounds", &E::bounds));
};

template <>
struct RecordTraits<dz::domain::types::spatial_error::ActionNotPermittedForRole> {
    using E = dz::domain::types::spatial_error::ActionNotPermittedForRole;
    static constexpr std::string_view name = "ActionNotPermittedForRole";
    static constexpr auto fields = std::make_tuple(field("role", &E::role), field("action", &E::action));
};

template <>
struct RecordTraits<dz::domain::types::spatial_error::ConfidenceTooLow> {
    using E = dz::domain::types::spatial_error::ConfidenceTooLow;
    static constexpr std::string_view name = "ConfidenceTooLow";
    static constexpr auto fields = std::make_tuple(field("target_id", &E::target_id),
                                                   field("confidence", &E::confidence),
                                                   field("required", &E::required));
};

// Written only: {"<variant name>": <content>}.
template <>
struct Codec<dz::domain::types::SpatialError> {
    static void write(Writer& w, const dz::domain::types::SpatialError& e);
};

} // namespace dz::plumbing::json
