// The source control window's actions: the shared reply rule of git operations, commits,
// branches, and the GitHub bar's publish, connect, sign-in and status check.
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/foundation/WebLink.hpp"
#include "VavevivCodeCore/source_control/SourceControlWindowModel.hpp"

namespace vaveviv::core {
namespace {

// Stands in for the engine's reason when a failed reply carries no "error" text.
constexpr std::string_view kGitOperationFailed = "Git operation failed.";
constexpr std::string_view kEnterCommitMessage = "Enter a commit message first.";
// Used in two places: as the notice when a sign-in reply has no "summary", and after the script
// could not be run and the browser is used instead.
constexpr std::string_view kSignInOpenedInBrowser = "Opened GitHub sign-in in your browser.";

// The name is matched exactly against the last component of a program's path, and the table's
// order is also the order of preference.
struct KnownTerminal {
    std::string_view name;
    std::string_view runOption;
};
// The option after which each terminal takes the command to run as separate arguments.
constexpr std::array<KnownTerminal, 5> kKnownTerminals{{
    {"x-terminal-emulator", "-e"},
    {"gnome-terminal", "--"},
    {"konsole", "-e"},
    {"xfce4-terminal", "-x"},
    {"xterm", "-e"},
}};

// "/usr/bin/xterm" gives "xterm", a name without a slash is returned whole, and a path ending in a
// slash gives an empty name. The result is a view into the argument, so it must not outlive it.
std::string_view fileName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Turns a name into the absolute path of an executable, or nothing. A name with a slash is never
// searched for: it must be absolute and executable as it stands, so "bin/xterm" is refused.
std::optional<std::string> findProgram(std::string_view name, const Environment& environment) {
    if (name.find('/') != std::string_view::npos) {
        if (name.starts_with('/') && isExecutableFile(std::string(name))) return std::string(name);
        return std::nullopt;
    }
    const auto* path = nonEmptyVariable(environment, "PATH");
    // Without a usable PATH the search still covers the two standard folders.
    std::string_view rest = path ? std::string_view(*path) : std::string_view("/usr/bin:/bin");
    while (true) {
        const auto colon = rest.find(':');
        const auto folder = rest.substr(0, colon);
        // Empty and relative entries are skipped, so the result never depends on the working
        // directory. With the PATH "bin::/usr/bin" and the name "xterm", only "/usr/bin/xterm" is
        // tried.
        if (folder.starts_with('/')) {
            const auto candidate = std::string(folder) + "/" + std::string(name);
            if (isExecutableFile(candidate)) return candidate;
        }
        // This must come before the next step: at the last entry colon is npos, and npos + 1 wraps
        // to 0, which would remove nothing and loop for ever.
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// A path without "." or ".." components and without empty ones, so that its folder is the one
// the text names.
bool isLexicallyPlainAbsolute(std::string_view path) {
    if (!path.starts_with('/')) return false;
    std::string_view rest = path.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        // An empty part covers a doubled slash, a trailing slash and the bare root "/". "/a/../b"
        // fails on its second part.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

std::string errorText(const Json& result, std::string_view fallback) {
    const auto* error = jsonText(result, "error");
    return error ? *error : std::string(fallback);
}

} // namespace

// Accepts a bare name or a path: "/usr/bin/konsole" gives "-e". The returned view points at a
// string literal, so it stays valid after the argument is gone.
std::string_view terminalRunOption(std::string_view program) {
    const auto name = fileName(program);
    for (const auto& known : kKnownTerminals) {
        if (known.name == name) return known.runOption;
    }
    return {};
}

// Builds the list in order of preference by passing the user's choice and then each known name
// through the same steps. The list is empty when none is installed.
std::vector<TerminalProgram> availableTerminals(const Environment& environment) {
    std::vector<TerminalProgram> found;
    const auto add = [&](std::string_view name) {
        // The option is looked up before the program, so a terminal unknown to the table is
        // dropped even if it exists: there would be no option to put before the command.
        const auto option = terminalRunOption(name);
        if (option.empty()) return;
        const auto program = findProgram(name, environment);
        if (!program) return;
        // The chosen terminal turns up again in the pass over the table. Keeping the first entry
        // leaves it at the front and keeps it from being tried twice. Paths are compared as text,
        // so two names linked to one program remain two entries.
        for (const auto& known : found) {
            if (known.program == *program) return;
        }
        found.push_back({*program, std::string(option)});
    };
    if (const auto* chosen = nonEmptyVariable(environment, "VAVEVIV_TERMINAL")) {
        add(trimWhiteSpace(*chosen));
    }
    for (const auto& known : kKnownTerminals) add(known.name);
    return found;
}

bool isTrustedSignInScript(const std::string& path) {
    // The text is checked before the disk is touched, because the folder examined below is cut
    // from this same text.
    if (!isLexicallyPlainAbsolute(path) || fileName(path) != kSignInScriptName) return false;
    struct stat file {};
    // lstat describes a link itself instead of its target, so a link fails the regular file test
    // even when it points at a proper script.
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    if (file.st_uid != ::getuid() || (file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    const auto folder = path.substr(0, path.rfind('/'));
    struct stat parent {};
    // A script directly under the root leaves an empty folder name and is refused.
    if (folder.empty() || ::lstat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
        return false;
    }
    // The mask 07777 includes the set-id and sticky bits, so the mode must be exactly 0700: 01700
    // fails as well as 0750.
    return parent.st_uid == ::getuid() && (parent.st_mode & 07777) == 0700;
}

void SourceControlWindowModel::runGit(const std::string& method, Json params,
                                      std::optional<std::string> success,
                                      std::function<void(SourceControlWindowModel&)> onDone) {
    // The handler receives the model from send as self and captures only the two moved values, so
    // a pending request does not keep the model alive.
    send(method, std::move(params),
         [success = std::move(success), onDone = std::move(onDone)](SourceControlWindowModel& self,
                                                                    RequestResult result) {
             if (!result) {
                 self.showNotice(errorMessage(result.error()));
                 return;
             }
             // Two kinds of failure are told apart: above, the request itself gave an error; here
             // the engine answered but git did not succeed. Both end without a refresh, so the
             // rows stay as they were.
             if (jsonBool(*result, "ok") == false) {
                 self.showNotice(errorText(*result, kGitOperationFailed));
                 return;
             }
             // The order is notice, then the caller's step, then the refresh, so onDone still sees
             // the state from before the new status read.
             if (success) self.showNotice(*success);
             if (onDone) onDone(self);
             self.refreshAll(true);
         });
}

void SourceControlWindowModel::stageRow(const ChangeItem& item) {
    // No success text is passed: the current notice stays and the refreshed list shows the result.
    runGit("git.stage", Json{{"path", item.path}}, std::nullopt);
}

void SourceControlWindowModel::unstageRow(const ChangeItem& item) {
    runGit("git.unstage", Json{{"path", item.path}}, std::nullopt);
}

void SourceControlWindowModel::stageAll() {
    runGit("git.stage", Json{{"all", true}}, std::nullopt);
}

void SourceControlWindowModel::unstageAll() {
    runGit("git.unstage", Json{{"all", true}}, std::nullopt);
}

std::string SourceControlWindowModel::discardMessage(const ChangeItem& item) {
    return "Discard changes to " + item.title + "?";
}

std::string SourceControlWindowModel::discardInformativeText(const ChangeItem& item) {
    return "This will revert unstaged edits to " + item.path + " back to HEAD.";
}

void SourceControlWindowModel::discard(const ChangeItem& item) {
    // The engine gets the path, while the notice uses the row's title. The text is built now, so
    // it does not depend on the row still existing when the reply comes.
    runGit("git.discard", Json{{"path", item.path}}, "Discarded " + item.title + ".");
}

void SourceControlWindowModel::commit(bool push, bool amend) {
    // Only a trimmed copy is checked and sent; the field keeps its text until the commit is known
    // to exist. A message of nothing but white space stops here, before any request.
    const auto message = std::string(trimWhiteSpace(commitText));
    if (message.empty()) {
        showNotice(std::string(kEnterCommitMessage));
        return;
    }
    // Sent directly and not through runGit, which would treat a failed push after a successful
    // commit as a plain failure and skip the refresh.
    send("git.commit",
         Json{{"message", message}, {"autoStage", true}, {"push", push}, {"amend", amend}},
         [push](SourceControlWindowModel& self, RequestResult result) {
             self.commitReplied(std::move(result), push);
         });
}

void SourceControlWindowModel::commitReplied(RequestResult result, bool push) {
    if (!result) {
        showNotice(errorMessage(result.error()));
        return;
    }
    const bool failed = jsonBool(*result, "ok") == false;
    // A commit whose push failed is still a commit: keeping the message and the old list would
    // invite the same commit a second time.
    const bool committed = jsonBool(*result, "committed") == true;
    // Three outcomes follow. With "ok" false and no commit, the message is kept for another try.
    // With "ok" false but "committed" true, the error is shown and the field is still cleared.
    // Otherwise the success notice is shown and the field cleared.
    if (failed && !committed) {
        showNotice(errorText(*result, kGitOperationFailed));
        return;
    }
    if (failed) {
        showNotice(errorText(*result, kGitOperationFailed));
    } else {
        showNotice(push ? "Committed and pushed." : "Committed changes.");
    }
    commitText.clear();
    changed(Changes::commitField);
    refreshAll(true);
}

void SourceControlWindowModel::generateCommitMessage() {
    send("git.generateCommitMessage", Json::object(),
         [](SourceControlWindowModel& self, RequestResult result) {
             if (!result) {
                 self.showNotice(errorMessage(result.error()));
                 return;
             }
             // A message replaces whatever is in the commit field and takes precedence over an
             // "error" in the same reply. No refresh follows, since only the field changes.
             if (const auto* message = jsonText(*result, "message")) {
                 self.commitText = *message;
                 self.changed(Changes::commitField);
                 self.showNotice("Generated commit message.");
                 return;
             }
             self.showNotice(errorText(*result, "Could not generate commit message."));
         });
}

void SourceControlWindowModel::branchesReplied(RequestResult result) {
    // A failed read is silent and keeps the previous names and selection.
    if (!result) return;
    // Without a usable list, the branch known from the model stands in for it.
    auto names = jsonTextList(jsonMember(*result, "branches"))
                     .value_or(std::vector<std::string>{currentBranch_});
    const auto* current = jsonText(*result, "current");
    const std::string currentName = current ? *current : currentBranch_;
    // An empty list is filled with the current name, so the popup has at least one entry.
    if (names.empty()) names = {currentName};
    branchNames_ = std::move(names);
    // Stays -1 when the current name is not in the list. With the names "main" and "dev" and "dev"
    // current, the result is 1.
    selectedBranch_ = -1;
    for (std::size_t index = 0; index < branchNames_.size(); ++index) {
        if (branchNames_[index] == currentName) {
            selectedBranch_ = static_cast<int>(index);
            break;
        }
    }
    changed(Changes::branches);
}

void SourceControlWindowModel::switchBranch(const std::string& title) {
    // Picking the branch already checked out sends nothing, so no checkout or notice results from
    // it.
    if (title.empty() || title == currentBranch_) return;
    runGit("git.checkout", Json{{"target", title}}, "Switched to " + title + ".");
}

void SourceControlWindowModel::createBranch(const std::string& text) {
    const auto name = std::string(trimWhiteSpace(text));
    if (name.empty()) return;
    // The same method as switching, with "create" set; the trimmed name goes to both the engine
    // and the notice.
    runGit("git.checkout", Json{{"target", name}, {"create", true}},
           "Created and switched to " + name + ".");
}

// The remote and stash actions share runGit's rule: the text here appears only on success, and the
// status is then read afresh.
void SourceControlWindowModel::fetch() { runGit("git.fetch", Json::object(), "Fetched remote."); }
void SourceControlWindowModel::pull() { runGit("git.pull", Json::object(), "Pulled changes."); }
void SourceControlWindowModel::push() { runGit("git.push", Json::object(), "Pushed to remote."); }
void SourceControlWindowModel::sync() { runGit("git.sync", Json::object(), "Synced with remote."); }
void SourceControlWindowModel::stash() { runGit("git.stash", Json::object(), "Stashed changes."); }
void SourceControlWindowModel::popStash() {
    runGit("git.stashPop", Json::object(), "Applied latest stash.");
}
void SourceControlWindowModel::initializeRepository() {
    // After the user reviewed a change a turn made to the git setup, this is the user's own
    // acceptance of it; the model's tools cannot send it.
    if (!gitError_.empty()) {
        runGit(std::string(kAcceptGitSetupMethod), Json::object(), "Git runs with the repository's current setup.");
        return;
    }
    // Reached only when the engine gives no reason for refusing git, so a held repository is never
    // initialized anew by this button.
    runGit("git.init", Json::object(), "Initialized Git repository.");
}

// Calls send itself because runGit returns without a refresh when the operation fails.
void SourceControlWindowModel::putBackSetup() {
    // Like the acceptance, the user's own choice after reviewing the held change. What could
    // not be put back stays listed, so the status is read again either way.
    send(std::string(kPutBackGitSetupMethod), Json::object(), [](SourceControlWindowModel& self, RequestResult result) {
        if (!result) {
            self.showNotice(errorMessage(result.error()));
        } else if (jsonBool(*result, "ok") == false) {
            self.showNotice(errorText(*result, kGitOperationFailed));
        } else {
            self.showNotice("The previous git setup is back.");
        }
        self.refreshAll(true);
    });
}

void SourceControlWindowModel::connectRepo(const std::string& url) {
    // Shown at once, since the reply may take a while; the reply's own notice then replaces it.
    showNotice("Connecting your project to GitHub…");
    runGit("git.connectRepo", Json{{"url", url}}, "Connected to GitHub.");
}

void SourceControlWindowModel::publish(const std::string& name, const std::string& visibility) {
    showNotice("Creating new GitHub repository and uploading your project…");
    Json params{{"visibility", visibility}};
    // An empty name is left out of the request instead of being sent as an empty string.
    if (!name.empty()) params["name"] = name;
    changed(Changes::remoteBar);
    send("git.publishGitHub", std::move(params),
         [](SourceControlWindowModel& self, RequestResult result) {
             // Cleared before the result is looked at, so each of the three outcomes below leaves
             // the bar out of its publishing state.
             self.remoteBar_.setPublishing(false);
             self.changed(Changes::remoteBar);
             if (!result) {
                 self.showNotice(errorMessage(result.error()));
                 return;
             }
             if (jsonBool(*result, "ok") == false) {
                 self.showNotice(errorText(*result, "Could not create GitHub repository."));
                 return;
             }
             const auto* summary = jsonText(*result, "summary");
             self.showNotice(summary ? *summary
                                     : std::string("Created and published repository on GitHub."));
             self.refreshAll(true);
         });
}

void SourceControlWindowModel::signIn() {
    changed(Changes::remoteBar);
    showNotice("Opening GitHub sign-in…");
    send("git.githubSignIn", Json::object(),
         [](SourceControlWindowModel& self, RequestResult result) {
             self.signInReplied(std::move(result));
         });
}

void SourceControlWindowModel::signInReplied(RequestResult result) {
    if (!result) {
        // Even when the request itself fails, the user can still sign in through the configured
        // page.
        openSignInURL(settings_.signInPage);
        showNotice("Opened GitHub in your browser.");
        return;
    }
    const auto* summary = jsonText(*result, "summary");
    // The pointer leads into result, which this function owns by value, so the helper is valid
    // only until it returns.
    const auto summaryOr = [&] { return summary ? *summary : std::string(kSignInOpenedInBrowser); };
    // A script path comes first, then "openUrl", then the configured page. An empty "openPath"
    // counts as none and falls through to the address.
    if (const auto* path = jsonText(*result, "openPath"); path && !path->empty()) {
        // The engine's script runs in a terminal only when it is exactly the private file the
        // engine writes; the desktop's default handler never sees an engine-supplied path.
        if (runSignInScript(*path)) {
            showNotice(summaryOr());
            return;
        }
        openSignInURL(settings_.signInPage);
        showNotice(std::string(kSignInOpenedInBrowser));
        return;
    }
    if (const auto* url = jsonText(*result, "openUrl")) {
        openSignInURL(*url);
    } else {
        openSignInURL(settings_.signInPage);
    }
    showNotice(summaryOr());
}

// Returns true at the first terminal that starts, and false when the script fails its check, a
// callback is not set or no terminal starts; the caller then turns to the browser.
bool SourceControlWindowModel::runSignInScript(const std::string& path) {
    if (!isTrustedSignInScript(path) || !startProgram || !terminals) return false;
    for (const auto& terminal : terminals()) {
        // For xterm the arguments are "-e", "/bin/sh" and the path. Each is a separate element, so
        // a space in the path does not split it, and naming the shell means the script needs no
        // execute permission.
        if (startProgram(terminal.program, {terminal.runOption, "/bin/sh", path})) return true;
    }
    return false;
}

bool SourceControlWindowModel::openSignInURL(const std::string& url) {
    // Only GitHub's own https pages; anything else opens the configured sign-in page.
    const auto link = parseWebLink(url);
    const auto host = lowercased(settings_.gitHubHost);
    const bool accepted =
        link && link->scheme == "https" && (link->host == host || link->host == "www." + host);
    const auto& chosen = accepted ? url : settings_.signInPage;
    // The configured page goes through the same link check as the engine's address, so false can
    // also mean that the settings hold an unusable page.
    if (!openURL || !isSafeWebLink(chosen)) return false;
    return openURL(chosen);
}

void SourceControlWindowModel::checkSignIn() {
    showNotice("Checking GitHub sign-in…");
    // Errors are passed on unexamined, so gitHubStatusReplied must handle a failed request as well
    // as a status.
    send("git.githubStatus", Json::object(),
         [](SourceControlWindowModel& self, RequestResult result) {
             self.gitHubStatusReplied(std::move(result));
         });
}

} // namespace vaveviv::core
