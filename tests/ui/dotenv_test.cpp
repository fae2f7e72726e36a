// ctest-labels: s06
#include <sys/stat.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "ui/user_config.hpp"

namespace {

using dz::testing::TempDir;
using dz::ui::VavevivUserConfig;
using Map = std::map<std::string, std::string>;

Map read_lines(const std::string& text) {
    TempDir w;
    w.write(".env", text);
    return VavevivUserConfig::read_dotenv_map(w.path());
}

TEST(WorkspaceDotenv, LineGrammar) {
    struct Case {
        std::string text;
        Map expected;
    };
    const std::vector<Case> cases = {
        {"export KEY=1", {{"KEY", "1"}}},
        {"KEY=a # note", {{"KEY", "a"}}},
        {"KEY=a#b", {{"KEY", "a"}}},
        {"KEY=\"a # b\"", {{"KEY", "a # b"}}},
        {"KEY=\"a # b\" # note", {{"KEY", "a # b\" # note"}}},
        {"KEY='x'", {{"KEY", "x"}}},
        {"KEY=\"'x'\"", {{"KEY", "x"}}},
        {"KEY=\"a\\nb\"", {{"KEY", "a\\nb"}}},
        {"KEY=", {}},
        {"KEY=\"\"", {}},
        {"=value", {}},
        {"# KEY=1", {}},
        {"  # KEY=1", {}},
        {"no equals sign", {}},
        {"KEY=1\nKEY=2", {{"KEY", "2"}}},
        {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"  A  =  spaced value  ", {{"A", "spaced value"}}},
        {"export   A=1", {{"A", "1"}}},
        {"exportA=1", {{"exportA", "1"}}},
        {"A=b=c", {{"A", "b=c"}}},
        {"A=$HOME", {{"A", "$HOME"}}},
        {"\n\nA=1\n\n", {{"A", "1"}}},
        {"A=#", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_lines(c.text), c.expected) << c.text;
}

TEST(WorkspaceDotenv, UnreadableFilesGiveAnEmptyMap) {
    TempDir none;
    EXPECT_TRUE(VavevivUserConfig::read_dotenv_map(none.path()).empty());
    EXPECT_TRUE(VavevivUserConfig::read_dotenv_map(none / "missing-folder").empty());

    TempDir folder;
    std::filesystem::create_directory(folder / ".env");
    EXPECT_TRUE(VavevivUserConfig::read_dotenv_map(folder.path()).empty());

    EXPECT_TRUE(read_lines("A=\xff\xfe").empty());
    EXPECT_TRUE(read_lines("A=" + std::string(dz::ui::kMaxDotenvBytes, 'x')).empty());

    TempDir fifo;
    ASSERT_EQ(::mkfifo((fifo / ".env").c_str(), 0600), 0);
    EXPECT_TRUE(VavevivUserConfig::read_dotenv_map(fifo.path()).empty());
}

TEST(WorkspaceDotenv, EnvironmentWinsUnlessEmpty) {
    const Map dotenv = {{"K", "from-dotenv"}, {"EMPTY_IN_ENV", "from-dotenv"}};
    auto env = [](const std::string& name) -> std::optional<std::string> {
        if (name == "K") return " from-env ";
        if (name == "EMPTY_IN_ENV") return "";
        return std::nullopt;
    };
    EXPECT_EQ(VavevivUserConfig::resolve_env_or_dotenv("K", dotenv, env), " from-env ");
    EXPECT_EQ(VavevivUserConfig::resolve_env_or_dotenv("EMPTY_IN_ENV", dotenv, env), "from-dotenv");
    EXPECT_EQ(VavevivUserConfig::resolve_env_or_dotenv("NONE", dotenv, env), std::nullopt);
}

} // namespace
