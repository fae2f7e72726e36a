#pragma once
// What the source control window decides, apart from drawing: the status rows and their
// badges and buttons, the control rules, the diff pane's title and reads, the history and the
// GitHub bar, every action with its notice, and the GitHub sign-in hand-off. It runs no git
// itself: every read and action is an engine method sent through the request callback the
// opener injects. Replies hold the model weakly and do nothing once it is disposed. Everything
// runs on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"
#include "VavevivCodeCore/foundation/StyledText.hpp"
#include "VavevivCodeCore/source_control/GitGraphCommit.hpp"
#include "VavevivCodeCore/source_control/GitHubRemoteStatus.hpp"
#include "VavevivCodeCore/source_control/HeldGitSetup.hpp"

namespace vaveviv::core {

// Sends one engine method; the completion may never be called (the opener is gone).
using SourceControlRequest =
    std::function<void(const std::string& method, Json params, Completion completion)>;

// One row of the status table.
struct ChangeItem {
    bool isSectionHeader = false;
    std::string title;
    std::string path;
    std::string statusBadge;
    bool staged = false;
    bool unstaged = false;
    bool untracked = false;
    std::size_t sectionCount = 0;
    // Unmerged: a conflict of a merge in progress, resolved by staging the file.
    bool conflicted = false;
    // A file of a held git setup change: its diff comes with the status, not from git.
    bool setupChange = false;
    // An untracked folder that holds a repository of its own: git lists it as one entry and
    // never looks inside, so it has no diff here.
    bool nestedRepository = false;

    friend bool operator==(const ChangeItem&, const ChangeItem&) = default;
};

// A button of a file row.
struct ChangeRowButton {
    enum class Kind { unstage, discard, stage };
    Kind kind = Kind::stage;
    std::string_view symbol;
    std::string_view toolTip;
};

// Where the GitHub web sign-in lives; settings of the application, not of the repository.
struct SourceControlSettings {
    std::string gitHubHost = "github.com";
    std::string signInPage = "https://github.com/login";
};

inline constexpr std::string_view kGitHubHostKey = "sourceControl.gitHubHost";
inline constexpr std::string_view kGitHubSignInPageKey = "sourceControl.gitHubSignInPage";
// The settings from the store: a host of letters, digits, dots and hyphens, and an https sign-in
// page on a host; anything else keeps the default.
SourceControlSettings sourceControlSettings(const SettingsStore& store);

// A terminal program that can run a command, and the option that comes before the command.
struct TerminalProgram {
    std::string program; // absolute path
    std::string runOption;
    friend bool operator==(const TerminalProgram&, const TerminalProgram&) = default;
};

// The terminals on the search path, in order of preference: the one `VAVEVIV_TERMINAL` names
// (a known terminal's name or path), then x-terminal-emulator, gnome-terminal, konsole,
// xfce4-terminal and xterm.
std::vector<TerminalProgram> availableTerminals(const Environment& environment);
// The run option of a known terminal by its file name; empty for an unknown one.
std::string_view terminalRunOption(std::string_view program);

inline constexpr std::string_view kSignInScriptName = "vaveviv-github-signin.command";
// Whether `path` is the engine's sign-in script as the engine writes it: an absolute path
// named kSignInScriptName, a regular file (not a link) owned by this user and not writable by
// group or others, in a folder (not a link) owned by this user with mode 0700.
bool isTrustedSignInScript(const std::string& path);

class SourceControlWindowModel : public std::enable_shared_from_this<SourceControlWindowModel> {
public:
    // What changed since the view last drew; the view redraws only those parts.
    struct Changes {
        static constexpr std::uint32_t items = 1u << 0;
        static constexpr std::uint32_t controls = 1u << 1;
        static constexpr std::uint32_t diff = 1u << 2;
        static constexpr std::uint32_t diffTitle = 1u << 3;
        static constexpr std::uint32_t notice = 1u << 4;
        static constexpr std::uint32_t branches = 1u << 5;
        static constexpr std::uint32_t graph = 1u << 6;
        static constexpr std::uint32_t remoteBar = 1u << 7;
        static constexpr std::uint32_t commitField = 1u << 8;
        static constexpr std::uint32_t selection = 1u << 9;
    };

    static constexpr std::int64_t kDiffPageLimit = 65536;
    static constexpr int kInitBannerHeight = 42;
    static constexpr int kRemoteBannerHeight = 38;

