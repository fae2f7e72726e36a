/*
 * Keeps the visited destinations and a cursor into them, as a browser does. visit cuts, appends
 * and trims the list, while back and forward only move the cursor and return a copy.
 */
#include "VavevivCodeCore/inspector/InspectionHistory.hpp"

namespace vaveviv::core {

void InspectionHistory::visit(const InspectionDestination& destination) {
    if (const auto* shown = current(); shown && *shown == destination) return;
    // From A, B, C with B shown, visiting D leaves A, B, D. In an empty list the index is -1, so
    // this resizes to zero.
    entries_.resize(static_cast<std::size_t>(index_ + 1));
    entries_.push_back(destination);
    if (entries_.size() > kMaxEntries)
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(
                                                                entries_.size() - kMaxEntries));
    // Set after trimming, since erasing from the front shifts every position.
    index_ = static_cast<std::int64_t>(entries_.size()) - 1;
}

std::optional<InspectionDestination> InspectionHistory::forward() {
    if (!canGoForward()) return std::nullopt;
    ++index_;
    return entries_[static_cast<std::size_t>(index_)];
}

std::optional<InspectionDestination> InspectionHistory::back() {
    if (!canGoBack()) return std::nullopt;
    --index_;
    return entries_[static_cast<std::size_t>(index_)];
}

const InspectionDestination* InspectionHistory::current() const {
    if (index_ < 0 || index_ >= static_cast<std::int64_t>(entries_.size())) return nullptr;
    return &entries_[static_cast<std::size_t>(index_)];
}

} // namespace vaveviv::core
