// ctest-labels: s19
// The draft file's handling on a real file system: items that are not regular files, a parent
// that is a file, a failed replacement, the temporary's name and the modes under any umask.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/drafts/WorkspaceDraftStore.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::WorkspaceDraftError;
using vaveviv::core::WorkspaceDraftStore;
using vaveviv::core::WorkspaceDraftSubmission;
using vaveviv::testing::TempFolder;
using Kind = WorkspaceDraftError::Kind;
namespace fs = std::filesystem;

// The error_code form makes a folder that cannot be opened look empty instead of throwing.
// Directory order is unspecified, so the names are sorted to allow a direct comparison with an
// expected list.
std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct DraftFiles : ::testing::Test {
    TempFolder temp;
    std::string folder = temp / "workspace";
    void SetUp() override { fs::create_directories(folder); }
};

// The root is created by hand because no save runs first and mkfifo does not create parent
// folders. Checking the type afterwards shows that the refusal neither removed the item nor
// replaced it with a regular file.
TEST_F(DraftFiles, AFifoInPlaceOfTheFileIsInvalidAndDoesNotBlock) {
    WorkspaceDraftStore drafts(folder, temp / "drafts");
    fs::create_directories(drafts.root());
    ASSERT_EQ(::mkfifo(drafts.file().c_str(), 0600), 0);
    const auto loaded = drafts.load(); // a blocking open would hang here: no writer exists
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, Kind::invalid);
    EXPECT_TRUE(fs::is_fifo(drafts.file())) << "left in place";
}

// The root lies below a regular file, so no folder can be created or opened there. Load has to
// report this as a system error and not as "no draft", and the content check shows that save did
// not clear the obstacle out of its way.
TEST_F(DraftFiles, AParentThatIsAFileFailsLoadQuietlyAndSaveWithTheSystemError) {
    vaveviv::testing::writeFile(temp / "plain", "x");
    WorkspaceDraftStore drafts(folder, temp / "plain/drafts");
    const auto loaded = drafts.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, Kind::system);
    const auto saved = drafts.save("text", std::nullopt, std::nullopt, {}, {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, Kind::system);
    EXPECT_FALSE(saved.error().message.empty());
    EXPECT_EQ(vaveviv::testing::readFile(temp / "plain"), "x");
}

TEST_F(DraftFiles, AFailedReplacementKeepsTheOldFileAndLeavesNoTemporary) {
    WorkspaceDraftStore drafts(folder, temp / "drafts");
    ASSERT_TRUE(drafts.save("old", std::nullopt, std::nullopt, {}, {}));
    const auto before = vaveviv::testing::readFile(drafts.file());
    std::vector<std::string> temporaries;
    // Stands in for the final rename and fails as the system call would, with -1 and errno set. By
    // then the temporary exists, so this is the point at which both the old file and the leftover
    // are at stake. The name is noted here because the temporary should be gone once save returns.
    drafts.renameForTesting = [&](const char* from, const char*) {
        temporaries.push_back(fs::path(from).filename().string());
        errno = EIO;
        return -1;
    };
    const auto saved =
        drafts.save("new", WorkspaceDraftSubmission{"id", "new", {}}, std::nullopt, {}, {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, Kind::system);
    EXPECT_EQ(vaveviv::testing::readFile(drafts.file()), before);
    // The draft file must be the sole entry, which proves that the temporary was removed after the
    // failed rename.
    EXPECT_EQ(folderNames(drafts.root()),
              std::vector<std::string>{fs::path(drafts.file()).filename().string()});
    ASSERT_EQ(temporaries.size(), 1u);
    const auto& name = temporaries[0];
    // ".draft-" + an upper-case UUID + ".tmp"
    ASSERT_EQ(name.size(), 7u + 36u + 4u) << name;
    EXPECT_TRUE(name.starts_with(".draft-") && name.ends_with(".tmp")) << name;
    for (const char c : name.substr(7, 36))
        EXPECT_TRUE(c == '-' || std::isdigit(c) || std::isupper(c)) << name;
}

// A umask of 0 masks nothing, so the modes seen are the ones the store itself asks for; under a
// stricter umask a careless mode could pass unnoticed. The umask belongs to the whole process, so
// modes and results are gathered in locals and it is put back before the first ASSERT can leave
// the test.
TEST_F(DraftFiles, NewFoldersArePrivateAndAnExistingRootStaysAsItIs) {
    const auto previous = ::umask(0);
    WorkspaceDraftStore drafts(folder, temp / "a/b/drafts");
    const auto saved = drafts.save("text", std::nullopt, std::nullopt, {}, {});
    struct stat info {};
    // A path that cannot be read gives 0, which matches none of the expected modes, so a missing
    // file fails the comparison.
    const auto mode = [&info](const std::string& path) {
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };
    const auto fileMode = mode(drafts.file());
    const auto rootMode = mode(drafts.root());
    // An intermediate folder, two levels above the root, which the store had to create as well.
    const auto parentMode = mode(temp / "a");

    fs::create_directories(temp / "shared");
    ::chmod((temp / "shared").c_str(), 0755);
    WorkspaceDraftStore sharedRoot(folder, temp / "shared");
    const auto savedShared = sharedRoot.save("text", std::nullopt, std::nullopt, {}, {});
    const auto sharedMode = mode(temp / "shared");
    ::umask(previous);

    ASSERT_TRUE(saved);
    EXPECT_EQ(fileMode, 0600u);
    EXPECT_EQ(rootMode, 0700u);
    EXPECT_EQ(parentMode, 0700u);
    ASSERT_TRUE(savedShared);
    EXPECT_EQ(sharedMode, 0755u);
}

// The byte 0xff cannot occur in UTF-8, so this path has no faithful form as JSON text. Load
// succeeds with an empty optional, so opening such a folder is no error, while save has to refuse.
TEST_F(DraftFiles, AFolderPathThatIsNotUtf8HasNoDraftAndCannotSaveOne) {
    const std::string odd = temp / "bad\xff";
    fs::create_directories(odd);
    WorkspaceDraftStore drafts(odd, temp / "drafts");
    const auto loaded = drafts.load();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
    const auto saved = drafts.save("text", std::nullopt, std::nullopt, {}, {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, Kind::invalid);
}

} // namespace
