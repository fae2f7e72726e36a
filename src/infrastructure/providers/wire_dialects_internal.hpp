#pragma once
// Pieces the request encoders of the dialects share; not part of the module's interface.

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "plumbing/json/value.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::wire_detail {

// The request's 32-bit temperature widened to double (0.2 goes out as 0.20000000298023224);
// null when it is not finite.
inline nlohmann::json temperature_value(float temperature) {
    const double widened = static_cast<double>(temperature);
    return std::isfinite(widened) ? nlohmann::json(widened) : nlohmann::json(nullptr);
}

// A system message that arrives after the conversation started goes out as user text.
inline std::string system_note(std::string_view content) {
    std::string note = "<system_note>\n";
    note.append(content);
    note.append("\n</system_note>");
    return note;
}

// A tool call's argument text as the JSON object Anthropic and Gemini expect: the parsed
// text when it is one object (white space around it allowed), otherwise an empty object.
// Text nested deeper than the reader allows counts as not an object.
inline nlohmann::json arguments_object(std::string_view arguments) {
    auto parsed = plumbing::json::parse_value(arguments);
    if (parsed && parsed->is_object()) return std::move(*parsed);
    return nlohmann::json::object();
}

inline bool is_blank(std::string_view text) { return plumbing::utf8::is_blank(text); }

} // namespace dz::infrastructure::wire_detail
