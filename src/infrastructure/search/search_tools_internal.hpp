#pragma once
// What the walkers, searches and batch replace of `search_tools` share: a folder listing that
// never follows a link, the bounded text read on an open file, and line splitting.

#include <dirent.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/fs_support/durable_file_io.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure::search_tools::detail {

enum class EntryKind { Directory, Regular, Link, Other };

// One open folder, read entry by entry in the order the system lists them. "." and ".."
// are never returned; an entry whose kind the listing does not report is examined without
// following links, and one that cannot be examined is skipped.
class FolderListing {
public:
    struct Entry {
        // Valid until the next call of `next`.
        std::string_view name;
        EntryKind kind = EntryKind::Other;
    };

    // The folder at `path` (a link at the path itself is followed: the caller confined it).
    static std::optional<FolderListing> open(const std::filesystem::path& path);
    // The folder `name` inside this one, refusing a link.
    std::optional<FolderListing> open_child(std::string_view name) const;

    FolderListing(FolderListing&& other) noexcept;
    FolderListing& operator=(FolderListing&& other) noexcept;
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    ~FolderListing();

    std::optional<Entry> next();
    int fd() const;

private:
    explicit FolderListing(DIR* dir) : dir_(dir) {}
    // Takes the descriptor of an open folder; none (and the descriptor closed) on failure.
    static std::optional<FolderListing> from_fd(int fd);
    DIR* dir_ = nullptr;
};

// Opens `name` inside the folder `folder_fd` for reading, refusing a link; not blocking on
// a pipe.
plumbing::UniqueFd open_file_at(int folder_fd, std::string_view name);

// The whole content of an open file as UTF-8 text, with the refusals of
// `read_text_file_bounded` (`shown` names the file in them).
using infrastructure::read_text_fd_bounded;

// Where a walk is: one folder, with what its entries need worked out once for the folder,
// so that an entry costs a few comparisons and no path splitting: the credential check, the
// entry's path as the walk's answers show it (relative to the walk's base) and its full path.
class WalkFolder {
public:
    // The folder `folder` of a walk whose answers are relative to `base`.
    WalkFolder(const std::filesystem::path& base, const std::filesystem::path& folder);
    // The folder `name` inside this one.
    WalkFolder enter(std::string_view name) const;

    // `credential_refused` of the entry's path.
    bool refuses(std::string_view name) const { return scope_.classify(name).has_value(); }
    // `relative_text` of the entry's path.
    std::string relative_text(std::string_view name) const;
    // The entry's path relative to the base as the bytes it has on disk (the same text as
    // `relative_text` when that is valid UTF-8), replacing what `out` held.
    void relative_bytes(std::string_view name, std::string& out) const;
    // Whether the entry's relative path always ends with its name, as it does under the base.
    bool under_base() const { return under_base_; }
    // `join_path(folder, name)`.
    std::filesystem::path path_of(std::string_view name) const;
    // The folder's own path.
    std::filesystem::path path() const { return std::filesystem::path(path_); }

private:
    WalkFolder(std::string path, std::string base, bool under_base, std::string relative,
               plumbing::DeterministicSecretRedactor::FolderScope scope);

    // The folder's path as given, then joined name by name.
    std::string path_;
    // The base, kept only for a folder outside it (its entries are placed the slow way).
    std::string base_;
    bool under_base_ = false;
    // The folder's path relative to the base, when under it.
    std::string relative_;
    plumbing::DeterministicSecretRedactor::FolderScope scope_;
};

// Whether the entry name begins with ".".
inline bool is_hidden_name(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Whether the credential check refuses the entry: the path as both path and target, with
// the extended list of credential files.
bool credential_refused(const std::filesystem::path& path);

// The path relative to `base` (whole components), or the whole path when it is not under
// `base`, as text with invalid UTF-8 replaced.
std::string relative_text(const std::filesystem::path& path, const std::filesystem::path& base);

// Calls `on_line(line, number)` for each line of `text`, numbered from 1: split at "\n", a
// "\r" just before a "\n" dropped with it, no empty line after a final "\n". Stops when
// `on_line` returns false.
template <class OnLine>
void for_each_line(std::string_view text, OnLine&& on_line) {
    std::size_t start = 0;
    std::uint64_t number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::size_t line_end = end;
        if (!last && line_end > start && text[line_end - 1] == '\r') --line_end;
        if (!on_line(text.substr(start, line_end - start), ++number)) return;
        start = end + 1;
    }
}

// Cancellation is read on lines 1, 257, 513, ...: once every 256 lines.
inline bool is_cancel_poll_line(std::uint64_t number) { return (number - 1) % 256 == 0; }

inline bool is_cancelled(const OptionalToken& token) { return token && token->is_cancelled(); }

} // namespace dz::infrastructure::search_tools::detail
