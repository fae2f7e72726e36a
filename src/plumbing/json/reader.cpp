#include "plumbing/json/reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "plumbing/json/writer.hpp"
#include "plumbing/result.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::json {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes a string token can hold as they are: not '"', '\\', a control character or non-ASCII.
constexpr std::array<bool, 256> kPlainStringByte = [] {
    std::array<bool, 256> t{};
    for (int b = 0x20; b < 0x80; ++b) t[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
    return t;
}();

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string JsonError::what() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string Number::describe() const {
    switch (kind) {
    case Kind::U64: return "integer `" + std::to_string(u) + "`";
    case Kind::I64: return "integer `" + std::to_string(i) + "`";
    case Kind::F64: break;
    }
    return "floating point `" + format_double(f) + "`";
}

std::string describe_string(std::string_view s) {
    std::string out = "string ";
    append_quoted(out, s);
    return out;
}

JsonError Reader::error_at(std::size_t consumed, std::string message) const {
    JsonError e;
    e.message = std::move(message);
    std::size_t line = 1;
    std::size_t column = 0;
    std::size_t limit = consumed < in_.size() ? consumed : in_.size();
    for (std::size_t i = 0; i < limit; ++i) {
        if (in_[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    e.line = line;
    e.column = column;
    return e;
}

JsonError Reader::error(std::string message) const { return error_at(pos_, std::move(message)); }

JsonError Reader::peek_error(std::string message) const { return error_at(pos_ + 1, std::move(message)); }

std::optional<char> Reader::peek() {
    while (pos_ < in_.size() && is_ws(in_[pos_])) ++pos_;
    if (pos_ >= in_.size()) return std::nullopt;
    return in_[pos_];
}

bool Reader::at_end() { return !peek().has_value(); }

Status Reader::finish() {
    if (peek()) return std::unexpected(peek_error("trailing characters"));
    return {};
}

Status Reader::enter() {
    if (++depth_ >= kMaxDepth) {
        --depth_;
        return std::unexpected(error("recursion limit exceeded"));
    }
    return {};
}

Status Reader::expect_literal(std::string_view rest) {
    for (char want : rest) {
        if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing a value"));
        if (in_[pos_] != want) return std::unexpected(peek_error("expected ident"));
        ++pos_;
    }
    return {};
}

std::expected<bool, JsonError> Reader::read_bool() {
    auto c = peek();
    if (c == 't') {
        ++pos_;
        DZ_TRY(expect_literal("rue"));
        return true;
    }
    if (c == 'f') {
        ++pos_;
        DZ_TRY(expect_literal("alse"));
        return false;
    }
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    return std::unexpected(invalid_type("a boolean"));
}

Status Reader::read_null() {
    auto c = peek();
    if (c == 'n') {
        ++pos_;
        return expect_literal("ull");
    }
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    return std::unexpected(invalid_type("unit"));
}

std::expected<std::string, JsonError> Reader::read_string() {
    auto c = peek();
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    if (*c != '"') return std::unexpected(invalid_type("a string"));
    ++pos_;
    return scan_string_body();
}

std::expected<RawString, JsonError> Reader::read_string_raw() {
    auto c = peek();
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    if (*c != '"') return std::unexpected(invalid_type("a string"));
    ++pos_;
    return scan_string_raw();
}

std::expected<std::string, JsonError> Reader::scan_string_body() {
    auto raw = DZ_TRY(scan_string_raw());
    if (!raw.escaped) return std::string(raw.body);
    return raw.decoded();
}

// Checks the string token after its opening quote and consumes it with its closing quote.
// Nothing is copied: most strings hold no escape and are used in place.
std::expected<RawString, JsonError> Reader::scan_string_raw() {
    const std::size_t start = pos_;
    bool escaped = false;
    for (;;) {
        // Skip the run of plain bytes in one go; this loop is where streamed payloads spend
        // most of their reading time.
        {
            const char* p = in_.data() + pos_;
            const char* const end = in_.data() + in_.size();
            while (p != end && kPlainStringByte[static_cast<unsigned char>(*p)]) ++p;
            pos_ = static_cast<std::size_t>(p - in_.data());
        }
        if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing a string"));
        unsigned char b = static_cast<unsigned char>(in_[pos_]);
        if (b == '"') {
            ++pos_;
            return RawString{in_.substr(start, pos_ - 1 - start), escaped};
        }
        if (b < 0x20) {
            return std::unexpected(peek_error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (b >= 0x80) {
            const utf8::Step step = utf8::decode_at(in_, pos_);
            if (!step.valid) return std::unexpected(peek_error("invalid unicode code point"));
            const std::size_t len = step.length;
            pos_ += len;
            continue;
        }
        // Escape sequence.
        escaped = true;
        ++pos_;
        if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing a string"));
        char e = in_[pos_++];
        switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': break;
        case 'u': {
            auto hex4 = [&]() -> std::expected<std::uint32_t, JsonError> {
                std::uint32_t v = 0;
                for (int k = 0; k < 4; ++k) {
                    if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing a string"));
                    int h = hex_value(in_[pos_]);
                    if (h < 0) return std::unexpected(peek_error("invalid escape"));
                    ++pos_;
                    v = v * 16 + static_cast<std::uint32_t>(h);
                }
                return v;
            };
            auto first = DZ_TRY(hex4());
            std::uint32_t cp = first;
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return std::unexpected(error("lone leading surrogate in hex escape"));
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing a string"));
                if (in_[pos_] != '\\') return std::unexpected(peek_error("unexpected end of hex escape"));
                ++pos_;
                if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing a string"));
                if (in_[pos_] != 'u') return std::unexpected(peek_error("unexpected end of hex escape"));
                ++pos_;
                auto second = DZ_TRY(hex4());
                if (second < 0xDC00 || second > 0xDFFF) {
                    return std::unexpected(error("lone leading surrogate in hex escape"));
                }
            }
            break;
        }
        default: return std::unexpected(error("invalid escape"));
        }
    }
}

// The body was checked when it was scanned, so every escape here is complete and valid.
std::string RawString::decoded() const {
    std::string out;
    out.reserve(body.size());
    auto hex4 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t k = at; k < at + 4; ++k) v = v * 16 + static_cast<std::uint32_t>(hex_value(body[k]));
        return v;
    };
    std::size_t i = 0;
    while (i < body.size()) {
        std::size_t run = body.find('\\', i);
        if (run == std::string_view::npos) run = body.size();
        out.append(body.data() + i, run - i);
        i = run;
        if (i >= body.size()) break;
        char e = body[i + 1];
        i += 2;
        switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            std::uint32_t cp = hex4(i);
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // The scan made sure a low-surrogate escape follows.
                std::uint32_t low = hex4(i + 2);
                i += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            utf8::append(out, cp);
            break;
        }
        default: out.push_back(e); break; // '"', '\\' and '/'
        }
    }
    return out;
}

