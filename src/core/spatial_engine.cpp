/*
 * Turns the virtual display into a scene of targets, finds the target an action means, performs
 * the action there and checks the effect. The display holds the live state; the mediator holds the
 * last scene and its layout epoch, and does the grounding, planning and verifying. Each has its
 * own mutex, and where both are needed the display's is taken first. A single action runs through
 * refresh, grounding, an optional scroll, a precondition check, the action and a comparison of the
 * scenes before and after. A plan runs its steps through that same path, one at a time.
 */
#include "core/spatial_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/computer_use_elements.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/number_text.hpp"

namespace dz::core {

namespace {

using nlohmann::json;
using domain::SpatialGroundingResult;
using domain::types::GroundedTarget;
using domain::types::SpatialActionContract;
using domain::types::SpatialScene;
using domain::types::SpatialTarget;
namespace pj = plumbing::json;

// Modal windows stack at least this far above the active window's targets.
constexpr std::uint32_t kModalFloorGap = 10;
// DOM elements the scene does not know yet stand at a fixed place until a capture finds them.
constexpr domain::types::Rect kDomPlaceholderBounds = {100, 100, 200, 40};
// Below the 1.0 of targets read from the display, because the place of such a target is assumed.
constexpr float kDomPlaceholderConfidence = 0.85f;
// The display's own default when a scroll names no amount: one notch of two wheel units down.
constexpr std::int32_t kDefaultScrollDeltaY = -240;
// The bound is inclusive: a success rate of exactly 0.9 is healthy.
constexpr double kHealthyRate = 0.9;

// JSON has no number for NaN or infinity, so those become null.
json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json strings_value(const std::vector<std::string>& items) { return json(items); }

// The caller gives the stacking order because it belongs to the window, and for modal windows it
// may be raised above the window's own value.
SpatialTarget target_of(const domain::types::UiElement& e, std::uint32_t z_order) {
    SpatialTarget t;
    t.id = e.id;
    t.som_id = e.somId;
    t.role = e.role;
    t.label = e.label;
    t.value = e.value;
    t.bounds = e.bounds;
    t.confidence = 1.0f;
    t.provenance = domain::types::TargetProvenance::SetOfMarks;
    t.z_order = z_order;
    t.enabled = e.enabled;
    t.focused = e.focused;
    t.layout_epoch = 1;
    return t;
}

// Call this only when `result.error` is set, since it is dereferenced without a test. The one
// caller checks that first.
json grounding_refused(const SpatialGroundingResult& result) {
    return json{{"success", false},
                {"groundingPhase", "rejected"},
                {"error", domain::types::spatial_error_display(*result.error)},
                {"ambiguityCandidates", strings_value(result.ambiguity_candidates)},
                {"recoveryHint", result.recovery_hint ? json(*result.recovery_hint) : json(nullptr)},
                {"verdict", "grounding_failed"}};
}

// The short form of a target for the final answer. A failed precondition reports the grounded
// target through `grounded_target_to_value` instead.
json grounded_summary(const GroundedTarget& g) {
    return json{{"id", g.target.id},
                {"somId", g.target.som_id ? json(*g.target.som_id) : json(nullptr)},
                {"role", g.target.role},
                {"label", g.target.label},
                {"safePoint", g.safe_point},
                {"screenBounds", g.screen_bounds},
                {"occlusionRatio", number_or_null(g.occlusion_ratio)},
                {"visibilityRatio", number_or_null(g.visibility_ratio)},
                {"confidence", number_or_null(static_cast<double>(g.confidence))},
                {"provenance", domain::types::provenance_text(g.target.provenance)}};
}

// The contract's `coordinates` are the scroll amounts here, not a place; the place is the safe
// point of the grounded target. Coordinates of {0, 480} give deltas 0 and 480, and without them
// the deltas are 0 and -240.
json action_arguments(const SpatialActionContract& contract, const GroundedTarget& g) {
    std::int32_t dx = 0;
    std::int32_t dy = kDefaultScrollDeltaY;
    if (contract.coordinates) {
        dx = plumbing::round_to_i32((*contract.coordinates)[0]);
        dy = plumbing::round_to_i32((*contract.coordinates)[1]);
    }
    // The safe point is an exact pixel: a target at the left edge has its point at x 1,
    // which the display would otherwise read as the whole width.
    return json{{"action", contract.action_name},
                {"x", g.safe_point[0]},
                {"y", g.safe_point[1]},
                {"coord_space", "pixels"},
                {"delta_x", dx},
                {"delta_y", dy},
                {"element_id", g.target.id},
                {"som_id", g.target.som_id ? json(*g.target.som_id) : json(nullptr)},
                {"text", contract.payload_text.value_or("")},
                {"keys", contract.keys.value_or("")},
                {"delivery_mode", contract.delivery_mode}};
}

} // namespace

SpatialInteractionEngine::SpatialInteractionEngine(domain::SharedVirtualDisplayHandle display,
                                                   domain::SpatialActionMediator mediator,
                                                   plumbing::EpochClock clock)
    : display_(std::move(display)), mediator_(std::move(mediator)), clock_(std::move(clock)) {}

// Builds the mediator from the window and resolution read under a first display lock. That lock's
// scope ends before the display is locked again to load the first scene, so a new engine has a
// scene before anyone can use it.
std::shared_ptr<SpatialInteractionEngine> SpatialInteractionEngine::create(domain::SharedVirtualDisplayHandle display,
                                                                           plumbing::EpochClock clock) {
    std::string window_id;
    std::array<std::uint32_t, 2> resolution{};
    {
        std::lock_guard lock(display->mutex);
        window_id = display->state.active_window_id;
        resolution = display->state.resolution;
    }
    domain::SpatialActionMediator mediator(std::move(window_id), resolution[0], resolution[1]);
    // The handle is copied, not moved, because `display` is used again just below.
    auto engine = std::shared_ptr<SpatialInteractionEngine>(
        new SpatialInteractionEngine(display, std::move(mediator), std::move(clock)));
    // Display first, then mediator: the methods below that hold both take them in this order. A
    // method that took them the other way round could deadlock with these.
    std::lock_guard display_lock(display->mutex);
    std::lock_guard mediator_lock(engine->mediator_mutex_);
    engine->mediator_.update_scene(extract_scene_from_display(display->state));
    return engine;
}

// The caller holds the display's lock. Targets come from the active window and then from the other
// modal windows; elements of other ordinary windows are left out.
SpatialScene SpatialInteractionEngine::extract_scene_from_display(const domain::VirtualDisplayState& display) {
    SpatialScene scene;
    scene.window_id = display.active_window_id;
    scene.dpr = 1.0;
    scene.scroll_offset = display.scroll_offset;
    scene.frame_seq = display.frame_seq;
    scene.layout_epoch = 1;
    scene.width = display.resolution[0];
    scene.height = display.resolution[1];
    const domain::types::VirtualWindow* active = nullptr;
    for (const auto& w : display.windows)
        if (w.id == display.active_window_id) {
            active = &w;
            break;
        }
    // When no window has the active id, the first one stands in. With no windows at all, the scene
    // keeps its size and frame number but has no targets.
    if (active == nullptr && !display.windows.empty()) active = &display.windows.front();
    if (active == nullptr) return scene;

    std::uint32_t highest = 0;
    for (const auto& e : active->elements) {
        scene.targets.push_back(target_of(e, active->z_order));
        highest = std::max(highest, active->z_order);
    }
    // The test comes before the sum so that it can't wrap past the 32-bit limit; it stops at the
    // maximum instead. With the active window's targets at 5, the floor is 15: a modal window at 3
    // is lifted to 15, and one at 20 keeps its 20.
    const std::uint32_t floor = highest > std::numeric_limits<std::uint32_t>::max() - kModalFloorGap
                                    ? std::numeric_limits<std::uint32_t>::max()
                                    : highest + kModalFloorGap;
    for (const auto& w : display.windows) {
        if (w.id == display.active_window_id || !domain::is_modal_window(w)) continue;
        for (const auto& e : w.elements) {
            // An id already in the scene is not added again, so the active window's element wins.
            // This also covers a modal first window that stood in as active: the loop visits it a
            // second time, and its elements are already known.
            const bool known = std::any_of(scene.targets.begin(), scene.targets.end(),
                                           [&](const SpatialTarget& t) { return t.id == e.id; });
            if (!known) scene.targets.push_back(target_of(e, std::max(w.z_order, floor)));
        }
    }
    return scene;
}

// The caller holds both locks. The held scene is kept while the frame number is the same, so
// targets merged from the DOM last until the display draws a new frame. Held frame 7 against
// display frame 7 changes nothing; display frame 8 replaces the scene. An epoch of 0 or a scene
// without targets is replaced as well.
void SpatialInteractionEngine::refresh_locked(const domain::VirtualDisplayState& display) {
    auto fresh = extract_scene_from_display(display);
    const auto& held = mediator_.scene();
    if (mediator_.layout_epoch() == 0 || held.frame_seq != fresh.frame_seq || held.targets.empty())
        mediator_.update_scene(std::move(fresh));
}

// Starts from a new scene of the display and merges the DOM elements into it. The display stays
// locked to the end, so the stored scene matches the display at that moment. The answer is a copy
// of the scene as the mediator holds it after the update.
SpatialScene SpatialInteractionEngine::reconcile_dom_and_visual(std::span<const json> dom_elements) {
    std::lock_guard display_lock(display_->mutex);
    SpatialScene scene = extract_scene_from_display(display_->state);
    for (const auto& element : dom_elements) {
        if (!element.is_object()) continue;
        std::optional<std::uint32_t> mark;
        // Marks have 32 bits, so only the low 32 bits of a larger number are kept: 4294967301
        // becomes 5.
        if (const auto n = pj::non_negative_integer(pj::member(element, "somId")))
            mark = static_cast<std::uint32_t>(*n & 0xffffffffu);
        const auto* id_text = pj::string_of(pj::member(element, "id"));
        const std::string id = id_text != nullptr ? *id_text : std::string();
        const auto* role_text = pj::string_of(pj::member(element, "role"));
        const auto* label = pj::string_of(pj::member(element, "label"));
        // Without an id or a mark, the element can be neither matched nor named. Past this line,
        // an empty id means that `mark` is set, which the generated name below relies on.
        if (id.empty() && !mark) continue;

        // Points into the vector, so it must not be used after the `push_back` below, which may
        // move the targets.
        SpatialTarget* match = nullptr;
        for (auto& t : scene.targets) {
            // Two empty optionals compare equal. Without the first test, an element with no mark
            // would match the first target that has none either. The id test guards against empty
            // ids in the same way.
            const bool by_mark = mark && t.som_id == mark;
            const bool by_id = !id.empty() && t.id == id;
            if (by_mark || by_id) {
                match = &t;
                break;
            }
        }
        // The display's role, bounds and stacking order are kept, and the DOM label only fills an
        // empty one.
        if (match != nullptr) {
            match->provenance = domain::types::TargetProvenance::DomTree;
            match->confidence = 1.0f;
            if (label != nullptr && !label->empty() && match->label.empty()) match->label = *label;
            continue;
        }
        SpatialTarget added;
        // An element with no id and mark 7 is named "dom-7". Once added, it is found by the search
        // above, so a later element with the same mark updates it and adds no second target.
        added.id = !id.empty() ? id : fmt::format("dom-{}", *mark);
        added.role = role_text != nullptr ? *role_text : "generic";
        added.label = label != nullptr ? *label : std::string();
        added.som_id = mark;
        added.bounds = kDomPlaceholderBounds;
        added.layout_epoch = scene.layout_epoch;
        added.confidence = kDomPlaceholderConfidence;
        added.z_order = 1;
        added.enabled = true;
        added.focused = false;
        added.provenance = domain::types::TargetProvenance::DomTree;
        scene.targets.push_back(std::move(added));
    }
    std::lock_guard mediator_lock(mediator_mutex_);
    mediator_.update_scene(std::move(scene));
    return mediator_.scene();
}

// Finds the target whose centre is nearest to the reference's centre among those that lie wholly
// on the asked side. An unknown reference, an unknown relation and an empty side all give an empty
// result.
std::optional<SpatialTarget> SpatialInteractionEngine::query_directional(std::string_view reference_id,
                                                                         std::string_view relation) const {
    std::lock_guard lock(mediator_mutex_);
    const auto& targets = mediator_.scene().targets;
    const auto reference = std::find_if(targets.begin(), targets.end(),
                                        [&](const SpatialTarget& t) { return t.id == reference_id; });
    if (reference == targets.end()) return std::nullopt;
    // Doubles keep a sum such as left edge plus width from overflowing 32 bits. A negative width
    // or height counts as 0.
    const auto box = [](const SpatialTarget& t) {
        return std::array<double, 4>{static_cast<double>(t.bounds[0]), static_cast<double>(t.bounds[1]),
                                     static_cast<double>(std::max(t.bounds[2], 0)),
                                     static_cast<double>(std::max(t.bounds[3], 0))};
    };
    const auto r = box(*reference);
    const double rcx = r[0] + r[2] / 2;
    const double rcy = r[1] + r[3] / 2;
    // The whole box must lie beyond the reference's edge, and touching counts. For a reference at
    // x 100 with width 50, a target is to the right from x 150 on; one that starts at 149 is not.
    // An empty value means that the relation is not known.
    const auto on_side = [&](const std::array<double, 4>& c) -> std::optional<bool> {
        if (relation == "left" || relation == "left_of") return c[0] + c[2] <= r[0];
        if (relation == "right" || relation == "right_of") return c[0] >= r[0] + r[2];
        if (relation == "above" || relation == "over") return c[1] + c[3] <= r[1];
        if (relation == "below" || relation == "under") return c[1] >= r[1] + r[3];
        return std::nullopt;
    };
    const SpatialTarget* best = nullptr;
    double best_distance = 0;
    for (const auto& t : targets) {
        if (t.id == reference_id) continue;
        const auto c = box(t);
        const auto side = on_side(c);
        if (!side) return std::nullopt;
        if (!*side) continue;
        const double dx = c[0] + c[2] / 2 - rcx;
        const double dy = c[1] + c[3] / 2 - rcy;
        // The squared distance is enough to find the nearest: offsets of 3 and 4 give 25, and no
        // root is needed.
        const double distance = dx * dx + dy * dy;
        // The strict comparison keeps the earlier target in the scene when two are equally near.
        if (best == nullptr || distance < best_distance) {
            best = &t;
            best_distance = distance;
        }
    }
    if (best == nullptr) return std::nullopt;
    // Returns a copy, since the pointer is only good while the mediator is locked.
    return *best;
}

// The audit figures, target count, epoch and window id are read under one lock, so they belong to
// the same state of the mediator.
json SpatialInteractionEngine::audit_health() const {
    std::lock_guard lock(mediator_mutex_);
    const auto audit = mediator_.generate_audit();
    return json{{"healthy", audit.success_rate >= kHealthyRate},
                {"totalMediatedActions", audit.total_mediated},
                {"confirmedActions", audit.confirmed},
                {"suspectedNoopActions", audit.suspected_noop},
                {"successRate", number_or_null(audit.success_rate)},
                {"activeTargetCount", mediator_.scene().targets.size()},
                {"currentLayoutEpoch", mediator_.layout_epoch()},
                {"windowId", mediator_.scene().window_id}};
}

std::uint64_t SpatialInteractionEngine::current_layout_epoch() const {
    std::lock_guard lock(mediator_mutex_);
    return mediator_.layout_epoch();
}

// A copy, so the caller can read it after the lock is released.
SpatialScene SpatialInteractionEngine::current_scene() const {
    std::lock_guard lock(mediator_mutex_);
    return mediator_.scene();
}

// Both locks are held from the refresh to the grounding, so no other call can swap the scene in
// between. The held scene is reused if its frame is still current.
SpatialGroundingResult SpatialInteractionEngine::refresh_and_ground(const SpatialActionContract& contract) {
    std::lock_guard display_lock(display_->mutex);
    std::lock_guard mediator_lock(mediator_mutex_);
    refresh_locked(display_->state);
    return mediator_.ground_action(contract);
}

// Replaces the scene even when the frame is unchanged, which drops targets that were merged from
// the DOM alone.
SpatialGroundingResult SpatialInteractionEngine::ground_on_new_scene(const SpatialActionContract& contract) {
    std::lock_guard display_lock(display_->mutex);
    std::lock_guard mediator_lock(mediator_mutex_);
    mediator_.update_scene(extract_scene_from_display(display_->state));
    return mediator_.ground_action(contract);
}

// Only plans; nothing is sent to the display. The refresh follows the same rule as in
// `refresh_and_ground`.
domain::SpatialActionPlan SpatialInteractionEngine::refresh_and_plan(const SpatialActionContract& contract) {
    std::lock_guard display_lock(display_->mutex);
    std::lock_guard mediator_lock(mediator_mutex_);
    refresh_locked(display_->state);
    return mediator_.plan_action(contract);
}

// Refusals, such as an ambiguous target or a failed precondition, come back as JSON with `success`
// false. An `Error` means that the display failed an action, or that grounding failed without a
// reason. The locks are taken for each step and not held throughout, so other calls may change the
// display or the scene between steps.
Result<json> SpatialInteractionEngine::execute_spatially_grounded_action(const SpatialActionContract& contract) {
    // 1. Refresh.
    SpatialScene before;
    {
        std::lock_guard display_lock(display_->mutex);
        std::lock_guard mediator_lock(mediator_mutex_);
        refresh_locked(display_->state);
        // Kept as a copy for the comparison at the end, since the mediator's own scene may be
        // replaced before then.
        before = mediator_.scene();
    }

    // 2. Ground.
    SpatialGroundingResult grounding;
    {
        std::lock_guard lock(mediator_mutex_);
        grounding = mediator_.ground_action(contract);
    }
    if (!grounding.success || !grounding.grounded) {
        // A grounding without a target and without an error has no refusal to show, and
        // `grounding_refused` would dereference the empty error.
        if (!grounding.error) return std::unexpected(Error::text("Internal spatial grounding error"));
        return grounding_refused(grounding);
    }
    GroundedTarget grounded = std::move(*grounding.grounded);

    // 3. Scroll into view, once.
    bool auto_scrolled = false;
    // A scroll action is left out here, whatever its case, because it would otherwise be preceded
    // by a second scroll of its own.
    if (grounded.requires_scroll && contract.auto_scroll_if_needed &&
        plumbing::ascii_lower(contract.action_name) != "scroll") {
        const json scroll_args = {{"action", "scroll"},
                                  {"delta_x", plumbing::round_to_i32(grounded.scroll_delta[0])},
                                  {"delta_y", plumbing::round_to_i32(grounded.scroll_delta[1])},
                                  {"delivery_mode", contract.delivery_mode}};
        SpatialScene fresh;
        {
            std::lock_guard display_lock(display_->mutex);
            if (auto scrolled = display_->state.execute_action(scroll_args); !scrolled) return std::unexpected(scrolled.error());
            fresh = extract_scene_from_display(display_->state);
        }
        SpatialGroundingResult again;
        {
            std::lock_guard lock(mediator_mutex_);
            // Copied, not moved, because `fresh` becomes the new `before` further down.
            mediator_.update_scene(fresh);
            // The contract may pin the epoch from before the scroll, which the new scene may have
            // left behind. The copy drops the pin, so the scroll made here does not get the target
            // refused as stale.
            SpatialActionContract unpinned = contract;
            unpinned.expected_epoch.reset();
            again = mediator_.ground_action(unpinned);
        }
        if (!again.success || !again.grounded) {
            return json{{"success", false},
                        {"phase", "post_scroll_grounding_failed"},
                        {"error", again.error ? domain::types::spatial_error_display(*again.error)
                                              : std::string("Post-scroll grounding failed")},
                        {"candidates", strings_value(again.ambiguity_candidates)},
                        {"verdict", "target_not_grounded_after_scroll"}};
        }
        grounded = std::move(*again.grounded);
        // The comparison now starts after the scroll, so the movement it caused is not taken for
        // an effect of the action.
        before = std::move(fresh);
        auto_scrolled = true;
    }

    // 4. Preconditions.
    {
        std::lock_guard lock(mediator_mutex_);
        // A returned value is the reason to refuse, and an empty one lets the action go ahead.
        // Nothing but the optional scroll has reached the display by now.
        if (const auto refused = mediator_.assure_pre_execution(grounded, contract)) {
            return json{{"success", false},
                        {"assurancePhase", "pre_execution_failed"},
                        {"error", domain::types::spatial_error_display(*refused)},
                        {"groundedTarget", domain::types::grounded_target_to_value(grounded)},
                        {"verdict", "assurance_precondition_failed"}};
        }
    }

    // 5-6. Act and time it.
    const std::uint64_t started = clock_();
    json raw;
    {
        std::lock_guard display_lock(display_->mutex);
        // The display is locked for the action alone. A failure here leaves without verification,
        // so no receipt is made.
        auto acted = display_->state.execute_action(action_arguments(contract, grounded));
        if (!acted) return std::unexpected(acted.error());
        raw = std::move(*acted);
    }
    const std::uint64_t finished = clock_();
    // The values are unsigned, so a clock that went back would wrap to a huge duration; it counts
    // as 0 and is then raised to 1. From 500 to 730 gives 230, while 500 to 500 and 500 to 480
    // both give 1.
    const std::uint64_t duration = std::max<std::uint64_t>(finished > started ? finished - started : 0, 1);

    // 7. Verify.
    domain::AssuranceReceipt receipt;
    std::uint64_t frame_seq = 0;
    std::uint64_t epoch = 0;
    {
        std::lock_guard display_lock(display_->mutex);
        const SpatialScene after = extract_scene_from_display(display_->state);
        std::lock_guard mediator_lock(mediator_mutex_);
        // The epoch is read after this call and under the same lock, so the answer shows the
        // mediator's state once verification is done.
        receipt = mediator_.verify_post_execution(contract.action_name, grounded, before, after, duration);
        frame_seq = after.frame_seq;
        epoch = mediator_.layout_epoch();
    }

    // 8. Answer.
    return json{{"success", receipt.postconditions_met},
                {"action", contract.action_name},
                {"autoScrolled", auto_scrolled},
                {"groundedTarget", grounded_summary(grounded)},
                {"assuranceReceipt", domain::assurance_receipt_to_value(receipt)},
                {"rawResult", std::move(raw)},
                {"frameSeq", frame_seq},
                {"layoutEpoch", epoch}};
}

// Plans once and then runs the steps in order until one fails. The locks end with the block below,
// because each step takes them again itself.
Result<json> SpatialInteractionEngine::execute_plan(const SpatialActionContract& contract) {
    domain::SpatialActionPlan plan;
    {
        std::lock_guard display_lock(display_->mutex);
        std::lock_guard mediator_lock(mediator_mutex_);
        refresh_locked(display_->state);
        const std::uint64_t current = mediator_.layout_epoch();
        // The refresh above comes first, so the pinned epoch is compared with the one now in
        // force. A contract pinned to 3 is refused when the epoch is 4, before any step runs; one
        // without a pin passes.
        if (contract.expected_epoch && *contract.expected_epoch != current) {
            return json{{"success", false},
                        {"phase", "grounding_failed"},
                        {"error", fmt::format("Stale layout epoch: expected {}, active {}", *contract.expected_epoch,
                                              current)},
                        {"verdict", "stale_epoch"}};
        }
        plan = mediator_.plan_action(contract);
    }

    json steps = json::array();
    bool all_succeeded = true;
    for (const auto& planned : plan.steps) {
        SpatialActionContract step = planned;
        // The pin was checked once for the whole plan. Left in place, it could fail the second
        // step merely because the first one changed the layout.
        step.expected_epoch.reset();
        // Keeps the step from adding a scroll that is not in the plan.
        step.auto_scroll_if_needed = false;
        auto outcome = execute_spatially_grounded_action(step);
        // An `Error` ends the plan at once, and the outcomes gathered so far are not returned.
        if (!outcome) return std::unexpected(outcome.error());
        // `success` points into the outcome, so it must be read before the outcome is moved into
        // the list. A missing or non-boolean value counts as failure.
        const auto* success = pj::member(*outcome, "success");
        const bool succeeded = success != nullptr && success->is_boolean() && success->get<bool>();
        // The failed step is recorded too, so the caller sees why the plan stopped. If the second
        // of four steps fails, `stepCount` is 2 and `plannedSteps` is 4.
        steps.push_back(std::move(*outcome));
        if (!succeeded) {
            all_succeeded = false;
            break;
        }
    }
    // The entries of a braced list are evaluated in order, so the step counts are read before
    // `steps` is moved away in the last one. Keep that entry last.
    return json{{"success", all_succeeded && steps.size() == plan.steps.size()},
                {"targetId", plan.target_id},
                {"stepCount", steps.size()},
                {"plannedSteps", plan.steps.size()},
                {"recoveryPolicy", plan.recovery_policy},
                {"steps", std::move(steps)}};
}

} // namespace dz::core
