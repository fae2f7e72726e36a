// ctest-labels: s07
#include <gtest/gtest.h>

#include "plumbing/json/value.hpp"
#include "plumbing/json_repair.hpp"

namespace {

using dz::plumbing::repair_json_string;

TEST(JsonRepairString, ValidTextComesBackTrimmedOnly) {
    EXPECT_EQ(repair_json_string("  {\"a\" : [1, 2]}\n"), "{\"a\" : [1, 2]}");
}

TEST(JsonRepairString, PythonLiteralsSingleQuotesAndTrailingCommasAreFixed) {
    const auto repaired = repair_json_string("{'a': True, 'b': None, 'c': [1, 2,],}");
    EXPECT_EQ(repaired, "{\"a\": true, \"b\": null, \"c\": [1, 2]}");
    EXPECT_TRUE(dz::plumbing::json::parse_value(repaired));
}

TEST(JsonRepairString, OpenStringsAndBracketsAreClosed) {
    EXPECT_EQ(repair_json_string("{\"a\": [{\"b\": \"cut"), "{\"a\": [{\"b\": \"cut\"}]}");
    EXPECT_EQ(repair_json_string("{\"a\": \"cut\\"), "{\"a\": \"cut\\\\\"}");
}

TEST(JsonRepairString, TextWithDoubleQuotesKeepsItsSingleQuotes) {
    EXPECT_EQ(repair_json_string("{\"a\": 'x',}"), "{\"a\": 'x'}");
}

// Each repair rule on its own, in the order the repair applies them.
TEST(JsonRepairString, EachRuleAlone) {
    struct Case {
        const char* text;
        const char* repaired;
    };
    const Case cases[] = {
        // The literals are replaced after a colon, with or without a space, inside strings too.
        {"{\"a\":True}", "{\"a\": true}"},
        {"{\"a\": False, \"b\":None}", "{\"a\": false, \"b\": null}"},
        {"{\"s\": \"x: True\"", "{\"s\": \"x: true\"}"},
        // Without a colon before them they stay.
        {"[True, None", "[True, None]"},
        // A comma goes before a closer (past white space) and at the very end (the text is
        // trimmed first); the white space after it stays.
        {"[1, 2 , ]", "[1, 2  ]"},
        {"[1,\t]", "[1\t]"},
        {"{\"a\": 1,", "{\"a\": 1}"},
        {"{\"a\": 1,\n  ", "{\"a\": 1}"},
        {"[1,,2]", "[1,,2]"},
        // Commas and brackets inside strings are text.
        {"{\"s\": \"a,]\"", "{\"s\": \"a,]\"}"},
        // A closer that does not match the open one is written and leaves the stack alone.
        {"{\"a\": [1}", "{\"a\": [1}]}"},
        // Open strings are closed before the brackets, most recent bracket first.
        {"[{\"k\": [\"v", "[{\"k\": [\"v\"]}]"},
        // Single quotes become double quotes only in a text without any double quote.
        {"{'a': 'b'}", "{\"a\": \"b\"}"},
        // Nothing to repair in an empty text or plain words, and the result is not checked.
        {"", ""},
        {"  hello ", "hello"},
    };
    for (const Case& c : cases) EXPECT_EQ(repair_json_string(c.text), c.repaired) << c.text;
}

} // namespace
