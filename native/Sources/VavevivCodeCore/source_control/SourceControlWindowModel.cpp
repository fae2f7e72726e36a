/*
 * Turns the engine's replies into what the source control window shows: rows, controls, diff text,
 * commit graph and GitHub bar. The status reply leads: it rebuilds the rows, works out the
 * controls, may open a row, and only with usable git asks for branches, history and the GitHub
 * state. Requests made through the shared sender lose their replies once the model is disposed or
 * gone, and diff replies also carry a generation number so that a late one cannot overwrite a
 * newer choice. State is written before the view is told which parts changed.
 */
#include "VavevivCodeCore/source_control/SourceControlWindowModel.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/foundation/WebLink.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace vaveviv::core {
namespace {

constexpr double kDiffFontSize = 12;
constexpr std::size_t kCommitTitleCharacters = 7;

std::string sourceControlTextOr(const Json& object, std::string_view key, std::string_view fallback) {
    const auto* value = jsonText(object, key);
    return value ? *value : std::string(fallback);
}

// Trailing slashes go first, or the part after the last slash would be empty: "/work/app//"
// becomes "/work/app" and then "app". A name without a slash is returned whole.
std::string folderName(std::string_view folder) {
    while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    const auto slash = folder.rfind('/');
    return std::string(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
}

// Any status not named here, "modified" included, counts as a modification.
std::string stagedStatusBadge(std::string_view status) {
    if (status == "added") return "A";
    if (status == "deleted") return "D";
    if (status == "renamed") return "R";
    return "M";
}

// Whether the untracked entry `path` is a folder with a repository of its own. Only asked of
// the file system, never opened: the entry is the engine's, the folder the window's.
bool holdsRepositoryOfItsOwn(const std::string& folder, const std::string& path) {
    if (folder.empty() || path.empty()) return false;
    // With an error code the check does not throw; a folder that cannot be examined counts as
    // holding no repository. Existence is enough because ".git" may be a file as well as a folder.
    std::error_code error;
    const auto dotGit = std::filesystem::path(folder) / path / ".git";
    return std::filesystem::exists(dotGit, error) && !error;
}

// Untracked wins over the status text, so a new file shows "U" whatever status came with it. A
// rename has no letter of its own in this section and shows "M".
std::string changesBadge(std::string_view status, bool untracked) {
    if (untracked) return "U";
    if (status == "deleted") return "D";
    if (status == "added") return "A";
    return "M";
}

} // namespace

// Starts from the default settings and replaces a value only when the stored one passes its check,
// so a missing, mistyped or malformed entry leaves the default standing.
SourceControlSettings sourceControlSettings(const SettingsStore& store) {
    SourceControlSettings settings;
    if (const auto host = store.value(kGitHubHostKey); host && host->is_string()) {
        const auto text = host->get<std::string>();
        // Only ASCII letters, digits, dots and hyphens pass, so a scheme, port, path or space in
        // the host rejects the whole value instead of being trimmed.
        const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '-';
        });
        if (plain) settings.gitHubHost = lowercased(text);
    }
    if (const auto page = store.value(kGitHubSignInPageKey); page && page->is_string()) {
        const auto text = page->get<std::string>();
        // The page must parse as a link and use https; the text is then kept exactly as stored.
        if (const auto link = parseWebLink(text); link && link->scheme == "https") {
            settings.signInPage = text;
        }
    }
    return settings;
}

