#pragma once
// Whether the workspace folder can be read, and the hand-off of a folder to the user's terminal.
// A refusal by the system is told apart from other failures, named after the protected folder
// it concerns, and reported in the window; access that comes back is noticed on re-checks.
//
// The terminal starts detached in a session of its own, with no arguments and the folder only as
// its working directory: the folder's name is never shell text or an argument, so a folder named
// like a command cannot run one.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/Environment.hpp"

namespace vaveviv::core {

inline constexpr std::string_view kPosixErrorDomain = "posix";
inline constexpr std::string_view kCocoaErrorDomain = "cocoa";
inline constexpr std::string_view kApplicationErrorDomain = "application";

// An error as the system reported it: where it came from, its code, its description and the
// error it wraps, if any.
struct SystemError {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
    std::shared_ptr<const SystemError> underlying;

    // A POSIX error with the system's description of `number`.
    static SystemError posix(int number);
    // The application's own failure, described by `description`.
    static SystemError application(std::string description);
};

// Whether the system refused the operation for lack of permission: POSIX EPERM or EACCES, the
// file-permission codes of the original platform, an automation refusal, any of those in an
// underlying error at any depth, or a description that says so.
bool isPermissionError(const SystemError& error);

struct WorkspaceTerminalLauncher {
    // No privacy panes exist here: a refusal carries only its folder's name and its text.
    struct FolderAccessStatus {
        bool accessible = true;
        std::string folderName; // when refused
        std::string message; // when refused
        friend bool operator==(const FolderAccessStatus&, const FolderAccessStatus&) = default;
    };

    using ListDirectory = std::function<std::expected<void, SystemError>(const std::string&)>;
    // Starts `program` with no arguments in `folder` with `environment`.
    using Launch = std::function<std::expected<void, SystemError>(
        const std::string& program, const std::string& folder, const Environment& environment)>;

    static constexpr std::string_view kProtectedFolders[] = {"Documents", "Desktop", "Downloads"};
    static constexpr std::string_view kOtherFolderName = "workspace";
    static constexpr std::string_view kTerminalVariable = "VAVEVIV_TERMINAL";
    // Tried in this order on PATH when the variable names nothing usable.
    static constexpr std::string_view kTerminalPrograms[] = {
        "x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"};
    static constexpr std::string_view kNoTerminal =
        "No terminal program was found. Set VAVEVIV_TERMINAL to one.";
    static constexpr std::string_view kNotLocalFolder = "Workspace path is not a local folder.";
    static constexpr std::string_view kAlertTitle = "Terminal access was blocked";

    // The path with symbolic links resolved as far as it exists and "." and ".." removed.
    static std::string normalisedPath(const std::string& path);
    // "Documents", "Desktop" or "Downloads" when `folder` is that folder of `home` or lies in it.
    static std::optional<std::string> protectedFolderName(const std::string& folder,
                                                          const std::string& home);
    // Lists the folder's entries and reports only whether that failed.
    static std::expected<void, SystemError> listDirectory(const std::string& path);
    // Only a refusal by the system counts as denied; a missing folder is left to others.
    static FolderAccessStatus checkFolderAccess(const std::string& folder, const std::string& home,
                                                const ListDirectory& list = listDirectory);

    static std::string deniedMessage(const std::string& folderName);
    static std::string restoredMessage(const std::string& folderName);
    static std::string terminalFailureMessage(const std::string& folder, const SystemError& error,
                                              const std::string& home);

    // The terminal to start: VAVEVIV_TERMINAL, trimmed, as an absolute path of an executable file
    // or a program name found on PATH; otherwise the first of kTerminalPrograms on PATH. PATH
    // entries that are empty or relative are skipped, so the current folder is never searched.
    static std::expected<std::string, std::string> terminalProgram(const Environment& environment);
    // The absolute path of the executable `name` on the environment's PATH.
    static std::optional<std::string> findOnPath(const std::string& name,
                                                 const Environment& environment);

    // Starts `program` detached: its own session, standard streams on /dev/null, no arguments,
    // `folder` as its working directory; a thread of its own reaps it when it ends.
    static std::expected<void, SystemError> launchDetached(const std::string& program,
                                                           const std::string& folder,
                                                           const Environment& environment);
    // Resolves `folder` (links followed), chooses the terminal and starts it there.
    static std::expected<void, SystemError> openInTerminal(const std::string& folder,
                                                           const Environment& environment,
                                                           const Launch& launch = launchDetached);
};

} // namespace vaveviv::core
