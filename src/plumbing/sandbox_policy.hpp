#pragma once
// The operating-system confinement a shell command runs under. Postures choose one (the
// domain's posture table); the sandbox builders and the shell runner apply it.

#include <cstdint>
#include <string_view>

namespace dz::plumbing {

struct SandboxPolicy {
    enum class Kind : std::uint8_t { ReadOnly, WorkspaceWrite, Unrestricted };

    Kind kind = Kind::ReadOnly;
    // Only meaningful for WorkspaceWrite; false for the other kinds.
    bool allow_network = false;

    static constexpr SandboxPolicy read_only() { return {Kind::ReadOnly, false}; }
    static constexpr SandboxPolicy workspace_write(bool allow_network) {
        return {Kind::WorkspaceWrite, allow_network};
    }
    static constexpr SandboxPolicy unrestricted() { return {Kind::Unrestricted, false}; }

    // "ReadOnly", "WorkspaceWrite { allow_network: true }",
    // "WorkspaceWrite { allow_network: false }" or "Unrestricted".
    std::string_view text() const;

    constexpr bool operator==(const SandboxPolicy&) const = default;
};

} // namespace dz::plumbing
