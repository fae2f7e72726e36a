#pragma once
// Starting a new project: the folder-name rule, a free "Untitled Project" name, creating exactly
// one folder and making it a git repository when git is there. Git problems are silent: a folder
// without a repository is still a created project. No user interface here.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/Environment.hpp"

namespace vaveviv::core {

inline constexpr std::string_view kProjectCreationLocationKey = "projectCreation.location";
inline constexpr std::string_view kUntitledProjectName = "Untitled Project";
inline constexpr std::string_view kProjectNameRuleText =
    "Use a name other than . or .., without /, :, surrounding spaces, or line breaks.";

// Why creating the folder failed: a name that breaks the rule, or the system's error number.
struct ProjectCreationError {
    enum class Kind { invalidName, system };
    Kind kind = Kind::invalidName;
    int code = 0; // errno for `system`
    std::string path; // the folder that could not be made, for `system`
    friend bool operator==(const ProjectCreationError&, const ProjectCreationError&) = default;
};

// How git is run; tests point `program` at a stand-in and shorten the time-out.
struct GitInitialization {
    std::string program = "/usr/bin/git";
    // A git that hangs would hold the sheet forever; after this it is killed, and the folder
    // stays created without a repository.
    std::chrono::milliseconds timeout{30000};
    // The environment to inherit; none: this process's.
    std::optional<Environment> environment;
};

namespace ProjectCreation {

// Not empty, no surrounding white space, neither "." nor "..", and no "/", ":", NUL, line feed
// or carriage return anywhere. No length limit: the file system has the last word.
bool validName(std::string_view name);

// "Untitled Project", then "Untitled Project 2" … "Untitled Project 100": the first with
// nothing at that place, not even a broken link; after those, "Untitled Project " and eight
// upper-case characters of a new UUID.
std::string suggestedName(const std::string& parent);

// Creates `parent`/`name` (links in `parent` resolved, mode 0755 under the umask, not its
// parents), then initialises git in it. Returns the new folder's path.
std::expected<std::string, ProjectCreationError> create(std::string_view name,
                                                        const std::string& parent,
                                                        const GitInitialization& git = {});

// Runs `git init -b main` in `folder` without a shell, and a plain `git init` when that fails,
// as an older git does. The child's environment drops every GIT_ variable, so an inherited
// GIT_DIR or GIT_WORK_TREE cannot turn the call onto another repository. Reports nothing.
void initializeGitRepository(const std::string& folder, const GitInitialization& git = {});

// Where the sheet starts: the remembered parent when it still is a directory, else the
// home folder's Documents when that is an existing folder, else the home folder.
std::string initialLocation(const std::optional<std::string>& remembered, const std::string& home);

// The sheet's message for a failure.
std::string_view failureMessage(const ProjectCreationError& error);

} // namespace ProjectCreation

} // namespace vaveviv::core
