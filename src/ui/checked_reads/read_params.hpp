#pragma once
// The parameters the worker's reads share, read one way wherever a method takes them: which
// file, from where, how much, the revision the client already holds and whether it asks to
// read afresh.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace dz::ui::checked_reads {

inline constexpr std::uint64_t kReadPageDefault = 65536;
inline constexpr std::uint64_t kReadPageMax = 524288;

// A page length parameter: 65536 when absent or not a non-negative integer, 0 as 1, at most
// 524288.
std::uint64_t read_page_limit(const nlohmann::json& params);

// Where a page starts: "offset" when a non-negative integer, else 0.
std::uint64_t read_offset(const nlohmann::json& params);

// The path of a text read: "path", else "id" when "path" is absent; "README.md" when the key
// used holds no string.
std::string text_read_path(const nlohmann::json& params);

// The revision the client holds: "ifNoneMatch", else "knownRevision", trimmed; none when
// neither holds a non-blank string.
std::optional<std::string> read_validator(const nlohmann::json& params);

// Whether "refresh" or "force" is true.
bool read_refresh(const nlohmann::json& params);

} // namespace dz::ui::checked_reads
