#pragma once
// The GitHub bar of the source control window apart from drawing: the decoded
// `git.githubStatus` reply, and the bar's state (signed out, waiting for a sign-in, signed in,
// pasting a link), its more-options menu and the user's intentions, handed to the owner through
// four callbacks. The bar sends nothing itself.

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct GitHubRemoteStatus {
    struct RepoOption {
        std::string nameWithOwner;
        std::string url;
        bool isPrivate = true;
        friend bool operator==(const RepoOption&, const RepoOption&) = default;
    };

    bool ghInstalled = false;
    bool ghAuthenticated = false;
    std::string ghUser;
    bool hasRemote = false;
    std::string webUrl;
    std::string remoteName;
    std::string suggestedName;
    std::vector<RepoOption> repos;

    static GitHubRemoteStatus empty() { return {}; }
    // Every key optional; values of another type take the defaults.
    static GitHubRemoteStatus parse(const Json& result);

    friend bool operator==(const GitHubRemoteStatus&, const GitHubRemoteStatus&) = default;
};

inline constexpr std::string_view kRemoteBarIntroText = "Back up & publish your project to GitHub";
inline constexpr std::string_view kRemoteBarAwaitingText =
    "Finish signing in on GitHub, then click Check Sign-In";
inline constexpr std::string_view kCreatePublishTitle = "Create & Publish to GitHub";
inline constexpr std::string_view kCreatingPublishingTitle = "Creating & Publishing…";
inline constexpr std::string_view kPasteRepositoryLinkTitle = "Paste Repository Link…";

// The bar's controls, in their order in the bar.
enum class RemoteBarControl : std::size_t {
    statusLabel,
    repoNameField,
    visibilityPopup,
    createPublishBtn,
    signInBtn,
    checkAgainBtn,
    customURLField,
    connectLinkBtn,
    cancelLinkBtn,
    morePopup,
};
inline constexpr std::size_t kRemoteBarControlCount = 10;

struct RemoteBarMenuItem {
    enum class Kind { title, pasteLink, separator, heading, repository };
    Kind kind = Kind::title;
    std::string title;
    std::string url; // repositories only
    bool enabled = true;
};

class SourceControlRemoteBarState {
public:
    SourceControlRemoteBarState();

    // Every successful status reply.
    void update(const GitHubRemoteStatus& status);
    void setPublishing(bool publishing);

    // The user's actions. The two text fields are read as they are when the action runs.
    void createAndPublish();
    void signIn();
    void checkSignIn();
    // The more-options item at `index` of menu(); the title item (0) does nothing.
    void chooseMoreOption(std::size_t index);
    void connectLink();
    void cancelLink();

    // The text fields, as the user edits them.
    std::string repoName;
    std::string customURL;
    // 0 "Private", 1 "Public".
    int visibilityIndex = 0;

    std::function<void(const std::string& name, const std::string& visibility)> onCreateAndPublish;
    std::function<void(const std::string& url)> onConnectRepo;
    std::function<void()> onSignIn;
    std::function<void()> onCheckStatus;
    // Asks the view to move the keyboard focus to the paste field.
    std::function<void()> onFocusPasteField;
    void clearCallbacks();

    const GitHubRemoteStatus& currentStatus() const { return currentStatus_; }
    const std::vector<GitHubRemoteStatus::RepoOption>& repoOptions() const { return repoOptions_; }
    bool showingManualLink() const { return showingManualLink_; }
    bool awaitingSignIn() const { return awaitingSignIn_; }
    bool isPublishing() const { return isPublishing_; }

    // The applied state: which controls show, and the status text.
    const std::string& statusText() const { return statusText_; }
    bool visible(RemoteBarControl control) const {
        return visible_[static_cast<std::size_t>(control)];
    }
    std::string createTitle() const;
    bool createEnabled() const { return !isPublishing_; }
    // The name field, the visibility pop-up and the more-options pull-down.
    bool inputsEnabled() const { return !isPublishing_; }
    const std::vector<RemoteBarMenuItem>& menu() const { return menu_; }

private:
    void applyState();
    void rebuildMoreMenu();

    GitHubRemoteStatus currentStatus_;
    std::vector<GitHubRemoteStatus::RepoOption> repoOptions_;
    bool showingManualLink_ = false;
    bool awaitingSignIn_ = false;
    bool isPublishing_ = false;
    std::string statusText_{kRemoteBarIntroText};
    std::array<bool, kRemoteBarControlCount> visible_{};
    std::vector<RemoteBarMenuItem> menu_;
};

} // namespace vaveviv::core
