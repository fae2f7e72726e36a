/*
 * Turns a recorded activity into the texts, tints, symbols and links of its row, and decides when
 * a changing preview may replace what the user is reading. The row content and metrics are
 * computed from their arguments alone. The preview follower keeps state between calls: configure()
 * takes in each new version of the activity, while scrolling and selection changes decide whether
 * its text is applied or held back. A held text is not lost, because the newest preview is stored
 * either way.
 */
#include "VavevivCodeCore/walkthrough/ActivityRowState.hpp"

#include <algorithm>
#include <cmath>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

// Times above this are milliseconds; engines that write seconds never reach it before 2286.
constexpr double kLargestSecondsValue = 10000000000.0;

std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isActiveStatus(std::string_view status) {
    return status == "started" || status == "in_progress";
}

} // namespace

std::string_view activityKindLabel(WalkthroughActivity::Kind kind) {
    switch (kind) {
    case WalkthroughActivity::Kind::action: return "Action";
    case WalkthroughActivity::Kind::draft: return "Draft";
    case WalkthroughActivity::Kind::message: return "Agent";
    case WalkthroughActivity::Kind::verification: return "Check";
    }
    return "Action";
}

bool isIssueStatus(std::string_view status) {
    return status == "failed" || status == "denied" || status == "cancelled";
}

// Brings both units to milliseconds: 1700000000 is taken as seconds and becomes 1700000000000,
// while 1700000000000 is already above the limit and stays. Zero, negative and non-finite values
// give no time, which the row shows as unknown.
std::optional<double> timestampMilliseconds(double value) {
    if (!std::isfinite(value) || value <= 0) return std::nullopt;
    return value > kLargestSecondsValue ? value : value * 1000.0;
}

// Must agree with the links make() adds to an expanded row. Two files give 2, and a preview, an
// issue status or both together add a single link, giving 3.
std::size_t activityLinkCount(const WalkthroughActivity& activity) {
    return activity.files.size() + (activity.preview || isIssueStatus(activity.status) ? 1 : 0);
}

ActivityRowContent ActivityRowContent::make(const WalkthroughActivity& activity, bool expanded,
                                            bool live, bool paused, bool connected,
                                            const DateTimeFormatter& formatTime) {
    ActivityRowContent row;
    const bool issue = isIssueStatus(activity.status);
    const auto kind = activity.kind();
    if (issue)
        row.background = ActivityTint::orange;
    else if (kind == WalkthroughActivity::Kind::draft)
        row.background = ActivityTint::purple;
    else if (kind == WalkthroughActivity::Kind::message)
        row.background = ActivityTint::label;
    else
        row.background = ActivityTint::teal;

    row.title = activity.displayTitle();
    const std::string caption = activity.caption(live);
    row.caption = std::string(activityKindLabel(kind)) + " · " + caption;
    const auto when = timestampMilliseconds(activity.timestamp);
    const std::string time = when && formatTime ? formatTime(*when) : "Unknown time";
    row.captionTooltip = "Event #" + formatInteger(activity.order) + " · " + activity.tool + " · " +
                         caption + " · " + time;
    // These captions replace the one set above only after the tooltip was built, so the tooltip
    // keeps the recorded caption. A lost connection in a live run is tested first and wins over a
    // pause.
    if (isActiveStatus(activity.status) && live && !connected)
        row.caption = "Last recorded as in progress";
    else if (isActiveStatus(activity.status) && paused)
        row.caption = "Paused for review";

    row.detail = activity.presentedDetail(live, connected, paused);
    // A tool batch reports its diff as both its detail and its preview: the preview shows it.
    const auto detail = trimWhiteSpace(activity.detail);
    // Both sides are trimmed, so a difference in outer white space alone still counts as the same
    // text. An empty detail is never treated as a duplicate.
    const bool detailIsPreview = activity.preview && !detail.empty() &&
                                 detail == trimWhiteSpace(activity.preview->text);
    row.detailVisible = expanded && !detailIsPreview;
    row.symbol = activity.symbol();
    row.symbolTint = issue ? ActivityTint::orange : ActivityTint::secondary;
    row.disclosureSymbol = expanded ? "chevron.down" : "chevron.right";
    row.disclosureAccessibility = (expanded ? "Collapse " : "Expand ") + activity.message;
    row.previewTitle = activity.previewTitle();
    row.previewVisible = expanded && activity.preview.has_value();
    row.copyEnabled = activity.preview && !activity.preview->text.empty();

    if (expanded) {
        for (const auto& path : activity.files)
            row.links.push_back(
                {lastComponent(path), path, "doc.text", "Preview " + path, false, connected});
        // One link serves both reasons, so a failed activity with a preview does not get it twice.
        if (activity.preview || issue)
            row.links.push_back({"Inspect run details", "", "doc.text.magnifyingglass",
                                 "Inspect run details", true, connected});
    }
    return row;
}

