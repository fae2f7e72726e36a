// The change analysis of one declaration and the lesson that puts everything together.
#include <algorithm>
#include <array>
#include <charconv>
#include <climits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "VavevivCodeCore/foundation/Regex.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/tutor/CodePedagogy.hpp"

namespace vaveviv::core {

namespace {

bool lessonTextContains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// The new-file line a hunk header starts at: the number right after its first "+", or 1 when
// none can be read there.
long long hunkNewStart(std::string_view header, long long current) {
    const auto plus = header.find('+');
    // A header without a "+" leaves the running line count as it was.
    if (plus == std::string_view::npos) return current;
    const std::string_view rest = header.substr(plus + 1);
    // The run of numeric characters, whatever script; only ASCII digits read as a number.
    std::size_t end = 0;
    // For "@@ -10,3 +12,4 @@" the run starts after the "+" and stops at the comma, leaving "12". A
    // negative code point ends the run too.
    while (end < rest.size()) {
        UChar32 c;
        int32_t next = static_cast<int32_t>(end);
        c = nextCodePoint(rest, next);
        if (c < 0 || (U_GET_GC_MASK(c) & U_GC_N_MASK) == 0) break;
        end = static_cast<std::size_t>(next);
    }
    const std::string_view run = rest.substr(0, end);
    long long value = 0;
    const auto [last, error] = std::from_chars(run.data(), run.data() + run.size(), value);
    // from_chars must consume the whole run: "12" followed by a non-ASCII digit stops early, and a
    // value too large for long long sets error. Both give 1, as does an empty run.
    if (run.empty() || error != std::errc() || last != run.data() + run.size()) return 1;
    return value;
}

// The new-file lines counted as belonging to one declaration, 1-based with both ends included.
struct Stretch {
    int start;
    int end;
};

Stretch stretchOf(const CodeDeclaration& declaration,
                  const std::vector<CodeDeclaration>& allDeclarations, int totalLines) {
    const int start = std::max(declaration.line, 1);
    int next = INT_MAX;
    for (const auto& other : allDeclarations)
        if (other.line > start) next = std::min(next, other.line);
    if (next == INT_MAX) next = totalLines + 1;
    return {start, std::max(next - 1, start)};
}

// The first group with a needle in the hunk wins, so the order of the tests is a ranking: a hunk
// holding both "guard " and "await" is reported as defensive hardening. The hunk must already be
// lowercase, as the needles are. It also holds header, context and removed lines, so a match need
// not come from an added line.
std::string passIntentFor(std::string_view hunk, int added, int removed) {
    const auto any = [&](std::initializer_list<std::string_view> needles) {
        return std::any_of(needles.begin(), needles.end(),
                           [&](std::string_view needle) { return lessonTextContains(hunk, needle); });
    };
    if (any({"guard ", "isfinite", "clamp", "hasprefix", "unwrap_or"}))
        return "Defensive Hardening Pass \u2014 adds explicit boundary checks so invalid or "
               "edge-case inputs fail safely instead of corrupting state.";
    if (any({"dispatchqueue", "async", "await", "lock"}))
        return "Responsiveness & Concurrency Pass \u2014 moves work off the main thread or "
               "synchronizes shared state to avoid UI freezes and race conditions.";
    if (any({"dispose", "invalidate", "removeobserver", "deinit"}))
        return "Lifecycle Hygiene Pass \u2014 cleanly releases resources, timers, or observers "
               "when a view or window closes.";
    if (any({"ishidden", "tooltip", "controlsize", "attributedstring", "constraint"}))
        return "Interface & Ergonomics Pass \u2014 refines visual hierarchy, layout, or "
               "interactive clarity for the user.";
    // Without a keyword match the counts decide: +5 / -2 is a refinement, +5 / -0 is additive.
    if (removed > 0)
        return "Targeted Refinement Pass \u2014 updates existing behavior in place (+" +
               std::to_string(added) + " / -" + std::to_string(removed) +
               " lines) while preserving the surrounding structure.";
    return "Additive Capability Pass \u2014 introduces new behavior cleanly without deleting "
           "existing code paths.";
}

// The footprint and one reference message are always present, in that order; the early-exit and
// closure messages follow only when their text occurs in the lowercased hunk.
std::vector<std::string> viabilitySignalsFor(std::string_view hunk, int added, int removed,
                                             Stretch stretch, int referenceCount) {
    std::vector<std::string> signals;
    signals.push_back("Localized footprint: +" + std::to_string(added) + " added, -" +
                      std::to_string(removed) + " removed inside lines " +
                      std::to_string(stretch.start) + "\u2013" + std::to_string(stretch.end) +
                      ".");
    const std::string r = std::to_string(referenceCount);
    if (referenceCount == 0)
        signals.emplace_back("Low blast radius: entry point or externally triggered (0 "
                             "internal callers in this file).");
    else if (referenceCount > 3)
        signals.push_back("High-leverage hub: referenced " + r +
                          "\u00D7 in this file \u2014 keeping its signature stable preserves "
                          "all callers.");
    else
        signals.push_back("Contained blast radius: referenced " + r +
                          "\u00D7 in this file \u2014 straightforward to trace all callers.");
    if (lessonTextContains(hunk, "guard ") || lessonTextContains(hunk, "else { return"))
        signals.emplace_back("Early-exit safety: returns cleanly before mutating state if "
                             "preconditions aren't met.");
    if (lessonTextContains(hunk, "weak self"))
        signals.emplace_back("Memory-safe closure: uses `[weak self]` to avoid retain cycles.");
    return signals;
}

// Names the symbol the same way as tutorDisplayName, whose result is looked up in the set that
// changedSymbolNames builds; if the two differed, changed rows would not be found. The view points
// into the declaration and must not outlive it.
std::string_view displayName(const CodeDeclaration& declaration) {
    return declaration.name.empty() ? declaration.title : declaration.name;
}

} // namespace

namespace {

// One pass over the diff's lines for one declaration's stretch.
std::optional<SymbolChangeAnalysis> analyzeLines(const std::vector<std::string_view>& diffLines,
                                                 Stretch stretch, int referenceCount) {
    // newLine is the new-file number of the line about to be read. Added and context lines advance
    // it, removed lines do not, so a removal is placed at the new-file line that follows it. After
    // "@@ -10,3 +12,4 @@", a context line is 12, then a removed line is tested as 13 and the added
    // line replacing it is 13 as well.
    bool inHunk = false;
    long long newLine = 0;
    int added = 0;
    int removed = 0;
    std::vector<std::string_view> collected;
    std::optional<std::string_view> header;
    bool headerEmitted = false;
    // The header is added only with the first change inside the stretch, so hunks that do not
    // touch the declaration leave no trace.
    const auto emitHeader = [&] {
        if (headerEmitted || !header) return;
        collected.push_back(*header);
        headerEmitted = true;
    };
    for (const std::string_view line : diffLines) {
        if (line.starts_with("@@ ")) {
            inHunk = true;
            header = line;
            headerEmitted = false;
            newLine = hunkNewStart(line, newLine);
            continue;
        }
        if (!inHunk) continue;
        // The next file's preamble lines are skipped until its first hunk header.
        if (line.starts_with("diff ")) {
            inHunk = false;
            continue;
        }
        const bool inside = stretch.start <= newLine && newLine <= stretch.end;
        if (line.starts_with("+") && !line.starts_with("+++")) {
            if (inside) {
                emitHeader();
                collected.push_back(line);
                ++added;
            }
            ++newLine;
        } else if (line.starts_with("-") && !line.starts_with("---")) {
            if (inside) {
                emitHeader();
                collected.push_back(line);
                ++removed;
            }
        } else if (line.starts_with(" ")) {
            // Context is kept only after the hunk's first change inside the stretch, and only
            // while the list is below the cap. Changed lines are collected regardless of the cap.
            if (inside && headerEmitted &&
                collected.size() < CodePedagogy::kMaxCollectedForContext)
                collected.push_back(line);
            ++newLine;
        }
    }
    if (added == 0 && removed == 0) return std::nullopt;

    SymbolChangeAnalysis analysis;
    analysis.addedCount = added;
    analysis.removedCount = removed;
    // The shown text is cut at kMaxDiffHunkLines, while the counts still cover the whole stretch.
    // The keyword tests below see only the cut text.
    for (std::size_t i = 0; i < std::min(collected.size(), CodePedagogy::kMaxDiffHunkLines);
         ++i) {
        if (i > 0) analysis.diffHunk += '\n';
        analysis.diffHunk += collected[i];
    }
    const std::string lowerHunk = lowercased(analysis.diffHunk);
    analysis.passIntent = passIntentFor(lowerHunk, added, removed);
    analysis.viabilitySignals =
        viabilitySignalsFor(lowerHunk, added, removed, stretch, referenceCount);
    analysis.mentorTakeaway =
        "Mentor tip: Read the `-` lines first to see the old assumption, then read the `+` "
        "lines to see what invariant the new code enforces. Ask yourself what input would have "
        "broken the old version.";
    return analysis;
}

} // namespace

std::optional<SymbolChangeAnalysis> CodePedagogy::analyzeSymbolChange(
    const CodeDeclaration& declaration, const std::vector<CodeDeclaration>& allDeclarations,
    int totalLines, std::string_view fileDiff, int referenceCount) {
    if (fileDiff.empty()) return std::nullopt;
    return analyzeLines(splitLines(fileDiff), stretchOf(declaration, allDeclarations, totalLines),
                        referenceCount);
}

std::set<std::string> CodePedagogy::changedSymbolNames(
    std::string_view fileDiff, const std::vector<CodeDeclaration>& declarations, int totalLines) {
    std::set<std::string> names;
    if (fileDiff.empty() || declarations.empty()) return names;
    // The diff is split once; each declaration then costs one pass over its lines.
    const std::vector<std::string_view> diffLines = splitLines(fileDiff);
    // Only whether an analysis exists matters here, so the reference count is passed as 0.
    // Declarations sharing a display name collapse into one entry, so one changed overload marks
    // them all.
    for (const auto& declaration : declarations)
        if (analyzeLines(diffLines, stretchOf(declaration, declarations, totalLines), 0))
            names.emplace(displayName(declaration));
    return names;
}

// Builds the lesson in dependency order: the reference count goes into the change analysis and the
// context notes, and the category selects the analogy, concept text and purpose. An empty fileDiff
// leaves changeAnalysis empty.
SymbolLesson CodePedagogy::lesson(const CodeDeclaration& declaration, std::string_view source,
                                  std::string_view fileDiff,
                                  const std::vector<CodeDeclaration>& allDeclarations) {
    const std::vector<std::string_view> lines = splitLines(source);
    const int lineCount = static_cast<int>(lines.size());
    // Turns the 1-based line into an index and pulls one outside the file to its nearest end; the
    // clamp needs at least one line.
    const int index = std::clamp(declaration.line - 1, 0, lineCount - 1);

    SymbolLesson lesson;
    lesson.docComment = extractDocComment(index, lines);
    const SignatureIO io = parseSignatureIO(lines[static_cast<std::size_t>(index)]);
    lesson.inputsSummary = io.inputs;
    lesson.outputSummary = io.output;

    // Other whole-word mentions of the name; a one-letter name would count every stray letter.
    if (graphemeCount(declaration.name) >= 2) {
        // Escaping makes the name match literally, and the word boundaries keep "load" from
        // counting inside "reload".
        const Regex mention("\\b" + Regex::escaped(declaration.name) + "\\b");
        if (mention.compiled())
            lesson.referenceCount =
                std::max(0, static_cast<int>(mention.countMatches(source)) - 1);
    }

    const std::size_t first = static_cast<std::size_t>(index);
    const std::size_t last = std::min(lines.size(), first + kSnippetLines);
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) lesson.snippet += '\n';
        lesson.snippet += lines[i];
    }
    lesson.changeAnalysis = analyzeSymbolChange(declaration, allDeclarations, lineCount,
                                                fileDiff, lesson.referenceCount);
    lesson.category = std::string(declaration.friendlyCategory());
    lesson.analogy = analogy(lesson.category);
    lesson.conceptExplanation = conceptExplanation(lesson.category);
    lesson.inferredPurpose = inferPurpose(declaration.name, lesson.category);
    lesson.contextNotes = contextNotes(declaration, lesson.referenceCount);
    return lesson;
}

} // namespace vaveviv::core
