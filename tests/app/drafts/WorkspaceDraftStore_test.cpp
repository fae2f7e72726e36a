// ctest-labels: s18 s19
// The draft file of a workspace on a real file system: what is written, what is refused on
// the way in and out, and that a refused file is never touched.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/drafts/WorkspaceDraftStore.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::WorkspaceDraftError;
using vaveviv::core::WorkspaceDraftStore;
using vaveviv::core::WorkspaceDraftSubmission;
using vaveviv::testing::TempFolder;
using Kind = WorkspaceDraftError::Kind;

// Returns the bytes unchanged, or an empty string if the file cannot be opened.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The workspace folder is created up front but the drafts root is not, so the first save in a test
// also has to create the root.
struct DraftStore : ::testing::Test {
    TempFolder temp;
    std::string folder = temp / "workspace";
    std::string root = temp / "drafts";
    void SetUp() override { std::filesystem::create_directories(folder); }
    // Each call builds a new store on the same two paths, so what carries over between stores is
    // what lies on disk.
    WorkspaceDraftStore store() const { return WorkspaceDraftStore(folder, root); }
};

TEST_F(DraftStore, RoundTripsADraftAndNamesTheFileByTheWorkspace) {
    auto drafts = store();
    // The name is the SHA-256 of the workspace path in hex, so any path becomes one plain file
    // name without separators, and two workspaces under the same root do not share a file.
    EXPECT_EQ(drafts.file(), root + "/" + vaveviv::core::sha256Hex(drafts.workspace()) + ".json");
    const WorkspaceDraftSubmission submission{"request-1", "Add a README", true};
    ASSERT_TRUE(drafts.save("Add a README", submission, "conv-1",
                            {{"conv-1", "Add a README"}, {"conv-2", ""}}, {"/a.txt"}));
    struct stat info {};
    ASSERT_EQ(::stat(drafts.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto written = Json::parse(readAll(drafts.file()));
    EXPECT_EQ(written["version"], 2);
    EXPECT_EQ(written["conversations"], (Json{{"conv-1", "Add a README"}}))
        << "empty conversation drafts are left out";

    // There are two layers to check: the outer result says whether reading worked, the inner
    // optional whether there was a draft. That is why the fields below are reached through
    // (*loaded)->.
    const auto loaded = drafts.load();
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->text, "Add a README");
    EXPECT_EQ((*loaded)->submission, submission);
    EXPECT_EQ((*loaded)->conversation, "conv-1");
    EXPECT_EQ((*loaded)->attachments, std::vector<std::string>{"/a.txt"});

    // A workspace opened through a link shares the file.
    std::filesystem::create_directory_symlink(folder, temp / "link");
    // Both stores must arrive at the same hash, which requires the link to be resolved before the
    // workspace path is hashed.
    EXPECT_EQ(WorkspaceDraftStore(temp / "link", root).file(), drafts.file());
}

// A save with nothing worth keeping deletes the file instead of writing an empty one. The current
// conversation's id and a conversation whose text is empty do not count as content, but a single
// attachment does.
TEST_F(DraftStore, AnEmptyDraftIsNoFile) {
    auto drafts = store();
    ASSERT_TRUE(drafts.save("x", std::nullopt, std::nullopt, {}, {}));
    ASSERT_TRUE(std::filesystem::exists(drafts.file()));
    ASSERT_TRUE(drafts.save("", std::nullopt, "conv-1", {{"conv-1", ""}}, {}));
    EXPECT_FALSE(std::filesystem::exists(drafts.file()));
    // Repeats the empty save when the file is already gone; a failed removal for that reason must
    // count as success.
    EXPECT_TRUE(drafts.save("", std::nullopt, std::nullopt, {}, {})) << "no file to remove";
    const auto loaded = drafts.load();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
    ASSERT_TRUE(drafts.save("", std::nullopt, std::nullopt, {}, {"/a.txt"}));
    EXPECT_TRUE(std::filesystem::exists(drafts.file())) << "attachments alone keep the file";
    EXPECT_FALSE(Json::parse(readAll(drafts.file())).contains("conversation"));
}

// Shown runs count as content on their own, unlike the conversation id passed beside them. The
// second save differs from the first in its empty run list alone, and that is enough to remove the
// file.
TEST_F(DraftStore, TheRunsShownAloneKeepTheFileForTheNextLaunch) {
    auto drafts = store();
    ASSERT_TRUE(drafts.save("", std::nullopt, "conv-1", {}, {}, {"run-1", "run-2"}));
    ASSERT_TRUE(std::filesystem::exists(drafts.file()));
    EXPECT_EQ(Json::parse(readAll(drafts.file()))["shownRuns"], (Json{"run-1", "run-2"}));
    const auto loaded = drafts.load();
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->shownRuns, (std::vector<std::string>{"run-1", "run-2"}));
    EXPECT_EQ((*loaded)->text, "");

    ASSERT_TRUE(drafts.save("", std::nullopt, "conv-1", {}, {}, {}));
    EXPECT_FALSE(std::filesystem::exists(drafts.file())) << "no runs and no draft: no file";

    // An empty list is left out of the file altogether and not written as an empty array.
    ASSERT_TRUE(drafts.save("x", std::nullopt, std::nullopt, {}, {}));
    EXPECT_FALSE(Json::parse(readAll(drafts.file())).contains("shownRuns"));
}

