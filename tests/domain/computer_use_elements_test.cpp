// ctest-labels: s15
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/computer_use.hpp"
#include "domain/computer_use_elements.hpp"

namespace {

using nlohmann::json;
using namespace dz::domain;
using dz::domain::types::Point;
using dz::domain::types::UiElement;
using dz::domain::types::VirtualWindow;

// Tests the free functions that work on the elements of a single window: describing them as JSON
// marks, finding them, and applying clicks, text and keys to them. Most cases start from a new
// copy of the default workbench window, whose four elements are btn-run, inp-cmd, lnk-docs and
// btn-swarm in that order, so indexes such as elements[1] rely on it. The mutating functions
// change the element or window passed in and report through their result whether the input was
// taken. Clipboard and cursor belong to the caller and are handed in by reference.
VirtualWindow workbench() { return VirtualDisplayState::create().windows.at(0); }

// Gives the first focused element, or an empty string when nothing has focus.
std::string focused_id(const VirtualWindow& w) {
    for (const auto& e : w.elements)
        if (e.focused) return e.id;
    return "";
}

TEST(SomRecord, FirstMarkOfTheWorkbenchExactly) {
    // The center follows from the bounds: 40 + 200/2 = 140 and 80 + 40/2 = 100. The token joins
    // the second argument, written in hex, with the element's mark.
    const json mark = to_som_json(workbench().elements[0], 1, true);
    EXPECT_EQ(mark.dump(),
              R"({"bounds":[40,80,200,40],"center":[140,100],"elementToken":"s1:1","enabled":true,"focused":false,)"
              R"("id":"btn-run","label":"Run Flight Verification","ref":"btn-run","role":"button","somId":1,"value":""})");
    // The last argument decides whether "ref" is written. 26 is 1a in hex, hence the token "s1a:1"
    // below.
    EXPECT_FALSE(to_som_json(workbench().elements[0], 26, false).contains("ref"));
    EXPECT_EQ(to_som_json(workbench().elements[0], 26, false)["elementToken"], "s1a:1");
    // Halves are cut off: 10 + 5/2 gives 12 and 10 + 3/2 gives 11.
    EXPECT_EQ(rect_center({10, 10, 5, 3}), (Point{12, 11}));
    // Adding half of the size would overflow int at both ends, so the center is held at the
    // limits.
    EXPECT_EQ(rect_center({2147483647, -2147483647 - 1, 10, -10}), (Point{2147483647, -2147483647 - 1}));
    EXPECT_EQ(element_summary_json(workbench().elements[1]),
              (json{{"id", "inp-cmd"}, {"label", "Command Input"}, {"role", "textbox"}}));
}

TEST(SelectorMatch, IdLabelMarkAndPoint) {
    const UiElement run = workbench().elements[0];
    // Labels match without regard to case, whereas ids must match exactly, as the upper-case id
    // below shows.
    EXPECT_TRUE(matches_selector(run, "RUN FLIGHT VERIFICATION", false, 0, std::nullopt));
    EXPECT_TRUE(matches_selector(run, "btn-run", false, 0, std::nullopt));
    EXPECT_FALSE(matches_selector(run, "BTN-RUN", false, 0, std::nullopt));
    EXPECT_TRUE(matches_selector(run, "other", true, 1, std::nullopt));
    // A text selector that fails is final: the point lies inside the element but is not tried, and
    // mark 1 is ignored because its flag is off.
    EXPECT_FALSE(matches_selector(run, "other", false, 1, Point{140, 100}));
    // A given mark takes precedence over the point, both when it matches with the point outside
    // and when it fails with the point inside.
    EXPECT_TRUE(matches_selector(run, std::nullopt, true, 1, Point{0, 0}));
    EXPECT_FALSE(matches_selector(run, std::nullopt, true, 2, Point{140, 100}));
    // The right and bottom edges belong to the element: 40 + 200 = 240 and 80 + 40 = 120, while
    // 241 is outside.
    EXPECT_TRUE(matches_selector(run, std::nullopt, false, 0, Point{240, 120}));
    EXPECT_FALSE(matches_selector(run, std::nullopt, false, 0, Point{241, 120}));
    EXPECT_FALSE(matches_selector(run, std::nullopt, false, 0, std::nullopt));
    UiElement edge = run;
    // Here x plus width exceeds the int range; computed in int the right edge would wrap and the
    // point would be missed.
    edge.bounds = {2147483640, 0, 100, 10};
    EXPECT_TRUE(matches_selector(edge, std::nullopt, false, 0, Point{2147483647, 5}));
}

TEST(ClickEffect, TogglesRadiosAndDisabledElements) {
    // "checked" counts as on, so the first click writes "false" and the second "true"; the role is
    // matched without regard to case.
    UiElement box = UiElement::make("c", 1, "CheckBox", "c", "checked", {0, 0, 10, 10}, false);
    EXPECT_TRUE(apply_click_interaction(box).taken);
    EXPECT_EQ(box.value, "false");
    EXPECT_TRUE(box.focused);
    apply_click_interaction(box);
    EXPECT_EQ(box.value, "true");

    UiElement radio = UiElement::make("r", 2, "radio", "r", "false", {0, 0, 10, 10}, false);
    apply_click_interaction(radio);
    // A second click must not switch a radio off, unlike a checkbox.
    apply_click_interaction(radio);
    EXPECT_EQ(radio.value, "true");

    UiElement off = box;
    off.enabled = false;
    off.focused = false;
    // A disabled element keeps its value and focus, but the effect still carries its center.
    const auto effect = apply_click_interaction(off);
    EXPECT_FALSE(effect.taken);
    EXPECT_EQ(effect.center, (Point{5, 5}));
    EXPECT_EQ(off.value, "true");
    EXPECT_FALSE(off.focused);
}

TEST(TextMutation, ReplaceAppendAndDisabled) {
    UiElement field = UiElement::make("f", 1, "textbox", "f", "ab", {0, 0, 1, 1}, false);
    // The last argument selects replacing; with false the text is appended, so "ab" becomes "abc".
    EXPECT_TRUE(apply_text_mutation(field, "c", false));
    EXPECT_EQ(field.value, "abc");
    EXPECT_TRUE(field.focused);
    EXPECT_TRUE(apply_text_mutation(field, "z", true));
    EXPECT_EQ(field.value, "z");
    field.enabled = false;
    EXPECT_FALSE(apply_text_mutation(field, "q", true));
    EXPECT_EQ(field.value, "z");
}

TEST(ModalDetection, TitlesAndRoles) {
    VirtualWindow w = workbench();
    // A title needs only to contain one of the words in any case, as "Alerts Center" does. Roles
    // must match as a whole, which is why "dialogs" is rejected below.
    for (const auto& [title, modal] : std::vector<std::pair<std::string, bool>>{
             {"Confirm Delete", true}, {"Alerts Center", true}, {"MODAL", true}, {"Workbench", false}}) {
        w.title = title;
        EXPECT_EQ(is_modal_window(w), modal) << title;
    }
    EXPECT_TRUE(is_modal_role("AlertDialog"));
    EXPECT_FALSE(is_modal_role("dialogs"));
    w.elements.push_back(UiElement::make("d", 9, "Dialog", "d", "", {0, 0, 1, 1}, false));
    remove_modal_elements(w);
    // Only the dialog added above is removed; the four workbench elements stay.
    EXPECT_EQ(w.elements.size(), 4u);
}

TEST(ElementQuery, FiltersTable) {
    const VirtualWindow w = workbench();
    // "text" stands in for "label_contains" only when that key is absent: the number 5 blocks it
    // and filters nothing. "id" also matches a label, "element_id" goes before "id", several
    // filters must all hold, and arguments that are not an object filter nothing.
    const std::pair<json, std::vector<std::string>> cases[] = {
        {{{"label_contains", "RUN"}}, {"btn-run"}},
        {{{"label_contains", 5}, {"text", "run"}}, {"btn-run", "inp-cmd", "lnk-docs", "btn-swarm"}},
        {{{"text", "run"}}, {"btn-run"}},
        {{{"id", "command input"}}, {"inp-cmd"}},
        {{{"element_id", "lnk-docs"}, {"id", "btn-run"}}, {"lnk-docs"}},
        {{{"role", "BUTTON"}}, {"btn-run", "btn-swarm"}},
        {{{"value_contains", "VAVEVIV"}}, {"lnk-docs"}},
        {{{"focused_only", true}}, {"inp-cmd"}},
        {{{"enabled_only", "true"}}, {"btn-run", "inp-cmd", "lnk-docs", "btn-swarm"}},
        {{{"role", "button"}, {"label_contains", "swarm"}}, {"btn-swarm"}},
        {json("x"), {"btn-run", "inp-cmd", "lnk-docs", "btn-swarm"}},
    };
    for (const auto& [args, ids] : cases) {
        std::vector<std::string> got;
        for (const auto& mark : query_window_elements(w, 3, args)) {
            got.push_back(mark["id"]);
            EXPECT_FALSE(mark.contains("ref"));
            EXPECT_TRUE(mark["elementToken"].get<std::string>().starts_with("s3:"));
        }
        EXPECT_EQ(got, ids) << args.dump();
    }
}

TEST(WindowKeys, TabOrderTable) {
    struct Case {
        std::string start;  // focused element, empty for none
        std::string key;
        std::string focused;
        Point cursor;
    };
    // Tab moves on in list order and wraps at both ends. With no focus it starts at the first
    // element, or at the last with shift. The cursor jumps to the center of the newly focused
    // element.
    const Case cases[] = {
        {"inp-cmd", "tab", "lnk-docs", {850, 100}},
        {"inp-cmd", "shift+tab", "btn-run", {140, 100}},
        {"btn-swarm", "tab", "btn-run", {140, 100}},
        {"btn-run", "shift+tab", "btn-swarm", {1060, 100}},
        {"", "tab", "btn-run", {140, 100}},
        {"", "shift+tab", "btn-swarm", {1060, 100}},
    };
    for (const auto& c : cases) {
        VirtualWindow w = workbench();
        // No element has an empty id, so an empty start clears the focus everywhere.
        for (auto& e : w.elements) e.focused = e.id == c.start;
        std::string clipboard;
        Point cursor{0, 0};
        EXPECT_TRUE(apply_window_key(w, c.key, clipboard, cursor));
        EXPECT_EQ(focused_id(w), c.focused) << c.start << " " << c.key;
        EXPECT_EQ(cursor, c.cursor) << c.start << " " << c.key;
    }
}

TEST(WindowKeys, EnterSpaceClipboardAndBackspace) {
    VirtualWindow w = workbench();
    std::string clipboard;
    Point cursor{0, 0};
    // Enter in the text box counts as handled but does not click, so the cursor stays put; on the
    // link it acts as a click and moves the cursor there.
    EXPECT_TRUE(apply_window_key(w, "enter", clipboard, cursor));
    EXPECT_EQ(cursor, (Point{0, 0}));
    for (auto& e : w.elements) e.focused = e.id == "lnk-docs";
    EXPECT_TRUE(apply_window_key(w, "return", clipboard, cursor));
    EXPECT_EQ(cursor, (Point{850, 100}));

    for (auto& e : w.elements) e.focused = e.id == "inp-cmd";
    w.elements[1].value = "abc";
    EXPECT_TRUE(apply_window_key(w, "cmd+c", clipboard, cursor));
    EXPECT_EQ(clipboard, "abc");
    // Pasting appends to the value, so "abc" becomes "abcabc".
    EXPECT_TRUE(apply_window_key(w, "ctrl+v", clipboard, cursor));
    EXPECT_EQ(w.elements[1].value, "abcabc");
    EXPECT_TRUE(apply_window_key(w, "space", clipboard, cursor));
    EXPECT_EQ(w.elements[1].value, "abcabc ");
    // The last character takes two bytes; backspace has to remove both, or broken UTF-8 would
    // remain.
    w.elements[1].value = "x\xC3\xA9";
    EXPECT_TRUE(apply_window_key(w, "backspace", clipboard, cursor));
    EXPECT_EQ(w.elements[1].value, "x");
    EXPECT_TRUE(apply_window_key(w, "ctrl+backspace", clipboard, cursor));
    EXPECT_EQ(w.elements[1].value, "");
    // Deleting from an empty value changes nothing but still counts as handled.
    EXPECT_TRUE(apply_window_key(w, "delete", clipboard, cursor));
    EXPECT_EQ(w.elements[1].value, "");
    // Key names are case-sensitive here: "Tab" is unknown although "tab" works.
    EXPECT_FALSE(apply_window_key(w, "Tab", clipboard, cursor));
    EXPECT_FALSE(apply_window_key(w, "f5", clipboard, cursor));

    // Copy reads a disabled focused element; paste skips it.
    w.elements[1].enabled = false;
    w.elements[1].value = "locked";
    apply_window_key(w, "ctrl+c", clipboard, cursor);
    EXPECT_EQ(clipboard, "locked");
    apply_window_key(w, "cmd+v", clipboard, cursor);
    EXPECT_EQ(w.elements[1].value, "locked");

    VirtualWindow toggles = w;
    // On a focused switch the space key toggles the value instead of adding a blank as it does in
    // a text box.
    toggles.elements = {UiElement::make("t", 1, "Switch", "t", "true", {0, 0, 1, 1}, true)};
    apply_window_key(toggles, "space", clipboard, cursor);
    EXPECT_EQ(toggles.elements[0].value, "false");
}

TEST(ElementAtPoint, FirstContainingElement) {
    const VirtualWindow w = workbench();
    EXPECT_EQ(element_at_point(w, 140, 100)->id, "btn-run");
    // A miss gives a null pointer, so the result has to be checked before use.
    EXPECT_EQ(element_at_point(w, 5, 5), nullptr);
}

TEST(BehavioralPatternMake, ModalityFromAffordance) {
    EXPECT_EQ(make_behavioral_pattern("p", "a", "t", "search_box").recommended_modality, "type");
    EXPECT_EQ(make_behavioral_pattern("p", "a", "t", "text_input").recommended_modality, "type");
    EXPECT_EQ(make_behavioral_pattern("p", "a", "t", "dismiss_banner").recommended_modality, "key");
    // The capital letter keeps "Dismiss" from matching, so it ends up as a click.
    EXPECT_EQ(make_behavioral_pattern("p", "a", "t", "Dismiss").recommended_modality, "click");
    const auto p = make_behavioral_pattern("id", "app", "trigger", "x");
    // A new pattern starts with one success already counted and a confidence of 0.8.
    EXPECT_EQ(p.success_count, 1u);
    EXPECT_EQ(p.failure_count, 0u);
    EXPECT_FLOAT_EQ(p.confidence, 0.8f);
    EXPECT_EQ(p.provenance_epoch, 1u);
    EXPECT_EQ(p.last_verified_ms, 0u);
}

} // namespace
