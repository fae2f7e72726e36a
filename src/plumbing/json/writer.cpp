#include "plumbing/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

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

void append_quoted(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

std::string quoted(std::string_view s) {
    std::string out;
    append_quoted(out, s);
    return out;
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