    static std::shared_ptr<SourceControlWindowModel> make(std::string folder,
                                                          SourceControlRequest request,
                                                          SourceControlSettings settings = {});
    SourceControlWindowModel(const SourceControlWindowModel&) = delete;
    SourceControlWindowModel& operator=(const SourceControlWindowModel&) = delete;

    // Set by the view.
    std::function<void(std::uint32_t changes)> onChange;
    // Opens an http or https address in the browser; false when nothing opened.
    std::function<bool(const std::string& url)> openURL;
    // Starts `program` with `arguments` detached, never through a shell; false when it did not
    // start.
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>
        startProgram;
    // Called when an action here may have changed the repository (a commit, a stage, the held
    // setup put back or accepted), so that the window's other lists read it again.
    std::function<void()> onRepositoryChanged;
    // The terminals to try for the sign-in script.
    std::function<std::vector<TerminalProgram>()> terminals;

    // The window was built: the first status read.
    void start();
    // The window was brought forward: reads the status again.
    void present();
    // The window closed: no callback runs and no reply is applied afterwards.
    void dispose();
    bool disposed() const { return disposed_; }

    // Reads.
    // `afterChange`: the repository was just changed here, so the engine's cached status is
    // stale and is read afresh.
    void refreshAll(bool afterChange = false);
    // Shows a row's diff: from git, or a held setup change's own.
    void openRow(const ChangeItem& item);
    void loadFileDiff(const std::string& path, bool staged);
    void loadCommitDiff(const std::string& hash);
    // The user selected `row` of the table (none: -1).
    void selectRow(int row);
    // The user switched the diff scope (0 working tree, 1 staged).
    void diffScopeChanged(int segment);

    // Actions.
    void stageRow(const ChangeItem& item);
    void unstageRow(const ChangeItem& item);
    void stageAll();
    void unstageAll();
    // The confirmed discard of the row copied when its button was clicked.
    void discard(const ChangeItem& item);
    void commit(bool push, bool amend);
    void generateCommitMessage();
    void switchBranch(const std::string& title);
    // The new-branch sheet's "Create" with the field's text.
    void createBranch(const std::string& text);
    void fetch();
    void pull();
    void push();
    void sync();
    void stash();
    void popStash();
    // The banner's button: a new repository, or, while git is held, the user's acceptance of
    // the setup as it is.
    void initializeRepository();
    // The banner's second button while git is held: the engine puts the previous setup back.
    void putBackSetup();
    void openGitHub();

    // The sheets' texts.
    static std::string discardMessage(const ChangeItem& item);
    static std::string discardInformativeText(const ChangeItem& item);

    // State.
    const std::string& folder() const { return folder_; }
    const std::string& displayName() const { return displayName_; }
    std::string windowTitle() const;
    const std::vector<ChangeItem>& items() const { return items_; }
    bool isGitRepo() const { return isGitRepo_; }
    const std::string& currentBranch() const { return currentBranch_; }
    bool hasRemote() const { return hasRemote_; }
    const std::string& remoteWebURL() const { return remoteWebURL_; }
    const std::string& remoteDisplayName() const { return remoteDisplayName_; }
    std::int64_t aheadCount() const { return aheadCount_; }
    std::int64_t behindCount() const { return behindCount_; }
    const std::optional<std::string>& selectedPath() const { return selectedPath_; }
    int selectedRow() const { return selectedRow_; }
    const std::string& notice() const { return notice_; }
    const std::string& diffTitle() const { return diffTitle_; }
    int diffMode() const { return diffMode_; }
    // The "Working Tree" / "Staged" choice applies to a file's diff, not to a commit's.
    bool diffScopeShown() const { return !shownCommit_.has_value(); }
    // What the change list says when it has no row: nothing until a repository's status is in.
    std::string emptyListText() const;
    const StyledText& diffText() const { return diffText_; }
    const std::vector<std::string>& branchNames() const { return branchNames_; }
    int selectedBranch() const { return selectedBranch_; }
    // The commit field, as the user edits it.
    std::string commitText;
    SourceControlGraphState& graph() { return graph_; }
    const SourceControlGraphState& graph() const { return graph_; }
    SourceControlRemoteBarState& remoteBar() { return remoteBar_; }
    const SourceControlRemoteBarState& remoteBar() const { return remoteBar_; }

