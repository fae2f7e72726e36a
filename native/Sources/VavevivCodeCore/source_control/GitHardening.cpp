/*
 * Builds git command lines whose options override settings of the repository being read. The
 * listing's arguments are run first, its output is parsed into driver names, and those names go
 * into the final argument list. A run with that list also needs the variables from
 * addPassThroughValues in its environment, because some options name a variable instead of holding
 * the value.
 */
#include "VavevivCodeCore/source_control/GitHardening.hpp"

#include <algorithm>

namespace vaveviv::core {

std::vector<std::string> filterListingArguments(const std::string& folder) {
    // With --name-only no values are printed, so a multi-line filter command cannot be mistaken
    // for further lines of the listing.
    return {"-C", folder, "config", "--includes", "--show-scope", "--name-only", "--get-regexp",
            "^filter\\."};
}

// Each line is a scope, a tab and a key. For "local", tab, "filter.lfs.clean", the last dot is at
// 10 and the prefix is 7 long, so the name is the 3 characters "lfs".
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
        if (scope != "local" && scope != "worktree") continue;
        const auto key = line.substr(tab + 1);
        // The last dot is used because a driver name may hold dots itself: "filter.a.b.clean"
        // gives "a.b". A key such as "filter.clean" has its last dot at 6, inside the prefix, and
        // is skipped.
        const auto lastDot = key.rfind('.');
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
    // An empty process command makes git skip the driver; "required" would then fail the run
    // instead of passing the content through unchanged.
    struct Setting {
        const char* name;
        const char* value;
        // Environment variable that must hold the same text as value; addPassThroughValues sets
        // it, so the two have to change together.
        const char* variable;
    };
    static constexpr Setting kPassThrough[] = {{"clean", "cat", "VAVEVIV_GIT_CAT"},
                                               {"smudge", "cat", "VAVEVIV_GIT_CAT"},
                                               {"process", "", "VAVEVIV_GIT_EMPTY"},
                                               {"required", "false", "VAVEVIV_GIT_FALSE"}};
    for (const auto& name : filterDrivers) {
        for (const auto& setting : kPassThrough) {
            const std::string key = "filter." + name + "." + setting.name;
            if (name.find('=') == std::string::npos) {
                out.emplace_back("-c");
                out.push_back(key + "=" + setting.value);
            } else {
                // "-c" splits at the first "=", so a driver named "x=y" would keep its
                // program; "--config-env" splits at the last one.
                out.push_back("--config-env=" + key + "=" + setting.variable);
            }
        }
    }
    // The caller's arguments come last because git accepts -c and --config-env only before the
    // subcommand.
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

// Overwrites these three entries if they exist and leaves the rest of the map alone. Git stops
// with an error when --config-env names a variable that is not set.
void addPassThroughValues(std::map<std::string, std::string>& environment) {
    environment["VAVEVIV_GIT_CAT"] = "cat";
    environment["VAVEVIV_GIT_EMPTY"] = "";
    environment["VAVEVIV_GIT_FALSE"] = "false";
}

} // namespace vaveviv::core
