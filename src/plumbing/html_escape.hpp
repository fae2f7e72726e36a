#pragma once
// Text placed inside HTML or XML that this program writes itself (pages it serves or shows,
// exported documents).

#include <string>
#include <string_view>

namespace dz::plumbing {

// & < > " ' replaced by their entities, so the text reads as text in content and in quoted
// attribute values.
std::string escape_html(std::string_view text);

// The same for XML, where the apostrophe is written "&apos;".
std::string escape_xml(std::string_view text);

} // namespace dz::plumbing
