// ctest-labels: s07 s03
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/json/value.hpp"
#include "plumbing/json_repair.hpp"

namespace {

using dz::plumbing::accumulate_streaming_tool_name;
using dz::plumbing::compute_streaming_arguments_delta;
using dz::plumbing::extract_json_roots;
using dz::plumbing::merge_streaming_arguments;
using dz::plumbing::normalize_completed_tool_call_arguments;

// Pins how streamed tool names and arguments are joined, how a text holding several JSON values is
// split, and how finished arguments are reduced to one object or an error. The first part is
// table-driven: a struct row holds inputs and expected results, a TEST_P body runs one row, and
// the suite below it lists the rows. The plain tests at the end cover the diff preview of an edit
// still being streamed and the reading of a string value from JSON that is cut short. The joining
// functions keep no state of their own here: the caller hands in what was collected so far with
// each new piece.
std::vector<std::string> compact_roots(const dz::plumbing::JsonRoots& split) {
    std::vector<std::string> out;
    for (const auto& root : split.roots) out.push_back(dz::plumbing::json::to_compact(root));
    return out;
}

// One input with the split it must give. The roots are compared in compact form, so expected texts
// must have no spacing and keep their keys in byte order; rest is compared as it is.
struct RootsCase {
    const char* text;
    std::vector<std::string> roots;
    std::string rest;
};

class JsonRootsSplit : public ::testing::TestWithParam<RootsCase> {};

TEST_P(JsonRootsSplit, GivesRootsAndRest) {
    const auto& c = GetParam();
    auto split = extract_json_roots(c.text);
    EXPECT_EQ(compact_roots(split), c.roots);
    EXPECT_EQ(split.rest, c.rest);
}

// Text around the roots is gathered into rest: "Here you go: " and " done" join with a single
// space, and white space alone leaves nothing. A segment that fails to parse, or is cut before it
// closes, goes to rest as written. Braces inside strings do not count, even after an escaped
// quote.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRootsSplit,
    ::testing::Values(
        RootsCase{"{\"a\":1}\n{\"b\":2}", {"{\"a\":1}", "{\"b\":2}"}, ""},
        RootsCase{" \t{\"a\":1} \r\n [1,2] \f", {"{\"a\":1}", "[1,2]"}, ""},
        RootsCase{"Here you go: {\"a\":1} done", {"{\"a\":1}"}, "Here you go: done"},
        RootsCase{"{not json} {\"a\":1}", {"{\"a\":1}"}, "{not json}"},
        RootsCase{"{\"a\":1} {\"b\":\"cut", {"{\"a\":1}"}, "{\"b\":\"cut"},
        RootsCase{"{\"s\":\"}{\"}", {"{\"s\":\"}{\"}"}, ""},
        RootsCase{"{\"s\":\"a\\\"}\"}", {"{\"s\":\"a\\\"}\"}"}, ""},
        // Bracket kinds are not paired: the mixed segment closes at depth zero and fails.
        RootsCase{"{\"a\":[1}]", {}, "{\"a\":[1}]"},
        RootsCase{"", {}, ""},
        RootsCase{"just prose", {}, "just prose"}));

// On success expected holds the normalised arguments; on failure it holds the whole error message,
// so a change of wording breaks these rows.
struct NormaliseCase {
    const char* arguments;
    const char* expected;  // normalised text, or the error text when `fails`
    bool fails;
};

class ToolArgumentNormaliser : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(ToolArgumentNormaliser, NormalisesOrNamesTheSource) {
    const auto& c = GetParam();
    auto result = normalize_completed_tool_call_arguments(c.arguments, "openai");
    if (c.fails) {
        // Streams the value that was returned by mistake, and the assertion stops the body before
        // error() is read from a result that has none.
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error().message, c.expected);
    } else {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, c.expected);
    }
}

// Empty or blank arguments count as an empty object, and blank includes Unicode spaces. Repeats
// are compared as values, so spacing and key order do not matter. The number in the conflict
// message counts all roots, not the distinct ones: two equal objects and a third that differs give
// 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolArgumentNormaliser,
    ::testing::Values(
        NormaliseCase{"", "{}", false},
        NormaliseCase{" \n\t ", "{}", false},
        NormaliseCase{"\xC2\xA0\xE3\x80\x80", "{}", false},  // no-break space, ideographic space
        // One object comes back trimmed but otherwise exactly as written.
        NormaliseCase{"  {\"b\": 1,  \"a\": 2}\n", "{\"b\": 1,  \"a\": 2}", false},
        NormaliseCase{"\xC2\xA0{\"a\":1}\xE2\x80\xA8", "{\"a\":1}", false},
        NormaliseCase{"[1,2]", "openai returned non-object tool arguments", true},
        NormaliseCase{"\"text\"", "openai returned non-object tool arguments", true},
        NormaliseCase{"42", "openai returned non-object tool arguments", true},
        NormaliseCase{"null", "openai returned non-object tool arguments", true},
        NormaliseCase{"{\"a\":", "openai returned invalid tool arguments", true},
        NormaliseCase{"path=src/main.rs", "openai returned invalid tool arguments", true},
        NormaliseCase{"{\"a\":1} and more", "openai returned invalid tool arguments", true},
        NormaliseCase{"{\"a\":1}{\"a\":", "openai returned invalid tool arguments", true},
        // The same object several times becomes that object once, written compactly.
        NormaliseCase{"{\"a\": 1}{\"a\":1}", "{\"a\":1}", false},
        NormaliseCase{"{\"b\":1,\"a\":[true]}\n{\"a\":[true], \"b\":1}\n{\"b\":1,\"a\":[true]}",
                      "{\"a\":[true],\"b\":1}", false},
        NormaliseCase{"{\"a\":1}{\"a\":2}", "openai returned 2 conflicting concatenated JSON payloads", true},
        NormaliseCase{"{\"a\":1}{\"a\":1}{\"a\":3}", "openai returned 3 conflicting concatenated JSON payloads",
                      true},
        // Equal roots that are not objects are still a conflict, not a collapse.
        NormaliseCase{"[1][1]", "openai returned 2 conflicting concatenated JSON payloads", true}));

