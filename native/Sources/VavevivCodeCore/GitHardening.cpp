/*
 * Builds git argument lists that override hooks, the external diff and the filter drivers a
 * repository defines for itself. The work goes in three steps: arguments that list filter
 * settings, a parser that turns that listing into driver names, and a final list with the
 * overrides ahead of the real arguments. Nothing here runs git.
 */
#include "VavevivCodeCore/GitHardening.hpp"

#include <algorithm>

namespace vaveviv::core {

std::vector<std::string> filterListingArguments(const std::string& folder) {
    return {"-C", folder, "config", "--includes", "--show-scope", "--name-only", "--get-regexp",
            "^filter\\."};
}

std::vector<std::string> repositoryFilterDrivers(std::string_view listing) {
    constexpr std::string_view kPrefix = "filter.";
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < listing.size()) {
        auto end = listing.find('\n', start);
        if (end == std::string_view::npos) end = listing.size();
        const auto line = listing.substr(start, end - start);
        start = end + 1;
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const auto scope = line.substr(0, tab);
        // Drivers from the user's global or system configuration are left out, so they get no
        // override.
        if (scope != "local" && scope != "worktree") continue;
        const auto key = line.substr(tab + 1);
        const auto lastDot = key.rfind('.');
        // A driver name may itself contain dots, so it ends at the last one: "filter.a.b.clean"
        // gives "a.b". In "filter.clean" the last dot is at 6, below the prefix length 7, so there
        // is no name to take.
        if (!key.starts_with(kPrefix) || lastDot == std::string_view::npos || lastDot <= kPrefix.size())
            continue;
        std::string name(key.substr(kPrefix.size(), lastDot - kPrefix.size()));
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> hardenedGitArguments(const std::vector<std::string>& filterDrivers,
                                              const std::vector<std::string>& arguments) {
    std::vector<std::string> out = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                    "-c", "diff.external=",       "-c", "core.pager=cat",
                                    "-c", "log.showSignature=false"};
    for (const auto& name : filterDrivers) {
        // An empty process command makes git skip the driver; "required" would then fail the
        // run instead of passing the content through unchanged.
        for (const char* setting : {"clean=cat", "smudge=cat", "process=", "required=false"}) {
            out.emplace_back("-c");
            out.push_back("filter." + name + "." + setting);
        }
    }
    // Git reads -c only before the subcommand, so the caller's arguments must come last.
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

} // namespace vaveviv::core
