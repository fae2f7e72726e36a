/*
 * Turns a request to act on the screen into one target and one point, and judges afterwards
 * whether the act had an effect. update_scene replaces the held scene and raises the epoch;
 * ground_action picks a target from that scene and answers with a point or with a refusal and a
 * hint. plan_action puts scroll and click steps ahead of a request, and assure_pre_execution
 * checks a grounded target before it is used. verify_post_execution compares the scenes before and
 * after, and stores a receipt for generate_audit to count.
 */
#include "domain/spatial_mediator.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/number_text.hpp"
#include "plumbing/spatial_geometry.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain {

namespace {

using types::GroundedTarget;
using types::SpatialActionContract;
using types::SpatialError;
using types::SpatialScene;
using types::SpatialTarget;
namespace se = types::spatial_error;
namespace geometry = plumbing::spatial_geometry;

// The share of the width and height cut off at each side, which leaves the middle 70 percent in
// both directions.
constexpr double kSafeInset = 0.15;
// A target showing this share of its area or less is grounded with a request to scroll first.
constexpr double kMinVisibility = 0.05;

bool one_of_words(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), text) != words.end();
}

// The words are matched exactly and are in lower case, so callers must lower the action name
// first. The same holds for is_text_entry.
bool is_keyboard_action(std::string_view lowered) {
    return one_of_words(lowered, {"key", "tab", "press", "hotkey", "escape"});
}

bool is_text_entry(std::string_view lowered) { return one_of_words(lowered, {"type", "fill", "set_value"}); }

// Success keeps its default of false, so every refusal carries an error, a hint and no grounded
// target.
SpatialGroundingResult refusal(SpatialError error, std::string hint) {
    SpatialGroundingResult result;
    result.error = std::move(error);
    result.recovery_hint = std::move(hint);
    return result;
}

// Hexadecimal digits, upper case too, with at most one leading "+".
std::optional<std::uint64_t> parse_hex_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        // The test comes before the shift, which would push the top four bits out. Sixteen digits
        // f still fit; one more significant digit gives nothing, while leading zeros cost nothing.
        if (value > (UINT64_MAX >> 4)) return std::nullopt;
        value = (value << 4) | digit;
    }
    return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    const auto value = plumbing::parse_unsigned_decimal(text);
    // 4294967296 is turned down here; a plain cast would make it mark 0.
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// When two targets share a mark, the earlier one in the scene wins. The pointer leads into the
// scene and lasts until the scene is replaced or changed.
const SpatialTarget* first_with_mark(const SpatialScene& scene, std::uint32_t mark) {
    for (const auto& t : scene.targets)
        if (t.som_id == mark) return &t;
    return nullptr;
}

// The candidates a selector names, trying the element token, the number forms, the
// identifier and the label in turn.
std::vector<const SpatialTarget*> selector_candidates(const SpatialScene& scene, std::string_view selector) {
    // The frame is hexadecimal and the mark decimal, so s1f:12 means mark 12 in frame 31. A token
    // for another frame is not refused here but tried as an identifier and a label. "som:4" also
    // enters this branch, fails as a frame number because "om" is not hexadecimal, and goes on to
    // the number form.
    if (selector.starts_with('s')) {
        const auto rest = selector.substr(1);
        const auto colon = rest.find(':');
        if (colon != std::string_view::npos) {
            const auto frame = parse_hex_u64(rest.substr(0, colon));
            const auto mark = parse_u32(rest.substr(colon + 1));
            if (frame && mark && *frame == scene.frame_seq)
                if (const auto* t = first_with_mark(scene, *mark)) return {t};
        }
    }
    std::optional<std::string_view> number;
    if (selector.starts_with('#')) number = selector.substr(1);
    else if (selector.starts_with("som:")) number = selector.substr(4);
    if (number) {
        if (const auto mark = parse_u32(*number))
            if (const auto* t = first_with_mark(scene, *mark)) return {t};
    }
    // All matches are collected, so that ground_action can refuse a selector that fits several
    // targets. Identifiers must match exactly, and a single match among them keeps the labels from
    // being looked at.
    std::vector<const SpatialTarget*> found;
    for (const auto& t : scene.targets)
        if (t.id == selector) found.push_back(&t);
    if (!found.empty()) return found;
    for (const auto& t : scene.targets)
        if (plumbing::equals_ignore_ascii_case(t.label, selector)) found.push_back(&t);
    return found;
}

