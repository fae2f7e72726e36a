#pragma once
// The window side of the Up Next list, apart from its model: the window's model implements it,
// and the code that reads the window needs it without the list's model.

#include "VavevivCodeCore/drafts/QueuedInstructions.hpp"

namespace vaveviv::core {

// What the Up Next list asks of the window it sits in.
class InstructionQueueHost {
public:
    virtual ~InstructionQueueHost() = default;
    // A stop of the work was asked for and has not ended: nothing is edited or removed.
    virtual bool cancelRequested() const = 0;
    // The list's popover (none: not shown) and the edit sheet's maker (empty: no sheet).
    virtual QueuedInstructions* queueList() const = 0;
    virtual const QueuedInstructionEditor::Factory& queueEditorFactory() const = 0;
};

} // namespace vaveviv::core
