/*
 * Holds the window's whole state in one object, so the page methods, the project actions and the
 * sign-in page all work on the same members. Project actions read the selection through
 * selectedProject(), change library_ and then call refreshProjects() to bring the list up to date.
 * The sign-in page is drawn from what signIn_ reports, and its buttons call back into signIn_.
 * Switching pages replaces the central widget, while the search field, table and a few labels are
 * kept and moved between pages.
 */
#pragma once
// The start window: the welcome page, the optional ChatGPT sign-in page and the searchable,
// sortable list of saved projects, one page at a time in the same window. It opens nothing
// itself: folders, new projects and "open another folder" go to the application through
// callbacks.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "VavevivCode/foundation/AppServices.hpp"
#include "VavevivCode/swarm/SwarmRadarPillButton.hpp"
#include "VavevivCodeCore/launcher/LauncherSignIn.hpp"
#include "VavevivCodeCore/launcher/LauncherText.hpp"
#include "VavevivCodeCore/launcher/ProjectActivityReader.hpp"
#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStandardItemModel;

namespace vaveviv::app {

class KeyboardListView;

class LauncherWindow : public QMainWindow {
    Q_OBJECT
public:
    // The library is kept as a reference and must outlive the window; the services are stored as
    // the window's own copy.
    LauncherWindow(core::ProjectLibrary& library, const AppServices& services,
                   std::shared_ptr<core::AccountService> account = nullptr);
    ~LauncherWindow() override;

    std::function<void()> onOpenFolder;
    std::function<void()> onCreateProject;
    // Receives the saved path. openProject() calls it only after the folder check has passed, and
    // skips the call when no function is set.
    std::function<void(const std::string&)> onOpenProject;
    std::function<void()> onShowSwarmRadar;
    void setCanChangeAccount(std::function<bool()> allowed);

    void present(bool account);
    void suspend();
    void navigateProbe(const std::string& step);
    // Starts the probe's launcher pass when one is configured.
    void startProbe();

    void showWelcome(bool checking);
    void finishWelcome();
    void showProjects();
    void showSignIn();
    void refreshProjects();
    void scanDates();
    void focusSearch();

    bool showingProjects() const { return showingProjects_; }
    bool accountPage() const { return accountPage_; }
    bool hasSheet() const;
    // Refers to the live member, so a caller that needs the list across a refresh should copy it.
    const std::vector<core::WorkspaceProject>& entries() const { return entries_; }
    // Returns a copy, empty when nothing is selected, so the value stays usable after the list is
    // rebuilt.
    std::optional<core::WorkspaceProject> selectedProject() const;
    QLineEdit* searchField() const { return search_; }
    KeyboardListView* table() const { return table_; }
    const std::vector<QPushButton*>& projectActions() const { return projectActions_; }
    QLabel* emptyLabel() const { return empty_; }
    SwarmRadarPillButton* radarPill() const { return radarPill_; }
    // Dereferences signIn_ without a test, so it may be called only while that pointer is set.
    core::LauncherSignIn& signIn() { return *signIn_; }
    // The menu is a child of the window. A caller that wants it gone earlier must arrange that, as
    // showProjectMenu() does with delete-on-close.
    QMenu* projectMenu(const core::WorkspaceProject& project);
    WindowProbe* probe() const { return probe_.get(); }
    // Runs the date rule as if the window had just become key at `now`.
    void windowBecameKey(core::WallClock::time_point now);
    std::optional<core::WallClock::time_point> lastDateRefresh() const { return lastDateRefresh_; }
    bool scanRunning() const { return scanRunning_; }

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* centered(const std::vector<QWidget*>& views);
    QWidget* buildSidebar();
    QWidget* rowView(const core::WorkspaceProject& project);
    void renderSignIn();
    void sortChanged(int index);
    void updateProjectActions();
    void openSelected();
    void openProject(const core::WorkspaceProject& project);
    void togglePinSelected();
    void showProjectMenu();
    void reveal(const core::WorkspaceProject& project);
    void locate(const core::WorkspaceProject& project);
    void selectPath(const std::string& path);
    void stopScan();

    core::ProjectLibrary& library_;
    AppServices services_;
    // May be null, so users test it before reading its configuration.
    std::unique_ptr<WindowProbe> probe_;
    std::unique_ptr<core::LauncherSignIn> signIn_;
    bool accountPage_ = false;
    bool pinnedOnly_ = false;
    std::vector<core::WorkspaceProject> entries_;
    core::ProjectActivityMap projectActivity_;
    bool scanRunning_ = false;
    std::shared_ptr<core::ProjectActivityScan> scan_;
    std::optional<core::WallClock::time_point> lastDateRefresh_;
    bool showingProjects_ = false;
    core::ProjectSort sort_ = core::ProjectSort::recentlyOpened;
    core::DateFormatter dateFormat_;
    QComboBox* sortPicker_ = nullptr;
    QLabel* datesStatus_ = nullptr;
    QPushButton* refreshDatesButton_ = nullptr;
    QLineEdit* search_ = nullptr;
    KeyboardListView* table_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    // Order matters: the first button gets the open title, the second the pin title, and the last
    // one anchors the project menu.
    std::vector<QPushButton*> projectActions_;
    QLabel* empty_ = nullptr;
    // Turns null by itself when the button is destroyed, so it can be tested after a page change.
    QPointer<SwarmRadarPillButton> radarPill_;
    // Non-owning pointers to the page in use. The one that is not showing has to be null, because
    // replacing the central widget deletes the old page.
    QWidget* projectsPage_ = nullptr;
    QWidget* otherPage_ = nullptr;
};

} // namespace vaveviv::app
