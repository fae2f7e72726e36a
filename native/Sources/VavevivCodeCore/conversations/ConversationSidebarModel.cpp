/*
 * Holds the page of conversations last fed in and derives from it the rows that match the search.
 * A new page or new search text rebuilds those rows at once, while the status line and the guards
 * are worked out from the current fields whenever they are asked. Row numbers passed to the guards
 * index the filtered rows, not the full page.
 */
#include "VavevivCodeCore/conversations/ConversationSidebarModel.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

void ConversationSidebarModel::update(std::vector<ConversationSummary> conversations,
                                      std::optional<std::string> selected, bool hasEarlier,
                                      bool hasLatest, bool canSwitch, std::string message) {
    all_ = std::move(conversations);
    selected_ = std::move(selected);
    hasEarlier_ = hasEarlier;
    moreShown_ = hasEarlier;
    recentShown_ = hasLatest;
    canSwitch_ = canSwitch;
    navigationMessage_ = std::move(message);
    // Never reset, so from the first page on status() no longer shows the unavailable reason.
    updated_ = true;
    render();
}

// No render is needed, because switching affects the guards and the create button but not which
// rows match.
void ConversationSidebarModel::setCanSwitch(bool canSwitch) { canSwitch_ = canSwitch; }

void ConversationSidebarModel::setUnavailable(std::optional<std::string> reason) {
    unavailable_ = std::move(reason);
}

void ConversationSidebarModel::setSearch(std::string text) {
    search_ = std::move(text);
    render();
}

// Filters by title only and keeps the page's order. A search of nothing but white space counts as
// empty and shows the whole page. Row numbers obtained before a render may mean another
// conversation after it.
void ConversationSidebarModel::render() {
    const auto term = trimWhiteSpace(search_);
    if (term.empty()) {
        visible_ = all_;
        return;
    }
    visible_.clear();
    for (const auto& conversation : all_)
        if (containsIgnoringCase(conversation.title, term)) visible_.push_back(conversation);
}

// Empty also when the search has filtered the current conversation out.
std::optional<std::size_t> ConversationSidebarModel::selectedRow() const {
    if (!selected_) return std::nullopt;
    const auto found = std::ranges::find(visible_, *selected_, &ConversationSummary::id);
    if (found == visible_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - visible_.begin());
}

std::string ConversationSidebarModel::status() const {
    if (!updated_) return unavailable_.value_or(std::string(kConnecting));
    // A navigation message takes precedence over the no-match hint, and an empty page without a
    // search gets no hint.
    if (visible_.empty() && !trimWhiteSpace(search_).empty() && navigationMessage_.empty())
        return std::string(hasEarlier_ ? kNoMatchEarlier : kNoMatch);
    return navigationMessage_;
}

std::optional<std::string> ConversationSidebarModel::choose(std::size_t row) const {
    if (disposed_ || !canSwitch_ || row >= visible_.size()) return std::nullopt;
    if (selected_ && visible_[row].id == *selected_) return std::nullopt;
    return visible_[row].id;
}

// Unlike choose, this accepts the current conversation too.
std::optional<std::string> ConversationSidebarModel::remove(std::size_t row) const {
    if (disposed_ || !canSwitch_ || row >= visible_.size()) return std::nullopt;
    return visible_[row].id;
}

std::optional<ConversationSummary> ConversationSidebarModel::options(std::size_t row) const {
    if (disposed_ || row >= visible_.size()) return std::nullopt;
    return visible_[row];
}

std::optional<ConversationSummary> ConversationSidebarModel::contextMenu(std::size_t row) const {
    if (disposed_ || !canSwitch_ || row >= visible_.size()) return std::nullopt;
    return visible_[row];
}

} // namespace vaveviv::core
