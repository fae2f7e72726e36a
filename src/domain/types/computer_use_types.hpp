/*
 * Defines plain value records for a virtual display, for specialist consultations and for learned
 * behaviour, and ties them to JSON. The structs hold data and compare member by member; the
 * specialisations at the end tell the generic codec which key belongs to which member. Display
 * state differs: its codec is written by hand and uses array positions in place of keys. The
 * to_value functions give a JSON tree to build on, the to_compact functions give text, and
 * read_display_state turns text back into a snapshot.
 */
#pragma once
// The display model of computer use (windows and their elements), its restorable state,
// and the records of the closed-loop orchestrator and the behavioural knowledge store:
// specialist consultations, learned patterns and procedures.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/json/codec.hpp"

namespace dz::domain::types {

// x, y, width, height.
using Rect = std::array<std::int32_t, 4>;
// x, y.
using Point = std::array<std::int32_t, 2>;

// One element inside a window. Default construction leaves enabled false and bounds at four zeros,
// while make sets enabled to true.
struct UiElement {
    std::string id;
    // Camel case like its JSON key, while multi-word keys in the other records use snake_case.
    std::uint32_t somId = 0;
    std::string role;
    std::string label;
    std::string value;
    Rect bounds{};
    bool enabled = false;
    bool focused = false;

    // An enabled element: the display and the browser never build a disabled one.
    static UiElement make(std::string id, std::uint32_t som_id, std::string role, std::string label,
                          std::string value, Rect bounds, bool focused) {
        // Aggregate initialisation fills members by position, so this list must follow the order
        // of declaration, and the literal true lands on enabled. As enabled and focused are both
        // bool, swapping their declarations would still compile but exchange their values.
        return UiElement{std::move(id), som_id, std::move(role), std::move(label), std::move(value), bounds, true, focused};
    }

    bool operator==(const UiElement&) const = default;
};

// Holds its html and its elements by value, so copying a window copies all of them; pass it by
// reference where no copy is needed.
struct VirtualWindow {
    std::string id;
    std::string title;
    std::string app;
    Rect bounds{};
    bool focused = false;
    std::uint32_t z_order = 0;
    std::string url;
    std::string html;
    std::vector<UiElement> elements;

    bool operator==(const VirtualWindow&) const = default;
};

// The restorable state of the virtual display, stored as a five-element array.
struct DisplayStateSnapshot {
    // The codec names these members one by one, so the stored order is set there and not by the
    // order of declaration.
    std::vector<VirtualWindow> windows;
    Point cursor{};
    // Refers to a window by text alone: the codec does not compare it with the ids in windows.
    std::string active_window_id;
    std::string active_app;
    Point scroll_offset{};

    bool operator==(const DisplayStateSnapshot&) const = default;
};

std::string display_state_to_compact(const DisplayStateSnapshot& state);
// Returns either a complete snapshot or the JSON error, so test the result before using it. Text
// holding an object, or an array with fewer than five elements, gives the error.
std::expected<DisplayStateSnapshot, plumbing::json::JsonError> read_display_state(std::string_view text);
std::string window_list_to_compact(const std::vector<VirtualWindow>& windows);
nlohmann::json ui_elements_to_value(const std::vector<UiElement>& elements);
// Sets `elements` on an object value being built (an observation of a display action).
void add_elements_member(nlohmann::json& object, const std::vector<UiElement>& elements);

// ---------------------------------------------------------------- consultation

enum class RiskLevel { Low, Medium, High, Critical };

struct SpecialistInsight {
    std::string specialist_role;
    std::string finding;
    float confidence = 0.0f;
    std::string provenance;  // free text naming the source of the finding

    // Compares confidence exactly, so insights that differ by one rounding step are unequal, and
    // one holding NaN is not equal even to itself.
    bool operator==(const SpecialistInsight&) const = default;
};

struct SwarmConsultation {
    std::string consultation_id;
    std::string recommended_action;
    // Unset and empty are different states: std::nullopt does not compare equal to an optional
    // that holds an empty string.
    std::optional<std::string> recommended_target_id;
    std::optional<std::string> recommended_payload;
    float confidence = 0.0f;
    RiskLevel risk_level = RiskLevel::Low;
    std::vector<SpecialistInsight> specialist_insights;
    std::optional<std::string> recovery_recommendation;
    // Independent of risk_level: setting that to Critical leaves this flag false until it is set
    // as well.
    bool requires_human_confirmation = false;

    bool operator==(const SwarmConsultation&) const = default;
};

nlohmann::json swarm_consultation_to_value(const SwarmConsultation& consultation);

// ---------------------------------------------------------------- behavioural knowledge

struct BehavioralPattern {
    std::string pattern_id;
    std::string app_pattern;
    std::string ui_trigger;
    std::string affordance;
    std::string recommended_modality;
    std::uint32_t success_count = 0;
    std::uint32_t failure_count = 0;
    // Stored, not computed from the counts: with 3 successes and 1 failure it stays at 0.0 until a
    // caller sets it.
    float confidence = 0.0f;
    std::uint64_t provenance_epoch = 0;
    std::uint64_t last_verified_ms = 0;

    bool operator==(const BehavioralPattern&) const = default;
};

struct BehavioralProcedure {
    std::string procedure_id;
    std::string app;
    std::string goal;
    // Order counts in comparison, so the same steps rearranged make an unequal procedure.
    std::vector<std::string> steps;
    double success_rate = 0.0;
    std::uint64_t created_epoch = 0;

    bool operator==(const BehavioralProcedure&) const = default;
};

// Whether the layout moved between a checkpoint and now, and what to do about it.
struct StateReconciliation {
    std::uint64_t checkpoint_epoch = 0;
    std::uint64_t current_epoch = 0;
    // Stored apart from the epochs: a checkpoint_epoch of 4 and a current_epoch of 7 do not set it
    // by themselves.
    bool state_diverged = false;
    bool external_drift_detected = false;
    std::vector<std::string> divergence_reasons;
    std::string suggested_recovery;

