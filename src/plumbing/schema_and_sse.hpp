#pragma once
// Helpers of the provider wire formats that need no provider state:
//   - the rewriters that make a tool's argument schema acceptable to each provider;
//   - the display form of an endpoint, without credentials, path or query;
//   - the scanner that tells, while an event's data lines arrive, whether they already hold
//     one whole JSON value.
//
// The schema rewriters work in place on a copy the caller owns, never fail and follow the
// schema's nesting; schemas read from outside pass through the JSON reader first, whose
// nesting limit bounds that recursion.

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plumbing/json/reader.hpp"

namespace dz::plumbing {

// General clean-up of a tool's parameter schema: a type list with one non-null type becomes
// that type, a nullable union (anyOf/oneOf of one schema, or of a schema and a null variant)
// is folded into its schema, arrays without "items" and objects without "properties" get
// them, and "required" keeps only names that "properties" declares. A value that is not an
// object stays unchanged.
void sanitize_tool_schema(nlohmann::json& schema);

// `sanitize_tool_schema`, then the top level is made one plain object schema: its
// combinators ("oneOf", "anyOf", "allOf") are merged into its "properties" and "required"
// and removed. The result is always an object with "type" "object" and "properties".
void sanitize_tool_schema_for_responses(nlohmann::json& schema);

// Removes "$schema", "additionalProperties" and "strict" from every object at every depth;
// Gemini refuses declarations that carry them.
void strip_gemini_schema_keywords(nlohmann::json& value);

// Watches the data of one streamed event as it is appended and tells whether it could be
// exactly one JSON object or array (surrounded by nothing but white space). It looks at each
// byte once, so that a provider that sends one JSON value per data line can be split into
// events without parsing the growing data again for every line.
//
// `maybe_complete` is never false for a text that parses as one such value: it only rules
// out texts that cannot (brackets open or mismatched, anything after the closing bracket,
// a control character inside a string, nesting the reader refuses). The caller confirms with
// a real parse and reports a failed one through `mark_unparsable`: appending can then only add
// white space, which changes nothing, or something that rules the text out anyway.
class JsonValueBoundaryScanner {
public:
    // Appends text. Pieces must be whole UTF-8 characters (a data line, a line feed).
    void feed(std::string_view text);
    bool maybe_complete() const { return state_ == State::Closed; }
    void mark_unparsable() { state_ = State::Impossible; }
    void reset();

private:
    enum class State { Before, Inside, Closed, Impossible };

    State state_ = State::Before;
    bool in_string_ = false;
    bool escaped_ = false;
    std::size_t depth_ = 0;
    // Bracket kind per open level (set: array); deeper nesting is refused by the reader.
    std::bitset<json::Reader::kMaxDepth> arrays_;
};

// Where requests go, shown without credentials: the scheme lower-cased, "://" and the host
// and port as written. "(unset)" for a blank text, "(invalid-endpoint)" without "://", and
// "<scheme>://(invalid-host)" when nothing stands between "://" and the path.
std::string redact_endpoint_for_display(std::string_view endpoint);

} // namespace dz::plumbing
