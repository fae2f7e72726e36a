// ctest-labels: s15
#include <cstdint>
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
using dz::testing::fresh;
using dz::testing::ok;
using dz::testing::refused;
using dz::testing::last_entry;

// A miss returns false, which would satisfy an EXPECT_FALSE, so it also records a failure. A
// misspelt id therefore cannot make a test pass unnoticed.
bool focused(const VirtualDisplayState& d, std::string_view id) {
    for (const auto& w : d.windows)
        for (const auto& e : w.elements)
            if (e.id == id) return e.focused;
    ADD_FAILURE() << "no element " << id;
    return false;
}

TEST(FirstCapture, OfANewDisplay) {
    auto d = fresh();
    // An object without an "action" is taken as a capture in "som" mode. The marks cover the
    // active window alone: 4 of them, although the terminal window holds a fifth element.
    const json first = ok(d, json::object());
    EXPECT_EQ(first["frameSeq"], 1);
    EXPECT_EQ(first["mode"], "som");
    EXPECT_EQ(first["boundsScale"], 1);
    EXPECT_EQ(first["cursor"], json({300, 100}));
    EXPECT_EQ(first["resolution"], json({1440, 900}));
    EXPECT_EQ(first["lease"].dump(), R"({"epoch":1,"holder":"agent"})");
    EXPECT_EQ(first["windowCount"], 2);
    EXPECT_EQ(first["screenUnchanged"], false);
    EXPECT_EQ(first["setOfMarksCount"], 4);
    // The token is the frame number and the element's somId, "s1:1". The centre is worked out from
    // the bounds: 40 + 200 / 2 = 140 and 80 + 40 / 2 = 100.
    EXPECT_EQ(first["setOfMarks"][0].dump(),
              R"({"bounds":[40,80,200,40],"center":[140,100],"elementToken":"s1:1","enabled":true,"focused":false,)"
              R"("id":"btn-run","label":"Run Flight Verification","ref":"btn-run","role":"button","somId":1,"value":""})");
    EXPECT_TRUE(first["svgPreview"].get<std::string>().ends_with(">DOVOZAD-UDIZA Riveruvu Workbench</text></svg>"));
    EXPECT_EQ(first["frameHash"].get<std::string>().size(), 8u);

    const json second = ok(d, json::object());
    EXPECT_EQ(second["frameHash"], first["frameHash"]);
    EXPECT_EQ(second["screenUnchanged"], true);
    EXPECT_EQ(last_entry(d)["detail"], (json{{"mode", "som"}, {"screenUnchanged", true}}));
    // Capturing does not advance the frame, so tokens handed out by one capture stay current after
    // the next.
    EXPECT_EQ(d.frame_seq, 1u);
}

TEST(Capture, UnchangedStreakAndModes) {
    auto d = fresh();
    std::vector<bool> streak;
    // Nothing changes between these captures, yet the first, fourth and seventh report a changed
    // screen. After two unchanged answers in a row the next one is given as new, and the count
    // starts again.
    for (int i = 0; i < 7; ++i) streak.push_back(ok(d, {{"action", "capture"}})["screenUnchanged"]);
    EXPECT_EQ(streak, (std::vector<bool>{false, true, true, false, true, true, false}));

    auto e = fresh();
    ok(e, {{"action", "screenshot"}});
    // A different mode counts as a change even though the display is the same, and so does going
    // back from "vision" to the default mode in the next call.
    EXPECT_EQ(ok(e, {{"action", "snapshot"}, {"mode", "vision"}})["screenUnchanged"], false);
    EXPECT_EQ(ok(e, {{"action", "capture_frame"}})["screenUnchanged"], false);
    EXPECT_EQ(last_entry(e)["action"], "capture");

    // A cursor move alone keeps the fingerprint; an element change does not.
    auto f = fresh();
    // An argument that is not an object is treated like an empty one and gives the default
    // capture.
    const json base = ok(f, json(7));
    f.cursor = {1, 1};
    EXPECT_EQ(ok(f, {{"action", "capture"}})["frameHash"], base["frameHash"]);
    f.windows[0].elements[0].value = "x";
    EXPECT_NE(ok(f, {{"action", "capture"}})["frameHash"], base["frameHash"]);
    EXPECT_EQ(ok(f, {{"action", "capture"}, {"mode", "SOM"}, {"scale", 3}})["boundsScale"], 3);
}

