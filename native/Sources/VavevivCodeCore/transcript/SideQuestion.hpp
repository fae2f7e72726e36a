#pragma once
// A side question of a conversation and its answer: asked without tools beside the active
// instruction, shown in the transcript and never added to the conversation's context.

#include <optional>
#include <string>

namespace vaveviv::core {

struct SideQuestion {
    std::string id;
    std::string conversation;
    std::string question;
    std::optional<std::string> answer;
    bool failed = false;
    bool contextLimited = false;
    // A specialist team's reports shown in the conversation they were asked from: `question`
    // holds the objective, `answer` the reports. Nothing is asked of the engine for it.
    bool teamReport = false;
    // Where it started among the conversation's turns, so that it is drawn there and not after
    // every turn sent while it was answered: right after the run `startedAfterRun` names, or
    // before every run when that is empty. One without `placed`, or after a run no longer
    // shown, comes after every run.
    bool placed = false;
    std::string startedAfterRun{};
};

} // namespace vaveviv::core
