/*
 * Runs one desktop action as a closed cycle: the virtual display is read into an observation, the
 * requested action is adjusted and sent to the spatial engine, and a second observation shows what
 * changed. execute_closed_loop_cycle sets the order; observe and interpret supply its inputs, and
 * the free helpers decide modal containment, adaptation, focus and verdict. Failure counts kept
 * per key link one cycle to the next, choosing how far an action is adapted and when it is
 * refused. Outcomes go to the shared behavioral store, whose mutex is taken before the
 * orchestrator's own. The report functions write observations and consultations as indented JSON.
 */
#include "core/computer_use_orchestrator.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "domain/computer_use_elements.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/environmental_diff.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/number_text.hpp"
#include "plumbing/safety_policy.hpp"

namespace dz::core {

namespace {

using nlohmann::json;
using domain::types::SpatialActionContract;
using domain::types::UiElement;
namespace ed = plumbing::environmental_diff;
namespace pj = plumbing::json;

// The landmark bands are fixed sizes in display pixels, not measured from the elements, so a
// region's bounds say where such a band is assumed to lie while its element ids say what was
// found.
constexpr std::int32_t kHeaderHeight = 64;
constexpr std::int32_t kSidebarWidth = 260;
constexpr std::int32_t kToolbarHeight = 48;
constexpr std::int32_t kFooterHeight = 40;
// Rectangles are x, y, width, height: this one spans 200 to 1240 across and 150 to 750 down. It
// stands in when no element with a modal role has a width and height of at least 1.
constexpr domain::types::Rect kDefaultModalBounds = {200, 150, 1040, 600};
// Above the 1 to 3 given to the other regions, so the dialog sorts on top of them.
constexpr std::uint32_t kModalRegionZ = 99;
constexpr std::string_view kPipeline = "OBSERVE_ORIENT_INTERPRET_REASON_PLAN_ACT_VERIFY_LEARN";

std::string_view region_kind_name(LandmarkRegionKind kind) {
    switch (kind) {
    case LandmarkRegionKind::HeaderNav: return "HeaderNav";
    case LandmarkRegionKind::Sidebar: return "Sidebar";
    case LandmarkRegionKind::ContentArea: return "ContentArea";
    case LandmarkRegionKind::ModalDialog: return "ModalDialog";
    case LandmarkRegionKind::FooterStatusBar: return "FooterStatusBar";
    case LandmarkRegionKind::Toolbar: return "Toolbar";
    case LandmarkRegionKind::UtilityPanel: return "UtilityPanel";
    }
    // Reached when the value matches none of the cases, which keeps the function from running off
    // its end; the name is that of the catch-all region.
    return "ContentArea";
}

using plumbing::contains;

// Compares the whole role without regard to ASCII case: "Dialog" matches, "dialog box" does not.
bool has_modal_role(std::string_view role) {
    const std::string r = plumbing::ascii_lower(role);
    return r == "modal" || r == "dialog" || r == "alertdialog";
}

// Keeps first-seen order, which a set would lose; the linear search runs once for each id offered.
void push_unique(std::vector<std::string>& ids, const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// These are the fields the before and after comparison gets to see. Role and somId are not among
// them, so a change in those alone cannot show up in the cycle's environmentalDeltas.
json element_snapshot(const UiElement& e) {
    return json{{"id", e.id}, {"value", e.value}, {"focused", e.focused},
                {"bounds", e.bounds}, {"label", e.label}, {"enabled", e.enabled}};
}

std::vector<json> snapshots_of(const EnvironmentObservation& o) {
    std::vector<json> out;
    out.reserve(o.elements.size());
    for (const auto& e : o.elements) out.push_back(element_snapshot(e));
    return out;
}

// Strict on purpose of type: a missing member, a null, the number 1 and the string "true" all
// count as false.
bool is_true(const json* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

// The result points into the observation's element vector, so it is valid only while that
// observation lives and its elements are not added to or removed. With duplicate ids the first one
// wins; an unknown id gives null.
const UiElement* element_with_id(const EnvironmentObservation& o, std::string_view id) {
    for (const auto& e : o.elements)
        if (e.id == id) return &e;
    return nullptr;
}

} // namespace

// Absent optionals become JSON null instead of being left out, so a reader can count on every key
// being present. observation_report writes the same top-level keys, so a field added here usually
// belongs there too.
json environment_observation_to_value(const EnvironmentObservation& o) {
    json regions = json::array();
    for (const auto& r : o.regions)
        regions.push_back(json{{"id", r.id},
                               {"kind", region_kind_name(r.kind)},
                               {"bounds", r.bounds},
                               {"element_ids", r.element_ids},
                               {"z_order", r.z_order}});
    return json{{"window_id", o.window_id},
                {"app_name", o.app_name},
                {"window_title", o.window_title},
                {"frame_seq", o.frame_seq},
                {"layout_epoch", o.layout_epoch},
                {"active_focus_id", o.active_focus_id ? json(*o.active_focus_id) : json(nullptr)},
                {"cursor", o.cursor},
                {"modal_detected", o.modal_detected},
                {"modal_container_id", o.modal_container_id ? json(*o.modal_container_id) : json(nullptr)},
                {"regions", std::move(regions)},
                {"elements", domain::types::ui_elements_to_value(o.elements)},
                {"frame_hash", o.frame_hash},
                {"timestamp_ms", o.timestamp_ms}};
}

namespace {

void write_integers(pj::Writer& w, std::span<const std::int32_t> values) {
    w.begin_array();
    for (const auto v : values) w.i64(v);
    w.end_array();
}

// Something must be written even for absent text, because the caller has already written the key
// and a key needs a value.
void write_optional_text(pj::Writer& w, const std::optional<std::string>& text) {
    if (text) w.string(*text);
    else w.null();
}

void write_texts(pj::Writer& w, const std::vector<std::string>& texts) {
    w.begin_array();
    for (const auto& t : texts) w.string(t);
    w.end_array();
}

} // namespace

// Writes straight to text, so the keys come out in the order of these calls, whereas a
// nlohmann::json object sorts them by name. Each key must be followed by exactly one value, and
// each begin needs its end at the same depth.
std::string observation_report(const EnvironmentObservation& o) {
    pj::Writer w(pj::Style::Indented);
    w.begin_object();
    w.key("window_id"); w.string(o.window_id);
    w.key("app_name"); w.string(o.app_name);
    w.key("window_title"); w.string(o.window_title);
    w.key("frame_seq"); w.u64(o.frame_seq);
    w.key("layout_epoch"); w.u64(o.layout_epoch);
    w.key("active_focus_id"); write_optional_text(w, o.active_focus_id);
    w.key("cursor"); write_integers(w, o.cursor);
    w.key("modal_detected"); w.boolean(o.modal_detected);
    w.key("modal_container_id"); write_optional_text(w, o.modal_container_id);
    w.key("regions");
    w.begin_array();
    for (const auto& r : o.regions) {
        w.begin_object();
        w.key("id"); w.string(r.id);
        w.key("kind"); w.string(region_kind_name(r.kind));
        w.key("bounds"); write_integers(w, r.bounds);
        w.key("element_ids"); write_texts(w, r.element_ids);
        w.key("z_order"); w.u64(r.z_order);
        w.end_object();
    }
    w.end_array();
    w.key("elements");
    w.begin_array();
    for (const auto& e : o.elements) {
        w.begin_object();
        w.key("id"); w.string(e.id);
        w.key("somId"); w.u64(e.somId);
        w.key("role"); w.string(e.role);
        w.key("label"); w.string(e.label);
        w.key("value"); w.string(e.value);
        w.key("bounds"); write_integers(w, e.bounds);
        w.key("enabled"); w.boolean(e.enabled);
        w.key("focused"); w.boolean(e.focused);
        w.end_object();
    }
    w.end_array();
    w.key("frame_hash"); w.string(o.frame_hash);
    w.key("timestamp_ms"); w.u64(o.timestamp_ms);
    w.end_object();
    return w.take();
}

// Follows the same writer rules as observation_report; an absent target, payload or recovery
// recommendation is written as null.
std::string consultation_report(const domain::types::SwarmConsultation& c) {
    pj::Writer w(pj::Style::Indented);
    w.begin_object();
    w.key("consultation_id"); w.string(c.consultation_id);
    w.key("recommended_action"); w.string(c.recommended_action);
    w.key("recommended_target_id"); write_optional_text(w, c.recommended_target_id);
    w.key("recommended_payload"); write_optional_text(w, c.recommended_payload);
    w.key("risk_level"); pj::write_to(w, c.risk_level);
    w.key("specialist_insights");
    w.begin_array();
    for (const auto& insight : c.specialist_insights) {
        w.begin_object();
        w.key("specialist_role"); w.string(insight.specialist_role);
        w.key("finding"); w.string(insight.finding);
        w.key("provenance"); w.string(insight.provenance);
        w.end_object();
    }
    w.end_array();
    w.key("recovery_recommendation"); write_optional_text(w, c.recovery_recommendation);
    w.key("requires_human_confirmation"); w.boolean(c.requires_human_confirmation);
    w.end_object();
    return w.take();
}

// The methods dereference the display, the engine and the knowledge store and call the clock
// without testing them, so all four must be set.
ComputerUseOrchestrator::ComputerUseOrchestrator(domain::SharedVirtualDisplayHandle display,
                                                 std::shared_ptr<SpatialInteractionEngine> engine,
                                                 std::shared_ptr<domain::interfaces::SharedBehavioralStore> knowledge_store,
                                                 plumbing::EpochClock clock)
    : display_(std::move(display)), engine_(std::move(engine)), knowledge_store_(std::move(knowledge_store)),
      clock_(std::move(clock)) {}

// The display lock is held until the return, so windows, elements, cursor and frame number belong
// to one moment. The engine's epoch and the clock are read under it too, so neither may wait on a
// thread that needs the display.
EnvironmentObservation ComputerUseOrchestrator::observe() const {
    std::lock_guard display_lock(display_->mutex);
    const auto& d = display_->state;
    // Resolution is unsigned but rectangles are signed. Clamping before the cast turns a width of
    // 3000000000 into 2147483647 instead of a negative number.
    const std::int32_t W = static_cast<std::int32_t>(std::min<std::uint32_t>(d.resolution[0], INT32_MAX));
    const std::int32_t H = static_cast<std::int32_t>(std::min<std::uint32_t>(d.resolution[1], INT32_MAX));
    EnvironmentObservation o;

    // The active window is preferred and the first window is the fallback when the active id
    // matches none. With no windows at all the names read "none" and the element list stays empty.
    const domain::types::VirtualWindow* chosen = nullptr;
    for (const auto& w : d.windows)
        if (w.id == d.active_window_id) {
            chosen = &w;
            break;
        }
    if (chosen == nullptr && !d.windows.empty()) chosen = &d.windows.front();
    if (chosen == nullptr) {
        o.window_id = o.app_name = o.window_title = "none";
    } else {
        o.window_id = chosen->id;
        o.app_name = chosen->app;
        o.window_title = chosen->title;
        o.elements = chosen->elements;
    }

    // Elements of other modal windows join the observation, since a dialog may live in a window of
    // its own. Their ids are remembered to keep them out of the landmark regions and to fill the
    // modal region later.
    std::vector<std::string> modal_ids;
    for (const auto& w : d.windows) {
        if (chosen != nullptr && w.id == chosen->id) continue;
        if (!domain::is_modal_window(w)) continue;
        for (const auto& e : w.elements) {
            modal_ids.push_back(e.id);
            // An id the observation already holds keeps its first element, so ids stay unique
            // across the merged windows, yet that id still counts as modal.
            if (element_with_id(o, e.id) == nullptr) o.elements.push_back(e);
        }
    }

    o.layout_epoch = engine_->current_layout_epoch();
    o.frame_seq = d.frame_seq;
    o.cursor = d.cursor;
    o.timestamp_ms = clock_();

    // The first focused element in list order wins. The chosen window's elements come first, so a
    // focus there takes precedence over one in a merged modal window.
    for (const auto& e : o.elements)
        if (e.focused) {
            o.active_focus_id = e.id;
            break;
        }

    std::vector<std::string> header, sidebar, toolbar, footer, all;
    // The tests form one chain, so an element lands in at most one landmark region and the earlier
    // test decides: a button with the id "sidebar-toolbar" goes to the sidebar. An element that
    // fits none of them appears in the content area alone.
    for (const auto& e : o.elements) {
        // Collected before the modal elements are skipped, so the content area lists them as well.
        all.push_back(e.id);
        if (std::find(modal_ids.begin(), modal_ids.end(), e.id) != modal_ids.end()) continue;
        const std::string r = plumbing::ascii_lower(e.role);
        const std::string i = plumbing::ascii_lower(e.id);
        const std::string l = plumbing::ascii_lower(e.label);
        if (r == "navigation" || r == "menubar" || r == "banner" || contains(i, "header") || contains(i, "navbar"))
            header.push_back(e.id);
        else if (r == "tree" || r == "complementary" || r == "sidebar" || contains(i, "sidebar") ||
                 contains(l, "sidebar"))
            sidebar.push_back(e.id);
        else if (r == "toolbar" || contains(i, "toolbar"))
            toolbar.push_back(e.id);
        else if (r == "status" || r == "contentinfo" || contains(i, "status") || contains(i, "footer"))
            footer.push_back(e.id);
    }
    // The subtrahend is widened to 64 bits before it is negated, and the sum saturates instead of
    // overflowing. On a display 600 high the sidebar gets a height of 536 and the footer starts at
    // 560.
    const auto sub = [](std::int32_t a, std::int32_t b) { return plumbing::saturating_add_i32(a, -std::int64_t{b}); };
    if (!header.empty())
        o.regions.push_back({"reg-header", LandmarkRegionKind::HeaderNav, {0, 0, W, kHeaderHeight}, header, 2});
    if (!sidebar.empty())
        o.regions.push_back({"reg-sidebar", LandmarkRegionKind::Sidebar,
                             {0, kHeaderHeight, kSidebarWidth, sub(H, kHeaderHeight)}, sidebar, 2});
    if (!toolbar.empty())
        o.regions.push_back({"reg-toolbar", LandmarkRegionKind::Toolbar, {0, kHeaderHeight, W, kToolbarHeight},
                             toolbar, 3});
    if (!footer.empty())
        o.regions.push_back({"reg-footer", LandmarkRegionKind::FooterStatusBar,
                             {0, sub(H, kFooterHeight), W, kFooterHeight}, footer, 2});
    // Added even when there are no elements, so an observation has at least this region. Its
    // z-order of 1 puts it beneath all the others.
    o.regions.push_back({"reg-main", LandmarkRegionKind::ContentArea, {0, 0, W, H}, all, 1});

    std::vector<std::string> titles, roles, labels;
    // Titles come from every window, not just the chosen one, so a dialog can be recognised by its
    // title even when none of its elements were merged. Roles and labels come from the merged list
    // only.
    for (const auto& w : d.windows) titles.push_back(w.title);
    for (const auto& e : o.elements) {
        roles.push_back(e.role);
        labels.push_back(e.label);
    }
    if (auto name = ed::detect_modal_or_dialog(titles, roles, labels)) {
        o.modal_detected = true;
        o.modal_container_id = std::move(name);
        domain::types::Rect bounds = kDefaultModalBounds;
        // The first element with a modal role and a real size gives the dialog's bounds. An
        // element of zero width or height is passed over, because almost no centre point could
        // fall inside it.
        for (const auto& e : o.elements)
            if (has_modal_role(e.role) && e.bounds[2] >= 1 && e.bounds[3] >= 1) {
                bounds = e.bounds;
                break;
            }
        std::vector<std::string> ids;
        // With a separate modal window, membership is known from its ids and geometry is not
        // consulted. Otherwise the dialog is drawn inside the chosen window, and elements belong
        // to it when their centre lies within its bounds.
        if (!modal_ids.empty()) {
            for (const auto& id : modal_ids) push_unique(ids, id);
            for (const auto& e : o.elements)
                if (has_modal_role(e.role)) push_unique(ids, e.id);
        } else {
            for (const auto& e : o.elements) {
                // A background that covers the whole display must be left out, because its centre
                // often falls inside the dialog. On a 1440 by 900 display the centre is 720, 450,
                // which is within the default bounds of 200 to 1240 and 150 to 750.
                const bool full = e.bounds[0] == 0 && e.bounds[1] == 0 && e.bounds[2] >= W && e.bounds[3] >= H;
                const auto c = domain::rect_center(e.bounds);
                const bool inside = bounds[0] <= c[0] && c[0] <= plumbing::saturating_add_i32(bounds[0], bounds[2]) &&
                                    bounds[1] <= c[1] && c[1] <= plumbing::saturating_add_i32(bounds[1], bounds[3]);
                if (has_modal_role(e.role) || (!full && inside)) push_unique(ids, e.id);
            }
        }
        o.regions.push_back({"reg-modal", LandmarkRegionKind::ModalDialog, bounds, std::move(ids), kModalRegionZ});
    }

    // The hash covers only the window id, frame number, focused id and element count. The
    // timestamp is left out so that two readings of an unchanged display hash alike; a changed
    // element value shows in the hash only if one of these four changes with it.
    const json fingerprint = json::array({o.window_id, o.frame_seq,
                                          o.active_focus_id ? json(*o.active_focus_id) : json(nullptr),
                                          o.elements.size()});
    o.frame_hash = plumbing::fnv1a_32_hex(pj::to_compact(fingerprint));
    return o;
}

// Works from the observation alone and takes no lock. Each element yields one affordance, with its
// clues, and one description, in the same order.
json ComputerUseOrchestrator::interpret(const EnvironmentObservation& o) const {
    json affordances = json::array();
    std::vector<json> descriptions;
    // Membership is read from the modal region that observe built, the same list
    // contain_modal_dialog uses, so the clue and the containment agree.
    const auto in_modal = [&](const std::string& id) {
        if (!o.modal_detected) return false;
        for (const auto& r : o.regions)
            if (r.kind == LandmarkRegionKind::ModalDialog &&
                std::find(r.element_ids.begin(), r.element_ids.end(), id) != r.element_ids.end())
                return true;
        return false;
    };
    for (const auto& e : o.elements) {
        // The preset stands for disabled elements; only an enabled one is classified by role,
        // label, value and bounds.
        ed::ElementAffordance a{"disabled_control", "non_interactive_unless_enabled", 0.98f};
        if (e.enabled) a = ed::classify_element_affordance(e.role, e.label, e.value, e.bounds);
        json clues = json::array();
        if (!e.enabled) clues.push_back("element_disabled");
        if (e.focused) clues.push_back("currently_focused");
        if (in_modal(e.id)) clues.push_back("inside_modal_dialog");
        affordances.push_back(json{{"target_id", e.id},
                                   {"affordance_type", a.affordance_type},
                                   {"expected_outcome", a.expected_outcome},
                                   {"confidence", static_cast<double>(a.confidence)},
                                   {"contextual_clues", std::move(clues)}});
        // Unlike element_snapshot, these carry the role, which goes into the structural analysis.
        descriptions.push_back(json{{"id", e.id}, {"role", e.role}, {"label", e.label}, {"value", e.value},
                                    {"bounds", e.bounds}, {"focused", e.focused}, {"enabled", e.enabled}});
    }
    return json{{"activeFocus", o.active_focus_id ? json(*o.active_focus_id) : json(nullptr)},
                {"affordances", std::move(affordances)},
                {"appName", o.app_name},
                {"layoutEpoch", o.layout_epoch},
                {"modalDetected", o.modal_detected},
                {"dazazodStructuralRelationships", ed::analyze_dazazod_structural_relationships(descriptions)},
                {"windowId", o.window_id}};
}

// Keeps the table bounded by dropping the key with the fewest failures, so keys close to the loop
// breaker survive longest. With a full table of a at 2, b at 1 and c at 2, a new key d removes b
// and starts at 1. A tie goes to the first key met.
void ComputerUseOrchestrator::count_failure(const std::string& key) {
    std::lock_guard lock(failure_mutex_);
    // The key is looked up first, so another failure of a known key never pushes one out. The
    // limit must be at least 1, since the eviction needs an entry to remove.
    if (!failure_counts_.contains(key) && failure_counts_.size() >= kMaxFailureKeys) {
        auto lowest = failure_counts_.begin();
        for (auto it = failure_counts_.begin(); it != failure_counts_.end(); ++it)
            if (it->second < lowest->second) lowest = it;
        failure_counts_.erase(lowest);
    }
    ++failure_counts_[key];
}

// An unknown key reads as 0 and is not inserted, so asking does not use up room in the table.
std::uint32_t ComputerUseOrchestrator::failure_count(std::string_view key) const {
    std::lock_guard lock(failure_mutex_);
    const auto it = failure_counts_.find(std::string(key));
    return it == failure_counts_.end() ? 0 : it->second;
}

// Returns a copy made under the lock, oldest entry first.
std::vector<std::string> ComputerUseOrchestrator::success_history() const {
    std::lock_guard lock(history_mutex_);
    return {success_history_.begin(), success_history_.end()};
}

// The layout epoch seen before the latest cycle that got as far as acting; a cycle refused earlier
// leaves it unchanged.
std::uint64_t ComputerUseOrchestrator::checkpoint_epoch() const {
    std::lock_guard lock(checkpoint_mutex_);
    return checkpoint_epoch_;
}

namespace {

// A modal dialog holds the focus: an action aimed outside it becomes the Escape key, which
// dismisses the dialog first. Whether that happened comes back beside the action.
std::pair<SpatialActionContract, bool> contain_modal_dialog(const EnvironmentObservation& before,
                                                            const SpatialActionContract& contract) {
    // Changes go to a copy, so the contract as asked stays available for labels and for the
    // learned procedure.
    SpatialActionContract executed = contract;
    if (!before.modal_detected) return {executed, false};
    bool inside = false;
    // An action without a target selector, for example one given only by coordinates, cannot be
    // shown to be inside and is treated as outside.
    if (contract.target_selector)
        for (const auto& r : before.regions)
            if (r.kind == LandmarkRegionKind::ModalDialog &&
                std::find(r.element_ids.begin(), r.element_ids.end(), *contract.target_selector) !=
                    r.element_ids.end())
                inside = true;
    // Key presses pass through unchanged even without a target, which also leaves a requested
    // Escape alone instead of marking it as forced.
    if (inside || executed.action_name == "key") return {executed, false};
    executed.action_name = "key";
    executed.keys = "Escape";
    // All three ways of naming a target are cleared, or the Escape key would still carry the place
    // the original action aimed at.
    executed.target_selector.reset();
    executed.som_id.reset();
    executed.coordinates.reset();
    return {executed, true};
}

// What the specialists are told went wrong before, if anything.
std::optional<std::string> prior_error_for(std::uint32_t failures, const EnvironmentObservation& before) {
    // Earlier failures are reported ahead of the dialog, so with both present the specialists hear
    // only of the failure.
    if (failures > 0) return "Previous action on this target failed or produced suspected no-op";
    if (before.modal_detected) return "Modal dialog detected; requires focus containment or dismissal";
    return std::nullopt;
}

// The second failure in a row takes the specialists' action and target in the foreground;
// the first only leaves the background.
void adapt_to_consultation(SpatialActionContract& executed, const domain::types::SwarmConsultation& consultation,
                           std::uint32_t failures, const EnvironmentObservation& before) {
    // Testing for exactly 2 is enough, because the caller refuses to go on at 3.
    if (failures == 2) {
        executed.action_name = consultation.recommended_action;
        // A target the action already has is kept. The recommended one fills a gap only, and only
        // if the element exists in the observation made before acting.
        if (!executed.target_selector && consultation.recommended_target_id &&
            element_with_id(before, *consultation.recommended_target_id) != nullptr)
            executed.target_selector = consultation.recommended_target_id;
        executed.delivery_mode = "foreground";
    } else if (failures == 1 && executed.delivery_mode == "background") {
        executed.delivery_mode = "foreground";
    }
}

// The last finding wins if there are several risk assessors, and the text is empty if there is
// none. It becomes both the confirmer's prompt and the text of the refusal.
std::string risk_assessor_finding(const domain::types::SwarmConsultation& consultation) {
    std::string finding;
    for (const auto& insight : consultation.specialist_insights)
        if (insight.specialist_role == "RiskAssessor") finding = insight.finding;
    return finding;
}

// Text goes where the focus is: a text entry aimed at an unfocused element clicks it first.
// Whether the click took the focus; the action then no longer expects the old layout.
bool focus_text_target(SpatialInteractionEngine& engine, const EnvironmentObservation& before,
                       SpatialActionContract& executed) {
    const bool text_entry =
        executed.action_name == "type" || executed.action_name == "fill" || executed.action_name == "set_value";
    // Both sides of the comparison are optionals and the target is known to be set here, so having
    // no focus at all compares unequal and leads to the click.
    if (!text_entry || !executed.target_selector || before.active_focus_id == executed.target_selector) return false;
    SpatialActionContract click;
    click.action_name = "click";
    click.target_selector = executed.target_selector;
    click.delivery_mode = "foreground";
    click.expected_epoch = executed.expected_epoch;
    const auto clicked = engine.execute_spatially_grounded_action(click);
    // A failed click does not stop the cycle: the text action still runs, with its expected epoch
    // intact, and its own result decides the outcome.
    if (!clicked || !clicked->is_object() || !is_true(pj::member(*clicked, "success"))) return false;
    executed.expected_epoch.reset();
    return true;
}

// The action's own word on how it went: success, and whether its receipt suspects nothing
// changed.
struct ActionVerdict {
    bool succeeded = false;
    bool noop = false;
    // Points into the JSON that was judged and owns nothing, so that JSON must outlive the
    // verdict. It is null when there is no receipt.
    const json* receipt = nullptr;

    bool problem() const { return !succeeded || noop; }
};

// Tolerates any shape of result: one that is not an object counts as failed and has no receipt. A
// missing or non-text verdict is not taken as a no-op, so success without a receipt is no problem.
ActionVerdict judge_action_result(const json& result) {
    ActionVerdict verdict;
    verdict.succeeded = result.is_object() && is_true(pj::member(result, "success"));
    verdict.receipt = result.is_object() ? pj::member(result, "assuranceReceipt") : nullptr;
    const json* said =
        verdict.receipt != nullptr && verdict.receipt->is_object() ? pj::member(*verdict.receipt, "verdict") : nullptr;
    verdict.noop = said != nullptr && said->is_string() && said->get<std::string>() == "SuspectedNoop";
    return verdict;
}

json diagnose_problem(const SpatialActionContract& executed, const EnvironmentObservation& before,
                      const EnvironmentObservation& after) {
    // The role stays "generic" when there is no target or it was not on screen before. A disabled
    // element is reported as "disabled" in place of its role, so the diagnosis can tell the two
    // cases apart.
    std::string role = "generic";
    if (executed.target_selector)
        if (const auto* e = element_with_id(before, *executed.target_selector))
            role = e->enabled ? e->role : "disabled";
    const auto d = ed::diagnose_failure_cause(executed.action_name, executed.delivery_mode, role,
                                              before.active_focus_id.has_value(), after.active_focus_id.has_value(),
                                              before.frame_hash != after.frame_hash, before.modal_detected);
    return json{{"rootCause", d.root_cause}, {"escalationSuggestion", d.escalation_suggestion}};
}

} // namespace

// Holds references to the two contracts, so it may be passed down within a cycle but not kept
// beyond it.
struct ComputerUseOrchestrator::CycleAction {
    const SpatialActionContract& contract;  // as asked
    const SpatialActionContract& executed;  // as carried out
    std::string target_label;
    std::string failure_key;
    bool escaped = false;
    bool focus_acquired = false;
};

void ComputerUseOrchestrator::learn_from_outcome(std::string_view objective, const CycleAction& action,
                                                 bool problem, const EnvironmentObservation& after) {
    // The store's mutex is taken first, then the history or failure mutex. Code that takes them
    // the other way round could deadlock with this.
    std::lock_guard store_lock(knowledge_store_->mutex);
    auto& store = *knowledge_store_->store;
    store.set_current_layout_epoch(after.layout_epoch);
    // A problem is recorded under the failure key and raises its count, which the next cycle
    // reads. It adds nothing to the history and teaches no procedure.
    if (problem) {
        store.record_outcome(action.failure_key, after.app_name, false, after.layout_epoch);
        count_failure(action.failure_key);
        return;
    }
    store.record_outcome(action.failure_key, after.app_name, true, after.layout_epoch);
    {
        std::lock_guard history_lock(history_mutex_);
        // One cycle can add several entries, in the order the steps happened: the Escape, the
        // focusing click, then the action itself.
        if (action.escaped) success_history_.emplace_back("key:Escape");
        if (action.focus_acquired) success_history_.push_back("click:" + action.target_label);
        success_history_.push_back(action.executed.action_name + ":" + action.target_label);
        while (success_history_.size() > kMaxSuccessHistory) success_history_.pop_front();
        // A procedure is learned only when a preliminary step was needed; a plain action that
        // worked has no sequence worth keeping.
        if (action.escaped || action.focus_acquired) {
            const std::string app = plumbing::ascii_lower(after.app_name);
            domain::types::BehavioralProcedure procedure;
            // The id is built from the application and target, not the objective, so another goal
            // on the same target gets the same id. "Notes" with the target "title" gives
            // proc_notes_title.
            procedure.procedure_id = fmt::format("proc_{}_{}", app, action.target_label);
            procedure.app = app;
            procedure.goal = std::string(objective);
            if (action.escaped) procedure.steps.emplace_back("key:Escape");
            if (action.focus_acquired) procedure.steps.push_back("click:" + action.target_label);
            // The last step names the action as asked, not as carried out: a click on ok_btn that
            // became an Escape gives the steps key:Escape and click:ok_btn.
            procedure.steps.push_back(action.contract.action_name + ":" + action.target_label);
            procedure.success_rate = 1.0;
            procedure.created_epoch = after.layout_epoch;
            store.register_procedure(std::move(procedure));
        }
    }
    std::lock_guard failure_lock(failure_mutex_);
    // Removing the key on success is what makes the count one of consecutive failures: two
    // failures, a success and a failure leave it at 1, not 3.
    failure_counts_.erase(action.failure_key);
}

// A clean outcome passes the new epoch for both values, so the two cannot differ. Otherwise the
// first is the epoch saved before acting. The last flag is set only when the action did not
// succeed and the frame hash still changed; a suspected no-op that reported success leaves it
// false.
domain::types::StateReconciliation ComputerUseOrchestrator::reconcile_after(bool clean, bool succeeded,
                                                                            const EnvironmentObservation& before,
                                                                            const EnvironmentObservation& after) {
    std::lock_guard store_lock(knowledge_store_->mutex);
    std::uint64_t checkpoint = 0;
    {
        std::lock_guard lock(checkpoint_mutex_);
        checkpoint = checkpoint_epoch_;
    }
    return knowledge_store_->store->reconcile_state(clean ? after.layout_epoch : checkpoint, after.layout_epoch,
                                                    !succeeded && before.frame_hash != after.frame_hash);
}

// Returns an error when the cycle is refused or the engine gives no result. An action that ran but
// failed, or is suspected of changing nothing, still returns a full report with success false and
// a diagnosis, so callers must check both.
Result<json> ComputerUseOrchestrator::execute_closed_loop_cycle(std::string_view objective,
                                                                const SpatialActionContract& contract,
                                                                const CycleConfirmer& confirmer) {
    // 1-2. Observe and interpret.
    const EnvironmentObservation before = observe();
    // Made for the report only; the steps below decide from the observation itself.
    const json interpretation = interpret(before);

    // 3. Safety of the text about to be typed.
    if (contract.payload_text)
        if (auto refusal = plumbing::SafetyPolicy::check_command(*contract.payload_text))
            return std::unexpected(Error::text(fmt::format("Safety check failed: {}", *refusal)));

    // 4-5. Prepare, containing a modal dialog.
    auto [executed, escaped] = contain_modal_dialog(before, contract);
    // Taken from the contract as asked, so it still names the original target after a dialog has
    // turned the action into Escape. Without a target the action's name serves.
    const std::string target_label = contract.target_selector.value_or(contract.action_name);
    // Forced Escapes share one key, so failed attempts to dismiss a dialog add up whichever target
    // each of them was meant for.
    const std::string failure_key = escaped ? std::string("key:Escape") : target_label;

    // 6. Loop breaker.
    const std::uint32_t n = failure_count(failure_key);
    // The count sets the response: at 0 the action keeps its form, at 1 it leaves the background,
    // at 2 it takes the specialists' advice, and at 3 it is refused before anyone is consulted.
    // The refusal itself does not raise the count.
    if (n >= 3)
        return std::unexpected(Error::text(fmt::format(
            "Loop breaker engaged: action '{}' on target '{}' failed {} consecutive times. Breaking execution loop to "
            "prevent redundant failure.",
            executed.action_name, failure_key, n)));

    // 7. Consult.
    const auto consultation = consult_swarm_if_needed(before, executed, prior_error_for(n, before));

    // 8. Adapt. A destructive action runs only when a person says so; nothing is asked while
    // a lock is held, and a refusal leaves no trace.
    if (consultation) {
        // Adapting comes before the confirmation, so the person is asked about the action in the
        // form that would run.
        adapt_to_consultation(executed, *consultation, n, before);
        if (consultation->requires_human_confirmation) {
            const std::string finding = risk_assessor_finding(*consultation);
            // Having no confirmer counts as a refusal, so a caller that cannot ask a person cannot
            // run such an action.
            if (!confirmer || !confirmer(objective, executed, finding))
                return std::unexpected(Error::text(fmt::format("confirmation_required: {}", finding)));
        }
    }

    // 9. Focus first.
    const bool focus_acquired = focus_text_target(*engine_, before, executed);

    // 10. Checkpoint.
    {
        // Saved before acting so that reconcile_after has an epoch to return to if the outcome is
        // not clean. It is the epoch of the first observation, even if a focusing click has since
        // changed the layout.
        std::lock_guard lock(checkpoint_mutex_);
        checkpoint_epoch_ = before.layout_epoch;
    }

    // 11. Act.
    auto acted = engine_->execute_spatially_grounded_action(executed);
    // Without a result there is nothing to verify, so the failure is recorded with the application
    // and epoch from the first observation, and learning and reconciling are skipped. The store's
    // lock is released before the failure is counted.
    if (!acted) {
        {
            std::lock_guard lock(knowledge_store_->mutex);
            knowledge_store_->store->record_outcome(failure_key, before.app_name, false, before.layout_epoch);
        }
        count_failure(failure_key);
        return std::unexpected(acted.error());
    }

    // 12. Verify.
    const EnvironmentObservation after = observe();
    const json deltas = ed::compute_element_deltas(snapshots_of(before), snapshots_of(after));
    // The verdict's receipt points into the engine's result, which must stay unchanged until the
    // report has copied it.
    const ActionVerdict verdict = judge_action_result(*acted);
    const bool problem = verdict.problem();

    // 13. Learn.
    learn_from_outcome(objective, CycleAction{contract, executed, target_label, failure_key, escaped, focus_acquired},
                       problem, after);

    // 14. Reconcile.
    const auto reconciliation = reconcile_after(verdict.succeeded && !verdict.noop, verdict.succeeded, before, after);

    // 15. Diagnose; 16. Report.
    return json{{"goal", std::string(objective)},
                {"success", !problem},
                {"pipeline", kPipeline},
                {"executedContract", domain::types::spatial_action_contract_to_value(executed)},
                {"executionReceipt", verdict.receipt != nullptr ? *verdict.receipt : json(nullptr)},
                {"environmentalDeltas", deltas},
                {"interpretation", interpretation},
                {"swarmConsultation",
                 consultation ? domain::types::swarm_consultation_to_value(*consultation) : json(nullptr)},
                {"failureDiagnosis", problem ? diagnose_problem(executed, before, after) : json(nullptr)},
                {"reconciliation", domain::types::state_reconciliation_to_value(reconciliation)},
                {"beforeEpoch", before.layout_epoch},
                {"afterEpoch", after.layout_epoch}};
}

} // namespace dz::core
