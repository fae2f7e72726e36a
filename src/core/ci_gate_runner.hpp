#pragma once
// The external CI checker the engine runs after edits and on request. A run always yields a
// receipt: a checker that cannot start, times out or exits non-zero gives one that did not
// pass, with the reason in its summary. A run blocks the calling thread until the checker
// ends.

#include <string>

#include "domain/types/profile_types.hpp"

namespace dz::core {

class ICiGateRunner {
public:
    virtual ~ICiGateRunner() = default;

    virtual domain::types::CiGateReceipt run_ci_gate(const std::string& workspace_root,
                                                     const domain::types::CiGatePolicy& policy) const = 0;
};

} // namespace dz::core
