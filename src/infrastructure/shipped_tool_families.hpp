#pragma once
// The factory of the shipped registry's specialist tool-family services. Each registry gets
// services of its own: a fresh skill tree (six built-in nodes and the default soul) that
// lives as long as the registry, the skills ingestor with the image-header decoder (for image
// inspection), the swarm planner, and a display of its own with the spatial engine, the
// behavioural store (learning into memory through the saver) and the orchestrator over them.

#include "core/tool_family_services.hpp"

namespace dz::infrastructure {

core::ToolFamilyServices shipped_tool_families(domain::interfaces::MemorySaver memory_saver);

} // namespace dz::infrastructure