// Construction and wiring are separate steps because the callbacks need a weak pointer, which
// exists only once a shared pointer owns the model.
std::shared_ptr<SourceControlWindowModel> SourceControlWindowModel::make(
    std::string folder, SourceControlRequest request, SourceControlSettings settings) {
    auto model = std::shared_ptr<SourceControlWindowModel>(
        new SourceControlWindowModel(std::move(folder), std::move(request), std::move(settings)));
    // The graph's and the bar's callbacks come back to the model only while it lives.
    std::weak_ptr<SourceControlWindowModel> weak = model;
    // Wraps a member action as a callback. The model owns the graph and the bar, which own these
    // callbacks, so a strong pointer in them would form a cycle and the model would never be
    // freed. The lock also keeps the model alive until the action returns.
    const auto guarded = [weak](auto body) {
        return [weak, body](auto&&... arguments) {
            if (auto self = weak.lock(); self && !self->disposed_) body(*self, arguments...);
        };
    };
    auto& graph = model->graph_;
    graph.onSelectCommit = guarded(
        [](SourceControlWindowModel& self, const std::string& hash) { self.loadCommitDiff(hash); });
    graph.onFetch = guarded([](SourceControlWindowModel& self) { self.fetch(); });
    graph.onPull = guarded([](SourceControlWindowModel& self) { self.pull(); });
    graph.onPush = guarded([](SourceControlWindowModel& self) { self.push(); });
    graph.onRefresh = guarded([](SourceControlWindowModel& self) { self.refreshAll(); });
    auto& bar = model->remoteBar_;
    bar.onCreateAndPublish =
        guarded([](SourceControlWindowModel& self, const std::string& name,
                   const std::string& visibility) { self.publish(name, visibility); });
    bar.onConnectRepo = guarded(
        [](SourceControlWindowModel& self, const std::string& url) { self.connectRepo(url); });
    bar.onSignIn = guarded([](SourceControlWindowModel& self) { self.signIn(); });
    bar.onCheckStatus = guarded([](SourceControlWindowModel& self) { self.checkSignIn(); });
    return model;
}

SourceControlWindowModel::SourceControlWindowModel(std::string folder, SourceControlRequest request,
                                                   SourceControlSettings settings)
    : folder_(std::move(folder)), displayName_(folderName(folder_)),
      request_(std::move(request)), settings_(std::move(settings)) {
    // The list is worked out from the process environment at each call, not once at construction.
    terminals = [] { return availableTerminals(processEnvironment()); };
}

std::string SourceControlWindowModel::windowTitle() const {
    return "Source Control — " + displayName_;
}

void SourceControlWindowModel::start() { refreshAll(); }

void SourceControlWindowModel::present() { refreshAll(); }

// Ends the model's work for good. The flag makes replies still under way fall away in the request
// handler, and clearing the listener drops whatever it captured.
void SourceControlWindowModel::dispose() {
    remoteBar_.clearCallbacks();
    graph_.dispose();
    disposed_ = true;
    onChange = nullptr;
}

// The argument is a set of bits joined with "|", so one call can report several changed parts.
void SourceControlWindowModel::changed(std::uint32_t changes) {
    if (onChange && !disposed_) onChange(changes);
}

void SourceControlWindowModel::showNotice(std::string text) {
    notice_ = std::move(text);
    changed(Changes::notice);
}

// The way to the engine for this model. The disposed flag is tested before sending and again on
// the reply, since the window may close in between. The handler may therefore never run, and
// callers must not count on it for cleanup.
void SourceControlWindowModel::send(
    const std::string& method, Json params,
    std::function<void(SourceControlWindowModel&, RequestResult)> handle) {
    if (disposed_ || !request_) return;
    std::weak_ptr<SourceControlWindowModel> weak = weak_from_this();
    request_(method, std::move(params), [weak, handle = std::move(handle)](RequestResult result) {
        auto self = weak.lock();
        if (!self || self->disposed_) return;
        handle(*self, std::move(result));
    });
}

// After an action that altered the repository the engine is asked for a refresh and the owner is
// told first, before the new status is known. Opening or presenting the window sends empty
// parameters and tells nobody.
void SourceControlWindowModel::refreshAll(bool afterChange) {
    const Json params = afterChange ? Json{{"refresh", true}} : Json::object();
    if (afterChange && onRepositoryChanged) onRepositoryChanged();
    send("changes.list", params, [](SourceControlWindowModel& self, RequestResult result) {
        self.statusReplied(std::move(result));
    });
}

