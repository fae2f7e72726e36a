#pragma once
// Weak entity tags for worker answers, and the weak comparison a client's validator gets;
// below them, the parsers of git's own text formats that the worker's git probes share.
//
// A tag is W/"<opaque>". An answer that carries its own non-empty "revision" text uses it as
// the opaque part; any other answer uses 16 hex digits of the SHA-256 of its compact JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace dz::plumbing {

// W/" + the first 8 bytes of SHA-256(bytes) in lower-case hex + ".
std::string compute_weak_etag(std::string_view bytes);

// The tag of an answer: its "revision" when that is a non-empty text, else the weak tag of
// its compact JSON.
std::string compute_value_etag(const nlohmann::json& value);

// Whether a comma-separated validator names `tag`: "*" matches any tag with an opaque part;
// otherwise opaque parts are compared with the W/ prefix and surrounding quotes ignored.
bool etag_matches(const std::optional<std::string_view>& validator, std::string_view tag);

} // namespace dz::plumbing

// Parsers of git's own text formats, shared by the worker's git probes. Pure; they never fail
// (malformed lines are skipped one by one).

namespace dz::plumbing {

// One changed path as git's status prints it.
struct GitStatusEntry {
    std::string path;
    // "untracked", "added", "deleted", "renamed", "modified" or "conflicted" (unmerged).
    std::string status;
    bool staged = false;
    bool unstaged = false;
    bool untracked = false;

    bool operator==(const GitStatusEntry&) const = default;
};

struct PorcelainV2Status {
    std::string branch = "main";
    std::vector<GitStatusEntry> entries;
    std::optional<std::string> oid;
    std::optional<std::string> upstream;
    std::uint64_t ahead = 0;
    std::uint64_t behind = 0;
    // The entry cap stopped the parse.
    bool limited = false;
};

// Reads `git status --porcelain=v2 --branch -z` output (NUL-terminated records), keeping at most `cap` entries (at least
// 1). A detached HEAD is named by the oid's first 7 characters whichever header came first.
PorcelainV2Status parse_git_porcelain_v2_branch_and_entries(std::string_view text, std::size_t cap);

// The branch named by a .git/HEAD file, or the first 7 digits of a detached commit id; none
// for anything else (a tag, a remote-tracking ref, an empty ref).
std::optional<std::string> parse_git_head_content(std::string_view content);

// An include section makes a config undecidable here: the included file is not read.
enum class GitConfigRemote : std::uint8_t { Absent, Present, Undecided };
GitConfigRemote parse_git_config_has_remote(std::string_view content);

struct GitConfigUndecided {
    bool operator==(const GitConfigUndecided&) const = default;
};
// No URL (monostate), undecided, or the URL of the remote "origin".
using GitOriginUrl = std::variant<std::monostate, GitConfigUndecided, std::string>;
GitOriginUrl parse_git_config_origin_url(std::string_view content);

// Lines as git's readers see them: split at "\n", one "\r" before it dropped, no empty last
// line after a final "\n".
std::vector<std::string_view> split_git_lines(std::string_view text);

// The final component of a slash-separated path, or the whole path when it has none.
std::string_view git_path_name(std::string_view path);

} // namespace dz::plumbing