// The whole window stands in for keyboard and scroll actions that name no element.
SpatialTarget active_window_target(const SpatialScene& scene) {
    SpatialTarget t;
    t.id = "window-" + scene.window_id;
    t.role = "window";
    t.label = "Active Window";
    // Sizes are unsigned in the scene but signed in the bounds; without the cap, a size above the
    // signed range would turn negative.
    t.bounds = {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(scene.width, INT32_MAX)),
                static_cast<std::int32_t>(std::min<std::uint32_t>(scene.height, INT32_MAX))};
    t.layout_epoch = 1;
    t.confidence = 1.0f;
    t.z_order = 1;
    t.enabled = true;
    t.focused = false;
    t.provenance = types::TargetProvenance::DomTree;
    return t;
}

// Enabled targets in front of the chosen one do not count as occluders when they have one of these
// roles. Case is ignored.
bool non_blocking_role(std::string_view role) {
    const std::string lowered = plumbing::ascii_lower(role);
    return one_of_words(lowered, {"transparent_overlay", "non_blocking", "tooltip_mask", "presentation", "none"});
}

// An absent element reads as an empty value. If it is missing from both scenes,
// verify_post_execution sees no change; if it had a value and then vanished, it sees one.
std::string value_of(const SpatialScene& scene, std::string_view id) {
    for (const auto& t : scene.targets)
        if (t.id == id) return t.value;
    return {};
}

bool same_layout(const SpatialScene& before, const SpatialScene& after) {
    if (before.window_id != after.window_id || before.targets.size() != after.targets.size()) return false;
    // Targets are compared by position, so the same elements in another order count as a change.
    // Labels, roles, stacking and confidence are not compared.
    for (std::size_t i = 0; i < before.targets.size(); ++i) {
        const auto& a = before.targets[i];
        const auto& b = after.targets[i];
        if (a.id != b.id || a.bounds != b.bounds || a.value != b.value || a.enabled != b.enabled ||
            a.focused != b.focused)
            return false;
    }
    return true;
}

bool focused_in(const SpatialScene& scene, std::string_view id) {
    for (const auto& t : scene.targets)
        if (t.id == id) return t.focused;
    return false;
}

} // namespace

std::string_view assurance_verdict_name(AssuranceVerdictKind kind) {
    switch (kind) {
    case AssuranceVerdictKind::Confirmed: return "Confirmed";
    case AssuranceVerdictKind::SuspectedNoop: return "SuspectedNoop";
    case AssuranceVerdictKind::StateDiverged: return "StateDiverged";
    case AssuranceVerdictKind::RequiresEscalation: return "RequiresEscalation";
    case AssuranceVerdictKind::RecoveryAvailable: return "RecoveryAvailable";
    }
    return "Confirmed";
}

nlohmann::json assurance_receipt_to_value(const AssuranceReceipt& receipt) {
    nlohmann::json verdict = assurance_verdict_name(receipt.verdict.kind);
    // These two kinds carry a text and become an object with one key, the kind's name. The other
    // kinds stay a plain string, so a reader of the JSON has to accept both shapes.
    if (receipt.verdict.kind == AssuranceVerdictKind::RequiresEscalation ||
        receipt.verdict.kind == AssuranceVerdictKind::RecoveryAvailable)
        verdict = nlohmann::json{{std::string(assurance_verdict_name(receipt.verdict.kind)), receipt.verdict.text}};
    // An absent text is written as null, so the key is always there.
    const auto optional_text = [](const std::optional<std::string>& t) {
        return t ? nlohmann::json(*t) : nlohmann::json(nullptr);
    };
    return nlohmann::json{{"action", receipt.action},
                          {"target_id", optional_text(receipt.target_id)},
                          {"executed_point", receipt.executed_point},
                          {"verdict", std::move(verdict)},
                          {"postconditions_met", receipt.postconditions_met},
                          {"duration_ms", receipt.duration_ms},
                          {"layout_epoch", receipt.layout_epoch},
                          {"frame_seq", receipt.frame_seq},
                          {"recovery_suggestion", optional_text(receipt.recovery_suggestion)}};
}

