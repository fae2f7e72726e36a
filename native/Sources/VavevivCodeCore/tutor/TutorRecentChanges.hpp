#pragma once
// The code tutor's view of the workspace's uncommitted work: which files changed (a git status
// run), the diff of the file under study (a git diff run), the switcher's item titles, and the
// confined read of another changed file. The runs and the read block: the window calls them on
// a pool thread and applies their results on its own. No user interface here.
//
// A workspace may be a repository the user does not trust, so git runs hardened
// (GitHardening.hpp: no file-system monitor, hook, external diff or text conversion driver,
// pager or repository filter driver), with no input, no prompt, and no optional index lock
// that could make the engine's own git operations fail while a status runs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Environment.hpp"

namespace vaveviv::core {

// How git is run; tests point `program` at a stand-in and give the environment.
struct TutorGit {
    std::string program = "/usr/bin/git";
    // The environment to start from; none: this process's.
    std::optional<Environment> environment;
};

namespace TutorRecentChanges {

inline constexpr std::size_t kMaxFiles = 25;
// Standard output beyond this is read and dropped, so a huge diff cannot exhaust memory.
inline constexpr std::size_t kMaxOutputBytes = 64 * 1024 * 1024;

std::vector<std::string> statusArguments(const std::string& workspace);
std::vector<std::string> diffArguments(const std::string& workspace, const std::string& filePath);
// The child's environment: the base with GIT_OPTIONAL_LOCKS=0 and GIT_TERMINAL_PROMPT=0.
Environment gitEnvironment(const TutorGit& git);

// Runs git in `workspace` and returns what it wrote on standard output, read to its end; text
// that is not UTF-8 counts as empty. None when git could not be started. The exit status is not
// looked at: a failing run (no commit yet, not a repository) simply prints nothing.
std::optional<std::string> runGit(const TutorGit& git, const std::string& workspace,
                                  const std::vector<std::string>& arguments);

// Whether an entry named ".git" sits directly inside `workspace`.
bool hasGitEntry(const std::string& workspace);

// The paths of `git status --porcelain -z` output that name an existing file of the workspace,
// once each, in git's order; a moved file by its new path.
std::vector<std::string> parseStatus(std::string_view output, const std::string& workspace);
// Newest modification first; a file whose date cannot be read counts as the oldest. Stable.
std::vector<std::string> sortedByModification(std::vector<std::string> paths,
                                              const std::string& workspace);
// The switcher's list: the current file in front when missing, at most `kMaxFiles`.
std::vector<std::string> recentList(std::vector<std::string> sorted, const std::string& current);

// The whole changed-files scan: none when the workspace has no ".git" or git cannot start.
// An empty `current` adds nothing in front.
std::optional<std::vector<std::string>> scan(const TutorGit& git, const std::string& workspace,
                                             const std::string& current);

// A switcher item: "● " for the current file, the last path component, "  —  ", the path.
std::string itemTitle(const std::string& path, const std::string& current);
// The first item whose path is `current`; none when no item has it.
std::optional<std::size_t> currentIndex(const std::vector<std::string>& paths,
                                        const std::string& current);

// The diff load of one file.
struct DiffLoad {
    enum class Outcome { noHistory, notStarted, loaded };
    Outcome outcome = Outcome::loaded;
    std::string text;
    std::int64_t added = 0;
    std::int64_t removed = 0;
};
DiffLoad loadDiff(const TutorGit& git, const std::string& workspace, const std::string& filePath);

inline constexpr std::string_view kCheckingText = "Checking recent changes\u2026";
inline constexpr std::string_view kNoHistoryText = "No Git history";

// Another changed file, read for the tutor.
struct ConfinedFile {
    std::string path; // the entry as listed
    std::string fileName;
    std::string text;
};
// Reads `entry` of the workspace when it resolves, links included, to a regular file under the
// workspace's own resolved path and holds UTF-8 text; none otherwise. The file is opened by the
// resolved path without following a link, and checked again through the open descriptor.
std::optional<ConfinedFile> readConfined(const std::string& workspace, const std::string& entry);

} // namespace TutorRecentChanges

} // namespace vaveviv::core
