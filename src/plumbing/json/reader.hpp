#pragma once
// Strict pull reader of JSON text. It is the one place that turns outside JSON into engine
// values: every error carries the reader's fixed text and the line and column of the last
// byte consumed when the error was found.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "plumbing/json/error.hpp"

namespace dz::plumbing::json {

using Status = std::expected<void, JsonError>;

// A number as written: non-negative integers that fit read as U64, negative ones that fit
// as I64, everything else (fractions, exponents, integers beyond 64 bits) as F64.
struct Number {
    enum class Kind { U64, I64, F64 };
    Kind kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;

    // "integer `5`", "integer `-1`", "floating point `1.5`".
    std::string describe() const;
};

// A string token as written between its quotes, already checked: `escaped` tells whether it
// holds escape sequences, so that callers can use the bytes in place when it does not.
struct RawString {
    std::string_view body;
    bool escaped = false;

    // The text the token stands for (escapes resolved).
    std::string decoded() const;
    // The same text without a copy where possible: `body` itself when it holds no escape,
    // otherwise the decoded text, kept in `scratch`.
    std::string_view text(std::string& scratch) const {
        if (!escaped) return body;
        scratch = decoded();
        return scratch;
    }
};

class Reader {
public:
    // Nesting 128 or more arrays and objects inside one another is refused.
    static constexpr int kMaxDepth = 128;

    explicit Reader(std::string_view input) : in_(input) {}

    std::string_view input() const { return in_; }
    std::size_t offset() const { return pos_; }

    // Skips white space and returns the next byte without consuming it; nullopt at the end.
    std::optional<char> peek();

    // An error at the last consumed byte.
    JsonError error(std::string message) const;
    // An error at the next (peeked) byte, counting it as consumed.
    JsonError peek_error(std::string message) const;

    // --- scalars; each first skips white space and expects its token there ---
    // Reads a string token (the next byte must be '"').
    std::expected<std::string, JsonError> read_string();
    // Like read_string, without copying: the token's bytes in the input (checked, escapes
    // not yet resolved).
    std::expected<RawString, JsonError> read_string_raw();
    std::expected<Number, JsonError> read_number();
    std::expected<bool, JsonError> read_bool();
    Status read_null();

    // Consumes the value at the current position (a scalar whole, or just the opening
    // bracket of an array or object) and returns "invalid type: <found>, expected <exp>".
    // A syntax error inside the scalar is returned instead.
    JsonError invalid_type(std::string_view expected);
    // "invalid value: <found>, expected <exp>" for an already consumed value.
    JsonError invalid_value(std::string_view found, std::string_view expected) const;

    // --- containers ---
    // Consumes '{' (or '[') and enters one nesting level.
    Status begin_object();
    Status begin_array();
    // Next key of an object, after its '{' or after the previous member's value; nullopt
    // once the closing '}' is consumed (the level is left then). The ':' is consumed too,
    // unless `defer_colon` is set, in which case the caller calls `read_colon`.
    std::expected<std::optional<std::string>, JsonError> next_key(bool first, bool defer_colon = false);
    // Like next_key, without copying the key: its token as written (see RawString).
    std::expected<std::optional<RawString>, JsonError> next_key_raw(bool first, bool defer_colon = false);
    Status read_colon();
    // Whether another element follows in an array; false once ']' is consumed.
    std::expected<bool, JsonError> next_element(bool first);
    // After the last element a caller wanted: ']' must follow, else "trailing characters"
    // (or "trailing comma").
    Status end_array_exact();

    // Skips one whole value of any kind (checking its syntax).
    Status skip_value();

    // After the top-level value: only white space may follow.
    Status finish();
    bool at_end();

    // Nesting bookkeeping for callers that consume brackets themselves.
    Status enter();
    void leave() { --depth_; }

private:
    std::expected<std::string, JsonError> scan_string_body();
    std::expected<RawString, JsonError> scan_string_raw();
    Status expect_literal(std::string_view rest);
    JsonError error_at(std::size_t consumed, std::string message) const;

    std::string_view in_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// Text of a value of the wrong type for messages: `string "abc"`.
std::string describe_string(std::string_view s);

} // namespace dz::plumbing::json
