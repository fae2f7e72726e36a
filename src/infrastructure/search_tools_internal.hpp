#pragma once
// What the walkers, searches and batch replace of `search_tools` share: a folder listing that
// never follows a link, the bounded text read on an open file, and line splitting.

#include <dirent.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/search_tools.hpp"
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
Result<std::string> read_text_fd_bounded(const plumbing::UniqueFd& fd, std::string_view shown, std::uint64_t limit);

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