// Rebuilds everything that depends on the status. A failed request only shows a notice and leaves
// the previous rows and controls as they were.
void SourceControlWindowModel::statusReplied(RequestResult result) {
    if (!result) {
        showNotice(errorMessage(result.error()));
        return;
    }
    const Json& reply = *result;
    isGitRepo_ = jsonBool(reply, "isGitRepo").value_or(false);
    gitError_ = sourceControlTextOr(reply, "gitError", "");
    // Without an error the list is emptied, so the setup rows vanish with the first reply after
    // the hold ends.
    heldChanges_ = gitError_.empty() ? std::vector<HeldSetupChange>{} : heldSetupChanges(reply);
    statusLoaded_ = true;
    currentBranch_ = sourceControlTextOr(reply, "branch", "unversioned");
    hasRemote_ = jsonBool(reply, "hasRemote").value_or(false);
    aheadCount_ = jsonInteger(reply, "ahead").value_or(0);
    behindCount_ = jsonInteger(reply, "behind").value_or(0);
    // Stands in for a missing list so the code below needs no special case; it is static because a
    // reference to it is kept.
    static const Json::array_t kNone;
    const auto* listed = jsonArray(reply, "entries");
    const auto& entries = listed ? *listed : kNone;

    // These point into the reply, which lives until this method returns. The rows copy their
    // texts, so no pointer outlives it.
    std::vector<const Json*> conflicts;
    std::vector<const Json*> staged;
    std::vector<const Json*> changes;
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        // A conflicted entry goes to its own section only, whatever its staged flags say.
        if (sourceControlTextOr(entry, "status", "") == "conflicted") {
            conflicts.push_back(&entry);
            continue;
        }
        const auto isStaged = jsonBool(entry, "staged") == true;
        if (isStaged) staged.push_back(&entry);
        // A file staged and then edited again has both flags set and is listed twice, once per
        // section, each row with its own diff. An entry with neither flag lands here too, so none
        // is lost.
        if (jsonBool(entry, "unstaged") == true || jsonBool(entry, "untracked") == true ||
            !isStaged) {
            changes.push_back(&entry);
        }
    }
    std::vector<ChangeItem> rows;
    // The 4 is for the possible section headers. With 2 conflicts, 3 staged and 1 unstaged entry
    // this reserves 10, and 9 rows are used.
    rows.reserve(heldChanges_.size() + conflicts.size() + staged.size() + changes.size() + 4);
    // A held git setup lists what changed first: that is what the user reviews.
    if (!heldChanges_.empty()) {
        rows.push_back({true, "GIT SETUP CHANGES", {}, {}, false, false, false, heldChanges_.size()});
        for (const auto& change : heldChanges_) {
            const std::string badge = change.change == "added" ? "A" : change.change == "removed" ? "D" : "M";
            ChangeItem row{false, change.path, change.path, badge, false, false, false, 0};
            row.setupChange = true;
            rows.push_back(std::move(row));
        }
    }
    if (!conflicts.empty()) {
        rows.push_back(
            {true, "MERGE CONFLICTS", {}, {}, false, true, false, conflicts.size(), true});
        for (const auto* entry : conflicts) {
            rows.push_back({false, sourceControlTextOr(*entry, "name", "File"),
                            sourceControlTextOr(*entry, "path", ""), "C", false, true, false, 0,
                            true});
        }
    }
    // The last status read said "Committed changes." or the like: a merge that stopped on
    // conflicts is what stands now.
    const bool conflictsAppeared = conflictCount_ == 0 && !conflicts.empty();
    // Conflicts alone are proof of a merge, even if the reply does not say so.
    merging_ = jsonBool(reply, "merging") == true || !conflicts.empty();
    // The old count was compared above and must not be replaced sooner. Going from 0 to 2
    // conflicts raises the notice; going from 2 to 1 does not.
    conflictCount_ = conflicts.size();
    if (conflictsAppeared) {
        notice_ = "Merge in progress: resolve the conflicts, stage the files, then commit.";
    }
    if (!staged.empty()) {
        rows.push_back({true, "STAGED CHANGES", {}, {}, true, false, false, staged.size()});
        for (const auto* entry : staged) {
            rows.push_back({false, sourceControlTextOr(*entry, "name", "File"), sourceControlTextOr(*entry, "path", ""),
                            stagedStatusBadge(sourceControlTextOr(*entry, "status", "modified")), true, false, false,
                            0});
        }
    }
    if (!changes.empty()) {
        rows.push_back({true, "CHANGES", {}, {}, false, true, false, changes.size()});
        for (const auto* entry : changes) {
            const bool untracked = jsonBool(*entry, "untracked") == true;
            ChangeItem row{
                false,
                sourceControlTextOr(*entry, "name", "File"),
                sourceControlTextOr(*entry, "path", ""),
                changesBadge(sourceControlTextOr(*entry, "status", "modified"), untracked),
                false,
                true,
                untracked,
                0};
            // The file system is asked for untracked entries only. The note is added to the title
            // and never to the path, which still identifies the entry.
            if (untracked && holdsRepositoryOfItsOwn(folder_, row.path)) {
                row.nestedRepository = true;
                row.title += " (Git repository)";
            }
            rows.push_back(std::move(row));
        }
    }
    items_ = std::move(rows);
    // The table keeps its selected row number across a reload, whatever row that now is.
    if (selectedRow_ >= static_cast<int>(items_.size())) selectedRow_ = -1;
    std::uint32_t what = Changes::items | Changes::controls | Changes::selection;
    if (conflictsAppeared) what |= Changes::notice;
    // A file that left the list (committed, discarded) no longer has the diff shown for it.
    if (selectedPath_ && std::none_of(items_.begin(), items_.end(), [this](const ChangeItem& item) {
            return !item.isSectionHeader && item.path == *selectedPath_;
        })) {
        selectedPath_.reset();
        selectedRow_ = -1;
        // A commit's diff on screen stays: it did not come from the list.
        if (!shownCommit_) {
            // Retires a diff request still under way; otherwise its reply would fill the pane just
            // cleared with the diff of a file no longer listed.
            ++diffGeneration_;
            diffTitle_ = std::string(kNoSelectionTitle);
            diffText_ = {};
            what |= Changes::diffTitle | Changes::diff;
        }
    }
    std::optional<ChangeItem> first;
    // A file staged or unstaged since it was chosen: its diff follows it to its new section.
    if (selectedPath_ && !shownCommit_) {
        const auto at = [this](bool inStaged) {
            return std::find_if(items_.begin(), items_.end(), [&](const ChangeItem& item) {
                return !item.isSectionHeader && item.path == *selectedPath_ &&
                       item.staged == inStaged;
            });
        };
        const bool stagedShown = diffMode_ == 1;
        // The selection moves only when the shown section has lost the file. Staging a file viewed
        // as working tree moves it to the staged row, but if part of it stays unstaged, the
        // working tree row remains selected.
        if (at(stagedShown) == items_.end()) {
            if (const auto moved = at(!stagedShown); moved != items_.end()) {
                selectedRow_ = static_cast<int>(moved - items_.begin());
                first = *moved;
            }
        }
    }
    // With neither a file nor a commit shown, the first real row is opened, so the pane is filled
    // on the first load and after the selected file has gone.
    if (!selectedPath_ && !shownCommit_) {
        for (std::size_t index = 0; index < items_.size(); ++index) {
            if (items_[index].isSectionHeader) continue;
            selectedRow_ = static_cast<int>(index);
            first = items_[index];
            break;
        }
    }
    // Uses the repository, hold, remote, count and merge fields set above, so it must come after
    // them and before the view is told.
    updateControls(!staged.empty(), !entries.empty());
    // Held git answers nothing: no history, branches or remote to read until the user acts.
    const bool gitUsable = isGitRepo_ && gitError_.empty();
    if (!gitUsable) {
        // Clears history from an earlier reply, which the log request below will not replace in
        // this case.
        graph_.update({}, displayName_, false);
        what |= Changes::graph;
    }
    changed(what);
    // Opened after the view has heard of the new rows, so the selected row number refers to a list
    // it knows. The row is a copy and does not depend on the list staying unchanged.
    if (first) openRow(*first);
    if (!gitUsable) return;
    send("git.branchList", Json::object(), [](SourceControlWindowModel& self, RequestResult r) {
        self.branchesReplied(std::move(r));
    });
    send("git.log", Json::object(),
         [](SourceControlWindowModel& self, RequestResult r) { self.logReplied(std::move(r)); });
    send("git.githubStatus", Json::object(), [](SourceControlWindowModel& self, RequestResult r) {
        self.gitHubStatusReplied(std::move(r));
    });
}

