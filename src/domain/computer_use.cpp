/*
 * Builds the seeded display and holds the steps its actions share: finding which element is meant,
 * refusing calls that do not fit the lease, logging to a bounded ledger, rendering a JSON
 * snapshot, and moving window state between two stacks of texts. An undo or redo saves the present
 * state on the opposite stack, restores the one it took, advances the frame number and answers
 * with a snapshot. The frame number ties element tokens to the frame they were read from, and
 * active_window_id decides which window a snapshot shows.
 */
#include "domain/computer_use.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/computer_use_elements.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/number_text.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/vision_and_dom_images.hpp"

namespace dz::domain {

namespace {

using nlohmann::json;
using types::UiElement;
using types::VirtualWindow;
namespace pj = dz::plumbing::json;

constexpr std::string_view kWorkbenchTitle = "DOVOZAD-UDIZA Riveruvu Workbench";
constexpr std::string_view kTerminalTitle = "Riveruvu Terminal Multiplexer";
constexpr std::string_view kNoWindowCaption = "Display";
// A quiet run of the project's test suite: nothing a typed-text guard refuses.
constexpr std::string_view kTerminalSeed = "$ ctest --test-dir build --quiet";
constexpr std::uint32_t kDisplayWidth = 1440;
constexpr std::uint32_t kDisplayHeight = 900;
constexpr types::Point kStartCursor = {300, 100};

// The ids here are those of the workbench's element list in seeded_windows. The two are written
// separately, so a control added or renamed in one has to be changed in the other to keep them
// agreeing.
std::string workbench_html() {
    return fmt::format("<html><head><title>{}</title></head><body>"
                       "<button id=\"btn-run\" role=\"button\" aria-label=\"Run Flight Verification\">Run Flight</button>"
                       "<input id=\"inp-cmd\" type=\"text\" placeholder=\"Enter command or goal...\" />"
                       "<a id=\"lnk-docs\" href=\"{}\">Architecture Docs</a>"
                       "<button id=\"btn-swarm\" role=\"button\" aria-label=\"Engage Diridu Swarm\">Engage Swarm</button>"
                       "</body></html>",
                       kWorkbenchTitle, kDocsUrl);
}

// Marks run from 1 to 5 across both windows, so a number names one element on the whole seeded
// display. The workbench goes in first, which also makes it the window active_window() falls back
// to.
std::vector<VirtualWindow> seeded_windows() {
    VirtualWindow workbench{
        .id = std::string(kMainWindowId),
        .title = std::string(kWorkbenchTitle),
        .app = "VavevivCode",
        .bounds = {0, 0, 1440, 900},
        .focused = true,
        .z_order = 1,
        .url = std::string(kWorkbenchUrl),
        .html = workbench_html(),
        .elements =
            {
                UiElement::make("btn-run", 1, "button", "Run Flight Verification", "", {40, 80, 200, 40}, false),
                UiElement::make("inp-cmd", 2, "textbox", "Command Input", "", {260, 80, 480, 40}, true),
                UiElement::make("lnk-docs", 3, "link", "Architecture Docs", std::string(kDocsUrl), {760, 80, 180, 40},
                                false),
                UiElement::make("btn-swarm", 4, "button", "Engage Diridu Swarm", "", {960, 80, 200, 40}, false),
            },
    };
    VirtualWindow terminal{
        .id = std::string(kTerminalWindowId),
        .title = std::string(kTerminalTitle),
        .app = "Terminal",
        .bounds = {80, 480, 1280, 380},
        .focused = false,
        .z_order = 0,
        .url = "about:blank",
        .html = "<html><head><title>Terminal</title></head><body><textarea id=\"term-stdin\" "
                "aria-label=\"Terminal Input\"></textarea></body></html>",
        .elements = {UiElement::make("term-stdin", 5, "textbox", "Terminal Input", std::string(kTerminalSeed),
                                     {100, 520, 1240, 320}, false)},
    };
    // Filled by moving: an initializer list would copy both windows with their markup and element
    // lists.
    std::vector<VirtualWindow> windows;
    windows.push_back(std::move(workbench));
    windows.push_back(std::move(terminal));
    return windows;
}

Result<std::optional<std::uint32_t>> token_failure(std::string message) {
    return std::unexpected(Error::text(std::move(message)));
}

} // namespace

// What is not set here keeps its member default: frame 1, lease epoch 1, empty stacks, ledger and
// clipboard. The active id and the target app both name the workbench and have to match its seeded
// entry.
VirtualDisplayState VirtualDisplayState::create(plumbing::EpochClock clock) {
    VirtualDisplayState d(std::move(clock));
    d.windows = seeded_windows();
    d.active_window_id = std::string(kMainWindowId);
    d.target_app = "VavevivCode";
    d.resolution = {kDisplayWidth, kDisplayHeight};
    d.cursor = kStartCursor;
    d.lease_holder = "agent";
    return d;
}

// ---------------------------------------------------------------- element token

Result<std::optional<std::uint32_t>> VirtualDisplayState::resolve_element_token(const json& args) const {
    // Arguments that are no object name no mark; that is an empty answer, not a refusal.
    if (!args.is_object()) return std::nullopt;
    // A token reads s, the frame in lower-case hex, a colon and the mark in decimal: at frame 26,
    // s1a:3 names mark 3. Once a text token is present it decides alone: a malformed one is
    // refused and does not fall through to som_id or mark.
    if (const auto* token = pj::string_of(pj::member(args, "element_token"))) {
        if (!token->starts_with('s')) return token_failure(fmt::format("Invalid element_token '{}'", *token));
        const std::string_view rest = std::string_view(*token).substr(1);
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos)
            return token_failure(fmt::format("Malformed element_token '{}'", *token));
        const std::string_view frame_part = rest.substr(0, colon);
        const auto index = plumbing::parse_unsigned_decimal(rest.substr(colon + 1));
        // The bound keeps the cast below from wrapping: 4294967297 would otherwise come out as
        // mark 1.
        if (!index || *index > std::numeric_limits<std::uint32_t>::max())
            return token_failure(fmt::format("Invalid index in element_token '{}'", *token));
        // Frames are compared as text, so at frame 26 both s1A:3 and s01a:3 count as another
        // frame. The mismatch is refused only when strict_token is boolean true; without it the
        // index is taken as a mark of the current frame.
        const std::string current = fmt::format("{:x}", frame_seq);
        const json* strict = pj::member(args, "strict_token");
        if (frame_part != current && strict != nullptr && strict->is_boolean() && strict->get<bool>())
            return token_failure(fmt::format("stale_element_token: Token '{}' belongs to frame s{}, current is s{}",
                                             *token, frame_part, current));
        return static_cast<std::uint32_t>(*index);
    }
    // The key mark is looked at only when som_id is absent; a som_id that yields no number gives
    // no mark, even if mark is there too.
    const json* value = pj::member(args, "som_id");
    if (value == nullptr) value = pj::member(args, "mark");
    const auto mark = pj::non_negative_integer(value);
    if (!mark) return std::nullopt;
    return static_cast<std::uint32_t>(*mark);
}

