#pragma once
// The few things a workspace window's features share, each a small service handed to a feature
// when it is made: whether the window is closing, its notices, request ids, the conversation
// shown, the run records, the status pass, the composer and the facts of the window on screen.
// A feature asks its own host only what is specific to it; a test builds a feature from fakes
// of these. They are interfaces only, so every feature folder can take them.

#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// The window is closing (nothing new is asked of the engine; replies that arrive now go
// nowhere), or it was torn down.
class Closing {
public:
    virtual ~Closing() = default;
    virtual bool closing() const = 0;
    virtual bool disposed() const = 0;
};

// The notice bar.
class Notices {
public:
    virtual ~Notices() = default;
    virtual void showNotice(const std::string& text) = 0;
    // A notice about how the last turn left things (a restore, an undo); the next turn hides it.
    virtual void showTurnNotice(const std::string& text) { showNotice(text); }
};

// The id of a request a feature sends to the engine.
class RequestIds {
public:
    virtual ~RequestIds() = default;
    virtual std::string newRequestId() const = 0;
};

// The conversation the window shows (none before the first) and whether a switch away from it
// is under way.
class ConversationState {
public:
    virtual ~ConversationState() = default;
    virtual const std::optional<std::string>& currentConversation() const = 0;
    virtual bool switchingConversation() const = 0;
};

// The run records of the conversation shown, oldest first, and the rows built from them.
class RunLog {
public:
    virtual ~RunLog() = default;
    virtual const std::vector<Json>& runs() const = 0;
    // A run record read from the engine replaces the window's copy; the rows follow on a rebuild.
    virtual void mergeRun(const Json& run) = 0;
    virtual void rebuildRows() = 0;
};

// The status pass, which every feature asks for after changing what the status line or the
// controls show.
class StatusPass {
public:
    virtual ~StatusPass() = default;
    virtual void updateStatus() = 0;
};

// The composer: its text (empty without a window), whether an input method is composing in it,
// and the keyboard focus.
class Composer {
public:
    virtual ~Composer() = default;
    virtual std::string composerText() const = 0;
    // Replaces the composer's text, redraws it and re-measures its geometry.
    virtual void setComposerText(const std::string& text) = 0;
    virtual bool composerHasMarkedText() const = 0;
    virtual void focusComposer() = 0;
};

// The window as the screen shows it, and asking it to draw again.
class WindowFacts {
public:
    virtual ~WindowFacts() = default;
    // The window exists; it is on screen (visible and not minimized); a sheet is attached to it.
    virtual bool hasWindow() const = 0;
    virtual bool windowOnScreen() const = 0;
    virtual bool sheetAttached() const = 0;
    // What a feature shows changed: the window draws again.
    virtual void redraw() = 0;
};

} // namespace vaveviv::core
