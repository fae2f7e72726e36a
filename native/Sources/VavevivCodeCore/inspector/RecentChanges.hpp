#pragma once
// The lines of a workspace file that differ from the repository's last commit: read from a
// unified diff without context lines, mapped onto the page of the file the inspector shows,
// and loaded by running git on the workspace off the main thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

class MainQueue;

struct RecentChanges {
    std::set<std::int64_t> added; // file lines, from 1
    std::set<std::int64_t> modified;

    // The changed lines of a diff of one file. Hunk bodies are counted with their header's
    // counts, so a removed line whose text begins with "--" and an added one whose text begins
    // with "++" are told from file headers by position, not by their look. Within a hunk the
    // first k added lines after k removed lines are modified, the rest added.
    static RecentChanges parse(std::string_view diff);

    std::size_t total() const { return added.size() + modified.size(); }
    // The changes on a page that starts at file line `lineBase` and holds `lineCount` lines,
    // numbered on the page (its first line is 1).
    RecentChanges onPage(std::int64_t lineBase, std::int64_t lineCount) const;
    // The page line to jump to from `currentLine`: the first changed line after it, else the
    // first changed line; nothing when no line changed.
    std::optional<std::int64_t> jumpTarget(std::int64_t currentLine) const;

    friend bool operator==(const RecentChanges&, const RecentChanges&) = default;
};

// "Jump to Changes" or "Jump to Changes (n)".
std::string jumpToChangesTitle(std::size_t total);

struct GitDiffRequest {
    std::string git = "/usr/bin/git";
    std::string folder; // the workspace folder
    std::string path; // relative to the folder
    std::map<std::string, std::string> environment;
};

// The argument list, hardened for a repository that is not trusted: no file-system monitor
// hook, no external diff driver and no text conversion program may run.
std::vector<std::string> gitDiffArguments(const GitDiffRequest& request);

// Runs git's diff of one file against HEAD with standard input at its end and standard error
// dropped. `done` runs on the main queue with the diff text, or with nothing when the folder
// has no ".git", git could not start, exited with a failure, or wrote no or non-UTF-8 output.
void loadGitDiff(const GitDiffRequest& request, MainQueue& main,
                 std::function<void(std::optional<std::string>)> done);

} // namespace vaveviv::core
