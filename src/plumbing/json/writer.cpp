#include "plumbing/json/writer.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "plumbing/base64.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::json {

namespace {

// Lays out the shortest scientific text of a number ("[-]d[.ddd]e[+-]XX") in the engine's
// form: plain decimal with ".0" on whole numbers for exponents -5 to 15, exponent form
// otherwise.
std::string layout_shortest(std::string_view sci) {
    // sci is "[-]d[.ddd]e[+-]XX": split into sign, digits and decimal exponent.
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    std::string out;
    if (negative) out.push_back('-');
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, int_len);
                out.push_back('.');
                out.append(digits, int_len);
            }
        }
        return out;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(exponent);
    return out;
}

// `format_double`'s text appended to `out`.
void append_double(std::string& out, double value) {
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Whole numbers below 2^53 (timestamps, durations, counts) are exact, so their shortest
    // text is their digits: written as an integer with ".0", without the general layout.
    constexpr double kExactWholeLimit = 9007199254740992.0;
    if (std::fabs(value) < kExactWholeLimit && std::trunc(value) == value) {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(value));
        out.append(buf, res.ptr);
        out += ".0";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    out += layout_shortest(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

} // namespace

std::string format_double(double value) {
    std::string out;
    append_double(out, value);
    return out;
}

std::string format_single(float value) {
    if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    return layout_shortest(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

namespace {

// The longest escape: \u00XX.
constexpr std::size_t kLongEscape = 6;

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Writes the escape of `c` at `at`; answers its length.
std::size_t write_escape(char* at, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    char short_form = 0;
    switch (c) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\b': short_form = 'b'; break;
    case '\f': short_form = 'f'; break;
    case '\n': short_form = 'n'; break;
    case '\r': short_form = 'r'; break;
    case '\t': short_form = 't'; break;
    default: break;
    }
    at[0] = '\\';
    if (short_form != 0) {
        at[1] = short_form;
        return 2;
    }
    std::memcpy(at + 1, "u00", 3);
    at[4] = kHex[c >> 4];
    at[5] = kHex[c & 0xF];
    return kLongEscape;
}

// The bytes a string is scanned by at once, and for each the bytes among them that cannot be
// copied as they stand: those that need escaping (a control character, a quote or a
// backslash) and, where the text is being made valid UTF-8, every byte of 0x80 or more.
// `first_flagged` answers the index of the first such byte of a non-zero set of flags.
#if defined(__SSE2__)
constexpr std::size_t kBlockBytes = 16;

template <bool kMakeValid>
unsigned vector_flags(__m128i v) {
    // Unsigned v <= 0x1F: the smaller of v and 0x1F is v itself.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    auto flags = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
    if constexpr (kMakeValid) flags |= static_cast<unsigned>(_mm_movemask_epi8(v));
    return flags;
}

template <bool kMakeValid>
unsigned block_flags(const char* at) {
    return vector_flags<kMakeValid>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

std::size_t first_flagged(unsigned flags) { return static_cast<std::size_t>(std::countr_zero(flags)); }
#else
constexpr std::size_t kWordBytes = sizeof(std::uint64_t);
constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Full;

// The high bit of each byte of `v` that is zero, and no other bit: the low seven bits are
// added without a carry leaving the byte, so one byte never disturbs the next.
std::uint64_t zero_bytes(std::uint64_t v) { return ~(((v & kLowBits) + kLowBits) | v) & kHighBits; }

// The high bit of each of the eight bytes at `at` that needs escaping: a control character,
// a quote or a backslash.
std::uint64_t escape_flags(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, kWordBytes);
    if constexpr (std::endian::native != std::endian::little) {
        // The flags below are read back in memory order, which only a little-endian word keeps.
        std::uint64_t flags = 0;
        for (std::size_t k = 0; k < kWordBytes; ++k) {
            const auto c = static_cast<unsigned char>(at[k]);
            if (c < 0x20 || c == '"' || c == '\\') flags |= 0x80ull << (8 * k);
        }
        return flags;
    }
    const std::uint64_t control = ~(((word & kLowBits) + kEachByte * (0x80 - 0x20)) | word) & kHighBits;
    return control | zero_bytes(word ^ (kEachByte * '"')) | zero_bytes(word ^ (kEachByte * '\\'));
}

constexpr std::size_t kBlockBytes = kWordBytes;

template <bool kMakeValid>
std::uint64_t block_flags(const char* at) {
    std::uint64_t flags = escape_flags(at);
    if constexpr (kMakeValid) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, kWordBytes);
        // Read back in memory order below, which only a little-endian word keeps.
        if constexpr (std::endian::native != std::endian::little) word = std::byteswap(word);
        flags |= word & kHighBits;
    }
    return flags;
}

std::size_t first_flagged(std::uint64_t flags) { return static_cast<std::size_t>(std::countr_zero(flags)) / 8; }
#endif

// Writes `s` from byte `next` on, escaped (and with `kMakeValid`, each maximal invalid UTF-8
// subpart replaced by U+FFFD), into the `room` bytes at `at`, stopping before an escape or
// replacement after which the rest of `s` would no longer fit as it stands. Answers the bytes
// written and moves `next` past what was written.
//
// Everything before byte `i` is written, and the room left always holds the rest of `s` as it
// stands (the caller sets aside at least that much, and an escape is written only while that
// still holds after it). So a whole block of bytes can be stored at once wherever that many
// are left, even when only those before its first flagged byte are kept: the next store
// writes over the others. Text (a page of a log) has an escape every line, and storing blocks
// spares a copy of each run between them.
template <bool kMakeValid>
std::size_t write_escaped(char* at, std::size_t room, std::string_view s, std::size_t& next) {
    char* const start = at;
    char* const end = at + room;
    std::size_t i = next;
    // Writes byte `i`, which was flagged (or is one of the last few); false (nothing written)
    // when what stands for it and everything after it might not fit.
    const auto flagged = [&] {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t after = s.size() - i - 1;
        if (kMakeValid && c >= 0x80) {
            // Two-byte characters (accented Latin letters and the like) without the general
            // step; a valid character takes what it stands for, so it always fits.
            if (c >= 0xC2 && c <= 0xDF && after > 0 && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
                at[0] = s[i];
                at[1] = s[i + 1];
                at += 2;
                i += 2;
                return true;
            }
            const utf8::Step step = utf8::decode_at(s, i);
            const std::string_view written = step.valid ? s.substr(i, step.length) : utf8::kReplacementUtf8;
            if (static_cast<std::size_t>(end - at) < written.size() + (s.size() - i - step.length)) return false;
            std::memcpy(at, written.data(), written.size());
            at += written.size();
            i += step.length;
            return true;
        }
        if (!needs_escape(c)) {
            *at++ = s[i++];
            return true;
        }
        if (static_cast<std::size_t>(end - at) < kLongEscape + after) return false;
        at += write_escape(at, c);
        ++i;
        return true;
    };
    while (i < s.size()) {
        if (i + kBlockBytes <= s.size()) {
            const auto flags = block_flags<kMakeValid>(s.data() + i);
            std::memcpy(at, s.data() + i, kBlockBytes);
            if (flags == 0) {
                at += kBlockBytes;
                i += kBlockBytes;
                continue;
            }
            const std::size_t kept = first_flagged(flags);
            at += kept;
            i += kept;
        }
        if (!flagged()) break;
    }
    next = i;
    return static_cast<std::size_t>(at - start);
}

template <bool kMakeValid>
void append_quoted_with(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t next = 0;
    while (next < s.size()) {
        // Room for the rest as it stands and a share of escapes, written in place; a text with
        // more escapes than that takes another round from where this one stopped.
        const std::size_t left = s.size() - next;
        const std::size_t room = left + left / 8 + kLongEscape;
        const std::size_t base = out.size();
        out.resize_and_overwrite(base + room, [&](char* data, std::size_t) {
            return base + write_escaped<kMakeValid>(data + base, room, s, next);
        });
    }
    out.push_back('"');
}

} // namespace

