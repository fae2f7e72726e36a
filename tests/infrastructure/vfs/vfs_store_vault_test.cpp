// ctest-labels: s13
// The drop vault and the bounded inspection of one workspace image.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/vision_and_dom_service.hpp"
#include "infrastructure/vfs/vfs_store_skills.hpp"
#include "support/fakes/fake_tool_families.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::core::DropVaultFile;
using dz::infrastructure::SkillsIngestor;
using dz::testing::TempDir;
using nlohmann::json;

std::vector<std::pair<std::string, std::string>> pairs_of(const std::vector<DropVaultFile>& files) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : files) out.emplace_back(f.name, f.content);
    return out;
}

class DropVault : public ::testing::Test {
protected:
    std::vector<std::pair<std::string, std::string>> read() const {
        return pairs_of(ingestor_.read_drop_vault_files(tmp_.path()));
    }
    TempDir tmp_;
    SkillsIngestor ingestor_;
};

TEST_F(DropVault, EmptyWorkspaceGivesNothing) {
    EXPECT_TRUE(read().empty());
    EXPECT_TRUE(ingestor_.read_drop_vault_files(tmp_.path() / "missing").empty());
}

TEST_F(DropVault, AcceptsTheSevenEndingsWithoutCaseAndKeepsNames) {
    struct Case {
        const char* name;
        bool accepted;
    };
    const std::vector<Case> cases = {{"architect.soul.md", true},
                                     {"Guide.JSON", true},
                                     {"a.xml", true},
                                     {"b.yaml", true},
                                     {"c.yml", true},
                                     {"d.TxT", true},
                                     {"e.prompt", true},
                                     {"f.csv", false},
                                     {"g.yaml.bak", false},
                                     {"md", false},
                                     {"SKILL.MD.old", false}};
    for (const Case& c : cases)
        tmp_.write(std::string("souls/") + c.name, std::string("text of ") + c.name);
    std::vector<std::string> got;
    for (const auto& [name, content] : read()) {
        EXPECT_EQ(content, "text of " + name);
        got.push_back(name);
    }
    std::sort(got.begin(), got.end());
    std::vector<std::string> expected;
    for (const Case& c : cases)
        if (c.accepted) expected.emplace_back(c.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST_F(DropVault, SubfolderGivesOnlyItsExactSkillMdUnderTheFolderName) {
    tmp_.write("skills/review/SKILL.md", "review steps");
    tmp_.write("skills/review/notes.md", "never read");
    tmp_.write("skills/lower/skill.md", "wrong case");
    tmp_.write("skills/empty/README.md", "no skill file");
    tmp_.write("skills/direct.md", "dropped straight in");
    using P = std::pair<std::string, std::string>;
    auto got = read();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got,
              (std::vector<P>{{"direct.md", "dropped straight in"}, {"review", "review steps"}}));
}

TEST_F(DropVault, FoldersAreReadInOrderAndNothingIsMerged) {
    tmp_.write("souls/s.md", "4");
    tmp_.write(".claude/skills/c.md", "3");
    tmp_.write(".agents/skills/a.md", "2");
    tmp_.write("skills/k.md", "1");
    tmp_.write("skills/same/SKILL.md", "x");
    tmp_.write(".agents/skills/same/SKILL.md", "x");
    std::vector<std::string> order;
    for (const auto& [name, content] : read()) order.push_back(content == "x" ? name : content);
    // Within a folder the listing order stands; across folders the vault order does.
    const auto pos = [&](const std::string& s) {
        return std::find(order.begin(), order.end(), s) - order.begin();
    };
    ASSERT_EQ(order.size(), 6u);
    EXPECT_LT(pos("1"), pos("2"));
    EXPECT_LT(pos("2"), pos("3"));
    EXPECT_LT(pos("3"), pos("4"));
    EXPECT_EQ(std::count(order.begin(), order.end(), "same"), 2);
}

TEST_F(DropVault, SkipsLinksOversizedAndNonUtf8FilesSilently) {
    TempDir outside;
    outside.write("secret.md", "outside");
    outside.write("folder/SKILL.md", "outside skill");
    fs::create_directories(tmp_.path() / "souls");
    fs::create_symlink(outside / "secret.md", tmp_.path() / "souls/link.md");
    fs::create_symlink(outside / "folder", tmp_.path() / "souls/linked-folder");
    tmp_.write("souls/sub/x", "");
    fs::create_symlink(outside / "secret.md", tmp_.path() / "souls/sub/SKILL.md");
    fs::create_symlink(outside.path(), tmp_.path() / "skills");
    tmp_.write("souls/limit.md", std::string(dz::infrastructure::kDropVaultFileLimitBytes, 'a'));
    tmp_.write("souls/over.md", std::string(dz::infrastructure::kDropVaultFileLimitBytes + 1, 'a'));
    tmp_.write("souls/latin1.md", "caf\xe9");
    tmp_.write(std::string("souls/bad\xff.md"), "name is not UTF-8");
    tmp_.write(std::string("souls/dir\xff/SKILL.md"), "folder name is not UTF-8");
    std::vector<std::string> names;
    for (const auto& [name, content] : read()) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"limit.md", "skill.md"}));
}

