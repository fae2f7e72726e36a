#pragma once
// Stateless operations on the code and diffs the windows show: colouring source code and
// unified diffs, listing a file's declarations by one pattern per language family, and
// summaries of unified diffs. Pure functions of their arguments; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/CodeDeclaration.hpp"
#include "VavevivCodeCore/foundation/StyledText.hpp"

namespace vaveviv::core {

struct CodeOutline {
    // `text` in the monospaced face: source code coloured by six pattern rules, or (with
    // `diff`) a unified diff styled line by line with the changed span of each paired removed
    // and added line emphasised. The characters are exactly the input's.
    static StyledText highlight(std::u16string_view text, bool diff, double fontSize);
    static StyledText highlight(std::string_view text, bool diff, double fontSize);

    // The declarations of `source`, found by the pattern for `path`'s extension, in text order
    // and at most `kMaxDeclarations`; empty for an extension without a pattern.
    static std::vector<CodeDeclaration> declarations(std::string_view source,
                                                     std::string_view path);

    // What a jump to `declaration` selects in `text`, the text its outline was made from: the
    // whole declaration, from the first character of code on the name's line to the end of the
    // name, cut to the end of the text (an empty range at the end when it lies beyond).
    static TextRange jumpSelection(const CodeDeclaration& declaration, std::u16string_view text);

    static constexpr std::size_t kMaxDeclarations = 100;
    // Paired lines in one change block beyond which no pair is emphasised.
    static constexpr std::size_t kMaxEmphasisedPairs = 16;

    struct DiffSummary {
        std::int64_t added = 0;
        std::int64_t removed = 0;
        std::vector<std::string> files; // in the order of their first "+++ " header

        friend bool operator==(const DiffSummary&, const DiffSummary&) = default;
    };

    // Counts the added and removed lines of a unified diff and lists the changed files. Files
    // are known only from "+++ " headers, so a deleted file (new side "/dev/null") is counted
    // but not listed.
    static DiffSummary diffSummary(std::string_view diff);

    // Short forms of a unified diff for the transcript's cards, and the form of a diff that is
    // still arriving. Both previews end, when they leave lines out, in a marker line
    // "@@ … N more … — click to expand full diff @@" that the highlighter draws muted.
    struct BoundedDiffPreview {
        std::string preview;
        std::int64_t omittedLines = 0;
        friend bool operator==(const BoundedDiffPreview&, const BoundedDiffPreview&) = default;
    };
    struct CompressedDiffPreview {
        std::string preview;
        std::int64_t omittedLines = 0;
        std::int64_t totalChangedLines = 0;
        friend bool operator==(const CompressedDiffPreview&,
                               const CompressedDiffPreview&) = default;
    };
    // The first `maxLines` lines (split at "\n"; a negative limit counts as 0) and a marker for
    // the rest; the text itself when it has no more lines than that.
    static BoundedDiffPreview boundedDiffPreview(std::string_view diff, std::int64_t maxLines);
    // Only changed lines, each hunk's first shown change under the hunk's label (the text after
    // its closing "@@"), at most `maxChangedLines` of them, and a marker for the changed lines
    // left out. A text without a changed line falls back to the bounded preview.
    static CompressedDiffPreview compressedDiffPreview(std::string_view diff,
                                                       std::int64_t maxChangedLines);
    // `text` highlighted as a diff; with `hasMore`, the unfinished last line on a faint teal
    // background and a teal cursor mark appended.
    static StyledText streamingDiffAttributed(std::u16string_view text, bool hasMore,
                                              double fontSize);
    static StyledText streamingDiffAttributed(std::string_view text, bool hasMore,
                                              double fontSize);
    static constexpr char16_t kStreamingCursor = u'\u258C';
    static constexpr double kLiveLineAlpha = 0.11;
};

} // namespace vaveviv::core
