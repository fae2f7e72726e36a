/*
 * Turns loosely typed JSON arguments into the concrete operands of an input action. The caller
 * reads the coordinate space once and hands it to the coordinate and drag parsers; drags read each
 * axis through the single-coordinate parser, and scrolls read their numbers through the integer
 * reader. The two guards only return a verdict, so the caller has to ask them and act on the
 * answer before sending input. The address redaction stands apart from all this. Apart from
 * constant tables there is no shared state.
 */
#include "plumbing/dom_and_cua.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/number_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::dom_and_cua {

namespace {

using nlohmann::json;
namespace pj = dz::plumbing::json;

constexpr std::int64_t kWheelUnit = 120;
// Caps a scroll at 100 * 120 = 12000, which fits 32 bits with room to spare.
constexpr std::int64_t kMaxScrollUnits = 100;
// A magnitude, given its sign by the direction; the next constant is the same distance already
// signed, since down is negative.
constexpr std::int64_t kDefaultScrollAmount = 240;
constexpr std::int32_t kDefaultScrollDy = -240;
constexpr std::int32_t kDefaultDragOffset = 100;
constexpr double kNormalizedGrid = 1000.0;

// Both views point at string literals, so the table owns nothing.
struct Synonym {
    std::string_view from;
    std::string_view to;
};

// Action-name synonyms and the canonical name each stands for.
constexpr std::array kSynonyms = {
    Synonym{"tap", "click"},
    Synonym{"left_click", "click"},
    Synonym{"single_click", "click"},
    Synonym{"dblclick", "double_click"},
    Synonym{"tri_click", "triple_click"},
    Synonym{"triple_click", "triple_click"},
    Synonym{"context_click", "right_click"},
    Synonym{"secondary_click", "right_click"},
    Synonym{"wheel_click", "middle_click"},
    Synonym{"hover", "hover"},
    Synonym{"mouse_move", "hover"},
    Synonym{"cursor_position", "hover"},
    Synonym{"mouse_drag", "drag"},
    Synonym{"drag_and_drop", "drag"},
    Synonym{"press", "key"},
    Synonym{"keypress", "key"},
    Synonym{"shortcut", "key"},
    Synonym{"key_combination", "key"},
    Synonym{"write", "type"},
    Synonym{"enter_text", "type"},
    Synonym{"input_text", "type"},
    Synonym{"sleep", "wait"},
    Synonym{"pause", "wait"},
    Synonym{"delay", "wait"},
    Synonym{"copy", "clipboard_write"},
    Synonym{"copy_clipboard", "clipboard_write"},
    Synonym{"paste", "clipboard_paste"},
    Synonym{"paste_clipboard", "clipboard_paste"},
    Synonym{"find", "find_elements"},
    Synonym{"query", "find_elements"},
    Synonym{"search_elements", "find_elements"},
    Synonym{"window_focus", "focus_window"},
    Synonym{"close", "window_close"},
    Synonym{"close_window", "window_close"},
    Synonym{"resize", "window_resize"},
    Synonym{"resize_window", "window_resize"},
    Synonym{"restore", "window_restore"},
    Synonym{"window_restore", "window_restore"},
    Synonym{"restore_window", "window_restore"},
    Synonym{"minimize", "window_minimize"},
    Synonym{"maximize", "window_maximize"},
    Synonym{"move_window", "window_move"},
};

// Refused key combinations, as compared: lower case, no blanks.
constexpr std::array<std::string_view, 14> kBlockedKeyCombos = {
    "win+l",           "alt+f4",           "super+l",           "option+f4",
    "cmd+ctrl+q",      "cmd+shift+q",      "ctrl+alt+del",      "command+shift+q",
    "ctrl+alt+delete", "cmd+alt+backspace", "command+control+q", "cmd+shift+backspace",
    "cmd+option+backspace", "command+shift+backspace",
};

// Refused substrings of typed text, as compared: lower case, blanks exactly as written.
constexpr std::array<std::string_view, 6> kBlockedTypedSubstrings = {
    "rm -rf /", ":(){:|:&};:", "mkfs", "| bash", "| sh", "| zsh",
};

// Query keys redacted by name (compared ASCII case-insensitively) ...
constexpr std::array<std::string_view, 9> kRedactedKeys = {
    "token", "api_key", "apikey", "secret", "password", "access_token", "session_key", "auth", "sig",
};
// ... and by ending: refresh_token, client_secret, X-Amz-Signature, key.
constexpr std::array<std::string_view, 6> kRedactedKeyEndings = {
    "token", "secret", "password", "passwd", "signature", "key",
};
// Holds none of "?", "&", "=" or "#", so inserted text can neither start nor end a parameter.
constexpr std::string_view kRedacted = "[REDACTED]";

// The extent itself is a permitted result: at width 1920, x 1920 stays and 1921 becomes 1920.
std::int32_t clamp_to_extent(std::int32_t v, std::uint32_t extent) {
    if (v < 0) return 0;
    // Capped before the cast; an extent of 3000000000 would otherwise turn into a negative limit.
    const auto limit = static_cast<std::int32_t>(std::min<std::uint32_t>(extent, INT32_MAX));
    return std::min(v, limit);
}

// Endings catch compound names but also ordinary words such as "monkey". "auth" and "sig" count
// only as whole names, so "author" is left alone.
bool is_redacted_key(std::string_view key) {
    const std::string lower = ascii_lower(key);
    if (std::ranges::find(kRedactedKeys, std::string_view(lower)) != kRedactedKeys.end()) return true;
    return std::ranges::any_of(kRedactedKeyEndings, [&](std::string_view end) { return lower.ends_with(end); });
}

} // namespace

