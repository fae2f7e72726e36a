// ctest-labels: s16
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::core::SettingsStore;
using vaveviv::testing::TempFolder;

// Writes settings through one SettingsStore and reads them through another on the same folder, so
// what is checked has been through the disk. setValue changes the store in memory and synchronize
// writes it out, reporting whether that worked. The remaining tests cover the folder lookup, UUIDs
// and MainQueue, whose simulated clock moves only when the test advances it.
TEST(SettingsStore, KeepsValueTypesAcrossAReload) {
    TempFolder temp;
    const auto folder = temp / "VavevivCode";
    SettingsStore store(folder);
    // Covers each kind of value, empty bytes included. Objects with keys such as "$data" are
    // ordinary data and must come back as the same objects, not as bytes.
    const Json values = {{"flag", true}, {"count", 3}, {"ratio", 1.0}, {"name", "x"},
                         {"list", {1, "two", false}}, {"map", {{"k", 2.5}}},
                         {"bytes", Json::binary({0, 1, 2, 250, 255})},
                         {"empty bytes", Json::binary({})},
                         {"tag-like", {{"$data", "AAAA"}}},
                         {"nested", {Json::binary({7}), {{"$dictionary", {{"a", 1}}}}}}};
    for (const auto& [key, value] : values.items()) store.setValue(key, value);
    ASSERT_TRUE(store.synchronize());
    SettingsStore reread(folder);
    for (const auto& [key, value] : values.items()) {
        const auto read = reread.value(key);
        ASSERT_TRUE(read) << key;
        // Json treats 1 and 1.0 as equal, so this comparison alone would miss a real that came
        // back as an integer.
        EXPECT_EQ(*read, value) << key;
        // Integers stay integers and reals stay reals (1.0 is not read back as 1).
        EXPECT_EQ(read->is_number_float(), value.is_number_float()) << key;
        // True for signed and unsigned integers alike, so a 3 that is read back as unsigned still
        // passes.
        EXPECT_EQ(read->is_number_integer(), value.is_number_integer()) << key;
        EXPECT_EQ(read->is_boolean(), value.is_boolean()) << key;
        EXPECT_EQ(read->is_binary(), value.is_binary()) << key;
    }
    struct stat info{};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask leaves only the permission bits: the folder and the file are open to their owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    ASSERT_EQ(::stat(store.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST(SettingsStore, TwoStoresKeepEachOthersKeys) {
    TempFolder temp;
    SettingsStore first(temp.path());
    // Opened before the first store writes, so it starts without "a"; its own write must still
    // keep that key in the file.
    SettingsStore second(temp.path());
    first.setValue("a", 1);
    ASSERT_TRUE(first.synchronize());
    second.setValue("b", 2);
    ASSERT_TRUE(second.synchronize());
    first.removeValue("missing");
    first.setValue("a", 3);
    // This store never set "b", and its write must not drop the other store's value.
    ASSERT_TRUE(first.synchronize());
    SettingsStore reread(temp.path());
    EXPECT_EQ(reread.value("a"), Json(3));
    EXPECT_EQ(reread.value("b"), Json(2));
}

TEST(SettingsStore, AFileWhereTheFolderBelongsFailsTheWrite) {
    TempFolder temp;
    vaveviv::testing::writeFile(temp / "file", "x");
    // A plain file stands where a parent folder is needed, so the folder can't be created. The
    // write fails, yet the value stays readable in memory.
    SettingsStore store(temp / "file/VavevivCode");
    store.setValue("a", 1);
    EXPECT_FALSE(store.synchronize());
    EXPECT_EQ(store.value("a"), Json(1));
}

TEST(ApplicationFolders, FollowTheDataAndConfigVariables) {
    using vaveviv::core::applicationSupportFolder;
    using vaveviv::core::settingsFolder;
    EXPECT_EQ(applicationSupportFolder({{"XDG_DATA_HOME", "/data"}, {"HOME", "/h"}}), "/data");
    // A relative XDG path is ignored and the default under HOME applies.
    EXPECT_EQ(applicationSupportFolder({{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}),
              "/h/.local/share");
    EXPECT_EQ(settingsFolder({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}), "/c/VavevivCode");
    EXPECT_EQ(settingsFolder({{"HOME", "/h"}}), "/h/.config/VavevivCode");
}

TEST(Uuid, UpperCaseVersionFour) {
    const auto id = vaveviv::core::makeUuid();
    EXPECT_TRUE(vaveviv::core::isUuid(id));
    // Index 14 opens the third group, after 8 + 1 + 4 + 1 characters, and holds the version digit.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);
    EXPECT_NE(id, vaveviv::core::makeUuid());
    EXPECT_TRUE(vaveviv::core::isUuid("0f8fad5b-d9cb-469f-a165-70867728950e"));
    // Has the usual 36 characters but a hyphen missing, so length alone isn't enough.
    EXPECT_FALSE(vaveviv::core::isUuid("0f8fad5bd9cb-469f-a165-70867728950e0"));
}

TEST(MainQueue, SimulatedTimersRunInTimeOrderAndCanBeCancelled) {
    MainQueue main(MainQueue::Time::simulated);
    std::vector<std::string> ran;
    const auto start = main.now();
    main.postAt(start + 2s, [&] { ran.push_back("b"); });
    main.postAt(start + 1s, [&] {
        ran.push_back("a");
        main.post([&] { ran.push_back("a-post"); });
    });
    const auto cancelled = main.postAt(start + 1s, [&] { ran.push_back("never"); });
    main.postAt(start + 2s, [&] { ran.push_back("c"); });
    main.cancel(cancelled);
    // Reaches 1.5 s: "a" is due at 1 s, and the task it posts runs within the same advance.
    main.advanceBy(1500ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "a-post"}));
    EXPECT_EQ(main.now(), start + 1500ms);
    // At 2.5 s both timers set for 2 s are due, and they run in the order they were posted.
    main.advanceBy(1s);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "a-post", "b", "c"}));
}

TEST(MainQueue, PostsFromOtherThreadsWakeTheRunner) {
    MainQueue main;
    bool done = false;
    std::thread other([poster = main.poster(), &done] { poster.post([&done] { done = true; }); });
    EXPECT_TRUE(main.runUntil([&] { return done; }));
    // A std::thread must be joined before it is destroyed, or the program terminates.
    other.join();
    MainQueue::Poster orphan;
    {
        MainQueue gone;
        orphan = gone.poster();
    }
    // The poster outlives its queue. Posting must then do nothing, and FAIL would report the task
    // if it ran.
    orphan.post([] { FAIL() << "posted to a queue that is gone"; });
}

} // namespace
