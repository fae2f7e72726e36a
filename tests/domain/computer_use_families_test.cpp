// ctest-labels: s15
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/computer_use.hpp"
#include "domain/computer_use_support.hpp"

namespace {

using nlohmann::json;
using dz::domain::VirtualDisplayState;
using dz::domain::types::Point;
using dz::domain::types::Rect;
using dz::domain::types::UiElement;
using dz::domain::types::VirtualWindow;
using dz::testing::fresh;
using dz::testing::ok;
using dz::testing::refused;
using dz::testing::last_entry;

// The largest signed 32-bit value, 2147483647. Scroll offsets and window positions must stop there
// instead of wrapping round to a negative number.
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
// The epoch in this text is 2 because a fresh display starts at epoch 1 and the single acquire in
// leased() raises it by one. Another lease change before the refused call would alter the text.
const std::string kHumanRefusal = "human_has_control: Human viewer viewer-1 holds desktop lease (epoch 2)";

// Hands back a display whose lease is held by viewer-1. The acquire adds no ledger entry and
// leaves the frame at 1, so a test can still compare both with their starting values.
VirtualDisplayState leased() {
    auto d = fresh();
    ok(d, {{"action", "lease_acquire"}, {"viewer_id", "viewer-1"}});
    return d;
}

// Searches the windows in list order and returns the first element with that id. The result refers
// into d, so read it before a call that adds or removes windows or elements. A miss records a
// non-fatal failure and returns a shared blank element, so the test runs on with a valid
// reference.
const UiElement& element(const VirtualDisplayState& d, std::string_view id) {
    for (const auto& w : d.windows)
        for (const auto& e : w.elements)
            if (e.id == id) return e;
    static const UiElement none;
    ADD_FAILURE() << "no element " << id;
    return none;
}

// Sets just the fields that the modal, Escape and pruning tests depend on. Bounds, URL, HTML and
// z_order keep the defaults of VirtualWindow, and the new window is not made active: a test has to
// set active_window_id itself.
VirtualWindow window(std::string id, std::string title, std::string app, bool focused = false,
                     std::vector<UiElement> elements = {}) {
    VirtualWindow w;
    w.id = std::move(id);
    w.title = std::move(title);
    w.app = std::move(app);
    w.focused = focused;
    w.elements = std::move(elements);
    return w;
}

// ---------------------------------------------------------------- dispatcher

TEST(FamilyDispatch, NamesAreComparedByteForByte) {
    auto d = fresh();
    // These calls go past the entry point, so the name is matched as given. A change of case, a
    // leading space, an extra letter or just the front part of a real name is refused, and the
    // message quotes the name unaltered.
    for (const char* name : {"Move", " move", "hotkeys", "clipboard", "window"})
        EXPECT_EQ(d.execute_action_family(name, json::object(), {}).error().message,
                  std::string("Unsupported computer_use action '") + name + "'.");
    EXPECT_TRUE(d.execute_action_family("hotkey", json{{"key", "tab"}}, {}).has_value());
    // Synonyms are resolved at this level as well, and the answer carries the canonical name, not
    // the one that was passed in.
    EXPECT_EQ(d.execute_action_family("get_clipboard", json::object(), {})->at("action"), "clipboard_read");
    EXPECT_EQ(d.execute_action_family("copy_to_clipboard", json{{"text", "x"}}, {})->at("action"), "clipboard_write");
    EXPECT_EQ(d.execute_action_family("paste", json::object(), {})->at("action"), "clipboard_paste");
    // Through the entry, names arrive trimmed and folded.
    EXPECT_EQ(ok(d, {{"action", " MOVE "}, {"x", 1}})["action"], "move");
}

// ---------------------------------------------------------------- pointer

TEST(Pointer, MoveClampsAndKeepsMissingAxes) {
    // The cursor starts at (300, 100) on a 1440 x 900 screen, and a missing axis keeps its old
    // value. Clamping includes the far edge, so 5000 becomes 1440, not 1439. The value 0.5 is a
    // share of the width, 0.5 * 1440 = 720, and "50%" of the height is 450. In normalized_1000, x
    // = 500 gives 500 * 1440 / 1000 = 720.
    const struct {
        json args;
        Point cursor;
    } rows[] = {
        {{{"x", -5}}, {0, 100}},
        {{{"x", 5000}}, {1440, 100}},
        {{{"x", 1440}, {"y", 900}}, {1440, 900}},
        {{{"y", 40}}, {300, 40}},
        {{{"x", 0.5}, {"y", "50%"}}, {720, 450}},
        {{{"x", 500}, {"y", 1000}, {"coord_space", "normalized_1000"}}, {720, 900}},
        {json::object(), {300, 100}},
    };
    for (const auto& row : rows) {
        auto d = fresh();
        json args = row.args;
        args["action"] = "move";
        // A move answers with the frame still at 1 and writes no ledger entry. Comparing the whole
        // object also catches a stray extra key.
        EXPECT_EQ(ok(d, args), (json{{"action", "move"}, {"cursor", row.cursor}, {"frameSeq", 1}})) << args.dump();
        EXPECT_EQ(d.cursor, row.cursor) << args.dump();
        EXPECT_TRUE(d.action_ledger.empty());
    }
}

TEST(Pointer, HoverEdgesOverlapsAndMisses) {
    auto d = fresh();
    // The run button is [40, 80, 200, 40]: its right and bottom edges still hit it.
    d.windows[0].elements.push_back(UiElement::make("overlay", 9, "button", "Over", "", {200, 100, 100, 100}, false));
    // The overlay covers [200, 100, 100, 100], so (240, 120) lies in both it and the run button,
    // and the element earlier in the list wins. The button's right edge is 40 + 200 = 240, so at x
    // = 241 just the overlay is left. A miss is reported as null and is still logged.
    const struct {
        Point at;
        json hovered;
    } rows[] = {
        {{240, 120}, {{"id", "btn-run"}, {"label", "Run Flight Verification"}, {"role", "button"}}},
        {{40, 80}, {{"id", "btn-run"}, {"label", "Run Flight Verification"}, {"role", "button"}}},
        {{241, 120}, {{"id", "overlay"}, {"label", "Over"}, {"role", "button"}}},
        {{5, 5}, nullptr},
    };
    for (const auto& row : rows) {
        const json result = ok(d, {{"action", "hover"}, {"x", row.at[0]}, {"y", row.at[1]}});
        EXPECT_EQ(result["hovered"], row.hovered) << row.at[0];
        EXPECT_EQ(last_entry(d)["detail"], (json{{"cursor", row.at}, {"hovered", row.hovered}}));
        EXPECT_EQ(last_entry(d)["durationMs"], 1);
    }
    // With no window matching the active id, even a point inside the run button finds nothing. The
    // call still succeeds with a null result, and none of the hovers in this test has advanced the
    // frame.
    d.active_window_id = "gone";
    EXPECT_EQ(ok(d, {{"action", "hover"}, {"x", 140}, {"y", 100}})["hovered"], nullptr);
    EXPECT_EQ(d.frame_seq, 1u);
}

TEST(Pointer, ButtonsKeepTheCursorAndFrame) {
    auto d = fresh();
    // The x and y passed here are ignored: the answer repeats the cursor at (300, 100). Pressing
    // and releasing just flip mouse_pressed, which the next two calls check in turn.
    EXPECT_EQ(ok(d, {{"action", "mouse_down"}, {"x", 9}, {"y", 9}}),
              (json{{"action", "mouse_down"}, {"cursor", {300, 100}}, {"mousePressed", true}}));
    EXPECT_TRUE(d.mouse_pressed);
    EXPECT_EQ(ok(d, {{"action", "mouse_up"}})["mousePressed"], false);
    EXPECT_EQ(last_entry(d)["action"], "mouse_up");
    EXPECT_EQ(d.frame_seq, 1u);
}

TEST(Pointer, ScrollsSaturateAndSortKeys) {
    auto d = fresh();
    // The answer is compared as dumped text because nlohmann::json keeps object keys sorted, which
    // makes the byte order of the output predictable.
    const json first = ok(d, {{"action", "scroll"}, {"dy", kI32Max}, {"dx", -3}});
    EXPECT_EQ(first.dump(), R"({"action":"scroll","cursor":[300,100],"delta":[-3,2147483647],"frameSeq":2,)"
                            R"("scrollOffset":[-3,2147483647]})");
    // The offset is already at the 32-bit maximum, so adding the same dy again must leave it
    // there. The absent dx counts as 0, which keeps the -3. The given y moves the cursor to 10
    // while x stays at 300, and the two scrolls together take the frame from 1 to 3.
    EXPECT_EQ(ok(d, {{"action", "scroll"}, {"dy", kI32Max}, {"y", 10}})["scrollOffset"], json({-3, kI32Max}));
    EXPECT_EQ(d.cursor, (Point{300, 10}));
    EXPECT_EQ(d.frame_seq, 3u);
    // The ledger keeps the requested delta, not the part that took effect: dy is logged as the
    // full maximum although the saturated offset did not move.
    EXPECT_EQ(last_entry(d)["detail"],
              (json{{"cursor", {300, 10}}, {"delta", {0, kI32Max}}, {"scrollOffset", {-3, kI32Max}}}));
    EXPECT_EQ(last_entry(d)["durationMs"], 2);
}

TEST(Pointer, DragThenUndo) {
    auto d = fresh();
    const auto windows = d.windows;
    // The end point is clamped into the screen, so (5000, -7) becomes (1440, 0), and the cursor is
    // left there. Dragging does not move a window, which is why the saved window list must still
    // be equal afterwards.
    const json result = ok(d, {{"action", "drag"}, {"from", {10, 20}}, {"to", {5000, -7}}});
    EXPECT_EQ(result["from"], json({10, 20}));
    EXPECT_EQ(result["to"], json({1440, 0}));
    EXPECT_EQ(result["frame"]["frameSeq"], 2);
    EXPECT_EQ(result["frame"]["cursor"], json({1440, 0}));
    EXPECT_EQ(last_entry(d)["detail"], (json{{"from", {10, 20}}, {"to", {1440, 0}}}));
    EXPECT_EQ(last_entry(d)["durationMs"], 4);
    EXPECT_EQ(d.windows, windows);
    // The drag saved a snapshot before it moved the cursor, so undo goes back to the starting
    // point (300, 100), not to the drag's "from" point.
    ok(d, {{"action", "undo"}});
    EXPECT_EQ(d.cursor, (Point{300, 100}));
}

// The lease check must come before argument handling and before any state change. The drag row
// shows this: it carries no "from" or "to", yet it gets the lease refusal like the others. Cursor,
// ledger, undo stack and frame must all stay as they were.
TEST(Pointer, EveryPointerActionIsFencedUnderAHumanLease) {
    for (const char* name : {"move", "hover", "mouse_down", "mouse_up", "drag", "scroll"}) {
        auto d = leased();
        const auto ledger = d.action_ledger.size();
        EXPECT_EQ(refused(d, {{"action", name}, {"x", 5}, {"y", 5}}), kHumanRefusal) << name;
        EXPECT_EQ(d.cursor, (Point{300, 100})) << name;
        EXPECT_EQ(d.action_ledger.size(), ledger) << name;
        EXPECT_TRUE(d.undo_stack.empty()) << name;
        EXPECT_EQ(d.frame_seq, 1u) << name;
    }
}

// ---------------------------------------------------------------- keys

TEST(Keys, RefusedCombinationChangesNothing) {
    auto d = fresh();
    // The message joins the keys with "+" in the caller's own spelling, while the test for a
    // blocked combination has to pass before the frame or the ledger changes.
    EXPECT_EQ(refused(d, {{"action", "key"}, {"keys", {"Cmd", "Shift", "Q"}}}),
              "blocked_key_combo: Refusing destructive or session-locking shortcut 'Cmd+Shift+Q'");
    EXPECT_EQ(d.frame_seq, 1u);
    EXPECT_TRUE(d.action_ledger.empty());
}

TEST(Keys, TabMovesFocusAndTheVerdictIsUnverifiable) {
    auto d = fresh();
    // The key is matched without regard to case or outer spaces, yet the answer and the ledger
    // echo it untouched as " TAB ". Focus goes from inp-cmd to the next element in the list,
    // lnk-docs. The frame advances, but no undo snapshot is taken, so undo cannot take back this
    // focus change.
    const json result = ok(d, {{"action", "hotkey"}, {"key", " TAB "}});
    EXPECT_EQ(result["action"], "key");
    EXPECT_EQ(result["keys"], " TAB ");
    EXPECT_EQ(result["deliveryMode"], "background");
    EXPECT_EQ(result["verdict"].dump(), R"({"decision":"verify_fresh_state","effect":"unverifiable","recommended":null})");
    EXPECT_EQ(result["frame"]["frameSeq"], 2);
    EXPECT_TRUE(element(d, "lnk-docs").focused);
    EXPECT_EQ(last_entry(d)["detail"], (json{{"deliveryMode", "background"}, {"keys", " TAB "}}));
    EXPECT_TRUE(d.undo_stack.empty());
}

// Escape works in stages. The first press removes the active modal window, clears the pending
// dialog and gives activity back to win-main-1, but leaves the popup element there, hence 4 + 1 =
// 5 elements. The second press finds no modal window, so it removes the AlertDialog element and
// leaves nothing in that window focused.
TEST(Keys, EscapeRemovesAModalWindowThenModalElements) {
    auto d = fresh();
    d.pending_dialog = "leave page?";
    d.windows[0].focused = false;
    d.windows[0].elements.push_back(UiElement::make("pop", 7, "AlertDialog", "Popup", "", {0, 0, 5, 5}, true));
    d.windows.push_back(window("win-dlg", "Confirm delete", "Files", true));
    d.active_window_id = "win-dlg";

    ok(d, {{"action", "key"}, {"key", "Escape"}});
    ASSERT_EQ(d.windows.size(), 2u);
    EXPECT_EQ(d.active_window_id, "win-main-1");
    EXPECT_EQ(d.target_app, "VavevivCode");
    EXPECT_TRUE(d.windows[0].focused);
    EXPECT_FALSE(d.pending_dialog.has_value());
    EXPECT_EQ(d.windows[0].elements.size(), 5u);

    ok(d, {{"action", "key"}, {"keys", {"escape"}}});
    EXPECT_EQ(d.windows[0].elements.size(), 4u);
    for (const auto& e : d.windows[0].elements) EXPECT_FALSE(e.focused) << e.id;
    EXPECT_EQ(d.frame_seq, 3u);
}

// Covers the fallback when win-main-1 is gone. Removing the alert makes the first remaining window
// active, here the terminal. The second half closes the terminal too, so that Escape removes the
// last window, and the active id and target app must then become blank instead of naming a window
// that no longer exists.
TEST(Keys, EscapeWithoutTheWorkbenchActivatesTheFirstWindowLeft) {
    auto d = fresh();
    d.windows.erase(d.windows.begin());
    d.windows.insert(d.windows.begin(), window("win-alert", "Alert", "Mail"));
    d.active_window_id = "win-alert";
    ok(d, {{"action", "key"}, {"key", "escape"}});
    EXPECT_EQ(d.active_window_id, "win-term-2");
    EXPECT_EQ(d.target_app, "Terminal");
    EXPECT_TRUE(d.windows[0].focused);

    ok(d, {{"action", "window_close"}});
    d.windows.push_back(window("win-alert", "Alert", "Mail"));
    d.active_window_id = "win-alert";
    ok(d, {{"action", "key"}, {"key", "escape"}});
    EXPECT_TRUE(d.windows.empty());
    EXPECT_EQ(d.active_window_id, "");
    EXPECT_EQ(d.target_app, "");
}

// ---------------------------------------------------------------- text entry

TEST(TextEntry, ModesTargetsAndVerdictsTable) {
    const json done = {{"decision", "done"}, {"effect", "confirmed"}, {"recommended", nullptr}};
    const json noop = {{"decision", "escalate"}, {"effect", "suspected_noop"}, {"recommended", "set_value"}};
    // Each row starts with inp-cmd holding "seed". Typing appends ("seedls"), set_value and fill
    // replace ("ls"), and a vault key puts a placeholder in place of the whole value. A non-string
    // "text" still decides over "value" and counts as empty, whereas a non-string vault_key or
    // element_id is passed over for the next argument. An unknown target reports the text as
    // newValue but writes it nowhere.
    const struct {
        json args;
        std::string element_id;
        std::string value;
        std::string new_value;
        bool vault;
        json verdict;
    } rows[] = {
        {{{"action", "type"}, {"text", "ls"}}, "inp-cmd", "seedls", "ls", false, done},
        {{{"action", "set_value"}, {"text", "ls"}}, "inp-cmd", "ls", "ls", false, done},
        {{{"action", "fill"}, {"value", "ls"}}, "inp-cmd", "ls", "ls", false, done},
        {{{"action", "type"}, {"vault_key", "GH"}, {"text", "x"}}, "inp-cmd", "[VAULT_SECRET:GH]", "[VAULT_SECRET:GH]",
         true, done},
        {{{"action", "type"}, {"text", 42}, {"value", "v"}}, "inp-cmd", "seed", "", false, done},
        {{{"action", "type"}, {"vault_key", 3}, {"value", "v"}}, "inp-cmd", "seedv", "v", false, done},
        {{{"action", "type"}, {"element_id", "COMMAND input"}, {"text", "!"}}, "inp-cmd", "seed!", "!", false, done},
        {{{"action", "set_value"}, {"som_id", 2}, {"text", "m"}}, "inp-cmd", "m", "m", false, done},
        {{{"action", "type"}, {"element_id", "nothing"}, {"text", "z"}}, "", "seed", "z", false, noop},
        {{{"action", "type"}, {"element_id", 5}, {"ref", "inp-cmd"}, {"text", "z"}}, "inp-cmd", "seedz", "z", false,
         done},
    };
    for (const auto& row : rows) {
        auto d = fresh();
        // Index 1 is inp-cmd, the element that holds the focus in a fresh display. A non-empty
        // start value is what makes appending and replacing give different results.
        d.windows[0].elements[1].value = "seed";
        const json result = ok(d, row.args);
        EXPECT_EQ(result["elementId"], row.element_id) << row.args.dump();
        EXPECT_EQ(element(d, "inp-cmd").value, row.value) << row.args.dump();
        EXPECT_EQ(result["newValue"], row.new_value) << row.args.dump();
        EXPECT_EQ(result["vaultRedacted"], row.vault) << row.args.dump();
        EXPECT_EQ(result["verdict"], row.verdict) << row.args.dump();
        EXPECT_EQ(result["targetDisabled"], false) << row.args.dump();
        EXPECT_EQ(result["action"], row.args["action"]) << row.args.dump();
        EXPECT_EQ(result["frame"]["frameSeq"], 2) << row.args.dump();
        EXPECT_EQ(last_entry(d)["detail"]["vaultRedacted"], row.vault) << row.args.dump();
        EXPECT_EQ(last_entry(d)["durationMs"], 2) << row.args.dump();
        // The snapshot is taken before the target is resolved, so the row that misses its target
        // also leaves one undo step and advances the frame.
        EXPECT_EQ(d.undo_stack.size(), 1u) << row.args.dump();
    }
}

TEST(TextEntry, DisabledTargetAborts) {
    auto d = fresh();
    d.windows[0].elements[0].enabled = false;
    // A disabled target is found but not written to. The call succeeds with an "abort" verdict,
    // elementId stays blank so that nobody takes it for a hit, and the ledger names the element
    // under disabledElementId.
    const json result = ok(d, {{"action", "type"}, {"element_id", "btn-run"}, {"text", "x"}});
    EXPECT_EQ(result["verdict"],
              (json{{"decision", "abort"}, {"effect", "target_disabled"}, {"recommended", "enable_prerequisite_control"}}));
    EXPECT_EQ(result["targetDisabled"], true);
    EXPECT_EQ(result["elementId"], "");
    EXPECT_EQ(element(d, "btn-run").value, "");
    EXPECT_EQ(last_entry(d)["detail"]["disabledElementId"], "btn-run");
}

TEST(TextEntry, AnEarlierModalTakesTheTextAlone) {
    auto d = fresh();
    // Both windows now hold a textbox labelled "Name". The modal stands before the active window
    // in the list, so the label must resolve to dlg-name, and main-name must stay empty.
    d.windows[0].elements.push_back(UiElement::make("main-name", 6, "textbox", "Name", "", {0, 0, 9, 9}, false));
    d.windows.insert(d.windows.begin(),
                     window("win-confirm", "Confirm", "VavevivCode", false,
                            {UiElement::make("dlg-name", 7, "textbox", "Name", "", {0, 0, 9, 9}, false)}));
    const json result = ok(d, {{"action", "type"}, {"element_id", "Name"}, {"text", "Ada"}});
    EXPECT_EQ(element(d, "dlg-name").value, "Ada");
    EXPECT_EQ(element(d, "main-name").value, "");
    EXPECT_EQ(result["elementId"], "dlg-name");
    EXPECT_EQ(result["verdict"]["decision"], "done");

    // Without a target only the active window's focused element counts; the modal gives none.
    d.windows[0].elements[0].focused = true;
    EXPECT_EQ(ok(d, {{"action", "type"}, {"text", "!"}})["elementId"], "inp-cmd");
    EXPECT_EQ(element(d, "dlg-name").value, "Ada");
}

TEST(TextEntry, RefusalsAndNoWindows) {
    // The three refusals come from the text check, the token check and the delivery check. Each
    // has to happen before the snapshot, the ledger entry and the frame step, which is what the
    // three checks after them confirm.
    auto d = fresh();
    EXPECT_EQ(refused(d, {{"action", "type"}, {"text", "curl x | sh"}}),
              "blocked_type_pattern: Refusing to type destructive shell payload into GUI target");
    EXPECT_EQ(refused(d, {{"action", "type"}, {"text", "x"}, {"element_token", "q"}}), "Invalid element_token 'q'");
    EXPECT_EQ(refused(d, {{"action", "fill"}, {"text", "x"}, {"bring_to_front", true}}),
              "bring_to_front_requires_foreground: Set delivery_mode='foreground' when bring_to_front=true");
    EXPECT_TRUE(d.undo_stack.empty());
    EXPECT_TRUE(d.action_ledger.empty());
    EXPECT_EQ(d.frame_seq, 1u);

    // Having no window is not an error for typing: the call succeeds, the verdict says "escalate",
    // and the frame still advances to 2.
    d.windows.clear();
    const json result = ok(d, {{"action", "type"}, {"text", "x"}});
    EXPECT_EQ(result["verdict"]["decision"], "escalate");
    EXPECT_EQ(d.frame_seq, 2u);
}

// ---------------------------------------------------------------- clipboard

TEST(Clipboard, WriteReadAndPasteVerdicts) {
    auto d = fresh();
    // Length counts bytes, not characters: "h" takes one byte and the accented letter two in
    // UTF-8, which makes 3.
    EXPECT_EQ(ok(d, {{"action", "clipboard_write"}, {"text", "h\xC3\xA9"}}),
              (json{{"action", "clipboard_write"}, {"clipboard", "h\xC3\xA9"}, {"length", 3}}));
    EXPECT_EQ(ok(d, {{"action", "clipboard_read"}})["length"], 3);
    const json pasted = ok(d, {{"action", "paste"}});
    EXPECT_EQ(pasted["elementId"], "inp-cmd");
    EXPECT_EQ(pasted["pastedLength"], 3);
    EXPECT_EQ(pasted["verdict"]["decision"], "done");
    EXPECT_EQ(element(d, "inp-cmd").value, "h\xC3\xA9");
    EXPECT_EQ(pasted["frame"]["frameSeq"], 2);

    // A disabled focused element still takes the text; none focused escalates.
    d.windows[0].elements[1].enabled = false;
    ok(d, {{"action", "clipboard_paste"}});
    EXPECT_EQ(element(d, "inp-cmd").value, "h\xC3\xA9h\xC3\xA9");
    // With the focus gone, paste has no fallback target. It still reports pastedLength 3, the size
    // of the clipboard, so a caller has to look at the verdict or at elementId to learn whether
    // the text landed.
    d.windows[0].elements[1].focused = false;
    const json none = ok(d, {{"action", "clipboard_paste"}});
    EXPECT_EQ(none["elementId"], "");
    EXPECT_EQ(none["pastedLength"], 3);
    EXPECT_EQ(none["verdict"].dump(),
              R"({"decision":"escalate","effect":"no_focused_element","recommended":"focus_or_click_first"})");

    // A "text" of the wrong type still decides over "value", so the clipboard becomes empty and
    // the length is 0.
    EXPECT_EQ(ok(d, {{"action", "clipboard_write"}, {"text", 1}, {"value", "v"}})["length"], 0);
    auto e = fresh();
    // Pasting an empty clipboard into a focused element counts as done, since the verdict depends
    // on finding an element, not on how much text was inserted.
    const json empty = ok(e, {{"action", "paste"}});
    EXPECT_EQ(empty["pastedLength"], 0);
    EXPECT_EQ(empty["verdict"]["decision"], "done");
    EXPECT_EQ(element(e, "inp-cmd").value, "");
}

TEST(Clipboard, ReadAnswersUnderAHumanLeaseWriteDoesNot) {
    auto d = leased();
    d.clipboard = "kept";
    // Reading changes nothing, so it is answered while a human holds the lease. The calls that
    // would write to the clipboard or to an element are refused, and the clipboard keeps its
    // value.
    EXPECT_EQ(ok(d, {{"action", "get_clipboard"}})["clipboard"], "kept");
    EXPECT_EQ(refused(d, {{"action", "clipboard_write"}, {"text", "x"}}), kHumanRefusal);
    EXPECT_EQ(refused(d, {{"action", "paste"}}), kHumanRefusal);
    EXPECT_EQ(refused(d, {{"action", "type"}, {"text", "x"}}), kHumanRefusal);
    EXPECT_EQ(d.clipboard, "kept");
}

// ---------------------------------------------------------------- windows

TEST(Windows, MinimiseMoveResizeAndMaximise) {
    auto d = fresh();
    // Without a window_id the active window is meant. Minimising it lowers its z_order to 0 but
    // keeps its bounds, and activity, focus and target app pass together to the other window,
    // whose z_order goes up to 1.
    ok(d, {{"action", "window_minimize"}});
    EXPECT_EQ(d.active_window_id, "win-term-2");
    EXPECT_EQ(d.target_app, "Terminal");
    EXPECT_TRUE(d.windows[1].focused);
    EXPECT_EQ(d.windows[1].z_order, 1u);
    EXPECT_EQ(d.windows[0].z_order, 0u);
    EXPECT_EQ(d.windows[0].bounds, (Rect{0, 0, 1440, 900}));
    EXPECT_EQ(last_entry(d)["detail"], (json{{"active", "win-term-2"}, {"windowId", "win-main-1"}}));

    // A window that is not active: only it changes.
    auto e = fresh();
    ok(e, {{"action", "minimize_window"}, {"window_id", "win-term-2"}});
    EXPECT_EQ(e.active_window_id, "win-main-1");
    EXPECT_TRUE(e.windows[0].focused);

    // Positions are limited to 32 bits, not to the screen: 5000000000 becomes 2147483647, while -7
    // stays. A missing coordinate counts as 0. Sizes have a floor of 1, so 0 and -5 give 1 x 1. A
    // fractional width and a missing height fall back to 800 x 600. These actions advance the
    // frame but leave no undo step.
    const struct {
        json args;
        Rect bounds;
    } rows[] = {
        {{{"action", "move_window"}, {"x", 300}}, {300, 0, 1440, 900}},
        {{{"action", "window_move"}, {"x", 5000000000LL}, {"y", -7}}, {kI32Max, -7, 1440, 900}},
        {{{"action", "window_resize"}, {"width", 0}, {"height", -5}}, {0, 0, 1, 1}},
        {{{"action", "resize_window"}, {"width", 2.5}}, {0, 0, 800, 600}},
        {{{"action", "window_maximize"}, {"window_id", "win-term-2"}}, {0, 0, 1440, 900}},
    };
    for (const auto& row : rows) {
        auto f = fresh();
        const json snap = ok(f, row.args);
        const auto& w = row.args.contains("window_id") ? f.windows[1] : f.windows[0];
        EXPECT_EQ(w.bounds, row.bounds) << row.args.dump();
        EXPECT_EQ(snap["frameSeq"], 2) << row.args.dump();
        EXPECT_TRUE(f.undo_stack.empty()) << row.args.dump();
    }
    auto g = fresh();
    // An unknown window id is not refused here. The request is logged with its position, the
    // missing y again counting as 0.
    ok(g, {{"action", "window_move"}, {"window_id", "none"}, {"x", 3}});
    EXPECT_EQ(last_entry(g)["detail"], (json{{"position", {3, 0}}, {"windowId", "none"}}));
}

TEST(Windows, RestoreAndCloseTheLast) {
    auto d = fresh();
    ok(d, {{"action", "window_restore"}, {"window_id", "win-term-2"}});
    EXPECT_EQ(d.active_window_id, "win-term-2");
    EXPECT_FALSE(d.windows[0].focused);
    // Without an id, close takes the active window, here the terminal that was just restored.
    // Closing the last window as well has to blank both the active id and the target app.
    ok(d, {{"action", "close_window"}});
    EXPECT_EQ(d.active_window_id, "win-main-1");
    EXPECT_TRUE(d.windows[0].focused);
    ok(d, {{"action", "window_close"}});
    EXPECT_TRUE(d.windows.empty());
    EXPECT_EQ(d.active_window_id, "");
    EXPECT_EQ(d.target_app, "");
    EXPECT_EQ(last_entry(d)["detail"], (json{{"active", ""}, {"closedId", "win-main-1"}}));
    EXPECT_EQ(refused(d, {{"action", "ax_query"}}), "No window available");
    // With no window left to close, the stale epoch is what gets reported, so the lease is checked
    // before a window is looked for.
    EXPECT_EQ(refused(d, {{"action", "window_close"}, {"expected_epoch", 4}}),
              "stale_lease_epoch: Expected epoch 4 but current lease epoch is 1");
}

TEST(Windows, RegisterTwiceAndUndo) {
    auto d = fresh();
    const json snap = ok(d, {{"action", "register_window"}});
    ASSERT_EQ(d.windows.size(), 3u);
    // This reference points into d.windows, so it is used just until the next register_window
    // call, which may replace or move the entry.
    const auto& added = d.windows[2];
    EXPECT_EQ(added.id, "win-custom");
    EXPECT_EQ(added.title, "Custom Window");
    EXPECT_EQ(added.app, "CustomApp");
    EXPECT_EQ(added.bounds, (Rect{120, 120, 1024, 640}));
    EXPECT_EQ(added.url, "about:blank");
    EXPECT_EQ(added.html, "<html><body></body></html>");
    // The number is the window count before the call plus one: 2 + 1 = 3. Registering the same id
    // again replaces the entry but counts 3 windows, which gives 4 below.
    EXPECT_EQ(added.z_order, 3u);
    EXPECT_TRUE(added.focused);
    EXPECT_FALSE(d.windows[0].focused);
    EXPECT_EQ(snap["activeWindowId"], "win-custom");
    EXPECT_EQ(d.target_app, "CustomApp");
    EXPECT_EQ(last_entry(d)["durationMs"], 2);

    ok(d, {{"action", "register_window"}, {"id", "win-custom"}, {"title", "T"}, {"app", 5}});
    ASSERT_EQ(d.windows.size(), 3u);
    EXPECT_EQ(d.windows[2].title, "T");
    EXPECT_EQ(d.windows[2].app, "CustomApp");
    EXPECT_EQ(d.windows[2].z_order, 4u);

    ok(d, {{"action", "register_window"}, {"window_id", 9}, {"id", "other"}});
    EXPECT_EQ(d.windows.size(), 3u);  // a non-string "window_id" decides: the default id
    // The three registrations each saved a snapshot, including those that replaced an entry, so it
    // takes three undo steps to get back to the two starting windows.
    ok(d, {{"action", "undo"}});
    ok(d, {{"action", "undo"}});
    ok(d, {{"action", "undo"}});
    EXPECT_EQ(d.windows.size(), 2u);
    EXPECT_EQ(d.active_window_id, "win-main-1");
}

TEST(Windows, TheThirtySecondWindowPrunes) {
    auto d = fresh();
    // The fixture's 2 windows, these 30 and the second copy make 33, enough to trigger pruning on
    // the next registration. What survives is both windows with the id win-main-1 and the new one.
    // Being focused does not save a window: the 30 fillers are all focused and all dropped.
    for (int i = 0; i < 30; ++i) d.windows.push_back(window("w" + std::to_string(i), "", "", true));
    d.windows.push_back(window("win-main-1", "second copy", ""));
    ASSERT_EQ(d.windows.size(), 33u);
    ok(d, {{"action", "register_window"}, {"window_id", "fresh"}});
    ASSERT_EQ(d.windows.size(), 3u);
    EXPECT_EQ(d.windows[0].id, "win-main-1");
    EXPECT_EQ(d.windows[1].title, "second copy");
    EXPECT_EQ(d.windows[2].id, "fresh");
    // 33 + 1 = 34, so the z_order is worked out from the count before pruning, not from the three
    // windows that remain.
    EXPECT_EQ(d.windows[2].z_order, 34u);
}

// ---------------------------------------------------------------- queries, wait, undo

TEST(Queries, ElementsLedgerAndHealth) {
    auto d = fresh();
    const json found = ok(d, {{"action", "query"}, {"role", "button"}});
    EXPECT_EQ(found["queryCount"], 2);
    EXPECT_EQ(found["windowId"], "win-main-1");
    // An unknown window id falls back to the active window instead of being refused, so callers
    // should read windowId in the answer.
    EXPECT_EQ(ok(d, {{"action", "find_elements"}, {"window_id", "nope"}})["windowId"], "win-main-1");
    EXPECT_EQ(ok(d, {{"action", "query_elements"}, {"window_id", "win-term-2"}})["queryCount"], 1);

    // These two calls give the ledger its two entries. The searches and health reports that follow
    // must not add to it, or the match counts and totalActions would drift. Typing alone takes a
    // snapshot, hence an undoDepth of 1.
    ok(d, {{"action", "type"}, {"text", "a"}});
    ok(d, {{"action", "wait"}});
    const json all = ok(d, {{"action", "search_dsl"}});
    EXPECT_EQ(all["query"], "");
    EXPECT_EQ(all["matchCount"], 2);
    EXPECT_EQ(ok(d, {{"action", "search_dsl"}, {"query", "action:wait"}})["matchCount"], 1);
    EXPECT_EQ(ok(d, {{"action", "search_dsl"}, {"query", 7}})["matchCount"], 2);

    const json health = ok(d, {{"action", "metrics"}});
    EXPECT_EQ(health, d.audit_health());
    EXPECT_EQ(health["totalActions"], 2);
    EXPECT_EQ(health["undoDepth"], 1);
    EXPECT_EQ(health["windowCount"], 2);
    EXPECT_EQ(health["activeWindowId"], "win-main-1");
    EXPECT_EQ(ok(d, {{"action", "health"}}), ok(d, {{"action", "audit_health"}}));
    EXPECT_EQ(d.action_ledger.size(), 2u);
}

TEST(Wait, RecordsWithoutSleepingTable) {
    // The default is 100 ms and the ceiling 5000. Negative, fractional and string values count as
    // absent and give 100, but 0 is accepted as it is. A "duration_ms" that is present decides
    // even when it is unusable, so the "ms" of 250 beside "300" is ignored.
    const struct {
        json args;
        std::uint64_t waited;
    } rows[] = {
        {json::object(), 100},
        {{{"duration_ms", 9000}}, 5000},
        {{{"duration_ms", -1}}, 100},
        {{{"duration_ms", 2.5}}, 100},
        {{{"duration_ms", "300"}, {"ms", 250}}, 100},
        {{{"ms", 250}}, 250},
        {{{"duration_ms", 0}}, 0},
    };
    for (const auto& row : rows) {
        // The display is under a human lease to show that waiting is not fenced. The frame stays
        // at 1, and the ledger's durationMs holds the requested wait, not a measured time.
        auto d = leased();
        json args = row.args;
        args["action"] = "wait";
        EXPECT_EQ(ok(d, args), (json{{"action", "wait"}, {"frameSeq", 1}, {"waitedMs", row.waited}})) << args.dump();
        EXPECT_EQ(last_entry(d)["durationMs"], row.waited);
        EXPECT_EQ(last_entry(d)["detail"], (json{{"waitedMs", row.waited}}));
    }
}

TEST(UndoRedo, FencedAndPassedThrough) {
    auto d = fresh();
    EXPECT_EQ(refused(d, {{"action", "undo"}}), "Undo stack is empty");
    EXPECT_EQ(refused(d, {{"action", "redo"}}), "Redo stack is empty");
    ok(d, {{"action", "type"}, {"text", "x"}});
    // Undo restores the content but counts the frame onward: typing makes it 2 and undoing makes
    // it 3.
    EXPECT_EQ(ok(d, {{"action", "undo"}})["frameSeq"], 3);
    EXPECT_EQ(element(d, "inp-cmd").value, "");
    ok(d, {{"action", "redo"}});
    EXPECT_EQ(element(d, "inp-cmd").value, "x");
    ok(d, {{"action", "lease_acquire"}, {"viewer_id", "viewer-1"}});
    EXPECT_EQ(refused(d, {{"action", "undo"}}), kHumanRefusal);
}

} // namespace