TEST_F(DraftStore, SaveRefusesWhatCannotBeKept) {
    const std::string id128(128, 'i');
    struct Case {
        const char* name;
        std::string text;
        std::optional<WorkspaceDraftSubmission> submission;
        std::map<std::string, std::string> conversations;
        // Empty means that the save has to succeed.
        std::optional<Kind> error;
    };
    // The size limit is 1,048,576 bytes and applies to the encoded file, not to the text alone.
    // Text of exactly that length already fails because the JSON keys and quotes come on top, and
    // two texts of 600,000 bytes fail together at 1,200,000 although each would fit. The
    // submission has limits of its own: an id of 1 to 128 bytes and a text of 1 to 65,536 units.
    // The texts here are ASCII, so bytes and units give the same count.
    const std::vector<Case> cases = {
        {"text at the limit, encoded over it",
         std::string(1048576, 'a'),
         std::nullopt,
         {},
         Kind::tooLarge},
        {"text over the limit", std::string(1048577, 'a'), std::nullopt, {}, Kind::tooLarge},
        {"text twice over the limit",
         std::string(600000, 'a'),
         std::nullopt,
         {{"conv-1", std::string(600000, 'a')}},
         Kind::tooLarge},
        {"id of 128 bytes", "t", WorkspaceDraftSubmission{id128, "t", {}}, {}, std::nullopt},
        {"id of 129 bytes", "t", WorkspaceDraftSubmission{id128 + "i", "t", {}}, {}, Kind::invalid},
        {"empty id", "t", WorkspaceDraftSubmission{"", "t", {}}, {}, Kind::invalid},
        {"text of 65,536 units",
         "t",
         WorkspaceDraftSubmission{"s", std::string(65536, 'x'), {}},
         {},
         std::nullopt},
        {"text of 65,537 units",
         "t",
         WorkspaceDraftSubmission{"s", std::string(65537, 'x'), {}},
         {},
         Kind::invalid},
        {"empty submission text", "t", WorkspaceDraftSubmission{"s", "", {}}, {}, Kind::invalid},
    };
    for (const auto& c : cases) {
        auto drafts = store();
        // Clears what an accepted case before it wrote, so that the later check for a missing file
        // speaks about this case alone. Removing a file that does not exist is not an error.
        std::filesystem::remove(drafts.file());
        const auto saved = drafts.save(c.text, c.submission, "conv-1", c.conversations, {});
        if (!c.error) {
            EXPECT_TRUE(saved) << c.name;
            continue;
        }
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error().kind, *c.error) << c.name;
        EXPECT_FALSE(std::filesystem::exists(drafts.file())) << c.name << ": nothing written";
    }
    EXPECT_EQ(WorkspaceDraftError::invalid().message,
              "The saved draft is invalid or belongs to another workspace.");
    EXPECT_EQ(WorkspaceDraftError::tooLarge().message,
              "The draft exceeds the 1 MB local recovery limit. Copy it to a file, then shorten "
              "it.");
}

