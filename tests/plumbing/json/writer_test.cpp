// ctest-labels: s01
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/base64.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/utf8.hpp"

namespace dz_json = dz::plumbing::json;

namespace {

// Checks the exact text the JSON writer gives, largely by comparing it with a plainer route to the
// same bytes. String escaping is set against a helper that handles one byte at a time, and base64
// output against encoding first and then writing an ordinary string. Numbers, indentation and key
// order are set against literal texts. A Writer is driven as a stream: begin a container, give a
// key before each value in an object, end the container, then read the text with str() or take().
// Doubles and value trees are also parsed back, so writer and parser must agree.
TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
    std::string all_controls;
    // Built with push_back because the first byte is NUL, which would end a C string literal at
    // once.
    for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
    EXPECT_EQ(dz_json::quoted(all_controls),
              "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
              "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
              "\\u001d\\u001e\\u001f\"");
    // The slash, the two bytes of a UTF-8 character and DEL (0x7F) must come through unchanged;
    // only the quote and the backslash gain a backslash.
    EXPECT_EQ(dz_json::quoted("a\"b\\c/d\xc3\xa9\x7f"), "\"a\\\"b\\\\c/d\xc3\xa9\x7f\"");
}

// Escapes one byte at a time, the plain way: what the writer must produce however it scans.
std::string escaped_byte_by_byte(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        std::string one(1, ch);
        // The cast matters where char is signed: 0xC3 would be negative there, count as below 0x20
        // and be escaped by mistake.
        if (static_cast<unsigned char>(ch) < 0x20 || ch == '"' || ch == '\\') {
            one = dz_json::quoted(one);
            // Drops the quotes that quoted() puts around its result: a line feed comes back as
            // four characters, and the middle two are kept.
            one = one.substr(1, one.size() - 2);
        }
        out += one;
    }
    return out + "\"";
}

