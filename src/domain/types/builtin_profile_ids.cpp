#include <algorithm>

#include "domain/types/profile_types.hpp"

namespace dz::domain::types {

bool AgentProfile::is_builtin_id(std::string_view id) {
    return std::find(kBuiltinProfileIds.begin(), kBuiltinProfileIds.end(), id) != kBuiltinProfileIds.end();
}

bool AgentProfile::is_dev_mutation_tool(std::string_view tool) {
    return std::find(kDevMutationTools.begin(), kDevMutationTools.end(), tool) != kDevMutationTools.end();
}

} // namespace dz::domain::types
