#pragma once
// Writes the inspector's edited text back to its workspace file. The window writes this file
// itself (the engine is not asked), so the write guards what the engine's own writes guard:
// - the page must still describe the file: the bytes on disk must hash to the page's revision
//   ("rev-" and the first 12 hexadecimal digits of their SHA-256) and be UTF-8, so neither an
//   agent's edit made meanwhile nor a file the page showed only in part is overwritten;
// - the file's folder, links resolved, must lie inside the resolved workspace folder, and the
//   file itself must not be a link; every step after that check works on the folder's
//   descriptor, never on the path again;
// - the view shows line breaks, not their bytes: a file whose every line break is CR LF gets
//   CR LF for each line feed of the text that has none, so its line ends survive an edit;
// - the text goes to a sibling temporary file (created exclusively, never through a link) with
//   the original's mode, is synced, and replaces the file by rename, so the file is either the
//   old or the new text.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vaveviv::core {

struct InspectedFileSave {
    static constexpr std::string_view kOutsideRoot =
        "Refusing to write outside the workspace root.";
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

    // What was written.
    struct Saved {
        std::string revision; // the engine's revision of the bytes written
        std::size_t size = 0;
    };

    // The engine's revision of a text file's bytes.
    static std::string revisionOf(std::string_view bytes);
    // `text` with the line ends of `original`: when every line break of `original` is CR LF,
    // each line feed of `text` without a CR before it gets one.
    static std::string withLineEndsOf(std::string_view original, std::string_view text);

    // Replaces `path` (relative to `folder`) by `text` when the file on disk still has
    // `pageRevision`.
    static std::expected<Saved, Failure> save(const std::string& folder, const std::string& path,
                                              std::string_view text,
                                              const std::string& pageRevision);
};

} // namespace vaveviv::core
