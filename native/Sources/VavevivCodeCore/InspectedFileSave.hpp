#pragma once
// Writes the inspector's edited text back to its workspace file. The window writes this file
// itself (the engine is not asked), so the write guards what the engine's own writes guard:
// - the page must still describe the file: the bytes on disk must hash to the page's revision
//   ("rev-" and the first 12 hexadecimal digits of their SHA-256) and be UTF-8, so neither an
//   agent's edit made meanwhile nor a file the page showed only in part is overwritten;
// - the file's folder, links resolved, must lie inside the resolved workspace folder, and the
//   file itself must not be a link; every step after that check works on the folder's
//   descriptor, never on the path again;
// - the text goes to a sibling temporary file (created exclusively, never through a link) with
//   the original's mode, is synced, and replaces the file by rename, so the file is either the
//   old or the new text.

#include <expected>
#include <string>
#include <string_view>

namespace vaveviv::core {

struct InspectedFileSave {
    static constexpr std::string_view kOutsideRoot = "Refusing to write outside the workspace root.";
    static constexpr std::string_view kChangedOnDisk =
        "The file changed on disk since this page was read. Reload it before saving.";
    static constexpr std::string_view kNotUtf8 =
        "The file is not UTF-8 text, so it cannot be edited here.";
    // Larger files never come as one whole page.
    static constexpr std::size_t kMaxFileBytes = 67108864;

    // What the window shows when nothing was written.
    struct Failure {
        std::string notice;
    };

    // The engine's revision of a text file's bytes.
    static std::string revisionOf(std::string_view bytes);

    // Replaces `path` (relative to `folder`) by `text` when the file on disk still has
    // `pageRevision`; answers the revision of the bytes written.
    static std::expected<std::string, Failure> save(const std::string& folder,
                                                    const std::string& path, std::string_view text,
                                                    const std::string& pageRevision);
};

} // namespace vaveviv::core
