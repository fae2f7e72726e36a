// ctest-labels: s23
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::WalkthroughActivity;
using ActivityKind = WalkthroughActivity::Kind;

// The smallest record that decodes: the five keys here are the required ones. Tests rely on its
// defaults, such as the completed status and sequence 4.
Json record() {
    return Json{{"activityId", "act-1"},
                {"sequence", 4},
                {"phase", "thinking"},
                {"status", "completed"},
                {"message", "Step"}};
}

// Each call edits a fresh record, so a case can erase or break a key without affecting the other
// cases in its table.
template <class Edit>
Json edited(Edit edit) {
    auto object = record();
    edit(object);
    return object;
}

// Decodes `object`, and checks on the way that the retained form decodes back to an equal
// activity, so every case in these tables also covers the round trip.
WalkthroughActivity decode(const Json& object) {
    // EXPECT is used instead of ASSERT because the fatal form needs a function returning void. The
    // explicit check below returns a default activity on failure, so the optional is not
    // dereferenced while empty.
    auto activity = WalkthroughActivity::parse(object);
    EXPECT_TRUE(activity) << object.dump();
    if (!activity) return WalkthroughActivity{};
    const auto retained = activity->retainedValue();
    auto again = WalkthroughActivity::parse(retained);
    EXPECT_TRUE(again) << retained.dump();
    if (again) {
        EXPECT_EQ(*again, *activity) << retained.dump();
    }
    // The retained form also survives text serialisation.
    auto reread = WalkthroughActivity::parse(Json::parse(retained.dump()));
    // The check on `reread` comes first so that a failed parse is reported as a test failure and
    // not dereferenced.
    EXPECT_TRUE(reread && *reread == *activity) << retained.dump();
    return *activity;
}

// A null pointer leaves the key out of the record altogether. Cases use designated initializers,
// which must follow the order of these fields, so a new field has to be placed with the existing
// tables in mind.
struct Shape {
    const char* phase = "thinking";
    const char* status = "completed";
    const char* tool = nullptr;
    const char* operation = nullptr;
    const char* previewKind = nullptr;
    bool previewLimited = false;
    const char* id = "act-1";
    const char* message = "Step";
};

WalkthroughActivity shaped(const Shape& s) {
    auto object = record();
    object["phase"] = s.phase;
    object["status"] = s.status;
    object["activityId"] = s.id;
    object["message"] = s.message;
    // Writing through object["metadata"] creates the object on first use. With neither tool nor
    // operation set, the record has no metadata key.
    if (s.tool) object["metadata"]["itemType"] = s.tool;
    if (s.operation) object["metadata"]["operation"] = s.operation;
    if (s.previewKind)
        object["preview"] = {{"kind", s.previewKind}, {"text", "x"}, {"limited", s.previewLimited}};
    return decode(object);
}

