/*
 * Appends command rows in call order and finds them by linear scan, so the earliest of duplicate
 * ids wins.
 */
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"

#include <algorithm>
#include <utility>

namespace vaveviv::core {

void CommandRegistry::add(CommandRow row) { rows_.push_back(std::move(row)); }

const CommandRow* CommandRegistry::find(std::string_view id) const {
    const auto found = std::ranges::find(rows_, id, &CommandRow::id);
    // The pointer refers into rows_, so a later add can invalidate it.
    return found == rows_.end() ? nullptr : &*found;
}

} // namespace vaveviv::core
