#pragma once
// The code tutor's work off the window's thread (git runs, the read of another changed file):
// how much is still out, and which results arrive too late to apply. A switch to another file
// makes every earlier switch's read stale, and a diff applies only to the file still shown.

#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/tutor/TutorRecentChanges.hpp"

namespace vaveviv::core {

class TutorBackgroundWork {
public:
    void started() { ++outstanding_; }
    void finished() { --outstanding_; }
    // Runs started whose result has not come back yet.
    int outstanding() const { return outstanding_; }

    // A new switch to another file; returns its serial, which alone stays current.
    int beginSwitch() { return ++switchSerial_; }
    bool switchCurrent(int serial) const { return serial == switchSerial_; }

private:
    int outstanding_ = 0;
    int switchSerial_ = 0;
};

// What a diff result for `path` does once back, while `shownPath` is the file shown.
enum class TutorDiffUse {
    showNoHistory, // the workspace has no git history: the badge says so, whichever file it was
    drop,          // not started, or for a file the user has left
    apply,
};
TutorDiffUse tutorDiffUse(const TutorRecentChanges::DiffLoad& load, const std::string& path,
                          const std::string& shownPath);

// The changed file the switcher's item `index` opens; none for an index outside the list or for
// the file already shown.
std::optional<std::string> recentFileToOpen(const std::vector<std::string>& files, int index,
                                            const std::string& shownPath);

} // namespace vaveviv::core
