#pragma once
// The specifications of the built-in tools, in their fixed table order (the rows of
// domain/types/builtin_tools.hpp): the core ones are offered in every request, the deferred
// ones once unlocked.

#include <cstddef>
#include <span>

#include "domain/types/builtin_tools.hpp"
#include "domain/types/tool_types.hpp"

namespace dz::core::tool_specs {

inline constexpr std::size_t kBuiltinToolCount = domain::types::kBuiltinToolCount;
inline constexpr std::size_t kCoreToolCount = domain::types::kCoreToolCount;
inline constexpr std::size_t kDeferredToolCount = domain::types::kDeferredToolCount;

// The table, in registration order. The specs and everything they point to are program
// constants.
std::span<const domain::types::ToolSpec> builtin_tool_specs();

} // namespace dz::core::tool_specs
