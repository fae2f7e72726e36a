#pragma once
// The application's decisions about its own life: which folders the command line names, the
// recent-folder list, when a downloaded update may restart the program and how a quit
// proceeds. Windows answer through `ShellWorkspace`; drawing and dialogs stay with the widgets.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

inline constexpr std::string_view kProbeFlag = "--integration-probe";
inline constexpr std::string_view kWorkspaceFlag = "--workspace";
inline constexpr std::size_t kMaxRecentWorkspaces = 12;

inline constexpr std::string_view kApplicationName = "VAVEVIV-VEZE";
inline constexpr std::string_view kUnavailableFolderMessage = "This workspace folder is unavailable.";
inline constexpr std::string_view kUnavailableFolderInfo =
    "It may have moved or been removed. Choose its current location to open it.";
inline constexpr std::string_view kMemoryDraftNotice =
    "Save or discard your memory draft before closing this workspace. You can copy it first.";
inline constexpr std::string_view kQuitInformative =
    "ZIVI will cancel active work and flush recorded state. Existing edits are retained.";
inline constexpr std::string_view kStoppingStatus = "Stopping and flushing workspace…";
inline constexpr std::string_view kUpdateWaitingMessage = "Your update is ready when you are";
inline constexpr std::string_view kUpdateWaitingInfo =
    "Finish active work and save your edits, then choose VAVEVIV-VEZE → Install Downloaded "
    "Update… to restart. Your update will wait.";

// Whether the exact argument "--integration-probe" appears anywhere.
bool hasProbeFlag(const std::vector<std::string>& arguments);
// The value after every "--workspace" that has one, in order, unchanged (even when it looks like
// another flag); a trailing "--workspace" is ignored. `arguments` excludes the program name.
std::vector<std::string> workspaceArguments(const std::vector<std::string>& arguments);

// What a start asks for before anything opens: "--help" (or "-h") the usage and "--version"
// the version, each printed to standard output, after which the program ends without a window,
// a hand-off to a running instance or an engine. A value after "--workspace" is a folder, never
// such a request; the first request named wins.
enum class StartRequest { run, usage, version };
StartRequest startRequest(const std::vector<std::string>& arguments);
// The text "--help" prints, ending in a line end.
std::string usageText();
// The line "--version" prints: "VAVEVIV-VEZE 1.4.0" (the about panel's version), with its
// line end.
std::string versionText(std::string_view buildVersion);

// `list` with `key` moved (or added) to the front, without duplicates, at most 12 long.
std::vector<std::string> updatedRecentWorkspaces(std::vector<std::string> list,
                                                 const std::string& key);

// "Stop work in 2 workspaces and quit?"
std::string quitConfirmationMessage(std::size_t busyWorkspaces);
// The about panel's version: the build's version, else "Development".
std::string aboutVersion(std::string_view buildVersion);

// What the application asks of one open workspace window.
class ShellWorkspace {
public:
    virtual ~ShellWorkspace() = default;

    virtual bool hasWork() const = 0;
    virtual bool closing() const = 0;
    virtual bool switchingConversation() const = 0;
    virtual bool hasPendingRequest() const = 0;
    virtual bool hasUncertainSubmission() const = 0;
    virtual bool hasSideQuestionPending() const = 0;
    virtual bool projectRunning() const = 0;
    virtual bool composerHasMarkedText() const = 0;
    virtual bool hasAttachedSheet() const = 0;
    // Saves the draft as a side effect; false keeps the window open.
    virtual bool prepareToClose() = 0;

    // The conversation memory editor holds a dirty, uncertain or saving draft.
    virtual bool memoryDraftUnsaved() const = 0;
    // Shows the memory-draft notice and the memory window.
    virtual void showMemoryDraftNotice() = 0;
    virtual bool saveDraft() = 0;
    virtual void bringForward() = 0;
    // The engine has exited.
    virtual bool stopped() const = 0;
    // The runtime client still holds its engine process.
    virtual bool holdsEngine() const = 0;
    // Marks the window closing, stops its work and sends "shutdown"; the window closes itself
    // once its engine has exited.
    virtual void beginShutdown() = 0;
    virtual void closeNow() = 0;
};

// Whether a downloaded update may restart the application now: false while quitting and at
// the first window that is busy in any way; `prepareToClose()` is asked only of windows that
// passed every other test.
bool updateReadiness(bool quitting, const std::vector<ShellWorkspace*>& windows);

struct QuitCheck {
    enum class Kind { terminateNow, cancel, confirm, proceed };
    Kind kind = Kind::terminateNow;
    std::size_t busy = 0; // the number of busy windows, for `confirm`
};

// The quit's first half: drafts are saved window by window (the first failure cancels with
// that window brought forward), then busy windows ask for confirmation.
QuitCheck checkBeforeQuit(const std::vector<ShellWorkspace*>& windows);
// The quit's second half, after confirmation, over a snapshot of the open windows: each saved
// window with a running engine is shut down, the others close at once; a window that cannot
// save stays open and the quit waits for it.
void shutDownForQuit(const std::vector<ShellWorkspace*>& windows);

} // namespace vaveviv::core