TEST(ActionName, OverridesSynonymsAndFolding) {
    struct Case {
        json args;
        std::string recorded;
    };
    // The button and click count are applied over the action name, so "type" with a click_count of
    // 2 becomes a double click, and 7 counts as triple. The count must be a JSON integer: 2.5 and
    // even 2.0 are ignored. The button is compared with case, so "Right" has no effect, and
    // "middle" wins over a count of 2.
    const Case cases[] = {
        {{{"action", " DblClick "}, {"x", 5}, {"y", 5}}, "double_click"},
        {{{"action", "click"}, {"button", "right"}}, "right_click"},
        {{{"action", "type"}, {"click_count", 2}}, "double_click"},
        {{{"action", "type"}, {"click_count", 7}}, "triple_click"},
        {{{"action", "click"}, {"button", "Right"}}, "click"},
        {{{"action", "click"}, {"click_count", 1}}, "click"},
        {{{"action", "click"}, {"click_count", 2.5}}, "click"},
        {{{"action", "click"}, {"click_count", 2.0}}, "click"},
        {{{"action", "click"}, {"button", "middle"}, {"click_count", 2}}, "middle_click"},
        {{{"action", "TAP"}}, "click"},
        {{{"action", "context_click"}}, "right_click"},
    };
    for (const auto& c : cases) {
        auto d = fresh();
        ok(d, c.args);
        EXPECT_EQ(last_entry(d)["action"], c.recorded) << c.args.dump();
    }
    auto d = fresh();
    EXPECT_EQ(refused(d, {{"action", "fly"}}), "Unsupported computer_use action 'fly'.");
    // Unlike a direct call to the action families, this refusal quotes the name after trimming and
    // folding: " Zoom " comes back as 'zoom'.
    EXPECT_EQ(refused(d, {{"action", " Zoom "}}), "Unsupported computer_use action 'zoom'.");
    EXPECT_TRUE(d.action_ledger.empty());
}

TEST(Listings, ElementsWindowsAppsAndReadWindow) {
    auto d = fresh();
    // Carries one ordinary parameter, one whose value has to be hidden, and a fragment. The
    // listing may replace the value of refresh_token alone and must keep the rest of the URL byte
    // for byte.
    d.windows[1].url = "https://x.test/cb?code=1&refresh_token=abc#frag";
    const json elements = ok(d, {{"action", "som"}, {"window_id", "win-term-2"}});
    EXPECT_EQ(elements["title"], "Riveruvu Terminal Multiplexer");
    EXPECT_EQ(elements["elements"][0]["id"], "term-stdin");
    EXPECT_FALSE(elements["elements"][0].contains("elementToken"));
    // This listing refuses an unknown window id, whereas read_window_below further down falls back
    // to win-main-1 for "missing". Callers of the two cannot expect the same handling.
    EXPECT_EQ(refused(d, {{"action", "elements"}, {"window_id", "nope"}}), "Window 'nope' not found");

    const json windows = ok(d, {{"action", "list_windows"}});
    EXPECT_EQ(windows["windows"][1]["url"], "https://x.test/cb?code=1&refresh_token=[REDACTED]#frag");
    EXPECT_EQ(windows["windows"][0]["elementCount"], 4);
    EXPECT_EQ(windows["activeWindowId"], "win-main-1");

    EXPECT_EQ(ok(d, {{"action", "apps"}}),
              (json{{"activeApp", "VavevivCode"},
                    {"apps",
                     {{{"app", "VavevivCode"}, {"focused", true}, {"windowId", "win-main-1"}},
                      {{"app", "Terminal"}, {"focused", false}, {"windowId", "win-term-2"}}}}}));

    const json below = ok(d, {{"action", "read_window_below"}, {"window_id", "missing"}});
    EXPECT_EQ(below["windowId"], "win-main-1");
    EXPECT_EQ(below["zOrder"], 1);
    EXPECT_EQ(below["leaseHolder"], "agent");
    EXPECT_EQ(ok(d, {{"action", "read_window_below"}, {"window_id", "win-term-2"}})["url"],
              "https://x.test/cb?code=1&refresh_token=[REDACTED]#frag");
    d.windows.clear();
    EXPECT_EQ(refused(d, {{"action", "read_window_below"}}), "No window available");
    EXPECT_TRUE(d.action_ledger.empty());
}