std::expected<Number, JsonError> Reader::read_number() {
    auto c = peek();
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    if (*c != '-' && !(*c >= '0' && *c <= '9')) return std::unexpected(invalid_type("f64"));
    std::size_t start = pos_;
    bool negative = false;
    if (in_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    auto digit_at = [&](std::size_t k) { return k < in_.size() && in_[k] >= '0' && in_[k] <= '9'; };
    if (!digit_at(pos_)) {
        if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing a value"));
        return std::unexpected(peek_error("invalid number"));
    }
    std::size_t int_start = pos_;
    if (in_[pos_] == '0') {
        ++pos_;
        if (digit_at(pos_)) return std::unexpected(peek_error("invalid number"));
    } else {
        while (digit_at(pos_)) ++pos_;
    }
    std::size_t int_end = pos_;
    bool is_float = false;
    if (pos_ < in_.size() && in_[pos_] == '.') {
        ++pos_;
        if (!digit_at(pos_)) {
            if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing a value"));
            return std::unexpected(peek_error("invalid number"));
        }
        while (digit_at(pos_)) ++pos_;
        is_float = true;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
        if (!digit_at(pos_)) {
            if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing a value"));
            return std::unexpected(peek_error("invalid number"));
        }
        while (digit_at(pos_)) ++pos_;
        is_float = true;
    }
    Number n;
    if (!is_float) {
        std::uint64_t mag = 0;
        auto [p, ec] = std::from_chars(in_.data() + int_start, in_.data() + int_end, mag);
        (void)p;
        if (ec == std::errc()) {
            if (!negative) {
                n.kind = Number::Kind::U64;
                n.u = mag;
                return n;
            }
            if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                n.kind = Number::Kind::I64;
                n.i = mag == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                          ? std::numeric_limits<std::int64_t>::min()
                          : -static_cast<std::int64_t>(mag);
                return n;
            }
        }
        // Beyond the 64-bit ranges: read as floating point.
    }
    double d = 0;
    auto [p, ec] = std::from_chars(in_.data() + start, in_.data() + pos_, d);
    (void)p;
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is refused.
        if (std::isinf(d) || std::abs(d) >= 1.0 || d == 0.0) {
            bool tiny = false;
            // Decide by the exponent's sign when the library leaves the value unchanged.
            for (std::size_t k = start; k < pos_; ++k) {
                if ((in_[k] == 'e' || in_[k] == 'E') && k + 1 < pos_ && in_[k + 1] == '-') tiny = true;
            }
            if (!tiny) return std::unexpected(error("number out of range"));
            d = negative ? -0.0 : 0.0;
        }
    } else if (ec != std::errc()) {
        return std::unexpected(error("invalid number"));
    }
    if (!std::isfinite(d)) return std::unexpected(error("number out of range"));
    n.kind = Number::Kind::F64;
    n.f = d;
    return n;
}

