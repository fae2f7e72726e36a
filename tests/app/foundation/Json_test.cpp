// ctest-labels: s21 s22 s23
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace {

using namespace vaveviv::core;

// Pins down how the JSON helpers treat type and absence: a value of the wrong type gives the same
// empty answer as a missing key, with no conversion. Lookups of text, objects, arrays and members
// answer with a pointer, those of booleans and numbers with an optional. The jsonFirst helpers
// apply the same type tests to a list of keys, and compactJson turns a value back into text or
// gives nothing when a string isn't valid UTF-8.
TEST(JsonPolicy, IntegerIsAnExactIntegralNumberInsideInt64) {
    // The cases are parsed from text so that the parser picks the number type: 3.0 and 1e3 arrive
    // as floats, and 9223372036854775808, one above the int64 maximum, as an unsigned integer that
    // must not wrap.
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"3", 3},
        {"3.0", 3},
        {"-0.0", 0},
        {"-7", -7},
        {"3.5", std::nullopt},
        {"1e20", std::nullopt},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9.2233720368547758e18", std::nullopt}, // 2^63 as a float
        {"1e3", 1000},
        {"true", std::nullopt},
        {"false", std::nullopt},
        {"null", std::nullopt},
        {"\"3\"", std::nullopt},
        {"[3]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = Json::parse(c.text);
        EXPECT_EQ(jsonInteger(&value), c.value);
    }
    EXPECT_FALSE(jsonInteger(nullptr));
}

TEST(JsonPolicy, TypeTestsRefuseNullAndKeepBooleansApart) {
    const auto object = Json::parse(R"({"t":"x","b":true,"n":1.5,"i":2,"o":{},"a":[],"z":null})");
    EXPECT_EQ(*jsonText(object, "t"), "x");
    EXPECT_EQ(jsonText(object, "z"), nullptr);
    EXPECT_EQ(jsonText(object, "missing"), nullptr);
    EXPECT_EQ(jsonBool(object, "b"), true);
    // EXPECT_FALSE on an optional checks that it is empty, not that it holds false: the number 2
    // yields no boolean at all.
    EXPECT_FALSE(jsonBool(object, "i"));
    EXPECT_FALSE(jsonBool(object, "z"));
    EXPECT_FALSE(jsonNumber(object, "b"));
    EXPECT_FALSE(jsonNumber(object, "z"));
    EXPECT_EQ(jsonNumber(object, "n"), 1.5);
    EXPECT_EQ(jsonNumber(object, "i"), 2.0);
    EXPECT_FALSE(jsonInteger(object, "b"));
    EXPECT_NE(jsonObject(object, "o"), nullptr);
    EXPECT_EQ(jsonObject(object, "a"), nullptr);
    EXPECT_EQ(jsonObject(object, "z"), nullptr);
    EXPECT_NE(jsonArray(object, "a"), nullptr);
    EXPECT_EQ(jsonArray(object, "z"), nullptr);
    // A member of something that is not an object does not exist.
    EXPECT_EQ(jsonMember(Json::array({1}), "0"), nullptr);
    EXPECT_NE(jsonMember(object, "z"), nullptr); // present, of no type
}

TEST(JsonPolicy, TextListNeedsEveryEntryToBeText) {
    const auto good = Json::parse(R"(["a",""])");
    // An empty string is still text and keeps its place in the list.
    EXPECT_EQ(jsonTextList(&good), (std::vector<std::string>{"a", ""}));
    const auto mixed = Json::parse(R"(["a",null])");
    EXPECT_FALSE(jsonTextList(&mixed));
    const auto notList = Json::parse(R"("a")");
    EXPECT_FALSE(jsonTextList(&notList));
}

TEST(CompactJson, WritesWithoutSpaceInKeyOrderAndRefusesInvalidUtf8) {
    const auto value = Json::parse(R"({"b":[1,2.5,true,null],"a":"\u00e9\n"})");
    // Keys come out sorted although the input has "b" first. The escaped é is written as its two
    // raw bytes, while the newline stays escaped.
    EXPECT_EQ(compactJson(value), std::string("{\"a\":\"\xC3\xA9\\n\",\"b\":[1,2.5,true,null]}"));
    // The count is in bytes, 34 here, with é counting as two.
    EXPECT_EQ(compactJsonByteCount(value), compactJson(value)->size());
    Json invalid = {{"k", std::string("a\xFF"
                                      "b")}};
    EXPECT_FALSE(compactJson(invalid));
    EXPECT_FALSE(compactJsonByteCount(invalid));
    // The first two bytes of a three-byte character: text cut short is refused like a stray byte.
    Json truncated = Json::array({std::string("\xE2\x82")});
    EXPECT_FALSE(compactJson(truncated));
}

TEST(JsonFirst, TheFirstKeyWithTheAskedTypeWins) {
    const auto object = Json::parse(
        R"({"file_changes":"x","fileChanges":[1],"count":true,"n":3.0,"m":3.5,"o":{}})");
    // A key whose value has another type is passed over, not taken as the answer.
    EXPECT_EQ(jsonFirstArray(object, {"file_changes", "fileChanges"}),
              jsonArray(object, "fileChanges"));
    EXPECT_EQ(*jsonFirstText(object, {"missing", "file_changes"}), "x");
    // "count" is a boolean and "m" is 3.5, so both are passed over and "n", 3.0, gives 3.
    EXPECT_EQ(jsonFirstInteger(object, {"count", "m", "n"}), 3);
    EXPECT_EQ(jsonFirstBool(object, {"n", "count"}), true);
    EXPECT_EQ(jsonFirstNumber(object, {"count", "m"}), 3.5);
    EXPECT_NE(jsonFirstObject(object, {"n", "o"}), nullptr);
    EXPECT_EQ(jsonFirstText(object, {"count", "n"}), nullptr);
    // In an array, "0" is not taken as an index.
    EXPECT_FALSE(jsonFirstInteger(Json::parse("[1]"), {"0"}));
}

} // namespace