// ---------------------------------------------------------------- lease and ledger

std::optional<std::string> VirtualDisplayState::check_lease_fence(const json& args) const {
    // A call without a text actor counts as the agent, so while a human holds the lease it is
    // refused unless it says human. The epoch is compared only when the call gives one: expecting
    // 2 at epoch 3 is refused, even for the human.
    const auto* actor_text = pj::string_of(pj::member(args, "actor"));
    const std::string_view actor = actor_text ? std::string_view(*actor_text) : std::string_view("agent");
    if (lease_holder == "human" && actor != "human")
        return fmt::format("human_has_control: Human viewer {} holds desktop lease (epoch {})",
                           lease_viewer.value_or("None"), lease_epoch);
    const auto expected = pj::non_negative_integer(pj::member(args, "expected_epoch"));
    if (expected && *expected != lease_epoch)
        return fmt::format("stale_lease_epoch: Expected epoch {} but current lease epoch is {}", *expected,
                           lease_epoch);
    return std::nullopt;
}

void VirtualDisplayState::record_action(std::string_view action, std::uint64_t duration_ms, json detail) {
    // Numbers follow the newest entry, not the ledger's size, so they keep rising once old entries
    // are dropped: after 512 comes 513 while entry 1 leaves. At the top of the range the number
    // stays there and does not wrap to 0.
    std::uint64_t seq = 1;
    if (!action_ledger.empty())
        if (const auto last = pj::non_negative_integer(pj::member(action_ledger.back(), "seq")))
            seq = plumbing::saturating_add(*last, 1);
    if (action_ledger.size() >= kMaxLedgerEntries) action_ledger.pop_front();
    // Cursor and window are read at this moment, so an action has to change them before it records
    // itself if the entry is to show the result. Without a clock the timestamp is 0.
    action_ledger.push_back(json{
        {"action", action},
        {"cursor", cursor},
        {"detail", std::move(detail)},
        {"durationMs", duration_ms},
        {"seq", seq},
        {"status", "success"},
        {"timestampMs", clock_ ? clock_() : 0},
        {"window", active_window_id},
    });
}

