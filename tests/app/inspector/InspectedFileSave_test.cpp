// ctest-labels: s20
// Saving the inspector's edited text: only over the bytes the page was read from, only inside
// the workspace folder (links resolved), through a temporary file that keeps the file's mode.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/inspector/InspectedFileSave.hpp"

namespace {

using namespace vaveviv::core;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;
namespace fs = std::filesystem;

// The workspace is a subfolder of the temporary folder, so a test can put files beside it that are
// outside the workspace and still removed with it.
struct InspectedFileSaveTest : ::testing::Test {
    TempFolder temp;
    // Must stay below temp: members are initialised in the order of declaration, and this one
    // reads temp.
    std::string root = temp / "ws";
    void SetUp() override { fs::create_directories(root); }
    // The names in a folder, so a test can see that no temporary file stayed behind.
    std::vector<std::string> names(const std::string& folder) const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.push_back(entry.path().filename().string());
        // A directory iterator gives no particular order; sorting makes the lists comparable.
        std::ranges::sort(out);
        return out;
    }
};

TEST_F(InspectedFileSaveTest, RevisionIsTheFirstTwelveHexDigitsOfTheHash) {
    EXPECT_EQ(InspectedFileSave::revisionOf(""), "rev-e3b0c44298fc");
}

// The text mixes CR LF with a no-break space and U+2028, a Unicode line separator. A save that
// normalised spaces or line breaks would change them.
TEST_F(InspectedFileSaveTest, WritesExactlyTheTextAndKeepsTheMode) {
    const std::string before = "a\r\nb\r\n";
    writeFile(root + "/src/fixture.txt", before, true);
    const std::string edited = "a\r\nB\u00a0\u2028c";
    const auto saved = InspectedFileSave::save(root, "src/fixture.txt", edited,
                                               InspectedFileSave::revisionOf(before));
    ASSERT_TRUE(saved.has_value()) << saved.error().notice;
    EXPECT_EQ(saved->revision, InspectedFileSave::revisionOf(edited));
    // The size is in bytes: 4 for "a\r\nB", 2 for U+00A0, 3 for U+2028 and 1 for "c", 10 in all
    // for 7 characters.
    EXPECT_EQ(saved->size, edited.size());
    EXPECT_EQ(readFile(root + "/src/fixture.txt"), edited);
    struct stat status {};
    ASSERT_EQ(::stat((root + "/src/fixture.txt").c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    // A plain new file would normally lose the execute bits, so 0755 shows that the mode was
    // carried over.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(names(root + "/src"), std::vector<std::string>{"fixture.txt"});
}

// The name becomes part of the test's name, so it may hold letters, digits and underscores only.
// The path is what save receives, and the notice is compared word for word.
struct Refusal {
    std::string name;
    std::string path;
    std::string notice;
};

class InspectedFileSaveRefusals : public InspectedFileSaveTest,
                                  public ::testing::WithParamInterface<Refusal> {};

// Every row gets its own folder with the same files in it, so one row cannot affect the next.
TEST_P(InspectedFileSaveRefusals, WriteNothing) {
    const std::string original = "one\n";
    writeFile(root + "/a.txt", original);
    // The byte E9 followed by a line feed is not valid UTF-8, though it is an accented letter in
    // Latin-1.
    writeFile(root + "/latin1.txt", "caf\xe9\n");
    writeFile(temp / "outside/x.txt", original);
    fs::create_directory_symlink(temp / "outside", root + "/out");
    // This link points to a file inside the workspace and is refused all the same: the file to be
    // saved may not itself be a link.
    fs::create_symlink(root + "/a.txt", root + "/link.txt");
    const auto& row = GetParam();
    // The revision matches the bytes on disk wherever the row names an existing file of this test,
    // so a refusal there cannot be blamed on changed content.
    const auto revision = InspectedFileSave::revisionOf(
        row.path == "latin1.txt" ? std::string("caf\xe9\n") : original);
    // Taken after the setup, so the comparison at the end shows both a leftover temporary file and
    // a newly created gone.txt.
    const auto before = names(root);
    const auto saved = InspectedFileSave::save(root, row.path, "changed\n", revision);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().notice, row.notice);
    EXPECT_EQ(readFile(temp / "outside/x.txt"), original);
    EXPECT_EQ(names(temp / "outside"), std::vector<std::string>{"x.txt"});
    EXPECT_EQ(readFile(root + "/a.txt"), original);
    EXPECT_EQ(names(root), before);
}

const std::string kOutside = "Refusing to write outside the workspace root.";

// The first five rows share one notice without a file name; the other two name the path and a
// reason. In "src/../../outside/x.txt" the folder src does not exist, and the path is refused as
// outside all the same. A missing file counts as changed since it was read, so saving does not
// bring it back.
INSTANTIATE_TEST_SUITE_P(
    Table, InspectedFileSaveRefusals,
    ::testing::Values(
        Refusal{"FolderLinkLeadingOutside", "out/x.txt", kOutside},
        Refusal{"ParentComponents", "../outside/x.txt", kOutside},
        Refusal{"ParentComponentsInside", "src/../../outside/x.txt", kOutside},
        Refusal{"AbsolutePath", "/etc/hostname", kOutside},
        Refusal{"TheFileIsALink", "link.txt", kOutside},
        Refusal{"MissingFile", "gone.txt",
                "Could not save gone.txt: The file changed on disk since this page was read. "
                "Reload it before saving."},
        Refusal{"NotUtf8", "latin1.txt",
                "Could not save latin1.txt: The file is not UTF-8 text, so it cannot be edited "
                "here."}),
    [](const ::testing::TestParamInfo<Refusal>& row) { return row.param.name; });

// Line feeds become CR LF only when all breaks of the original are CR LF. One bare line feed in
// it, or no break at all, and the text is returned as it came.
TEST(InspectedFileSaveLineEnds, CrLfFilesKeepCrLfAndOthersKeepTheirText) {
    struct Row {
        std::string original, text, written;
    };
    const Row rows[] = {
        {"a\r\nb\r\n", "a\nb\nc", "a\r\nb\r\nc"},
        {"a\r\nb\r\n", "a\r\nb\n", "a\r\nb\r\n"}, // already CR LF: not doubled
        {"a\nb\r\n", "a\nb\n", "a\nb\n"}, // mixed: as the view has it
        {"a\nb\n", "a\nb", "a\nb"},
        {"no break", "x\ny", "x\ny"},
        {"a\r\n", "\n", "\r\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(InspectedFileSave::withLineEndsOf(row.original, row.text), row.written)
            << row.original << " / " << row.text;
}

// The revision stands for the content the page showed. When the disk holds "a\nb\nx" by the time
// of saving, its revision no longer matches, and the other writer's text must survive.
TEST_F(InspectedFileSaveTest, AFileChangedSinceItsPageWasReadIsKept) {
    writeFile(root + "/fixture.txt", "a\nb\n");
    const auto revision = InspectedFileSave::revisionOf("a\nb\n");
    writeFile(root + "/fixture.txt", "a\nb\nx");
    const auto saved = InspectedFileSave::save(root, "fixture.txt", "edited\n", revision);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().notice,
              "Could not save fixture.txt: The file changed on disk since this page was read. "
              "Reload it before saving.");
    EXPECT_EQ(readFile(root + "/fixture.txt"), "a\nb\nx");
}

} // namespace
