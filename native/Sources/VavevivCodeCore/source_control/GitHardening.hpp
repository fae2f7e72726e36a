#pragma once
// Git that the application runs on its own (the tutor's status and diff, the recent-change
// tint) never runs a program the workspace's repository configures: the repository may be one
// the user does not trust, or one a sandboxed command of the model rewrote.
//
// The options switch off the file-system monitor, hooks, external diff drivers, the pager
// and signature checks, and replace every filter driver that the repository's own
// configuration defines with a pass-through. Which drivers those are only git can say with
// certainty (includes, `commondir`, worktree configuration), so a run of
// `filterListingArguments` comes first and `repositoryFilterDrivers` reads its output.
// Drivers from the user's global configuration are the user's and stay.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

// `git config` listing every filter setting with its scope, run in `folder`.
std::vector<std::string> filterListingArguments(const std::string& folder);

// The driver names among the listing's lines that come from the repository's own
// configuration (local or worktree scope), once each.
std::vector<std::string> repositoryFilterDrivers(std::string_view listing);

// The hardening options followed by `arguments` (which start with git's own options or the
// subcommand).
std::vector<std::string> hardenedGitArguments(const std::vector<std::string>& filterDrivers,
                                              const std::vector<std::string>& arguments);

// The variables `hardenedGitArguments` names for a driver whose name holds "=" (which "-c"
// cannot carry); every hardened run's environment gets them.
void addPassThroughValues(std::map<std::string, std::string>& environment);

} // namespace vaveviv::core
