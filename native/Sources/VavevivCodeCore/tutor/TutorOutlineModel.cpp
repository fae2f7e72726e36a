/*
 * Keeps one file's declarations, filters them by category and search text, and turns the selected
 * one into lesson texts. A file switch loads the source and forgets the previous diff; the new
 * diff arrives separately through applyDiff, which marks the changed symbols. A change of file,
 * query, category or diff ends in applyFilter, which rebuilds the visible list and moves the
 * selection to its first row. Row indexes refer to that filtered list, so they must not be kept
 * across such a change.
 */
#include "VavevivCodeCore/tutor/TutorOutlineModel.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Regex.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

// A declaration's name comes from the file, so its pattern gets a work budget.
constexpr int kMentionWorkLimit = 200;

} // namespace

// An index outside the tabs means no category filter.
std::string_view tutorCategoryKey(int segment) {
    if (segment < 0 || segment >= static_cast<int>(kTutorCategoryTabs.size())) return "All";
    return kTutorCategoryTabs[static_cast<std::size_t>(segment)].key;
}

int tutorCategorySegment(std::string_view key) {
    for (std::size_t i = 0; i < kTutorCategoryTabs.size(); ++i)
        if (kTutorCategoryTabs[i].key == key) return static_cast<int>(i);
    return kTutorAllSegment;
}

// The result must equal the name that changedSymbolNames stores, or isChanged would miss the
// symbol.
std::string tutorDisplayName(const CodeDeclaration& declaration) {
    return declaration.name.empty() ? declaration.title : declaration.name;
}

TutorOutlineModel::TutorOutlineModel(std::string fileName, std::string filePath,
                                     std::string sourceText,
                                     std::vector<CodeDeclaration> declarations) {
    switchFile(std::move(fileName), std::move(filePath), std::move(sourceText),
               std::move(declarations));
}

// The query and category carry over to the new file, while what depends on the old source or diff
// is dropped. With "Changed" still selected, the list stays empty until applyDiff supplies new
// marks.
void TutorOutlineModel::switchFile(std::string fileName, std::string filePath,
                                   std::string sourceText,
                                   std::vector<CodeDeclaration> declarations) {
    fileName_ = std::move(fileName);
    filePath_ = std::move(filePath);
    sourceText_ = std::move(sourceText);
    allItems_ = std::move(declarations);
    // Reads the members just assigned, so it must follow the moves; the parameters no longer hold
    // the texts.
    overview_ = CodePedagogy::fileOverview(sourceText_, filePath_, allItems_);
    recentDiffText_.clear();
    changedSymbols_.clear();
    // The cached counts belong to the old source text; a name found in both files would otherwise
    // keep its old count.
    mentionCache_.clear();
    applyFilter();
}

void TutorOutlineModel::setQuery(std::string query) {
    query_ = std::move(query);
    applyFilter();
}

void TutorOutlineModel::selectCategorySegment(int segment) {
    selectedCategory_ = std::string(tutorCategoryKey(segment));
    applyFilter();
}

void TutorOutlineModel::applyFilter() {
    const std::string query = lowercased(trimWhiteSpace(query_));
    filtered_.clear();
    for (const auto& item : allItems_) {
        // "Changed" is tested against the symbols of the last diff, not against friendlyCategory.
        if (selectedCategory_ == "Changed") {
            if (!isChanged(item)) continue;
        } else if (selectedCategory_ != "All" && item.friendlyCategory() != selectedCategory_) {
            continue;
        }
        if (!query.empty()) {
            const bool matches = lowercased(item.name).find(query) != std::string::npos ||
                                 lowercased(item.title).find(query) != std::string::npos ||
                                 lowercased(item.friendlyCategory()).find(query) !=
                                     std::string::npos ||
                                 ("line " + std::to_string(item.line)).find(query) !=
                                     std::string::npos;
            if (!matches) continue;
        }
        filtered_.push_back(item);
    }
    // The old row may point past the rebuilt list or at another item, so selection restarts at the
    // top; -1 stands for no selection.
    selectedRow_ = filtered_.empty() ? -1 : 0;
}

