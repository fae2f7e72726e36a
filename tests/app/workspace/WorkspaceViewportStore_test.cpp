// ctest-labels: s19
// The reading positions of a workspace's files on a real file system: validity, keys, order,
// the limits, and that a refused file is never overwritten.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/workspace/WorkspaceViewportStore.hpp"
#include <gmock/gmock.h>

namespace {

using vaveviv::core::Json;
using vaveviv::core::WorkspaceViewport;
using vaveviv::core::WorkspaceViewportError;
using vaveviv::core::WorkspaceViewportStore;
using vaveviv::testing::TempFolder;
using ViewportKind = WorkspaceViewport::Kind;
using ErrorKind = WorkspaceViewportError::Kind;
namespace fs = std::filesystem;

// Builds a valid entry whose arguments each test overrides as needed. The path comes first here,
// while make takes the branch first, and `at` becomes updatedAt, the time the store sorts by.
WorkspaceViewport viewport(std::string path = "src/a.cpp", double at = 100,
                           std::string branch = "branch:main",
                           ViewportKind kind = ViewportKind::code) {
    return WorkspaceViewport::make(std::move(branch), std::move(path), kind, at);
}

struct ViewportStore : ::testing::Test {
    // Has to be declared before folder and root: members are initialised in declaration order, and
    // both paths are built from it.
    TempFolder temp;
    std::string folder = temp / "workspace";
    std::string root = temp / "viewports";
    // Creates the workspace folder but not root, so a first load meets a missing folder and a
    // first save has to create it. The refusal test below relies on root being absent at the
    // start.
    void SetUp() override { fs::create_directories(folder); }
    WorkspaceViewportStore store() const { return WorkspaceViewportStore(folder, root); }
};

TEST(WorkspaceViewport, Validity) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // Applied after make has returned, so isValid judges the fields as they stand at the call
        // and not the arguments make was given.
        std::function<void(WorkspaceViewport&)> change;
        bool valid;
    };
    // Most limits come as a pair, the last accepted value and the first refused one, such as a
    // path of 4096 and then 4097 bytes. The offset stops at 2^53-1, the largest range in which a
    // double holds each whole number exactly.
    const std::vector<Case> cases = {
        {"fresh", [](auto&) {}, true},
        {"a/../b", [](auto& v) { v.path = "a/../b"; }, false},
        {"..", [](auto& v) { v.path = ".."; }, false},
        {"a/..", [](auto& v) { v.path = "a/.."; }, false},
        {"leading slash", [](auto& v) { v.path = "/a"; }, false},
        {"a/..b", [](auto& v) { v.path = "a/..b"; }, true},
        {"a/b..", [](auto& v) { v.path = "a/b.."; }, true},
        {"empty path", [](auto& v) { v.path = ""; }, false},
        {"path of 4096", [](auto& v) { v.path = std::string(4096, 'p'); }, true},
        {"path of 4097", [](auto& v) { v.path = std::string(4097, 'p'); }, false},
        {"branch of 4105", [](auto& v) { v.branch = std::string(4105, 'b'); }, true},
        {"branch of 4106", [](auto& v) { v.branch = std::string(4106, 'b'); }, false},
        {"empty branch", [](auto& v) { v.branch = ""; }, false},
        {"trail [0, 4096] at 8192",
         [](auto& v) {
             v.pageOffset = 8192;
             // A trail has to rise strictly and stay below the current offset: 0 < 4096 < 8192
             // holds. The next three cases each break one part of that.
             v.pageTrail = {0, 4096};
         },
         true},
        {"trail [4096, 0]",
         [](auto& v) {
             v.pageOffset = 8192;
             v.pageTrail = {4096, 0};
         },
         false},
        {"trail [0, 0]",
         [](auto& v) {
             v.pageOffset = 8192;
             // Equal neighbours are refused as well, so one page cannot stand in the trail twice.
             v.pageTrail = {0, 0};
         },
         false},
        {"trail [0, 8192]",
         [](auto& v) {
             v.pageOffset = 8192;
             // The last step equals the current offset, which is refused: the trail holds pages
             // before this one, not the page itself.
             v.pageTrail = {0, 8192};
         },
         false},
        {"trail of 129",
         [](auto& v) {
             v.pageOffset = 1000;
             // The values 0 to 128 rise and stay below 1000, so the length of 129 is the one thing
             // left to refuse.
             for (int i = 0; i < 129; ++i) v.pageTrail.push_back(i);
         },
         false},
        {"offset 2^53-1", [](auto& v) { v.pageOffset = 9007199254740991; }, true},
        {"offset 2^53", [](auto& v) { v.pageOffset = 9007199254740992; }, false},
        {"selection 65536", [](auto& v) { v.selectionLocation = v.selectionLength = 65536; }, true},
        {"selection 65537", [](auto& v) { v.selectionLength = 65537; }, false},
        {"zoom 0.05", [](auto& v) { v.zoom = 0.05; }, true},
        {"zoom 20", [](auto& v) { v.zoom = 20; }, true},
        {"zoom 0.049", [](auto& v) { v.zoom = 0.049; }, false},
        {"zoom 20.001", [](auto& v) { v.zoom = 20.001; }, false},
        {"scroll -0",
         [](auto& v) {
             // Negative zero passes because -0.0 < 0 is false in floating point, whereas -1 is
             // refused below. The store turns it into plain 0 when it saves.
             v.scrollX = -0.0;
             v.scrollY = -0.0;
         },
         true},
        {"scroll -1", [](auto& v) { v.scrollY = -1; }, false},
        {"scroll 1e8", [](auto& v) { v.scrollX = 100000000; }, true},
        {"scroll over 1e8", [](auto& v) { v.scrollX = 100000000.5; }, false},
        {"pdf page 1e6", [](auto& v) { v.pdfPage = 1000000; }, true},
        {"pdf page over", [](auto& v) { v.pdfPage = 1000001; }, false},
        {"infinite scroll", [inf](auto& v) { v.scrollX = inf; }, false},
        {"NaN zoom", [nan](auto& v) { v.zoom = nan; }, false},
        {"NaN time", [nan](auto& v) { v.updatedAt = nan; }, false},
        {"infinite time", [inf](auto& v) { v.updatedAt = -inf; }, false},
    };
    for (const auto& c : cases) {
        // A new viewport for each case keeps one change from leaking into the next, so a failure
        // points at a single rule.
        auto v = viewport();
        c.change(v);
        EXPECT_EQ(v.isValid(), c.valid) << c.name;
    }
}

