#pragma once
// The engine's own identifier for a tool name written in another agent's dialect.

#include <string_view>

namespace dz::domain::types {

// The identifier of the built-in tool that `name` means: its own or one of the aliases of
// its row ("read_file" gives "view_file"). White space around the name is ignored; names
// that are not aliases come back trimmed, as a view of the argument. Names are compared
// exactly and case-sensitively. Allocates nothing.
std::string_view canonical_tool_name(std::string_view name);

} // namespace dz::domain::types
