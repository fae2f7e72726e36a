// ctest-labels: s05
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/tool_parser.hpp"
#include "plumbing/json/value.hpp"

namespace {

using dz::domain::ToolCallArgParser;
using dz::domain::types::ToolParamKind;
using dz::domain::types::ToolParamSpec;
using nlohmann::json;

// The text must be valid JSON, because the result is dereferenced without a check. This holds for
// the expected values in the tables below too.
json parse(std::string_view text) { return *dz::plumbing::json::parse_value(text); }

// The JSON type, with signed and unsigned integers as one.
int value_class(const json& v) {
    // JSON equality treats 3 and 3.0 as equal, so the coercion tests compare this class as well.
    // 100 lies outside the values of the library's type enumeration and cannot collide with the
    // cast below.
    if (v.is_number_integer()) return 100;
    return static_cast<int>(v.type());
}

// ---------------------------------------------------------------- raw text

struct RawCase {
    const char* text;
    // Parsed before the comparison, so spacing and key order do not matter.
    const char* arguments;  // compact JSON
    // This is no success flag: "[1, 2]" gives an error key with true, and two different payloads
    // give an error key with false.
    bool repaired;
};

// What arguments that are no JSON object come to: one key that validation reports instead of
// the missing parameters.
constexpr const char* kNotJson = R"({"__toolArgumentInvalidJson":"Tool arguments are not valid JSON"})";

class ToolArgsRawText : public ::testing::TestWithParam<RawCase> {};

// Failures of the parser arrive as reserved keys inside the map, not as exceptions or a separate
// status, so one map comparison covers both good and bad input.
TEST_P(ToolArgsRawText, GivesMapAndRepairFlag) {
    const auto& c = GetParam();
    const auto parsed = ToolCallArgParser::parse_raw_arguments(c.text);
    EXPECT_EQ(parsed.arguments, parse(c.arguments)) << c.text;
    EXPECT_EQ(parsed.repaired, c.repaired) << c.text;
}

// Blank text, null and undefined mean no arguments and are not repairs, nor is trimming Unicode
// spaces. Equal payloads in a row collapse into one and set the flag. With a differing one among
// them nothing is picked, and the message counts all payloads: a, a, b gives 3. Code fences,
// surrounding prose, single quotes, True, a trailing comma and an unclosed string are repaired.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolArgsRawText,
    ::testing::Values(RawCase{"", "{}", false}, RawCase{" \t\n ", "{}", false}, RawCase{"{}", "{}", false},
                      RawCase{"null", "{}", false}, RawCase{"undefined", "{}", false},
                      // Only the lower-case words are special.
                      RawCase{"NULL", kNotJson, true}, RawCase{"[1, 2]", kNotJson, true},
                      RawCase{R"("text")", kNotJson, true},
                      RawCase{R"({"a": 1})", R"({"a":1})", false},
                      RawCase{"\u00a0{\"a\": 1}\u3000", R"({"a":1})", false},
                      RawCase{R"({"a": 1} {"a": 1})", R"({"a":1})", true},
                      RawCase{R"({"a": 1} {"b": 2})",
                              R"({"__toolArgumentConcatenationError":"Tool arguments contain 2 distinct concatenated JSON payloads."})",
                              false},
                      RawCase{R"({"a":1}{"a":1}{"b":2})",
                              R"({"__toolArgumentConcatenationError":"Tool arguments contain 3 distinct concatenated JSON payloads."})",
                              false},
                      RawCase{R"({"a": 1} done)", R"({"a":1})", true},
                      RawCase{R"(Here you go: {"a": 1} hope it helps)", R"({"a":1})", true},
                      RawCase{"```json\n{\"a\": 1}\n```", R"({"a":1})", true},
                      RawCase{"Sure:\n```\n{\"a\": 1}\n```\nthanks", R"({"a":1})", true},
                      RawCase{R"({'path': 'a.txt', 'force': True,})", R"({"force":true,"path":"a.txt"})", true},
                      RawCase{R"({"path": "a.txt", "content": "unfinished)", R"({"content":"unfinished","path":"a.txt"})",
                              true},
                      RawCase{"no json at all", kNotJson, true}));