TEST(Focus, WindowAndApp) {
    auto d = fresh();
    // Focusing raises z_order, moves focus and target app, saves an undo step and advances the
    // frame. The snapshot is built after that step, which is why the token already reads "s2:5".
    const json snap = ok(d, {{"action", "focus_window"}, {"window_id", "win-term-2"}});
    EXPECT_EQ(snap["activeWindowId"], "win-term-2");
    EXPECT_EQ(snap["frameSeq"], 2);
    EXPECT_EQ(snap["setOfMarks"][0]["elementToken"], "s2:5");
    EXPECT_TRUE(d.windows[1].focused);
    EXPECT_EQ(d.windows[1].z_order, 1u);
    EXPECT_FALSE(d.windows[0].focused);
    EXPECT_EQ(d.target_app, "Terminal");
    EXPECT_EQ(d.undo_stack.size(), 1u);
    EXPECT_EQ(last_entry(d)["detail"], (json{{"app", "Terminal"}, {"windowId", "win-term-2"}}));
    EXPECT_EQ(last_entry(d)["durationMs"], 2);

    auto e = fresh();
    // The app name is matched without regard to case, and the work is passed on to focus_window.
    // The ledger must therefore show a single "focus_window" entry, not one for the outer call as
    // well.
    const json by_app = ok(e, {{"action", "focus_app"}, {"app", "TERMINAL"}});
    EXPECT_EQ(by_app["activeWindowId"], "win-term-2");
    EXPECT_EQ(by_app["targetApp"], "Terminal");
    EXPECT_EQ(last_entry(e)["action"], "focus_window");
    EXPECT_EQ(e.action_ledger.size(), 1u);

    auto f = fresh();
    // A non-string "window_id" still decides, so the valid "id" beside it is not tried and the
    // argument counts as missing.
    EXPECT_EQ(refused(f, {{"action", "focus_window"}, {"window_id", 7}, {"id", "win-term-2"}}),
              "Missing 'window_id' for focus_window");
    EXPECT_EQ(refused(f, {{"action", "focus"}, {"target", "zzz"}}), "Window 'zzz' not found");
    EXPECT_EQ(refused(f, {{"action", "focus_app"}}), "Missing 'app' for focus_app");
    EXPECT_EQ(refused(f, {{"action", "focus_app"}, {"target", "Mail"}}), "App 'Mail' not found");
    // The nested focus meets the same stale epoch as the outer call.
    EXPECT_EQ(refused(f, {{"action", "focus_app"}, {"app", "terminal"}, {"expected_epoch", 9}}),
              "stale_lease_epoch: Expected epoch 9 but current lease epoch is 1");
    EXPECT_EQ(f.frame_seq, 1u);
}

TEST(Lease, AcquireRefusedClickAndHumanRelease) {
    auto d = fresh();
    EXPECT_EQ(ok(d, {{"action", "lease_status"}}), (json{{"epoch", 1}, {"holder", "agent"}, {"viewerId", nullptr}}));
    // Lease changes raise the epoch whether the lease is taken or given back: 1, 2, 3 and 4 over
    // this test. A caller that sends an expected_epoch is thereby told when the lease has changed
    // since it last looked.
    EXPECT_EQ(ok(d, {{"action", "lease_acquire"}, {"viewer_id", "viewer-1"}}).dump(),
              R"({"epoch":2,"holder":"human","viewerId":"viewer-1"})");
    EXPECT_EQ(refused(d, {{"action", "click"}, {"x", 5}, {"y", 5}}),
              "human_has_control: Human viewer viewer-1 holds desktop lease (epoch 2)");
    // Without an "actor" the release is refused while a human holds the lease. Naming the human as
    // actor is what lets it through further down.
    EXPECT_EQ(refused(d, {{"action", "lease_release"}}),
              "human_has_control: Human viewer viewer-1 holds desktop lease (epoch 2)");
    EXPECT_EQ(ok(d, {{"action", "windows"}})["activeWindowId"], "win-main-1");
    EXPECT_EQ(ok(d, {{"action", "lease_release"}, {"actor", "human"}}),
              (json{{"epoch", 3}, {"holder", "agent"}, {"viewerId", nullptr}}));
    // An empty holder is stored as given and is not replaced by a default, while a viewer id that
    // is not a string becomes null.
    EXPECT_EQ(ok(d, {{"action", "lease_acquire"}, {"holder", ""}, {"viewer_id", 4}}),
              (json{{"epoch", 4}, {"holder", ""}, {"viewerId", nullptr}}));
    EXPECT_EQ(d.frame_seq, 1u);
    EXPECT_TRUE(d.action_ledger.empty());
}

