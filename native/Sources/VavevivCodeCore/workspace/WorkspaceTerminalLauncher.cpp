/*
 * Tells a refused folder listing apart from other failures and starts the user's terminal in a
 * folder. checkFolderAccess lists the folder, passes an error through isPermissionError and names
 * the protected folder for the message. openInTerminal resolves the folder, picks a program
 * through terminalProgram and findOnPath, and starts it last, so nothing is launched when an
 * earlier step fails. The functions keep no state, and the listing and the launch are parameters
 * that a caller can replace.
 */
#include "VavevivCodeCore/workspace/WorkspaceTerminalLauncher.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "VavevivCodeCore/foundation/ChildProcess.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

// Far deeper than any real chain; it only bounds the walk.
constexpr int kMaxUnderlyingDepth = 64;

// The first two groups of codes count only within their own domain, since the same number means
// something else in another. The last is matched in any domain; errno values are positive, so it
// cannot collide with a POSIX code.
bool hasPermissionCode(const SystemError& error) {
    if (error.domain == kCocoaErrorDomain && (error.code == 257 || error.code == 513)) return true;
    if (error.domain == kPosixErrorDomain && (error.code == EPERM || error.code == EACCES))
        return true;
    // The original platform's refusal to let one application drive another, in any domain.
    return error.code == -1743;
}

// Catches errors whose code says nothing but whose text does. The text is lowercased first, so
// "Permission denied" matches "permission"; a new phrase in the list must be in lower case too.
bool describesPermission(const SystemError& error) {
    const auto text = lowercased(error.description);
    for (std::string_view words :
         {"operation not permitted", "not allowed", "not authorized", "permission"}) {
        if (text.find(words) != std::string::npos) return true;
    }
    return false;
}

// Stops at one character so that "/" stays the root and does not become empty: "/a//" gives "/a".
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

SystemError SystemError::posix(int number) {
    return {std::string(kPosixErrorDomain), number, std::strerror(number), nullptr};
}

// The code is 0 and nothing is wrapped, so only the description can make isPermissionError accept
// such an error.
SystemError SystemError::application(std::string description) {
    return {std::string(kApplicationErrorDomain), 0, std::move(description), nullptr};
}

bool isPermissionError(const SystemError& error) {
    if (hasPermissionCode(error)) return true;
    int depth = 0;
    // A wrapper with a neutral code and text still counts as a refusal when an error beneath it is
    // one. Each wrapped error is judged by its code and its description.
    for (auto underlying = error.underlying; underlying && depth < kMaxUnderlyingDepth;
         underlying = underlying->underlying, ++depth) {
        if (hasPermissionCode(*underlying) || describesPermission(*underlying)) return true;
    }
    return describesPermission(error);
}

using Launcher = WorkspaceTerminalLauncher;

std::string Launcher::normalisedPath(const std::string& path) {
    std::error_code failure;
    // weakly_canonical follows links in the part of the path that exists and tidies the rest by
    // its text, so a folder that is missing still gets a comparable path.
    auto resolved = std::filesystem::weakly_canonical(path, failure);
    // When the file system cannot resolve the path, for instance in a loop of links, only "." and
    // ".." are removed by text and links stay as they are.
    if (failure) resolved = std::filesystem::path(path).lexically_normal();
    return withoutTrailingSlash(resolved.string());
}

std::optional<std::string> Launcher::protectedFolderName(const std::string& folder,
                                                         const std::string& home) {
    // Both sides are resolved the same way, so a workspace reached through a link into Documents
    // is still recognised, as is a home folder that is itself a link.
    const auto path = normalisedPath(folder);
    const auto base = normalisedPath(home);
    for (const auto name : kProtectedFolders) {
        // A home of "/" already ends in a slash and gives "/Documents", not "//Documents".
        const auto candidate = base + (base.ends_with('/') ? "" : "/") + std::string(name);
        // The slash added to the prefix keeps a sibling out: /home/u/Documents2 does not lie in
        // /home/u/Documents, but /home/u/Documents/work does.
        if (path == candidate || path.starts_with(candidate + "/")) return std::string(name);
    }
    return std::nullopt;
}

std::expected<void, SystemError> Launcher::listDirectory(const std::string& path) {
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) return std::unexpected(SystemError::posix(errno));
    // readdir returns null both at the end and on failure and sets errno only on failure. Clearing
    // it first is what tells the two apart.
    errno = 0;
    while (::readdir(directory) != nullptr) {
    }
    // Saved before closedir, which may change errno.
    const int failure = errno;
    ::closedir(directory);
    if (failure != 0) return std::unexpected(SystemError::posix(failure));
    return {};
}

