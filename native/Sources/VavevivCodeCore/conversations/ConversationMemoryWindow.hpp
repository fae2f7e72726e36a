#pragma once
// The conversation memory editor as the workspace window drives it while it is open.

namespace vaveviv::core {

// What the workspace window and the quit check read of an open memory editor: whether it holds
// work that replacing the editor, closing the workspace or quitting would lose.
struct ConversationMemoryWork {
    bool dirty = false; // unsaved edits
    bool uncertain = false; // a save whose outcome is unknown
    bool saving = false; // a save in flight

    bool unsettled() const { return dirty || uncertain || saving; }
};

class ConversationMemoryWindow {
public:
    virtual ~ConversationMemoryWindow() = default;
    virtual ConversationMemoryWork state() const = 0;
    // Brings the editor forward, attached to the workspace window.
    virtual void present() = 0;
    virtual void render() = 0;
};

} // namespace vaveviv::core
