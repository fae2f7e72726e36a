#pragma once
// Tolerant matching of model-written edits and the patch engine built on it.
//
// Models write replacement targets that are nearly right: JSON escapes left in (a backslash
// before each quote, doubled backslashes), other indentation or trailing spaces, stray blank
// edge lines, "\n" where the file has "\r\n". The healing ladder finds what such a text
// means in a file and always answers with a text that occurs verbatim in it, so callers
// replace exactly what is there. The patch engine reads V4A envelopes and unified diffs and
// applies their hunks through the same ladder, locating each hunk by its text, never by the
// line numbers in its header.
//
// Everything here is a pure function of its arguments.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plumbing/result.hpp"

namespace dz::plumbing {

// One line of a hunk: its text without the marker, and the marker: ' ' (context), '+'
// (added) or '-' (removed).
struct HunkLine {
    std::string text;
    char kind = ' ';
    bool operator==(const HunkLine&) const = default;
};

using Hunk = std::vector<HunkLine>;

enum class PatchOp { Add, Update, Delete };

// One file's change read from a patch text.
struct FilePatch {
    // As written in the patch (after the "a/" and "b/" rules of unified diffs); never empty.
    std::string path;
    PatchOp op = PatchOp::Update;
    std::vector<Hunk> hunks;
    // The whole new file; present for Add only.
    std::optional<std::string> content;
    bool operator==(const FilePatch&) const = default;
};

// What escape-drift correction makes of an edit: the target and replacement to use, and the
// correction applied ("quote_unescape", "quote_and_backslash_unescape",
// "backslash_halving"), none when the texts came back unchanged.
struct EscapeDriftCorrection {
    std::string old_string;
    std::string new_string;
    std::optional<std::string> label;
    bool operator==(const EscapeDriftCorrection&) const = default;
};

// A place in a file: `text` occurs verbatim in the file; `confidence` is 1.0 for the text as
// given, 0.98 after quote unescaping, 0.97 after backslash halving, 0.95 and 0.9 for
// line-window matches.
struct HealedMatch {
    std::string text;
    double confidence = 0.0;
};

namespace fuzzy_patch {

// Line-window confidences: the plain window, and the window after blank edge lines of the
// old text were dropped.
inline constexpr double kIndentHealedConfidence = 0.9;
inline constexpr double kEdgeTrimmedConfidence = 0.95;

// Every backslash-double-quote becomes a double quote, then every backslash-single-quote a
// single quote.
std::string strip_quote_escapes(std::string_view text);

// Every maximal run of an even number of backslashes becomes half as long; odd runs stay.
std::string halve_even_backslash_runs(std::string_view text);

// Whether the text holds a maximal run of an even number (two or more) of backslashes.
bool has_even_backslash_run(std::string_view text);

// Undoes JSON escapes that a model left in an edit's target when only the unescaped form
// occurs in the file. The replacement is unescaped the same way but never halved; when the
// target needed halving and the replacement still holds a backslash, the correction refuses
// ("AmbiguousEscapeDriftError: ...") rather than guess which backslashes were meant.
Result<EscapeDriftCorrection> maybe_correct_escape_drift(std::string_view old_string, std::string_view new_string,
                                                         std::string_view file_content);

// The healing ladder: the old text itself, its quote-unescaped form, its halved form, then
// windows of whole lines compared with leading and trailing white space ignored (first
// as given, then without blank edge lines). The window that starts on the lowest line wins.
// None when nothing matches, or when either text is empty.
//
// The window search looks for the longest old line first and compares windows only where it
// stands; when too many places qualify (a file of repeated lines) it switches to a scan over
// line identifiers that stays linear in the file's size.
std::optional<HealedMatch> heal_fuzzy_patch(std::string_view file_content, std::string_view old_text);

// The text with the first occurrence of `what` (a healed match's text) replaced by `with`;
// the text unchanged when `what` does not occur.
std::string replace_first_occurrence(std::string_view text, std::string_view what, std::string_view with);

} // namespace fuzzy_patch

// Reads patch texts and applies their hunks. Stateless.
class DeterministicPatchEngine {
public:
    // V4A when the text holds "*** Begin Patch", "*** Update File:" or "*** Add File:",
    // otherwise a unified diff. Never fails: what cannot be read is skipped.
    static std::vector<FilePatch> parse(std::string_view patch);
    static std::vector<FilePatch> parse_v4a(std::string_view patch);
    static std::vector<FilePatch> parse_unified(std::string_view patch);

    // Applies the hunks in order, each to the result of the one before, through the healing
    // ladder. Fails with "Hunk #N failed to match in target file" or "Hunk #N contains pure
    // additions without context anchors" (N counted from 1); nothing partial is returned.
    static Result<std::string> apply_hunks(std::string_view content, const std::vector<Hunk>& hunks);
};

} // namespace dz::plumbing
