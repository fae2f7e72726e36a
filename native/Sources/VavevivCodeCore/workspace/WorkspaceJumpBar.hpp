#pragma once
// The workspace window's jump bar: the segments that name what the window shows (the inspected
// file or diff, else the conversation, else the folder) and what a click on one may open. A
// conversation title is display text only and never becomes a path; a click acts only on a
// location that, with symbolic links resolved, lies at or under the workspace folder.

#include <optional>
#include <string>
#include <vector>

namespace vaveviv::core {

struct JumpBarSegment {
    std::string title;
    std::optional<std::string> path; // absolute; none for a segment that opens nothing

    friend bool operator==(const JumpBarSegment&, const JumpBarSegment&) = default;
};

// `inspected` is the path of the inspected file or diff (absolute, or relative to the folder);
// `conversation` the current conversation and `chatTitle` its title as shown.
std::vector<JumpBarSegment> jumpBarSegments(const std::string& folder,
                                            const std::optional<std::string>& inspected,
                                            const std::optional<std::string>& conversation,
                                            const std::string& chatTitle);

// The inspector's path of a file (absolute, or relative to the folder): its path items from
// the workspace folder down to the file, none of the folder's ancestors; none for a file
// outside the folder.
std::vector<JumpBarSegment> inspectedFileSegments(const std::string& folder,
                                                  const std::string& file);

// The conversation's title as one segment: trimmed, "/" and NUL replaced, and "Chat" for a
// blank title or one that reads as "." or "..".
std::string jumpBarTitle(const std::string& chatTitle);

struct JumpBarTarget {
    bool directory = false;
    std::string relative; // to the resolved workspace folder; "." for the folder itself

    friend bool operator==(const JumpBarTarget&, const JumpBarTarget&) = default;
};

// What a click on `path` opens: none when nothing exists there or when the resolved location
// is not the resolved workspace folder or beneath it.
std::optional<JumpBarTarget> resolveJumpBarClick(const std::string& folder,
                                                 const std::string& path);

} // namespace vaveviv::core
