#pragma once
// What the inspector's buttons ask: the inspector's panel carries these out itself, and the
// window hands the panel to its commands as their inspector screen once its panels are made, so
// a button's service finds it when clicked (FeaturePanelSite::later).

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
