// ctest-labels: s20
// Folder access and the terminal hand-off: which errors are refusals, the protected folder a
// refusal names, the terminal program chosen from the environment, and a real detached start in
// a folder whose name looks like a command.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/workspace/WorkspaceTerminalLauncher.hpp"

namespace {

using namespace vaveviv::core;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;
using Launcher = WorkspaceTerminalLauncher;
namespace fs = std::filesystem;

// Builds one link of an error chain. Leaving out the last argument gives a null underlying error,
// which ends the chain.
SystemError error(std::string_view domain, std::int64_t code, std::string description = {},
                  std::shared_ptr<const SystemError> underlying = nullptr) {
    return {std::string(domain), code, std::move(description), std::move(underlying)};
}

// Moves an error into shared storage so that another error can hold it as its cause. Nested calls
// build deeper chains: outer, middle, then EACCES.
std::shared_ptr<const SystemError> wrap(SystemError inner) {
    return std::make_shared<const SystemError>(std::move(inner));
}

TEST(WorkspaceTerminalLauncher, TellsRefusalsFromOtherFailures) {
    struct Case {
        const char* name;
        SystemError error;
        bool refusal;
    };
    // A code counts only in its own domain: 13 is EACCES on Linux, but under the application
    // domain it means nothing and the description decides. The exception is -1743, which is a
    // refusal in any domain. Descriptions are matched without regard to case, and both codes and
    // words are looked for down the chain of underlying errors, so a harmless outer message does
    // not hide a refusal below it.
    const Case cases[] = {
        {"EACCES", SystemError::posix(EACCES), true},
        {"EPERM", SystemError::posix(EPERM), true},
        {"ENOENT", SystemError::posix(ENOENT), false},
        {"no permission to read", error(kCocoaErrorDomain, 257), true},
        {"no permission to write", error(kCocoaErrorDomain, 513), true},
        {"13 in another domain", error(kApplicationErrorDomain, 13, "Something else."), false},
        {"automation refusal in any domain", error("events", -1743), true},
        {"description words", error(kApplicationErrorDomain, 0, "Operation Not Permitted here"),
         true},
        {"not allowed", error(kApplicationErrorDomain, 0, "That is not allowed."), true},
        {"not authorized", error(kApplicationErrorDomain, 0, "Not Authorized."), true},
        {"permission", error(kApplicationErrorDomain, 0, "Missing permission."), true},
        {"other words", error(kApplicationErrorDomain, 0, "The disk is full."), false},
        {"EACCES two levels deep",
         error("outer", 1, "Could not open.",
               wrap(error("middle", 2, "Failed.", wrap(SystemError::posix(EACCES))))),
         true},
        {"ENOENT two levels deep",
         error("outer", 1, "Could not open.",
               wrap(error("middle", 2, "Failed.",
                          wrap(error(kPosixErrorDomain, ENOENT, "No such file."))))),
         false},
        {"words of an underlying error",
         error("outer", 1, "Could not open.", wrap(error("inner", 5, "permission refused"))),
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(isPermissionError(c.error), c.refusal) << c.name;
}

TEST(WorkspaceTerminalLauncher, NamesTheProtectedFolderARefusalConcerns) {
    TempFolder temp;
    const auto home = temp / "home";
    // "Documentsx" shares its first letters with a protected folder but is a different one, so a
    // plain prefix comparison would get it wrong.
    for (const char* folder : {"Documents/app", "Desktop", "Downloads", "Documentsx"})
        fs::create_directories(home + "/" + folder);
    // The first argument is the target and the second the new link, which lies outside the home
    // folder and leads to Desktop inside it.
    fs::create_directory_symlink(home + "/Desktop", temp / "link");
    struct Case {
        std::string folder;
        std::string home;
        std::optional<std::string> name;
    };
    // A folder inside a protected one is reported under the protected name, so "Documents/app"
    // gives "Documents". A trailing slash on either path changes nothing, and the link counts as
    // the folder it leads to. Folders elsewhere give no name.
    const Case cases[] = {
        {home + "/Documents", home, "Documents"},
        {home + "/Documents/app", home, "Documents"},
        {home + "/Documents/app", home + "/", "Documents"},
        {home + "/Documentsx", home, std::nullopt},
        {home + "/Downloads/", home, "Downloads"},
        {temp / "link", home, "Desktop"},
        {temp.path(), home, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Launcher::protectedFolderName(c.folder, c.home), c.name) << c.folder;

    // Only a refusal is reported; other failures leave the folder to the rest of the window.
    const auto refusing = [](const std::string&) -> std::expected<void, SystemError> {
        return std::unexpected(SystemError::posix(EACCES));
    };
    const auto missing = [](const std::string&) -> std::expected<void, SystemError> {
        return std::unexpected(SystemError::posix(ENOENT));
    };
    // The status names the protected folder, not the subfolder that was opened, because that is
    // where the permission has to be changed.
    EXPECT_EQ(Launcher::checkFolderAccess(home + "/Documents/app", home, refusing),
              (Launcher::FolderAccessStatus{false, "Documents",
                                            "The system denied access to your Documents folder. "
                                            "Check its permissions for VAVEVIV-VEZE (and for your "
                                            "terminal, if opening an external shell)."}));
    // The same refusal outside the protected folders falls back to the general name "workspace".
    EXPECT_EQ(Launcher::checkFolderAccess(temp.path(), home, refusing).folderName, "workspace");
    EXPECT_TRUE(Launcher::checkFolderAccess(temp.path(), home, missing).accessible);
    // Without a third argument the built-in check runs against the real file system. A folder that
    // does not exist still counts as accessible, since that failure is not a refusal.
    EXPECT_TRUE(Launcher::checkFolderAccess(home, home).accessible);
    EXPECT_TRUE(Launcher::checkFolderAccess(temp / "nowhere", home).accessible);

    // The folder name and the advice about permissions appear only for a protected folder. The
    // same error for the temporary folder gives just the system's own text.
    EXPECT_EQ(Launcher::terminalFailureMessage(home + "/Desktop", SystemError::posix(EACCES), home),
              "Could not open Terminal in Desktop: Permission denied Check the folder's "
              "permissions for VAVEVIV-VEZE and your terminal.");
    EXPECT_EQ(Launcher::terminalFailureMessage(temp.path(), SystemError::posix(EACCES), home),
              "Could not open Terminal: Permission denied");
}

// Runs the test in `folder` and goes back afterwards.
struct InFolder {
    // The initializer runs before the constructor body, so this holds the folder from before the
    // change.
    fs::path previous = fs::current_path();
    explicit InFolder(const std::string& folder) { fs::current_path(folder); }
    // The current folder belongs to the whole process, so later tests would inherit it if it were
    // not put back; the destructor does so even when an ASSERT leaves the test early.
    ~InFolder() { fs::current_path(previous); }
};

TEST(WorkspaceTerminalLauncher, ChoosesTheTerminalFromTheEnvironment) {
    TempFolder temp;
    const auto a = temp / "a";
    const auto b = temp / "b";
    const auto c = temp / "c";
    // Folder a has xterm, b has x-terminal-emulator and konsole, and c has konsole and xterm. The
    // last two files are decoys, reachable only through an empty, "." or "rel" entry in PATH.
    for (const auto& path : {a + "/myterm", a + "/xterm", b + "/x-terminal-emulator",
                             b + "/konsole", c + "/xterm", c + "/konsole",
                             temp / "x-terminal-emulator",
                             temp / "rel/x-terminal-emulator"})
        writeFile(path, "#!/bin/sh\n", true);
    // Exists but is not executable, so naming it in the variable must not select it.
    writeFile(a + "/plain", "not a program\n", false);
    // Makes the relative entries in the cases point at the decoys. Declared after temp, it is
    // destroyed first, so the process leaves the folder before temp goes away.
    const InFolder inTemp(temp.path());

    struct Case {
        const char* name;
        std::optional<std::string> variable;
        std::string path;
        std::expected<std::string, std::string> chosen;
    };
    const auto none = std::unexpected(std::string(Launcher::kNoTerminal));
    // An unusable value in the variable never ends the search; it falls back to the usual names on
    // PATH. The order of names beats the order of folders: with PATH "a:b", a/xterm comes first on
    // the path, yet b/x-terminal-emulator is chosen. "a/myterm" does exist below the current
    // folder and is still passed over, because a value with a slash has to be absolute.
    const Case cases[] = {
        {"absolute path", a + "/myterm", b, a + "/myterm"},
        {"name on PATH, trimmed", " \t myterm\n", b + ":" + a, a + "/myterm"},
        {"not executable falls back", a + "/plain", b, b + "/x-terminal-emulator"},
        {"missing path falls back", temp / "gone", a, a + "/xterm"},
        {"relative path falls back", "a/myterm", a, a + "/xterm"},
        {"unknown name falls back", "nosuchterm", a, a + "/xterm"},
        {"spaces only fall back", "   ", a + ":" + b, b + "/x-terminal-emulator"},
        {"first of the usual order", std::nullopt, a + ":" + b, b + "/x-terminal-emulator"},
        {"konsole before xterm", std::nullopt, c, c + "/konsole"},
        // The current folder and relative entries are never searched.
        {"empty and relative entries skipped", std::nullopt, ":.:rel::" + a, a + "/xterm"},
        {"none at all", std::nullopt, ":rel:" + temp / "empty", none},
        {"no PATH", std::nullopt, "", none},
    };
    for (const auto& row : cases) {
        Environment environment;
        // An empty path or a missing variable is left out of the environment altogether, so those
        // rows test an unset variable and not one set to an empty string.
        if (!row.path.empty()) environment["PATH"] = row.path;
        if (row.variable) environment["VAVEVIV_TERMINAL"] = *row.variable;
        EXPECT_EQ(Launcher::terminalProgram(environment), row.chosen) << row.name;
    }
}

TEST(WorkspaceTerminalLauncher, OpensTheResolvedFolderOnly) {
    TempFolder temp;
    fs::create_directories(temp / "real/inner");
    fs::create_directory_symlink(temp / "real", temp / "link");
    writeFile(temp / "bin/xterm", "#!/bin/sh\n", true);
    writeFile(temp / "file", "x");
    const Environment environment{{"PATH", temp / "bin"}};
    std::vector<std::pair<std::string, std::string>> started;
    // Records the request and reports success without starting a process, so the test can see
    // exactly what would have been launched.
    const auto record = [&](const std::string& program, const std::string& folder,
                            const Environment&) -> std::expected<void, SystemError> {
        started.emplace_back(program, folder);
        return {};
    };
    const auto canonical = fs::canonical(temp.path()).string();

    // The path goes through a link and back up with "..". The starter is expected to get the
    // canonical folder, "real", with neither of them left in it.
    ASSERT_TRUE(Launcher::openInTerminal(temp / "link/inner/..", environment, record));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::make_pair(canonical + "/bin/xterm", canonical + "/real"));

    // Reduces the result to one string, so a call that succeeds by mistake shows up as "opened" in
    // the failure message.
    const auto describe = [&](const std::string& folder, const Environment& env) {
        auto opened = Launcher::openInTerminal(folder, env, record);
        return opened ? std::string("opened") : opened.error().description;
    };
    // Four ways to fail, in turn: a relative path, a missing folder, a file instead of a folder,
    // and an empty environment in which no terminal can be found.
    EXPECT_EQ(describe("relative/folder", environment), "Workspace path is not a local folder.");
    EXPECT_EQ(describe(temp / "gone", environment), "No such file or directory");
    EXPECT_EQ(describe(temp / "file", environment), "Not a directory");
    EXPECT_EQ(describe(temp / "real", {}),
              "No terminal program was found. Set VAVEVIV_TERMINAL to one.");
    // The count still stands at the one successful call, so each failure was found before the
    // starter was reached.
    EXPECT_EQ(started.size(), 1u) << "nothing else was started";
}

// The log a fake terminal writes; empty until it has written both lines.
std::string waitForLog(const std::string& path) {
    // The terminal is detached and gives the test nothing to wait on, so the log is polled for up
    // to ten seconds. The steady clock keeps the limit true if the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        auto text = readFile(path);
        // The redirection creates the log before the script has written to it, so its existence
        // proves nothing. "end" is the script's last output and shows that the lines before it are
        // complete.
        if (text.ends_with("end\n")) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return readFile(path);
}

TEST(WorkspaceTerminalLauncher, StartsDetachedWithoutArgumentsInAFolderNamedLikeACommand) {
    TempFolder temp;
    const auto parent = temp / "parent";
    // The quote, the space and the command substitution are all legal in a folder name. If the
    // name were ever pasted into a shell command, it would break the quoting or create a file
    // called "pwned".
    const auto folder = parent + "/w'q $(touch pwned)";
    fs::create_directories(folder);
    const auto log = temp / "term.log";
    // Logs five lines: the physical working folder, the number of arguments, the process ID, the
    // session ID and "end". The session ID is the sixth field of /proc/<pid>/stat; cutting at
    // spaces finds it because the program name, the second field, contains none.
    writeFile(temp / "bin/fake-terminal",
              "#!/bin/sh\n"
              "{ pwd -P; echo \"$#\"; echo \"$$\"; cut -d' ' -f6 /proc/$$/stat; echo end; } > \"" +
                  log + "\"\n",
              true);
    // The absolute path in the variable selects the fake terminal even where a real one is
    // installed in /usr/bin.
    const Environment environment{{"PATH", "/usr/bin:/bin"},
                                  {"VAVEVIV_TERMINAL", temp / "bin/fake-terminal"}};
    // No starter is passed, so this call launches a real process.
    ASSERT_TRUE(Launcher::openInTerminal(folder, environment));

    const auto text = waitForLog(log);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Must hold before the lines are indexed below.
    ASSERT_EQ(lines.size(), 5u) << text;
    // Compared in canonical form because "pwd -P" resolves links, and the temporary folder may
    // itself lie behind one.
    EXPECT_EQ(lines[0], fs::canonical(folder).string());
    // The folder reaches the terminal as its working folder and not as an argument.
    EXPECT_EQ(lines[1], "0");
    // A process whose session ID equals its own process ID is the leader of that session.
    EXPECT_EQ(lines[3], lines[2]) << "the terminal leads a session of its own";
    // Covers the places where a stray "touch" could have run: the folder itself, its parent, the
    // temporary folder and the test's current folder.
    for (const auto& place : {folder, parent, temp.path(), fs::current_path().string()})
        EXPECT_FALSE(fs::exists(place + "/pwned")) << place;
}

} // namespace
