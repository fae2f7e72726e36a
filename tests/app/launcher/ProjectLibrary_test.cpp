// ctest-labels: s17
// The saved project library: its stored form, the migration from the recent-folder list, the
// search, the five orders, pins, removal and relocation.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "launcher/LauncherTestSupport.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"
#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"

namespace {

using namespace vaveviv::core;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;

// Follows the saved project list through opening, pinning, relocating and removing, and checks it
// both in memory and in the settings file. StoredLibrary tests run a library over a real settings
// folder and read the result back through a second store. Query tests fill a library directly and
// look at what matching returns. Times are given as seconds from a reference date that lies
// 978307200 seconds after the Unix epoch, which is why a default time point is stored as
// -978307200.
WallClock::time_point libraryTime(double referenceSecondsValue) {
    return fromReferenceSeconds(referenceSecondsValue);
}

using vaveviv::testing::paths;

// The members build on one another in this order: config needs temp, and defaults needs config.
// Libraries from make hold a pointer to defaults and a clock that captures the fixture, so they
// must not outlive it.
struct StoredLibrary : ::testing::Test {
    TempFolder temp;
    std::string config = temp / "config";
    SettingsStore defaults{config};
    // Advances by one with each reading, so the first folder opened in a test gets 1000 and the
    // next 1001, whichever library asks.
    double clock = 1000;

    ProjectLibrary make(bool persist = true) {
        // The post-increment hands out the current value before advancing, which makes the
        // expected times below predictable.
        return ProjectLibrary(&defaults, persist, [this] { return libraryTime(clock++); });
    }
    // Returns the normalized path because the library stores paths in that form; the raw path
    // could differ where the temporary folder is itself reached through a link.
    std::string folder(const std::string& name) {
        std::filesystem::create_directories(temp / name);
        return normalizedFolderPath(temp / name);
    }
    // What another process reads from the file.
    std::optional<Json> stored(std::string_view key) {
        // A separate store has to load the file itself, so a value that defaults holds only in
        // memory is not mistaken for a saved one.
        SettingsStore fresh(config);
        return fresh.value(key);
    }
};

TEST_F(StoredLibrary, AFolderOpenedThroughALinkAndByItsRealPathIsOneEntry) {
    const auto real = folder("real");
    std::filesystem::create_directory_symlink(real, temp / "link");
    auto library = make();
    // The first opening reads the clock at 1000. Pinning by the real path finds the entry made
    // through the link and takes no reading, so the opening with the trailing slash gets 1001.
    library.opened(temp / "link");
    library.togglePin(real);
    library.opened(real + "/");
    ASSERT_EQ(paths(library.projects()), std::vector<std::string>{real});
    EXPECT_TRUE(library.projects()[0].pinned);
    EXPECT_EQ(library.projects()[0].lastOpened, libraryTime(1001));

    auto reloaded = make();
    // Equality after a reload covers path, time and pin, so the stored form loses none of them.
    EXPECT_EQ(reloaded.projects(), library.projects());
    const auto value = stored(kWorkspaceProjectsKey);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, Json::parse(R"([{"path":")" + real +
                                  R"(","lastOpened":1001.0,"pinned":true}])"));
}