    struct Controls {
        bool initBannerShown = false;
        int initBannerHeight = 0;
        // The banner says why git is not in use: no repository yet, or the engine's refusal
        // (`gitError`) after a turn changed the repository's git setup.
        std::string initBannerText = "This workspace is not a Git repository yet.";
        std::string initButtonTitle = "Initialize Git Repository";
        // While git is held: "Put Back the Previous Setup" beside the acceptance.
        bool putBackShown = false;
        std::string putBackTitle{kPutBackPreviousSetupTitle};
        bool remoteBannerShown = false;
        int remoteBannerHeight = 0;
        bool branchPopup = false, newBranch = false, popStash = false, amend = false;
        bool fetch = false, pull = false, push = false, sync = false;
        bool stash = false, generate = false, stageAll = false;
        bool commit = false, commitPush = false, unstageAll = false;
        std::string pushTitle = "Push";
        std::string pullTitle = "Pull";
        bool gitHubShown = false;
        std::string gitHubTitle = "GitHub";
        std::string gitHubToolTip;
        std::string syncStatus = "Unversioned";
    };
    const Controls& controls() const { return controls_; }

    static std::vector<ChangeRowButton> rowButtons(const ChangeItem& item);
    // "<title> (<count>)" for a heading, the title for a file row.
    static std::string rowTitle(const ChangeItem& item);
    static ColorRole badgeColor(std::string_view badge);

private:
    SourceControlWindowModel(std::string folder, SourceControlRequest request,
                             SourceControlSettings settings);

    // Sends `method`; `handle` runs with the result only while the model is alive and not
    // disposed.
    void send(const std::string& method, Json params,
              std::function<void(SourceControlWindowModel&, RequestResult)> handle);
    void runGit(const std::string& method, Json params, std::optional<std::string> success,
                std::function<void(SourceControlWindowModel&)> onDone = {});
    void statusReplied(RequestResult result);
    void updateControls(bool hasStaged, bool hasChanges);
    void applyGitHubButton();
    void diffReplied(RequestResult result, bool commitDiff, std::uint64_t generation);
    void branchesReplied(RequestResult result);
    void logReplied(RequestResult result);
    void gitHubStatusReplied(RequestResult result);
    void commitReplied(RequestResult result, bool push);
    void publish(const std::string& name, const std::string& visibility);
    void connectRepo(const std::string& url);
    void signIn();
    void signInReplied(RequestResult result);
    bool runSignInScript(const std::string& path);
    bool openSignInURL(const std::string& url);
    void checkSignIn();
    void showNotice(std::string text);
    void changed(std::uint32_t changes);

    std::string folder_;
    std::string displayName_;
    SourceControlRequest request_;
    SourceControlSettings settings_;
    bool disposed_ = false;

    std::vector<ChangeItem> items_;
    bool isGitRepo_ = false;
    // The engine's reason for refusing git here; empty when it does not refuse.
    std::string gitError_;
    // The files of the held change, with their diffs, while git is held.
    std::vector<HeldSetupChange> heldChanges_;
    std::string currentBranch_ = "unversioned";
    bool hasRemote_ = false;
    std::string remoteWebURL_;
    std::string remoteDisplayName_;
    std::int64_t aheadCount_ = 0;
    std::int64_t behindCount_ = 0;
    std::optional<std::string> selectedPath_;
    int selectedRow_ = -1;
    bool hasStaged_ = false;
    bool hasChanges_ = false;
    // A merge stopped for the user and not yet concluded, and the conflicts it still has.
    bool merging_ = false;
    std::size_t conflictCount_ = 0;

    std::string notice_;
    static constexpr std::string_view kNoSelectionTitle = "Select a file or commit to inspect its diff";
    std::string diffTitle_ = std::string(kNoSelectionTitle);
    int diffMode_ = 0;
    // The commit whose diff is shown, if a commit's and not a file's.
    std::optional<std::string> shownCommit_;
    // Raised by every diff request: only the reply to the last one is shown.
    std::uint64_t diffGeneration_ = 0;
    bool statusLoaded_ = false;
    StyledText diffText_;
    std::vector<std::string> branchNames_;
    int selectedBranch_ = -1;
    Controls controls_;
    SourceControlGraphState graph_;
    SourceControlRemoteBarState remoteBar_;
};

} // namespace vaveviv::core