// A row outside the list clears the selection instead of being clamped.
void TutorOutlineModel::selectRow(int row) {
    selectedRow_ = row >= 0 && row < static_cast<int>(filtered_.size()) ? row : -1;
}

std::optional<CodeDeclaration> TutorOutlineModel::selectedDeclaration() const {
    if (selectedRow_ < 0 || selectedRow_ >= static_cast<int>(filtered_.size())) return std::nullopt;
    return filtered_[static_cast<std::size_t>(selectedRow_)];
}

void TutorOutlineModel::previousStep() {
    if (filtered_.empty()) return;
    selectRow(std::max(selectedRow_ - 1, 0));
}

void TutorOutlineModel::nextStep() {
    if (filtered_.empty()) return;
    // From no selection (-1) this goes to row 0; on the last row it stays there.
    selectRow(std::min(std::max(selectedRow_ + 1, 0), static_cast<int>(filtered_.size()) - 1));
}

bool TutorOutlineModel::previousEnabled() const { return selectedRow_ > 0; }

bool TutorOutlineModel::nextEnabled() const {
    return selectedRow_ >= 0 && selectedRow_ < static_cast<int>(filtered_.size()) - 1;
}

std::string TutorOutlineModel::stepCounter() const {
    if (filtered_.empty()) return "0 of 0";
    // With rows but no selection the counter still reads "Step 1".
    return "Step " + std::to_string(std::max(selectedRow_ + 1, 1)) + " of " +
           std::to_string(filtered_.size());
}

// The caller's line totals alone decide which badge is shown; the touched count comes from the
// diff text and counts distinct display names. For +5 and -2 with one symbol the badge reads
// "Recent changes: +5 / -2 lines (1 touched)".
TutorOutlineModel::Badge TutorOutlineModel::applyDiff(std::string diffText, std::int64_t added,
                                                      std::int64_t removed) {
    recentDiffText_ = std::move(diffText);
    const int totalLines = static_cast<int>(splitLines(sourceText_).size());
    changedSymbols_ = CodePedagogy::changedSymbolNames(recentDiffText_, allItems_, totalLines);
    Badge badge;
    if (added != 0 || removed != 0) {
        badge.text = "Recent changes: +" + std::to_string(added) + " / -" +
                     std::to_string(removed) + " lines (" +
                     std::to_string(changedSymbols_.size()) + " touched)";
        badge.green = true;
        // Moves to the changed symbols only from "All", so another tab the user picked stays, and
        // only when there are some, since the tab would otherwise be empty.
        if (!changedSymbols_.empty() && selectedCategory_ == "All") selectedCategory_ = "Changed";
    } else {
        badge.text = "No uncommitted changes";
    }
    // Must follow the updates of changedSymbols_ and selectedCategory_, since it reads both.
    applyFilter();
    return badge;
}

std::string TutorOutlineModel::windowTitle() const { return "Code Tutor \u2014 " + fileName_; }

std::string TutorOutlineModel::zoneBadge() const { return uppercased(overview_.zoneTitle); }

std::string TutorOutlineModel::bannerHeading() const {
    return "Architecture & File Map \u00B7 " + fileName_;
}

std::string TutorOutlineModel::bannerRoleText() const {
    return overview_.zoneSummary + " " + overview_.readingOrderTip;
}

bool TutorOutlineModel::isChanged(const CodeDeclaration& declaration) const {
    return changedSymbols_.contains(tutorDisplayName(declaration));
}

// Counts whole-word matches beyond the declaration itself, so three matches give 2. Names shorter
// than two graphemes give 0. The result is cached per name until the next file switch, including
// the 0 of a pattern that did not compile.
int TutorOutlineModel::otherMentions(const std::string& name) const {
    if (name.empty() || graphemeCount(name) < 2) return 0;
    if (const auto found = mentionCache_.find(name); found != mentionCache_.end())
        return found->second;
    int count = 0;
    const Regex mention("\\b" + Regex::escaped(name) + "\\b", kMentionWorkLimit);
    if (mention.compiled())
        count = std::max(0, static_cast<int>(mention.countMatches(sourceText_)) - 1);
    mentionCache_.emplace(name, count);
    return count;
}