TEST(Annotate, DefaultsAndOperations) {
    auto d = fresh();
    EXPECT_EQ(ok(d, {{"action", "annotate"}}),
              (json{{"annotationCount", 1},
                    {"annotations", {{{"kind", "pin"}, {"note", ""}, {"ref", "btn-run"}}}},
                    {"op", "add"}}));
    ok(d, {{"action", "annotate_preview"}, {"op", "HOLD"}, {"element_id", "inp-cmd"}, {"text", "t"}});
    // A wrongly typed "sub_action" still decides: the default op, not "clear".
    EXPECT_EQ(ok(d, {{"action", "annotate"}, {"sub_action", 3}, {"op", "clear"}})["annotationCount"], 2);
    // Captures carry the stored annotations. The one ledger entry counted next belongs to this
    // capture, since annotating does not write to the ledger.
    EXPECT_EQ(ok(d, {{"action", "capture"}})["annotations"].size(), 2u);
    EXPECT_TRUE(d.action_ledger.size() == 1);
}

TEST(DeliveryMode, RaiseAndTargetChecks) {
    auto d = fresh();
    // Delivery mode defaults to "background", so asking for a raise is refused, and that happens
    // before an undo snapshot is taken.
    EXPECT_EQ(refused(d, {{"action", "click"}, {"bring_to_front", true}}),
              "bring_to_front_requires_foreground: Set delivery_mode='foreground' when bring_to_front=true");
    EXPECT_TRUE(d.undo_stack.empty());
    EXPECT_EQ(ok(d, {{"action", "click"}, {"bring_to_front", true}, {"delivery_mode", "foreground"}})["deliveryMode"],
              "foreground");
    EXPECT_EQ(ok(d, {{"action", "click"}, {"app", "vavevivcode"}})["deliveryMode"], "background");
    // The "app" argument is a check and not a way to switch: a click aimed at another app is
    // refused, and the same click passes once the terminal has been focused. Letter case does not
    // matter, as the call before shows.
    EXPECT_EQ(refused(d, {{"action", "click"}, {"app", "Terminal"}}),
              "input_target_mismatch: Input targeted app 'Terminal' but active target is 'VavevivCode'");
    ok(d, {{"action", "focus_window"}, {"window_id", "win-term-2"}});
    EXPECT_EQ(ok(d, {{"action", "click"}, {"app", "Terminal"}})["deliveryMode"], "background");

    // The foreground raise stays even when the token check refuses afterwards.
    auto e = fresh();
    EXPECT_EQ(refused(e, {{"action", "click"}, {"delivery_mode", "Foreground"}, {"element_token", "x1:1"}}),
              "Invalid element_token 'x1:1'");
    // The z_order went from 1 to 2, so foreground mode raises the window even without
    // bring_to_front. The undo stack and the frame show that the click itself was not started.
    EXPECT_EQ(e.windows[0].z_order, 2u);
    EXPECT_TRUE(e.undo_stack.empty());
    EXPECT_EQ(e.frame_seq, 1u);
}