SpatialActionMediator::SpatialActionMediator(std::string window_id, std::uint32_t width, std::uint32_t height) {
    // No targets are set here. Until update_scene runs, only keyboard and scroll actions have
    // something to fall back on, namely the whole window.
    scene_.width = width;
    scene_.height = height;
    scene_.dpr = 1.0;
    scene_.frame_seq = 1;
    scene_.layout_epoch = 1;
    scene_.window_id = std::move(window_id);
    viewport_ = {static_cast<double>(width), static_cast<double>(height)};
}

void SpatialActionMediator::update_scene(types::SpatialScene scene) {
    // The mediator keeps its own count and overwrites the epoch the scene came with. Every call
    // raises it, even for an identical scene, so a request bound to an earlier epoch is refused
    // from then on.
    ++layout_epoch_;
    scene.layout_epoch = layout_epoch_;
    scroll_offset_ = {static_cast<double>(scene.scroll_offset[0]), static_cast<double>(scene.scroll_offset[1])};
    viewport_ = {static_cast<double>(scene.width), static_cast<double>(scene.height)};
    bounds_scale_ = 1.0;
    // A ratio that is zero, negative, infinite or not a number is replaced by 1.
    device_pixel_ratio_ = std::isfinite(scene.dpr) && scene.dpr > 0 ? scene.dpr : 1.0;
    // The move comes last because the lines above still read from the scene.
    scene_ = std::move(scene);
}

