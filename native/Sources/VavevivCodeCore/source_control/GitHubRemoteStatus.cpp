/*
 * Reads a status reply about the GitHub remote and drives the bar that offers sign-in, publishing
 * or connecting to a repository. parse() gives a plain status, update() stores it, and the menu
 * and the visible controls are then rebuilt from the stored fields. User actions change those
 * fields or run a callback, so what is shown follows from the last status plus two flags: waiting
 * for sign-in and showing the link field.
 */
#include "VavevivCodeCore/source_control/GitHubRemoteStatus.hpp"

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

std::string remoteTextOr(const Json& object, std::string_view key) {
    const auto* value = jsonText(object, key);
    return value ? *value : std::string();
}

std::string trimmed(std::string_view text) { return std::string(trimWhiteSpace(text)); }

} // namespace

// Missing flags read as false and missing texts as empty, so an empty reply describes a state with
// nothing installed, signed in or connected.
GitHubRemoteStatus GitHubRemoteStatus::parse(const Json& result) {
    GitHubRemoteStatus status;
    status.ghInstalled = jsonBool(result, "ghInstalled").value_or(false);
    status.ghAuthenticated = jsonBool(result, "ghAuthenticated").value_or(false);
    status.hasRemote = jsonBool(result, "hasRemote").value_or(false);
    status.ghUser = remoteTextOr(result, "ghUser");
    status.webUrl = remoteTextOr(result, "webUrl");
    status.remoteName = remoteTextOr(result, "remoteName");
    status.suggestedName = remoteTextOr(result, "suggestedName");
    const auto* repos = jsonArray(result, "repos");
    // A list that holds anything but objects is not a list of repositories.
    if (repos && std::all_of(repos->begin(), repos->end(),
                             [](const Json& entry) { return entry.is_object(); })) {
        for (const auto& entry : *repos) {
            const auto* name = jsonText(entry, "nameWithOwner");
            const auto* url = jsonText(entry, "url");
            // Inside a valid list, an entry without a name or address is skipped alone, since it
            // could be neither shown nor connected to.
            if (!name || name->empty() || !url || url->empty()) continue;
            // Visibility that is not stated counts as private, so a repository is not labelled
            // public without the reply saying so.
            status.repos.push_back({*name, *url, jsonBool(entry, "isPrivate").value_or(true)});
        }
    }
    return status;
}

// Builds the menu and the visible controls for the default status, so both can be read before the
// first update().
SourceControlRemoteBarState::SourceControlRemoteBarState() {
    rebuildMoreMenu();
    applyState();
}

void SourceControlRemoteBarState::update(const GitHubRemoteStatus& status) {
    currentStatus_ = status;
    repoOptions_ = status.repos;
    // A name the user typed is never replaced.
    if (trimWhiteSpace(repoName).empty() && !status.suggestedName.empty()) {
        repoName = status.suggestedName;
    }
    // The waiting state ends only with a status that reports a sign-in. A status that still says
    // no keeps the waiting text and the button to check again.
    if (status.ghAuthenticated) awaitingSignIn_ = false;
    // Any new status ends a running publish, which lets createAndPublish() work again.
    setPublishing(false);
    rebuildMoreMenu();
    applyState();
}

void SourceControlRemoteBarState::setPublishing(bool publishing) { isPublishing_ = publishing; }

std::string SourceControlRemoteBarState::createTitle() const {
    return std::string(isPublishing_ ? kCreatingPublishingTitle : kCreatePublishTitle);
}

// Calls are ignored while a publish is running. The flag is set before the callback, so a second
// click, or a call from within the callback, does not publish twice; it stays set until
// setPublishing(false) or the next update().
void SourceControlRemoteBarState::createAndPublish() {
    if (isPublishing_) return;
    const auto name = trimmed(repoName);
    // Index 1 is the only one that means public; any other value gives private.
    const std::string visibility = visibilityIndex == 1 ? "public" : "private";
    setPublishing(true);
    if (onCreateAndPublish) onCreateAndPublish(name, visibility);
}

