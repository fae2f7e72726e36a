// ctest-labels: s01
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "plumbing/json/codec.hpp"
#include "plumbing/json/reader.hpp"

namespace dz_json = dz::plumbing::json;

namespace {

// Checks how the reader hands out string tokens without copying, and that escaped tokens decode,
// fail and match record keys just as plain ones do. Keyed is a small record whose traits let the
// last test feed escaped keys through read_record.
struct Keyed {
    std::string kind;
    std::optional<std::uint64_t> count;
};

} // namespace

// A specialization cannot be declared inside the unnamed namespace, so that is closed here and
// opened again below.
template <>
struct dz_json::RecordTraits<Keyed> {
    static constexpr std::string_view name = "Keyed";
    static constexpr auto fields =
        std::make_tuple(dz_json::field("kind", &Keyed::kind), dz_json::optional("count", &Keyed::count));
};

namespace {

TEST(JsonRawStrings, PlainTokenIsUsedInPlace) {
    std::string_view input = R"(  "plain text é" )";
    dz_json::Reader r(input);
    auto raw = r.read_string_raw();
    ASSERT_TRUE(raw.has_value());
    EXPECT_FALSE(raw->escaped);
    EXPECT_EQ(raw->body, "plain text \xC3\xA9");
    // Two spaces and the opening quote come first, so the body starts at offset 3. Equal pointers
    // prove that it is a view into the input.
    EXPECT_EQ(raw->body.data(), input.data() + 3);
    std::string scratch;
    // Without escapes the scratch string is not needed, and the view still points into the input.
    EXPECT_EQ(raw->text(scratch).data(), raw->body.data());
    EXPECT_TRUE(r.finish().has_value());
}

TEST(JsonRawStrings, EscapedTokenDecodesLikeReadString) {
    for (std::string_view input : {R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\uD83D\uDE00x\u0000")", R"("\\u0041")"}) {
        dz_json::Reader by_raw(input);
        dz_json::Reader by_copy(input);
        auto raw = by_raw.read_string_raw();
        auto copy = by_copy.read_string();
        ASSERT_TRUE(raw.has_value() && copy.has_value()) << input;
        EXPECT_TRUE(raw->escaped);
        EXPECT_EQ(raw->decoded(), *copy) << input;
        std::string scratch;
        EXPECT_EQ(raw->text(scratch), *copy) << input;
        // Both ways of reading must stop at the same byte, or whatever follows the string would be
        // parsed differently.
        EXPECT_EQ(by_raw.offset(), by_copy.offset());
    }
}

TEST(JsonRawStrings, SkippedStringsStillReportErrorsWhereTheyAre) {
    struct Case {
        std::string_view input;
        std::string_view error;
    };
    for (auto [input, error] : {
             Case{R"(["\q"])", "invalid escape at line 1 column 4"},
             Case{R"({"k":"\uD800"})", "unexpected end of hex escape at line 1 column 13"},
             Case{"[\"a\xFF\"]", "invalid unicode code point at line 1 column 4"},
             Case{"{\"a\nb\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
             Case{R"(["abc)", "EOF while parsing a string at line 1 column 5"},
         }) {
        dz_json::Reader r(input);
        auto st = r.skip_value();
        ASSERT_FALSE(st.has_value()) << input;
        EXPECT_EQ(st.error().what(), error) << input;
    }
}

TEST(JsonRawStrings, RecordKeysWrittenWithEscapesMatchTheirFields) {
    auto rec = dz_json::read_record<Keyed>(R"({"\u006bind":"a","co\u0075nt":2})");
    ASSERT_TRUE(rec.has_value()) << rec.error().what();
    EXPECT_EQ(rec->kind, "a");
    EXPECT_EQ(rec->count, 2u);

    // Keys are compared after decoding, so the second one repeats kind. The error stands at its
    // closing quote, column 23, before the equal value is looked at.
    auto dup = dz_json::read_record<Keyed>(R"({"kind":"a","\u006bind":"a"})");
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().what(), "duplicate field `kind` at line 1 column 23");
}

} // namespace
