#pragma once
// Keeps a turn from planting what a later git outside the sandbox would run.
//
// Every writer a turn has can reach a repository's git setup: inside the sandbox the working
// folder is writable, and with it every place a new or redirected repository could take its
// configuration and hooks from (a fresh `.git`, a `.git` file or `commondir` pointing at a
// copy, an include target, a hooks folder named by `core.hooksPath`); the file tools and an
// unrestricted command write where they like. The engine's own git runs with the
// repository's programs switched off, but the commands the user names (commit, push, pull,
// fetch) keep hooks and signing as git would, so the setup they read must be one the user had.
//
// The rule: around every writer (a sandboxed command, a tool batch of a turn) the git setup
// it can reach is noted before and again after (`GitSetupWatch`). What it can reach is the
// repository of the workspace root (and the global configuration), every repository between
// the root and the writer's folders, and every repository below the root (a `.git` entry
// anywhere in the work tree: a nested repository, a submodule, a gitlink's repository, one the
// writer made). When a note differs from the trusted one, git
// is refused for the workspace and for every workspace that contains it or lies inside it,
// until either the setup is back to the trusted note (the user reviewed and undid the change)
// or the user accepts the setup as it is (`accept_git_setup`).
//
// The trusted note outlives the process: it is kept in the workspace's folder of the per-user
// state folder (outside the workspace, 0600, replaced atomically). A workspace without one
// trusts what is found when it is first opened. A process that opens a workspace whose setup
// no longer matches its stored note refuses git the same way (the change may have been made
// by a turn of a worker that ended before the user saw it). Changes found between writers,
// while nothing is held, are the user's own and become the trusted note.
//
// What belongs to a note, each by what git reads of it: its kind, mode, size and a digest of
// its content (a link: its target). A file put back byte for byte is the file the user had,
// whatever its inode or change time; only a file too big to hash is noted by its identity.
// Per noted file the note also keeps the bytes of a small text file, so that a held change can
// be shown as a diff and put back:
// - repository discovery: the kind of each `.git` and `HEAD` met (so a new repository or a
//   bare-looking folder counts); from the root upward to the first `.git`, and at every
//   folder between the root and a writer's folder;
// - a `.git` file's or link's target, and `commondir`;
// - the git folder and the common folder, walked whole except for what git rewrites in
//   ordinary use (objects, refs, logs, the index, HEAD and the other state files), so that
//   `git add` and `git commit` inside the sandbox change nothing here;
// - the configuration files' include targets and the folder `core.hooksPath` names;
// - the work tree's `.gitmodules`, the lines of its `.gitattributes` that name a filter,
//   merge or diff driver, and the `.git` entries of the submodules `.gitmodules` names;
// - the global configuration files.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plumbing/env.hpp"

