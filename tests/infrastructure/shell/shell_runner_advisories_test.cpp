// ctest-labels: s08
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/shell/shell_runner.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace sr = dz::infrastructure::shell_runner;
namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

const std::string kKeychain =
    "[macOS Seatbelt Keychain Advisory] Seatbelt workspace-write mode denies reads to ~/Library/Keychains, so "
    "`security find-identity` reports 0 identities even when Developer ID certificates are installed on this Mac. "
    "Switch posture to Full Access (/mode full-access) to read Keychain signing identities.";
const std::string kLaunchServices =
    "[macOS LaunchServices Advisory] The `.app` bundle terminated immediately on launch before LaunchServices could "
    "track its PID (often AMFI 'Code Signature Invalid' on a modified nested `.dylib` or missing `@rpath` library). "
    "Verify every nested binary and dylib with `codesign -vvv` and inspect `~/Library/Logs/DiagnosticReports/*.ips`.";
const std::string kSigkill =
    "[macOS SIGKILL Advisory] Command exited with 137 (SIGKILL). On Apple Silicon, launching a newly built .app or "
    "binary commonly hits AMFI 'Code Signature Invalid' when a nested .dylib (e.g. under Contents/Resources/ or "
    "Contents/Frameworks/) was modified by install_name_tool and not explicitly re-signed before signing the "
    "bundle\u2014rather than a Seatbelt sandbox kill. Verify every nested binary/dylib with `codesign -vvv <path>`.";
const std::string kHandoff =
    "[macOS Terminal Handoff Advisory] `open <binary>` inside Documents/Desktop/Downloads delegates raw Unix "
    "executables to Terminal.app, which macOS TCC frequently blocks ('Terminal is not allowed in Documents'). Run the "
    "binary via Run Project (\u2318R), execute it directly, or package a properly signed `.app` bundle (signing all "
    "nested `.dylib`s before signing the bundle).";
const std::string kPrivacy =
    "[macOS TCC Files & Folders Advisory] Access inside Documents/Desktop/Downloads was denied by macOS privacy "
    "controls. Grant Files & Folders permission to VAVEVIV-VEZE (and Terminal, if launching external shells) in "
    "System Settings -> Privacy & Security -> Files and Folders, and avoid launching raw executables via `open "
    "./binary` (which delegates to Terminal.app).";

std::string bundle_text(const std::string& app, const std::string& names, const std::string& first) {
    return "[macOS Bundle Signing Diagnostic] Found dylib(s) in " + app + "/Contents/Resources/ (" + names +
           "). macOS `codesign --deep` does NOT re-sign dylibs in Contents/Resources/ after install_name_tool. "
           "Explicitly run `codesign --force --sign - \"" +
           app + "/Contents/Resources/" + first +
           "\"` (or move dylibs to Contents/Frameworks/) before signing the outer .app bundle, and verify each dylib "
           "with `codesign -vvv`.";
}

class MacosAdvisories : public ::testing::Test {
protected:
    void SetUp() override {
        documents = tmp / "Documents";
        plain = tmp / "work";
        fs::create_directories(documents);
        fs::create_directories(plain);
    }

    void make_bundle(const fs::path& folder, const Texts& names) {
        fs::create_directories(folder / "build/My.app/Contents/Resources");
        for (const auto& name : names) tmp.write(fs::relative(folder, tmp.path()) / "build/My.app/Contents/Resources" / name, "");
    }

    void make_executable(const std::string& rel) {
        tmp.write(rel, "#!/bin/sh\n");
        fs::permissions(tmp / rel, fs::perms::owner_exec, fs::perm_options::add);
    }

    Texts collect(std::string_view command, const fs::path& folder, bool sandboxed = false, int exit_code = 0,
                  std::optional<int> signal = std::nullopt, std::string_view out = "", std::string_view err = "") {
        return sr::collect_macos_runtime_advisories(command, folder, sandboxed, exit_code, signal, out, err);
    }

    dz::testing::TempDir tmp;
    fs::path documents;
    fs::path plain;
};