// Derives each control from the last status, so flags are never left over from an earlier state.
// Everything that runs git needs a usable repository, and remote actions also need a remote.
void SourceControlWindowModel::updateControls(bool hasStaged, bool hasChanges) {
    hasStaged_ = hasStaged;
    hasChanges_ = hasChanges;
    // Held git is a repository whose git waits for the user: its actions stay off.
    const bool held = !gitError_.empty();
    const bool r = isGitRepo_ && !held;
    const bool h = hasRemote_;
    auto& c = controls_;
    // One banner serves two cases, a folder without a repository and a held one; the text, the
    // button title and the put-back button tell them apart.
    c.initBannerShown = !r;
    c.initBannerHeight = r ? 0 : kInitBannerHeight;
    c.initBannerText = held ? gitError_ : "This workspace is not a Git repository yet.";
    c.initButtonTitle = held ? std::string(kUseGitWithThisSetupTitle) : "Initialize Git Repository";
    c.putBackShown = held;
    c.remoteBannerShown = r && !h;
    c.remoteBannerHeight = c.remoteBannerShown ? kRemoteBannerHeight : 0;
    c.branchPopup = c.newBranch = c.popStash = c.amend = r;
    c.fetch = c.pull = c.push = c.sync = r && h;
    c.stash = c.generate = c.stageAll = r && hasChanges;
    // A merge concludes only once no conflict is left.
    c.commit = r && conflictCount_ == 0 && (hasStaged || hasChanges);
    c.commitPush = c.commit && h;
    c.unstageAll = r && hasStaged;
    // The count appears only from 1 up: 0 gives "Push", 3 gives "Push ↑3".
    c.pushTitle = aheadCount_ < 1 ? "Push" : "Push ↑" + std::to_string(aheadCount_);
    c.pullTitle = behindCount_ < 1 ? "Pull" : "Pull ↓" + std::to_string(behindCount_);
    if (held) {
        // A repository whose git is held is still versioned; it waits for the user's review.
        c.syncStatus = "Git held for review";
    } else if (!r) {
        c.syncStatus = "Unversioned";
    } else if (!h) {
        c.syncStatus = "Local only";
    } else {
        c.syncStatus = "↑" + std::to_string(aheadCount_) + " ↓" + std::to_string(behindCount_);
    }
    // The merge is put in front of the usual status. One conflict with 2 commits ahead and 1
    // behind reads "Merge in progress · 1 conflict · ↑2 ↓1".
    if (r && merging_) {
        const auto n = conflictCount_;
        c.syncStatus = "Merge in progress · " +
                       (n == 0 ? std::string("conflicts resolved")
                               : std::to_string(n) + (n == 1 ? " conflict" : " conflicts")) +
                       " · " + c.syncStatus;
    }
    applyGitHubButton();
}

