// Advisories that explain common macOS failures of a shell command to the model: the
// sandbox hiding Keychain identities, bundles killed before LaunchServices tracks them,
// SIGKILL after a code-signing change, unsigned dylibs in a bundle's resources, and the
// privacy controls of Documents, Desktop and Downloads.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <system_error>

#include "infrastructure/shell/shell_runner.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/shell_lexer.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::shell_runner {

namespace {

using plumbing::ascii_lower;

namespace utf8 = plumbing::utf8;

// The five fixed texts are copied whole into the result; only the bundle signing diagnostic is put
// together at run time, from what the folder holds.
constexpr std::string_view kKeychainText =
    "[macOS Seatbelt Keychain Advisory] Seatbelt workspace-write mode denies reads to ~/Library/Keychains, so "
    "`security find-identity` reports 0 identities even when Developer ID certificates are installed on this Mac. "
    "Switch posture to Full Access (/mode full-access) to read Keychain signing identities.";

constexpr std::string_view kLaunchServicesText =
    "[macOS LaunchServices Advisory] The `.app` bundle terminated immediately on launch before LaunchServices could "
    "track its PID (often AMFI 'Code Signature Invalid' on a modified nested `.dylib` or missing `@rpath` library). "
    "Verify every nested binary and dylib with `codesign -vvv` and inspect "
    "`~/Library/Logs/DiagnosticReports/*.ips`.";

constexpr std::string_view kSigkillText =
    "[macOS SIGKILL Advisory] Command exited with 137 (SIGKILL). On Apple Silicon, launching a newly built .app or "
    "binary commonly hits AMFI 'Code Signature Invalid' when a nested .dylib (e.g. under Contents/Resources/ or "
    "Contents/Frameworks/) was modified by install_name_tool and not explicitly re-signed before signing the "
    "bundle\u2014rather than a Seatbelt sandbox kill. Verify every nested binary/dylib with `codesign -vvv <path>`.";

constexpr std::string_view kTerminalHandoffText =
    "[macOS Terminal Handoff Advisory] `open <binary>` inside Documents/Desktop/Downloads delegates raw Unix "
    "executables to Terminal.app, which macOS TCC frequently blocks ('Terminal is not allowed in Documents'). Run "
    "the binary via Run Project (\u2318R), execute it directly, or package a properly signed `.app` bundle (signing "
    "all nested `.dylib`s before signing the bundle).";

constexpr std::string_view kPrivacyText =
    "[macOS TCC Files & Folders Advisory] Access inside Documents/Desktop/Downloads was denied by macOS privacy "
    "controls. Grant Files & Folders permission to VAVEVIV-VEZE (and Terminal, if launching external shells) in "
    "System Settings -> Privacy & Security -> Files and Folders, and avoid launching raw executables via `open "
    "./binary` (which delegates to Terminal.app).";

// Case-sensitive substring search. The callers pass text already lowered with ascii_lower, so
// every needle has to be written in lower case or it can never match.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return text.ends_with(s); });
}

// The command's words as the shell reads them, Unicode white space separating them too;
// operators and empty words left out.
std::vector<std::string> command_tokens(std::string_view command) {
    // Splitting on Unicode blanks as well means a no-break space pasted into a command still
    // separates two words.
    auto words = plumbing::shell_lexer::words(command, plumbing::shell_lexer::Blanks::UnicodeWhiteSpace);
    // An empty word would otherwise be taken for an operand: in `open "" ./tool` the target would
    // be the empty text and ./tool would never be looked at.
    std::erase_if(words, [](const std::string& word) { return word.empty(); });
    return words;
}

// Resolves a path from the command against the folder the command ran in, not against the engine's
// own current folder.
std::filesystem::path beside(const std::filesystem::path& folder, std::string_view text) {
    if (text.starts_with('/')) return std::filesystem::path(text);
    return folder / std::filesystem::path(text);
}

