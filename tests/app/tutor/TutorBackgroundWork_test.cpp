// ctest-labels: s25
// The tutor's work off its thread: the count still out, the latest switch alone applying, and
// which diff results and switcher choices are acted on.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/tutor/TutorBackgroundWork.hpp"
#include "VavevivCodeCore/tutor/TutorRecentChanges.hpp"

namespace {

using vaveviv::core::TutorBackgroundWork;
using vaveviv::core::TutorDiffUse;
namespace TutorRecentChanges = vaveviv::core::TutorRecentChanges;
using vaveviv::core::recentFileToOpen;
using vaveviv::core::tutorDiffUse;
using DiffOutcome = TutorRecentChanges::DiffLoad::Outcome;

// The count is a tally, not a flag: runs may overlap, and each needs its own finished() call. Two
// starts followed by one finish still leave 1 outstanding.
TEST(TutorBackgroundWork, CountsRunsUntilTheirResultsReturn) {
    TutorBackgroundWork work;
    EXPECT_EQ(work.outstanding(), 0);
    work.started();
    work.started();
    EXPECT_EQ(work.outstanding(), 2);
    work.finished();
    EXPECT_EQ(work.outstanding(), 1);
    work.finished();
    EXPECT_EQ(work.outstanding(), 0);
}

// beginSwitch() hands out a serial and makes the one before it stale. A read has to keep the
// serial it started with and ask switchCurrent() before its result is used.
TEST(TutorBackgroundWork, OnlyTheLatestSwitchApplies) {
    TutorBackgroundWork work;
    const int first = work.beginSwitch();
    EXPECT_TRUE(work.switchCurrent(first));
    const int second = work.beginSwitch();
    EXPECT_NE(first, second);
    EXPECT_FALSE(work.switchCurrent(first)) << "a slow read for a file left behind is dropped";
    EXPECT_TRUE(work.switchCurrent(second));
    // An object that has begun no switch must reject even the first serial another one gave out,
    // so its starting state cannot equal that serial.
    EXPECT_FALSE(TutorBackgroundWork().switchCurrent(first)) << "serials belong to one window";
}

TEST(TutorBackgroundWork, DiffResultUse) {
    struct Case {
        DiffOutcome outcome;
        std::string path;
        TutorDiffUse use;
    };
    // Each path is compared with src/a.cpp. A loaded diff applies only when they match, a run that
    // did not start is dropped even on a match, and a missing history is shown for either path.
    const Case cases[] = {
        {DiffOutcome::loaded, "src/a.cpp", TutorDiffUse::apply},
        {DiffOutcome::loaded, "src/b.cpp", TutorDiffUse::drop},
        {DiffOutcome::notStarted, "src/a.cpp", TutorDiffUse::drop},
        {DiffOutcome::noHistory, "src/a.cpp", TutorDiffUse::showNoHistory},
        {DiffOutcome::noHistory, "src/b.cpp", TutorDiffUse::showNoHistory},
    };
    for (const auto& c : cases) {
        TutorRecentChanges::DiffLoad load;
        load.outcome = c.outcome;
        EXPECT_EQ(tutorDiffUse(load, c.path, "src/a.cpp"), c.use)
            << static_cast<int>(c.outcome) << " " << c.path;
    }
}

TEST(TutorBackgroundWork, SwitcherOpensOnlyAnotherListedFile) {
    const std::vector<std::string> files = {"src/a.cpp", "src/b.cpp"};
    struct Case {
        int index;
        std::optional<std::string> opens;
    };
    // Index 0 is the file already open, so it opens nothing; 2 is one past the end and -1 lies
    // below the start.
    const Case cases[] = {
        {1, "src/b.cpp"}, {0, std::nullopt}, {2, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recentFileToOpen(files, c.index, "src/a.cpp"), c.opens) << c.index;
    // With no files even index 0 is out of range, so the bounds check has to come before the list
    // is read.
    EXPECT_EQ(recentFileToOpen({}, 0, ""), std::nullopt);
}

} // namespace
