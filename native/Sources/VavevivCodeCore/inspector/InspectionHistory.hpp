#pragma once
// The inspector's Back and Forward list: the destinations the user visited, oldest first, and
// the position of the one shown. A plain value; the window owns it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "VavevivCodeCore/workspace/InspectionDestination.hpp"

namespace vaveviv::core {

class InspectionHistory {
public:
    static constexpr std::size_t kMaxEntries = 64;

    // Records a destination about to be shown. Re-opening the one shown adds nothing; anything
    // else drops the entries after the current one, is appended, and the oldest entries beyond
    // 64 are forgotten.
    void visit(const InspectionDestination& destination);
    // One step forward and the destination there; nothing at the end of the list.
    std::optional<InspectionDestination> forward();
    // One step back and the destination there; nothing at the first entry.
    std::optional<InspectionDestination> back();

    bool canGoBack() const { return index_ > 0; }
    bool canGoForward() const { return index_ + 1 < static_cast<std::int64_t>(entries_.size()); }
    // The destination shown, or nothing while the list is empty.
    const InspectionDestination* current() const;
    const std::vector<InspectionDestination>& entries() const { return entries_; }
    // -1 while the list is empty.
    std::int64_t index() const { return index_; }

private:
    std::vector<InspectionDestination> entries_;
    std::int64_t index_ = -1;
};

} // namespace vaveviv::core