TEST_F(StoredLibrary, OpeningPutsTheFolderFirstAndKeepsItsPin) {
    const auto a = folder("a");
    const auto b = folder("b");
    auto library = make();
    library.opened(a);
    library.opened(b);
    library.togglePin(a);
    // The third reading gives 1002 and moves a ahead of b; the entry is updated in place of adding
    // a second one, which keeps its pin.
    library.opened(a);
    EXPECT_EQ(paths(library.projects()), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(library.projects()[0].pinned);
    EXPECT_EQ(library.projects()[0].lastOpened, libraryTime(1002));
}

TEST_F(StoredLibrary, MigratesTheRecentListDroppingTheSameFolderAndKeepingTheOrder) {
    // The slash at the end of "/a/" does not make it another folder, so the second item is dropped
    // as a duplicate.
    defaults.setValue(kRecentWorkspacesKey, Json::array({"/a", "/a/", "/b"}));
    auto library = make();
    ASSERT_EQ(paths(library.projects()), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(library.projects()[0].lastOpened, WallClock::time_point{});
    // The old list has no times, so an item gets the epoch minus one second per position. "/b"
    // stood at index 2 and gets -2, with a gap where "/a/" was dropped, and sorting by time keeps
    // the old order.
    EXPECT_EQ(library.projects()[1].lastOpened, WallClock::time_point{} - std::chrono::seconds(2));
    EXPECT_FALSE(stored(kWorkspaceProjectsKey).has_value()) << "migration alone saves nothing";

    // The first change writes the whole migrated list, not just the entry that changed.
    library.togglePin("/b");
    const auto value = stored(kWorkspaceProjectsKey);
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->size(), 2u);
    EXPECT_EQ((*value)[0]["lastOpened"].get<double>(), -978307200.0);
    EXPECT_EQ((*value)[1]["lastOpened"].get<double>(), -978307202.0);
    EXPECT_TRUE(stored(kRecentWorkspacesKey).has_value()) << "the old list stays";
    EXPECT_EQ(make().projects(), library.projects());
}

TEST_F(StoredLibrary, AStoredEmptyListLoadsEmptyWithoutMigrating) {
    defaults.setValue(kRecentWorkspacesKey, Json::array({"/a"}));
    defaults.setValue(kWorkspaceProjectsKey, Json::array());
    // A stored empty array is a valid list and differs from a missing key: were it treated as
    // missing, removed projects would return from the recent list.
    EXPECT_TRUE(make().projects().empty());
}

TEST_F(StoredLibrary, AnUnreadableListMigratesAndIsKeptAsideAndReported) {
    struct Row {
        const char* what;
        Json value;
    };
    // The values are well-formed JSON that cannot be decoded as a project list. One faulty element
    // spoils the whole list, and Json("[]") is a text holding two brackets, not an array.
    const std::vector<Row> rows = {
        {"an element without pinned", Json::parse(R"([{"path":"/x","lastOpened":1}])")},
        {"a boolean date", Json::parse(R"([{"path":"/x","lastOpened":true,"pinned":false}])")},
        {"a text", Json("[]")},
        {"an object", Json::object()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A folder per row keeps the values set aside for one row out of the next.
        TempFolder other;
        SettingsStore store(other / "config");
        store.setValue(kWorkspaceProjectsKey, row.value);
        store.setValue(kRecentWorkspacesKey, Json::array({"/r"}));
        ProjectLibrary library(&store, true);
        EXPECT_EQ(paths(library.projects()), std::vector<std::string>{"/r"});
        ASSERT_TRUE(library.loadProblem().has_value());
        EXPECT_EQ(*library.loadProblem(), kUnreadableProjectsText);
        // Loading reports the problem but leaves the stored value where it was.
        EXPECT_EQ(store.value(kWorkspaceProjectsKey), row.value) << "kept until a change";
        // This first change moves the unreadable value to its own key and then stores the migrated
        // list in its place.
        library.togglePin("/r");
        SettingsStore reread(other / "config");
        EXPECT_EQ(reread.value(kUnreadableProjectsKey), row.value);
        EXPECT_EQ(reread.value(kWorkspaceProjectsKey),
                  Json::parse(R"([{"path":"/r","lastOpened":-978307200.0,"pinned":true}])"));
    }
}

TEST_F(StoredLibrary, AnUnreadableSettingsFileIsKeptAsideNotOverwritten) {
    writeFile(config + "/settings.json", "{not json");
    // defaults was constructed before the broken file existed, so a new store is used to meet it.
    SettingsStore broken(config);
    ProjectLibrary library(&broken, true, [] { return libraryTime(1); });
    library.opened(folder("p"));
    // The old bytes must survive unchanged under the second name, because the save puts a new
    // settings.json in their place.
    EXPECT_EQ(readFile(config + "/settings.json.unreadable"), "{not json");
    SettingsStore reread(config);
    EXPECT_TRUE(reread.value(kWorkspaceProjectsKey).has_value());
}

TEST_F(StoredLibrary, WithoutPersistTheStoreIsNeitherReadNorWritten) {
    defaults.setValue(kWorkspaceProjectsKey,
                      Json::parse(R"([{"path":"/s","lastOpened":1,"pinned":false}])"));
    // Writes the value out now, so that the snapshot on the next line contains it.
    defaults.synchronize();
    const auto before = readFile(config + "/settings.json");
    auto library = make(false);
    EXPECT_TRUE(library.projects().empty());
    const auto a = folder("a");
    library.opened(a);
    library.togglePin(a);
    // Relocation still succeeds, as the library works normally in memory and leaves out just the
    // loading and saving.
    ASSERT_TRUE(library.relocate(a, folder("b")).has_value());
    library.remove(temp / "b");
    EXPECT_EQ(readFile(config + "/settings.json"), before);
}

TEST_F(StoredLibrary, PinningAnUnknownPathWritesNothingAndRemovingOneWritesTheSameList) {
    auto library = make();
    library.opened(folder("a"));
    // With the file gone, its mere existence afterwards tells whether a call wrote anything.
    std::filesystem::remove(config + "/settings.json");
    library.togglePin("/not/saved");
    EXPECT_FALSE(std::filesystem::exists(config + "/settings.json"));
    library.remove("/not/saved");
    EXPECT_EQ(stored(kWorkspaceProjectsKey), encodeProjects(library.projects()));
    library.remove(library.projects()[0].path);
    // Removing the last entry stores an empty array instead of deleting the key, which keeps the
    // migration from running again at the next start.
    EXPECT_EQ(stored(kWorkspaceProjectsKey), Json::array());
}

TEST_F(StoredLibrary, PathsAreEqualWhenCanonicallyEquivalent) {
    auto library = make();
    // Entries pushed here bypass the path handling of opened, so the decomposed spelling reaches
    // the list as it is. The two spellings differ in their bytes, CC 81 after an e against C3 A9,
    // and a plain comparison would not match them.
    library.mutableProjects().push_back({"/p/Cafe\xCC\x81", libraryTime(1), false}); // e + combining acute
    library.togglePin("/p/Caf\xC3\xA9"); // precomposed é
    EXPECT_TRUE(library.projects()[0].pinned);
    library.remove("/p/Caf\xC3\xA9");
    EXPECT_TRUE(library.projects().empty());
}

struct Query : ::testing::Test {
    ProjectLibrary library;
    // Adds the entry without touching the disk, so the paths need not exist and the test picks the
    // times.
    void add(std::string path, double opened = 0, bool pinned = false) {
        library.mutableProjects().push_back({std::move(path), libraryTime(opened), pinned});
    }
    std::vector<std::string> find(std::string_view text, bool pinnedOnly = false,
                                  ProjectSort sort = ProjectSort::recentlyOpened,
                                  const ProjectActivityMap& activity = {}) {
        return paths(library.matching(text, pinnedOnly, sort, activity));
    }
};

TEST_F(Query, SearchTermsMatchAnywhereInAnyOrderFoldedForSearch) {
    // The times fall from 3 to 0, so results sorted by last opening come out in the order they are
    // added here.
    add("/work/2024/Demo App", 3);
    add("/work/e-shop", 2);
    add("/work/ＦＵＬＬ", 1, true);
    add("/work/Straße", 0);
    struct Row {
        const char* text;
        bool pinnedOnly;
        std::vector<std::string> expected;
    };
    // The text is split at white space, tabs and line breaks included, and a path must contain all
    // terms: no path has both "2024" and "shop". Folding turns é into e, full-width letters into
    // plain ones and ß into ss. A blank search matches everything, and the pin filter applies on
    // top of it.
    const std::vector<Row> rows = {
        {"2024 demo", false, {"/work/2024/Demo App"}},
        {"DEMO\t2024", false, {"/work/2024/Demo App"}},
        {"2024 shop", false, {}},
        {"é", false, {"/work/2024/Demo App", "/work/e-shop", "/work/Straße"}},
        {"é-SH", false, {"/work/e-shop"}},
        {"full", false, {"/work/ＦＵＬＬ"}},
        {"strasse", false, {"/work/Straße"}},
        {"  \n ", false, {"/work/2024/Demo App", "/work/e-shop", "/work/ＦＵＬＬ", "/work/Straße"}},
        {" ", true, {"/work/ＦＵＬＬ"}},
        {"work", true, {"/work/ＦＵＬＬ"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(find(row.text, row.pinnedOnly), row.expected) << "search: " << row.text;
    }
}

TEST_F(Query, EachOrderPutsEntriesWithoutDatesLastByPath) {
    add("/p/c", 1);
    add("/p/a", 3);
    add("/p/d", 2);
    add("/p/b", 2);
    // The first time is the creation and the second the last modification. "/p/b" has no record at
    // all, while d lacks a modification time and a lacks a creation time.
    ProjectActivityMap activity;
    activity["/p/c"] = {libraryTime(10), libraryTime(100), false};
    activity["/p/d"] = {libraryTime(30), std::nullopt, true};
    activity["/p/a"] = {std::nullopt, libraryTime(200), false};
    struct Row {
        ProjectSort sort;
        std::vector<std::string> expected;
    };
    // By last opening, b and d tie at 2 and the path puts b first. Entries without the date in
    // question stay last in both creation orders, so the oldest-first list is not the newest-first
    // list reversed.
    const std::vector<Row> rows = {
        {ProjectSort::recentlyOpened, {"/p/a", "/p/b", "/p/d", "/p/c"}},
        {ProjectSort::recentlyModified, {"/p/a", "/p/c", "/p/b", "/p/d"}},
        {ProjectSort::newestCreated, {"/p/d", "/p/c", "/p/a", "/p/b"}},
        {ProjectSort::oldestCreated, {"/p/c", "/p/d", "/p/a", "/p/b"}},
        {ProjectSort::name, {"/p/a", "/p/b", "/p/c", "/p/d"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(find("", false, row.sort, activity), row.expected) << rawValue(row.sort);
    }
}

TEST_F(Query, NameOrderIsNumericCaseInsensitiveThenByWholePath) {
    add("/z/Project 10");
    add("/y/project 2");
    add("/b/Same");
    add("/a/Same");
    add("/c/alpha");
    // The last path component decides: "project 2" comes before "Project 10" because 2 is less
    // than 10, although the character 1 sorts before 2. The parents /y and /z play no part until
    // two names are equal, as with "Same".
    EXPECT_EQ(find("", false, ProjectSort::name),
              (std::vector<std::string>{"/c/alpha", "/y/project 2", "/z/Project 10", "/a/Same",
                                        "/b/Same"}));
}

TEST_F(Query, PathTieBreakIsCodePointOrderNotUtf16Order) {
    // U+FF21 sorts before U+1F600 by code point, after it by UTF-16 code unit.
    add("/t/\xF0\x9F\x98\x80");
    add("/t/\xEF\xBC\xA1");
    // Without activity neither entry has a date, so the path alone decides. In UTF-16 the emoji
    // starts with the surrogate D83D, which is below FF21 and would reverse the result.
    EXPECT_EQ(find("", false, ProjectSort::recentlyModified),
              (std::vector<std::string>{"/t/\xEF\xBC\xA1", "/t/\xF0\x9F\x98\x80"}));
}

TEST(ProjectSortValues, RawValuesTitlesAndOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"recentlyOpened", "Last opened"}, {"recentlyModified", "Last modified"},
        {"newestCreated", "Newest created"}, {"oldestCreated", "Oldest created"},
        {"name", "Name (A–Z)"}};
    // Must hold before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(allProjectSorts().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rawValue(allProjectSorts()[i]), expected[i].first);
        EXPECT_EQ(menuTitle(allProjectSorts()[i]), expected[i].second);
        EXPECT_EQ(projectSortFromRaw(expected[i].first), allProjectSorts()[i]);
    }
    // Raw values are matched with their case, so "Name" is not "name".
    EXPECT_FALSE(projectSortFromRaw("Name").has_value());
}

TEST_F(StoredLibrary, RelocatingOntoAnotherSavedEntryMergesIntoOnePinnedEntryAtTheEnd) {
    const auto old = folder("old");
    const auto target = folder("target");
    const auto other = folder("other");
    auto library = make();
    library.opened(old);      // 1000
    library.opened(target);   // 1001
    library.opened(other);    // 1002
    library.togglePin(old);
    // The old folder is gone before the call, as after a move outside the program; only the new
    // location has to exist.
    std::filesystem::remove(old);
    const auto moved = library.relocate(old, temp / "target/");
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, target);
    // The list was other, target, old. The merge leaves one entry for target at the end, with the
    // pin of old and the time 1001, the later of 1000 and 1001.
    ASSERT_EQ(paths(library.projects()), (std::vector<std::string>{other, target}));
    EXPECT_TRUE(library.projects()[1].pinned);
    EXPECT_EQ(library.projects()[1].lastOpened, libraryTime(1001));
    EXPECT_EQ(make().projects(), library.projects());
}

TEST_F(StoredLibrary, RelocatingKeepsTheOldTimeAndPin) {
    const auto old = folder("old");
    auto library = make();
    library.opened(old);
    library.opened(folder("second"));
    library.togglePin(old);
    const auto moved = library.relocate(old, folder("new"));
    ASSERT_TRUE(moved.has_value());
    // Relocating is not an opening: the time stays 1000, and no new clock reading is used.
    EXPECT_EQ(library.projects().back(), (WorkspaceProject{*moved, libraryTime(1000), true}));
}

TEST_F(StoredLibrary, FailedRelocationsChangeNothing) {
    const auto a = folder("a");
    const auto b = folder("b");
    writeFile(temp / "file", "x");
    auto library = make();
    library.opened(a);
    library.opened(b);
    const auto before = library.projects();
    const auto storedBefore = stored(kWorkspaceProjectsKey);
    struct Row {
        std::string from;
        std::string to;
    };
    // The first three rows have a saved source and an unusable target: a file, a missing path, an
    // empty text. The last has a usable target, so it fails on the unknown source alone.
    const std::vector<Row> rows = {
        {a, temp / "file"}, {a, temp / "missing"}, {a, ""}, {"/not/saved", b}};
    for (const auto& row : rows) {
        const auto result = library.relocate(row.from, row.to);
        ASSERT_FALSE(result.has_value()) << row.from << " -> " << row.to;
        EXPECT_EQ(result.error(), kRelocationFailure);
        EXPECT_EQ(library.projects(), before);
        EXPECT_EQ(stored(kWorkspaceProjectsKey), storedBefore);
    }
}

} // namespace
