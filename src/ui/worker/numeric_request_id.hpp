#pragma once
// A numeric request id is answered with the same JSON number. Handlers carry every id as
// text, so a number travels as its JSON text behind U+FFFF, a noncharacter that Unicode keeps
// for a program's internal use, and the line writer turns the `id` of an outgoing frame back
// into the number.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dz::ui::worker {

inline constexpr std::string_view kNumericIdMarker = "\xEF\xBF\xBF";  // U+FFFF

// The text form of a numeric request id, and the number back from that form (none for any
// other text).
std::string numeric_request_id_text(const nlohmann::json& number);
std::optional<nlohmann::json> numeric_request_id_value(std::string_view id);

} // namespace dz::ui::worker