void SourceControlRemoteBarState::signIn() {
    awaitingSignIn_ = true;
    applyState();
    if (onSignIn) onSignIn();
}

void SourceControlRemoteBarState::checkSignIn() {
    if (onCheckStatus) onCheckStatus();
}

void SourceControlRemoteBarState::chooseMoreOption(std::size_t index) {
    if (index >= menu_.size()) return;
    // Taken as a copy, because a callback that leads to update() rebuilds menu_ and would leave a
    // reference dangling.
    const auto item = menu_[index];
    if (item.kind == RemoteBarMenuItem::Kind::pasteLink) {
        showingManualLink_ = true;
        applyState();
        // Runs after applyState(), so the link field is already marked visible when it is asked to
        // take the focus.
        if (onFocusPasteField) onFocusPasteField();
    } else if (item.kind == RemoteBarMenuItem::Kind::repository && !item.url.empty()) {
        if (onConnectRepo) onConnectRepo(item.url);
    }
}

// A blank link does nothing and leaves the field open. Otherwise the trimmed link is handed over
// first, then the field is emptied and the bar returns to its normal controls.
void SourceControlRemoteBarState::connectLink() {
    const auto link = trimmed(customURL);
    if (link.empty()) return;
    if (onConnectRepo) onConnectRepo(link);
    customURL.clear();
    showingManualLink_ = false;
    applyState();
}

// Keeps the typed text in customURL, unlike connectLink(), so it is still there when the field is
// opened again.
void SourceControlRemoteBarState::cancelLink() {
    showingManualLink_ = false;
    applyState();
}

void SourceControlRemoteBarState::clearCallbacks() {
    onCreateAndPublish = nullptr;
    onConnectRepo = nullptr;
    onSignIn = nullptr;
    onCheckStatus = nullptr;
    onFocusPasteField = nullptr;
}

// The order of the cases sets their priority: the link field hides everything else even when
// signed in, and being signed in outranks waiting. The link case leaves statusText_ alone because
// the label is hidden then.
void SourceControlRemoteBarState::applyState() {
    using C = RemoteBarControl;
    const auto show = [&](std::initializer_list<C> shown) {
        // Clearing first means each case lists only what it shows; a control left out is hidden.
        visible_.fill(false);
        for (const auto control : shown) visible_[static_cast<std::size_t>(control)] = true;
    };
    if (showingManualLink_) {
        show({C::customURLField, C::connectLinkBtn, C::cancelLinkBtn});
    } else if (currentStatus_.ghAuthenticated) {
        statusText_ = "GitHub • @" + currentStatus_.ghUser;
        show({C::statusLabel, C::repoNameField, C::visibilityPopup, C::createPublishBtn,
              C::morePopup});
    } else if (awaitingSignIn_) {
        statusText_ = std::string(kRemoteBarAwaitingText);
        show({C::statusLabel, C::signInBtn, C::checkAgainBtn, C::morePopup});
    } else {
        statusText_ = std::string(kRemoteBarIntroText);
        show({C::statusLabel, C::signInBtn, C::morePopup});
    }
}

// Positions matter, since chooseMoreOption() takes an index into this list. Title and paste link
// are at 0 and 1; with repositories, the separator and heading take 2 and 3, so the first
// repository is at 4.
void SourceControlRemoteBarState::rebuildMoreMenu() {
    using K = RemoteBarMenuItem::Kind;
    menu_.clear();
    menu_.push_back({K::title, "⋯", {}, true});
    menu_.push_back({K::pasteLink, std::string(kPasteRepositoryLinkTitle), {}, true});
    if (repoOptions_.empty()) return;
    menu_.push_back({K::separator, {}, {}, true});
    menu_.push_back({K::heading, "Or Connect Existing Repo", {}, false});
    for (const auto& repo : repoOptions_) {
        menu_.push_back({K::repository,
                         (repo.isPrivate ? "\U0001F512 " : "\U0001F310 ") + repo.nameWithOwner,
                         repo.url, true});
    }
}

} // namespace vaveviv::core