TEST(ClickFamily, PointLabelMissDisabledAndClampingTable) {
    struct Case {
        std::string name;
        json args;
        std::string resolved;
        json verdict;
        Point cursor;
    };
    // Three possible verdicts for an enabled or missing target. A miss in background mode
    // recommends "foreground". A miss in another mode, including the unknown "both", recommends
    // "px".
    const json done = {{"decision", "done"}, {"effect", "confirmed"}, {"recommended", nullptr}};
    const json miss_bg = {{"decision", "escalate"}, {"effect", "suspected_noop"}, {"recommended", "foreground"}};
    const json miss_fg = {{"decision", "escalate"}, {"effect", "suspected_noop"}, {"recommended", "px"}};
    // A selector beats the coordinates, and a hit puts the cursor at the element's centre: (140,
    // 100) for the label row in spite of its 900, 900. A non-string element_id blocks "ref" and
    // leaves the point to decide. The integer 1 is read as the fraction 1.0 and gives (1440, 900),
    // unless coord_space is "pixels". With no point at all, the cursor at (300, 100) falls on
    // inp-cmd, whose centre is (500, 100).
    const Case cases[] = {
        {"point", {{"action", "click"}, {"x", 140}, {"y", 100}}, "btn-run", done, {140, 100}},
        {"label", {{"action", "click"}, {"element_id", "run flight verification"}, {"x", 900}, {"y", 900}}, "btn-run", done, {140, 100}},
        {"ref", {{"action", "click"}, {"ref", "lnk-docs"}}, "lnk-docs", done, {850, 100}},
        {"wrong-typed selector", {{"action", "click"}, {"element_id", 3}, {"ref", "lnk-docs"}, {"x", 5}, {"y", 5}}, "", miss_bg, {5, 5}},
        {"token", {{"action", "click"}, {"element_token", "s1:4"}}, "btn-swarm", done, {1060, 100}},
        {"miss background", {{"action", "click"}, {"x", 5}, {"y", 5}}, "", miss_bg, {5, 5}},
        {"miss foreground", {{"action", "click"}, {"x", 5}, {"y", 5}, {"delivery_mode", "FOREGROUND"}}, "", miss_fg, {5, 5}},
        {"miss other mode", {{"action", "click"}, {"x", 5}, {"y", 5}, {"delivery_mode", "both"}}, "", miss_fg, {5, 5}},
        {"far right", {{"action", "click"}, {"x", 5000}, {"y", 5}}, "", miss_bg, {1440, 5}},
        {"far left", {{"action", "click"}, {"x", -3}, {"y", 5}}, "", miss_bg, {0, 5}},
        {"fractions", {{"action", "click"}, {"x", 0.5}, {"y", 0.5}}, "", miss_bg, {720, 450}},
        {"normalized", {{"action", "click"}, {"x", 500}, {"y", 500}, {"coord_space", "normalized_1000"}}, "", miss_bg, {720, 450}},
        {"exact pixels", {{"action", "click"}, {"x", 1}, {"y", 1}, {"coord_space", "pixels"}}, "", miss_bg, {1, 1}},
        {"fraction one", {{"action", "click"}, {"x", 1}, {"y", 1}}, "", miss_bg, {1440, 900}},
        {"cursor point", {{"action", "click"}}, "inp-cmd", done, {500, 100}},
    };
    for (const auto& c : cases) {
        auto d = fresh();
        const json result = ok(d, c.args);
        EXPECT_EQ(result["resolvedElementId"], c.resolved) << c.name;
        EXPECT_EQ(result["verdict"], c.verdict) << c.name;
        EXPECT_EQ(result["clickedAt"], json(c.cursor)) << c.name;
        EXPECT_EQ(d.cursor, c.cursor) << c.name;
        EXPECT_EQ(result["frame"]["frameSeq"], 2) << c.name;
        EXPECT_EQ(result["targetDisabled"], false) << c.name;
        EXPECT_EQ(d.undo_stack.size(), 1u) << c.name;
        // inp-cmd has the focus at the start, so this shows that a click elsewhere takes it away,
        // even when the click hits nothing.
        if (c.resolved != "inp-cmd") {
            EXPECT_FALSE(focused(d, "inp-cmd")) << c.name;
        }
        EXPECT_EQ(last_entry(d)["durationMs"], 3) << c.name;
        EXPECT_EQ(last_entry(d)["detail"]["elementId"], c.resolved) << c.name;
        if (!c.resolved.empty()) {
            EXPECT_TRUE(focused(d, c.resolved)) << c.name;
        }
    }
}

TEST(ClickFamily, DisabledTargetAborts) {
    auto d = fresh();
    d.windows[0].elements[3].enabled = false;
    // Focus is set beforehand to show that an aborted click leaves the target's flag alone. The
    // cursor still goes to the element's centre and resolvedElementId stays blank, so the ledger's
    // disabledElementId is what names the target.
    d.windows[0].elements[3].focused = true;
    const json result = ok(d, {{"action", "right_click"}, {"element_id", "btn-swarm"}});
    EXPECT_EQ(result["targetDisabled"], true);
    EXPECT_EQ(result["resolvedElementId"], "");
    EXPECT_EQ(result["verdict"],
              (json{{"decision", "abort"}, {"effect", "target_disabled"}, {"recommended", "enable_prerequisite_control"}}));
    EXPECT_EQ(result["clickedAt"], json({1060, 100}));
    EXPECT_EQ(result["action"], "right_click");
    EXPECT_TRUE(focused(d, "btn-swarm"));
    EXPECT_EQ(last_entry(d)["detail"]["disabledElementId"], "btn-swarm");
}

