#pragma once
// The code tutor's overview page without its widgets: the file under study, the filterable
// outline with its category tabs and selection, the step buttons and counter, the banner, the
// lesson detail of the selected declaration and the empty states. The window draws what this
// says and forwards every control here. One thread (the window's).

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/transcript/CodeOutline.hpp"
#include "VavevivCodeCore/tutor/CodePedagogy.hpp"

namespace vaveviv::core {

// One category tab: the label shown and the key compared with a declaration's friendly
// category ("Changed" and "All" are filters of their own).
struct TutorCategoryTab {
    std::string_view label;
    std::string_view key;
};

inline constexpr std::array<TutorCategoryTab, 6> kTutorCategoryTabs{{
    {"Changed", "Changed"},
    {"All", "All"},
    {"Components", "Component"},
    {"Actions", "Action"},
    {"Sections", "Section"},
    {"Contracts", "Contract"},
}};
inline constexpr int kTutorAllSegment = 1;
inline constexpr int kTutorChangedSegment = 0;

// The key of a segment; any index outside the table selects "All".
std::string_view tutorCategoryKey(int segment);
// The segment of a key; "All"'s for an unknown key.
int tutorCategorySegment(std::string_view key);

// The name a declaration is listed and compared by: its name, else its title.
std::string tutorDisplayName(const CodeDeclaration& declaration);

// One row of the outline list.
struct TutorOutlineRow {
    std::string title;
    std::string subtitle;
    std::string symbolName;
    std::string category;
    bool changed = false;
};

// What the lesson detail shows.
struct TutorLessonDetail {
    std::string categoryBadge;
    std::string title;
    std::string analogy;
    // The mentor card, shown only with a change analysis.
    bool mentorVisible = false;
    std::string mentorIntent;
    std::string mentorViability;
    std::string mentorTakeaway;
    std::string mentorDiff; // drawn as a diff
    std::string purpose;
    std::optional<std::string> io; // hidden when none
    std::string conceptText;
    std::string context;
    std::string snippet; // drawn as code; empty without a selection
    bool jumpEnabled = false;
    std::string jumpTitle;
};

class TutorOutlineModel {
public:
    TutorOutlineModel(std::string fileName, std::string filePath, std::string sourceText,
                      std::vector<CodeDeclaration> declarations);

    // Moves to another file: its outline and overview, no diff, no changed declarations. The
    // category and the query stay; the filter is applied again.
    void switchFile(std::string fileName, std::string filePath, std::string sourceText,
                    std::vector<CodeDeclaration> declarations);

    const std::string& fileName() const { return fileName_; }
    const std::string& filePath() const { return filePath_; }
    const std::string& sourceText() const { return sourceText_; }
    const std::vector<CodeDeclaration>& allItems() const { return allItems_; }
    const std::vector<CodeDeclaration>& filtered() const { return filtered_; }
    const FilePedagogyOverview& overview() const { return overview_; }
    const std::string& selectedCategory() const { return selectedCategory_; }
    int selectedSegment() const { return tutorCategorySegment(selectedCategory_); }
    const std::string& recentDiffText() const { return recentDiffText_; }
    const std::set<std::string>& changedSymbols() const { return changedSymbols_; }

    // The search field's text; re-filters.
    void setQuery(std::string query);
    // A category tab was chosen; re-filters and selects the first row.
    void selectCategorySegment(int segment);
    // Recomputes `filtered` and selects its first row (none when empty).
    void applyFilter();

    // -1 when no row is selected.
    int selectedRow() const { return selectedRow_; }
    // Selects a row of `filtered`; anything outside it clears the selection.
    void selectRow(int row);
    std::optional<CodeDeclaration> selectedDeclaration() const;
    void previousStep();
    void nextStep();
    bool previousEnabled() const;
    bool nextEnabled() const;
    std::string stepCounter() const;

    // The uncommitted diff of the current file arrived, with its changed-line counts: the
    // changed declarations are recomputed, and "All" turns to "Changed" when there are any.
    // Returns the badge text and whether it is drawn green.
    struct Badge {
        std::string text;
        bool green = false;
        friend bool operator==(const Badge&, const Badge&) = default;
    };
    Badge applyDiff(std::string diffText, std::int64_t added, std::int64_t removed);

    // Banner texts.
    std::string windowTitle() const;
    std::string zoneBadge() const;
    std::string bannerHeading() const;
    std::string bannerRoleText() const;

    bool isChanged(const CodeDeclaration& declaration) const;
    TutorOutlineRow row(int index) const;
    TutorLessonDetail detail() const;
    // Up to 12 lines of the file from the declaration's own line (lines split at "\n" only).
    std::string extendedSnippet(const CodeDeclaration& declaration) const;
    // Other whole-word mentions of `name` in the file; cached per name until the file changes.
    int otherMentions(const std::string& name) const;

    static constexpr std::size_t kSnippetLines = 12;

private:
    std::string fileName_;
    std::string filePath_;
    std::string sourceText_;
    std::vector<CodeDeclaration> allItems_;
    FilePedagogyOverview overview_;
    std::vector<CodeDeclaration> filtered_;
    std::string selectedCategory_ = "All";
    std::string query_;
    int selectedRow_ = -1;
    std::string recentDiffText_;
    std::set<std::string> changedSymbols_;
    mutable std::map<std::string, int> mentionCache_;
};

} // namespace vaveviv::core
