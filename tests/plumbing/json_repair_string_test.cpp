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

} // namespace
