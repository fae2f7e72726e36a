#pragma once
// The navigation sidebar's screen-free rules: its three destinations with their titles, symbols
// and filter hints; the filter field's settle delay (only the last edit within 0.18 s reaches
// the owner); the selection kept by row id across a reload and never opened by that; which
// gestures open a row; the paging button's title; the Git rows; and the colours of badges and
// icons. The widget draws what this decides and forwards every gesture through it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/source_control/HeldGitSetup.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"

namespace vaveviv::core {

// The destinations in their fixed order; a raw value outside 0 to 2 names none.
const std::vector<WorkspaceDestination>& allWorkspaceDestinations();
std::optional<WorkspaceDestination> workspaceDestination(int raw);
std::string_view destinationTitle(WorkspaceDestination destination);
std::string_view destinationSymbol(WorkspaceDestination destination);
std::string_view destinationPlaceholder(WorkspaceDestination destination);

// What a row's `value` says about it; a key of another type counts as absent.
bool isSectionHeader(const SidebarEntry& entry);
bool isDirectory(const SidebarEntry& entry);

enum class SidebarTint { accent, green, orange, red };
// "A" and "U" are green, "D" red, anything else orange.
SidebarTint badgeTint(std::string_view badge);
// In the changes list a staged row listed under "staged" is green and every other orange;
// elsewhere the accent colour.
SidebarTint iconTint(WorkspaceDestination destination, const SidebarEntry& entry);

class NavigationSidebarModel {
public:
    static constexpr auto kFilterDelay = std::chrono::milliseconds(180);
    static constexpr std::string_view kInitialLocation = "Workspace";
    static constexpr std::string_view kInitialMessage = "Choose Files to browse this workspace.";
    static constexpr std::string_view kOpenHint = " · Return or double-click to open";

    // `main` runs the filter's delayed call; without one the call is made at once.
    explicit NavigationSidebarModel(MainQueue* main);
    ~NavigationSidebarModel();
    NavigationSidebarModel(const NavigationSidebarModel&) = delete;
    NavigationSidebarModel& operator=(const NavigationSidebarModel&) = delete;

    // The settled filter text goes here (the widget forwards it to its owner).
    std::function<void(const std::string&)> onFilter;

    // Switching destination: drops a pending filter call; entries stay until the owner reloads.
    void select(WorkspaceDestination destination);
    WorkspaceDestination destination() const { return destination_; }
    bool compact = false;
    bool previewsSelection = true;

    // The filter field changed: one call of onFilter with the last text, kFilterDelay after the
    // last change.
    void filterChanged(std::string text);
    // Drops the pending call without raising anything.
    void resetFilter();
    bool filterPending() const { return filterTimer_.has_value(); }

    // Replaces the rows. `selectedRow` is the row the list has selected now; the answer is the
    // row to select in the new list: the first with the same id, or none.
    std::optional<std::size_t> show(std::vector<SidebarEntry> entries, std::string location,
                                     std::string message, bool canGoBack, bool more,
                                     bool hasPrevious, std::optional<std::size_t> selectedRow);
    const std::vector<SidebarEntry>& entries() const { return entries_; }
    const SidebarEntry* entry(std::size_t row) const;
    const std::string& location() const { return location_; }
    // The message line: the owner's text, with the open hint for a non-empty list when
    // selecting does not preview; hidden when empty.
    const std::string& message() const { return message_; }
    bool backEnabled() const { return backEnabled_; }
    bool backHidden() const { return destination_ != WorkspaceDestination::files; }
    bool nextHidden() const { return !more_; }
    std::string_view nextTitle() const;
    bool previousEnabled() const { return previousEnabled_; }
    // The owner's loading state: the message shown, next hidden, list and previous disabled.
    void showLoading(std::string message);
    bool listEnabled() const { return listEnabled_; }
    void setListEnabled(bool enabled) { listEnabled_ = enabled; }
    void setMessage(std::string message) { message_ = std::move(message); }
    void setMore(bool more) { more_ = more; }
    void setPreviousEnabled(bool enabled) { previousEnabled_ = enabled; }

    // Gestures: the row to hand to the owner's open callback, if any.
    // Selecting previews files, changes and runs, never headers or folders.
    std::optional<SidebarEntry> selectionOpens(std::optional<std::size_t> row) const;
    // Return, Enter, double-click: any row but a header (folders too: the owner lists them).
    std::optional<SidebarEntry> activationOpens(std::optional<std::size_t> row) const;
    // Right arrow: only a folder.
    std::optional<SidebarEntry> enterFolderOpens(std::optional<std::size_t> row) const;
    // Left arrow: only in the folder list while its back button is enabled.
    bool parentAllowed() const;
    // The row menu's entry: a row inside the list, never a header.
    std::optional<SidebarEntry> menuEntry(std::optional<std::size_t> row) const;

    // Row presentation.
    bool detailShown(const SidebarEntry& entry) const;
    // The header's count badge, a space each side ("12" gives " 12 "); none without a count.
    static std::optional<std::string> sectionBadge(const SidebarEntry& entry);
    // The changes list uses the smallest rows; the others compact ones when `compact`.
    int rowHeight() const;
    static std::string toolTip(const SidebarEntry& entry);

    // The Git rows: "Not Git" and the "Initialize Git" row outside a repository, else the
    // branch with an asterisk when the tree has changes. With git held for review
    // (`heldSetup`, the hold's text) the hold's row instead, with the files that changed and
    // the two actions of the source control window; never "Initialize Git".
    void setSourceControlState(bool isGitRepo, const std::string& branch, bool hasChanges,
                               const std::string& heldSetup = {},
                               const std::vector<HeldSetupChange>& heldChanges = {});
    bool sourceControlHidden() const { return destination_ != WorkspaceDestination::changes; }
    bool initGitShown() const { return initGitShown_; }
    bool heldSetupShown() const { return !heldSetup_.empty(); }
    const std::string& heldSetupText() const { return heldSetup_; }
    // The hold's tooltip: its text and one line per changed file.
    std::string heldSetupToolTip() const;
    static std::string_view acceptSetupTitle() { return kUseGitWithThisSetupTitle; }
    static std::string_view putBackSetupTitle() { return kPutBackPreviousSetupTitle; }
    const std::string& branchLabel() const { return branchLabel_; }

    // Drops the pending filter call and the owner's callback.
    void dispose();

private:
    MainQueue* main_;
    WorkspaceDestination destination_ = WorkspaceDestination::files;
    std::vector<SidebarEntry> entries_;
    std::string location_{kInitialLocation};
    std::string message_{kInitialMessage};
    bool backEnabled_ = false;
    bool more_ = false;
    bool previousEnabled_ = false;
    bool listEnabled_ = true;
    bool initGitShown_ = false;
    std::string heldSetup_;
    std::vector<HeldSetupChange> heldChanges_;
    std::string branchLabel_ = "main";
    std::optional<MainQueue::TimerId> filterTimer_;
    // Lets a delayed call see that the model is gone.
    std::shared_ptr<NavigationSidebarModel*> alive_;
};

} // namespace vaveviv::core
