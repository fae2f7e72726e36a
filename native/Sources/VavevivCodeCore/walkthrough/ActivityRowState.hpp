#pragma once
// What one row of the walkthrough timeline shows for an activity, and how its output preview
// follows new text while the reader is not looking and holds still while they are. Screen-free:
// the row widget draws this and reports the reader's scrolling, selecting and copying.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"

namespace vaveviv::core {

// The row's background tint and icon tint.
enum class ActivityTint { orange, purple, label, teal, secondary };

// "Action", "Draft", "Agent" or "Check".
std::string_view activityKindLabel(WalkthroughActivity::Kind kind);

// "failed", "denied" and "cancelled": the statuses a row calls out.
bool isIssueStatus(std::string_view status);

// An activity or run time as milliseconds since 1970: values above 10,000,000,000 already are,
// smaller ones are seconds. Nothing for 0, a negative or a non-finite value.
std::optional<double> timestampMilliseconds(double value);

// One link button under an expanded row: a file of the activity, or the run's details.
struct ActivityRowLink {
    std::string title; // shown (a file's last component, or "Inspect run details")
    std::string path; // the full workspace path; empty for the run details link
    std::string symbol; // "doc.text" or "doc.text.magnifyingglass"
    std::string tooltip;
    bool inspect = false;
    bool enabled = false;

    friend bool operator==(const ActivityRowLink&, const ActivityRowLink&) = default;
};

// Everything but the preview's follow state, for one configuration of a row.
struct ActivityRowContent {
    ActivityTint background = ActivityTint::teal;
    std::string title;
    std::string caption;
    std::string captionTooltip;
    std::string detail;
    bool detailVisible = false;
    std::string symbol;
    ActivityTint symbolTint = ActivityTint::secondary;
    std::string disclosureSymbol;
    std::string disclosureAccessibility;
    std::string previewTitle;
    bool previewVisible = false;
    bool copyEnabled = false;
    std::vector<ActivityRowLink> links;

    static ActivityRowContent make(const WalkthroughActivity& activity, bool expanded, bool live,
                                   bool paused, bool connected,
                                   const DateTimeFormatter& formatTime);
};

// The number of link buttons an expanded row holds: its files, and one more for the run's
// details when it has a preview or an issue status.
std::size_t activityLinkCount(const WalkthroughActivity& activity);

// Row geometry, in points.
struct ActivityRowMetrics {
    static constexpr double kCollapsedHeight = 58;
    static constexpr double kExpandedBase = 78;
    static constexpr double kLinkPitch = 27;
    static constexpr double kPreviewBlock = 147;
    static constexpr double kPreviewHeight = 120;
    static constexpr double kDetailCap = 64;
    static constexpr double kDetailMeasureLimit = 2000;
    static constexpr double kFollowSlack = 8; // a preview within this of its end is at its end
    static constexpr std::string_view kNoDetail = "No additional detail was recorded.";

    // The width a row's detail wraps at.
    static double detailWidth(double rowWidth);
    // A measured detail height raised to whole points and capped.
    static double detailHeight(double measured);
    static double expandedHeight(double detailHeight, std::size_t links, bool preview);
};

// The streaming preview's reader state, carried by a row across configurations.
class ActivityPreviewFollower {
public:
    enum class Step { keep, hold, apply };
    // What a configuration does with the preview text.
    struct Plan {
        Step step = Step::keep;
        bool follow = false; // scroll to the end once laid out
        bool scrollToTop = false; // a different activity: start at the top
    };
    // What a reader's action asks of the row.
    enum class Reaction { none, inspect, applyFollowing, stoppedFollowing };

    // A new configuration; `displayed` is the text now shown, `selection` whether the reader
    // holds a non-empty selection in it.
    Plan configure(const WalkthroughActivity& activity, std::string_view displayed, bool selection);
    // The preview was scrolled; `atEnd` per kFollowSlack.
    Reaction scrolled(bool previewVisible, bool atEnd, bool selection);
    // The selection changed to empty or not; a non-empty one means the reader inspects.
    Reaction selectionChanged(bool selection);
    // "Follow output".
    void resume();

    struct Controls {
        std::string label;
        std::string copyTitle;
        std::string copyTooltip;
        bool followVisible = false;
        bool copyIconOnly = false;
    };
    Controls controls(bool previewVisible, bool selection) const;

    bool following() const;
    bool holding() const { return holding_; }
    bool followingOutput() const { return followingOutput_; }
    const std::optional<WalkthroughActivity::Preview>& latestPreview() const { return latest_; }
    const std::optional<std::string>& activityID() const { return activityID_; }

private:
    bool isOutput() const { return latest_ && latest_->kind == "output"; }

    std::optional<std::string> activityID_;
    std::optional<WalkthroughActivity::Preview> latest_;
    std::string latestTitle_;
    bool holding_ = false;
    bool followingOutput_ = true;
};

} // namespace vaveviv::core
