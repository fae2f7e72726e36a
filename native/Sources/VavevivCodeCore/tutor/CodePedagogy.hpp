#pragma once
// Plain-language teaching texts for one source file and its declarations: which layer the file
// belongs to, how to read it, what each declaration is for, and what its uncommitted change
// does. Every rule is a substring, prefix or suffix test on text, first match wins; nothing
// here parses code. Pure functions; any thread.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace vaveviv::core {

struct FilePedagogyOverview {
    std::string zoneTitle;
    std::string zoneSummary;
    std::string readingOrderTip;

    friend bool operator==(const FilePedagogyOverview&, const FilePedagogyOverview&) = default;
};

// What a declaration's signature line says it takes and gives.
struct SignatureIO {
    std::optional<std::string> inputs;
    std::optional<std::string> output;

    friend bool operator==(const SignatureIO&, const SignatureIO&) = default;
};

struct SymbolChangeAnalysis {
    int addedCount = 0;
    int removedCount = 0;
    // Up to 18 diff lines: hunk headers, the changed lines and some context after them.
    std::string diffHunk;
    std::string passIntent;
    std::vector<std::string> viabilitySignals;
    std::string mentorTakeaway;

    friend bool operator==(const SymbolChangeAnalysis&, const SymbolChangeAnalysis&) = default;
};

struct SymbolLesson {
    std::string category;
    std::string analogy;
    std::string conceptExplanation;
    std::string inferredPurpose;
    std::optional<std::string> docComment;
    std::optional<std::string> inputsSummary;
    std::optional<std::string> outputSummary;
    int referenceCount = 0;
    std::vector<std::string> contextNotes;
    std::string snippet;
    std::optional<SymbolChangeAnalysis> changeAnalysis;

    friend bool operator==(const SymbolLesson&, const SymbolLesson&) = default;
};

struct CodePedagogy {
    // The zone from a layer tag in the file's first 400 characters or from its path, and a
    // reading tip from the categories among `declarations`.
    static FilePedagogyOverview fileOverview(std::string_view source, std::string_view path,
                                             const std::vector<CodeDeclaration>& declarations);
    // The comment lines directly above the line at `index` (0-based), at most four, top to
    // bottom joined by spaces; nothing when there are none.
    static std::optional<std::string> extractDocComment(int index,
                                                        const std::vector<std::string_view>& lines);
    static SignatureIO parseSignatureIO(std::string_view line);
    static std::string inferPurpose(std::string_view name, std::string_view category);
    static std::string analogy(std::string_view category);
    static std::string conceptExplanation(std::string_view category);

    // The part of `fileDiff` (a unified diff of the file against its last commit) that falls
    // inside the declaration's stretch of lines; nothing when no changed line does.
    static std::optional<SymbolChangeAnalysis> analyzeSymbolChange(
        const CodeDeclaration& declaration, const std::vector<CodeDeclaration>& allDeclarations,
        int totalLines, std::string_view fileDiff, int referenceCount);
    // The display names of the declarations the diff touches.
    static std::set<std::string> changedSymbolNames(
        std::string_view fileDiff, const std::vector<CodeDeclaration>& declarations,
        int totalLines);
    static SymbolLesson lesson(const CodeDeclaration& declaration, std::string_view source,
                               std::string_view fileDiff,
                               const std::vector<CodeDeclaration>& allDeclarations);

    static constexpr std::size_t kHeaderCharacters = 400;
    static constexpr std::size_t kMaxDocCommentLines = 4;
    static constexpr std::size_t kMaxInputsCharacters = 110;
    static constexpr std::size_t kMaxOutputCharacters = 80;
    static constexpr std::size_t kMaxDiffHunkLines = 18;
    static constexpr std::size_t kMaxCollectedForContext = 16;
    static constexpr std::size_t kSnippetLines = 6;

private:
    static std::vector<std::string> contextNotes(const CodeDeclaration& declaration,
                                                 int referenceCount);
};

} // namespace vaveviv::core
