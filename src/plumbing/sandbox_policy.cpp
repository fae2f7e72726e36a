/*
 * Turns a confinement policy into fixed text; the views point at string literals, so they stay
 * valid after the policy is gone.
 */
#include "plumbing/sandbox_policy.hpp"

namespace dz::plumbing {

std::string_view SandboxPolicy::text() const {
    switch (kind) {
    case Kind::ReadOnly: return "ReadOnly";
    case Kind::WorkspaceWrite:
        return allow_network ? "WorkspaceWrite { allow_network: true }" : "WorkspaceWrite { allow_network: false }";
    case Kind::Unrestricted: return "Unrestricted";
    }
    // Reached only if `kind` holds a value outside the enumeration.
    return "ReadOnly";
}

} // namespace dz::plumbing
