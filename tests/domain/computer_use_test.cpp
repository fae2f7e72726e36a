// ctest-labels: s15
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/computer_use.hpp"
#include "domain/computer_use_elements.hpp"
#include "plumbing/fnv.hpp"
#include "domain/computer_use_support.hpp"

namespace {

using nlohmann::json;
using dz::domain::VirtualDisplayState;
using dz::domain::types::DisplayStateSnapshot;
using dz::domain::types::UiElement;
using dz::testing::fresh;

TEST(VirtualDisplay, NewDisplayIsSeeded) {
    const auto d = fresh();
    // Fatal, because the lines below index both windows.
    ASSERT_EQ(d.windows.size(), 2u);
    EXPECT_EQ(d.windows[0].id, "win-main-1");
    EXPECT_EQ(d.windows[0].url, "https://vaveviv.test/workbench");
    EXPECT_EQ(d.windows[0].html,
              "<html><head><title>DOVOZAD-UDIZA Riveruvu Workbench</title></head><body>"
              "<button id=\"btn-run\" role=\"button\" aria-label=\"Run Flight Verification\">Run Flight</button>"
              "<input id=\"inp-cmd\" type=\"text\" placeholder=\"Enter command or goal...\" />"
              "<a id=\"lnk-docs\" href=\"https://vaveviv.test/docs\">Architecture Docs</a>"
              "<button id=\"btn-swarm\" role=\"button\" aria-label=\"Engage Diridu Swarm\">Engage Swarm</button>"
              "</body></html>");
    EXPECT_EQ(d.windows[1].id, "win-term-2");
    EXPECT_EQ(d.windows[1].elements.at(0).value, "$ ctest --test-dir build --quiet");
    std::vector<std::uint32_t> marks;
    for (const auto& w : d.windows)
        for (const auto& e : w.elements) {
            marks.push_back(e.somId);
            EXPECT_TRUE(e.enabled) << e.id;
            // Exactly one element starts with the focus, the command input.
            EXPECT_EQ(e.focused, e.id == "inp-cmd") << e.id;
        }
    // Marks run on across the windows instead of restarting in each: the main window's four
    // elements take 1 to 4 and the terminal's takes 5.
    EXPECT_EQ(marks, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(d.cursor, (dz::domain::types::Point{300, 100}));
    EXPECT_EQ(d.frame_seq, 1u);
    EXPECT_EQ(d.lease_epoch, 1u);
    EXPECT_EQ(d.lease_holder, "agent");
    EXPECT_EQ(d.target_app, "VavevivCode");
}

// A token is "s", the frame in lower-case hexadecimal, ":" and the mark, so at frame 26 the
// current token for mark 3 is s1a:3. The frames are compared as text, which makes s1A stale under
// strict_token although it spells the same number.
TEST(ElementToken, ResolutionTable) {
    struct Case {
        json args;
        std::uint64_t frame;
        // Empty together with an empty error means that the arguments name no usable mark, which
        // still counts as success.
        std::optional<std::uint32_t> mark;
        std::string error;
    };
    // A token of another frame keeps its mark unless strict_token is the boolean true; the string
    // "true" leaves the check off. A som_id takes precedence over mark even when it is unusable,
    // so "4" beside mark 2 gives nothing, while an element_token that is not a string is passed
    // over and mark 2 is used. The som_id 4294967298 is 2^32 + 2 and comes out as 2, whereas a
    // token index of 2^32 is refused.
    const Case cases[] = {
        {{{"element_token", "s1:2"}}, 1, 2, ""},
        {{{"element_token", "S1:2"}}, 1, std::nullopt, "Invalid element_token 'S1:2'"},
        {{{"element_token", "s1-2"}}, 1, std::nullopt, "Malformed element_token 's1-2'"},
        {{{"element_token", "s1:"}}, 1, std::nullopt, "Invalid index in element_token 's1:'"},
        {{{"element_token", "s1:-2"}}, 1, std::nullopt, "Invalid index in element_token 's1:-2'"},
        {{{"element_token", "s1:4294967296"}}, 1, std::nullopt, "Invalid index in element_token 's1:4294967296'"},
        {{{"element_token", "s1:+2"}}, 1, 2, ""},
        {{{"element_token", "s1a:3"}}, 26, 3, ""},
        {{{"element_token", "s1A:3"}, {"strict_token", true}}, 26, std::nullopt,
         "stale_element_token: Token 's1A:3' belongs to frame s1A, current is s1a"},
        {{{"element_token", "s9:3"}}, 1, 3, ""},
        {{{"element_token", "s9:3"}, {"strict_token", true}}, 1, std::nullopt,
         "stale_element_token: Token 's9:3' belongs to frame s9, current is s1"},
        {{{"element_token", "s9:3"}, {"strict_token", "true"}}, 1, 3, ""},
        {{{"som_id", 4}, {"mark", 2}}, 1, 4, ""},
        {{{"mark", 2}}, 1, 2, ""},
        {{{"som_id", "4"}, {"mark", 2}}, 1, std::nullopt, ""},
        {{{"element_token", 7}, {"mark", 2}}, 1, 2, ""},
        {{{"som_id", 4294967298u}}, 1, 2, ""},
        {{{"som_id", -1}}, 1, std::nullopt, ""},
        {{{"som_id", 2.0}}, 1, std::nullopt, ""},
        {json::array(), 1, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto d = fresh();
        d.frame_seq = c.frame;
        const auto result = d.resolve_element_token(c.args);
        if (c.error.empty()) {
            // Fatal in both branches, because reading the value of a failed result, or the error
            // of a good one, is undefined.
            ASSERT_TRUE(result.has_value()) << c.args.dump() << ": " << result.error().message;
            EXPECT_EQ(*result, c.mark) << c.args.dump();
        } else {
            ASSERT_FALSE(result.has_value()) << c.args.dump();
            EXPECT_EQ(result.error().message, c.error) << c.args.dump();
        }
    }
}

// Two rules are tested here. While a human holds the lease, only the exact actor "human" passes;
// "Human", a number or no actor is refused. An expected_epoch must equal the current epoch whoever
// acts, so even the human is refused with epoch 1 when the lease is at 2.
TEST(LeaseFence, AgentHumanAndEpochTable) {
    struct Case {
        std::string holder;
        std::optional<std::string> viewer;
        std::uint64_t epoch;
        json args;
        // Empty when the action may go ahead; otherwise the full text, which names the epochs or
        // the viewer.
        std::optional<std::string> refusal;
    };
    // A lease without a viewer id is reported with the word None.
    const std::string human_none = "human_has_control: Human viewer None holds desktop lease (epoch 2)";
    // An expected_epoch of -1, "2" or 1.5 is not a non-negative integer and is ignored, so these
    // calls pass as if the key were absent.
    const Case cases[] = {
        {"agent", std::nullopt, 1, {{"actor", "agent"}}, std::nullopt},
        {"agent", std::nullopt, 1, json::object(), std::nullopt},
        {"agent", std::nullopt, 1, {{"expected_epoch", 1}}, std::nullopt},
        {"agent", std::nullopt, 1, {{"expected_epoch", 2}},
         "stale_lease_epoch: Expected epoch 2 but current lease epoch is 1"},
        {"agent", std::nullopt, 1, {{"expected_epoch", -1}}, std::nullopt},
        {"agent", std::nullopt, 1, {{"expected_epoch", "2"}}, std::nullopt},
        {"agent", std::nullopt, 1, {{"expected_epoch", 1.5}}, std::nullopt},
        {"human", std::nullopt, 2, json::object(), human_none},
        {"human", std::nullopt, 2, {{"actor", "human"}}, std::nullopt},
        {"human", std::nullopt, 2, {{"actor", "human"}, {"expected_epoch", 1}},
         "stale_lease_epoch: Expected epoch 1 but current lease epoch is 2"},
        {"human", std::nullopt, 2, {{"actor", "Human"}}, human_none},
        {"human", "viewer-1", 2, {{"actor", 5}},
         "human_has_control: Human viewer viewer-1 holds desktop lease (epoch 2)"},
    };
    for (const auto& c : cases) {
        auto d = fresh();
        // The lease fields are set directly, so each row tests the fence alone and does not depend
        // on how a lease changes hands.
        d.lease_holder = c.holder;
        d.lease_viewer = c.viewer;
        d.lease_epoch = c.epoch;
        EXPECT_EQ(d.check_lease_fence(c.args), c.refusal) << c.holder << " " << c.args.dump();
    }
}

TEST(ActionLedger, EntriesAndBoundAt512) {
    auto d = fresh();
    d.record_action("capture", 1, json{{"mode", "som"}});
    // The time comes from the fixed clock, the window is the active one and the cursor is written
    // as an array. The parentheses round the json literal keep its commas from splitting the
    // macro's arguments.
    EXPECT_EQ(d.action_ledger.front(), (json{{"seq", 1},
                                             {"action", "capture"},
                                             {"window", "win-main-1"},
                                             {"status", "success"},
                                             {"durationMs", 1},
                                             {"timestampMs", 1700000000000u},
                                             {"cursor", {300, 100}},
                                             {"detail", {{"mode", "som"}}}}));
    // 599 more entries bring the count to 600. The ledger keeps the newest 512, so the oldest one
    // left has seq 600 - 512 + 1 = 89.
    for (int i = 1; i < 600; ++i) d.record_action("click", 3, json::object());
    ASSERT_EQ(d.action_ledger.size(), 512u);
    EXPECT_EQ(d.action_ledger.front()["seq"], 89);
    EXPECT_EQ(d.action_ledger.back()["seq"], 600);

    // A last entry without a usable "seq" restarts the count.
    d.action_ledger.back()["seq"] = "x";
    // The next seq is derived from the last entry and not from the ledger's size, which is still
    // 512 here.
    d.record_action("click", 3, json::object());
    EXPECT_EQ(d.action_ledger.back()["seq"], 1);
}

TEST(Snapshot, ModesMarksAndScale) {
    auto d = fresh();
    const json som = d.snapshot_json("som", 1, false, std::nullopt);
    // Only the active window's elements are listed: four of the five marks on the display.
    ASSERT_EQ(som["setOfMarksCount"], 4);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(som["setOfMarks"][i]["elementToken"], "s1:" + std::to_string(i + 1));
    EXPECT_EQ(som["windowCount"], 2);
    EXPECT_EQ(som["boundsScale"], 1);
    EXPECT_EQ(som["lease"], (json{{"epoch", 1}, {"holder", "agent"}}));
    // Without a hash from the caller, the frame hash is taken over the text of the SVG preview.
    EXPECT_EQ(som["frameHash"], dz::plumbing::fnv1a_32_hex(som["svgPreview"].get<std::string>()));

    const json vision = d.snapshot_json("vision", 1, false, std::nullopt);
    EXPECT_EQ(vision["setOfMarksCount"], 0);
    // Leaving out the list of marks does not change the hash, so "som" and "vision" frames of the
    // same state can be compared.
    EXPECT_EQ(vision["frameHash"], som["frameHash"]);
    EXPECT_TRUE(d.snapshot_json("ax", 1, false, std::nullopt)["svgPreview"].is_null());
    // A hash passed in is reported unchanged in place of the computed one.
    EXPECT_EQ(d.snapshot_json("som", 1, true, "given")["frameHash"], "given");

    // The right edge is 1400 + 41 = 1441, one past 1440. That is enough to raise the scale to 2
    // when 0 is asked for, while a request for 3 stands.
    d.windows[0].elements[0].bounds = {1400, 0, 41, 10};
    EXPECT_EQ(d.snapshot_json("som", 0, false, std::nullopt)["boundsScale"], 2);
    EXPECT_EQ(d.snapshot_json("som", 3, false, std::nullopt)["boundsScale"], 3);
    // 2147483000 + 2000 is more than 2147483647, the largest signed 32-bit value. The edge must
    // still count as far to the right and not wrap to a negative number, so the requested 1 is
    // raised to 2.
    d.windows[0].elements[0].bounds = {2147483000, 0, 2000, 10};
    EXPECT_EQ(d.snapshot_json("som", 1, false, std::nullopt)["boundsScale"], 2);

    // An active id no window has: the first window speaks, the id is reported as set.
    d.active_window_id = "gone";
    const json fallback = d.snapshot_json("som", 1, false, std::nullopt);
    EXPECT_EQ(fallback["activeWindowId"], "gone");
    EXPECT_EQ(fallback["setOfMarksCount"], 4);
    d.windows.clear();
    const json empty = d.snapshot_json("som", 1, false, std::nullopt);
    EXPECT_EQ(empty["setOfMarksCount"], 0);
    // With no window at all a snapshot still succeeds, and its preview falls back to the text
    // Display.
    EXPECT_TRUE(empty["svgPreview"].get<std::string>().ends_with(">Display</text></svg>"));
}

TEST(UndoRedo, UndoTextMatchesTheStateCodec) {
    auto d = fresh();
    // These five fields are what an undo entry is compared on. The frame number, the lease and the
    // ledger are not among them.
    const DisplayStateSnapshot state{d.windows, d.cursor, d.active_window_id, d.target_app, d.scroll_offset};
    // Compared byte for byte, so undo_text and the codec have to change together.
    EXPECT_EQ(d.undo_text(), dz::domain::types::display_state_to_compact(state));
}

TEST(UndoRedo, EmptyStacksAndBoundOf32) {
    auto d = fresh();
    auto undone = d.undo();
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error().message, "Undo stack is empty");
    // A refused undo must not leave the current state behind as something to redo.
    EXPECT_TRUE(d.redo_stack.empty());
    EXPECT_EQ(d.redo().error().message, "Redo stack is empty");

    for (int i = 0; i < 40; ++i) {
        // The cursor labels each snapshot with its number, so after the undos it tells which ones
        // survived.
        d.cursor = {i, i};
        d.push_undo_snapshot();
    }
    EXPECT_EQ(d.undo_stack.size(), 32u);
    int undone_count = 0;
    while (d.undo()) ++undone_count;
    // Snapshots 0 to 39 were pushed and 32 are kept, which drops 0 to 7 and makes 8 the last one
    // restored.
    EXPECT_EQ(undone_count, 32);
    // The oldest that survived is the ninth snapshot.
    EXPECT_EQ(d.cursor, (dz::domain::types::Point{8, 8}));

    ASSERT_TRUE(d.redo());
    // A new snapshot clears what is left to redo, because those states no longer follow from the
    // present one.
    d.push_undo_snapshot();
    EXPECT_EQ(d.redo().error().message, "Redo stack is empty");
}

TEST(UndoRedo, UndoThenRedoRestoresAndAdvancesTheFrame) {
    auto d = fresh();
    // Copies, because undo and redo overwrite the display's own windows.
    const auto before = d.windows;
    d.push_undo_snapshot();
    d.windows[0].elements[1].value = "typed";
    d.windows[0].title = "Changed";
    d.cursor = {5, 6};
    const auto changed = d.windows;

    auto undone = d.undo();
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(d.windows, before);
    EXPECT_EQ(d.cursor, (dz::domain::types::Point{300, 100}));
    // Undo restores the content but moves the frame on from 1 to 2, so element tokens handed out
    // earlier do not become current again.
    EXPECT_EQ((*undone)["frameSeq"], 2);
    EXPECT_EQ((*undone)["mode"], "som");
    auto redone = d.redo();
    ASSERT_TRUE(redone) << redone.error().message;
    EXPECT_EQ(d.windows, changed);
    EXPECT_EQ(d.frame_seq, 3u);
    // push_undo_snapshot writes no ledger entry; only the undo and the redo do.
    ASSERT_EQ(d.action_ledger.size(), 2u);
    EXPECT_EQ(d.action_ledger[0]["action"], "undo");
    // restoredFrame is the new frame number after the step, not the number the state had when it
    // was saved.
    EXPECT_EQ(d.action_ledger[0]["detail"], (json{{"restoredFrame", 2}}));
    EXPECT_EQ(d.action_ledger[1]["action"], "redo");
    EXPECT_EQ(d.action_ledger[1]["detail"], (json{{"restoredFrame", 3}}));
}

TEST(UndoRedo, UnreadableTextFailsAfterTheStacksMoved) {
    auto d = fresh();
    // This is valid JSON but not a display state, so the failure comes from decoding it.
    d.undo_stack.push_back("[1,2]");
    const auto result = d.undo();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("Undo error: ")) << result.error().message;
    EXPECT_TRUE(d.undo_stack.empty());
    // The entry has left the undo stack and the redo stack has grown before the text is decoded,
    // and neither is rolled back. The frame number advances only once decoding has succeeded.
    EXPECT_EQ(d.redo_stack.size(), 1u);
    EXPECT_EQ(d.frame_seq, 1u);
}

TEST(DisplayWindows, ListOperations) {
    auto d = fresh();
    EXPECT_EQ(d.find_main_window()->id, "win-main-1");
    EXPECT_EQ(d.find_window_by_app("TERMINAL")->id, "win-term-2");
    // Case is ignored, but the whole app name has to match; a prefix is not enough.
    EXPECT_EQ(d.find_window_by_app("Termina"), nullptr);
    EXPECT_EQ(d.find_blocking_modal(), std::nullopt);
    auto modal = d.windows[1];
    // The copy needs its own id, because pruning and removal pick windows by id.
    modal.id = "win-dlg";
    modal.title = "Confirm Delete";
    d.windows.push_back(modal);
    d.windows[0].title = "Main dialog";
    // The result is an index into the window list. The main window is not reported, although its
    // title now contains "dialog" and it comes first.
    EXPECT_EQ(d.find_blocking_modal(), 2u);
    // Pruning keeps the main window and the one named, so the modal in last place is dropped.
    d.prune_windows("win-term-2");
    ASSERT_EQ(d.windows.size(), 2u);
    EXPECT_EQ(d.windows[1].id, "win-term-2");
    d.remove_window("win-term-2");
    EXPECT_EQ(d.windows.size(), 1u);
}

TEST(CarryLeaseArguments, CopiesTheThreeKeysOfAnObject) {
    const json call{{"actor", "human"}, {"expected_epoch", "x"}, {"other", 1}};
    // The call's actor replaces the one in the action, a value of the wrong type is copied
    // unchecked, and an unrelated key stays behind.
    EXPECT_EQ(dz::domain::carry_lease_arguments(json{{"action", "click"}, {"actor", "agent"}}, call),
              (json{{"action", "click"}, {"actor", "human"}, {"expected_epoch", "x"}}));
    // When either side is not an object there is nothing to carry, and the first argument comes
    // back unchanged.
    EXPECT_EQ(dz::domain::carry_lease_arguments(json{{"action", "click"}}, json(3)), (json{{"action", "click"}}));
    EXPECT_EQ(dz::domain::carry_lease_arguments(json(1), call), json(1));
}

} // namespace