// Runs after the status reply and again after the GitHub reply, because the repository and remote
// flags come from the first and the address from the second.
void SourceControlWindowModel::applyGitHubButton() {
    auto& c = controls_;
    c.gitHubShown = isGitRepo_ && hasRemote_ && !remoteWebURL_.empty();
    if (!remoteDisplayName_.empty()) {
        c.gitHubTitle = remoteDisplayName_;
        c.gitHubToolTip = "Open " + remoteWebURL_ + " in your browser";
    }
}

// Makes a file the owner of the pane: forgetting the shown commit lets later status replies follow
// or clear this diff.
void SourceControlWindowModel::loadFileDiff(const std::string& path, bool staged) {
    selectedPath_ = path;
    shownCommit_.reset();
    diffMode_ = staged ? 1 : 0;
    diffTitle_ = path + (staged ? " (Staged)" : " (Working Tree)");
    changed(Changes::diffTitle);
    // The number is raised before sending and captured by the reply. If file A gets 5 and file B
    // then gets 6, A's late reply no longer matches and is dropped.
    const auto generation = ++diffGeneration_;
    send("changes.read",
         Json{{"path", path}, {"staged", staged}, {"offset", 0}, {"limit", kDiffPageLimit}},
         [generation](SourceControlWindowModel& self, RequestResult result) {
             self.diffReplied(std::move(result), false, generation);
         });
}

