// ctest-labels: s04
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/turn_constitution.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::core::read_workspace_constitution_file;
using dz::testing::TempDir;
namespace fs = std::filesystem;

TEST(ConstitutionFile, NoCandidateMeansNoConstitution) {
    TempDir ws;
    EXPECT_FALSE(read_workspace_constitution_file(ws.path()));
}

TEST(ConstitutionFile, TheFirstExistingCandidateWins) {
    TempDir ws;
    ws.write(".zevovadi/constitution.json", R"({"version":1,"rules":[]})");
    auto only_second = read_workspace_constitution_file(ws.path());
    ASSERT_TRUE(only_second);
    EXPECT_EQ(only_second->path, ws / ".zevovadi/constitution.json");
    ASSERT_TRUE(only_second->text);
    EXPECT_EQ(*only_second->text, R"({"version":1,"rules":[]})");

    ws.write(".vaveviv/constitution.json", "not json");
    auto both = read_workspace_constitution_file(ws.path());
    ASSERT_TRUE(both);
    EXPECT_EQ(both->path, ws / ".vaveviv/constitution.json");
    EXPECT_EQ(both->text.value_or(""), "not json") << "malformed text is the parser's to refuse";
}

TEST(ConstitutionFile, UnreadableFirstCandidateIsNotReplacedByTheSecond) {
    struct Case {
        const char* name;
        void (*plant)(const TempDir&);
        std::string error;
    };
    const Case cases[] = {
        {"a directory",
         [](const TempDir& ws) { fs::create_directories(ws / ".vaveviv/constitution.json"); },
         "Is a directory (os error 21)"},
        {"invalid UTF-8",
         [](const TempDir& ws) { ws.write(".vaveviv/constitution.json", "{\"a\":\"\xff\"}"); },
         "stream did not contain valid UTF-8"},
        {"a FIFO",
         [](const TempDir& ws) {
             fs::create_directories(ws / ".vaveviv");
             ASSERT_EQ(::mkfifo((ws / ".vaveviv/constitution.json").c_str(), 0600), 0);
         },
         "not a regular file"},
        {"too large",
         [](const TempDir& ws) {
             ws.write(".vaveviv/constitution.json",
                      std::string(dz::core::kMaxConstitutionBytes + 1, ' '));
         },
         "file is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        TempDir ws;
        ws.write(".zevovadi/constitution.json", R"({"version":1})");
        c.plant(ws);
        auto found = read_workspace_constitution_file(ws.path());
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->path, ws / ".vaveviv/constitution.json") << c.name;
        ASSERT_FALSE(found->text) << c.name;
        EXPECT_EQ(found->text.error().message, c.error) << c.name;
    }
}

TEST(ConstitutionFile, DanglingLinkCountsAsAbsent) {
    TempDir ws;
    fs::create_directories(ws / ".vaveviv");
    fs::create_symlink(ws / "missing.json", ws / ".vaveviv/constitution.json");
    ws.write(".zevovadi/constitution.json", "{}");
    auto found = read_workspace_constitution_file(ws.path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, ws / ".zevovadi/constitution.json");
}

TEST(WorkspaceConstitution, LoadsParsesOrFailsClosed) {
    using dz::core::load_workspace_constitution;
    TempDir none;
    EXPECT_FALSE(load_workspace_constitution(none.path())) << "writes follow the posture alone";

    TempDir valid;
    valid.write(".zevovadi/constitution.json",
                R"({"version":1,"rules":[{"id":"keep-src","paths":["src/**"],"action":"deny"}]})");
    auto parsed = load_workspace_constitution(valid.path());
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->fail_closed_reason);
    ASSERT_EQ(parsed->rules.size(), 1u);
    EXPECT_EQ(parsed->rules[0].id, "keep-src");

    TempDir directory;
    directory.write(".zevovadi/constitution.json", R"({"version":1})");
    fs::create_directories(directory / ".vaveviv/constitution.json");
    auto unreadable = load_workspace_constitution(directory.path());
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->version, 0u);
    EXPECT_TRUE(unreadable->rules.empty());
    EXPECT_EQ(unreadable->fail_closed_reason,
              "Failed reading constitution (Is a directory (os error 21)); fail-closed");

    TempDir malformed;
    malformed.write(".vaveviv/constitution.json", "{rules: [");
    auto refused = load_workspace_constitution(malformed.path());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->fail_closed_reason,
              "Malformed constitution JSON (fail-closed: all writes require human approval)");
}

} // namespace
