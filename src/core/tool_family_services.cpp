#include "core/tool_family_services.hpp"

namespace dz::core {

ToolFamilyServices without_tool_families(domain::interfaces::MemorySaver) { return {}; }

} // namespace dz::core