// Looks for the first word that names a bundle with dylibs directly in Contents/Resources and
// builds the advice from the names found there. Words without such a bundle are passed over, so at
// most one bundle is reported; nullopt means none qualified.
std::optional<std::string> bundle_signing_diagnostic(const std::vector<std::string>& tokens,
                                                     const std::filesystem::path& folder) {
    for (const std::string_view token : tokens) {
        auto app = token.find(".app");
        if (app == std::string_view::npos) continue;
        // Cuts the word just after ".app", so a path into the bundle leads back to the bundle: in
        // "dist/My.app/Contents/MacOS/My" the match is at 7 and the first 11 characters,
        // "dist/My.app", remain. The view points into tokens, which outlives it.
        const std::string_view app_text = token.substr(0, app + 4);
        std::error_code ec;
        std::filesystem::directory_iterator it(beside(folder, app_text) / "Contents" / "Resources", ec);
        // A bundle that does not exist, has no Resources folder or cannot be read is no error
        // here; the next word gets its turn.
        if (ec) continue;
        std::vector<std::string> dylibs;
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string name = it->path().filename().string();
            // Names that are not valid UTF-8 are left out because the text ends up in a JSON
            // object, and nlohmann::json by default throws when it serializes such a string.
            if (utf8::is_valid(name) && name.ends_with(".dylib")) dylibs.push_back(std::move(name));
        }
        if (dylibs.empty()) continue;
        // Directory order is unspecified. Sorting keeps the list the same from run to run and
        // fixes which dylib the sample codesign command names, since that uses the first one only.
        std::sort(dylibs.begin(), dylibs.end());
        std::string joined;
        for (const auto& name : dylibs) {
            if (!joined.empty()) joined += ", ";
            joined += name;
        }
        std::string text = "[macOS Bundle Signing Diagnostic] Found dylib(s) in ";
        text.append(app_text).append("/Contents/Resources/ (").append(joined);
        text.append("). macOS `codesign --deep` does NOT re-sign dylibs in Contents/Resources/ after "
                    "install_name_tool. Explicitly run `codesign --force --sign - \"");
        text.append(app_text).append("/Contents/Resources/").append(dylibs.front());
        text.append("\"` (or move dylibs to Contents/Frameworks/) before signing the outer .app bundle, and verify "
                    "each dylib with `codesign -vvv`.");
        return text;
    }
    return std::nullopt;
}

// Decides whether `open` on this target would start a raw executable. URLs, bundles, common
// document types and folders are ruled out by spelling alone, before the disk is asked; the
// lowered copy makes "Report.PDF" count as a document, while the original spelling is kept for
// stat.
bool is_terminal_handoff_target(std::string_view target, const std::filesystem::path& folder) {
    const std::string lower = ascii_lower(target);
    if (lower.find("://") != std::string::npos ||
        ends_with_any(lower, {".app", ".html", ".htm", ".pdf", ".png", ".jpg", ".svg", ".md", ".txt", ".json"}) ||
        lower == "." || lower == ".." || lower.ends_with('/')) {
        return false;
    }
    struct stat st {};
    if (::stat(beside(folder, target).c_str(), &st) == 0) {
        // Folders normally carry execute bits too, so they must be excluded before the bits mean
        // "can be run". One bit for owner, group or others is enough.
        return !S_ISDIR(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    }
    // With nothing to inspect, for example because the command removed the file again, only the
    // spelling is left: "./tool" counts as an executable, a plain "tool" does not.
    return target.starts_with("./");
}

bool hands_raw_executable_to_terminal(const std::vector<std::string>& tokens, const std::filesystem::path& folder) {
    // Writing the bound as t + 1 avoids the unsigned wrap of size() - 1 on an empty list, and
    // skips a final `open` that has no operand.
    for (std::size_t t = 0; t + 1 < tokens.size(); ++t) {
        const std::string_view token = tokens[t];
        auto slash = token.rfind('/');
        // Compares the last path component, so "/usr/bin/open" is recognised like "open".
        if ((slash == std::string_view::npos ? token : token.substr(slash + 1)) != "open") continue;
        std::optional<std::string_view> target;
        bool application_named = false;
        for (std::size_t j = t + 1; j < tokens.size();) {
            if (tokens[j] == "-a" || tokens[j] == "-b") {
                application_named = true;
                // Steps over the option and its value, so that in `open -a Preview x.bin` the word
                // Preview is not mistaken for the target. If the value is missing, j passes the
                // end and the loop stops without a target.
                j += 2;
            } else if (tokens[j].starts_with('-')) {
                ++j;
            } else {
                target = tokens[j];
                break;
            }
        }
        // A named application receives the file instead of Terminal, so this `open` is harmless
        // here. The search goes on, because a command can hold several: in `open -a Preview x &&
        // open ./tool` the second one still counts.
        if (!target || application_named) continue;
        if (is_terminal_handoff_target(*target, folder)) return true;
    }
    return false;
}

} // namespace