// The checks run in a fixed order and the first one that fails gives the answer. A target that is
// both uncertain and covered is reported for its confidence. Nothing is stored, so the same
// request on the same scene gives the same result.
SpatialGroundingResult SpatialActionMediator::ground_action(const SpatialActionContract& contract) const {
    // 1. Epoch.
    if (contract.expected_epoch && *contract.expected_epoch != layout_epoch_)
        return refusal(se::StaleTargetEpoch{*contract.expected_epoch, layout_epoch_},
                       "Re-query spatial scene for fresh epoch " + std::to_string(layout_epoch_));

    // 2-4. Mark number, selector, coordinates.
    std::vector<const SpatialTarget*> candidates;
    // A mark that is not in the scene leaves the list empty, so the selector and then the
    // coordinates still get their turn.
    if (contract.som_id)
        if (const auto* t = first_with_mark(scene_, *contract.som_id)) candidates.push_back(t);
    if (candidates.empty() && contract.target_selector)
        candidates = selector_candidates(scene_, plumbing::utf8::trim(*contract.target_selector));
    const std::string action = plumbing::ascii_lower(contract.action_name);
    // Scroll is left out because its coordinates are a distance, as plan_action writes them, and
    // not a point on the screen.
    if (candidates.empty() && action != "scroll" && contract.coordinates) {
        const bool grid = contract.coordinate_space == "normalized_1000";
        const auto axis = [&](double raw, std::uint32_t extent) {
            const nlohmann::json number = raw;
            const double v = geometry::normalize_coordinate_value(std::isfinite(raw) ? &number : nullptr, grid,
                                                                  static_cast<double>(extent), raw);
            return plumbing::round_to_i32(v);
        };
        // Several targets may lie under one point. They all become candidates, and the count below
        // decides.
        candidates = scene_.find_at_point(axis((*contract.coordinates)[0], scene_.width),
                                          axis((*contract.coordinates)[1], scene_.height));
    }

    // 5. Keyboard and scroll fall back on the focus or the whole window.
    std::optional<SpatialTarget> window_target;
    // A keyboard action goes to the first focused target, or to the window when none has the
    // focus. Scroll goes straight to the window, whatever is focused.
    if (candidates.empty() && (is_keyboard_action(action) || action == "scroll")) {
        const SpatialTarget* focused = nullptr;
        if (action != "scroll")
            for (const auto& t : scene_.targets)
                if (t.focused) {
                    focused = &t;
                    break;
                }
        if (focused != nullptr) {
            candidates.push_back(focused);
        } else {
            // The optional is declared outside this block because the list holds a pointer to its
            // content, which has to live until the method returns.
            window_target = active_window_target(scene_);
            candidates.push_back(&*window_target);
        }
    }

    // 6. Count.
    if (candidates.empty()) {
        // The selector is named in preference to the mark, even though the mark was tried first.
        std::string named = "unspecified";
        if (contract.target_selector) named = *contract.target_selector;
        else if (contract.som_id) named = std::to_string(*contract.som_id);
        return refusal(se::TargetNotFound{std::move(named)}, "Perform capture or som element scan to locate target");
    }
    // A request with a mark number is never refused as ambiguous. If the mark was not found and
    // the selector matched several targets, the first of them is taken.
    if (candidates.size() > 1 && !contract.som_id) {
        std::vector<std::string> ids;
        ids.reserve(candidates.size());
        for (const auto* t : candidates) ids.push_back(t->id);
        return SpatialGroundingResult::ambiguous(std::move(ids));
    }
    const SpatialTarget& target = *candidates.front();

    // 7. Confidence (a confidence that is not a number passes).
    if (target.confidence < contract.required_confidence)
        return refusal(se::ConfidenceTooLow{target.id, target.confidence, contract.required_confidence},
                       "Elevate perception quality or use explicit Set-of-Marks badge");

    // 8. Box.
    const double x = target.bounds[0];
    const double y = target.bounds[1];
    // A negative size becomes 0 and is refused just below, so the later divisions by the area have
    // a box of at least 1 by 1. The arithmetic is in doubles, where an edge such as x + w cannot
    // overflow as a 32-bit sum could.
    const double w = std::max(target.bounds[2], 0);
    const double h = std::max(target.bounds[3], 0);
    if (w < 1 || h < 1)
        return refusal(se::TargetOutOfBounds{target.id, target.bounds},
                       "Bounding box coordinates must be finite with width/height > 0");

    // 9. Visibility. The display never moves its elements when it scrolls, so targets stand
    // where the scene puts them: the scroll offset is kept in the scene and not subtracted.
    const double s = bounds_scale_;
    // update_scene sets the scale to 1, and the scaled box then equals the box in the scene.
    const double sw = w * s;
    const double sh = h * s;
    const double ox = x * s;
    const double oy = y * s;
    double visibility = 0.0;
    if (std::isfinite(sw) && std::isfinite(sh) && sw > 0 && sh > 0 && std::isfinite(sw * sh)) {
        const double left = std::max(ox, 0.0);
        const double top = std::max(oy, 0.0);
        const double right = std::min(viewport_[0], ox + sw);
        const double bottom = std::min(viewport_[1], oy + sh);
        // A box wholly outside the viewport has a width or height of zero or less here and keeps
        // visibility 0. Without this test, two negative sides would multiply to a positive area.
        if (right - left > 0 && bottom - top > 0) {
            double clipped = (right - left) * (bottom - top);
            if (!std::isfinite(clipped)) clipped = 0;
            // In a viewport 1000 wide, a box at x 990 with width 100 and its full height in view
            // shows 10 of 100, a ratio of 0.1, and needs no scroll.
            visibility = clipped / (sw * sh);
        }
        if (visibility < 0) visibility = 0;
    }
    bool requires_scroll = false;
    types::PointF scroll_delta{0.0, 0.0};
    if (visibility > 1) {
        // Rounding can lift the quotient slightly above 1 for a box that is fully visible.
        visibility = 1;
    } else if (!(visibility > kMinVisibility)) {
        requires_scroll = true;
        // The distance from the centre of the viewport to the centre of the box. For a box at x
        // 996, width 100, in a viewport 1000 wide, the ratio is 0.04 and the horizontal delta is
        // 996 + 50 - 500 = 546. Grounding still succeeds; the caller is only told that a scroll is
        // needed.
        scroll_delta = {x + w / 2 - viewport_[0] / 2, y + h / 2 - viewport_[1] / 2};
    }

    // 10. Occluders: enabled, blocking targets strictly in front.
    std::vector<types::SpatialRect> overlaps;
    std::optional<std::string> occluder;
    for (const auto& t : scene_.targets) {
        // Targets on the same level as the chosen one do not cover it, and neither do those
        // sharing its identifier.
        if (!(t.z_order > target.z_order) || t.id == target.id || !t.enabled || non_blocking_role(t.role)) continue;
        const double tx = t.bounds[0];
        const double ty = t.bounds[1];
        const double tw = std::max(t.bounds[2], 0);
        const double th = std::max(t.bounds[3], 0);
        const double left = std::max(tx, x);
        const double top = std::max(ty, y);
        const double ow = std::min(tx + tw, x + w) - left;
        const double oh = std::min(ty + th, y + h) - top;
        // Boxes that merely touch have an overlap of width or height 0 and are not counted.
        if (ow > 0 && oh > 0 && std::isfinite(ow) && std::isfinite(ow * oh) && ow * oh > 0) {
            overlaps.push_back({left, top, ow, oh});
            // The first occluder in scene order is the one reported, which need not be the largest
            // or the frontmost.
            if (!occluder) occluder = t.id;
        }
    }

    // 11. Occlusion ratio.
    double occlusion = 0.0;
    if (target.role != "window") {
        // The area of the union is used, not the sum. Two occluders over the same half of the
        // target give 0.5, where a sum would give 1.
        const double covered = geometry::calculate_rectangles_union_area(overlaps);
        const double area = w * h;
        occlusion = std::isfinite(area) && area > 0 ? std::clamp(covered / area, 0.0, 1.0) : 1.0;
    }
    // A ratio equal to the limit passes, so a limit of 0 still accepts a target that is not
    // covered at all.
    if (occlusion > contract.max_occlusion)
        return refusal(se::TargetOccluded{target.id, occlusion, occluder.value_or("unknown")},
                       "Dismiss overlapping modal/dialog or bring target window to front");

    // 12-13. Safe point at the centre of the inset rectangle, in document pixels.
    const double px = x + kSafeInset * w + std::max(w - 2 * kSafeInset * w, 0.0) * 0.5;
    const double py = y + kSafeInset * h + std::max(h - 2 * kSafeInset * h, 0.0) * 0.5;
    SpatialGroundingResult result;
    result.success = true;
    // The point is given in the unscaled coordinates of the scene, which is what
    // assure_pre_execution compares it with, while the screen bounds come from the scaled box.
    result.grounded = GroundedTarget{
        .target = target,
        .safe_point = {plumbing::round_to_i32(px), plumbing::round_to_i32(py)},
        .screen_bounds = {plumbing::round_to_i32(ox), plumbing::round_to_i32(oy),
                          plumbing::round_to_i32(std::max(sw, 0.0)), plumbing::round_to_i32(std::max(sh, 0.0))},
        .visibility_ratio = visibility,
        .occlusion_ratio = occlusion,
        .occluding_target_id = occluder,
        .confidence = target.confidence,
        .requires_scroll = requires_scroll,
        .scroll_delta = scroll_delta,
    };
    return result;
}