// An absent, mistyped or unknown name means Pixels, the reading with fractions.
CoordinateSpace coordinate_space_of(const json& args) {
    const auto* space = pj::string_of(pj::member(args, "coord_space"));
    if (space && *space == "normalized_1000") return CoordinateSpace::Normalized1000;
    if (space && *space == "pixels") return CoordinateSpace::ExactPixels;
    return CoordinateSpace::Pixels;
}

const json* first_member(const json& args, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (const auto* value = pj::member(args, key)) return value;
    return nullptr;
}

std::optional<std::int64_t> signed_integer(const json* value, bool from_text) {
    if (value == nullptr) return std::nullopt;
    // Has to precede the general integer test, because nlohmann's is_number_integer is also true
    // for unsigned values, and those above the signed maximum must be refused before the cast.
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (from_text && value->is_string()) return parse_signed_decimal(value->get_ref<const std::string&>());
    return std::nullopt;
}

PixelPoint clamp_to_screen(PixelPoint point, std::uint32_t width, std::uint32_t height) {
    return {clamp_to_extent(point[0], width), clamp_to_extent(point[1], height)};
}

// The table is searched once and the result is not looked up again, so every entry must name its
// final action directly. " tap " gives "click", while "click" itself is not in the table and
// passes through.
std::string normalize_cua_action(std::string_view name) {
    const auto trimmed = utf8::trim(name);
    for (const auto& s : kSynonyms)
        if (trimmed == s.from) return std::string(s.to);
    return std::string(trimmed);
}