// Checks run independently and append in a fixed order, so one command can collect several
// advisories. Matching is done on lowered copies; the original command is kept for the words,
// whose paths are looked up on disk.
std::vector<std::string> collect_macos_runtime_advisories(std::string_view command,
                                                          const std::filesystem::path& working_folder, bool sandboxed,
                                                          std::int32_t exit_code, std::optional<std::int32_t> signal,
                                                          std::string_view stdout_text, std::string_view stderr_text) {
    std::vector<std::string> advisories;
    const std::string lower_command = ascii_lower(command);
    std::string lower_output = ascii_lower(stdout_text);
    // The line break keeps a needle from matching across the end of standard output and the start
    // of standard error.
    lower_output.push_back('\n');
    lower_output += ascii_lower(stderr_text);
    const std::string lower_folder = ascii_lower(utf8::decode_lossy(working_folder.string()));

    if (sandboxed && contains_any(lower_command, {"find-identity", "codesign"}) &&
        contains_any(lower_output, {"0 valid identities found", "keychain", "cssmerr", "no identity found"})) {
        advisories.emplace_back(kKeychainText);
    }
    bool launch_failure = false;
    if (contains_any(lower_output, {"unable to block on application", "lsopenurlswithrole() failed"})) {
        advisories.emplace_back(kLaunchServicesText);
        launch_failure = true;
    }
    // A shell reports a child killed by signal 9 as 128 + 9 = 137, while a shell that is itself
    // killed shows up in signal. An empty signal never equals 9, so a timeout (-1, no signal) does
    // not match.
    if (exit_code == 137 || signal == 9) {
        advisories.emplace_back(kSigkillText);
        launch_failure = true;
    }
    std::vector<std::string> tokens;
    // The bundle folder is read only after a sign of a failed launch; other commands cost no disk
    // access here.
    if (launch_failure) {
        tokens = command_tokens(command);
        if (auto diagnostic = bundle_signing_diagnostic(tokens, working_folder)) advisories.push_back(std::move(*diagnostic));
    }

    auto names_protected_folder = [](std::string_view text) {
        return contains_any(text, {"/documents", "/desktop", "/downloads"});
    };
    // The two remaining advisories concern only the protected folders, so the rest ends here with
    // what has been gathered so far. Either the working folder or a path in the command is enough,
    // as in `open ~/Desktop/tool` run from elsewhere.
    if (!names_protected_folder(lower_folder) && !names_protected_folder(lower_command)) return advisories;

    // The words are split at this point only if the launch failure branch has not already done it.
    if (tokens.empty()) tokens = command_tokens(command);
    if (hands_raw_executable_to_terminal(tokens, working_folder)) advisories.emplace_back(kTerminalHandoffText);
    if (contains_any(lower_output, {"operation not permitted", "not allowed", "not authorized", "permission denied"})) {
        advisories.emplace_back(kPrivacyText);
    }
    return advisories;
}

} // namespace dz::infrastructure::shell_runner
