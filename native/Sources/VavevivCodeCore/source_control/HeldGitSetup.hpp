#pragma once
// Git held for review. The engine refuses git in a workspace whose git setup (configuration,
// hooks, the files that send git elsewhere) changed under a turn or a sandboxed command, until
// the user either uses git with the setup as it is now or puts the previous setup back. Its
// replies say so with the code below and list the files that changed; the navigator and the
// source control window show the hold, the files and the same two actions.

#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

inline constexpr std::string_view kHeldGitSetupCode = "GIT_SETUP_CHANGED";
inline constexpr std::string_view kUseGitWithThisSetupTitle = "Use Git With This Setup";
inline constexpr std::string_view kPutBackPreviousSetupTitle = "Put Back the Previous Setup";
// The engine methods of the two actions.
inline constexpr std::string_view kAcceptGitSetupMethod = "git.acceptSetup";
inline constexpr std::string_view kPutBackGitSetupMethod = "git.putBackSetup";

// One file of a held change: its path (relative to the workspace when inside it), "added",
// "removed" or "changed", and the diff of a text file (empty otherwise).
struct HeldSetupChange {
    std::string path;
    std::string change;
    std::string diff;
    bool operator==(const HeldSetupChange&) const = default;
};

// The hold's text of a status reply: its "gitError" when "gitErrorCode" is the held setup's
// code; empty when git is not held.
std::string heldGitSetupText(const Json& reply);
// The files a reply lists under "setupChanges", in their order; malformed entries are skipped.
std::vector<HeldSetupChange> heldSetupChanges(const Json& reply);
// One line per file ("changed .git/config"), for a list or a tooltip.
std::string heldSetupSummary(const std::vector<HeldSetupChange>& changes);

} // namespace vaveviv::core
