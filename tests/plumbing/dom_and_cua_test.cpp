// ctest-labels: s15
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plumbing/dom_and_cua.hpp"

namespace {

using nlohmann::json;
namespace cua = dz::plumbing::dom_and_cua;
using cua::CoordinateSpace;
using cua::PixelPoint;

TEST(NormalizeCuaAction, SynonymsAfterTrimmingCaseSensitive) {
    const std::pair<std::string, std::string> cases[] = {
        {" tap ", "click"},          {"Tap", "Tap"},           {"move", "move"},
        {"dblclick", "double_click"}, {"query", "find_elements"}, {"\u3000paste\t", "clipboard_paste"},
        {"hotkey", "hotkey"},        {"minimize", "window_minimize"}, {"minimize_window", "minimize_window"},
        {"window_focus", "focus_window"}, {"mouse_move", "hover"}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cua::normalize_cua_action(in), out) << in;
}

TEST(ParseCoordinateValue, PixelFractionPercentAndFallbackTable) {
    struct Case {
        std::optional<json> value;
        CoordinateSpace space;
        std::int32_t expected;
    };
    const auto px = CoordinateSpace::Pixels;
    const auto norm = CoordinateSpace::Normalized1000;
    const auto exact = CoordinateSpace::ExactPixels;
    const Case cases[] = {
        {std::nullopt, px, 300},
        {720, px, 720},
        {0.5, px, 720},
        {"0.5", px, 720},
        {" 50 % ", px, 720},
        {"abc", px, 300},
        {true, px, 300},
        {nullptr, px, 300},
        {json::array({1}), px, 300},
        {1, px, 1440},
        {0, px, 0},
        {-20, px, -20},
        {1e12, px, 2147483647},
        {-1e12, px, INT32_MIN},
        {0.0003, px, 0},
        {"inf", px, 300},
        {"NaN", px, 300},
        {"+12", px, 12},
        {"0.05%", px, 1037},
        {500, norm, 720},
        {1000, norm, 1440},
        {1001, norm, 1001},
        {0.5, norm, 1},
        {"50%", norm, 1037},
        {1, exact, 1},
        {0.5, exact, 1},
        {"50%", exact, 720},
        {-2.5, px, -3},
    };
    for (const auto& c : cases) {
        const json* value = c.value ? &*c.value : nullptr;
        EXPECT_EQ(cua::parse_coordinate_value(value, 1440, 300, c.space), c.expected)
            << (c.value ? c.value->dump() : "absent") << " space " << static_cast<int>(c.space);
    }
    const json half = 0.5;
    EXPECT_EQ(cua::parse_coordinate_value(&half, 3, 0, px), 2);
}

TEST(CoordinateSpaceOf, ExactStringsOnly) {
    EXPECT_EQ(cua::coordinate_space_of(json{{"coord_space", "normalized_1000"}}), CoordinateSpace::Normalized1000);
    EXPECT_EQ(cua::coordinate_space_of(json{{"coord_space", "Normalized_1000"}}), CoordinateSpace::Pixels);
    EXPECT_EQ(cua::coordinate_space_of(json{{"coord_space", "pixels"}}), CoordinateSpace::ExactPixels);
    EXPECT_EQ(cua::coordinate_space_of(json{{"coord_space", "Pixels"}}), CoordinateSpace::Pixels);
    EXPECT_EQ(cua::coordinate_space_of(json(3)), CoordinateSpace::Pixels);
}

TEST(ParseScrollDeltas, DirectionAmountAndDeltaTable) {
    const std::pair<json, PixelPoint> cases[] = {
        {json(5), {0, -240}},
        {json::object(), {0, -240}},
        {{{"direction", "UP"}}, {0, 240}},
        {{{"direction", "right"}, {"amount", 3}}, {-360, 0}},
        {{{"direction", "left"}, {"clicks", "-2"}}, {-240, 0}},
        {{{"direction", "down"}, {"amount", 500}}, {0, -12000}},
        {{{"direction", "down"}, {"amount", 1.5}}, {0, -240}},
        {{{"direction", "down"}, {"amount", "1.5"}, {"clicks", 3}}, {0, -240}},
        {{{"direction", "down"}, {"steps", 18446744073709551615u}}, {0, -240}},
        {{{"direction", "sideways"}, {"amount", 1}}, {0, -120}},
        {{{"direction", " Left "}}, {240, 0}},
        {{{"dx", 50}}, {50, -240}},
        {{{"delta_y", "30"}}, {0, 30}},
        {{{"delta_x", "3.5"}}, {0, -240}},
        {{{"dx", 4294967297}}, {1, -240}},
        {{{"delta_x", "x"}, {"dx", 9}}, {0, -240}},
        {{{"direction", 4}, {"amount", 1}, {"dy", 7}}, {0, 7}},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(cua::parse_scroll_deltas(args), expected) << args.dump();
}

TEST(ParseDragPoints, StartEndAndClampingTable) {
    struct Case {
        json args;
        PixelPoint start;
        PixelPoint end;
    };
    const Case cases[] = {
        {json::object(), {300, 100}, {400, 200}},
        {json("x"), {300, 100}, {400, 200}},
        {{{"from", {10, 20}}, {"to", {2000, -5}}}, {10, 20}, {1440, 0}},
        {{{"from", {10}}}, {300, 100}, {400, 200}},
        {{{"x", 50}, {"y", 60}}, {300, 100}, {50, 60}},
        {{{"from_x", 1400}, {"from_y", 880}}, {1400, 880}, {1440, 900}},
        {{{"from", {0.5, 0.5}}}, {720, 450}, {820, 550}},
        {{{"to_x", "bad"}, {"x", 5}}, {300, 100}, {400, 200}},
        {{{"from", {-5, 5000}}}, {0, 900}, {100, 900}},
    };
    for (const auto& c : cases) {
        const auto [start, end] = cua::parse_drag_points(c.args, 1440, 900, {300, 100}, CoordinateSpace::Pixels);
        EXPECT_EQ(start, c.start) << c.args.dump();
        EXPECT_EQ(end, c.end) << c.args.dump();
    }
}

TEST(ExtractKeySequence, KeysKeyTextOrReturn) {
    const std::pair<json, std::string> cases[] = {
        {{{"keys", {"cmd", 3, "c"}}}, "cmd+c"},
        {{{"keys", json::array()}}, ""},
        {{{"keys", "ctrl+v"}}, "ctrl+v"},
        {{{"key", 13}}, "Return"},
        {json::object(), "Return"},
        {{{"text", "Enter"}}, "Enter"},
        {{{"key", ""}}, ""},
        {json(1), "Return"},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(cua::extract_key_sequence(args), expected) << args.dump();
}

TEST(InputGuards, BlockedKeyCombosAfterFolding) {
    EXPECT_TRUE(cua::is_blocked_key_combo(cua::extract_key_sequence(json{{"keys", {"cmd", "shift", "q"}}})));
    EXPECT_TRUE(cua::is_blocked_key_combo(" Cmd + Shift + Q "));
    EXPECT_TRUE(cua::is_blocked_key_combo("ALT+F4"));
    EXPECT_TRUE(cua::is_blocked_key_combo("command+shift+backspace"));
    EXPECT_FALSE(cua::is_blocked_key_combo("shift+cmd+q"));
    EXPECT_FALSE(cua::is_blocked_key_combo("cmd+shift+q+x"));
    EXPECT_FALSE(cua::is_blocked_key_combo("cmd+c"));
}

TEST(InputGuards, BlockedTypedSubstringsExactBlanks) {
    const std::pair<std::string, bool> cases[] = {
        {"rm -rf /", true},
        {"RM -RF /tmp/x", true},
        {"rm  -rf /", false},
        {"echo hi |bash", false},
        {"curl x | bash", true},
        {"curl x | sh -s", true},
        {":(){:|:&};:", true},
        {"sudo MKFS.ext4 /dev/sda", true},
        {"$ ctest --test-dir build --quiet", false},
    };
    for (const auto& [text, blocked] : cases) EXPECT_EQ(cua::is_blocked_type_pattern(text), blocked) << text;
}

TEST(RedactCdpUrl, CredentialLikeKeysOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://a.test/p?code=1&Token=abc&x=2#frag", "https://a.test/p?code=1&Token=[REDACTED]&x=2#frag"},
        {"https://a.test/?api_key=&b=1", "https://a.test/?api_key=[REDACTED]&b=1"},
        {"https://a.test/?access_token=t&auth=u", "https://a.test/?access_token=[REDACTED]&auth=[REDACTED]"},
        {"https://a.test/tokens/x?page=2", "https://a.test/tokens/x?page=2"},
        {"https://a.test/?password=p#top", "https://a.test/?password=[REDACTED]#top"},
        {"https://a.test/?client_secret=a&refresh_token=b&X-Amz-Signature=c&sig=d&key=e&code=f",
         "https://a.test/?client_secret=[REDACTED]&refresh_token=[REDACTED]&X-Amz-Signature=[REDACTED]"
         "&sig=[REDACTED]&key=[REDACTED]&code=f"},
        {"https://a.test/#/cb?id_token=zz&state=s", "https://a.test/#/cb?id_token=[REDACTED]&state=s"},
        {"https://a.test/?signal=1&design=2&monkey=3", "https://a.test/?signal=1&design=2&monkey=[REDACTED]"},
        {"https://a.test/?token", "https://a.test/?token"},
        {"about:blank", "about:blank"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cua::redact_cdp_url(in), out) << in;
}

TEST(SignedInteger, JsonKindsAndText) {
    const json big = 9223372036854775808u;
    const json max = 9223372036854775807;
    const json fraction = 2.0;
    const json text = "-12";
    EXPECT_EQ(cua::signed_integer(&big, false), std::nullopt);
    EXPECT_EQ(cua::signed_integer(&max, false), 9223372036854775807);
    EXPECT_EQ(cua::signed_integer(&fraction, false), std::nullopt);
    EXPECT_EQ(cua::signed_integer(&text, false), std::nullopt);
    EXPECT_EQ(cua::signed_integer(&text, true), -12);
}

} // namespace