std::int32_t parse_coordinate_value(const json* value, std::uint32_t extent, std::int32_t fallback,
                                    CoordinateSpace space) {
    if (value == nullptr) return fallback;
    const double size = static_cast<double>(extent);
    double v = 0;
    if (value->is_number()) {
        v = value->get<double>();
    } else if (value->is_string()) {
        std::string_view text = utf8::trim(value->get_ref<const std::string&>());
        if (text.ends_with('%')) {
            text.remove_suffix(1);
            const auto percent = parse_float_decimal(utf8::trim(text));
            if (!percent) return fallback;
            v = *percent / 100.0 * size;
        } else {
            const auto number = parse_float_decimal(text);
            if (!number) return fallback;
            v = *number;
        }
    } else {
        return fallback;
    }
    // A non-finite value has no meaningful pixel, so it is stopped before scaling and rounding.
    if (!std::isfinite(v)) return fallback;
    // With extent 1920, a plain 500 on the normalized grid becomes 960, while 1500 lies past the
    // grid and stays 1500. In Pixels, 0.5 becomes 960 and 1 becomes 1920, but 2 stays 2. Zero and
    // negative values are never scaled, and ExactPixels takes neither branch.
    if (space == CoordinateSpace::Normalized1000 && v > 0 && v <= kNormalizedGrid) v = v * size / kNormalizedGrid;
    else if (space == CoordinateSpace::Pixels && v > 0 && v <= 1) v = v * size;
    return round_to_i32(v);
}

PixelPoint parse_scroll_deltas(const json& args) {
    if (!args.is_object()) return {0, kDefaultScrollDy};
    // A direction in text form decides alone: any deltas given beside it are ignored.
    if (const auto* direction_text = pj::string_of(pj::member(args, "direction"))) {
        const std::string direction = ascii_lower(utf8::trim(*direction_text));
        std::int64_t amount = kDefaultScrollAmount;
        // Clamping before multiplying keeps the product from overflowing even for the largest
        // 64-bit count. A count of 3 gives 360 and 0 gives no movement; a negative count reverses
        // the direction, so "up" with -2 scrolls down by 240. An unreadable count keeps the
        // default.
        if (const auto units = signed_integer(first_member(args, {"amount", "clicks", "steps"}), true))
            amount = std::clamp(*units, -kMaxScrollUnits, kMaxScrollUnits) * kWheelUnit;
        const auto a = static_cast<std::int32_t>(amount);
        // Up and left are positive, down and right negative.
        if (direction == "up") return {0, a};
        if (direction == "left") return {a, 0};
        if (direction == "right") return {-a, 0};
        // Takes "down" and every word not recognized above.
        return {0, -a};
    }
    // Deltas keep their low 32 bits, as a wheel event field would.
    const auto low32 = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    const auto dx = signed_integer(first_member(args, {"delta_x", "dx"}), true);
    const auto dy = signed_integer(first_member(args, {"delta_y", "dy"}), true);
    // Each axis takes its own default, so a purely horizontal scroll needs an explicit vertical
    // delta of 0. A delta of 4294967297 keeps its low 32 bits and becomes 1.
    return {dx ? low32(*dx) : 0, dy ? low32(*dy) : kDefaultScrollDy};
}

std::pair<PixelPoint, PixelPoint> parse_drag_points(const json& args, std::uint32_t width, std::uint32_t height,
                                                    PixelPoint cursor, CoordinateSpace space) {
    // An array takes precedence over the separate members, and one with fewer than two items gives
    // the fallback without consulting them. A pair of another type is passed over in favour of x
    // and y. Within a pair, each axis falls back by itself, so one unreadable value does not
    // discard the other.
    const auto read_pair = [&](const json* pair, const json* x, const json* y, PixelPoint fallback) -> PixelPoint {
        if (pair != nullptr && pair->is_array()) {
            if (pair->size() < 2) return fallback;
            return {parse_coordinate_value(&(*pair)[0], width, fallback[0], space),
                    parse_coordinate_value(&(*pair)[1], height, fallback[1], space)};
        }
        return {parse_coordinate_value(x, width, fallback[0], space),
                parse_coordinate_value(y, height, fallback[1], space)};
    };
    PixelPoint start = cursor;
    if (args.is_object())
        start = read_pair(pj::member(args, "from"), pj::member(args, "from_x"), pj::member(args, "from_y"), cursor);
    // Clamped before the default end is derived, so that the offset starts from a point on the
    // screen. On 1920 by 1080 with the cursor at (1900, 500) and no operands, the end is first
    // (2000, 600) and then (1920, 600).
    start = clamp_to_screen(start, width, height);
    const PixelPoint default_end = {saturating_add_i32(start[0], kDefaultDragOffset),
                                    saturating_add_i32(start[1], kDefaultDragOffset)};
    PixelPoint end = default_end;
    // The bare "x" and "y" name the end of the drag, never its start.
    if (args.is_object())
        end = read_pair(pj::member(args, "to"), first_member(args, {"to_x", "x"}), first_member(args, {"to_y", "y"}),
                        default_end);
    return {start, clamp_to_screen(end, width, height)};
}