// Each optional key gets a value different from its default, so a key that was ignored or stored
// in the wrong field shows up. Some fields have other names than their keys: itemType is read into
// `tool` and elapsedMs into `elapsed`.
TEST(WalkthroughActivity, DecodesEveryKey) {
    auto object = record();
    object["startedSequence"] = 2;
    object["detail"] = "More";
    object["elapsedMs"] = 1534.5;
    object["timestamp"] = 1700000000.25;
    // The exit code is negative and the line count is zero on purpose: both are valid values, and
    // zero must not be treated as absent.
    object["metadata"] = {
        {"scope", "turn"},        {"source", "engine"},  {"itemType", "run_command"},
        {"operation", "command"}, {"files", {"a.txt"}},  {"exitCode", -2},
        {"attempt", 2},           {"outputBytes", 10},   {"outputLines", 0},
        {"outputIdleMs", 7},      {"completedSteps", 1}, {"totalSteps", 3},
        {"linesAdded", 4},        {"linesRemoved", 5}};
    object["preview"] = {{"kind", "output"}, {"text", "ok"}, {"limited", true}};
    const auto a = decode(object);
    EXPECT_EQ(a.id, "act-1");
    EXPECT_EQ(a.sequence, 4);
    // The order comes from startedSequence when that is valid, not from the sequence, which is 4
    // here.
    EXPECT_EQ(a.order, 2);
    EXPECT_EQ(a.phase, "thinking");
    EXPECT_EQ(a.status, "completed");
    EXPECT_EQ(a.message, "Step");
    EXPECT_EQ(a.detail, "More");
    EXPECT_EQ(a.scope, "turn");
    EXPECT_EQ(a.source, "engine");
    EXPECT_EQ(a.tool, "run_command");
    EXPECT_EQ(a.operation, "command");
    EXPECT_EQ(a.files, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(a.elapsed, 1534.5);
    EXPECT_EQ(a.exitCode, -2);
    EXPECT_EQ(a.attempt, 2);
    EXPECT_EQ(a.timestamp, 1700000000.25);
    EXPECT_EQ(a.outputBytes, 10);
    EXPECT_EQ(a.outputLines, 0);
    EXPECT_EQ(a.outputIdleMs, 7);
    EXPECT_EQ(a.completedSteps, 1);
    EXPECT_EQ(a.totalSteps, 3);
    EXPECT_EQ(a.linesAdded, 4);
    EXPECT_EQ(a.linesRemoved, 5);
    ASSERT_TRUE(a.preview);
    EXPECT_EQ(*a.preview, (WalkthroughActivity::Preview{"output", "ok", true}));
}

// A missing or wrongly typed required key rejects the whole record, whereas metadata or a preview
// of the wrong type leaves it decodable. The id may be 1 to 320 bytes long. The sequence must be a
// positive whole number: 2.0 is accepted, 2.5 and true are not.
TEST(WalkthroughActivity, RequiredKeysDecideWhetherItDecodes) {
    const struct {
        const char* name;
        Json object;
        bool decodes;
    } cases[] = {
        {"minimal", record(), true},
        {"not an object", Json::array(), false},
        {"id missing", edited([](Json& o) { o.erase("activityId"); }), false},
        {"id empty", edited([](Json& o) { o["activityId"] = ""; }), false},
        {"id of 320 bytes", edited([](Json& o) { o["activityId"] = std::string(320, 'i'); }), true},
        {"id of 321 bytes", edited([](Json& o) { o["activityId"] = std::string(321, 'i'); }),
         false},
        {"sequence 0", edited([](Json& o) { o["sequence"] = 0; }), false},
        {"sequence -3", edited([](Json& o) { o["sequence"] = -3; }), false},
        {"sequence 2.5", edited([](Json& o) { o["sequence"] = 2.5; }), false},
        {"sequence true", edited([](Json& o) { o["sequence"] = true; }), false},
        {"sequence 2.0", edited([](Json& o) { o["sequence"] = 2.0; }), true},
        {"phase missing", edited([](Json& o) { o.erase("phase"); }), false},
        {"status number", edited([](Json& o) { o["status"] = 1; }), false},
        {"message null", edited([](Json& o) { o["message"] = nullptr; }), false},
        {"metadata not an object", edited([](Json& o) { o["metadata"] = "x"; }), true},
        {"preview not an object", edited([](Json& o) { o["preview"] = "x"; }), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = WalkthroughActivity::parse(c.object);
        EXPECT_EQ(decoded.has_value(), c.decodes);
        // decode() expects success, so only records that parsed are sent through its round trip.
        if (decoded) decode(c.object);
    }
}

TEST(WalkthroughActivity, OptionalKeysAreDroppedWhenInvalid) {
    // With the optional keys absent, the order falls back to the sequence, 4, and the scope to
    // "activity". Texts are empty and the timestamp is 0.
    auto a = decode(record());
    EXPECT_EQ(a.order, 4);
    EXPECT_EQ(a.scope, "activity");
    EXPECT_EQ(a.detail, "");
    EXPECT_EQ(a.timestamp, 0);
    // The operands are optionals tested for presence, so a stored zero would also make this fail.
    EXPECT_FALSE(a.elapsed || a.exitCode || a.attempt || a.outputBytes || a.preview);

    // Every value here has a wrong type or is out of range, and each is dropped on its own without
    // failing the record. "Turn" is refused because scopes are matched with their case, and 1.5
    // because an exit code must be whole.
    a = decode(edited([](Json& o) {
        o["startedSequence"] = 0;
        o["elapsedMs"] = -1;
        o["timestamp"] = -1;
        o["detail"] = 5;
        o["metadata"] = {{"scope", "Turn"}, {"attempt", 0},     {"outputLines", -1},
                         {"exitCode", 1.5}, {"files", "a.txt"}, {"source", 3}};
    }));
    EXPECT_EQ(a.order, 4);
    EXPECT_FALSE(a.elapsed);
    EXPECT_EQ(a.timestamp, 0);
    EXPECT_EQ(a.detail, "");
    EXPECT_EQ(a.scope, "activity");
    EXPECT_FALSE(a.attempt);
    EXPECT_FALSE(a.outputLines);
    EXPECT_FALSE(a.exitCode);
    EXPECT_TRUE(a.files.empty());
    EXPECT_EQ(a.source, "");

    // One element that is not a string discards the entire list, including the valid "a.txt". An
    // unsafe path, by contrast, is only skipped, as the next test shows.
    a = decode(edited([](Json& o) { o["metadata"] = {{"files", {"a.txt", 3}}}; }));
    EXPECT_TRUE(a.files.empty()); // not an array of strings
}

// The limit of three counts accepted paths, not entries read. The three unsafe entries after
// "a.txt" are passed over, "c.txt" and "d.txt" fill the remaining places, and "e.txt" is left out
// although it is valid.
TEST(WalkthroughActivity, FilesKeepTheFirstThreeSafePaths) {
    const auto a = decode(edited([](Json& o) {
        o["metadata"]["files"] = {"a.txt", "/etc/passwd", "../x", "b//c",
                                  "c.txt", "d.txt",       "e.txt"};
    }));
    EXPECT_EQ(a.files, (std::vector<std::string>{"a.txt", "c.txt", "d.txt"}));
}

// Paths are judged component by component. ".." is refused only as a whole component, so "..a/b.."
// passes, and "." is allowed. Empty components are refused, which covers "b//c", the trailing
// slash in "a/" and the double slash of a URL. Up to 2048 bytes are accepted.
TEST(WalkthroughActivity, SafeRelativePath) {
    const struct {
        // The path is a std::string so that the case with an embedded NUL can give its length;
        // built from a plain literal it would end at the NUL. Several literals below are split
        // after a hex escape, because the escape would otherwise take the following "b" as another
        // hex digit.
        std::string path;
        bool safe;
    } cases[] = {
        {"src/main.cpp", true},
        {"./src/a.txt", true},
        {"a/./b", true},
        {"..a/b..", true},
        {"caf\xC3\xA9.txt", true},
        {std::string(2048, 'p'), true},
        {std::string(2049, 'p'), false},
        {"", false},
        {"/etc/passwd", false},
        {"../x", false},
        {"a/../b", false},
        {"a/..", false},
        {"b//c", false},
        {"a/", false},
        {"http://x/y", false},
        {"a\\b", false},
        {"a\tb", false},
        {"a\x7F"
         "b",
         false},
        {"a\xC2\x85"
         "b",
         false}, // NEL, Cc
        {"a\xE2\x80\xAE"
         "b",
         false}, // right-to-left override, Cf
        {"a\xE2\x80\x8B"
         "b",
         false}, // zero-width space, Cf
        {"a\xEF\xBB\xBF"
         "b",
         false}, // byte-order mark, Cf
        {std::string("a\0b", 3), false},
        {"a\xFF"
         "b",
         false}, // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(WalkthroughActivity::safeRelativePath(c.path), c.safe);
    }
}

// The limit counts bytes, including the ellipsis, which takes three bytes in UTF-8. A text over
// 1000 bytes therefore keeps at most 997 bytes of its own, and one of exactly 1000 is returned
// unchanged.
TEST(WalkthroughActivity, BoundedTextNeverSplitsAScalar) {
    EXPECT_EQ(WalkthroughActivity::boundedText("short", 10), "short");
    EXPECT_EQ(WalkthroughActivity::boundedText(std::string(1000, 'a'), 1000),
              std::string(1000, 'a'));
    EXPECT_EQ(WalkthroughActivity::boundedText(std::string(1001, 'a'), 1000),
              std::string(997, 'a') + "\u2026");
    // A four-byte emoji at bytes 995..998 straddles the 997-byte mark and is left out whole.
    const std::string emoji = "\U0001F600";
    const auto cut = WalkthroughActivity::boundedText(std::string(995, 'a') + emoji + "tail", 1000);
    EXPECT_EQ(cut, std::string(995, 'a') + "\u2026");
    // One that ends exactly at 997 is kept.
    const auto kept =
        WalkthroughActivity::boundedText(std::string(993, 'a') + emoji + "tail", 1000);
    EXPECT_EQ(kept, std::string(993, 'a') + emoji + "\u2026");
    // 993 letters, 4 bytes of emoji and 3 bytes of ellipsis make exactly 1000, so the bound is
    // reached but not passed.
    EXPECT_LE(kept.size(), 1000u);
}

// Overlong texts are shortened, not refused. The limits are 1000 bytes for the message, 2000 for
// the detail, 80 for phase, status, tool and operation, and 40 for the source. Each expected
// length is the limit minus the three bytes of the ellipsis, for example 81 letters become 77 plus
// the ellipsis.
TEST(WalkthroughActivity, TextsAreBoundedOnDecode) {
    const std::string twoByte = "\xC3\xA9"; // é
    // The two-byte letter occupies bytes 996 and 997, so it would end one byte past the 997 that
    // may be kept. It is dropped whole, which leaves 996 letters and a result of 999 bytes.
    std::string crossing = std::string(996, 'm') + twoByte + std::string(10, 'm');
    const auto a = decode(edited([&](Json& o) {
        o["message"] = std::string(1001, 'm');
        o["detail"] = std::string(2001, 'd');
        o["phase"] = std::string(81, 'p');
        // Exactly at the limit, so this text has to come back without an ellipsis.
        o["status"] = std::string(80, 's');
        o["metadata"] = {{"source", std::string(41, 'r')},
                         {"itemType", std::string(81, 't')},
                         {"operation", std::string(81, 'o')}};
    }));
    EXPECT_EQ(a.message, std::string(997, 'm') + "\u2026");
    EXPECT_EQ(a.detail, std::string(1997, 'd') + "\u2026");
    EXPECT_EQ(a.phase, std::string(77, 'p') + "\u2026");
    EXPECT_EQ(a.status, std::string(80, 's'));
    EXPECT_EQ(a.source, std::string(37, 'r') + "\u2026");
    EXPECT_EQ(a.tool, std::string(77, 't') + "\u2026");
    EXPECT_EQ(a.operation, std::string(77, 'o') + "\u2026");
    const auto b = decode(edited([&](Json& o) { o["message"] = crossing; }));
    EXPECT_EQ(b.message, std::string(996, 'm') + "\u2026");
}

// An oversized preview is dropped entirely, unlike the message and detail, which are cut. Diffs
// may have 4096 bytes, while code and message previews stop at 1200. An unknown kind, a kind in
// another case or a text that is not a string also loses the preview, but an empty text is kept.
TEST(WalkthroughActivity, PreviewLimits) {
    // The text is passed as Json so that a case can supply a number in place of a string.
    const auto withPreview = [](const char* kind, Json text) {
        return edited([&](Json& o) { o["preview"] = {{"kind", kind}, {"text", text}}; });
    };
    const struct {
        const char* name;
        Json object;
        bool kept;
    } cases[] = {
        {"diff of 4096", withPreview("diff", std::string(4096, 'x')), true},
        {"diff of 4097", withPreview("diff", std::string(4097, 'x')), false},
        {"code of 1200", withPreview("code", std::string(1200, 'x')), true},
        {"code of 1201", withPreview("code", std::string(1201, 'x')), false},
        {"message of 1201", withPreview("message", std::string(1201, 'x')), false},
        {"unknown kind", withPreview("image", "x"), false},
        {"kind in other case", withPreview("Diff", "x"), false},
        {"text missing", edited([](Json& o) {
             o["preview"] = {{"kind", "code"}};
         }),
         false},
        {"text not a string", withPreview("code", 3), false},
        {"each kind: draft", withPreview("draft", ""), true},
        {"each kind: command", withPreview("command", "ls"), true},
        {"each kind: output", withPreview("output", "ok"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // decode() also checks that the record itself stays valid when its preview is refused.
        const auto a = decode(c.object);
        EXPECT_EQ(a.preview.has_value(), c.kept);
        if (a.preview) {
            // None of these records has a `limited` key, and its absence must read as false.
            EXPECT_FALSE(a.preview->limited);
        }
    }
}

// The table fixes the precedence between rules that overlap. An assistant message stays a message
// even with a draft preview. A draft, known by its preview or by ":draft:" in its id, wins over a
// workspace check. A message preview from use_skill does not count as a message, so it falls
// through to draft or action.
TEST(WalkthroughActivity, KindRules) {
    const struct {
        const char* name;
        Shape shape;
        ActivityKind kind;
    } cases[] = {
        {"assistant message",
         {.tool = "assistant_message", .previewKind = "draft"},
         ActivityKind::message},
        {"message preview", {.previewKind = "message"}, ActivityKind::message},
        {"skill message preview",
         {.tool = "use_skill", .previewKind = "message"},
         ActivityKind::action},
        {"skill message preview, draft id",
         {.tool = "use_skill", .previewKind = "message", .id = "run:draft:1"},
         ActivityKind::draft},
        {"draft preview", {.tool = "workspace_check", .previewKind = "draft"}, ActivityKind::draft},
        {"draft id", {.tool = "workspace_check", .id = "call:draft:7"}, ActivityKind::draft},
        {"workspace check", {.tool = "workspace_check"}, ActivityKind::verification},
        {"workspace verification", {.tool = "workspace_verification"}, ActivityKind::verification},
        {"other", {.tool = "read_file"}, ActivityKind::action},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shaped(c.shape).kind(), c.kind);
    }
}

// Titles are the message with a few rewrites. The generic "Use env_execute_command" becomes "Run
// command", but another message for the same tool is left alone. In a draft that is no longer
// active each "Drafting ..." phrase is replaced, including a repeated one, while started and
// in_progress drafts keep it.
TEST(WalkthroughActivity, DisplayTitleRules) {
    const struct {
        const char* name;
        Shape shape;
        // A leading code in brackets is replaced by words and a separator. Known codes have their
        // own wording; an unknown one is turned into words, so tool_budget_spent reads "Tool
        // budget spent". Brackets holding capitals, slashes or dots are not codes, and a code with
        // no text after it is left as it is.
        const char* title;
    } cases[] = {
        {"env command",
         {.tool = "env_execute_command", .message = "Use env_execute_command"},
         "Run command"},
        {"env command other message",
         {.tool = "env_execute_command", .message = "Use it"},
         "Use it"},
        {"finished draft",
         {.status = "completed",
          .id = "a:draft:1",
          .message = "Drafting code; Drafting command; Drafting tool request; Drafting code"},
         "Code draft; Command draft; Tool request draft; Code draft"},
        {"active draft",
         {.status = "started", .id = "a:draft:1", .message = "Drafting code"},
         "Drafting code"},
        {"in progress draft",
         {.status = "in_progress", .previewKind = "draft", .message = "Drafting code"},
         "Drafting code"},
        {"not a draft", {.message = "Drafting code"}, "Drafting code"},
        {"a known code",
         {.status = "failed", .message = "[llm_auth_rejected_unsent] HTTP 401: Missing key."},
         "Credentials refused \u00B7 HTTP 401: Missing key."},
        {"another known code",
         {.status = "failed", .message = "[upstream_transient] HTTP 503: Busy."},
         "Provider temporarily unavailable \u00B7 HTTP 503: Busy."},
        {"an unknown code", {.message = "[tool_budget_spent] Stopped."}, "Tool budget spent \u00B7 Stopped."},
        {"brackets that are no code", {.message = "[Draft] x"}, "[Draft] x"},
        {"a path in brackets", {.message = "[src/a.cpp] x"}, "[src/a.cpp] x"},
        {"a code alone", {.message = "[upstream_transient]"}, "[upstream_transient]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shaped(c.shape).displayTitle(), c.title);
    }
}

// The tool is looked at before the preview kind: use_skill gives "Skill load result" with a
// message preview, a code preview or none. The excerpt suffix depends on the preview's `limited`
// flag and is added last, whatever the base title is. Output titles further depend on whether the
// status is still active.
TEST(WalkthroughActivity, PreviewTitleRules) {
    const struct {
        const char* name;
        Shape shape;
        const char* title;
    } cases[] = {
        {"draft", {.previewKind = "draft"}, "Provider draft · Execution recorded separately"},
        {"draft excerpt",
         {.previewKind = "draft", .previewLimited = true},
         "Provider draft · Execution recorded separately · Excerpt"},
        {"diff without counts", {.previewKind = "diff"}, "Live diff"},
        {"diff excerpt", {.previewKind = "diff", .previewLimited = true}, "Live diff · Excerpt"},
        {"skill with preview",
         {.tool = "use_skill", .previewKind = "message"},
         "Skill load result"},
        {"skill with excerpt",
         {.tool = "use_skill", .previewKind = "code", .previewLimited = true},
         "Skill load result · Excerpt"},
        {"skill without preview", {.tool = "use_skill"}, "Skill load result"},
        {"code", {.previewKind = "code"}, "Code sent to tool"},
        {"code excerpt",
         {.previewKind = "code", .previewLimited = true},
         "Code sent to tool · Excerpt"},
        {"command", {.previewKind = "command"}, "Command"},
        {"command excerpt",
         {.previewKind = "command", .previewLimited = true},
         "Command · Excerpt"},
        {"output active",
         {.status = "in_progress", .previewKind = "output"},
         "Command · Latest output"},
        {"output active excerpt",
         {.status = "started", .previewKind = "output", .previewLimited = true},
         "Command · Latest output · Excerpt"},
        {"output finished", {.previewKind = "output"}, "Command and captured output"},
        {"output finished excerpt",
         {.status = "failed", .previewKind = "output", .previewLimited = true},
         "Command and captured output · Excerpt"},
        {"message preview", {.previewKind = "message"}, "Agent update"},
        {"message preview excerpt",
         {.previewKind = "message", .previewLimited = true},
         "Agent update · Excerpt"},
        {"no preview", {}, "Agent update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shaped(c.shape).previewTitle(), c.title);
    }
    // Line counts cannot be expressed in a Shape, so these two records are built directly. A
    // removed count of 0 is still a count and gives "(+12 / -0)", placed before the excerpt
    // suffix.
    const auto diff = decode(edited([](Json& o) {
        o["preview"] = {{"kind", "diff"}, {"text", "+a"}, {"limited", true}};
        o["metadata"] = {{"linesAdded", 12}, {"linesRemoved", 0}};
    }));
    EXPECT_EQ(diff.previewTitle(), "Live diff (+12 / -0) · Excerpt");
    // With only one of the two counts present, neither is shown.
    const auto oneCount = decode(edited([](Json& o) {
        o["preview"] = {{"kind", "diff"}, {"text", "+a"}};
        o["metadata"] = {{"linesAdded", 12}};
    }));
    EXPECT_EQ(oneCount.previewTitle(), "Live diff");
}

// The phase decides first, and the tool or operation refines it. In the tool phase either the
// operation or a known tool name is enough, and command is tested before read: the read_file tool
// with a command operation still gives "Running a command". Phases are matched with their case, so
// "Thinking" ends in the fallback "Working".
TEST(WalkthroughActivity, StageRules) {
    const struct {
        const char* name;
        Shape shape;
        const char* stage;
    } cases[] = {
        {"connecting", {.phase = "connecting"}, "Connecting"},
        {"thinking", {.phase = "thinking"}, "Thinking"},
        {"planning with draft",
         {.phase = "planning", .previewKind = "draft"},
         "Drafting an action"},
        {"planning", {.phase = "planning", .previewKind = "code"}, "Planning"},
        {"writing repair", {.phase = "writing", .tool = "workspace_repair"}, "Fixing issues"},
        {"writing", {.phase = "writing"}, "Updating workspace"},
        {"verifying check",
         {.phase = "verifying", .tool = "workspace_check"},
         "Checking your changes"},
        {"verifying", {.phase = "verifying", .tool = "workspace_verification"}, "Checking results"},
        {"responding", {.phase = "responding"}, "Preparing response"},
        {"completed", {.phase = "completed"}, "Finishing"},
        {"failed", {.phase = "failed"}, "Reporting a problem"},
        {"cancelled", {.phase = "cancelled"}, "Stopping"},
        {"command operation", {.phase = "tool", .operation = "command"}, "Running a command"},
        {"run_command", {.phase = "tool", .tool = "run_command"}, "Running a command"},
        {"env_execute_command",
         {.phase = "tool", .tool = "env_execute_command"},
         "Running a command"},
        {"read operation", {.phase = "tool", .operation = "read"}, "Reading workspace"},
        {"view_file", {.phase = "tool", .tool = "view_file"}, "Reading workspace"},
        {"read_file", {.phase = "tool", .tool = "read_file"}, "Reading workspace"},
        {"list_dir", {.phase = "tool", .tool = "list_dir"}, "Reading workspace"},
        {"search operation", {.phase = "tool", .operation = "search"}, "Searching workspace"},
        {"grep_search", {.phase = "tool", .tool = "grep_search"}, "Searching workspace"},
        {"find_files_by_pattern",
         {.phase = "tool", .tool = "find_files_by_pattern"},
         "Searching workspace"},
        {"find_files", {.phase = "tool", .tool = "find_files"}, "Searching workspace"},
        {"command before read",
         {.phase = "tool", .tool = "read_file", .operation = "command"},
         "Running a command"},
        {"other", {.phase = "Thinking", .tool = "other"}, "Working"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shaped(c.shape).stage(), c.stage);
    }
}

// Cases are listed in order of precedence. Denied, failed and cancelled come before the kind, so a
// failed draft shows the problem symbol. The draft and message kinds come before the completed
// check mark, and completed in turn hides the phase symbol, as the writing case shows.
TEST(WalkthroughActivity, SymbolRules) {
    const struct {
        const char* name;
        Shape shape;
        const char* symbol;
    } cases[] = {
        {"denied", {.status = "denied", .previewKind = "draft"}, "hand.raised"},
        {"failed", {.status = "failed", .previewKind = "draft"}, "exclamationmark.circle"},
        {"cancelled", {.status = "cancelled"}, "exclamationmark.circle"},
        {"draft", {.status = "completed", .previewKind = "draft"}, "doc.text"},
        {"message", {.status = "completed", .tool = "assistant_message"}, "text.bubble"},
        {"completed", {.phase = "writing", .status = "completed"}, "checkmark.circle"},
        {"writing", {.phase = "writing", .status = "started"}, "pencil.line"},
        {"verifying", {.phase = "verifying", .status = "started"}, "checklist"},
        {"planning", {.phase = "planning", .status = "started"}, "list.bullet.clipboard"},
        {"connecting", {.phase = "connecting", .status = "started"}, "network"},
        {"responding", {.phase = "responding", .status = "started"}, "text.bubble"},
        {"run_command", {.phase = "tool", .status = "started", .tool = "run_command"}, "terminal"},
        {"env_execute_command",
         {.phase = "tool", .status = "started", .tool = "env_execute_command"},
         "terminal"},
        {"reading",
         {.phase = "tool", .status = "started", .operation = "read"},
         "doc.text.magnifyingglass"},
        {"otherwise", {.phase = "thinking", .status = "started"}, "magnifyingglass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shaped(c.shape).symbol(), c.symbol);
    }
}

// An active status in a run that is no longer live reads "No completion recorded", and this wins
// over the draft wording. Drafts use their own labels to make clear that nothing was executed.
// Unknown statuses are lowercased and then capitalised after spaces only, so "timed_out now"
// becomes "Timed_out Now" and "DENIED" becomes "Denied".
TEST(WalkthroughActivity, CaptionStatusLabels) {
    const struct {
        const char* name;
        Shape shape;
        bool live;
        const char* caption;
    } cases[] = {
        {"active, run over", {.status = "started"}, false, "No completion recorded"},
        {"draft active, run over",
         {.status = "in_progress", .id = "a:draft:1"},
         false,
         "No completion recorded"},
        {"draft completed",
         {.status = "completed", .id = "a:draft:1"},
         true,
         "Received · Not executed"},
        {"draft started", {.status = "started", .id = "a:draft:1"}, true, "Receiving"},
        {"draft in progress", {.status = "in_progress", .previewKind = "draft"}, true, "Receiving"},
        {"in progress", {.status = "in_progress"}, true, "In progress"},
        {"started", {.status = "started"}, true, "Started"},
        {"completed", {.status = "completed"}, false, "Completed"},
        {"other status", {.status = "timed_out now"}, true, "Timed_out Now"},
        {"upper-case status", {.status = "DENIED"}, true, "Denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shaped(c.shape).caption(c.live), c.caption);
    }
}

// Parts are added after the status label in a fixed order, which the last case covers in full. An
// attempt of 1 and a line count of 0 add nothing, but 0 bytes and exit code 0 are shown.
TEST(WalkthroughActivity, CaptionParts) {
    const struct {
        const char* name;
        Json metadata;
        // Keys outside metadata, such as elapsedMs and the preview, are merged into the top level
        // of the record.
        Json extra;
        bool live;
        // Elapsed time is rounded to tenths of a second: 260 ms gives 0.3s and 12 ms gives 0.0s.
        // Sizes use powers of 1000, so 1500 bytes are 1.5 KB and 2000000 are 2 MB. Quiet time is
        // cut to whole seconds, 5999 ms giving 5s, and appears only while the run is live.
        const char* caption;
    } cases[] = {
        {"attempt 1 shows nothing", {{"attempt", 1}}, Json::object(), true, "Started"},
        {"attempt 2", {{"attempt", 2}}, Json::object(), true, "Started · Attempt 2"},
        {"elapsed", Json::object(), {{"elapsedMs", 1500}}, true, "Started · 1.5s"},
        {"elapsed rounds", Json::object(), {{"elapsedMs", 12}}, true, "Started · 0.0s"},
        {"exit code", {{"exitCode", -1}}, Json::object(), true, "Started · Exit -1"},
        {"no bytes", {{"outputBytes", 0}}, Json::object(), true, "Started · 0 bytes received"},
        {"one byte", {{"outputBytes", 1}}, Json::object(), true, "Started · 1 byte received"},
        {"kilobytes", {{"outputBytes", 1500}}, Json::object(), true, "Started · 1.5 KB received"},
        {"lines 0 shows nothing", {{"outputLines", 0}}, Json::object(), true, "Started"},
        {"one line", {{"outputLines", 1}}, Json::object(), true, "Started · 1 line"},
        {"lines", {{"outputLines", 12}}, Json::object(), true, "Started · 12 lines"},
        {"quiet", {{"outputIdleMs", 5999}}, Json::object(), true, "Started · Quiet 5s"},
        {"not yet quiet", {{"outputIdleMs", 4999}}, Json::object(), true, "Started"},
        {"quiet run over",
         {{"outputIdleMs", 9000}},
         Json::object(),
         false,
         "No completion recorded"},
        {"preview",
         Json::object(),
         {{"preview", {{"kind", "code"}, {"text", "x"}}}},
         true,
         "Started · Preview"},
        {"draft preview",
         Json::object(),
         {{"preview", {{"kind", "draft"}, {"text", "x"}}}},
         true,
         "Receiving"},
        {"all parts in order",
         {{"attempt", 3},
          {"exitCode", 0},
          {"outputBytes", 2000000},
          {"outputLines", 2},
          {"outputIdleMs", 61000}},
         {{"elapsedMs", 260}, {"preview", {{"kind", "output"}, {"text", "x"}}}},
         true,
         "Started · Attempt 3 · 0.3s · Exit 0 · 2 MB received · 2 lines · Quiet 61s · Preview"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = decode(edited([&](Json& o) {
            o["status"] = "started";
            // This replaces the metadata as a whole, so a case without any gets an empty object
            // and shows only what `extra` adds.
            o["metadata"] = c.metadata;
            o.update(c.extra);
        }));
        EXPECT_EQ(a.caption(c.live), c.caption);
    }
}

// Switches LC_NUMERIC to a locale whose decimal separator is a comma, for the life of the
// object. When none is installed it compiles de_DE from the system's locale sources into a
// temporary folder (LOCPATH), so the case runs on a bare machine too.
class CommaDecimalLocale {
public:
    // Passing nullptr only queries the current locale. The name is copied into a string because
    // the returned buffer may be overwritten by the setlocale calls that follow.
    CommaDecimalLocale() : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
        if (tryInstalled()) return;
        // mkdtemp replaces the X characters in place, so it needs a writable array and not a
        // string literal.
        char pattern[] = "/tmp/app-locale-XXXXXX";
        // On this and the other early exits `name_` stays null, which tells the test that no
        // suitable locale is in effect.
        if (mkdtemp(pattern) == nullptr) return;
        folder_ = pattern;
        // The output folder is named de_DE.UTF-8 to match the first candidate in tryInstalled(),
        // since the locale is looked up by that name under LOCPATH.
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + folder_ + "/de_DE.UTF-8' >/dev/null 2>&1";
        // A failed command leaves the environment untouched, but `folder_` is already set, so the
        // destructor still removes the folder.
        if (std::system(command.c_str()) != 0) return;
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("LOCPATH")) oldLocPath_ = old;
        ::setenv("LOCPATH", folder_.c_str(), 1);
        // Recorded separately from `oldLocPath_`, because an empty optional alone could mean
        // either that LOCPATH was unset before or that it was not changed.
        setLocPath_ = true;
        // The second attempt can find the compiled locale now that LOCPATH points to its folder.
        // The result is not needed here, as success is visible through `name_`.
        tryInstalled();
    }
    // The locale is process-wide, so it is restored for the tests that run later in the same
    // process. LOCPATH is put back before the folder it points to is deleted, and it is unset
    // again if it had no value before.
    ~CommaDecimalLocale() {
        std::setlocale(LC_NUMERIC, previous_.c_str());
        if (setLocPath_) {
            if (oldLocPath_)
                ::setenv("LOCPATH", oldLocPath_->c_str(), 1);
            else
                ::unsetenv("LOCPATH");
        }
        // The folder is empty when an installed locale was found, and nothing was created that
        // would need removing.
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    // Returns the locale in effect, or null when none with a decimal comma could be set.
    const char* name() const { return name_; }

private:
    // Tries the candidates in order and keeps the first that loads. The separator is checked after
    // switching, because localeconv describes the current locale and a name that loads does not
    // prove that its separator is a comma.
    bool tryInstalled() {
        for (const auto* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                      "nl_NL.UTF-8", "ru_RU.UTF-8", "de_DE", "fr_FR"}) {
            if (std::setlocale(LC_NUMERIC, candidate) != nullptr &&
                std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                name_ = candidate;
                return true;
            }
        }
        // A candidate may have loaded and then failed the separator check, so the earlier locale
        // is put back before reporting failure.
        std::setlocale(LC_NUMERIC, previous_.c_str());
        return false;
    }

    std::string previous_;
    std::string folder_;
    // Empty when LOCPATH was unset, which differs from a LOCPATH set to an empty string.
    std::optional<std::string> oldLocPath_;
    bool setLocPath_ = false;
    // Points to one of the string literals in tryInstalled(), so it stays valid without being
    // owned.
    const char* name_ = nullptr;
};

// The record is decoded before the locale changes, so the caption is the only code under test that
// runs with the comma in effect.
TEST(WalkthroughActivity, CaptionIgnoresACommaDecimalLocale) {
    const auto a = decode(edited([](Json& o) {
        o["elapsedMs"] = 1500;
        o["metadata"] = {{"outputBytes", 1500}};
    }));
    CommaDecimalLocale locale;
    // The skip returns from the test body, and the destructor of `locale` still runs.
    if (locale.name() == nullptr) GTEST_SKIP() << "no locale with a decimal comma is available";
    char printed[16];
    // This proves that C formatting really prints a comma now. Without it the caption check could
    // pass simply because the switch had no effect.
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    ASSERT_STREQ(printed, "1,5") << "the locale is not in effect";
    EXPECT_EQ(a.caption(true), "Completed · 1.5s · 1.5 KB received") << locale.name();
}

// The status is looked at first: a finished activity shows its detail, or a fallback sentence for
// its status, whatever the three flags say. An active one gets a prefix when the run is over, the
// connection is lost or the run is paused, and only without such a prefix can quiet time appear.
TEST(WalkthroughActivity, PresentedDetail) {
    const struct {
        const char* name;
        const char* status;
        const char* detail;
        // Held as Json so that nullptr can mean that the record has no idle time, as opposed to an
        // idle time of zero.
        Json idle;
        bool live, connected, paused;
        // The quiet line starts at 10000 ms, so 9999 adds nothing, and it is cut to whole seconds:
        // 12500 ms gives 12s. It replaces an empty detail and is otherwise appended to it. A
        // detail that already mentions "quiet" or "no new output", in either case, is left alone
        // to avoid saying it twice.
        const char* text;
    } cases[] = {
        {"empty detail", "completed", "", nullptr, true, true, false,
         "No additional detail was recorded."},
        {"detail", "completed", "Read 3 files.", nullptr, false, false, true, "Read 3 files."},
        {"denied, empty detail", "denied", "", nullptr, false, true, false,
         "Denied in review; it did not run."},
        {"cancelled, empty detail", "cancelled", "", nullptr, false, true, false,
         "Stopped before it finished."},
        {"denied with its reason", "denied", "Not allowed here.", nullptr, false, true, false,
         "Not allowed here."},
        {"active, run over", "started", "", nullptr, false, true, false,
         "No completion recorded. Last update: No additional detail was recorded."},
        {"active, disconnected", "in_progress", "Working.", nullptr, true, false, false,
         "Connection lost. Last update: Working."},
        {"active, paused", "started", "Working.", nullptr, true, true, true,
         "Paused for review. Last update: Working."},
        {"active, live", "started", "Working.", 9999, true, true, false, "Working."},
        {"quiet, empty detail", "started", "", 12500, true, true, false,
         "No new command output for 12s."},
        {"quiet, detail", "started", "Building.", 10000, true, true, false,
         "Building. · No new command output for 10s."},
        {"quiet, detail already says so", "started", "Still QUIET here.", 20000, true, true, false,
         "Still QUIET here."},
        {"quiet, detail says no new output", "started", "No New Output yet", 20000, true, true,
         false, "No New Output yet"},
        {"quiet, paused", "started", "", 20000, true, true, true,
         "Paused for review. Last update: No additional detail was recorded."},
        {"quiet, run over", "started", "Building.", 20000, false, true, false,
         "No completion recorded. Last update: Building."},
        {"quiet, finished", "completed", "Built.", 20000, true, true, false, "Built."},
    };
    // Beside captured output no line says nothing was recorded.
    const struct {
        const char* status;
        bool live, connected, paused;
        // With an empty detail the "Last update:" part disappears as well, leaving just the reason
        // for the interruption, or an empty text when there is none.
        const char* text;
    } withOutput[] = {
        {"completed", true, true, false, ""},
        {"started", false, true, false, "No completion recorded."},
        {"started", true, false, false, "Connection lost."},
        {"started", true, true, true, "Paused for review."},
        {"started", true, true, false, ""},
    };
    for (const auto& c : withOutput) {
        const auto a = decode(edited([&](Json& o) {
            o["status"] = c.status;
            o["detail"] = "";
            // Only the presence of captured output separates these cases from the empty-detail
            // ones above, where the same flags produce the "No additional detail" sentence.
            o["preview"] = {{"kind", "output"}, {"text", "$ ls\nREADME.md\n"}, {"limited", false}};
        }));
        EXPECT_EQ(a.presentedDetail(c.live, c.connected, c.paused), c.text) << c.status;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = decode(edited([&](Json& o) {
            o["status"] = c.status;
            o["detail"] = c.detail;
            // Without an idle time no metadata is written, so those cases also cover records that
            // lack the key.
            if (!c.idle.is_null()) o["metadata"] = {{"outputIdleMs", c.idle}};
        }));
        EXPECT_EQ(a.presentedDetail(c.live, c.connected, c.paused), c.text);
    }
}

} // namespace