// Leaves 36 for the space beside the text, but never goes below 90: a row of 300 gives 264, a row
// of 100 gives 90 and not 64.
double ActivityRowMetrics::detailWidth(double rowWidth) { return std::max(rowWidth - 36, 90.0); }

// Rounds up so a fractional last line is not cut: 41.2 becomes 42, unless the cap is lower. A
// negative measurement counts as 0.
double ActivityRowMetrics::detailHeight(double measured) {
    return std::min(std::ceil(std::max(measured, 0.0)), kDetailCap);
}

double ActivityRowMetrics::expandedHeight(double detailHeight, std::size_t links, bool preview) {
    return detailHeight + kExpandedBase + kLinkPitch * static_cast<double>(links) +
           (preview ? kPreviewBlock : 0);
}

ActivityPreviewFollower::Plan ActivityPreviewFollower::configure(
    const WalkthroughActivity& activity, std::string_view displayed, bool selection) {
    // Compared before activityID_ is overwritten below. Another activity starts out following,
    // with no hold carried over from the previous one.
    const bool same = activityID_ && *activityID_ == activity.id;
    if (!same) {
        followingOutput_ = true;
        holding_ = false;
    }
    const bool output = activity.preview && activity.preview->kind == "output";
    Plan plan;
    plan.follow = output && followingOutput_;
    // Stored before the decision to hold, so that the newest text and title are at hand when the
    // hold ends.
    latest_ = activity.preview;
    latestTitle_ = activity.previewTitle();
    activityID_ = activity.id;
    if (same) {
        const std::string_view text = latest_ ? std::string_view(latest_->text) : "";
        if (displayed == text) return plan; // keep
        // A selection holds back new text for any kind of preview; having scrolled away does so
        // only for output. For example, after scrolling up in an output, the next changed text
        // returns hold with follow false.
        if (selection || (output && !followingOutput_)) {
            holding_ = true;
            plan.step = Step::hold;
            return plan;
        }
    }
    holding_ = false;
    plan.step = Step::apply;
    plan.scrollToTop = !same;
    return plan;
}

// Leaving the end stops following, and coming back to it starts following again and asks for the
// held text to be applied. With a selection present, reaching the end changes nothing, since
// applying text would disturb the selection.
ActivityPreviewFollower::Reaction ActivityPreviewFollower::scrolled(bool previewVisible, bool atEnd,
                                                                    bool selection) {
    if (!previewVisible || !isOutput()) return Reaction::none;
    if (atEnd) {
        if (followingOutput_ || selection) return Reaction::none;
        holding_ = false;
        followingOutput_ = true;
        return Reaction::applyFollowing;
    }
    if (!followingOutput_) return Reaction::none;
    followingOutput_ = false;
    return Reaction::stoppedFollowing;
}

// Clearing a selection resumes following only if an update was held; otherwise the scroll state
// stays as it was.
ActivityPreviewFollower::Reaction ActivityPreviewFollower::selectionChanged(bool selection) {
    if (selection) return Reaction::inspect;
    if (!holding_) return Reaction::none;
    holding_ = false;
    followingOutput_ = true;
    return Reaction::applyFollowing;
}

void ActivityPreviewFollower::resume() {
    holding_ = false;
    followingOutput_ = true;
}

// Other kinds of preview always count as followed, so they are never labelled as earlier output.
bool ActivityPreviewFollower::following() const { return isOutput() ? followingOutput_ : true; }

ActivityPreviewFollower::Controls ActivityPreviewFollower::controls(bool previewVisible,
                                                                    bool selection) const {
    Controls c;
    if (holding_ && selection)
        c.label = "Selection held";
    else if (!following())
        c.label = "Reading earlier output";
    else
        c.label = latestTitle_;
    // While text is held, the displayed preview may differ from the newest one, so copying is
    // offered as an excerpt, just as for a limited preview.
    c.copyTitle = holding_ || (latest_ && latest_->limited) ? "Copy excerpt" : "Copy";
    c.copyTooltip = c.copyTitle + ". Copies the displayed preview, including held text.";
    c.followVisible = previewVisible && isOutput() && (!following() || holding_);
    c.copyIconOnly = c.followVisible;
    return c;
}

} // namespace vaveviv::core
