#pragma once
// The workspace window's commands as the palette and the omnibar's ">" mode list them: one
// record per entry and the pure builder.
// Each entry names its command row; running it hands the row to a dispatcher the window gives,
// which holds the window weakly, so an entry kept after its window closed does nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/workspace/WorkspaceActionState.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommandArgument.hpp"

namespace vaveviv::core {

// One command of the palette and the omnibar. The shortcut only labels the entry (the key
// bindings live in the application menu); the palette matches a query against the title and
// the keywords and runs `perform` on the chosen entry.
struct WorkspaceAction {
    std::string title;
    std::string shortcut;
    std::vector<std::string> keywords;
    std::function<void()> perform;

    // Whether the entry belongs in the results for `query` (WorkspaceActionMatching.cpp): every
    // folded word of it occurs in the folded title and keywords, or a single word abbreviates
    // the title by its word initials. A query without words matches every entry.
    bool matches(std::string_view query) const;
    // The rank for `query`, from 1000 (the title itself) down to 50 (found through a keyword);
    // 0 for a query that is empty after trimming or that the entry does not match.
    int matchScore(std::string_view query) const;

private:
    bool matchesInitialism(std::string_view foldedQuery) const;
};

// Runs the command row (CommandRegistry) an entry was listed for, by the row's name.
using CommandRowDispatch =
    std::function<void(const std::string& row, const WorkspaceCommandArgument&)>;

struct CommandContext;

// The list for the window `context` describes: the command rows' entries
// (workspaceCommandRegistry()) by palette pass, and within a pass in the order the rows were
// added; each entry's perform calls `runRow` with its row's name and argument. Pure.
std::vector<WorkspaceAction> buildWorkspaceActions(const CommandContext& context,
                                                   const CommandRowDispatch& runRow);

// The palette window the window opens over itself (at most one per window). The window that
// draws it comes with the palette's own feature; until then a window makes none.
class ActionPalette {
public:
    virtual ~ActionPalette() = default;
    virtual void present() = 0;
    // Closes once; later calls do nothing. With `restoreFocus` the focus goes back.
    virtual void dismiss(bool restoreFocus) = 0;
};

} // namespace vaveviv::core
