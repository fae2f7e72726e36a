#pragma once
// The window as its commands see it, apart from the commands themselves, so that the window's
// model can be their host without every reader of the model including the palette and the rows.

#include <functional>
#include <optional>
#include <string>

namespace vaveviv::core {

class WorkspaceNavigation;
struct WorkspaceActionState;

// What the commands read of, and ask of, the window they sit in.
class WorkspaceCommandsHost {
public:
    virtual ~WorkspaceCommandsHost() = default;
    virtual const std::string& folder() const = 0;
    virtual bool canOpenFile() const = 0;
    virtual WorkspaceNavigation& navigation() = 0;
    // The window's own facts as the palette and the menus read them, before the screen's.
    virtual WorkspaceActionState windowActionState() const = 0;

    // What the entries run: each is a step of one of the window's features.
    virtual void focusComposer() = 0;
    virtual void showWalkthrough() = 0;
    // The application's openers of the project library and of the account, if it gave them.
    virtual std::function<void()> projectLibraryOpener() const = 0;
    virtual std::function<void()> accountOpener() const = 0;
    virtual void openCheckpoints(const std::optional<std::string>& selected) = 0;
};

} // namespace vaveviv::core