// The selected file is kept, but while a commit is recorded as shown, status replies neither clear
// the pane nor open a row over it.
void SourceControlWindowModel::loadCommitDiff(const std::string& hash) {
    shownCommit_ = hash;
    // Cut by visible characters, so "a1b2c3d4e5" is titled "Commit a1b2c3d".
    diffTitle_ = "Commit " + std::string(prefixGraphemes(hash, kCommitTitleCharacters));
    changed(Changes::diffTitle);
    const auto generation = ++diffGeneration_;
    send("git.show", Json{{"hash", hash}, {"offset", 0}, {"limit", kDiffPageLimit}},
         [generation](SourceControlWindowModel& self, RequestResult result) {
             self.diffReplied(std::move(result), true, generation);
         });
}

// Stays empty until a status has arrived, so the window does not claim there are no changes while
// still loading.
std::string SourceControlWindowModel::emptyListText() const {
    if (!statusLoaded_ || !isGitRepo_ || !items_.empty()) return {};
    return "No changes in the working tree or index.";
}

void SourceControlWindowModel::diffReplied(RequestResult result, bool commitDiff,
                                           std::uint64_t generation) {
    // A later request (another file, a commit, the other scope) has taken the pane.
    if (generation != diffGeneration_) return;
    if (!result) return;
    auto text = sourceControlTextOr(*result, "text", "");
    // An empty diff gets a sentence of its own, which tells it from a pane that has not loaded.
    if (text.empty()) text = commitDiff ? "No diff for commit." : "No diff available.";
    diffText_ = CodeOutline::highlight(std::string_view(text), true, kDiffFontSize);
    changed(Changes::diff);
}

// The number is stored even for a header or for no row, keeping it in step with the table; only a
// real row opens. The row is copied because opening it notifies the view, which could lead to the
// list being replaced.
void SourceControlWindowModel::selectRow(int row) {
    selectedRow_ = row;
    if (row < 0 || static_cast<std::size_t>(row) >= items_.size()) return;
    const auto item = items_[static_cast<std::size_t>(row)];
    if (item.isSectionHeader) return;
    openRow(item);
}