TEST(ClickFamily, ModalWindowBeforeTheActiveOneIsSearchedFirst) {
    auto d = fresh();
    auto modal = d.windows[1];
    // The copy becomes a modal through its new id, title and elements. Its dlg-ok button has the
    // same bounds as btn-run in the active window, so one point lies on both and the search order
    // alone decides the result. Both new elements start focused so that lost flags would show.
    modal.id = "win-dlg";
    modal.title = "Save dialog";
    modal.elements = {dz::domain::types::UiElement::make("dlg-ok", 9, "button", "OK", "", {40, 80, 200, 40}, true),
                      dz::domain::types::UiElement::make("dlg-no", 10, "button", "No", "", {0, 0, 1, 1}, true)};
    d.windows.insert(d.windows.begin(), modal);
    const json hit = ok(d, {{"action", "click"}, {"x", 140}, {"y", 100}});
    EXPECT_EQ(hit["resolvedElementId"], "dlg-ok");
    // A hit in the modal clears the focus in the active window but not on the modal's other
    // elements, so dlg-no and dlg-ok are both focused now.
    EXPECT_TRUE(focused(d, "dlg-no"));
    EXPECT_FALSE(focused(d, "inp-cmd"));

    // A click that lands in the active window leaves the modal's focus flags alone.
    const json past = ok(d, {{"action", "click"}, {"element_id", "lnk-docs"}});
    EXPECT_EQ(past["resolvedElementId"], "lnk-docs");
    EXPECT_TRUE(focused(d, "dlg-no"));
    EXPECT_TRUE(focused(d, "dlg-ok"));
}

TEST(ClickFamily, UndoRestoresThePreClickState) {
    auto d = fresh();
    const auto before = d.windows;
    ok(d, {{"action", "click"}, {"x", 140}, {"y", 100}});
    ASSERT_TRUE(d.undo());
    EXPECT_EQ(d.windows, before);
    EXPECT_EQ(d.cursor, (Point{300, 100}));
    // The frame goes 1, 2 for the click and 3 for the undo. It does not go back with the windows
    // and cursor, so a token issued before the undo does not become current again.
    EXPECT_EQ(d.frame_seq, 3u);
}

TEST(ClickFamily, StrictTokenOfAnOldFrameIsRefusedBeforeAnyChange) {
    auto d = fresh();
    ok(d, {{"action", " Tap "}, {"x", 140}, {"y", 100}});
    // With strict_token set, a token must name the current frame. The tap moved the frame to 2,
    // which makes "s1:2" stale, and the refusal has to come before a second snapshot or frame
    // step.
    EXPECT_EQ(refused(d, {{"action", "click"}, {"element_token", "s1:2"}, {"strict_token", true}}),
              "stale_element_token: Token 's1:2' belongs to frame s1, current is s2");
    EXPECT_EQ(d.frame_seq, 2u);
    EXPECT_EQ(d.undo_stack.size(), 1u);
}

