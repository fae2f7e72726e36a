#pragma once
// What every system prompt knows of the workspace: its project manifests, platform, a
// bounded sample of its files, its agent rule files and whether it opts into the Ruzedozev
// methodology. Filled by the workspace prompt probe; the prompt only formats it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dz::domain::types {

struct WorkspaceProbeSnapshot {
    std::vector<std::string> manifests;  // manifest file names found at the root, in probe order
    std::string os;
    std::string shell;
    std::vector<std::string> rule_files;  // rule files whose text went into `rules_text`
    std::vector<std::string> warnings;    // quarantined rule files, malformed opt-in files
    std::vector<std::string> files;       // root-relative, "/"-separated, sorted
    std::optional<std::string> rules_text;
    std::optional<std::filesystem::path> methodology_dir;  // the CI-gate home
    std::uint64_t files_omitted = 0;
    bool ruzedozev_opt_in = false;

    bool operator==(const WorkspaceProbeSnapshot&) const = default;
};

} // namespace dz::domain::types