// A decoder that only counts what it was given.
class CountingDecoder : public dz::testing::FakeVisionAndDom {
public:
    dz::Result<json> decode_image_metadata(std::string_view bytes) const override {
        return json{{"byteSize", bytes.size()}, {"format", "counted"}};
    }
};

std::string tiny_png(std::uint32_t width, std::uint32_t height) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png += std::string("\0\0\0\x0dIHDR", 8);
    for (const std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<char>((v >> shift) & 0xff));
    }
    png += std::string("\x08\x02\0\0\0", 5);
    png += std::string("\0\0\0\0", 4);
    return png;
}

class ImageInspection : public ::testing::Test {
protected:
    ImageInspection() : ingestor_(std::make_shared<CountingDecoder>()) {}
    std::string canonical(const std::string& rel) const {
        return (fs::canonical(tmp_.path()) / rel).string();
    }
    TempDir tmp_;
    SkillsIngestor ingestor_;
};

TEST_F(ImageInspection, ReadsExactlyTheCapAndRefusesOneByteMore) {
    constexpr std::uint64_t cap = dz::infrastructure::kImageInspectionLimitBytes;
    ASSERT_EQ(cap, 33554432u);
    tmp_.write("at.bin", std::string(cap, 'x'));
    tmp_.write("over.bin", std::string(cap + 1, 'x'));
    auto at = ingestor_.inspect_workspace_image(tmp_.path(), "at.bin");
    ASSERT_TRUE(at) << at.error().message;
    EXPECT_EQ((*at)["byteSize"], cap);
    EXPECT_EQ((*at)["path"], "at.bin");
    auto over = ingestor_.inspect_workspace_image(tmp_.path(), "over.bin");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "Image '" + canonical("over.bin") +
                                        "' exceeds 32 MiB inspection cap (33554433 bytes)");
}

TEST_F(ImageInspection, RefusalsNameTheResolvedPath) {
    TempDir outside;
    outside.write("x.png", tiny_png(1, 1));
    fs::create_symlink(outside / "x.png", tmp_.path() / "out.png");
    ASSERT_EQ(::mkfifo((tmp_.path() / "pipe.png").c_str(), 0600), 0);
    fs::create_directories(tmp_.path() / "folder.png");
    const std::string root = tmp_.path().string();
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"../x.png", "Access denied: path '../x.png' escapes workspace root '" + root + "'"},
        {"out.png", "Access denied: path 'out.png' escapes workspace root '" + root + "'"},
        // A named pipe is refused at once instead of waited on.
        {"pipe.png", "Failed to read image '" + canonical("pipe.png") + "': not a regular file"},
        {"folder.png",
         "Failed to read image '" + canonical("folder.png") + "': not a regular file"},
        {"missing.png", "Failed to stat image '" + canonical("missing.png") +
                            "': No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        auto result = ingestor_.inspect_workspace_image(tmp_.path(), c.path);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().message, c.message) << c.path;
    }
}

TEST_F(ImageInspection, RealDecoderDescribesAPngAndEchoesThePathAsGiven) {
    const SkillsIngestor real(std::make_shared<dz::domain::VisionAndDom>());
    tmp_.write("img/logo.png", tiny_png(3, 2));
    const std::vector<std::string> paths = {"img/logo.png", " img/logo.png",
                                            canonical("img/logo.png")};
    for (const std::string& path : paths) {
        auto result = real.inspect_workspace_image(tmp_.path(), path);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ((*result)["width"], 3);
        EXPECT_EQ((*result)["height"], 2);
        EXPECT_EQ((*result)["format"], "png");
        EXPECT_EQ((*result)["path"], path);
    }
    tmp_.write("notes.txt", "plain text");
    auto text = real.inspect_workspace_image(tmp_.path(), "notes.txt");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message,
              "Unrecognized binary image header (expected PNG, JPEG, GIF, WebP, BMP, or SVG)");
}

TEST_F(ImageInspection, WithoutADecoderNothingIsRead) {
    const SkillsIngestor none;
    auto result = none.inspect_workspace_image(tmp_.path(), "../escape.png");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Image inspection is not available in this build.");
}

} // namespace