TEST(ToolArgumentNormaliserSource, ErrorTextsStartWithTheGivenSource) {
    auto result = normalize_completed_tool_call_arguments("[]", "anthropic");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "anthropic returned non-object tool arguments");
}

// The collected name, the next fragment and the name expected after joining them.
struct NameCase {
    const char* collected;
    const char* fragment;
    const char* expected;
};

class StreamingToolName : public ::testing::TestWithParam<NameCase> {};

TEST_P(StreamingToolName, MergesFragment) {
    const auto& c = GetParam();
    EXPECT_EQ(accumulate_streaming_tool_name(c.collected, c.fragment), c.expected);
}

// A fragment that begins with the collected name replaces it; any other is appended. So "read"
// then "read_file" gives "read_file", while "read_file" then "file" gives "read_filefile", because
// being a suffix is not enough to count as a repeat.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingToolName,
    ::testing::Values(NameCase{"read", "", "read"},             // empty fragment changes nothing
                      NameCase{"", "read", "read"},             // first fragment
                      NameCase{"read", "read", "read"},         // the whole name resent
                      NameCase{"read", "read_file", "read_file"},  // cumulative fragments
                      NameCase{"read", "_file", "read_file"},   // delta fragments
                      NameCase{"read_file", "file", "read_filefile"}));  // shorter, not equal: appended

TEST(StreamingToolNameSequence, CumulativeAndDeltaProvidersEndAlike) {
    std::string cumulative;
    for (const char* piece : {"wr", "write", "write_fi", "write_file"}) {
        // The result must be stored back each time, since the next piece is judged against the
        // whole name so far.
        cumulative = accumulate_streaming_tool_name(cumulative, piece);
    }
    std::string deltas;
    for (const char* piece : {"wr", "ite", "_fi", "le"}) deltas = accumulate_streaming_tool_name(deltas, piece);
    EXPECT_EQ(cumulative, "write_file");
    EXPECT_EQ(deltas, "write_file");
}

// The text before the chunk, the chunk, the part of it that is new, and the full text afterwards.
struct ArgumentsCase {
    const char* accumulated;
    const char* chunk;
    const char* delta;
    const char* merged;
};

class StreamingArguments : public ::testing::TestWithParam<ArgumentsCase> {};

// Runs each row through both forms of the merge, the one that returns the new text and the one
// that changes its argument, so the two cannot drift apart.
TEST_P(StreamingArguments, GivesDeltaAndMergedText) {
    const auto& c = GetParam();
    auto result = compute_streaming_arguments_delta(c.accumulated, c.chunk);
    EXPECT_EQ(result.delta, c.delta);
    EXPECT_EQ(result.accumulated, c.merged);

    // The in-place form follows the same rules.
    std::string in_place = c.accumulated;
    // Returns only the delta and updates its first argument, which is why the row's text was
    // copied into a string first.
    EXPECT_EQ(merge_streaming_arguments(in_place, c.chunk), c.delta);
    EXPECT_EQ(in_place, c.merged);
}

// Usually the old text plus the delta equals the merged text. The empty-object placeholder is the
// exception: it is dropped, so joining the deltas alone would leave a stray {} in front. Two
// different finished objects are kept side by side here, and the normaliser above reports such a
// text as a conflict.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingArguments,
    ::testing::Values(
        ArgumentsCase{"{\"a\":", "", "", "{\"a\":"},
        ArgumentsCase{"{\"a\":1}", "{\"a\":1}", "", "{\"a\":1}"},
        ArgumentsCase{"", "{\"a\"", "{\"a\"", "{\"a\""},
        // A provider that opened with an empty object and then sends the real one.
        ArgumentsCase{" {} ", "\n{\"a\":1}", "\n{\"a\":1}", "\n{\"a\":1}"},
        // Cumulative provider: only the new tail is a delta.
        ArgumentsCase{"{\"a\":", "{\"a\":1}", "1}", "{\"a\":1}"},
        // Delta provider.
        ArgumentsCase{"{\"a\":", "1}", "1}", "{\"a\":1}"},
        // The finished object repeated, whatever its spacing, adds nothing.
        ArgumentsCase{"{\"a\":1,\"b\":[2]}  ", " { \"b\": [2], \"a\": 1 }", "", "{\"a\":1,\"b\":[2]}  "},
        // A different finished object is appended like any delta.
        ArgumentsCase{"{\"a\":1}", "{\"a\":2}", "{\"a\":2}", "{\"a\":1}{\"a\":2}"},
        // The placeholder is replaced only by an object.
        ArgumentsCase{"{}", "[1]", "[1]", "{}[1]"}));

} // namespace