// ---------------------------------------------------------------- aliases and near names

constexpr std::array kPathParams = {ToolParamSpec{"path", "Target file path", ToolParamKind::String, true}};

// The value is copied and not moved, so the map holds both keys afterwards. The leftover file_path
// does no harm later, as validation does not report undeclared keys.
TEST(ToolArgsAliases, CopiesAliasValueAndKeepsTheAlias) {
    const auto out = ToolCallArgParser::normalize_aliases(parse(R"({"file_path": "a"})"), kPathParams);
    EXPECT_EQ(out, parse(R"({"file_path": "a", "path": "a"})"));
}

// The JSON object keeps its keys sorted, with "file" before "filePath". Taking the first matching
// key would give "a"; the result "b" shows that the alias list decides.
TEST(ToolArgsAliases, FollowsAliasOrderNotKeyOrder) {
    const auto out = ToolCallArgParser::normalize_aliases(parse(R"({"file": "a", "filePath": "b"})"), kPathParams);
    EXPECT_EQ(out["path"], "b");
}

// An alias fills a gap only; when both are sent, the declared name wins whatever the alias holds.
TEST(ToolArgsAliases, NeverOverwritesTheCanonicalKey) {
    const auto out = ToolCallArgParser::normalize_aliases(parse(R"({"path": "x", "file_path": "y"})"), kPathParams);
    EXPECT_EQ(out["path"], "x");
}

// Nothing is invented for the required path here. Reporting it as missing is left to
// coerce_and_validate.
TEST(ToolArgsAliases, EmptyMapStaysEmpty) {
    EXPECT_EQ(ToolCallArgParser::normalize_aliases(json::object(), kPathParams), json::object());
}

struct NearCase {
    const char* param;
    const char* key;
    // Whether the declared name is present in the map afterwards.
    bool filled;
};

class ToolArgsNearNames : public ::testing::TestWithParam<NearCase> {};

TEST_P(ToolArgsNearNames, FillsOnlyCloseEnoughKeys) {
    const auto& c = GetParam();
    // With a single declared parameter, no other name can claim the key, so the outcome depends on
    // the two spellings alone.
    const std::array params = {ToolParamSpec{c.param, "d", ToolParamKind::String, true}};
    json args = json::object();
    args[c.key] = "v";
    const auto out = ToolCallArgParser::normalize_aliases(args, params);
    EXPECT_EQ(out.contains(c.param), c.filled) << c.param << " from " << c.key;
    // The sent key stays whether or not it was taken, as with the aliases.
    EXPECT_TRUE(out.contains(c.key));
}

// The tolerance grows with length, and the shorter name limits it: "query" against the 4-byte
// "qury" is refused although one letter is missing. Case is folded before the comparison, so
// "maxDepth" and "maxdepht" differ just in the order of the last two letters, which is close
// enough at 8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolArgsNearNames,
    ::testing::Values(NearCase{"replacement", "replacment", true},   // 11 and 10 bytes, distance 1
                      NearCase{"replacement", "replcment", true},    // distance 2 still counts at 8+
                      NearCase{"replacement", "rplcment", false},    // distance 3
                      NearCase{"query", "quuery", true},             // 5 and 6 bytes, distance 1
                      NearCase{"query", "qury", false},              // 4 bytes: equality only
                      NearCase{"path", "pat", false},                // shorter than 5
                      // An ASCII-case variant of the declared name itself is never taken.
                      NearCase{"timeoutMs", "TIMEOUTMS", false},
                      // Full Unicode lower-casing makes these equal.
                      NearCase{"ÄRGER", "ärger", true},
                      NearCase{"maxDepth", "maxdepht", true}));

