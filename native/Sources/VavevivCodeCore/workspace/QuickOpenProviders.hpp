#pragma once
// What the quick-open omnibar is handed when a workspace window opens it: its records, the
// window it draws (built with the omnibar's own feature; a window makes none until then), the
// closures it calls, and the providers of symbols, checkpoints and text lines behind them. The
// providers are pure functions of the inspector's text and the window's run records. The
// screen-only parts of the window's commands are reached through WorkspaceActionHost.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/CodeDeclaration.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/workspace/WorkspaceActionRecord.hpp"

namespace vaveviv::core {

// The omnibar's modes; the window opens it in files, actions, symbols or line mode.
enum class OmnibarMode { files, actions, symbols, checkpoints, line, help };

struct OmnibarCheckpointItem {
    std::string id;
    std::string title;
    std::string detail;
    friend bool operator==(const OmnibarCheckpointItem&, const OmnibarCheckpointItem&) = default;
};

// One declaration of the inspected file as the omnibar lists it; `index` is its position in the
// window's declarations.
struct OmnibarSymbol {
    std::string name;
    std::string kind;
    std::int64_t line = 1;
    std::size_t index = 0;
    friend bool operator==(const OmnibarSymbol&, const OmnibarSymbol&) = default;
};

// The symbols of `declarations` over the inspector's `text` (UTF-16), in declaration order.
// A declaration's line is 1 + the line feeds before its start (clamped to the text's end), so a
// CR LF pair counts once, as in textLines(). The feeds are counted in one pass over the
// declarations taken in the order of their starts. A title splits at spaces: the last piece is
// the name, the others the kind ("Declaration" for a one-word title).
std::vector<OmnibarSymbol> symbolItems(std::u16string_view text,
                                       const std::vector<CodeDeclaration>& declarations);

// Checkpoints of the window's run records, newest run first, each identifier once at its newest
// occurrence; for one run the after-checkpoint comes before the before-checkpoint.
std::vector<OmnibarCheckpointItem> checkpointItems(const std::vector<Json>& runs);

// The inspector's text split at every line feed (a carriage return before it is not part of the
// line); nothing for an empty text.
std::vector<std::string> textLines(std::u16string_view text);

// What choosing symbol `index` selects: nothing for an index outside `declarations`; otherwise
// the inspector opens, and the declaration's range is selected when it starts within the text,
// its length cut to what remains.
struct SymbolSelection {
    bool known = false;
    std::optional<TextRange> range;
    friend bool operator==(const SymbolSelection&, const SymbolSelection&) = default;
};
SymbolSelection symbolSelection(const std::vector<CodeDeclaration>& declarations,
                                std::size_t textLength, std::int64_t index);

// The file-search result handed to the omnibar when the window cannot search.
Json emptyFileSearchResult();

// The closures the omnibar calls; each holds the window weakly.
struct QuickOpenServices {
    std::function<void(const std::string& query, bool refresh, Completion completion)> search;
    std::vector<WorkspaceAction> actions; // built when the omnibar opens
    std::function<std::vector<OmnibarSymbol>()> symbols;
    std::function<std::vector<OmnibarCheckpointItem>()> checkpoints;
    std::function<std::vector<std::string>()> lines;
    // A workspace path, possibly ending in ":line" or ":line:column".
    std::function<void(const std::string& path)> open;
    std::function<void(std::int64_t index)> onSelectSymbol;
    std::function<void(const std::string& id)> onSelectCheckpoint;
    std::function<void(std::int64_t line, std::int64_t column)> onSelectLine;
};

class QuickOpenWindow {
public:
    using Factory = std::function<std::shared_ptr<QuickOpenWindow>(const std::string& folder,
                                                                   QuickOpenServices services)>;
    virtual ~QuickOpenWindow() = default;
    virtual void present(OmnibarMode mode) = 0;
    // Cancels a pending search and closes once; with `restoreFocus` the focus goes back.
    virtual void dismiss(bool restoreFocus) = 0;
};

// What the palette, the omnibar and the task context read of the screen, and the omnibar's
// selections the screen carries out. Every member does nothing (or reports the empty state) by
// default.
class WorkspaceActionHost {
public:
    virtual ~WorkspaceActionHost() = default;
    virtual bool reasoningPickerEnabled() const { return false; }
    virtual bool inspectorVisible() const { return false; }
    virtual bool documentViewHidden() const { return true; }
    virtual bool walkthroughVisible() const { return false; }
    virtual int inspectionIndex() const { return 0; }
    virtual int inspectionCount() const { return 0; }
    // The inspector's text (UTF-16) and the declarations of the file it shows.
    virtual std::u16string inspectorText() const { return {}; }
    virtual std::vector<CodeDeclaration> declarations() const { return {}; }
    // Omnibar selections: the inspector in the centre column, a range of its text selected,
    // scrolled to and focused, and a line (and column) to go to.
    virtual void openInspectorInCentre() {}
    virtual void selectInspectorText(const TextRange& /*range*/) {}
    virtual void goToLine(std::int64_t /*line*/, std::int64_t /*column*/) {}
};

} // namespace vaveviv::core
