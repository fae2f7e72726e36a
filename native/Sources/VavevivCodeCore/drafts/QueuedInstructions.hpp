#pragma once
// The Up Next list of instructions waiting in the engine's queue, the popover that shows it,
// and the sheet that edits one waiting instruction.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vaveviv::core {

struct QueuedInstruction {
    std::string id;
    std::string text;
    std::int64_t revision = 0;

    friend bool operator==(const QueuedInstruction&, const QueuedInstruction&) = default;
};

class QueuedInstructions {
public:
    virtual ~QueuedInstructions() = default;
    // Edit buttons are hidden without `editing`, remove buttons without `removing`; a button is
    // enabled only with `enabled` and when its entry's id is not in `busy`.
    virtual void update(const std::vector<QueuedInstruction>& entries, bool enabled, bool editing,
                        bool removing, const std::set<std::string>& busy) = 0;
    // The popover anchored to the queue button that shows the list.
    virtual bool popoverShown() const = 0;
    virtual void showPopover() = 0;
    virtual void closePopover() = 0;
};

class QueuedInstructionEditor {
public:
    using Outcome = std::expected<void, std::string>;
    // The edited text and a completion that takes success or the error's text.
    using Save = std::function<void(const std::string& text, std::function<void(Outcome)>)>;
    using Factory = std::function<std::shared_ptr<QueuedInstructionEditor>(
        const std::string& text, std::int64_t limit, Save save)>;

    // What the sheet shows after a failed save: the user's text stays in it.
    static std::string failureText(const std::string& error) {
        return error + " Your edit is preserved here.";
    }

    virtual ~QueuedInstructionEditor() = default;
    // Begins the sheet on the window and focuses its text.
    virtual void present() = 0;
    // Whether the sheet is still attached to the window.
    virtual bool attached() const = 0;
    // A reason set refuses saving and is shown in the sheet.
    virtual void setUnavailable(const std::optional<std::string>& reason) = 0;
    // Ends the sheet and orders its window out.
    virtual void end() = 0;
};

} // namespace vaveviv::core