// Both parameters stay unfilled: a key that differs from "path" in case alone does not fill "path"
// either, as with TIMEOUTMS above.
TEST(ToolArgsNearNames, KeyNamingAnotherDeclaredParameterIsNeverTaken) {
    // "Path" is another spelling of the declared "path", so it does not fill "paths".
    const std::array params = {ToolParamSpec{"path", "p", ToolParamKind::String, false},
                               ToolParamSpec{"paths", "p", ToolParamKind::Array, false}};
    const auto out = ToolCallArgParser::normalize_aliases(parse(R"({"Path": "a"})"), params);
    EXPECT_FALSE(out.contains("path"));
    EXPECT_FALSE(out.contains("paths"));
}

// ---------------------------------------------------------------- coercion

struct CoerceCase {
    // The declared kind decides the conversion; the same sent value can pass for one kind and fail
    // for another, such as the text "3.0", which is no integer.
    ToolParamKind kind;
    const char* value;     // JSON text of the value sent
    // In the failing rows this equals the value sent: a refused value stays in the map as it was.
    const char* expected;  // JSON text of the value afterwards
    const char* error;     // empty when valid; "{}" stands for the parameter name
};

class ToolArgsCoercion : public ::testing::TestWithParam<CoerceCase> {};

// Calls coerce_and_validate directly, so neither text repair nor alias matching takes part.
TEST_P(ToolArgsCoercion, ConvertsOrReports) {
    const auto& c = GetParam();
    // Declared optional, so the errors seen here come from the conversion and not from the check
    // for missing parameters.
    const std::array params = {ToolParamSpec{"p", "desc", c.kind, false}};
    json args = json::object();
    args["p"] = parse(c.value);
    const auto out = ToolCallArgParser::coerce_and_validate(args, params);
    EXPECT_EQ(out.arguments["p"], parse(c.expected)) << c.value;
    // Puts the parameter name in place of the first "{}"; the rows can then show the message as a
    // pattern. An empty pattern stays empty and selects the valid branch below.
    const std::string expected_error = [&] {
        std::string text = c.error;
        if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, "p");
        return text;
    }();
    if (expected_error.empty()) {
        EXPECT_TRUE(out.valid) << c.value << ": " << (out.errors.empty() ? "" : out.errors.front());
    } else {
        // Exactly one error is expected, and front() on an empty vector would be undefined, so the
        // test stops here if the count is wrong.
        ASSERT_EQ(out.errors.size(), 1u) << c.value;
        EXPECT_EQ(out.errors.front(), expected_error);
        EXPECT_FALSE(out.valid);
    }
    // Kind and number representation matter, not only the value: 3.0 is no integer.
    EXPECT_EQ(value_class(out.arguments["p"]), value_class(parse(c.expected))) << c.value;
}

// Text is trimmed and then read. A percent sign divides by 100, so "12.5 %" becomes 0.125, and
// "1e3" becomes the floating-point 1000.0, not an integer. Infinity, NaN and a value too large for
// a double, such as 1e999, get the "finite number" message, other unreadable text the plain one.
// Messages about text quote it untrimmed; a value that is not text, such as true, is not quoted.
INSTANTIATE_TEST_SUITE_P(
    Number, ToolArgsCoercion,
    ::testing::Values(CoerceCase{ToolParamKind::Number, R"(" 42 ")", "42", ""},
                      CoerceCase{ToolParamKind::Number, R"("2.5")", "2.5", ""},
                      CoerceCase{ToolParamKind::Number, R"("1e3")", "1000.0", ""},
                      CoerceCase{ToolParamKind::Number, R"(".5")", "0.5", ""},
                      CoerceCase{ToolParamKind::Number, R"("50%")", "0.5", ""},
                      CoerceCase{ToolParamKind::Number, R"("12.5 %")", "0.125", ""},
                      CoerceCase{ToolParamKind::Number, "3.25", "3.25", ""},
                      CoerceCase{ToolParamKind::Number, "7", "7", ""},
                      CoerceCase{ToolParamKind::Number, R"("inf")", R"("inf")",
                                 "Parameter '{}' expected finite number, got 'inf'"},
                      CoerceCase{ToolParamKind::Number, R"(" NaN ")", R"(" NaN ")",
                                 "Parameter '{}' expected finite number, got ' NaN '"},
                      CoerceCase{ToolParamKind::Number, R"("1e999")", R"("1e999")",
                                 "Parameter '{}' expected finite number, got '1e999'"},
                      CoerceCase{ToolParamKind::Number, R"("0x10")", R"("0x10")",
                                 "Parameter '{}' expected number, got '0x10'"},
                      CoerceCase{ToolParamKind::Number, R"("ten")", R"("ten")",
                                 "Parameter '{}' expected number, got 'ten'"},
                      CoerceCase{ToolParamKind::Number, "true", "true", "Parameter '{}' expected number"}));