// Picks the source of the pane's text. Ordinary files ask the engine, while nested repositories
// and setup files are answered from what is already here. Those two still raise the generation, or
// an earlier file's reply could replace their text.
void SourceControlWindowModel::openRow(const ChangeItem& item) {
    if (item.nestedRepository) {
        // Git shows nothing of the files inside; say where they are instead of "no diff".
        selectedPath_ = item.path;
        shownCommit_.reset();
        ++diffGeneration_;
        diffTitle_ = item.path + " (Git repository)";
        const std::string text = item.path +
                                 " is a Git repository of its own. Git lists it here as one "
                                 "untracked folder and does not look inside it; open it as its "
                                 "own workspace to see and commit its changes.";
        diffText_ = CodeOutline::highlight(std::string_view(text), true, kDiffFontSize);
        changed(Changes::diffTitle | Changes::diff);
        return;
    }
    if (!item.setupChange) {
        loadFileDiff(item.path, item.staged);
        return;
    }
    // The held change's diff came with the status; no git runs for it.
    selectedPath_ = item.path;
    shownCommit_.reset();
    ++diffGeneration_;
    diffTitle_ = item.path + " (Git Setup)";
    // The row does not carry the diff, so it is looked up by path. Without diff text the pane
    // names the kind of change, as in "No diff for this file (removed)."
    const auto held = std::find_if(heldChanges_.begin(), heldChanges_.end(),
                                   [&item](const HeldSetupChange& change) { return change.path == item.path; });
    const std::string text = held != heldChanges_.end() && !held->diff.empty()
                                 ? held->diff
                                 : std::string("No diff for this file (") + (held != heldChanges_.end() ? held->change : "changed") + ").";
    diffText_ = CodeOutline::highlight(std::string_view(text), true, kDiffFontSize);
    changed(Changes::diffTitle | Changes::diff);
}

// Segment 1 is the staged side. The choice is stored even with no file selected; with one, its
// diff is read again and replaces a commit on display.
void SourceControlWindowModel::diffScopeChanged(int segment) {
    diffMode_ = segment;
    if (!selectedPath_) return;
    loadFileDiff(*selectedPath_, segment == 1);
}

// A failed read leaves the graph already drawn in place.
void SourceControlWindowModel::logReplied(RequestResult result) {
    if (!result) return;
    graph_.update(GitGraphCommit::decodeList(*result), displayName_, hasRemote_);
    changed(Changes::graph);
}

void SourceControlWindowModel::gitHubStatusReplied(RequestResult result) {
    if (!result) return;
    const auto status = GitHubRemoteStatus::parse(*result);
    // The address comes from the repository's own configuration: only a plain web address
    // may reach the browser or a tooltip, never a file, a script scheme or a token.
    remoteWebURL_ = isSafeWebLink(status.webUrl) ? status.webUrl : std::string();
    remoteDisplayName_ = status.remoteName;
    remoteBar_.update(status);
    applyGitHubButton();
    changed(Changes::remoteBar | Changes::controls);
}

void SourceControlWindowModel::openGitHub() {
    // The address is checked again at the moment of use, so opening it does not rest on the
    // earlier check alone.
    if (remoteWebURL_.empty() || !isSafeWebLink(remoteWebURL_)) return;
    if (openURL) openURL(remoteWebURL_);
}

std::vector<ChangeRowButton> SourceControlWindowModel::rowButtons(const ChangeItem& item) {
    using K = ChangeRowButton::Kind;
    // A held setup's file is put back or accepted as a whole, from the banner.
    if (item.isSectionHeader || item.setupChange) return {};
    // Tested before the staged flag, so a conflicted row offers nothing but marking it resolved,
    // which is done by staging it.
    if (item.conflicted) return {{K::stage, "checkmark.circle", "Mark Resolved (Stage)"}};
    if (item.staged) return {{K::unstage, "minus.circle", "Unstage"}};
    std::vector<ChangeRowButton> buttons;
    // An untracked file gets no discard button, only staging.
    if (!item.untracked) buttons.push_back({K::discard, "arrow.uturn.backward", "Discard changes"});
    buttons.push_back({K::stage, "plus.circle", "Stage"});
    return buttons;
}

// A header shows its own stored count, for example "CHANGES (3)", so it need not look at the rows
// below it.
std::string SourceControlWindowModel::rowTitle(const ChangeItem& item) {
    if (item.isSectionHeader) return item.title + " (" + std::to_string(item.sectionCount) + ")";
    return item.title;
}

// Modified and renamed badges share the last colour.
ColorRole SourceControlWindowModel::badgeColor(std::string_view badge) {
    if (badge == "U" || badge == "A") return ColorRole::systemGreen;
    if (badge == "D" || badge == "C") return ColorRole::systemRed;
    return ColorRole::systemOrange;
}

} // namespace vaveviv::core
