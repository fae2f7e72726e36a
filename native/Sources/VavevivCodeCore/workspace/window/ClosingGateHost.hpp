#pragma once
// The window side of the closing gate, apart from the gate: the window's model implements it,
// and the code that reads the window needs it without the gate.

namespace vaveviv::core {

// What the closing gate asks of the window it guards.
class ClosingGateHost {
public:
    virtual ~ClosingGateHost() = default;
    // From now on the window is closing: nothing new is asked of the engine.
    virtual void setClosing() = 0;
    // Whether the window's own state lets it close (the draft is saved); says why when not.
    virtual bool prepareToClose() = 0;
    // The worker was stopped for good.
    virtual bool stopped() const = 0;
    virtual bool hasWork() const = 0;
    // A confirmed close stops the work gracefully so that the worker can flush.
    virtual void stopWorkForClose() = 0;
    virtual void closeWindow() = 0;
    // The window goes: the reading position and the draft are kept, everything that could still
    // call back into the window is released and whoever waits for the close is told.
    virtual void tearDown() = 0;
};

} // namespace vaveviv::core
