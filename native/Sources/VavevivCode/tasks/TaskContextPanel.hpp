#pragma once
// The workspace window's right-hand column: under one title and an "Open File…" button, a
// segmented control chooses between the current run's walkthrough, a short page that points to
// the Changes sidebar, and the project run console in a scroll view. The window decides which
// page shows (its layout pass) and wires every button to itself through the callbacks here.
// Where the window has no room for its navigator (a compact window), the panel offers "Browse
// files" and holds the navigator's file browser above its tabs while the user browses.

#include <functional>

#include <QWidget>

class QButtonGroup;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vaveviv::app {

class JourneyButton;
class ProjectRunPanel;

class TaskContextPanel : public QWidget {
    Q_OBJECT
public:
    enum Tab { walkthroughTab = 0, changesTab = 1, runTab = 2 };
    static constexpr int kWidth = 350;

    // The panel holds `runPanel` (made by the window, which binds its console) in its Run page.
    explicit TaskContextPanel(ProjectRunPanel* runPanel, QWidget* parent = nullptr);

    // The window's reactions; an unset one makes its control do nothing.
    std::function<void()> onOpenFile;
    std::function<void(int tab)> onTab;
    std::function<void()> onBrowseChanges;
    std::function<void()> onSourceControl;
    std::function<void()> onBrowseFiles;

    // Selects a segment and shows its page; no callback is called.
    void selectTab(int tab);
    int selectedTab() const;
    // Puts the walkthrough view in place of the empty page that holds its place until then.
    void setWalkthroughPage(QWidget* page);
    // "Browse files" shown or not, and whether it stands pressed (the browser shows).
    void setBrowseControl(bool offered, bool browsing);
    // Takes `browser` above the tabs, at most the height a third of the panel leaves it; the
    // caller takes it back by adding it to a layout of its own.
    void holdBrowser(QWidget* browser);
    bool holdsBrowser(const QWidget* browser) const;

    QWidget* walkthroughPage() const { return walkthrough_; }
    QWidget* changesPage() const { return changesPanel_; }
    QScrollArea* runPage() const { return projectRunScroll_; }
    ProjectRunPanel* runPanel() const { return runPanel_; }
    QPushButton* openFileButton() const { return openFileButton_; }
    QPushButton* browseButton() const { return browseButton_; }
    QButtonGroup* tabs() const { return tabs_; }
    JourneyButton* browseChangesButton() const { return browseChanges_; }
    JourneyButton* sourceControlButton() const { return sourceControl_; }

private:
    QWidget* buildChangesPage();
    void showPage(int tab);

    QPushButton* openFileButton_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QVBoxLayout* browserSlot_ = nullptr;
    QButtonGroup* tabs_ = nullptr;
    QWidget* walkthrough_ = nullptr;
    QWidget* changesPanel_ = nullptr;
    QScrollArea* projectRunScroll_ = nullptr;
    ProjectRunPanel* runPanel_ = nullptr;
    JourneyButton* browseChanges_ = nullptr;
    JourneyButton* sourceControl_ = nullptr;
};

} // namespace vaveviv::app