// ---------------------------------------------------------------- snapshot

const VirtualWindow* VirtualDisplayState::active_window() const {
    for (const auto& w : windows)
        if (w.id == active_window_id) return &w;
    // An id can outlive its window, since remove_window leaves active_window_id as it is; the
    // first window then stands in.
    return windows.empty() ? nullptr : &windows.front();
}

json VirtualDisplayState::snapshot_json(std::string_view mode, std::uint32_t requested_scale, bool screen_unchanged,
                                        std::optional<std::string> frame_hash) const {
    const VirtualWindow* active = active_window();
    std::string svg = plumbing::vision_and_dom::generate_synthetic_svg(
        resolution[0], resolution[1], active ? std::string_view(active->title) : kNoWindowCaption);
    // A caller's hash wins. Otherwise the drawing is hashed, and this has to happen before the
    // drawing is moved into the answer below.
    std::string hash = frame_hash ? std::move(*frame_hash) : plumbing::fnv1a_32_hex(svg);

    json marks = json::array();
    std::int32_t right_edge = 0;
    if (active) {
        // Vision mode leaves the marks out, but the loop still runs because the right edge decides
        // the scale in every mode.
        const bool with_marks = mode != "vision";
        for (const auto& e : active->elements) {
            if (with_marks) marks.push_back(to_som_json(e, frame_seq, true));
            right_edge = std::max(right_edge, plumbing::saturating_add_i32(e.bounds[0], e.bounds[2]));
        }
    }
    // A requested 0 or 1 counts as no request. The scale is then 2 only if an element reaches past
    // the display's width: the seeded workbench ends at 960 + 200 = 1160, within 1440, and gets 1.
    // Both sides are widened to 64 bits because one is signed and the other is not.
    std::uint32_t scale = 1;
    if (requested_scale > 1) scale = requested_scale;
    else if (static_cast<std::int64_t>(right_edge) > static_cast<std::int64_t>(resolution[0])) scale = 2;

    // Counted before the array is moved into the answer, where setOfMarks comes ahead of its count
    // and would leave nothing to count.
    const std::size_t mark_count = marks.size();
    return json{
        {"activeWindowId", active_window_id},
        {"annotations", annotations},
        {"boundsScale", scale},
        {"cursor", cursor},
        {"frameHash", std::move(hash)},
        {"frameSeq", frame_seq},
        {"lease", json{{"epoch", lease_epoch}, {"holder", lease_holder}}},
        {"mode", mode},
        {"resolution", resolution},
        {"screenUnchanged", screen_unchanged},
        {"scrollOffset", scroll_offset},
        {"setOfMarks", std::move(marks)},
        {"setOfMarksCount", mark_count},
        {"svgPreview", mode == "ax" ? json(nullptr) : json(std::move(svg))},
        {"targetApp", target_app},
        {"windowCount", windows.size()},
    };
}

// ---------------------------------------------------------------- undo and redo

std::string VirtualDisplayState::undo_text() const {
    // Written field by field, as the display state's own codec writes it, so that the
    // windows are serialised once and never copied into a snapshot record first.
    pj::Writer w;
    // The order is part of the format: restore reads this text back through
    // types::read_display_state, so a field moved or added here has to be matched there.
    // Clipboard, lease, annotations and ledger are not in it and are not rolled back.
    w.begin_array();
    pj::write_to(w, windows);
    pj::write_to(w, cursor);
    w.string(active_window_id);
    w.string(target_app);
    pj::write_to(w, scroll_offset);
    w.end_array();
    std::string text = w.take();
    // The stack keeps up to 32 of these: drop the writer's spare capacity.
    text.shrink_to_fit();
    return text;
}

