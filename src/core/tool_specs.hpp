#pragma once
// The built-in tools: 31 specifications in their fixed table order. Seventeen are core
// (offered in every request), fourteen deferred (offered once unlocked); eleven are
// mutating.

#include <cstddef>
#include <span>

#include "domain/types/tool_types.hpp"

namespace dz::core::tool_specs {

inline constexpr std::size_t kBuiltinToolCount = 31;
inline constexpr std::size_t kCoreToolCount = 17;
inline constexpr std::size_t kDeferredToolCount = 14;

// The table, in registration order. The specs and everything they point to are program
// constants.
std::span<const domain::types::ToolSpec> builtin_tool_specs();

} // namespace dz::core::tool_specs