// Each case puts one item at the draft's path and loads it. Content that cannot be decoded, such
// as broken JSON or a version of the wrong type, gives a system error; content that decodes but
// breaks a rule, such as version 3 or a foreign workspace, gives invalid.
TEST_F(DraftStore, LoadRefusesAndLeavesTheFileInPlace) {
    auto drafts = store();
    const auto workspace = drafts.workspace();
    struct Case {
        const char* name;
        // Receives the draft's path and creates the item there, which lets a case place a folder
        // or a link as easily as a file.
        std::function<void(const std::string& file)> place;
        std::optional<Kind> error;
    };
    // Builds a placing function that holds its own copy of the value, so it stays usable after the
    // temporary passed in is gone.
    const auto json = [&](Json value) {
        return
            [value](const std::string& file) { vaveviv::testing::writeFile(file, value.dump()); };
    };
    const std::vector<Case> cases = {
        {"version 1", json({{"version", 1}, {"workspace", workspace}, {"text", "t"}}),
         std::nullopt},
        {"version 3", json({{"version", 3}, {"workspace", workspace}, {"text", "t"}}),
         Kind::invalid},
        {"version as text", json({{"version", "2"}, {"workspace", workspace}, {"text", "t"}}),
         Kind::system},
        {"another workspace", json({{"version", 2}, {"workspace", "/elsewhere"}, {"text", "t"}}),
         Kind::invalid},
        {"an invalid submission",
         json({{"version", 2},
               {"workspace", workspace},
               {"text", "t"},
               {"submission", {{"id", ""}, {"text", "t"}}}}),
         Kind::invalid},
        {"null counts as absent",
         json({{"version", 2}, {"workspace", workspace}, {"text", "t"}, {"submission", nullptr}}),
         std::nullopt},
        {"not JSON", [](const std::string& file) { vaveviv::testing::writeFile(file, "{"); },
         Kind::system},
        {"a folder", [](const std::string& file) { std::filesystem::create_directories(file); },
         Kind::invalid},
        {"a link",
         [&](const std::string& file) {
             // The target is a draft that would load if it were read directly, so the refusal can
             // come from nothing but the link.
             const auto target = temp / "target.json";
             vaveviv::testing::writeFile(
                 target, Json{{"version", 2}, {"workspace", workspace}, {"text", "t"}}.dump());
             std::filesystem::create_directories(root);
             std::filesystem::create_symlink(target, file);
         },
         Kind::invalid},
        {"2 MiB",
         [](const std::string& file) {
             // These 2,097,152 spaces are not JSON either, yet the expected kind is invalid and
             // not the system error of the broken JSON case. The size therefore has to be checked
             // before parsing.
             vaveviv::testing::writeFile(file, std::string(2 * 1048576, ' '));
         },
         Kind::invalid},
    };
    for (const auto& c : cases) {
        // The previous case may have left a folder, hence remove_all. On a link it removes the
        // link and not its target.
        std::filesystem::remove_all(drafts.file());
        c.place(drafts.file());
        const auto loaded = drafts.load();
        if (!c.error) {
            ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().message;
            EXPECT_TRUE(*loaded) << c.name;
            continue;
        }
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error().kind, *c.error) << c.name << ": " << loaded.error().message;
        // symlink_status looks at the item itself, so the link case is tested for the link and not
        // for the file it points to.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(drafts.file())))
            << c.name << ": never removed";
    }
    // A refused file is replaced by the next save of a real draft.
    std::filesystem::remove_all(drafts.file());
    // A foreign draft is refused on load but must not block this workspace, so save overwrites it
    // without reading it as a reason to fail.
    json({{"version", 2}, {"workspace", "/elsewhere"}, {"text", "t"}})(drafts.file());
    ASSERT_TRUE(drafts.save("mine", std::nullopt, std::nullopt, {}, {}));
    const auto loaded = drafts.load();
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->text, "mine");
}

} // namespace
