#pragma once
// A page read as the virtual browser shows it to the model: its title, its interactive
// elements numbered as Set-of-Marks with a selector each, and a digest of its visible text.
// A small tag scanner, not an HTML parser: it needs no well-formed input, builds no tree and
// decodes no character references. Attribute values are read only when quoted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dz::plumbing::dom_and_cua {

// The page is read up to this many bytes, cut back to a character start.
inline constexpr std::size_t kMaxHtmlScanBytes = 65536;
inline constexpr std::uint64_t kMaxDomElements = 250;
inline constexpr std::size_t kMaxElementTextBytes = 120;
inline constexpr std::size_t kMaxTextDigestChars = 4096;

// The value of a double- or single-quoted attribute in the text between a tag's angle
// brackets, trimmed; the name is matched ignoring ASCII case and only at the start of the
// text or after white space ("data-id=" is not "id="). None when absent or unquoted.
std::optional<std::string> html_attribute(std::string_view tag_text, std::string_view name);

// {"compressedByteLength", "interactiveCount", "interactiveElements", "rawByteLength",
// "textDigest", "title", "url"}; each element {"href", "id", "inputType", "label", "role",
// "selector", "somId", "tag"}. `max_elements` 0 reads as 1, and at most 250 are listed.
// "rawByteLength" is the size of the text given, before the cut; "url" is redacted.
nlohmann::json snapshot_html_dom(std::string_view html, std::string_view url, std::uint64_t max_elements);

} // namespace dz::plumbing::dom_and_cua
