#pragma once
// The walkthrough's view of run records (JSON objects, one per run): their activity lists kept
// bounded and in the one retained form, newer copies merged into stored ones, live activity
// events applied, the followed run chosen, and the one-line progress summary. No state of its
// own: the run records belong to the workspace window.
//
// Every stored run's "activities" holds at most 120 retained activities and at most 262,144
// bytes of them written by the core's compact writer, whatever the engine sends, while
// "activityCount" and "activitySequence" keep counting everything seen.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"

namespace vaveviv::core {

struct WalkthroughProjection {
    static constexpr std::size_t kMaxActivities = 120;
    static constexpr std::size_t kMaxActivityBytes = 262144;

    // The run states that take no more live activity.
    static const std::set<std::string, std::less<>>& terminal();

    // The decoded activities of the run's "activities", in stored order. Records that do not
    // decode are skipped; a missing list, or one holding anything but objects, gives none.
    static std::vector<WalkthroughActivity> activities(const Json& run);

    // "Current batch · 3 of 5 actions finished", or the running / completed / issue counts of
    // the run's actions joined with " · "; empty when there is nothing to count.
    static std::string progressSummary(const std::vector<WalkthroughActivity>& activities,
                                       bool live);

    // What a run waits on while its only activity is the capture of the workspace before its
    // turn: the latest report ("Snapshotting 12,000 of 20,000 files…"), or "Waiting for the
    // model…" once a report has every file done. None when the run has no such report, or any
    // other activity.
    static std::optional<std::string> captureWait(const std::vector<WalkthroughActivity>& activities);

    // A run stays "queued" while it captures the workspace before its turn; it already holds
    // the turn then, and has that capture's reports. Such a run is starting, not waiting behind
    // other work: only a queued run with no activity waits in the queue.
    static bool startingFromQueue(const Json& run);
    static bool waitingInQueue(const Json& run);

    // The run the walkthrough follows: the pinned one when it is in the list, else the newest
    // active run, else the newest run that is not queued, else the oldest. Null for no runs.
    static const Json* preferredRun(const Json::array_t& runs,
                                    std::optional<std::string_view> pinned);

    // The record with "activities" retained and "activityCount" / "activitySequence" raised to
    // cover what the record held. The three keys are always written.
    static Json bounded(const Json& run);

    // The record to store when `incoming` arrives for the run stored as `stored`: a copy of
    // lower revision leaves the stored one (bounded); otherwise the incoming keys win and the
    // activity lists are united, the higher sequence winning per activity and the stored
    // version at equal sequence.
    static Json merged(const Json& stored, const Json& incoming);

    // Applies live activity records to the stored `run`. Only records above the run's
    // high-water sequence count; an activity keeps its first start position however often it
    // is updated. A terminal run, or a `run` that is not an object, is never touched. True
    // when the run changed.
    static bool apply(const Json::array_t& activities, Json& run);

private:
    // The newest 120 of `activities` (ordered by start, then sequence) that fit the byte
    // budget, as retained forms, oldest first.
    static Json::array_t retained(std::vector<WalkthroughActivity> activities);
};

} // namespace vaveviv::core