TEST(WorkspaceViewport, KindsFromExtensionsAndKeysUnderCanonicalEquivalence) {
    // Letter case in the extension does not matter, and the extension is taken from the last path
    // component: "dir.png/f" is code because f has none. A name without an extension falls back to
    // code.
    const std::pair<const char*, ViewportKind> kinds[] = {
        {"a.PDF", ViewportKind::pdf},     {"b.jpeg", ViewportKind::image},
        {"c.HEIC", ViewportKind::image},  {"d.csv", ViewportKind::csv},
        {"e.cpp", ViewportKind::code},    {"Makefile", ViewportKind::code},
        {"dir.png/f", ViewportKind::code}};
    for (const auto& [path, kind] : kinds)
        EXPECT_EQ(WorkspaceViewport::kindForPath(path), kind) << path;
    // "é" composed and decomposed name one file.
    EXPECT_EQ(viewport("caf\xc3\xa9.txt"), viewport("cafe\xcc\x81.txt"));
    // The two spellings differ in bytes, c3 a9 against 65 cc 81, so a key built from the raw path
    // would give one file two entries.
    EXPECT_EQ(viewport("caf\xc3\xa9.txt").key(), viewport("cafe\xcc\x81.txt").key());
    EXPECT_NE(viewport("a", 1, "b1").key(), viewport("a", 1, "b2").key());
}

