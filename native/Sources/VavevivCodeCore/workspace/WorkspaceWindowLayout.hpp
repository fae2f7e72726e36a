#pragma once
// Which parts of a workspace window show and how wide its context panel is: a pure decision
// from the window's size and a few state flags, so every resize and every switch lays the
// window out the same way. The window applies the result to its views.

#include <optional>

namespace vaveviv::core {

struct WorkspaceWindowLayout {
    static constexpr double kCompactWidth = 1000;
    static constexpr double kShortHeight = 640;
    static constexpr double kWidthWithoutWindow = 1280;
    static constexpr double kLeftColumnWidth = 250;

    enum class NavigatorTab { chats, files, changes };
    enum class ContextTab { walkthrough, changes, run };

    struct Input {
        std::optional<double> windowWidth; // none: the window is not there yet
        std::optional<double> windowHeight;
        bool centerPreviewShown = false;
        bool centerInspectorOpen = false;
        bool sidebarPreferred = true;
        bool compactSidebarRevealed = false;
        bool showingInspector = false; // the context panel is wanted
        bool contextMaximized = false;
        NavigatorTab navigatorTab = NavigatorTab::chats;
        bool sidebarShowsSessions = false;
        bool surfaceIsTaskContext = false;
        ContextTab contextTab = ContextTab::walkthrough;
        bool runShowsInAppPreview = false;
        // The file browser is wanted in the context panel ("Browse files").
        bool browsingCompact = true;
    };

    bool compact = false;
    bool isShort = false;
    bool previewsSelection = true;
    bool conversationAreaHidden = false;
    bool leftColumnShown = false;
    bool navigationSidebarShown = false;
    bool conversationListShown = false;
    bool surfaceSwitchShown = false;
    bool contextPanelShown = false;
    double contextWidth = 300;
    bool walkthroughShown = false;
    bool walkthroughDetailHidden = false;
    bool changesShown = false;
    bool runShown = false;
    bool centerInspectorShown = false;
    // A compact window has no room for the navigator beside its context panel, so the panel
    // offers "Browse files", and shows the navigator's file browser above its tabs while browsing.
    bool contextBrowseOffered = false;
    bool contextBrowserShown = false;

    static WorkspaceWindowLayout adapt(const Input& input);
};

} // namespace vaveviv::core
