/*
 * Holds the sidebar's state and decides what each gesture may open, apart from any widget. The
 * owner picks a destination, shows a loading message and later hands in finished rows, which
 * replace the old ones and switch the list on again. Gestures go through query methods that return
 * a copy of the chosen row or none, and change nothing. Filter edits take a separate path through
 * a timer on the main queue. That queue is borrowed and must outlive the model, because
 * destruction still cancels a waiting timer on it.
 */
#include "VavevivCodeCore/navigation/NavigationSidebarModel.hpp"

#include <array>

namespace vaveviv::core {
namespace {

struct DestinationText {
    std::string_view title;
    std::string_view symbol;
    std::string_view placeholder;
};

// The order must follow the numeric values of the destinations, because the lookup below uses the
// value as an index without a range check.
constexpr std::array<DestinationText, 3> kDestinations{{
    {"Files", "folder", "Filter this folder"},
    {"Source Control", "arrow.triangle.branch", "Filter changed files"},
    {"Recorded Runs", "clock", "Filter runs on this page"},
}};

const DestinationText& textOf(WorkspaceDestination destination) {
    return kDestinations[static_cast<std::size_t>(destination)];
}

bool entryFlag(const SidebarEntry& entry, std::string_view key) {
    return jsonBool(entry.value, key).value_or(false);
}

} // namespace

const std::vector<WorkspaceDestination>& allWorkspaceDestinations() {
    static const std::vector<WorkspaceDestination> all{
        WorkspaceDestination::files, WorkspaceDestination::changes,
        WorkspaceDestination::sessions};
    return all;
}

std::optional<WorkspaceDestination> workspaceDestination(int raw) {
    // The check comes before the cast so that a stored or foreign number cannot become an index
    // outside the table of texts.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<WorkspaceDestination>(raw);
}

std::string_view destinationTitle(WorkspaceDestination destination) {
    return textOf(destination).title;
}
std::string_view destinationSymbol(WorkspaceDestination destination) {
    return textOf(destination).symbol;
}
std::string_view destinationPlaceholder(WorkspaceDestination destination) {
    return textOf(destination).placeholder;
}

bool isSectionHeader(const SidebarEntry& entry) { return entryFlag(entry, "isSectionHeader"); }
bool isDirectory(const SidebarEntry& entry) { return entryFlag(entry, "directory"); }

SidebarTint badgeTint(std::string_view badge) {
    if (badge == "A" || badge == "U") return SidebarTint::green;
    if (badge == "D") return SidebarTint::red;
    return SidebarTint::orange;
}

SidebarTint iconTint(WorkspaceDestination destination, const SidebarEntry& entry) {
    if (destination != WorkspaceDestination::changes) return SidebarTint::accent;
    const auto* section = jsonText(entry.value, "section");
    // Both conditions are needed: a file with staged and unstaged edits has "staged" set in both
    // of its rows, and only the one listed under "staged" is green.
    return entryFlag(entry, "staged") && section && *section == "staged" ? SidebarTint::green
                                                                     : SidebarTint::orange;
}

// The model holds the only lasting reference to `alive_`. Delayed calls keep a weak one, which
// stops locking once the model is destroyed.
NavigationSidebarModel::NavigationSidebarModel(MainQueue* main)
    : main_(main), alive_(std::make_shared<NavigationSidebarModel*>(this)) {}

NavigationSidebarModel::~NavigationSidebarModel() { resetFilter(); }

void NavigationSidebarModel::select(WorkspaceDestination destination) {
    // Text typed for the old destination must not reach the owner as a filter for the new one.
    resetFilter();
    destination_ = destination;
}

void NavigationSidebarModel::filterChanged(std::string text) {
    // Each edit cancels the waiting call and starts the delay again: edits at 0, 100 and 150 ms
    // give one call, due at 330 ms.
    resetFilter();
    if (main_ == nullptr) {
        if (onFilter) onFilter(text);
        return;
    }
    std::weak_ptr<NavigationSidebarModel*> weak = alive_;
    filterTimer_ = main_->postAt(main_->now() + kFilterDelay, [weak, text = std::move(text)] {
        const auto alive = weak.lock();
        if (!alive) return;
        auto& self = **alive;
        // Cleared before the callback runs, so a filter change made inside it can set a new timer
        // that is not wiped out afterwards.
        self.filterTimer_.reset();
        if (!self.onFilter) return;
        auto callback = self.onFilter; // the owner may replace it while it runs
        callback(text);
    });
}

void NavigationSidebarModel::resetFilter() {
    if (filterTimer_ && main_ != nullptr) main_->cancel(*filterTimer_);
    filterTimer_.reset();
}

std::optional<std::size_t> NavigationSidebarModel::show(std::vector<SidebarEntry> entries,
                                                        std::string location,
                                                        std::string message, bool canGoBack,
                                                        bool more, bool hasPrevious,
                                                        std::optional<std::size_t> selectedRow) {
    std::optional<std::string> remembered;
    // The id is copied now because `old` points into the rows that the next statement replaces. If
    // the selected id moves from row 5 to row 2, the answer is 2.
    if (const auto* old = selectedRow ? entry(*selectedRow) : nullptr) remembered = old->id;
    entries_ = std::move(entries);
    location_ = std::move(location);
    listEnabled_ = true;
    if (!previewsSelection && !entries_.empty()) message += kOpenHint;
    message_ = std::move(message);
    backEnabled_ = canGoBack;
    more_ = more;
    previousEnabled_ = hasPrevious;
    if (!remembered) return std::nullopt;
    for (std::size_t row = 0; row < entries_.size(); ++row)
        if (entries_[row].id == *remembered) return row;
    return std::nullopt;
}

// The pointer is good only until the rows are replaced, which is why the gesture methods hand out
// copies.
const SidebarEntry* NavigationSidebarModel::entry(std::size_t row) const {
    return row < entries_.size() ? &entries_[row] : nullptr;
}

// The number in the title is fixed text and has to agree with kFolderPageSize.
std::string_view NavigationSidebarModel::nextTitle() const {
    return destination_ == WorkspaceDestination::sessions ? "Earlier Runs" : "Next 100";
}

// The old rows stay in place while loading. Switching the list off is what keeps selection and
// activation from opening them, until `show` switches it on again.
void NavigationSidebarModel::showLoading(std::string message) {
    message_ = std::move(message);
    more_ = false;
    listEnabled_ = false;
    previousEnabled_ = false;
}

std::optional<SidebarEntry> NavigationSidebarModel::selectionOpens(
    std::optional<std::size_t> row) const {
    const auto* chosen = row && previewsSelection && listEnabled_ ? entry(*row) : nullptr;
    if (!chosen || isSectionHeader(*chosen) || isDirectory(*chosen)) return std::nullopt;
    return *chosen;
}

std::optional<SidebarEntry> NavigationSidebarModel::activationOpens(
    std::optional<std::size_t> row) const {
    const auto* chosen = row && listEnabled_ ? entry(*row) : nullptr;
    if (!chosen || isSectionHeader(*chosen)) return std::nullopt;
    return *chosen;
}

std::optional<SidebarEntry> NavigationSidebarModel::enterFolderOpens(
    std::optional<std::size_t> row) const {
    const auto* chosen = row ? entry(*row) : nullptr;
    if (!chosen || !isDirectory(*chosen)) return std::nullopt;
    // Passing through the activation rule also refuses a folder while the list is off.
    return activationOpens(row);
}

// The destination is tested as well, because the back flag keeps its last value after a switch
// until new rows arrive.
bool NavigationSidebarModel::parentAllowed() const {
    return destination_ == WorkspaceDestination::files && backEnabled_;
}

// Does not ask whether the list is enabled, so a row's menu stays available during loading.
std::optional<SidebarEntry> NavigationSidebarModel::menuEntry(
    std::optional<std::size_t> row) const {
    const auto* chosen = row ? entry(*row) : nullptr;
    if (!chosen || isSectionHeader(*chosen)) return std::nullopt;
    return *chosen;
}

// In the changes list the detail is the path, which is left to the tooltip. Runs keep their state
// and time even in compact mode.
bool NavigationSidebarModel::detailShown(const SidebarEntry& entry) const {
    return !entry.detail.empty() && destination_ != WorkspaceDestination::changes &&
           (destination_ == WorkspaceDestination::sessions || !compact);
}

std::optional<std::string> NavigationSidebarModel::sectionBadge(const SidebarEntry& entry) {
    const auto count = jsonInteger(entry.value, "sectionCount");
    if (!count) return std::nullopt;
    return " " + std::to_string(*count) + " ";
}

int NavigationSidebarModel::rowHeight() const {
    if (destination_ == WorkspaceDestination::changes) return 26;
    return compact ? 32 : 44;
}

std::string NavigationSidebarModel::toolTip(const SidebarEntry& entry) {
    return entry.detail.empty() ? entry.title : entry.title + "\n" + entry.detail;
}

void NavigationSidebarModel::setSourceControlState(bool isGitRepo, const std::string& branch,
                                                   bool hasChanges, const std::string& heldSetup,
                                                   const std::vector<HeldSetupChange>& heldChanges) {
    heldSetup_ = heldSetup;
    // The files are dropped when there is no hold text, so that a finished hold leaves no list
    // behind for the tooltip.
    heldChanges_ = heldSetup.empty() ? std::vector<HeldSetupChange>{} : heldChanges;
    // A hold is a repository whose git waits for the user, not a folder to initialize.
    const bool repository = isGitRepo || !heldSetup.empty();
    initGitShown_ = !repository;
    // Branch "main" with changes reads "main*".
    branchLabel_ = !repository ? std::string("Not Git") : branch + (hasChanges ? "*" : "");
}

std::string NavigationSidebarModel::heldSetupToolTip() const {
    const auto files = heldSetupSummary(heldChanges_);
    return files.empty() ? heldSetup_ : heldSetup_ + "\n" + files;
}

// Clearing the callback also silences edits that arrive later: their timer may still run, but it
// finds nothing to call.
void NavigationSidebarModel::dispose() {
    resetFilter();
    onFilter = nullptr;
}

} // namespace vaveviv::core