TEST_F(ViewportStore, KeepsOneEntryPerBranchPathAndKindNewestFirst) {
    const auto s = store();
    // The name is a hash of the workspace path, so slashes and long paths in it cannot affect
    // where the file lands under root.
    EXPECT_EQ(s.file(), root + "/" + vaveviv::core::sha256Hex(s.workspace()) + ".json");
    // Nothing has been saved yet. A missing file is a successful load of an empty list, unlike a
    // file that exists and is refused.
    const auto empty = s.load();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    ASSERT_TRUE(s.save(viewport("a", 100, "branch:main")));
    ASSERT_TRUE(s.save(viewport("a", 200, "branch:dev")));
    // Has the same branch, path and kind as the first save, so it replaces that entry. The four
    // saves leave three entries with the times 300, 200 and 50, newest first.
    auto moved = viewport("a", 300, "branch:main");
    moved.selectionLocation = 7;
    moved.scrollY = -0.0;
    ASSERT_TRUE(s.save(moved));
    ASSERT_TRUE(s.save(viewport("a", 50, "branch:main", ViewportKind::csv)));
    const auto loaded = s.load();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 3u);
    EXPECT_EQ((*loaded)[0], moved);
    EXPECT_EQ((*loaded)[1].branch, "branch:dev");
    EXPECT_EQ((*loaded)[2].kind, ViewportKind::csv);
    // The comparison with moved cannot show this, since -0.0 and 0.0 compare equal; only the sign
    // bit tells them apart.
    EXPECT_FALSE(std::signbit((*loaded)[0].scrollY)) << "-0 is stored as 0";

    const auto file = Json::parse(vaveviv::testing::readFile(s.file()));
    EXPECT_EQ(file["version"], 1);
    EXPECT_EQ(file["workspace"], s.workspace());
    EXPECT_EQ(file["entries"][0]["kind"], "code");
    std::vector<std::string> fields;
    for (const auto& [field, value] : file["entries"][0].items()) fields.push_back(field);
    // A superset check fails when one of these twelve fields goes missing or is renamed, yet lets
    // the format gain further fields.
    EXPECT_THAT(fields,
                ::testing::IsSupersetOf({"branch", "path", "kind", "pageOffset", "pageTrail",
                                         "selectionLocation", "selectionLength", "scrollX",
                                         "scrollY", "zoom", "pdfPage", "updatedAt"}));

    // A workspace opened through a link shares the file.
    fs::create_directory_symlink(folder, temp / "link");
    // The link has to be resolved before the path is hashed; hashing the path as given would
    // produce two files for one workspace.
    EXPECT_EQ(WorkspaceViewportStore(temp / "link", root).file(), s.file());
}

TEST_F(ViewportStore, EqualTimesKeepTheirOrderAndTheOldestGoBeyond256) {
    const auto s = store();
    ASSERT_TRUE(s.save(viewport("first", 10)));
    // Has the same time as the entry before it and stays behind it, so a save must not move an
    // equal time to the front.
    ASSERT_TRUE(s.save(viewport("second", 10)));
    auto loaded = s.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)[0].path, "first");
    EXPECT_EQ((*loaded)[1].path, "second");

    // 256 entries newer than the one being saved: the new one is dropped.
    Json entries = Json::array();
    for (int i = 0; i < 256; ++i) {
        // The times fall from 1000 for f0 to 745 for f255, so the array is already in the order
        // the store keeps and f255 is the oldest.
        auto v = viewport("f" + std::to_string(i), 1000.0 - i);
        entries.push_back({{"branch", v.branch},
                           {"path", v.path},
                           {"kind", "code"},
                           {"pageOffset", 0},
                           {"pageTrail", Json::array()},
                           {"selectionLocation", 0},
                           {"selectionLength", 0},
                           {"scrollX", 0},
                           {"scrollY", 0},
                           {"zoom", 1},
                           {"pdfPage", 0},
                           {"updatedAt", v.updatedAt}});
    }
    // Writes a full archive in one step, replacing the two entries saved above. It sits exactly at
    // the limit of 256, so the next new key forces one entry out.
    vaveviv::testing::writeFile(
        s.file(), Json{{"version", 1}, {"workspace", s.workspace()}, {"entries", entries}}.dump());
    // With time 1 this entry sorts behind f255 at 745 and is cut at once. The save still reports
    // success, so success does not promise that the entry was kept.
    ASSERT_TRUE(s.save(viewport("old", 1)));
    loaded = s.load();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 256u);
    EXPECT_EQ(loaded->back().path, "f255");
    // Time 5000 puts this entry at the front and pushes f255 out of the last place, which leaves
    // f254 there.
    ASSERT_TRUE(s.save(viewport("newest", 5000)));
    loaded = s.load();
    EXPECT_EQ(loaded->front().path, "newest");
    EXPECT_EQ(loaded->back().path, "f254");
}

