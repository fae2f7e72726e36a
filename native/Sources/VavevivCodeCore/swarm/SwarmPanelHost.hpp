#pragma once
// The window side of the specialist-team panel, apart from its model: the window's model
// implements it, and the code that reads the window needs it without the panel's model.

#include <string>

namespace vaveviv::core {

// What the panel asks of the window it sits in.
class SwarmPanelHost {
public:
    virtual ~SwarmPanelHost() = default;
    // Whether an instruction may be sent now (no work, none awaiting confirmation, not closing).
    virtual bool canRequestRecovery() const = 0;
    virtual void sendInstruction(const std::string& text) = 0;
    // Where a team started now stands among the conversation's turns: the id of its latest
    // run (empty before the first).
    virtual std::string latestRunShown() const { return {}; }
    // A formation finished: its reports return to the window's conversation, drawn after the
    // run that was the latest when it started. True when they are shown there (a conversation
    // is open), so nothing else needs to repeat them.
    virtual bool returnTeamReports(const std::string& /*objective*/, const std::string& /*reports*/,
                                   const std::string& /*startedAfterRun*/) {
        return false;
    }
};

} // namespace vaveviv::core