// An empty result means that the action may go on. The checks use the grounded target as handed in
// and do not look it up in the held scene again.
std::optional<SpatialError> SpatialActionMediator::assure_pre_execution(const GroundedTarget& grounded,
                                                                        const SpatialActionContract& contract) const {
    const std::string action = plumbing::ascii_lower(contract.action_name);
    if (is_keyboard_action(action) || action == "scroll") return std::nullopt;
    const auto& target = grounded.target;
    if (!target.enabled) return se::TargetDisabled{target.id};
    // A focused element may receive text even when it is not input capable.
    if (is_text_entry(action) && !target.is_input_capable() && !target.focused)
        return se::ActionNotPermittedForRole{target.role, action};
    // Widened to 64 bits so that adding a width to a position near the 32-bit limit cannot
    // overflow.
    const std::int64_t px = grounded.safe_point[0];
    const std::int64_t py = grounded.safe_point[1];
    const std::int64_t bx = target.bounds[0];
    const std::int64_t by = target.bounds[1];
    // Both edges are included because the point was rounded. In a box at x 10 with width 1 the
    // middle is 10.5, and both 10 and 11 are accepted.
    const bool inside = bx <= px && px <= bx + std::max(target.bounds[2], 0) && by <= py &&
                        py <= by + std::max(target.bounds[3], 0);
    if (!inside) return se::ContainmentViolation{grounded.safe_point, target.bounds};
    return std::nullopt;
}