TEST_F(ViewportStore, RefusedFilesAreNeverOverwritten) {
    const auto s = store();
    const auto workspace = s.workspace();
    // A valid entry that the bad ones are copied from with one change each, so the expected error
    // has a single cause.
    const Json good = {{"branch", "b"},
                       {"path", "p"},
                       {"kind", "code"},
                       {"pageOffset", 0},
                       {"pageTrail", Json::array()},
                       {"selectionLocation", 0},
                       {"selectionLength", 0},
                       {"scrollX", 0},
                       {"scrollY", 0},
                       {"zoom", 1},
                       {"pdfPage", 0},
                       {"updatedAt", 1}};
    // Wraps entries in an archive for this workspace unless the caller names another. A null ws
    // stands for "use our own", because a default argument cannot refer to the local workspace.
    const auto archive = [&](Json entries, Json version = 1, Json ws = Json()) {
        return Json{{"version", version},
                    {"workspace", ws.is_null() ? Json(workspace) : ws},
                    {"entries", std::move(entries)}}
            .dump();
    };
    auto badKind = good;
    // An unknown kind cannot be decoded and is a system error, while the zoom of 50 below decodes
    // and then breaks a validity rule, which is an invalid one.
    badKind["kind"] = "movie";
    auto badZoom = good;
    badZoom["zoom"] = 50;
    auto missing = good;
    missing.erase("pdfPage");
    Json many = Json::array();
    // One more than the limit of 256. The paths differ so that the repeated-key rule cannot be
    // what refuses the archive.
    for (int i = 0; i < 257; ++i) {
        auto e = good;
        e["path"] = "p" + std::to_string(i);
        many.push_back(e);
    }
    struct Case {
        const char* name;
        std::function<void(const std::string&)> place;
        ErrorKind error;
    };
    const auto text = [](std::string bytes) {
        // The inner function holds its own copy of the bytes, because the parameter of the outer
        // one is gone by the time a case is run.
        return [bytes](const std::string& file) { vaveviv::testing::writeFile(file, bytes); };
    };
    // Text that cannot be decoded gives system; a broken rule or the wrong sort of file gives
    // invalid. The 1048577 spaces are one byte over 1 MiB and are no JSON either, so their invalid
    // result shows that the size is judged before parsing.
    const std::vector<Case> cases = {
        {"another workspace", text(archive(Json::array({good}), 1, "/elsewhere")),
         ErrorKind::invalid},
        {"version 2", text(archive(Json::array({good}), 2)), ErrorKind::invalid},
        {"257 entries", text(archive(many)), ErrorKind::invalid},
        {"a repeated key", text(archive(Json::array({good, good}))), ErrorKind::invalid},
        {"an invalid entry", text(archive(Json::array({good, badZoom}))), ErrorKind::invalid},
        {"an unknown kind", text(archive(Json::array({badKind}))), ErrorKind::system},
        {"a missing key", text(archive(Json::array({missing}))), ErrorKind::system},
        {"not JSON", text("{"), ErrorKind::system},
        {"over 1 MiB", text(std::string(1048577, ' ')), ErrorKind::invalid},
        {"a folder", [](const std::string& f) { fs::create_directories(f); }, ErrorKind::invalid},
        {"a FIFO", [](const std::string& f) { ::mkfifo(f.c_str(), 0600); }, ErrorKind::invalid},
        {"a link",
         [&](const std::string& f) {
             // The target is a good archive, so the link itself is the reason for the refusal and
             // not what it leads to.
             vaveviv::testing::writeFile(temp / "target", archive(Json::array({good})));
             fs::create_symlink(temp / "target", f);
         },
         ErrorKind::invalid},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        fs::create_directories(root);
        c.place(s.file());
        // symlink_status looks at the link and not at its target, so the link case does not count
        // as regular. Reading is limited to regular files because opening a FIFO for reading would
        // block until a writer came.
        const bool regular = fs::is_regular_file(fs::symlink_status(s.file()));
        const auto before = regular ? vaveviv::testing::readFile(s.file()) : std::string();
        const auto loaded = s.load();
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error().kind, c.error) << c.name << ": " << loaded.error().message;
        // A save has to read the existing file first and pass on its error. Writing without that
        // look would replace a file this store cannot interpret.
        const auto saved = s.save(viewport());
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error().kind, c.error) << c.name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(s.file()))) << c.name;
        if (regular) { EXPECT_EQ(vaveviv::testing::readFile(s.file()), before) << c.name; }
    }
    EXPECT_EQ(WorkspaceViewportError::invalid().message,
              "The saved viewport is invalid or belongs to another workspace.");
}

