/*
 * Turns a command line into a start decision and a folder list, keeps the recent folders in order,
 * and decides from the open windows whether a restart or a quit may go on. The functions keep no
 * state: they work from their arguments and from what the windows answer. A quit takes two steps:
 * checkBeforeQuit saves drafts and may cancel or ask for confirmation, then shutDownForQuit checks
 * and saves again before closing, so an edit made in between is still covered.
 */
#include "VavevivCodeCore/app/ApplicationShell.hpp"

#include <algorithm>

namespace vaveviv::core {

bool hasProbeFlag(const std::vector<std::string>& arguments) {
    return std::ranges::find(arguments, kProbeFlag) != arguments.end();
}

std::vector<std::string> workspaceArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> folders;
    // Written as i + 1 < size() because the size is unsigned: size() - 1 would wrap to a huge
    // number for an empty list.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == kWorkspaceFlag) folders.push_back(arguments[i + 1]);
    }
    return folders;
}

StartRequest startRequest(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == kWorkspaceFlag) {
            // Steps over the flag's value, so {"--workspace", "--help"} gives run and not usage.
            // After a trailing flag the index passes the end, which simply ends the loop.
            ++i;
        } else if (arguments[i] == "--help" || arguments[i] == "-h") {
            return StartRequest::usage;
        } else if (arguments[i] == "--version") {
            return StartRequest::version;
        }
    }
    return StartRequest::run;
}

std::string usageText() {
    return "Usage: VavevivCode [--workspace FOLDER]...\n"
           "\n"
           "Opens the launcher, or a workspace window for each FOLDER. While the program already\n"
           "runs for this user, the folders are handed to it and this start ends.\n"
           "\n"
           "Options:\n"
           "  --workspace FOLDER  open FOLDER in a workspace window (may be repeated)\n"
           "  -h, --help          print this help and exit\n"
           "  --version           print the version and exit\n";
}

std::string versionText(std::string_view buildVersion) {
    return std::string(kApplicationName) + " " + aboutVersion(buildVersion) + "\n";
}

std::vector<std::string> updatedRecentWorkspaces(std::vector<std::string> list,
                                                 const std::string& key) {
    // Erasing first makes a known folder move instead of appearing twice: {a, b, c} with key b
    // becomes {b, a, c}. The match is on the exact text.
    std::erase(list, key);
    list.insert(list.begin(), key);
    if (list.size() > kMaxRecentWorkspaces) list.resize(kMaxRecentWorkspaces);
    return list;
}

std::string quitConfirmationMessage(std::size_t busyWorkspaces) {
    return "Stop work in " + std::to_string(busyWorkspaces) + " workspace" +
           (busyWorkspaces == 1 ? "" : "s") + " and quit?";
}

std::string aboutVersion(std::string_view buildVersion) {
    return buildVersion.empty() ? std::string("Development") : std::string(buildVersion);
}

bool updateReadiness(bool quitting, const std::vector<ShellWorkspace*>& windows) {
    if (quitting) return false;
    for (auto* window : windows) {
        if (window->hasWork() || window->closing() || window->switchingConversation() ||
            window->hasPendingRequest() || window->hasUncertainSubmission() ||
            window->hasSideQuestionPending() || window->projectRunning() ||
            window->composerHasMarkedText() || window->hasAttachedSheet()) {
            return false;
        }
        // Asked last because it saves the draft. When one window refuses, the windows before it
        // have already saved.
        if (!window->prepareToClose()) return false;
    }
    return true;
}

QuitCheck checkBeforeQuit(const std::vector<ShellWorkspace*>& windows) {
    if (windows.empty()) return {QuitCheck::Kind::terminateNow, 0};
    for (auto* window : windows) {
        if (window->memoryDraftUnsaved()) {
            window->showMemoryDraftNotice();
            window->bringForward();
            return {QuitCheck::Kind::cancel, 0};
        }
        if (!window->saveDraft()) {
            window->bringForward();
            return {QuitCheck::Kind::cancel, 0};
        }
    }
    // Counted after the loop, so a confirmation is asked for only when each window's draft has
    // been saved.
    const auto busy = static_cast<std::size_t>(
        std::ranges::count_if(windows, [](auto* window) { return window->hasWork(); }));
    if (busy > 0) return {QuitCheck::Kind::confirm, busy};
    return {QuitCheck::Kind::proceed, 0};
}

void shutDownForQuit(const std::vector<ShellWorkspace*>& windows) {
    for (auto* window : windows) {
        // A window that is already closing is left alone, so its shutdown is not begun a second
        // time.
        if (window->closing()) continue;
        if (window->memoryDraftUnsaved()) {
            window->showMemoryDraftNotice();
            continue;
        }
        if (!window->saveDraft()) continue;
        // beginShutdown relies on the engine's exit to close the window. With no engine held, or
        // one that has already exited, there is no exit to wait for, so the window is closed
        // directly.
        if (!window->stopped() && window->holdsEngine()) {
            window->beginShutdown();
        } else {
            window->closeNow();
        }
    }
}

} // namespace vaveviv::core