std::string extract_key_sequence(const json& args) {
    // An array settles the result even when it yields nothing: an empty one gives an empty string,
    // not "Return". Items that are not strings are skipped, so ["ctrl", 5, "c"] gives "ctrl+c".
    if (const auto* keys = pj::member(args, "keys"); keys != nullptr && keys->is_array()) {
        std::string joined;
        // A flag instead of a test for empty text, so that an empty first string still gets its
        // separator.
        bool first = true;
        for (const auto& key : *keys) {
            if (!key.is_string()) continue;
            if (!first) joined += '+';
            joined += key.get_ref<const std::string&>();
            first = false;
        }
        return joined;
    }
    // "keys" is looked up again here for its plain string form. If it is present with some other
    // type, it hides "key" and "text", and the result is "Return".
    const auto* value = first_member(args, {"keys", "key", "text"});
    if (const auto* text = pj::string_of(value)) return *text;
    return "Return";
}

// Compares the whole combination, so each spelling needs its own table entry, as "del" and
// "delete" have. "Ctrl + Alt + Del" folds to "ctrl+alt+del" and is refused.
bool is_blocked_key_combo(std::string_view keys) {
    std::string folded = ascii_lower(utf8::trim(keys));
    std::erase(folded, ' ');
    return std::ranges::find(kBlockedKeyCombos, std::string_view(folded)) != kBlockedKeyCombos.end();
}

// Inner blanks are kept because several patterns contain one; deleting them as for key
// combinations would make those patterns unmatchable.
bool is_blocked_type_pattern(std::string_view text) {
    const std::string folded = ascii_lower(utf8::trim(text));
    return std::ranges::any_of(kBlockedTypedSubstrings,
                               [&](std::string_view s) { return folded.find(s) != std::string::npos; });
}

std::string redact_cdp_url(std::string_view url) {
    std::string out(url);
    std::size_t at = 0;
    // For "?token=abc&x=1" the key spans 1 to 6 and the value 7 to 10. After the replacement the
    // search resumes at 17, on the "&", and finds that "x" needs no change.
    while ((at = out.find_first_of("?&", at)) != std::string::npos) {
        const std::size_t key_start = at + 1;
        // Stopping at a separator as well as at "=" keeps a key without a value from swallowing
        // the next parameter: in "?a&token=b" the first key ends at "&" and is skipped.
        const std::size_t key_end = out.find_first_of("=&?#", key_start);
        if (key_end == std::string::npos || out[key_end] != '=' ||
            !is_redacted_key(std::string_view(out).substr(key_start, key_end - key_start))) {
            // Resumes right after the separator, not after the key, so that a "?" or "&" which
            // ended this key is found as the start of the next one.
            at = key_start;
            continue;
        }
        const std::size_t value_start = key_end + 1;
        // A "?" does not end the value, so it is replaced along with the rest. An empty value is
        // replaced too: "token=" becomes "token=[REDACTED]".
        std::size_t value_end = out.find_first_of("&#", value_start);
        if (value_end == std::string::npos) value_end = out.size();
        out.replace(value_start, value_end - value_start, kRedacted);
        // Positions after the value shift with the replacement's length, so the next search starts
        // from the end of the inserted text and not from the old value end.
        at = value_start + kRedacted.size();
    }
    return out;
}

} // namespace dz::plumbing::dom_and_cua
