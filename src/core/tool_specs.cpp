#include "core/tool_specs.hpp"

#include <array>

namespace dz::core::tool_specs {

namespace {

using domain::types::kBuiltinToolRows;
using domain::types::ToolSpec;

constexpr auto kBuiltinToolSpecs = [] {
    std::array<ToolSpec, kBuiltinToolRows.size()> specs{};
    for (std::size_t i = 0; i < specs.size(); ++i) specs[i] = kBuiltinToolRows[i].spec;
    return specs;
}();

} // namespace

std::span<const ToolSpec> builtin_tool_specs() { return kBuiltinToolSpecs; }

} // namespace dz::core::tool_specs
