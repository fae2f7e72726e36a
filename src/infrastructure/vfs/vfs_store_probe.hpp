#pragma once
// The workspace prompt probe: what every system prompt knows of the workspace. It lists the
// project manifests at the root, the platform and shell, a bounded sample of files, the agent
// rule files the workspace's owners wrote (cleaned of hidden Unicode, scanned for injected
// instructions and redacted before any of their text is kept) and whether the workspace opts
// into the Ruzedozev methodology. It only reads, and never fails: whatever is missing or
// unreadable is skipped, and what the prompt must not trust is named in `warnings`.
//
// `probe_cached` keeps one process-wide snapshot per root for as long as the sizes and
// modification times of the 17 watched paths stay the same, so it can run on every turn.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/workspace_prompt_probe.hpp"
#include "domain/types/workspace_probe_types.hpp"
#include "plumbing/env.hpp"

namespace dz::infrastructure {

inline constexpr std::array<std::string_view, 8> kProbeManifestCandidates{
    "Cargo.toml", "Package.swift", "native/Package.swift", "package.json",
    "pyproject.toml", "go.mod", "tsconfig.json", "Makefile"};
inline constexpr std::array<std::string_view, 5> kProbeRuleFiles{"SOUL.md", ".cursorrules", "CLAUDE.md", ".clinerules",
                                                                 ".windsurfrules"};
inline constexpr std::string_view kProbeOptInFolder = ".daz";
inline constexpr std::array<std::string_view, 3> kProbeOptInFiles{"stability.config.json", "dazazod.spec.json",
                                                                  "ruzedozev.json"};
// The fingerprint's order differs from the listing order above; it is kept as it is so that a
// fingerprint means the same thing everywhere it is compared.
inline constexpr std::array<std::string_view, 17> kProbeWatchedPaths{
    "Cargo.toml",     "package.json",  "pyproject.toml", "Package.swift",        "native/Package.swift",
    "go.mod",         "tsconfig.json", "Makefile",       "ruzedozev.json",       "stability.config.json",
    "dazazod.spec.json", ".daz",       "SOUL.md",        ".cursorrules",         "CLAUDE.md",
    ".clinerules",    ".windsurfrules"};

inline constexpr std::uint64_t kProbeRuleFileLimitBytes = 256 * 1024;
inline constexpr std::uint64_t kProbeOptInFileLimitBytes = 1024 * 1024;
inline constexpr std::size_t kProbeRuleLinesPerFile = 18;
inline constexpr std::uint64_t kProbeRulesTokenBudget = 240;
inline constexpr std::uint64_t kProbeFileMapDepth = 4;
inline constexpr std::size_t kProbeFileMapLimit = 40;
inline constexpr std::size_t kProbeCacheMaxEntries = 64;
inline constexpr std::uint64_t kProbeFingerprintBasis = 0x14650FB0739D0383ull;
inline constexpr std::uint64_t kProbeFingerprintPrime = 0x100000001B3ull;
inline constexpr std::string_view kProbeOs = "linux";
inline constexpr std::string_view kProbeDefaultShell = "/bin/sh";

class WorkspacePromptProbe final : public core::IWorkspacePromptProbe {
public:
    using MethodologyResolver = std::function<std::optional<std::filesystem::path>()>;

    // The process environment and the CI gate's methodology folder.
    WorkspacePromptProbe();
    WorkspacePromptProbe(plumbing::env::Reader environment, MethodologyResolver methodology);

    // The probe, freshly taken.
    domain::types::WorkspaceProbeSnapshot probe_workspace(const std::filesystem::path& workspace_root) const;
    // The probe from the process-wide cache while the watched paths are unchanged.
    domain::types::WorkspaceProbeSnapshot probe_cached(const std::filesystem::path& workspace_root) const override;

    // The sizes and modification times of the watched paths folded into one value; a path
    // that does not exist contributes only its position.
    static std::uint64_t watched_paths_fingerprint(const std::filesystem::path& workspace_root);

private:
    plumbing::env::Reader environment_;
    MethodologyResolver methodology_;
};

} // namespace dz::infrastructure
