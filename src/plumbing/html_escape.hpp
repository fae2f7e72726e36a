#pragma once
// Text placed inside HTML that this program writes itself (pages it serves or shows).

#include <string>
#include <string_view>

namespace dz::plumbing {

// & < > " ' replaced by their entities, so the text reads as text in content and in quoted
// attribute values.
std::string escape_html(std::string_view text);

} // namespace dz::plumbing