void append_quoted(std::string& out, std::string_view s) { append_quoted_with<false>(out, s); }

void append_quoted_valid_utf8(std::string& out, std::string_view s) { append_quoted_with<true>(out, s); }

std::string quoted(std::string_view s) {
    std::string out;
    append_quoted(out, s);
    return out;
}

namespace {

// `unescaped_prefix` of a text shorter than a block, read without going past its end.
std::size_t short_unescaped_prefix(const char* at, std::size_t n) {
#if defined(__SSE2__)
    // Its first and last eight (or four) bytes side by side in one block: a flag among the
    // first ones is where it stands, one among the last is that many bytes before the end.
    std::size_t half = 0;
    __m128i v = _mm_setzero_si128();
    if (n >= 8) {
        half = 8;
        v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + n - 8)));
    } else if (n >= 4) {
        half = 4;
        std::int32_t first = 0;
        std::int32_t last = 0;
        std::memcpy(&first, at, 4);
        std::memcpy(&last, at + n - 4, 4);
        // A plain letter in each byte above the eight read, so that none of them is flagged.
        v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(last));
        v = _mm_or_si128(v, _mm_set_epi64x(0x4141414141414141LL, 0));
    }
    if (half != 0) {
        const auto flags = vector_flags<false>(v);
        if (flags == 0) return n;
        const std::size_t k = first_flagged(flags);
        return k < half ? k : n - 2 * half + k;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) {
        if (needs_escape(static_cast<unsigned char>(at[i]))) return i;
    }
    return n;
}

} // namespace