TEST_F(MacosAdvisories, KeychainOnlyWhenSandboxed) {
    EXPECT_EQ(collect("security find-identity -v -p codesigning", plain, true, 0, {}, "  0 valid identities found\n"),
              Texts{kKeychain});
    EXPECT_EQ(collect("security find-identity -v -p codesigning", plain, false, 0, {}, "  0 valid identities found\n"),
              Texts{});
    EXPECT_EQ(collect("CODESIGN -s x a.out", plain, true, 1, {}, "", "error: CSSMERR_TP_NOT_TRUSTED"), Texts{kKeychain});
    EXPECT_EQ(collect("ls", plain, true, 0, {}, "keychain"), Texts{});
}

TEST_F(MacosAdvisories, SigkillWithBundleDiagnostic) {
    make_bundle(plain, {"libz.dylib", "libB.dylib", "notes.txt", "UPPER.DYLIB"});
    auto texts = collect("./build/My.app/Contents/MacOS/My --flag", plain, false, 137);
    EXPECT_EQ(texts, (Texts{kSigkill, bundle_text("./build/My.app", "libB.dylib, libz.dylib", "libB.dylib")}));

    // The signal alone counts as well.
    texts = collect("'./build/My.app'", plain, false, 1, 9);
    EXPECT_EQ(texts, (Texts{kSigkill, bundle_text("./build/My.app", "libB.dylib, libz.dylib", "libB.dylib")}));
}

TEST_F(MacosAdvisories, LaunchServicesFailureWithAbsoluteBundle) {
    make_bundle(plain, {"a.dylib"});
    const std::string app = (plain / "build/My.app").string();
    auto texts = collect("open " + app, plain, false, 1, {}, "", "LSOpenURLsWithRole() failed with error -10810");
    EXPECT_EQ(texts, (Texts{kLaunchServices, bundle_text(app, "a.dylib", "a.dylib")}));
}

TEST_F(MacosAdvisories, NoBundleDiagnosticWithoutALaunchFailure) {
    make_bundle(plain, {"a.dylib"});
    EXPECT_EQ(collect("./build/My.app/Contents/MacOS/My", plain, false, 1), Texts{});
}

TEST_F(MacosAdvisories, NoBundleDiagnosticForUpperCaseSuffixOrMissingResources) {
    make_bundle(plain, {"ONLY.DYLIB"});
    EXPECT_EQ(collect("./build/My.app/x", plain, false, 137), Texts{kSigkill});
    EXPECT_EQ(collect("./nowhere/Other.app/x", plain, false, 137), Texts{kSigkill});
}

TEST_F(MacosAdvisories, TerminalHandoffInProtectedFolders) {
    make_executable("Documents/tool");
    tmp.write("Documents/data.bin", "");
    struct Row {
        std::string command;
        bool handoff;
    };
    const Row rows[] = {
        {"open ./tool", true},
        {"/usr/bin/open -n ./tool", true},
        {"open ./missing", true},
        {"open missing", false},
        {"open -a Preview ./tool", false},
        {"open -b com.x ./tool", false},
        {"open ./index.html", false},
        {"open https://example.com/x", false},
        {"open .", false},
        {"open ./dir/", false},
        {"open ./data.bin", false},
        {"open", false},
        {"reopen ./tool", false},
        {"open -a X; open ./tool", true},
        // The words are the shell's: however the name is quoted, it is `open`.
        {"o'pen' ./tool", true},
        {"\"open\" ./tool", true},
        {"\\open ./tool", true},
        {"o\"\"pen ./t'o'ol", true},
        {"open './dir/'", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(collect(row.command, documents), row.handoff ? Texts{kHandoff} : Texts{}) << row.command;
    }
    // The same command outside the protected folders gives nothing.
    EXPECT_EQ(collect("open ./missing", plain), Texts{});
}

TEST_F(MacosAdvisories, PrivacyDenialOnlyWhereProtectedFoldersAreNamed) {
    EXPECT_EQ(collect("ls", documents, false, 1, {}, "", "ls: Operation NOT Permitted"), Texts{kPrivacy});
    EXPECT_EQ(collect("ls ~/Desktop", plain, false, 1, {}, "Permission denied"), Texts{kPrivacy});
    EXPECT_EQ(collect("ls", plain, false, 1, {}, "", "operation not permitted"), Texts{});
}

TEST_F(MacosAdvisories, TextsComeInRuleOrder) {
    auto texts = collect("./x", documents, false, 137, {}, "", "permission denied");
    EXPECT_EQ(texts, (Texts{kSigkill, kPrivacy}));
}

} // namespace