// Call it before changing the windows, since it saves the state as it stands. The redo texts are
// dropped because they lead on from a state the new change departs from.
void VirtualDisplayState::push_undo_snapshot() {
    std::string text = undo_text();
    if (undo_stack.size() >= kMaxUndoTexts) undo_stack.pop_front();
    undo_stack.push_back(std::move(text));
    redo_stack.clear();
}

Result<void> VirtualDisplayState::restore(std::string_view text, std::string_view error_prefix) {
    // The whole text is read before the first field is assigned, so a text that cannot be read
    // leaves the display as it was.
    auto state = types::read_display_state(text);
    if (!state) return std::unexpected(Error::text(fmt::format("{}: {}", error_prefix, state.error().what())));
    windows = std::move(state->windows);
    cursor = state->cursor;
    active_window_id = std::move(state->active_window_id);
    target_app = std::move(state->active_app);
    scroll_offset = state->scroll_offset;
    return {};
}

json VirtualDisplayState::restored_snapshot(std::string_view action) {
    // Advanced first so that the ledger entry and the snapshot both carry the new frame. After
    // going from frame 7 to 8, a strict token s7:2 is refused as stale.
    ++frame_seq;
    record_action(action, 1, json{{"restoredFrame", frame_seq}});
    return snapshot_json("som", 1, false, std::nullopt);
}

Result<json> VirtualDisplayState::undo() {
    if (undo_stack.empty()) return std::unexpected(Error::text("Undo stack is empty"));
    const std::string taken = std::move(undo_stack.back());
    undo_stack.pop_back();
    // The present state has to be saved before restore overwrites it. It goes straight onto the
    // redo stack, since push_undo_snapshot would clear that stack. From A changed to B, undo shows
    // A and keeps B for redo; redo then shows B and keeps A for undo.
    redo_stack.push_back(undo_text());
    DZ_TRY(restore(taken, "Undo error"));
    return restored_snapshot("undo");
}

Result<json> VirtualDisplayState::redo() {
    if (redo_stack.empty()) return std::unexpected(Error::text("Redo stack is empty"));
    const std::string taken = std::move(redo_stack.back());
    redo_stack.pop_back();
    // No cap check is needed: an undo or redo takes one text off one stack and puts one on the
    // other, so their total stays within what push_undo_snapshot allowed.
    undo_stack.push_back(undo_text());
    DZ_TRY(restore(taken, "Redo error"));
    return restored_snapshot("redo");
}

// ---------------------------------------------------------------- windows

VirtualWindow* VirtualDisplayState::find_main_window() {
    // The pointer leads into the windows vector, so it holds only until windows are added, removed
    // or restored. It is null once the workbench has been removed.
    for (auto& w : windows)
        if (w.id == kMainWindowId) return &w;
    return nullptr;
}

VirtualWindow* VirtualDisplayState::find_window_by_app(std::string_view app) {
    for (auto& w : windows)
        if (plumbing::equals_ignore_ascii_case(w.app, app)) return &w;
    return nullptr;
}

std::optional<std::size_t> VirtualDisplayState::find_blocking_modal() const {
    // The workbench is passed over by id, even if it would count as modal itself.
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (windows[i].id != kMainWindowId && is_modal_window(windows[i])) return i;
    return std::nullopt;
}

void VirtualDisplayState::remove_window(std::string_view id) {
    std::erase_if(windows, [&](const VirtualWindow& w) { return w.id == id; });
}

void VirtualDisplayState::prune_windows(std::string_view id) {
    // With the seeded pair, the terminal's id keeps both windows, because the workbench is
    // focused; an id that matches no window leaves just the workbench.
    std::erase_if(windows, [&](const VirtualWindow& w) { return !w.focused && w.id != id; });
}

// A key in the call replaces the same key in the new arguments, and an absent one changes nothing.
// Without the actor, a human's nested call would count as the agent's and be refused under the
// human's own lease; without the epoch, the nested call would skip that check.
json carry_lease_arguments(json new_args, const json& call_args) {
    if (!new_args.is_object() || !call_args.is_object()) return new_args;
    for (const char* key : {"actor", "expected_epoch", "delivery_mode"})
        if (const json* value = pj::member(call_args, key)) new_args[key] = *value;
    return new_args;
}

} // namespace dz::domain
