#pragma once
// What the "Workspace Actions" palette shows and does, without the drawing: the entries of the
// window in their supplied order, the ones matching the search text in display order, the
// selected row (kept on the same title while the list reorders), and the one-time dismissal
// that comes before a chosen entry runs.

#include <functional>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/workspace/WorkspaceActionRecord.hpp"

namespace vaveviv::core {

// The row that Up (`delta` -1) or Down (+1) selects in a list of `count` rows: clamped to the
// first and the last row; from no selection both go to the first row; -1 for an empty list.
int steppedRow(int selected, int delta, int count);

class ActionPaletteModel {
public:
    static constexpr std::string_view kTitle = "Workspace Actions";
    static constexpr std::string_view kNoMatches = "No matching actions.";

    explicit ActionPaletteModel(std::vector<WorkspaceAction> actions);

    // Runs once, on the first dismissal, before a chosen entry is performed.
    std::function<void(bool restoreFocus)> onDismiss;

    const std::vector<WorkspaceAction>& actions() const { return actions_; }
    const std::vector<WorkspaceAction>& matches() const { return matches_; }
    const std::string& query() const { return query_; }
    int selectedRow() const { return selected_; }
    bool dismissed() const { return dismissed_; }
    bool emptyLabelShown() const { return matches_.empty(); }

    void present() { dismissed_ = false; }
    // Refilters for `query`, keeping the selected entry selected when it is still listed.
    void setQuery(std::string query);
    void select(int row);
    void moveSelection(int delta);
    // Dismisses (focus restored) and then runs the selected entry; nothing when dismissed or
    // no row is selected.
    void choose();
    // Only the first call has an effect; returns whether this was it.
    bool dismiss(bool restoreFocus);

    // "visible", "query", "matches" (titles in order) and "selectedRow" (-1 when none).
    Json diagnostics(bool visible) const;

private:
    std::vector<WorkspaceAction> actions_;
    std::vector<WorkspaceAction> matches_;
    std::string query_;
    int selected_ = -1;
    bool dismissed_ = false;
};

} // namespace vaveviv::core