namespace dz::infrastructure::git_setup_guard {

inline constexpr std::string_view kGitSetupChangedCode = "GIT_SETUP_CHANGED";
inline constexpr std::string_view kGitSetupChangedText =
    "The repository's git configuration changed during a sandboxed command; review it before using git here.";
inline constexpr std::string_view kGitSetupChangedInTurnText =
    "The repository's git configuration changed during a turn; review it before using git here.";

// Bounds of the search for repositories below a workspace root: folders visited and levels.
// A search that reaches one holds git (the text below names them) until the user accepts.
inline constexpr std::size_t kMaxDiscoveryFolders = 100'000;
inline constexpr int kMaxDiscoveryDepth = 2048;
inline constexpr std::string_view kGitSetupSearchBoundText =
    "The workspace has more folders than the git setup check looks through (100,000 folders, or 2,048 levels "
    "deep), so a repository past them is not watched; review it before using git here.";

// The stored trusted note of a workspace, in its folder of the per-user state folder.
inline constexpr std::string_view kTrustedNoteFileName = "git-setup.json";

// Which writer changed the setup; it decides the refusal's text.
enum class ChangeRoute { SandboxedCommand, Turn };

std::string_view refusal_text(ChangeRoute route);

// One file (or folder, or link) a note saw, as the review shows it and put back restores it.
struct NotedFile {
    std::filesystem::path path;
    std::string kind; // "file", "folder", "link", "other"
    unsigned mode = 0; // the permission bits
    // Of a file's content (of the lines that name a driver, for `.gitattributes`), of a
    // link's target; empty for a folder.
    std::string digest;
    // The bytes of a small text file (at most 64 KiB, UTF-8 without NUL).
    std::optional<std::string> text;
    friend bool operator==(const NotedFile&, const NotedFile&) = default;
};

// What git would read its configuration and hooks from, for one folder. Two notes compare
// equal when nothing in that setup changed (the records; the files are kept for review, and a
// `.gitattributes` line that names no driver changes only them).
struct GitSetup {
    std::vector<std::string> records;
    // The files met, each once, in the order first met.
    std::vector<NotedFile> files;
    friend bool operator==(const GitSetup& a, const GitSetup& b) { return a.records == b.records; }
};

// The note of one folder as the workspace keeps it: the digest its comparison uses (empty: a
// folder that had nothing to note) and the files it saw.
struct FolderNote {
    std::string digest;
    std::vector<NotedFile> files;
    friend bool operator==(const FolderNote&, const FolderNote&) = default;
};

// One file of a held change: "added", "removed" or "changed", with a diff of the two texts
// when the file is a small text file (on both sides, or on the one it has).
struct SetupChange {
    std::filesystem::path path;
    std::string change;
    std::string diff;
};

// What putting back the previous setup did: the files written back or removed, those it could
// not put back (no kept bytes, a folder, a link on the way), and whether git is free again.
struct PutBackOutcome {
    std::vector<std::filesystem::path> restored;
    std::vector<std::filesystem::path> kept;
    bool lifted = false;
};

// The setup git run in `folder` reads: discovery from the folder up to the first `.git`, that
// repository and the global configuration.
GitSetup note_git_setup(const std::filesystem::path& folder, const plumbing::env::Reader& environment);

// Notes the setup that writers in `folders` of the workspace `root` can reach and compares
// after they ran. A change holds git for the workspace until the user reviews it.
class GitSetupWatch {
public:
    GitSetupWatch(std::filesystem::path root, const std::vector<std::filesystem::path>& folders, ChangeRoute route,
                  plumbing::env::Reader environment);
    // Finishes when not finished yet.
    ~GitSetupWatch();
    GitSetupWatch(const GitSetupWatch&) = delete;
    GitSetupWatch& operator=(const GitSetupWatch&) = delete;

    // Compares with the trusted note; returns whether the setup changed (then git is held).
    bool finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The watch of one sandboxed command whose folder is its whole workspace.
class SandboxedCommandWatch : public GitSetupWatch {
public:
    SandboxedCommandWatch(std::filesystem::path folder, plumbing::env::Reader environment);
};

// The refusal for git in `root`, or none. A held change whose setup is back to the trusted
// note is forgotten here. A workspace not seen yet by this process is opened (its stored note
// read and compared, or the setup found trusted) with the process environment.
std::optional<std::string> git_refusal(const std::filesystem::path& root);

// Opens the workspace with `environment` (see `git_refusal`); the worker calls it when it
// starts, so that a change made before it started is held from the first request on.
void open_workspace(const std::filesystem::path& root, const plumbing::env::Reader& environment);

// The user chose to use git in `root` as it is now: the current setup becomes the trusted
// note of every workspace related to it, and nothing stays held.
void accept_git_setup(const std::filesystem::path& root);

// The files of the held changes of `root` and of every workspace related to it, each once;
// none when nothing is held.
std::vector<SetupChange> held_setup_changes(const std::filesystem::path& root);

// The user chose to put back the setup they had: every held change of `root` and of the
// workspaces related to it is undone from the trusted note (a file written back with its
// bytes and mode, an added file removed), then compared again; the hold is lifted when the
// setup is back. Nothing is written while a writer runs. Only the user's application asks.
PutBackOutcome put_back_git_setup(const std::filesystem::path& root);

// After a git command the user named ran (it may write the configuration: an upstream, an
// identity, a remote): while nothing is held, the setup as it is now is the trusted note.
void note_user_git_action(const std::filesystem::path& root);

// Forgets every workspace this process has opened, as a new process would start. Tests use it
// to check what a restarted worker finds in the stored note.
void forget_opened_workspaces();

// The places of the repositories a command in `folder` of the workspace `root` can reach that
// the sandbox keeps read-only: the whole git and common folders of the repositories of the
// root and of every folder above `folder` down from the root and of every repository below
// `folder`, and the setup files (the `.git` file, `config`, `config.worktree`, `hooks`,
// `commondir`) of the repository whose work tree is `folder` itself, where git must still
// write objects and refs. Only paths that exist.
std::vector<std::string> read_only_git_paths(const std::filesystem::path& root, const std::filesystem::path& folder);

} // namespace dz::infrastructure::git_setup_guard
