// ctest-labels: s01
#include <string>

#include <gtest/gtest.h>

#include "plumbing/json/codec.hpp"
#include "plumbing/json/value.hpp"

namespace dz_json = dz::plumbing::json;

namespace {

// Fixes the reader's exact error texts and positions, the kinds numbers take, and how records are
// read and written. Two helpers, value_error for plain trees and record_error for typed records,
// reduce a parse to a message or "ok", which the tables compare. Usage and Sample are described to
// the codec by the trait specializations further down, and the record tests rely on the order and
// kind of the fields listed there.
std::string value_error(std::string_view text) {
    auto v = dz_json::parse_value(text);
    return v ? std::string("ok") : v.error().what();
}

struct SyntaxCase {
    std::string input;
    std::string expected;
};

TEST(JsonReaderSyntax, EveryFixedTextAtTheLastConsumedByte) {
    const SyntaxCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"trux", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"[x]", "expected value at line 1 column 2"},
        {"{\"a\":}", "expected value at line 1 column 6"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1] 2", "trailing characters at line 1 column 5"},
        {"{}\n{}", "trailing characters at line 2 column 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_error(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(JsonReaderSyntax, NestingLimitAllows127AndRefuses128) {
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(dz_json::parse_value(ok).has_value());
    std::string deep = std::string(128, '[') + std::string(128, ']');
    // The error stands at the bracket that would open level 128, before anything inside it is
    // read.
    EXPECT_EQ(value_error(deep), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    objects += "1" + std::string(128, '}');
    // Objects count towards the same limit as arrays. Just the 24 characters of the message text
    // are compared, leaving the position out.
    EXPECT_EQ(value_error(objects).substr(0, 24), "recursion limit exceeded");
}

TEST(JsonReaderValues, NumbersKeepTheirKindAndSurrogatesJoin) {
    // The third number is the largest unsigned 64-bit value and stays an integer; the fourth is
    // one more and becomes floating point. The fifth is the smallest signed 64-bit value.
    auto v = dz_json::parse_value(R"([0,-1,18446744073709551615,18446744073709551616,-9223372036854775808,1.5,1e-400,"\ud83d\ude00\u00e9\u0000"])");
    ASSERT_TRUE(v.has_value()) << v.error().what();
    EXPECT_TRUE((*v)[0].is_number_unsigned());
    EXPECT_EQ((*v)[1].get<std::int64_t>(), -1);
    EXPECT_EQ((*v)[2].get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_TRUE((*v)[3].is_number_float());
    EXPECT_EQ((*v)[4].get<std::int64_t>(), INT64_MIN);
    EXPECT_DOUBLE_EQ((*v)[5].get<double>(), 1.5);
    // A number too small to represent becomes zero, whereas the too large 1e400 is an error.
    EXPECT_EQ((*v)[6].get<double>(), 0.0);
    // The length is given because the text ends in a NUL byte, which would otherwise cut the
    // literal short: four bytes for the emoji, two for é and one for the NUL.
    EXPECT_EQ((*v)[7].get<std::string>(), std::string("\xf0\x9f\x98\x80\xc3\xa9\0", 7));
}

TEST(JsonReaderValues, RepeatedKeyInValueTreeKeepsLastValue) {
    // A plain tree lets the later value win; the record reader refuses a repeated known key
    // instead.
    auto v = dz_json::parse_value(R"({"a":1,"a":2})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ((*v)["a"].get<int>(), 2);
}

// ---------------------------------------------------------------- records

enum class Mood { Calm, Busy, Gone };
enum class Pair { Left, Right };

// All four fields are declared as required below, so leaving one out is an error and the zero
// defaults are never what a successful read reports for a missing key.
struct Usage {
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t cached_prompt_tokens = 0;
    bool is_exact = false;
};

struct Sample {
    std::string name;
    // Null and a missing key both read as empty, and an empty note is not written at all.
    std::optional<std::string> note;
    // Has the same type as note but is declared nullable, so an empty owner is written as null.
    std::optional<std::string> owner;
    std::vector<std::string> tags;
    std::uint32_t small = 0;
    std::int32_t delta = 0;
    double ratio = 0;
    Mood mood = Mood::Calm;
    std::optional<Pair> side;
    std::map<std::string, std::string> env;
};

} // namespace

// The order of the values is the order in which the unknown-variant message lists them.
template <>
struct dz_json::EnumTraits<Mood> {
    static constexpr std::array values = {std::pair{Mood::Calm, std::string_view("calm")},
                                          std::pair{Mood::Busy, std::string_view("busy")},
                                          std::pair{Mood::Gone, std::string_view("gone")}};
};

// Having exactly two values gives the other wording of that message, "expected `left` or `right`".
template <>
struct dz_json::EnumTraits<Pair> {
    static constexpr std::array values = {std::pair{Pair::Left, std::string_view("left")},
                                          std::pair{Pair::Right, std::string_view("right")}};
};

template <>
struct dz_json::RecordTraits<Usage> {
    // Error messages use this name and not the C++ type's name.
    static constexpr std::string_view name = "ProviderTokenUsage";
    // This order decides how the record is written, which missing field is reported first and
    // which array position belongs to which field.
    static constexpr auto fields = std::make_tuple(dz_json::field("promptTokens", &Usage::prompt_tokens),
                                                   dz_json::field("completionTokens", &Usage::completion_tokens),
                                                   dz_json::field("cachedPromptTokens", &Usage::cached_prompt_tokens),
                                                   dz_json::field("isExact", &Usage::is_exact));
};

template <>
struct dz_json::RecordTraits<Sample> {
    static constexpr std::string_view name = "Sample";
    // Sample mixes the field kinds: one required, two that may be null, and defaulted ones that
    // keep their initial value when absent. An empty tags list is left out on writing, while an
    // empty env is still written as {}.
    static constexpr auto fields = std::make_tuple(
        dz_json::field("name", &Sample::name), dz_json::optional("note", &Sample::note),
        dz_json::nullable("owner", &Sample::owner), dz_json::defaulted("tags", &Sample::tags).skip_if_empty(),
        dz_json::defaulted("small", &Sample::small), dz_json::defaulted("delta", &Sample::delta),
        dz_json::defaulted("ratio", &Sample::ratio), dz_json::defaulted("mood", &Sample::mood),
        dz_json::optional("side", &Sample::side), dz_json::defaulted("env", &Sample::env));
};

namespace {

template <class T>
std::string record_error(std::string_view text) {
    auto r = dz_json::read_record<T>(text);
    // Accepted input returns "ok", so a case that wrongly passes shows up as a mismatch with its
    // expected message.
    return r ? std::string("ok") : r.error().what();
}

TEST(JsonRecords, UsageMissingFieldNamesItAtTheClosingBrace) {
    // A missing field cannot be known before the object ends, so the position is the closing
    // brace, column 62.
    EXPECT_EQ(record_error<Usage>(R"({"promptTokens":1,"completionTokens":2,"cachedPromptTokens":0})"),
              "missing field `isExact` at line 1 column 62");
}

TEST(JsonRecords, UnknownKeysAreSkippedAndWritingFollowsDeclarationOrder) {
    // The unknown x holds a nested object and array, which must be skipped whole for the later
    // keys to be found.
    auto u = dz_json::read_record<Usage>(
        R"({"isExact":true,"completionTokens":2,"x":{"y":[1]},"promptTokens":1,"cachedPromptTokens":0})");
    ASSERT_TRUE(u.has_value()) << u.error().what();
    EXPECT_EQ(dz_json::to_compact(*u), R"({"promptTokens":1,"completionTokens":2,"cachedPromptTokens":0,"isExact":true})");
}

TEST(JsonRecords, FieldErrorsNameWhatWasFoundAndWhatWasExpected) {
    // The first input has no closing brace: the number is read and refused at column 18 before the
    // missing end matters. A scalar is reported at its last byte, but a map or sequence at its
    // opening byte, column 17, since its contents are not read. One more than the largest u64 has
    // already become a floating-point number, so it is a wrong type and not a wrong value. The
    // last row is a valid record in array form followed by extra text.
    const SyntaxCase cases[] = {
        {R"({"promptTokens":-1)", "invalid value: integer `-1`, expected u64 at line 1 column 18"},
        {R"({"promptTokens":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 19"},
        {R"({"promptTokens":"abc"})", "invalid type: string \"abc\", expected u64 at line 1 column 21"},
        {R"({"promptTokens":true})", "invalid type: boolean `true`, expected u64 at line 1 column 20"},
        {R"({"promptTokens":null})", "invalid type: null, expected u64 at line 1 column 20"},
        {R"({"promptTokens":{}})", "invalid type: map, expected u64 at line 1 column 17"},
        {R"({"promptTokens":[]})", "invalid type: sequence, expected u64 at line 1 column 17"},
        {R"({"promptTokens":1e20})", "invalid type: floating point `1e20`, expected u64 at line 1 column 20"},
        {R"({"promptTokens":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 36"},
        {R"({"isExact":5})", "invalid type: integer `5`, expected a boolean at line 1 column 12"},
        {R"(5)", "invalid type: integer `5`, expected struct ProviderTokenUsage at line 1 column 1"},
        {R"({"promptTokens":1,"promptTokens":1})", "duplicate field `promptTokens` at line 1 column 32"},
        {R"([1,2,3,true] {})", "trailing characters at line 1 column 14"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record_error<Usage>(c.input), c.expected) << "input: " << c.input;
    }
    // An integer outside the field's range is an invalid value, such as 5000000000 for u32, which
    // ends at 4294967295. A different JSON kind is an invalid type.
    const SyntaxCase sample_cases[] = {
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":"a","small":5000000000})", "invalid value: integer `5000000000`, expected u32 at line 1 column 30"},
        {R"({"name":"a","delta":-3000000000})", "invalid value: integer `-3000000000`, expected i32 at line 1 column 31"},
        {R"({"name":"a","mood":"happy"})",
         "unknown variant `happy`, expected one of `calm`, `busy`, `gone` at line 1 column 26"},
        {R"({"name":"a","side":"up"})", "unknown variant `up`, expected `left` or `right` at line 1 column 23"},
        {R"({"name":"a","mood":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 20"},
        {R"({"name":"a","tags":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 22"},
        {R"({"name":"a","env":[]})", "invalid type: sequence, expected a map at line 1 column 19"},
        {R"({"name":"a","env":{"k":null}})", "invalid type: null, expected a string at line 1 column 27"},
    };
    for (const auto& c : sample_cases) {
        EXPECT_EQ(record_error<Sample>(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(JsonRecords, RejectsDuplicateKeyEvenWhenValuesEqualButNotUnknownOnes) {
    // Column 18 is the closing quote of the second key, so the refusal does not depend on the
    // values being different.
    EXPECT_EQ(record_error<Sample>(R"({"name":"a","name":"a"})"), "duplicate field `name` at line 1 column 18");
    EXPECT_EQ(record_error<Sample>(R"({"name":"a","zz":1,"zz":2})"), "ok");
}

TEST(JsonRecords, MissingRequiredFieldIsTheFirstInDeclarationOrder) {
    // Both promptTokens and completionTokens are missing; the one declared first is named,
    // whatever order the input used.
    EXPECT_EQ(record_error<Usage>(R"({"isExact":true,"cachedPromptTokens":1})"),
              "missing field `promptTokens` at line 1 column 39");
}

TEST(JsonRecords, OptionalNullableAndDefaultedFields) {
    auto s = dz_json::read_record<Sample>(R"({"name":"n","note":null,"owner":null})");
    ASSERT_TRUE(s.has_value()) << s.error().what();
    EXPECT_FALSE(s->note.has_value());
    // The two nulls in the input part ways here: note disappears and owner stays as null. The
    // defaulted numbers are written even though the input lacked them, and ratio keeps a decimal
    // point so that it reads as floating point.
    EXPECT_EQ(dz_json::to_compact(*s),
              R"({"name":"n","owner":null,"small":0,"delta":0,"ratio":0.0,"mood":"calm","env":{}})");
    s->note = "x";
    s->owner = "o";
    s->tags = {"t"};
    s->side = Pair::Right;
    // The map is ordered by key, so a is written before b.
    s->env = {{"b", "2"}, {"a", "1"}};
    auto text = dz_json::to_compact(*s);
    EXPECT_EQ(text, R"({"name":"n","note":"x","owner":"o","tags":["t"],"small":0,"delta":0,"ratio":0.0,)"
                    R"("mood":"calm","side":"right","env":{"a":"1","b":"2"}})");
    auto back = dz_json::read_record<Sample>(text);
    ASSERT_TRUE(back.has_value());
    // Sample has no equality operator, so the round trip is checked by comparing the written text.
    EXPECT_EQ(dz_json::to_compact(*back), text);
}

TEST(JsonRecords, ArrayFormReadsFieldsInOrderAndChecksLength) {
    auto u = dz_json::read_record<Usage>("[1,2,3,true]");
    ASSERT_TRUE(u.has_value()) << u.error().what();
    EXPECT_EQ(u->completion_tokens, 2u);
    EXPECT_TRUE(u->is_exact);
    // The count is checked at the closing bracket, column 5, and the message gives the number of
    // values found.
    EXPECT_EQ(record_error<Usage>("[1,2]"), "invalid length 2, expected struct ProviderTokenUsage with 4 elements at line 1 column 5");
    // Four values fill the record, so the fifth, at column 13, is treated as text after it.
    EXPECT_EQ(record_error<Usage>("[1,2,3,true,5]"), "trailing characters at line 1 column 13");
    // Defaulted fields may be left off the end; an optional one may not.
    auto s = dz_json::read_record<Sample>(R"(["n",null,null,[],1,2,0.5,"busy",null])");
    ASSERT_TRUE(s.has_value()) << s.error().what();
    EXPECT_EQ(s->mood, Mood::Busy);
    EXPECT_TRUE(s->env.empty());
    // Here side, the ninth field, is missing. It is optional, which lets an object omit its key
    // but not an array its place. The accepted input above writes null for it and leaves off just
    // env, which is defaulted.
    EXPECT_EQ(record_error<Sample>(R"(["n",null,null,[],1,2,0.5,"busy"])"),
              "invalid length 8, expected struct Sample with 10 elements at line 1 column 33");
}

TEST(JsonRecords, ValueConversionsSortKeys) {
    Usage u{1, 2, 3, true};
    auto v = dz_json::to_value(u);
    // The value tree orders keys by name and not by declaration, so the output differs from
    // writing the record directly.
    EXPECT_EQ(dz_json::to_compact(v), R"({"cachedPromptTokens":3,"completionTokens":2,"isExact":true,"promptTokens":1})");
    // Reading back goes by key, so the sorted order does not matter.
    auto back = dz_json::from_value<Usage>(v);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->cached_prompt_tokens, 3u);
}

} // namespace