TEST(PreviewDriver, FullThenDeltaAndReentry) {
    auto d = fresh();
    const json first = ok(d, {{"action", "drive_preview"}});
    EXPECT_EQ(first["mode"], "full");
    EXPECT_EQ(first["count"], 4);
    EXPECT_EQ(first["elements"][0],
              (json{{"focused", false}, {"label", "Run Flight Verification"}, {"ref", "btn-run"}, {"role", "button"}, {"value", ""}}));
    // The driver remembers the last listing and then answers with differences, which are empty
    // here because nothing has changed. Setting "full" asks for the complete list again. The
    // command word is matched without regard to case.
    EXPECT_EQ(ok(d, {{"action", "drive_preview"}, {"command", "ELEMENTS"}}),
              (json{{"mode", "delta"}, {"added", json::array()}, {"changed", json::array()}, {"removed", json::array()}}));
    EXPECT_EQ(ok(d, {{"action", "drive_preview"}, {"full", true}})["mode"], "full");

    // Click through the driver: the cursor position, since no x or y is carried.
    d.cursor = {140, 100};
    const json clicked = ok(d, {{"action", "drive_preview"}, {"command", "click"}, {"x", 900}});
    EXPECT_EQ(clicked["resolvedElementId"], "btn-run");
    const json delta = ok(d, {{"action", "drive_preview"}});
    // The click changed two elements: btn-run gained the focus and inp-cmd lost it.
    EXPECT_EQ(delta["changed"].size(), 2u);

    const json by_ref = ok(d, {{"action", "drive_preview"}, {"sub_action", "click"}, {"element_id", "lnk-docs"}});
    EXPECT_EQ(by_ref["resolvedElementId"], "lnk-docs");
    // The expected epoch is passed on to the inner click, so a call through the driver is fenced
    // like a direct one. "fill" below is passed on too and comes back under its canonical name,
    // "set_value".
    EXPECT_EQ(refused(d, {{"action", "drive_preview"}, {"command", "click"}, {"expected_epoch", 5}}),
              "stale_lease_epoch: Expected epoch 5 but current lease epoch is 1");
    const json filled = ok(d, {{"action", "drive_preview"}, {"command", "fill"}, {"ref", "inp-cmd"}, {"text", "hello"}});
    EXPECT_EQ(filled["action"], "set_value");
    EXPECT_EQ(filled["elementId"], "inp-cmd");
    EXPECT_EQ(d.windows[0].elements[1].value, "hello");

    const std::uint64_t frame = d.frame_seq;
    // An empty command is not the same as a missing one: it yields an ordinary capture in "som"
    // mode instead of the element listing, and the frame stays where it was.
    EXPECT_EQ(ok(d, {{"action", "drive_preview"}, {"command", ""}})["mode"], "som");
    EXPECT_EQ(d.frame_seq, frame);
    d.windows.clear();
    EXPECT_EQ(refused(d, {{"action", "drive_preview"}}), "No window");
}

TEST(BrowserEntry, AnswersUnsupportedWithTheFoldedName) {
    auto d = fresh();
    EXPECT_EQ(d.execute_browser_action(json{{"action", " Scroll "}}).error().message,
              "Unsupported browser_use action 'scroll'.");
    // An action that is not a string is treated as absent and gets the default answer, which
    // carries the title of the active window.
    EXPECT_EQ(d.execute_browser_action(json{{"action", 7}})->at("title"), "DOVOZAD-UDIZA Riveruvu Workbench");
}

// The sequence a client of the worker's direct display methods goes through.
TEST(Session, CaptureClickFocusAndLeaseInOrder) {
    auto d = fresh();
    const json first = ok(d, json::object());
    EXPECT_EQ(ok(d, json::object())["frameHash"], first["frameHash"]);

    const json tap = ok(d, {{"action", " Tap "}, {"x", 140}, {"y", 100}});
    EXPECT_EQ(tap["action"], "click");
    EXPECT_EQ(tap["clickedAt"], json({140, 100}));
    EXPECT_EQ(tap["resolvedElementId"], "btn-run");
    EXPECT_EQ(tap["verdict"].dump(), R"({"decision":"done","effect":"confirmed","recommended":null})");
    EXPECT_EQ(tap["frame"]["frameSeq"], 2);

    EXPECT_EQ(refused(d, {{"action", "click"}, {"element_token", "s1:2"}, {"strict_token", true}}),
              "stale_element_token: Token 's1:2' belongs to frame s1, current is s2");

    const json focus = ok(d, {{"action", "focus_app"}, {"app", "TERMINAL"}});
    EXPECT_EQ(focus["activeWindowId"], "win-term-2");
    EXPECT_EQ(focus["targetApp"], "Terminal");
    EXPECT_EQ(focus["frameSeq"], 3);
    ASSERT_EQ(focus["setOfMarks"].size(), 1u);
    // The frame is 3 after the tap and the focus change, and the terminal's one element has somId
    // 5, hence "s3:5". Frame and lease epoch are separate counters, so the acquire that follows
    // still moves the epoch from 1 to 2.
    EXPECT_EQ(focus["setOfMarks"][0]["elementToken"], "s3:5");

    EXPECT_EQ(ok(d, {{"action", "lease_acquire"}, {"viewer_id", "viewer-1"}}).dump(),
              R"({"epoch":2,"holder":"human","viewerId":"viewer-1"})");
    EXPECT_EQ(refused(d, {{"action", "click"}, {"x", 5}, {"y", 5}}),
              "human_has_control: Human viewer viewer-1 holds desktop lease (epoch 2)");
}

} // namespace