TutorOutlineRow TutorOutlineModel::row(int index) const {
    TutorOutlineRow row;
    // An index outside the filtered list gives a default row.
    if (index < 0 || index >= static_cast<int>(filtered_.size())) return row;
    const auto& item = filtered_[static_cast<std::size_t>(index)];
    row.changed = isChanged(item);
    row.title = tutorDisplayName(item);
    row.category = std::string(item.friendlyCategory());
    row.symbolName = std::string(item.symbolName());
    row.subtitle = row.category + " \u00B7 Line " + std::to_string(item.line);
    if (const int uses = otherMentions(item.name); uses >= 1)
        row.subtitle += " \u00B7 " + std::to_string(uses) + "\u00D7 used";
    if (row.changed) row.subtitle += " \u00B7 CHANGED";
    return row;
}

// Without a selection the texts come from the file overview or explain the empty list, and the
// function returns before enabling the jump. With one, the lesson is computed afresh from the
// current source and diff.
TutorLessonDetail TutorOutlineModel::detail() const {
    TutorLessonDetail detail;
    const auto selected = selectedDeclaration();
    if (!selected) {
        const bool changedTab = selectedCategory_ == "Changed";
        detail.categoryBadge = changedTab ? "NO CHANGED SYMBOLS" : uppercased(overview_.zoneTitle);
        if (changedTab)
            detail.title = "No uncommitted changes in symbols";
        else
            detail.title = allItems_.empty() ? fileName_ : "Nothing matches your filter";
        detail.analogy = changedTab ? "Switch to 'All' to explore every component and action in "
                                      "this file, or pick another recently changed file above."
                                    : overview_.zoneSummary;
        detail.jumpTitle = "Jump to Code";
        return detail;
    }
    const auto& d = *selected;
    const auto lesson = CodePedagogy::lesson(d, sourceText_, recentDiffText_, allItems_);
    detail.categoryBadge =
        uppercased(d.friendlyCategory()) + " \u00B7 LINE " + std::to_string(d.line);
    detail.title = tutorDisplayName(d);
    detail.analogy = lesson.analogy;
    // Before applyDiff runs the diff text is empty, so there is no analysis and the mentor fields
    // stay at their defaults.
    if (lesson.changeAnalysis) {
        const auto& change = *lesson.changeAnalysis;
        detail.mentorVisible = true;
        detail.mentorIntent = change.passIntent;
        std::vector<std::string> signals;
        for (const auto& signal : change.viabilitySignals) signals.push_back("\u2713 " + signal);
        detail.mentorViability = joined(signals, "\n");
        detail.mentorTakeaway = change.mentorTakeaway;
        detail.mentorDiff = change.diffHunk;
    }
    detail.purpose = lesson.docComment
                         ? *lesson.docComment + "\n(" + lesson.inferredPurpose + ")"
                         : lesson.inferredPurpose;
    std::vector<std::string> io;
    if (lesson.inputsSummary) io.push_back("Inputs: " + *lesson.inputsSummary);
    if (lesson.outputSummary) io.push_back("Returns: " + *lesson.outputSummary);
    if (!io.empty()) detail.io = joined(io, "\n");
    detail.conceptText = lesson.conceptExplanation;
    std::vector<std::string> notes;
    for (const auto& note : lesson.contextNotes) notes.push_back("\u2022 " + note);
    detail.context = joined(notes, "\n");
    detail.snippet = extendedSnippet(d);
    detail.jumpEnabled = true;
    detail.jumpTitle = "Jump to Line " + std::to_string(d.line);
    return detail;
}

std::string TutorOutlineModel::extendedSnippet(const CodeDeclaration& declaration) const {
    const auto lines = splitLines(sourceText_);
    const int last = static_cast<int>(lines.size()) - 1;
    const int start = std::clamp(declaration.line - 1, 0, last);
    const auto end = std::min(static_cast<std::size_t>(start) + kSnippetLines, lines.size());
    std::string snippet;
    for (auto i = static_cast<std::size_t>(start); i < end; ++i) {
        if (i > static_cast<std::size_t>(start)) snippet += '\n';
        snippet += lines[i];
    }
    return snippet;
}

} // namespace vaveviv::core