JsonError Reader::invalid_type(std::string_view expected) {
    auto c = peek();
    if (!c) return error("EOF while parsing a value");
    std::string found;
    switch (*c) {
    case '{':
        ++pos_;
        found = "map";
        break;
    case '[':
        ++pos_;
        found = "sequence";
        break;
    case '"': {
        ++pos_;
        auto s = scan_string_body();
        if (!s) return s.error();
        found = describe_string(*s);
        break;
    }
    case 't':
    case 'f': {
        auto b = read_bool();
        if (!b) return b.error();
        found = *b ? "boolean `true`" : "boolean `false`";
        break;
    }
    case 'n': {
        ++pos_;
        auto st = expect_literal("ull");
        if (!st) return st.error();
        found = "null";
        break;
    }
    default:
        if (*c == '-' || (*c >= '0' && *c <= '9')) {
            auto n = read_number();
            if (!n) return n.error();
            found = n->describe();
        } else {
            return peek_error("expected value");
        }
    }
    return error("invalid type: " + found + ", expected " + std::string(expected));
}

JsonError Reader::invalid_value(std::string_view found, std::string_view expected) const {
    return error("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

Status Reader::begin_object() {
    auto c = peek();
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    if (*c != '{') return std::unexpected(invalid_type("a map"));
    ++pos_;
    return enter();
}

Status Reader::begin_array() {
    auto c = peek();
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    if (*c != '[') return std::unexpected(invalid_type("a sequence"));
    ++pos_;
    return enter();
}

std::expected<std::optional<std::string>, JsonError> Reader::next_key(bool first, bool defer_colon) {
    auto key = DZ_TRY(next_key_raw(first, defer_colon));
    if (!key) return std::optional<std::string>{};
    return std::optional<std::string>((key)->escaped ? (key)->decoded() : std::string((key)->body));
}

std::expected<std::optional<RawString>, JsonError> Reader::next_key_raw(bool first, bool defer_colon) {
    auto c = peek();
    if (!c) return std::unexpected(error("EOF while parsing an object"));
    if (*c == '}') {
        ++pos_;
        leave();
        return std::optional<RawString>{};
    }
    if (!first) {
        if (*c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
        ++pos_;
        c = peek();
        if (!c) return std::unexpected(error("EOF while parsing a value"));
        if (*c == '}') return std::unexpected(peek_error("trailing comma"));
    }
    if (*c != '"') return std::unexpected(peek_error("key must be a string"));
    ++pos_;
    auto key = DZ_TRY(scan_string_raw());
    if (!defer_colon) {
        DZ_TRY(read_colon());
    }
    return std::optional<RawString>(key);
}

Status Reader::read_colon() {
    auto c = peek();
    if (!c) return std::unexpected(error("EOF while parsing an object"));
    if (*c != ':') return std::unexpected(peek_error("expected `:`"));
    ++pos_;
    return {};
}

std::expected<bool, JsonError> Reader::next_element(bool first) {
    auto c = peek();
    if (!c) return std::unexpected(error("EOF while parsing a list"));
    if (*c == ']') {
        ++pos_;
        leave();
        return false;
    }
    if (!first) {
        if (*c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
        ++pos_;
        c = peek();
        if (!c) return std::unexpected(error("EOF while parsing a value"));
        if (*c == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return true;
}

Status Reader::end_array_exact() {
    auto c = peek();
    if (!c) return std::unexpected(error("EOF while parsing a list"));
    if (*c == ']') {
        ++pos_;
        leave();
        return {};
    }
    if (*c == ',') {
        ++pos_;
        auto n = peek();
        if (n == ']') return std::unexpected(peek_error("trailing comma"));
        if (!n) return std::unexpected(error("EOF while parsing a value"));
        return std::unexpected(peek_error("trailing characters"));
    }
    return std::unexpected(peek_error("expected `,` or `]`"));
}

Status Reader::skip_value() {
    auto c = peek();
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    switch (*c) {
    case '{': {
        DZ_TRY(begin_object());
        for (bool first = true;; first = false) {
            auto key = DZ_TRY(next_key_raw(first));
            if (!key) return {};
            DZ_TRY(skip_value());
        }
    }
    case '[': {
        DZ_TRY(begin_array());
        for (bool first = true;; first = false) {
            auto more = DZ_TRY(next_element(first));
            if (!more) return {};
            DZ_TRY(skip_value());
        }
    }
    case '"': {
        ++pos_;
        DZ_TRY(scan_string_raw());
        return {};
    }
    case 't':
    case 'f': {
        DZ_TRY(read_bool());
        return {};
    }
    case 'n': return read_null();
    default:
        if (*c == '-' || (*c >= '0' && *c <= '9')) {
            DZ_TRY(read_number());
            return {};
        }
        return std::unexpected(peek_error("expected value"));
    }
}

} // namespace dz::plumbing::json
