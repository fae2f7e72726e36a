/*
 * Decides, from its arguments alone and without changing any state, whether a loaded diff still
 * applies to the shown file and whether a chosen list entry should be opened.
 */
#include "VavevivCodeCore/tutor/TutorBackgroundWork.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/tutor/TutorRecentChanges.hpp"

namespace vaveviv::core {

TutorDiffUse tutorDiffUse(const TutorRecentChanges::DiffLoad& load, const std::string& path,
                          const std::string& shownPath) {
    using Outcome = TutorRecentChanges::DiffLoad::Outcome;
    // Tested before the paths are compared, so a result for a file already left still reports
    // missing history.
    if (load.outcome == Outcome::noHistory) return TutorDiffUse::showNoHistory;
    if (load.outcome == Outcome::notStarted || path != shownPath) return TutorDiffUse::drop;
    return TutorDiffUse::apply;
}

std::optional<std::string> recentFileToOpen(const std::vector<std::string>& files, int index,
                                            const std::string& shownPath) {
    if (index < 0 || index >= static_cast<int>(files.size())) return std::nullopt;
    const auto& entry = files[static_cast<std::size_t>(index)];
    if (entry == shownPath) return std::nullopt;
    return entry;
}

} // namespace vaveviv::core
