#pragma once
// Reading the operands of computer-use actions from model-written JSON arguments (action
// names, coordinates, scrolls, drags, keys), the two input guards (destructive key
// combinations and destructive typed text), and the redaction of credential-like query
// values in addresses. Pure functions: a missing or mistyped operand takes its default,
// nothing fails.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace dz::plumbing::dom_and_cua {

// x, y in display pixels.
using PixelPoint = std::array<std::int32_t, 2>;

// How plain numbers in "x", "y" and the drag points are read.
enum class CoordinateSpace {
    // Pixels, except that a value in (0, 1] is a fraction of the extent.
    Pixels,
    // "coord_space" "normalized_1000": a value in (0, 1000] is a position on a 0..1000 grid.
    Normalized1000,
    // "coord_space" "pixels": every value is a pixel, 1 included. Grounded safe points on
    // the far edge would otherwise read x 1 as the whole extent.
    ExactPixels,
};

// The space named by an argument object's "coord_space" (compared exactly).
CoordinateSpace coordinate_space_of(const nlohmann::json& args);

// The value of the first key that the object holds, whatever its type; null when the value
// is not an object or holds none of them. A present key of the wrong type therefore hides
// the keys after it.
const nlohmann::json* first_member(const nlohmann::json& args, std::initializer_list<std::string_view> keys);

// A JSON integer of nlohmann's signed or unsigned kinds, read as signed 64-bit; none for
// fractions (2.0 included), numbers past 9223372036854775807 and other kinds. With
// `from_text`, a string of an optional sign and digits only counts too.
std::optional<std::int64_t> signed_integer(const nlohmann::json* value, bool from_text);

// The point moved onto the screen per axis: a negative value becomes 0, a larger one the
// extent (at most 2147483647).
PixelPoint clamp_to_screen(PixelPoint point, std::uint32_t width, std::uint32_t height);

// The canonical name of an action synonym ("tap" -> "click"), after trimming white space;
// other names come back trimmed and otherwise unchanged. Case-sensitive.
std::string normalize_cua_action(std::string_view name);

// One coordinate: a number, or a string holding a number or a percentage of the extent;
// scaled by the space; rounded half away from zero and saturated to 32 bits. Missing,
// unreadable and non-finite values give the fallback. Not clamped to the screen.
std::int32_t parse_coordinate_value(const nlohmann::json* value, std::uint32_t extent, std::int32_t fallback,
                                    CoordinateSpace space);

// Wheel deltas (dx, dy), 120 per unit: from a "direction" with "amount"/"clicks"/"steps"
// (default 2 units down), else from "delta_x"/"dx" and "delta_y"/"dy" (default 0, -240).
PixelPoint parse_scroll_deltas(const nlohmann::json& args);

// Start and end of a drag, both clamped to the screen: "from" [x, y] or "from_x"/"from_y"
// (default the cursor), "to" [x, y] or "to_x"/"x" and "to_y"/"y" (default start + 100, 100).
std::pair<PixelPoint, PixelPoint> parse_drag_points(const nlohmann::json& args, std::uint32_t width,
                                                    std::uint32_t height, PixelPoint cursor,
                                                    CoordinateSpace space);

// The keys to press: a "keys" array's strings joined with "+", else the first of "keys",
// "key", "text" present when it is a string, else "Return".
std::string extract_key_sequence(const nlohmann::json& args);

// Session-ending and force-quit combinations (lock screen, close, log out, task manager),
// compared after trimming, ASCII lower-casing and deleting blanks; the order of keys counts.
bool is_blocked_key_combo(std::string_view keys);
// Text that would delete from the root, fork-bomb, format a file system or pipe into a
// shell if typed into a terminal; a substring test after trimming and ASCII lower-casing.
bool is_blocked_type_pattern(std::string_view text);

// The address with the value of every credential-like query parameter replaced by
// "[REDACTED]". A parameter is a key directly after "?" or "&" and directly before "=",
// searched in the whole text, fragment included; its value runs to the next "&" or "#".
// Credential-like, comparing ASCII case-insensitively: token, api_key, apikey, secret,
// password, access_token, session_key, auth, sig, or a key ending in token, secret,
// password, passwd, signature or key.
std::string redact_cdp_url(std::string_view url);

} // namespace dz::plumbing::dom_and_cua
