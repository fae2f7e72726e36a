/*
 * Keeps a filtered copy of the palette's actions and one selected row, which is either -1 or a
 * valid index into that copy. A new query rebuilds the copy and relocates the selection, stepping
 * moves it within bounds, and choosing dismisses before it performs. Once the dismissed flag is
 * set, stepping, choosing and a second dismissal do nothing until present() clears it.
 */
#include "VavevivCodeCore/workspace/ActionPaletteModel.hpp"

#include <algorithm>
#include <optional>

#include "VavevivCodeCore/workspace/WorkspaceActionMatching.hpp"

namespace vaveviv::core {

// With three rows, stepping down from row 2 stays at 2, and a step in either direction from -1
// lands on 0.
int steppedRow(int selected, int delta, int count) {
    if (count <= 0) return -1;
    if (selected < 0 || selected >= count) return 0;
    return std::clamp(selected + delta, 0, count - 1);
}

ActionPaletteModel::ActionPaletteModel(std::vector<WorkspaceAction> actions)
    : actions_(std::move(actions)), matches_(actions_) {
    selected_ = matches_.empty() ? -1 : 0;
}

void ActionPaletteModel::setQuery(std::string query) {
    query_ = std::move(query);
    std::optional<std::string> remembered;
    // The title is copied before matches_ is replaced, since the old row number means nothing in
    // the new list. Among duplicate titles the first is selected.
    if (selected_ >= 0 && selected_ < static_cast<int>(matches_.size()))
        remembered = matches_[static_cast<std::size_t>(selected_)].title;
    matches_ = orderedMatches(actions_, query_);
    selected_ = -1;
    if (matches_.empty()) return;
    const auto kept = remembered ? std::ranges::find(matches_, *remembered, &WorkspaceAction::title)
                                 : matches_.end();
    selected_ = kept == matches_.end() ? 0 : static_cast<int>(kept - matches_.begin());
}

void ActionPaletteModel::select(int row) {
    selected_ = row >= 0 && row < static_cast<int>(matches_.size()) ? row : -1;
}

void ActionPaletteModel::moveSelection(int delta) {
    if (dismissed_ || matches_.empty()) return;
    selected_ = steppedRow(selected_, delta, static_cast<int>(matches_.size()));
}

void ActionPaletteModel::choose() {
    if (dismissed_ || selected_ < 0 || selected_ >= static_cast<int>(matches_.size())) return;
    // The entry runs after the palette is gone, so a panel it opens finds the focus back in the
    // workspace window.
    const auto perform = matches_[static_cast<std::size_t>(selected_)].perform;
    // perform is a local copy, so it stays valid even if onDismiss changes the matches.
    dismiss(true);
    if (perform) perform();
}

bool ActionPaletteModel::dismiss(bool restoreFocus) {
    if (dismissed_) return false;
    // Set before the callback, so a dismiss made from inside onDismiss returns false instead of
    // calling it again.
    dismissed_ = true;
    if (onDismiss) onDismiss(restoreFocus);
    return true;
}

Json ActionPaletteModel::diagnostics(bool visible) const {
    Json titles = Json::array();
    for (const auto& action : matches_) titles.push_back(action.title);
    return Json{{"visible", visible},
                {"query", query_},
                {"matches", std::move(titles)},
                {"selectedRow", selected_}};
}

} // namespace vaveviv::core