std::size_t unescaped_prefix(std::string_view s) {
    const char* const at = s.data();
    const std::size_t n = s.size();
    if (n < kBlockBytes) return short_unescaped_prefix(at, n);
    std::size_t i = 0;
    for (; i + kBlockBytes <= n; i += kBlockBytes) {
        if (const auto flags = block_flags<false>(at + i)) return i + first_flagged(flags);
    }
    if (i == n) return n;
    // The last block again, from where it overlaps the ones before: those bytes are clear.
    const std::size_t last = n - kBlockBytes;
    const auto flags = block_flags<false>(at + last);
    return flags == 0 ? n : last + first_flagged(flags);
}

void Writer::newline_indent() {
    out_.push_back('\n');
    out_.append(open_.size() * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (open_.empty()) return;
    // An array element.
    if (open_.back()) out_.push_back(',');
    open_.back() = true;
    if (style_ == Style::Indented) newline_indent();
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    open_.push_back(false);
}

void Writer::end_object() {
    bool had_members = open_.back();
    open_.pop_back();
    if (had_members && style_ == Style::Indented) newline_indent();
    out_.push_back('}');
}

void Writer::key(std::string_view k) {
    if (open_.back()) out_.push_back(',');
    open_.back() = true;
    if (style_ == Style::Indented) newline_indent();
    append_quoted(out_, k);
    out_.push_back(':');
    if (style_ == Style::Indented) out_.push_back(' ');
    after_key_ = true;
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    open_.push_back(false);
}

void Writer::end_array() {
    bool had_members = open_.back();
    open_.pop_back();
    if (had_members && style_ == Style::Indented) newline_indent();
    out_.push_back(']');
}

void Writer::string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
}

void Writer::valid_utf8_string(std::string_view s) {
    before_value();
    append_quoted_valid_utf8(out_, s);
}

void Writer::base64_string(std::string_view bytes) {
    before_value();
    out_.push_back('"');
    base64::append_encoded(out_, bytes);
    out_.push_back('"');
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::u64(std::uint64_t n) {
    before_value();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void Writer::i64(std::int64_t n) {
    before_value();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void Writer::f32(float f) {
    if (singles_ == Singles::Widened) {
        f64(static_cast<double>(f));
        return;
    }
    before_value();
    if (!std::isfinite(f)) {
        out_ += "null";
        return;
    }
    out_ += format_single(f);
}

void Writer::f64(double d) {
    before_value();
    if (!std::isfinite(d)) {
        out_ += "null";
        return;
    }
    append_double(out_, d);
}

void Writer::value(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
    case T::object:
        begin_object();
        for (const auto& [k, item] : v.items()) {
            key(k);
            value(item);
        }
        end_object();
        return;
    case T::array:
        begin_array();
        for (const auto& item : v) value(item);
        end_array();
        return;
    case T::string: string(v.get_ref<const std::string&>()); return;
    case T::boolean: boolean(v.get<bool>()); return;
    case T::number_integer: i64(v.get<std::int64_t>()); return;
    case T::number_unsigned: u64(v.get<std::uint64_t>()); return;
    case T::number_float: f64(v.get<double>()); return;
    case T::null:
    case T::discarded:
    case T::binary: null(); return;
    }
}

} // namespace dz::plumbing::json
