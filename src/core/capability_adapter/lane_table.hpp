#pragma once
// Which capability lane each worker method runs in, and which methods change the workspace
// or a remote. Names are matched exactly and case-sensitively.

#include <string_view>

#include "domain/types/capability_admission.hpp"

namespace dz::core::capability_adapter {

// The lane of a method; every method not listed is control.
domain::types::CapabilityLane classify_rpc_lane(std::string_view method);

// Methods whose end moves the workspace epoch, whether they succeeded or not.
bool is_workspace_mutating_rpc(std::string_view method);

// Git methods that change a remote or the repository's link to one.
bool is_remote_mutating_git_rpc(std::string_view method);

} // namespace dz::core::capability_adapter
