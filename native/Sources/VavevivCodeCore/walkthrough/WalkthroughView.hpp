#pragma once
// The walkthrough panel as the workspace window drives it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"

namespace vaveviv::core {

// The task board's own records: the panel only hands them on to the board's owner, which sees
// them whole, so naming them is enough here.
struct ProjectTask;
struct ProjectTaskFilter;

// What the panel asks of its window. The window sets these once when it builds the panel; each
// holds the window weakly and does nothing once the window is gone. dispose() clears them.
struct WalkthroughCallbacks {
    std::function<void(const std::optional<std::string>& run)> onSelection;
    // A workspace path, possibly ending in ":line" or ":line:column".
    std::function<void(const std::string& path)> onOpenFile;
    std::function<void()> onChanges;
    std::function<void(const std::string& run)> onOutput;
    std::function<void(const ProjectTask& task, const std::string& status)> onMoveProjectTask;
    std::function<void()> onPreviousTaskPage;
    std::function<void(std::int64_t nextOffset)> onNextTaskPage;
    std::function<void(const std::vector<ProjectTaskFilter>& filters)> onProjectTaskFilters;
    std::function<void()> onReview;
    std::function<void()> onRetryLoad;
    std::function<void(const WorkspaceContinuation& continuation)> onContinue;
};

class WalkthroughView {
public:
    virtual ~WalkthroughView() = default;
    virtual void setCallbacks(WalkthroughCallbacks /*callbacks*/) {}
    virtual void update(const std::vector<Json>& runs, bool connected) = 0;
    virtual void followCurrentInstruction() = 0;
    virtual void selectRecordedRun(const std::string& run) = 0;
    virtual void selectActivity(const std::string& activity, bool expand) = 0;
    virtual std::string stage() const = 0;
    // The continue offer: shown when supported, usable when enabled, explained by the hint.
    virtual void setRecoveryAvailability(bool /*supported*/, bool /*enabled*/,
                                         const std::string& /*hint*/) {}
    // Milliseconds since 1970; refreshes the time-dependent stage detail.
    virtual void tick(std::int64_t /*now*/) {}
    virtual void dispose() {}

    // Forgetting the followed run on a conversation switch, the outcome of the last activity
    // load (absent after a successful one), and whether the panel is on screen.
    virtual void reset() {}
    virtual void setLoadMessage(const std::optional<std::string>& /*message*/) {}
    virtual void setSurfaceVisible(bool /*visible*/) {}
    // The recorded run the panel shows, whose full activity list the window loads.
    virtual std::optional<std::string> shownRun() const { return std::nullopt; }
};

} // namespace vaveviv::core
