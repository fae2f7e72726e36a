// ctest-labels: s05 s14
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/profiles.hpp"
#include "infrastructure/ci_gate/daz_ci_gate.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::infrastructure::DazCiGateRunner;
using dz::testing::TempDir;

// Checks which files load_workspace_profiles accepts from a workspace. profiles_text builds a JSON
// array with one complete profile, so a test can vary just the id, the size or the kind of file
// found at .vaveviv/profiles.json. A refusal looks the same as a missing file, an empty list,
// which is why the refused links point at content that would otherwise load.
std::string profiles_text(const std::string& id) {
    nlohmann::json profile = {{"id", id},
                              {"name", "N"},
                              {"description", "D"},
                              {"methodology", "m"},
                              {"methodologyPath", "/m"},
                              {"styleDirectives", nlohmann::json::array()},
                              {"ciGate",
                               {{"enabled", false},
                                {"triggerOnDevTasks", false},
                                {"dazCliPath", ""},
                                {"theme", "strict"},
                                {"phase", "ci"},
                                {"failClosed", false}}}};
    return nlohmann::json::array({profile}).dump();
}

TEST(WorkspaceProfileLoader, ReadsAValidRegularFile) {
    TempDir ws;
    // Before the file is written the workspace has no profiles, and that is an empty list, not an
    // error.
    EXPECT_TRUE(DazCiGateRunner{}.load_workspace_profiles(ws.path()).empty());
    ws.write(".vaveviv/profiles.json", profiles_text("Docs"));
    const auto loaded = DazCiGateRunner{}.load_workspace_profiles(ws.path());
    ASSERT_EQ(loaded.size(), 1u);
    // The id was written as "Docs" and comes back in lower case.
    EXPECT_EQ(loaded[0].id, "docs");
}

TEST(WorkspaceProfileLoader, OversizedFileIsRefusedNotCut) {
    TempDir ws;
    std::string text = profiles_text("docs");
    // Spaces after the array are valid JSON, so the content stays the same and just the size
    // grows, up to exactly the limit, which is still accepted.
    text.resize(dz::domain::profiles::kMaxProfilesFileBytes, ' ');
    ws.write(".vaveviv/profiles.json", text);
    EXPECT_EQ(DazCiGateRunner{}.load_workspace_profiles(ws.path()).size(), 1u);
    // One byte more: were it cut at the limit it would still parse.
    ws.write(".vaveviv/profiles.json", text + " ");
    EXPECT_TRUE(DazCiGateRunner{}.load_workspace_profiles(ws.path()).empty());
}

TEST(WorkspaceProfileLoader, AnythingButAValidRegularFileGivesNoProfiles) {
    {
        TempDir ws;
        // The file itself is a regular one; what differs from the accepted case is the id, "ci".
        ws.write(".vaveviv/profiles.json", profiles_text("ci"));
        EXPECT_TRUE(DazCiGateRunner{}.load_workspace_profiles(ws.path()).empty());
    }
    {
        TempDir ws;
        ws.write("elsewhere.json", profiles_text("docs"));
        fs::create_directories(ws / ".vaveviv");
        // Here the last part of the path is the link.
        fs::create_symlink(ws / "elsewhere.json", ws / ".vaveviv/profiles.json");
        EXPECT_TRUE(DazCiGateRunner{}.load_workspace_profiles(ws.path()).empty());
    }
    {
        TempDir ws;
        ws.write("shared/profiles.json", profiles_text("docs"));
        // Here the folder is the link and the file in it is regular, so checking the last part of
        // the path alone would miss it.
        fs::create_directory_symlink(ws / "shared", ws / ".vaveviv");
        EXPECT_TRUE(DazCiGateRunner{}.load_workspace_profiles(ws.path()).empty());
    }
    {
        TempDir ws;
        fs::create_directories(ws / ".vaveviv/profiles.json");
        EXPECT_TRUE(DazCiGateRunner{}.load_workspace_profiles(ws.path()).empty());
    }
    {
        TempDir ws;
        ws.write(".vaveviv", "not a folder");
        EXPECT_TRUE(DazCiGateRunner{}.load_workspace_profiles(ws.path()).empty());
    }
    {
        // A pipe must not hang the loader.
        TempDir ws;
        fs::create_directories(ws / ".vaveviv");
        // Opening a pipe to read normally blocks until a writer appears, and none does here. The
        // assertion on mkfifo keeps a failed setup from passing as a refusal.
        ASSERT_EQ(::mkfifo((ws / ".vaveviv/profiles.json").c_str(), 0600), 0);
        EXPECT_TRUE(DazCiGateRunner{}.load_workspace_profiles(ws.path()).empty());
    }
    EXPECT_TRUE(DazCiGateRunner{}.load_workspace_profiles("/nonexistent/workspace/root").empty());
}

} // namespace