TEST(JsonWriter, LongTextsEscapeAsByteByByteWhereverTheEscapesFall) {
    struct Row {
        const char* name;
        std::string text;
    };
    std::string every_byte;
    // Since 7 is odd, each run of 256 holds every byte value once, and k / 256 moves the pattern
    // from run to run. Byte 0 falls at k = 0, then at k = 329 (2303 + 1 = 9 * 256), so over the 16
    // runs each value meets every offset modulo 16.
    for (int k = 0; k < 4096; ++k) every_byte.push_back(static_cast<char>((k * 7 + k / 256) & 0xFF));
    std::string lines;
    for (int k = 0; lines.size() < 5000; ++k) lines += "line " + std::to_string(k) + " \"caf\xC3\xA9\"\t\\\n";
    std::string escapes_at_end(4099, 'a');
    // 4099 plain bytes come first, so a scan that works in blocks meets these two escapes only in
    // what is left over at the end.
    escapes_at_end += "\"\x1f";
    const std::vector<Row> rows = {
        {"every byte value at every alignment", every_byte},
        // Each byte takes six: the text outgrows the room first set aside for it many times.
        {"nothing but long escapes", std::string(3000, '\x01')},
        {"nothing but short escapes", std::string(3001, '\n')},
        {"escapes only at the very end", escapes_at_end},
        {"no escape at all", std::string(4101, 'b')},
        {"lines of a log", lines},
        // Each byte becomes a three-byte U+FFFD when the text is made valid.
        {"nothing but invalid bytes", std::string(3000, '\xff')},
        {"characters of three bytes", [] {
             std::string text;
             // Every seventh character has a quote before it, which moves the three-byte
             // characters after it by one byte against any fixed block size.
             for (int k = 0; k < 1500; ++k) text += k % 7 == 0 ? "\"\xE2\x82\xAC" : "\xE6\x97\xA5";
             return text;
         }()},
        {"a character cut at the very end", std::string(4100, 'c') + "\xF0\x9F\x98"},
        {"surrogates and overlong forms among text",
         [] {
             std::string text;
             // Holds a surrogate, an overlong form and a code point above U+10FFFF. The literal is
             // split before "caf" because c, a and f are hex digits and would otherwise be read as
             // part of the \x80 escape.
             for (int k = 0; k < 300; ++k) text += "ok\xED\xA0\x80 \xC0\xAF\t\xF4\x90\x80\x80" "caf\xC3\xA9";
             return text;
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Dropping 0 to 16 leading bytes moves each escape across a 16-byte block. It can also cut
        // a character in two, so some texts start with stray continuation bytes.
        for (std::size_t shift = 0; shift < 17; ++shift) {
            const std::string text = row.text.substr(shift);
            std::string out = "before:";
            dz_json::append_quoted(out, text);
            std::string expected = "before:";
            expected += escaped_byte_by_byte(text);
            // No validation happens on this path: the helper copies invalid bytes as they are, so
            // append_quoted must too.
            EXPECT_EQ(out, expected) << "from byte " << shift;
            // Made valid in the same pass: as escaping the lossy decoding.
            std::string valid = "before:";
            dz_json::append_quoted_valid_utf8(valid, text);
            EXPECT_EQ(valid, "before:" + escaped_byte_by_byte(dz::plumbing::utf8::decode_lossy(text)))
                << "from byte " << shift;
        }
    }
}

// The plain start of a text ends at its first byte that needs escaping, wherever that byte
// falls against the blocks the text is read in, whatever the text's length; bytes from 0x7F up
// (DEL, UTF-8, invalid bytes) are plain. A text's own end is never read past: each is a copy of
// exactly its length.
TEST(JsonWriter, UnescapedPrefixEndsAtTheFirstByteThatNeedsEscaping) {
    // The explicit length keeps the leading NUL; without it the string would be empty.
    const std::string escaped = std::string("\0\x01\t\n\x1f\"\\", 7);
    const std::string plain = "a /\x7f\x80\xc3\xff";
    const auto needs_escape = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; };
    for (std::size_t length = 0; length <= 48; ++length) {
        // The last round, at == length, places no special byte, so the whole text is plain and the
        // answer is its length. It is also the only round for an empty text.
        for (std::size_t at = 0; at <= length; ++at) {
            for (const char special : escaped + plain) {
                std::string text(length, 'x');
                if (at < length) text[at] = special;
                // A second escape further on must not move the first.
                if (at + 3 < length) text[at + 3] = '"';
                // With length 10 and at 4, a line feed gives 4. The letter a is plain, so the
                // quote at 7 decides and the answer is 7. With at 8 there is no room for that
                // quote, and a plain byte gives 10.
                const std::size_t expected =
                    at < length && needs_escape(special) ? at : (at + 3 < length ? at + 3 : length);
                // A std::string has a terminator after its text, which could hide a read one byte
                // too far. This block ends exactly where the text does, so a memory checker can
                // see such a read.
                const auto copy = std::make_unique<char[]>(length);
                std::copy(text.begin(), text.end(), copy.get());
                ASSERT_EQ(dz_json::unescaped_prefix(std::string_view(copy.get(), length)), expected)
                    << "length " << length << ", byte " << static_cast<int>(static_cast<unsigned char>(special))
                    << " at " << at;
            }
        }
    }
}

// Bytes written as base64 come out as the ordinary string of their encoding would, in any
// place a value goes: alone, as a member after others, as array elements, indented.
TEST(JsonWriter, Base64StringsWriteAsTheStringOfTheirEncoding) {
    std::string every_byte;
    // 31 is odd, so each run of 256 holds every byte value. The 768 bytes divide by three and need
    // no padding, while the row without the first byte has 767, two over a multiple of three, and
    // ends in one "=".
    for (int k = 0; k < 3 * 256; ++k) every_byte.push_back(static_cast<char>(k * 31 & 0xFF));
    // 524290 bytes is one over a multiple of three, so this large input ends in "==".
    std::string page(512 * 1024 + 2, '\0');
    for (std::size_t k = 0; k < page.size(); ++k) page[k] = static_cast<char>((k * 2654435761u) >> 13 & 0xFF);
    const std::vector<std::string> rows = {
        "", "\0", "ab", "abc", "abcd", "\xff\xfe", "\x00\x1f\\\"", every_byte, every_byte.substr(1), page,
    };
    for (const auto& bytes : rows) {
        SCOPED_TRACE(bytes.size());
        for (const auto style : {dz_json::Style::Compact, dz_json::Style::Indented}) {
            dz_json::Writer fast(style);
            dz_json::Writer plain(style);
            // Both writers get identical calls up to the value, so a difference in the final texts
            // can come only from the way the bytes are written.
            for (auto* writer : {&fast, &plain}) {
                writer->begin_object();
                writer->key("before");
                writer->u64(1);
                writer->key("data");
            }
            fast.base64_string(bytes);
            plain.string(dz::plumbing::base64::encode(bytes));
            for (auto* writer : {&fast, &plain}) {
                writer->key("list");
                writer->begin_array();
            }
            fast.base64_string(bytes);
            // A second element right after the first shows that base64_string leaves the writer
            // ready to put a comma before the next value.
            fast.base64_string(bytes.substr(bytes.size() / 2));
            plain.string(dz::plumbing::base64::encode(bytes));
            plain.string(dz::plumbing::base64::encode(bytes.substr(bytes.size() / 2)));
            for (auto* writer : {&fast, &plain}) {
                writer->end_array();
                writer->end_object();
            }
            EXPECT_EQ(fast.str(), plain.str());
        }
        // Appended to what a buffer already holds, as the encoder alone gives it.
        std::string appended = "held:";
        // Tests the encoder without a Writer: what the string held before must stay in front.
        dz::plumbing::base64::append_encoded(appended, bytes);
        EXPECT_EQ(appended, "held:" + dz::plumbing::base64::encode(bytes));
    }
}

// A writer made over a buffer appends to what it holds and gives the buffer back.
TEST(JsonWriter, WriterOverABufferAppendsToIt) {
    std::string buffer = "prefix:";
    // Reserve before taking the pointer. A short string may live inside the string object itself,
    // where a move changes its address, and growth during writing would allocate new storage.
    buffer.reserve(4096);
    const char* const storage = buffer.data();
    dz_json::Writer out(std::move(buffer));
    out.begin_object();
    out.key("a");
    out.base64_string("xyz");
    out.end_object();
    const std::string text = out.take();
    EXPECT_EQ(text, "prefix:{\"a\":\"eHl6\"}");
    EXPECT_EQ(text.data(), storage) << "the buffer's own storage, not a copy";
}

TEST(JsonWriter, DoublesUseShortestRoundTripForm) {
    // The rows mark where the form changes: 1e15 is written out in full but 1e16 takes an
    // exponent, and 1e-5 is written out but 1e-6 is not. Whole numbers in plain form keep ".0".
    const std::pair<double, std::string> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {1794326871123.0, "1794326871123.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e-7, "1.5e-7"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {123456789.125, "123456789.125"},
        {0.6000000238418579, "0.6000000238418579"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        // Whole numbers either side of 2^53, the last that are all exact.
        {-3.0, "-3.0"},
        {9007199254740991.0, "9007199254740991.0"},
        {-9007199254740991.0, "-9007199254740991.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {9007199254740994.0, "9007199254740994.0"},
        {4503599627370495.5, "4503599627370495.5"},
        {1e300, "1e300"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(dz_json::format_double(value), text);
        dz_json::Writer w;
        w.f64(value);
        EXPECT_EQ(w.str(), text);
        auto back = dz_json::parse_value(text);
        ASSERT_TRUE(back.has_value()) << text;
        // Shows that no precision was lost. Zero and negative zero compare equal, so the sign of
        // -0.0 is checked by the text comparison alone.
        EXPECT_EQ(back->get<double>(), value) << text;
    }
    dz_json::Writer w;
    w.begin_array();
    // JSON has no form for infinity or NaN, so both become null and the array stays valid.
    w.f64(std::numeric_limits<double>::infinity());
    w.f64(std::nan(""));
    w.end_array();
    EXPECT_EQ(w.str(), "[null,null]");
}

TEST(JsonWriter, IndentedFormPutsEmptyContainersOnOneLine) {
    dz_json::Writer w(dz_json::Style::Indented);
    w.begin_object();
    w.key("list");
    w.begin_array();
    w.end_array();
    w.key("map");
    w.begin_object();
    w.end_object();
    w.key("items");
    w.begin_array();
    w.u64(1);
    // An array element takes no key, so this object follows the number directly.
    w.begin_object();
    w.key("a");
    w.null();
    w.end_object();
    w.end_array();
    w.end_object();
    EXPECT_EQ(w.str(),
              "{\n  \"list\": [],\n  \"map\": {},\n  \"items\": [\n    1,\n    {\n      \"a\": null\n    }\n  ]\n}");
    EXPECT_EQ(dz_json::to_indented(nlohmann::json::object()), "{}");
    EXPECT_EQ(dz_json::to_indented(nlohmann::json::array()), "[]");
}

TEST(JsonWriter, ValueTreesWriteKeysInByteOrder) {
    // Keys are inserted out of order on purpose. By byte, Z (0x5A) comes before f (0x66), then t
    // (0x74), then the UTF-8 key that starts with 0xC3.
    nlohmann::json v;
    v["type"] = "function";
    v["function"] = {{"name", "x"}};
    v["\xc3\xa9"] = 1;
    v["Z"] = 2;
    EXPECT_EQ(dz_json::to_compact(v), "{\"Z\":2,\"function\":{\"name\":\"x\"},\"type\":\"function\",\"\xc3\xa9\":1}");
    auto back = dz_json::parse_value(dz_json::to_compact(v));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, v);
}

} // namespace

namespace {

TEST(JsonWriterSingles, WidenedByDefaultShortestWhenAsked) {
    const std::pair<float, std::string> cases[] = {
        {0.6f, "0.6"}, {1.0f, "1.0"}, {-0.0f, "-0.0"}, {0.1f, "0.1"}, {16777216.0f, "16777216.0"},
        {1e16f, "1e16"}, {1.5e-7f, "1.5e-7"}, {3.4028235e38f, "3.4028235e38"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(dz_json::format_single(value), text);

    // 0.6f is not exactly 0.6. Widened to double, its shortest exact form is 0.6000000238418579,
    // which is what a default writer gives.
    dz_json::Writer widened;
    widened.begin_array();
    widened.f32(0.6f);
    widened.f32(std::numeric_limits<float>::quiet_NaN());
    widened.end_array();
    EXPECT_EQ(widened.str(), "[0.6000000238418579,null]");

    dz_json::Writer shortest(dz_json::Style::Compact, dz_json::Singles::Shortest);
    shortest.begin_array();
    shortest.f32(0.6f);
    shortest.f32(std::numeric_limits<float>::infinity());
    // The Singles setting is for f32 only; a double is written in its own shortest form either
    // way.
    shortest.f64(0.6);
    shortest.end_array();
    EXPECT_EQ(shortest.str(), "[0.6,null,0.6]");
}

} // namespace