Launcher::FolderAccessStatus Launcher::checkFolderAccess(const std::string& folder,
                                                         const std::string& home,
                                                         const ListDirectory& list) {
    const auto listed = list(normalisedPath(folder));
    // An accessible status therefore means "not refused" and does not prove that the folder exists
    // or could be listed.
    if (listed || !isPermissionError(listed.error())) return {};
    // A refusal outside the protected folders is reported under the general name, so the message
    // reads "your workspace folder".
    const auto name = protectedFolderName(folder, home).value_or(std::string(kOtherFolderName));
    return {false, name, deniedMessage(name)};
}

std::string Launcher::deniedMessage(const std::string& folderName) {
    return "The system denied access to your " + folderName +
           " folder. Check its permissions for VAVEVIV-VEZE (and for your terminal, if opening "
           "an external shell).";
}

std::string Launcher::restoredMessage(const std::string& folderName) {
    return "Access to your " + folderName + " folder was restored.";
}

std::string Launcher::terminalFailureMessage(const std::string& folder, const SystemError& error,
                                             const std::string& home) {
    // The advice about permissions depends on where the folder lies, not on the kind of error.
    if (const auto name = protectedFolderName(folder, home)) {
        return "Could not open Terminal in " + *name + ": " + error.description +
               " Check the folder's permissions for VAVEVIV-VEZE and your terminal.";
    }
    return "Could not open Terminal: " + error.description;
}

std::optional<std::string> Launcher::findOnPath(const std::string& name,
                                                const Environment& environment) {
    // A slash or a dot name could lead out of the PATH entry it is appended to, so only a plain
    // file name is searched for.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    const auto* path = nonEmptyVariable(environment, "PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest = *path;
    // For "/usr/bin::bin:/opt/" and xterm this tries /usr/bin/xterm, skips the empty entry and
    // "bin", then tries /opt/xterm. Without a colon left, substr takes the whole rest and the loop
    // ends after it.
    while (true) {
        const auto colon = rest.find(':');
        const auto entry = rest.substr(0, colon);
        // An empty or relative entry would search the current folder or one below it.
        if (entry.starts_with('/')) {
            auto candidate = std::string(entry);
            if (!candidate.ends_with('/')) candidate += '/';
            candidate += name;
            if (isExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::expected<std::string, std::string> Launcher::terminalProgram(const Environment& environment) {
    if (const auto* value = nonEmptyVariable(environment, kTerminalVariable)) {
        // The value is one path or name and is not split at spaces, so "xterm -e" is looked up as
        // a program with a space in its name. A value of white space alone becomes empty, which
        // findOnPath refuses.
        const auto chosen = std::string(trimWhiteSpace(*value));
        if (chosen.starts_with('/')) {
            if (isExecutableFile(chosen)) return chosen;
        } else if (auto found = findOnPath(chosen, environment)) {
            return *found;
        }
    }
    // A value that names nothing usable falls back to the usual terminals without a word.
    for (const auto name : kTerminalPrograms) {
        if (auto found = findOnPath(std::string(name), environment)) return *found;
    }
    return std::unexpected(std::string(kNoTerminal));
}

std::expected<void, SystemError> Launcher::launchDetached(const std::string& program,
                                                          const std::string& folder,
                                                          const Environment& environment) {
    // The empty braces are the argument list. The folder is passed only as the working directory.
    if (auto started = spawnDetached({program, {}, folder, environment}); !started)
        return std::unexpected(SystemError::posix(started.error()));
    return {};
}

std::expected<void, SystemError> Launcher::openInTerminal(const std::string& folder,
                                                          const Environment& environment,
                                                          const Launch& launch) {
    // A relative path would depend on the application's own current folder, so only an absolute
    // one is accepted.
    if (!folder.starts_with('/'))
        return std::unexpected(SystemError::application(std::string(kNotLocalFolder)));
    std::error_code failure;
    // canonical needs the whole path to exist, so a missing folder is reported here with the
    // system's own error.
    const auto resolved = std::filesystem::canonical(folder, failure);
    if (failure) return std::unexpected(SystemError::posix(failure.value()));
    if (!std::filesystem::is_directory(resolved, failure))
        return std::unexpected(SystemError::posix(failure ? failure.value() : ENOTDIR));
    auto program = terminalProgram(environment);
    if (!program) return std::unexpected(SystemError::application(program.error()));
    // The resolved path is handed on, so the terminal starts in the folder that was just checked
    // and not in whatever a link points to later.
    return launch(*program, resolved.string(), environment);
}

} // namespace vaveviv::core
