#include <algorithm>

#include "domain/types/profile_types.hpp"

namespace dz::domain::types {

bool AgentProfile::is_builtin_id(std::string_view id) {
    return std::find(kBuiltinProfileIds.begin(), kBuiltinProfileIds.end(), id) != kBuiltinProfileIds.end();
}

} // namespace dz::domain::types