TEST_F(ViewportStore, InvalidViewportsAreRefusedWithoutTouchingTheFile) {
    const auto s = store();
    auto bad = viewport("a/../b");
    const auto saved = s.save(bad);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::invalid);
    // SetUp does not create root, so its absence shows that the viewport was checked before the
    // store made its folder.
    EXPECT_FALSE(fs::exists(root)) << "nothing read or written";
}

TEST_F(ViewportStore, AnArchiveOverOneMebibyteShedsItsOldestEntries) {
    const auto s = store();
    // Each entry carries about 8 KB of branch and path, so some 125 of them fill the file.
    for (int i = 0; i < 140; ++i) {
        // The leading number makes each path distinct and the longest is 3 + 4090 = 4093 bytes,
        // inside the limit of 4096. The time grows with i, so each save is the newest entry.
        auto v = viewport(std::to_string(i) + std::string(4090, 'x'), i);
        v.branch = std::string(4000, 'b');
        ASSERT_TRUE(s.save(v)) << i;
    }
    const auto loaded = s.load();
    ASSERT_TRUE(loaded);
    EXPECT_LT(loaded->size(), 140u);
    EXPECT_GT(loaded->size(), 100u);
    EXPECT_LE(fs::file_size(s.file()), WorkspaceViewportStore::kLimitBytes);
    EXPECT_EQ(loaded->front().updatedAt, 139);
    // The kept entries are an unbroken run of the newest ones. With 125 kept, for instance, the
    // times run from 139 down to 15, which is 140 - 125.
    EXPECT_EQ(loaded->back().updatedAt, static_cast<double>(140 - loaded->size()));
}

TEST_F(ViewportStore, AFailedReplacementKeepsTheOldFileAndLeavesNoTemporary) {
    auto s = store();
    ASSERT_TRUE(s.save(viewport("a")));
    const auto before = vaveviv::testing::readFile(s.file());
    std::string temporary;
    // Stands in for the rename that puts the new file in place, and fails the way the system call
    // does, with -1 and errno set. It also notes the temporary name, which is gone once save
    // returns.
    s.renameForTesting = [&](const char* from, const char*) {
        temporary = fs::path(from).filename().string();
        errno = EXDEV;
        return -1;
    };
    // The mask belongs to the whole process, so it is put back straight after the save, before an
    // ASSERT can leave the test and carry it over to others.
    const auto previous = ::umask(0);
    const auto saved = s.save(viewport("b", 200));
    ::umask(previous);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::system);
    EXPECT_EQ(vaveviv::testing::readFile(s.file()), before);
    EXPECT_TRUE(temporary.starts_with(".viewport-") && temporary.ends_with(".tmp")) << temporary;
    // One entry in the folder means the kept archive is alone there and the temporary was removed
    // on the failure path.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

} // namespace
