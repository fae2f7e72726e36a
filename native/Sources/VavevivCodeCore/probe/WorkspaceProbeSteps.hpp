#pragma once
// How the workspace window reads the integration probe's step names: the exact name "memory"
// first, then the prefixed steps in their fixed order, then exact names; which steps end with
// the common tail; and the keys of the window's layout report.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

struct WorkspaceProbeStep {
    std::string prefix; // empty for an exact name
    std::string rest;   // the name without its prefix; the whole name for an exact name
    bool runsTail = false; // exact names and unknown names; not "memory" nor prefixed steps

    friend bool operator==(const WorkspaceProbeStep&, const WorkspaceProbeStep&) = default;
};

WorkspaceProbeStep parseWorkspaceProbeStep(std::string_view step);

// The pop-up item (index + 1, after the pop-up's title item) of the first link of `kind`.
std::optional<int> relatedEvidenceItem(const std::vector<std::string>& kinds, std::string_view kind);

// The provider a "models-..." step shows in the model picker; none for any other step. Several
// steps name one provider by its everyday name ("models-local", "models-playground").
std::optional<std::string_view> probeStepProvider(std::string_view step);

// The project run view's own action a "project-..." step passes on ("project-start" -> "start");
// a few steps read better than the action they name ("project-configure-scroll" scrolls to
// "configuration-end"). None for any other step.
std::optional<std::string> probeProjectRunAction(std::string_view step);

// The checkpoint a "checkpoint-link-before" or "checkpoint-link-after" step opens the browser
// on: the field of the run it reads, and that run's place in the list counted from 1 after a
// ":" ("checkpoint-link-before:2"); without one, the newest run. None for any other step, or a
// place that is not a positive number.
struct ProbeCheckpointLink {
    std::string_view field; // "checkpointBefore" or "checkpointAfter"
    std::optional<std::size_t> run;

    friend bool operator==(const ProbeCheckpointLink&, const ProbeCheckpointLink&) = default;
};
std::optional<ProbeCheckpointLink> probeCheckpointLink(std::string_view step);

// The 41 keys of the layout report, in the order they are described.
const std::vector<std::string>& workspaceProbeLayoutKeys();

} // namespace vaveviv::core
