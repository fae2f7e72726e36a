#pragma once
// The one JSON writer: compact or indented output, the engine's escaping and number forms.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dz::plumbing::json {

enum class Style { Compact, Indented };

// Shortest text that reads back to the same double: plain decimal (whole numbers keep
// ".0") for magnitudes from 1e-5 to below 1e16, exponent form ("1e16", "1.5e-7")
// otherwise. Not-finite values have no text here; writers put null instead.
std::string format_double(double value);
// The same form for a single-precision number: the shortest text that reads back to the
// same float ("0.6" for 0.6f, where the widened double would give "0.6000000238418579").
std::string format_single(float value);
// Appends `s` as a quoted JSON string with the engine's escaping.
void append_quoted(std::string& out, std::string_view s);
// `append_quoted` of `utf8::decode_lossy(s)`, in one pass over `s`: for text read from
// outside (a page of a file) that is almost always valid already.
void append_quoted_valid_utf8(std::string& out, std::string_view s);
std::string quoted(std::string_view s);
// The length of the longest start of `s` that `append_quoted` writes as it stands: the index
// of its first byte that needs escaping (a control character, a quote or a backslash), or its
// size. A writer with plain text copies it at once; a reader finds where a string may end.
std::size_t unescaped_prefix(std::string_view s);

// How single-precision numbers are written: widened to double (as value trees hold them,
// the default) or in their own shortest form (where a record's text asks for it).
enum class Singles { Widened, Shortest };

class Writer {
public:
    explicit Writer(Style style = Style::Compact, Singles singles = Singles::Widened)
        : style_(style), singles_(singles) {}
    // A compact writer that appends to `into` (kept, with its capacity), for a caller that
    // reuses one buffer across many texts; `take()` gives it back.
    explicit Writer(std::string into) : style_(Style::Compact), singles_(Singles::Widened), out_(std::move(into)) {}

    void begin_object();
    void end_object();
    void key(std::string_view k);
    void begin_array();
    void end_array();

    void string(std::string_view s);
    // A string with each maximal invalid UTF-8 subpart written as U+FFFD.
    void valid_utf8_string(std::string_view s);
    // `string(base64::encode(bytes))`, encoded straight into the output: base64 text has
    // nothing to escape, so it is not scanned for it.
    void base64_string(std::string_view bytes);
    void boolean(bool b);
    void null();
    void u64(std::uint64_t n);
    void i64(std::int64_t n);
    void f64(double d);
    void f32(float f);
    // A JSON value tree; object keys come out in byte order.
    void value(const nlohmann::json& v);

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent();

    Style style_;
    Singles singles_;
    std::string out_;
    // One entry per open container: whether it has members yet.
    std::vector<bool> open_;
    bool after_key_ = false;
};

} // namespace dz::plumbing::json