    bool operator==(const StateReconciliation&) const = default;
};

// {"checkpoint_epoch", "current_epoch", "divergence_reasons", "external_drift_detected",
//  "state_diverged", "suggested_recovery"}.
nlohmann::json state_reconciliation_to_value(const StateReconciliation& reconciliation);

nlohmann::json behavioral_patterns_to_value(const std::vector<BehavioralPattern>& patterns);
nlohmann::json behavioral_procedures_to_value(const std::vector<BehavioralProcedure>& procedures);

} // namespace dz::domain::types

namespace dz::plumbing::json {

// The specialisations come after the structs because pointers such as &E::id need the complete
// type. They sit in the header so that code including it sees them before the codec templates are
// instantiated for these types.
template <>
struct RecordTraits<dz::domain::types::UiElement> {
    using E = dz::domain::types::UiElement;
    static constexpr std::string_view name = "UiElement";
    // Ties each JSON key to a member. A new member needs an entry here too: operator== picks it up
    // by itself, but this table does not, so a value written and read back could then compare
    // unequal.
    static constexpr auto fields = std::make_tuple(
        field("id", &E::id), field("somId", &E::somId), field("role", &E::role), field("label", &E::label),
        field("value", &E::value), field("bounds", &E::bounds), field("enabled", &E::enabled),
        field("focused", &E::focused));
};

template <>
struct RecordTraits<dz::domain::types::VirtualWindow> {
    using W = dz::domain::types::VirtualWindow;
    static constexpr std::string_view name = "VirtualWindow";
    // The elements entry nests whole UiElement records. Both window_list_to_compact and the first
    // slot of the stored display state go through this table, so changing a key here changes both
    // forms.
    static constexpr auto fields = std::make_tuple(
        field("id", &W::id), field("title", &W::title), field("app", &W::app), field("bounds", &W::bounds),
        field("focused", &W::focused), field("z_order", &W::z_order), field("url", &W::url),
        field("html", &W::html), field("elements", &W::elements));
};

// A fixed five-element array: windows, cursor, active window, active application, scroll.
template <>
struct Codec<dz::domain::types::DisplayStateSnapshot> {
    // On failure out keeps its earlier value, so callers must look at the returned status and not
    // at out.
    static Status read(Reader& r, dz::domain::types::DisplayStateSnapshot& out);
    static void write(Writer& w, const dz::domain::types::DisplayStateSnapshot& s);
};

// The table is not derived from the enum, so a new risk level needs its own row here. The texts
// are capitalised, unlike the lower-case lane names.
template <>
struct EnumTraits<dz::domain::types::RiskLevel> {
    using L = dz::domain::types::RiskLevel;
    static constexpr std::array values = {
        std::pair{L::Low, std::string_view("Low")},
        std::pair{L::Medium, std::string_view("Medium")},
        std::pair{L::High, std::string_view("High")},
        std::pair{L::Critical, std::string_view("Critical")},
    };
};

template <>
struct RecordTraits<dz::domain::types::SpecialistInsight> {
    using I = dz::domain::types::SpecialistInsight;
    static constexpr std::string_view name = "SpecialistInsight";
    static constexpr auto fields =
        std::make_tuple(field("specialist_role", &I::specialist_role), field("finding", &I::finding),
                        field("confidence", &I::confidence), field("provenance", &I::provenance));
};

template <>
struct RecordTraits<dz::domain::types::SwarmConsultation> {
    using C = dz::domain::types::SwarmConsultation;
    static constexpr std::string_view name = "SwarmConsultation";
    // The three std::optional members are bound with nullable and the other six with field.
    static constexpr auto fields = std::make_tuple(
        field("consultation_id", &C::consultation_id), field("recommended_action", &C::recommended_action),
        nullable("recommended_target_id", &C::recommended_target_id),
        nullable("recommended_payload", &C::recommended_payload), field("confidence", &C::confidence),
        field("risk_level", &C::risk_level), field("specialist_insights", &C::specialist_insights),
        nullable("recovery_recommendation", &C::recovery_recommendation),
        field("requires_human_confirmation", &C::requires_human_confirmation));
};

template <>
struct RecordTraits<dz::domain::types::BehavioralPattern> {
    using P = dz::domain::types::BehavioralPattern;
    static constexpr std::string_view name = "BehavioralPattern";
    // The keys equal the member names but are separate strings, so renaming a member in C++ leaves
    // the JSON key unchanged.
    static constexpr auto fields = std::make_tuple(
        field("pattern_id", &P::pattern_id), field("app_pattern", &P::app_pattern),
        field("ui_trigger", &P::ui_trigger), field("affordance", &P::affordance),
        field("recommended_modality", &P::recommended_modality), field("success_count", &P::success_count),
        field("failure_count", &P::failure_count), field("confidence", &P::confidence),
        field("provenance_epoch", &P::provenance_epoch), field("last_verified_ms", &P::last_verified_ms));
};

// behavioral_procedures_to_value hands the codec a whole vector and depends on this table for the
// shape of each entry.
template <>
struct RecordTraits<dz::domain::types::BehavioralProcedure> {
    using P = dz::domain::types::BehavioralProcedure;
    static constexpr std::string_view name = "BehavioralProcedure";
    static constexpr auto fields = std::make_tuple(
        field("procedure_id", &P::procedure_id), field("app", &P::app), field("goal", &P::goal),
        field("steps", &P::steps), field("success_rate", &P::success_rate),
        field("created_epoch", &P::created_epoch));
};

} // namespace dz::plumbing::json