// A JSON 3.0 is refused although its value is whole, and so is the text "3.0". The range depends
// on the form: as a JSON number, 18446744073709551615 (2^64 - 1) passes as an unsigned value,
// while as text 9223372036854775808 (2^63) is refused, one above the largest signed 64-bit
// integer.
INSTANTIATE_TEST_SUITE_P(
    Integer, ToolArgsCoercion,
    ::testing::Values(CoerceCase{ToolParamKind::Integer, "3.0", "3.0", "Parameter '{}' expected integer"},
                      CoerceCase{ToolParamKind::Integer, R"("+7")", "7", ""},
                      CoerceCase{ToolParamKind::Integer, R"(" -12 ")", "-12", ""},
                      CoerceCase{ToolParamKind::Integer, "18446744073709551615", "18446744073709551615", ""},
                      CoerceCase{ToolParamKind::Integer, R"("9223372036854775808")", R"("9223372036854775808")",
                                 "Parameter '{}' expected integer, got '9223372036854775808'"},
                      CoerceCase{ToolParamKind::Integer, R"("3.0")", R"("3.0")",
                                 "Parameter '{}' expected integer, got '3.0'"},
                      CoerceCase{ToolParamKind::Integer, "[1]", "[1]", "Parameter '{}' expected integer"}));

// Words are trimmed and read without regard to case. The text "1" counts as true, but the number 1
// is refused, so conversion happens from text alone in these rows.
INSTANTIATE_TEST_SUITE_P(
    Boolean, ToolArgsCoercion,
    ::testing::Values(CoerceCase{ToolParamKind::Boolean, R"(" Yes ")", "true", ""},
                      CoerceCase{ToolParamKind::Boolean, R"("NO")", "false", ""},
                      CoerceCase{ToolParamKind::Boolean, R"("1")", "true", ""},
                      CoerceCase{ToolParamKind::Boolean, R"("on")", R"("on")",
                                 "Parameter '{}' expected boolean, got 'on'"},
                      CoerceCase{ToolParamKind::Boolean, "1", "1", "Parameter '{}' expected boolean"}));

