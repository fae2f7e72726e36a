#pragma once
// What the inspector's buttons ask of the window's screen: the pages, the editor and the centre
// column are drawn by the window, so the window carries these out. The window hands its screen
// to its panels through its command scope once they are made (FeaturePanelSite::later).

namespace vaveviv::app {

class InspectorScreen {
public:
    virtual ~InspectorScreen() = default;
    virtual void backToChat() = 0;
    virtual void reloadPage() = 0;
    virtual void findInInspection() = 0;
    virtual void previousPage() = 0;
    virtual void nextPage() = 0;
    virtual void saveFile() = 0;
    virtual void revealFile() = 0;
    // The user typed in the inspected file.
    virtual void fileEdited() = 0;
    virtual void toggleRecentChanges() = 0;
    virtual void jumpToRecentChanges() = 0;
    virtual void openRecordedOutput() = 0;
};

} // namespace vaveviv::app
