#pragma once
// The window side of the task context, apart from its model: the window's model implements it,
// and the code that reads the window needs it without the task context's model.

#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/probe/WorkspaceProbe.hpp"
#include "VavevivCodeCore/project_run/ProjectRunView.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughView.hpp"
#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"

namespace vaveviv::core {

// What the task context asks of the window it sits in.
class TaskContextHost {
public:
    virtual ~TaskContextHost() = default;
    // The window's neighbours: its navigation (always there), the walkthrough panel, the run
    // console and the integration probe (each null while absent).
    virtual WorkspaceNavigation& navigation() = 0;
    virtual WalkthroughView* walkthroughView() = 0;
    virtual ProjectRunView* projectRunView() = 0;
    virtual WorkspaceProbe* probe() = 0;
    // The runs recorded for the current conversation; a loaded activity list goes into its run.
    virtual std::vector<Json>& recordedRuns() = 0;
    // The project's app started or stopped: it decides whether a checkpoint restore may start.
    virtual void projectRunChanged() = 0;
    // Where the walkthrough's buttons lead elsewhere in the window.
    virtual void showChanges() = 0;
    virtual void showApprovalReview() = 0;
    virtual void continueWork(const WorkspaceContinuation& continuation) = 0;
};

} // namespace vaveviv::core