// Text for an array is parsed if it holds a JSON array; otherwise it becomes the one element of a
// new array. It is not split at commas, and object text stays text. An object has no such
// fallback, so "[1]" is refused. A string parameter takes other values as compact JSON text: 5
// becomes "5".
INSTANTIATE_TEST_SUITE_P(
    Structured, ToolArgsCoercion,
    ::testing::Values(CoerceCase{ToolParamKind::Array, R"("[1, 2]")", "[1,2]", ""},
                      CoerceCase{ToolParamKind::Array, R"("a, b")", R"(["a, b"])", ""},
                      CoerceCase{ToolParamKind::Array, R"("{\"x\": 1}")", R"(["{\"x\": 1}"])", ""},
                      CoerceCase{ToolParamKind::Array, "{}", "{}", "Parameter '{}' expected array"},
                      CoerceCase{ToolParamKind::Object, R"("{\"x\": 1}")", R"({"x":1})", ""},
                      CoerceCase{ToolParamKind::Object, R"("[1]")", R"("[1]")", "Parameter '{}' expected JSON object"},
                      CoerceCase{ToolParamKind::Object, "5", "5", "Parameter '{}' expected object"},
                      CoerceCase{ToolParamKind::String, "5", R"("5")", ""},
                      CoerceCase{ToolParamKind::String, "true", R"("true")", ""},
                      CoerceCase{ToolParamKind::String, R"({"b": [1, 2]})", R"("{\"b\":[1,2]}")", ""}));

// An explicit null counts as missing and does not reach the integer conversion. The absent
// optional note is not reported.
TEST(ToolArgsValidation, MissingOrNullRequiredParameterGivesErrorAndHint) {
    const std::array params = {ToolParamSpec{"path", "Target file path", ToolParamKind::String, true},
                               ToolParamSpec{"line", "1-indexed target line number", ToolParamKind::Integer, true},
                               ToolParamSpec{"note", "optional", ToolParamKind::String, false}};
    const auto out = ToolCallArgParser::coerce_and_validate(parse(R"({"line": null, "extra": 1})"), params);
    EXPECT_FALSE(out.valid);
    // Errors follow the order of the declared parameters, not that of the sent keys, and the hints
    // below run in step with them.
    EXPECT_EQ(out.errors, (std::vector<std::string>{"Missing required parameter 'path' (string)",
                                                    "Missing required parameter 'line' (integer)"}));
    EXPECT_EQ(out.hints, (std::vector<std::string>{"Provide 'path': Target file path",
                                                   "Provide 'line': 1-indexed target line number"}));
    // Undeclared keys stay, unreported.
    EXPECT_EQ(out.arguments["extra"], 1);
}

// Being required does not mean the same for each name: a path of blanks is refused, but an empty
// content is a real value, as for a file that is to be empty.
TEST(ToolArgsValidation, BlankRequiredStringIsRefusedButEmptyContentIsAValue) {
    const std::array params = {ToolParamSpec{"path", "Target file path", ToolParamKind::String, true},
                               ToolParamSpec{"content", "Full file content", ToolParamKind::String, true}};
    const auto written = ToolCallArgParser::prepare_arguments(parse(R"({"path": "a.txt", "content": ""})"), params);
    EXPECT_TRUE(written.valid);

    const auto blank = ToolCallArgParser::prepare_arguments(parse(R"({"path": "  ", "content": "x"})"), params);
    // The refused path is still "  " in the result, neither trimmed nor removed.
    EXPECT_EQ(blank.errors, std::vector<std::string>{"Required string parameter 'path' cannot be empty"});
    EXPECT_EQ(blank.arguments["path"], "  ");
}

// Required and empty is allowed here as well: replacing a target with nothing deletes it.
TEST(ToolArgsValidation, EmptyReplacementIsAValue) {
    const std::array params = {ToolParamSpec{"target", "t", ToolParamKind::String, true},
                               ToolParamSpec{"replacement", "r", ToolParamKind::String, true}};
    EXPECT_TRUE(ToolCallArgParser::coerce_and_validate(parse(R"({"target": "x", "replacement": ""})"), params).valid);
}

// The required path is absent too, yet no missing-parameter error is added; the concatenation
// message stands alone, so the caller sees the real cause.
TEST(ToolArgsValidation, ConcatenatedPayloadsReportOneSentenceWithItsHint) {
    // json(...) around a raw string makes a JSON text value and does not parse it. The splitting
    // into payloads happens inside prepare_arguments.
    const auto out = ToolCallArgParser::prepare_arguments(json(R"({"a": 1} {"b": 2})"), kPathParams);
    EXPECT_EQ(out.errors, std::vector<std::string>{"Tool arguments contain 2 distinct concatenated JSON payloads."});
    EXPECT_EQ(out.hints, std::vector<std::string>{"Emit a single valid JSON object per tool call."});
    EXPECT_FALSE(out.valid);
}

// The reserved key signals an error only when its value is text. With the number 3 it is treated
// like other undeclared keys, and the call is valid because path is there.
TEST(ToolArgsValidation, NonTextConcatenationKeyIsAnOrdinaryKey) {
    const auto out = ToolCallArgParser::coerce_and_validate(
        parse(R"({"__toolArgumentConcatenationError": 3, "path": "a"})"), kPathParams);
    EXPECT_TRUE(out.valid);
}

TEST(ToolArgsPrepare, TakesObjectsTextAndNothingElse) {
    // The text is parsed first and the aliases applied afterwards, so file_path inside a text
    // payload still fills path.
    const auto from_text = ToolCallArgParser::prepare_arguments(json(R"({"file_path": "a.txt"})"), kPathParams);
    EXPECT_TRUE(from_text.valid);
    EXPECT_EQ(from_text.arguments["path"], "a.txt");

    // null means that no arguments were sent, so the usual missing-parameter message appears
    // instead of the one about invalid JSON.
    const auto none = ToolCallArgParser::prepare_arguments(json(nullptr), kPathParams);
    EXPECT_EQ(none.errors, std::vector<std::string>{"Missing required parameter 'path' (string)"});
    // Arrays, numbers and booleans end in the same message as unreadable text, and again without a
    // second error for the missing path.
    for (const auto& other : {json(true), json(5), json::array({"a"}), json("no json at all")}) {
        const auto out = ToolCallArgParser::prepare_arguments(other, kPathParams);
        EXPECT_EQ(out.errors, std::vector<std::string>{"Tool arguments are not valid JSON"}) << other;
        EXPECT_FALSE(out.valid) << other;
    }
}

// A path is never cut at a NUL, and a path or a file's content is never made up from a
// number or an object; other text parameters still take such values as their JSON text.
TEST(ToolArgsPrepare, PathsAndContentMustBeTextWithoutNul) {
    // Here target is checked for NUL like path, whereas content and note may contain one. content
    // differs from note in that it refuses numbers, arrays and objects.
    const std::array params = {ToolParamSpec{"path", "Target file path", ToolParamKind::String, true},
                               ToolParamSpec{"content", "Full file content", ToolParamKind::String, false},
                               ToolParamSpec{"target", "Destination file path", ToolParamKind::String, false},
                               ToolParamSpec{"note", "Free text", ToolParamKind::String, false}};
    struct Case {
        json arguments;
        std::vector<std::string> errors;
    };
    // The explicit length 3 is needed: built from the literal alone, the string would end at the
    // NUL and hold just "a".
    const std::string nul = std::string("a\0b", 3);
    // An empty error list marks arguments that must be accepted. The second row shows that a good
    // path does not excuse a bad target, and the last that a number is still turned into text for
    // note.
    const Case cases[] = {
        {{{"path", nul}}, {"Path contains a NUL character"}},
        {{{"path", "a"}, {"target", nul}}, {"Path contains a NUL character"}},
        {{{"path", "a"}, {"note", nul}}, {}},
        {{{"path", "a"}, {"content", nul}}, {}},
        {{{"path", 7}}, {"Parameter 'path' expected string"}},
        {{{"path", "a"}, {"content", {{"k", 1}}}}, {"Parameter 'content' expected string"}},
        {{{"path", "a"}, {"content", json::array({1})}}, {"Parameter 'content' expected string"}},
        {{{"path", "a"}, {"note", 7}}, {}},
    };
    for (const auto& c : cases) {
        const auto out = ToolCallArgParser::prepare_arguments(c.arguments, params);
        EXPECT_EQ(out.errors, c.errors) << c.arguments.dump();
        // valid must agree with the error list in both directions, so a caller may test either
        // one.
        EXPECT_EQ(out.valid, c.errors.empty()) << c.arguments.dump();
    }
}

} // namespace
