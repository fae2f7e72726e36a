#pragma once
// The conversation memory editor as the workspace window drives it while it is open.

namespace vaveviv::core {

struct ConversationMemoryState {
    bool dirty = false; // unsaved edits
    bool uncertain = false; // a save whose outcome is unknown
    bool saving = false; // a save in flight
};

class ConversationMemoryWindow {
public:
    virtual ~ConversationMemoryWindow() = default;
    virtual ConversationMemoryState state() const = 0;
    // Brings the editor forward, attached to the workspace window.
    virtual void present() = 0;
    virtual void render() = 0;
};

} // namespace vaveviv::core
