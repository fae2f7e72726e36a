#pragma once
// Keeps a sandboxed command from planting what a later git outside the sandbox would run.
//
// Inside the sandbox the working folder is writable, and with it every place a new or
// redirected repository could take its configuration and hooks from: a fresh `.git`, a
// `.git` file or `commondir` pointing at a copy in the temporary folder, an include target,
// a hooks folder named by `core.hooksPath`. The engine's own git runs with the repository's
// programs switched off, but the commands the user names (commit, push, pull, fetch) keep
// hooks and signing as git would, so the setup they would read must be the one the user had.
//
// The rule: before a sandboxed command that may write runs, the git setup seen from its
// folder is noted (`GitSetup`); after it ends, the setup is noted again. When the two differ,
// git is refused for every workspace that contains that folder or lies inside it, until
// either the setup is back to what it was before the command (the user reviewed and undid
// the change) or the user accepts the folder for git explicitly (`accept_git_setup`).
//
// What belongs to the setup, each with its file identity (inode, size, change time, mode):
// - repository discovery: from the folder up to the first `.git` entry, the kind of each
//   `.git` and `HEAD` met (so a new repository or a bare-looking folder counts);
// - a `.git` file's or link's target, and `commondir`;
// - the git folder and the common folder, walked whole except for what git rewrites in
//   ordinary use (objects, refs, logs, the index, HEAD and the other state files), so that
//   `git add` and `git commit` inside the sandbox change nothing here;
// - the configuration files' include targets and the folder `core.hooksPath` names;
// - the global configuration files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plumbing/env.hpp"

namespace dz::infrastructure::git_setup_guard {

inline constexpr std::string_view kGitSetupChangedText =
    "The repository's git configuration changed during a sandboxed command; review it before using git here.";

// What git would read its configuration and hooks from, for one folder. Two notes compare
// equal when nothing in that setup changed.
struct GitSetup {
    std::vector<std::string> records;
    friend bool operator==(const GitSetup&, const GitSetup&) = default;
};

GitSetup note_git_setup(const std::filesystem::path& folder, const plumbing::env::Reader& environment);

// Notes the setup of a folder before a sandboxed command and compares after it.
class SandboxedCommandWatch {
public:
    SandboxedCommandWatch(std::filesystem::path folder, plumbing::env::Reader environment);
    // Compares with the note taken at construction; a difference refuses git for the folder.
    // Returns whether the setup changed.
    bool finish();

private:
    std::filesystem::path folder_;
    plumbing::env::Reader environment_;
    GitSetup before_;
};

// The refusal for git in `root`, or none. A folder whose setup is back to its earlier note
// is forgotten here.
std::optional<std::string> git_refusal(const std::filesystem::path& root);

// The user chose to use git in `root` as it is now: forgets every change noted for it.
void accept_git_setup(const std::filesystem::path& root);

} // namespace dz::infrastructure::git_setup_guard
