#pragma once
// The omnibar without the drawing: one search text whose first character picks the mode
// (">" actions, "@" symbols, "#" checkpoints, ":" line, "?" help, anything else files), the
// rows and texts each mode shows, the debounced file search through its request queue, and
// what choosing a row does. The panel that draws it forwards every edit and key here and
// redraws on `onChange`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/navigation/FileSearchRequestQueue.hpp"
#include "VavevivCodeCore/workspace/QuickOpenProviders.hpp"
#include "VavevivCodeCore/workspace/WorkspaceActionRecord.hpp"

namespace vaveviv::core {

struct OmnibarFile {
    std::string path; // workspace-relative, with the search text's ":line[:column]" suffix
    std::string name; // its last component, with the same suffix
    friend bool operator==(const OmnibarFile&, const OmnibarFile&) = default;
};
struct OmnibarLine {
    std::int64_t line = 1;
    std::int64_t column = 1;
    std::string snippet;
    friend bool operator==(const OmnibarLine&, const OmnibarLine&) = default;
};
struct OmnibarModeGuide {
    std::string prefix;
    std::string title;
    std::string detail;
    friend bool operator==(const OmnibarModeGuide&, const OmnibarModeGuide&) = default;
};

// One row of the omnibar.
using OmnibarItem = std::variant<OmnibarFile, WorkspaceAction, OmnibarSymbol, OmnibarCheckpointItem,
                                 OmnibarLine, OmnibarModeGuide>;

// What a row shows: an icon name (with a second choice where the first may be missing), a
// title, a subtitle, an optional badge and the tooltip.
struct OmnibarRowText {
    std::string icon;
    std::string fallbackIcon;
    std::string title;
    std::string subtitle;
    std::string badge;
    std::string tooltip;
    friend bool operator==(const OmnibarRowText&, const OmnibarRowText&) = default;
};
OmnibarRowText omnibarRowText(const OmnibarItem& item);

// The five guides of the "?" mode, in their order.
const std::vector<OmnibarModeGuide>& omnibarModeGuides();

class QuickOpenModel {
public:
    static constexpr auto kSearchDelay = std::chrono::milliseconds(180);
    static constexpr std::size_t kMaxQueryUnits = 200; // UTF-16 units of the trimmed text
    static constexpr std::size_t kMaxFileRows = 50;
    static constexpr std::string_view kPlaceholder =
        "Search files (:line, >actions, @symbols, #checkpoints, ?help)";
    static constexpr std::string_view kHint =
        "\u2191 \u2193 to select \u00B7 Return to open \u00B7 Esc to close \u00B7 Type > commands, "
        ":line, ? help";

    // `main` runs the debounced search; the omnibar never outlives it.
    QuickOpenModel(std::string folder, QuickOpenServices services, MainQueue& main);
    ~QuickOpenModel();
    QuickOpenModel(const QuickOpenModel&) = delete;
    QuickOpenModel& operator=(const QuickOpenModel&) = delete;

    // Something shown changed; the panel redraws.
    std::function<void()> onChange;
    // Runs once, on the first dismissal.
    std::function<void(bool restoreFocus)> onDismiss;

    // "Omnibar — " and the folder's last component.
    std::string title() const;

    void present(OmnibarMode mode);
    // Every edit of the search field, with the untrimmed text.
    void textChanged(std::string text);
    // As an edit, but at once: no debounce for a file search.
    void searchProbe(std::string text);
    // The Refresh / Retry button: a file search for the current text with a rescan.
    void refresh();
    // Acts on the selected row: a mode guide switches mode in place; any other row dismisses
    // the omnibar (focus restored) and then opens, runs or selects what it names.
    void choose();
    void select(int row);
    void moveSelection(int delta);
    // Only the first call has an effect; returns whether this was it.
    bool dismiss(bool restoreFocus);

    const std::string& text() const { return text_; }
    const std::vector<OmnibarItem>& items() const { return items_; }
    // Raised whenever the rows are replaced.
    std::uint64_t itemsRevision() const { return itemsRevision_; }
    int selectedRow() const { return selected_; }
    const std::string& scope() const { return scope_; }
    const std::string& status() const { return status_; }
    const std::string& chooseTitle() const { return chooseTitle_; }
    bool chooseEnabled() const { return chooseEnabled_; }
    const std::string& retryTitle() const { return retryTitle_; }
    bool dismissed() const { return dismissed_; }
    bool searchScheduled() const { return debounce_.has_value(); }
    FileSearchRequestQueue& requests() { return *requests_; }

    // "visible", "count", "query", "status", "scope" and "paths" (of the file rows, in order).
    Json diagnostics(bool visible) const;

private:
    void dispatch(bool debounced);
    void performSearch(bool refresh);
    void cancelScheduledSearch();
    void clearResults(std::string status);
    void received(RequestResult result);
    void showRows(std::vector<OmnibarItem> rows, std::string status, bool enable);
    void filterActions(std::string_view query);
    void filterSymbols(std::string_view query);
    void filterCheckpoints(std::string_view query);
    void filterLine(std::string_view query);
    void filterHelp(std::string_view query);
    void changed();

    std::string folder_;
    QuickOpenServices services_;
    MainQueue& main_;
    std::shared_ptr<FileSearchRequestQueue> requests_;
    std::optional<MainQueue::TimerId> debounce_;
    std::string text_;
    std::vector<OmnibarItem> items_;
    std::uint64_t itemsRevision_ = 0;
    int selected_ = -1;
    std::string scope_;
    std::string status_;
    std::string chooseTitle_;
    bool chooseEnabled_ = false;
    std::string retryTitle_;
    bool dismissed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vaveviv::core