AssuranceReceipt SpatialActionMediator::verify_post_execution(std::string_view action_name,
                                                              const std::optional<GroundedTarget>& grounded,
                                                              const SpatialScene& before, const SpatialScene& after,
                                                              std::uint64_t duration_ms) {
    const std::string action = plumbing::ascii_lower(plumbing::utf8::trim(action_name));
    // Holds the hint when no effect was seen. Its presence alone decides the verdict, so an action
    // that none of the branches handles, such as a key press, is confirmed without a comparison.
    std::optional<std::string> no_effect;
    if (is_text_entry(action) && grounded) {
        // Equal values count as no effect, so typing what the field already held is suspected too.
        if (value_of(before, grounded->target.id) == value_of(after, grounded->target.id))
            no_effect = "Value did not update in target element; verify focus before typing";
    } else if (action == "scroll") {
        if (before.scroll_offset == after.scroll_offset)
            no_effect = "Scroll offset did not change; document may be at boundary";
    } else if ((action == "click" || action == "double_click") && grounded) {
        // A click leaving its target focused counts as effective even when nothing else changed,
        // which includes a target that had the focus before.
        if (same_layout(before, after) && !focused_in(after, grounded->target.id))
            no_effect = "Click produced no focus change or frame update; escalate delivery_mode to foreground";
    }
    AssuranceReceipt receipt;
    receipt.verdict.kind = no_effect ? AssuranceVerdictKind::SuspectedNoop : AssuranceVerdictKind::Confirmed;
    // The receipt keeps the name as the caller wrote it; the trimmed, lower-case form is used only
    // for the comparisons.
    receipt.action = std::string(action_name);
    if (grounded) {
        receipt.target_id = grounded->target.id;
        receipt.executed_point = grounded->safe_point;
    }
    receipt.recovery_suggestion = std::move(no_effect);
    receipt.duration_ms = duration_ms;
    // The epoch is that of the scene the mediator holds at this moment, while the frame number
    // comes from the later scene passed in. They match up only if update_scene was called with
    // that scene first.
    receipt.layout_epoch = layout_epoch_;
    receipt.frame_seq = after.frame_seq;
    // Read from the receipt, since the hint was moved there. The flag is true exactly when the
    // verdict is Confirmed.
    receipt.postconditions_met = !receipt.recovery_suggestion;
    // One receipt is kept for each call, in call order, and generate_audit works from this list.
    receipts_.push_back(receipt);
    return receipt;
}

// The steps are to be run in order: scroll the target into view, click it to give it the focus,
// then the request itself. When grounding fails the plan holds only the request and does not carry
// the error, which ground_action gives.
SpatialActionPlan SpatialActionMediator::plan_action(const SpatialActionContract& contract) const {
    SpatialActionPlan plan;
    const auto grounding = ground_action(contract);
    if (grounding.success && grounding.grounded) {
        const auto& grounded = *grounding.grounded;
        if (grounded.requires_scroll) {
            SpatialActionContract scroll;
            scroll.action_name = "scroll";
            // The delta travels in the coordinates field; ground_action does not look for a target
            // at the coordinates of a scroll.
            scroll.coordinates = grounded.scroll_delta;
            plan.steps.push_back(std::move(scroll));
        }
        if (is_text_entry(plumbing::ascii_lower(contract.action_name)) && !grounded.target.focused) {
            SpatialActionContract click;
            click.action_name = "click";
            // The click names the target by its identifier, so it does not depend on a mark number
            // or on the coordinates of the request.
            click.target_selector = grounded.target.id;
            plan.steps.push_back(std::move(click));
        }
    }
    plan.steps.push_back(contract);
    // Taken from the request, not from the grounding: without a selector the plan says "target"
    // even when an element was found.
    plan.target_id = contract.target_selector.value_or("target");
    return plan;
}

MediatorAudit SpatialActionMediator::generate_audit() const {
    MediatorAudit audit;
    audit.receipts = receipts_;
    audit.total_mediated = receipts_.size();
    for (const auto& r : receipts_) {
        // Verdicts of other kinds would count only in the total and so lower the rate.
        if (r.verdict.kind == AssuranceVerdictKind::Confirmed) ++audit.confirmed;
        if (r.verdict.kind == AssuranceVerdictKind::SuspectedNoop) ++audit.suspected_noop;
    }
    // Three confirmed out of four give 0.75. With no receipts the rate is 1, which also avoids
    // dividing zero by zero.
    audit.success_rate = audit.total_mediated == 0
                             ? 1.0
                             : static_cast<double>(audit.confirmed) / static_cast<double>(audit.total_mediated);
    return audit;
}

} // namespace dz::domain