namespace {

TEST(LiveEditPreview, EditsGiveADiffOfTheirFirstLines) {
    using dz::plumbing::synthesize_streaming_tool_diff;
    EXPECT_EQ(synthesize_streaming_tool_diff("read_file", R"({"path":"a","content":"x"})"), std::nullopt);
    // A path alone gives nothing to show; the preview waits until some edit text has arrived.
    EXPECT_EQ(synthesize_streaming_tool_diff("write_file", R"({"path":"a.txt")"), std::nullopt);

    // In a raw string \n is a backslash and an n, as it would stand in streamed JSON, and decoding
    // it makes two lines. The text stops inside old_string, so there are removed lines but no
    // added ones. The mixed-case tool name still qualifies.
    auto cut = synthesize_streaming_tool_diff("Edit_File", R"({"path":"a.txt","old_string":"one\ntw)");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->path, "a.txt");
    EXPECT_EQ(cut->diff, "--- a/a.txt\n+++ b/a.txt\n@@ live streaming edit @@\n-one\n-tw");

    // A streamed patch is passed on as it is. Its headers name x, yet path stays empty because no
    // path key was given.
    auto diff = synthesize_streaming_tool_diff("APPLY_PATCH", R"({"patch":"--- a/x\n+++ b/x"})");
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->path, std::nullopt);
    EXPECT_EQ(diff->diff, "--- a/x\n+++ b/x");

    std::string old_lines, new_lines;
    for (int i = 0; i < 30; ++i) {
        // Written as JSON escapes, so the decoded old text has CR LF line ends and the new text
        // plain line feeds. Thirty lines on each side go past the 24 that a preview shows.
        old_lines += "o" + std::to_string(i) + "\\r\\n";
        new_lines += "n" + std::to_string(i) + "\\n";
    }
    auto long_edit = synthesize_streaming_tool_diff(
        "replace_in_file", "{\"target\":\"" + old_lines + "\",\"replacement\":\"" + new_lines + "\"}");
    ASSERT_TRUE(long_edit);
    const std::string& text = long_edit->diff;
    EXPECT_TRUE(text.starts_with("--- a/workspace_edit\n+++ b/workspace_edit\n@@ live streaming edit @@\n-o0\n"));
    // Three header lines and 48 edit lines make 51 lines. The last has no line feed after it,
    // which leaves 50.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 24 + 24);
    // The old side is cut after its 24th line, o23, and the first new line follows directly with
    // no mark for what was left out.
    EXPECT_NE(text.find("\n-o23\n+n0\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n+n23"));
    EXPECT_EQ(text.find('\r'), std::string::npos);

    EXPECT_EQ(synthesize_streaming_tool_diff("write_file", R"({"content":""})"), std::nullopt);
}

TEST(PartialStringValue, FirstKeyWithAValueAndEscapes) {
    using dz::plumbing::partial_json_string_value;
    // The object is left open but the string is complete. A backslash before a character with no
    // special meaning, such as q, is dropped and the character kept.
    EXPECT_EQ(partial_json_string_value(R"({"a": "x\"y\/z\\\q")", {"a"}), "x\"y/z\\q");
    // The first key holds a number, not a string, so the search moves on to the next key.
    EXPECT_EQ(partial_json_string_value(R"({"a":1,"b":"v"})", {"a", "b"}), "v");
    // A string just opened with nothing in it yet counts as no value, while the next two rows,
    // where the quote is closed, give an empty string.
    EXPECT_EQ(partial_json_string_value(R"({"a":")", {"a", "b"}), std::nullopt);
    EXPECT_EQ(partial_json_string_value(R"({"a":"",)", {"a", "b"}), "");
    EXPECT_EQ(partial_json_string_value(R"({"a":""})", {"a", "b"}), "");
    // A lone backslash at the cut is left out, since the character it escapes has not arrived.
    EXPECT_EQ(partial_json_string_value(R"({"a":"ab\)", {"a"}), "ab");
    EXPECT_EQ(partial_json_string_value(R"({"a":"\u0041"})", {"a"}), "u0041");
    // The last argument limits the lines: reading stops after the second line feed, and that line
    // feed is kept.
    EXPECT_EQ(partial_json_string_value(R"({"x":"1\n2\n3\n4"})", {"x"}, 2), "1\n2\n");
}

} // namespace
