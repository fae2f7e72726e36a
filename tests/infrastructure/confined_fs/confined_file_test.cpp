// ctest-labels: s07 s09
// Temporary files of writes: recognised by name, removed at turn start once their process is
// gone, never captured into a snapshot or listed by a file tool.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/file_tools/fs_tools_fixture.hpp"
#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"

namespace {

namespace fs = std::filesystem;
using dz::infrastructure::remove_stale_tool_temp_files;
using dz::infrastructure::tool_temp_owner;
using dz::testing::FsToolsFixture;
using nlohmann::json;

// A pid that belonged to a process of ours that has ended and been reaped.
pid_t dead_pid() {
    const pid_t child = ::fork();
    // `_exit` skips exit handlers and the flush of stdio buffers copied from the parent, which
    // could otherwise print test output twice.
    if (child == 0) ::_exit(0);
    int status = 0;
    // Until it is waited for, an ended child stays a zombie whose pid still counts as existing, so
    // only the wait makes it a gone process. The kernel may hand the number out again later, so
    // use it soon.
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return child;
}

// A child that lives until the object goes away.
class LiveChild {
public:
    LiveChild() {
        // The pipe must exist before the fork so that both processes hold its ends.
        EXPECT_EQ(::pipe(fds_), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds_[1]);
            // Blocks until every write end is closed. The child closed its own copy just above;
            // with that open, end of file would never come and the destructor would hang.
            char c;
            (void)::read(fds_[0], &c, 1);
            ::_exit(0);
        }
        ::close(fds_[0]);
    }
    ~LiveChild() {
        ::close(fds_[1]);
        // The close above ends the child's read, so the child exits and this wait returns. In the
        // opposite order the two would wait for each other.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }

private:
    int fds_[2] = {-1, -1};
    pid_t pid_ = -1;
};

std::string confined_temp_name(const std::string& name, pid_t pid) {
    // For example, "a.txt" and 123 give ".a.txt.vaveviv-tmp-123-1700000000000-3".
    return "." + name + ".vaveviv-tmp-" + std::to_string(pid) + "-1700000000000-3";
}

TEST(ToolTempName, IsRecognisedOnlyInItsExactForm) {
    const struct {
        std::string name;
        // No value means that the name must not be taken for one of ours.
        std::optional<pid_t> owner;
    } cases[] = {
        {".a.txt.vaveviv-tmp-123-1700000000000-0", 123},
        {".x.vaveviv-tmp-9.vaveviv-tmp-42-1-2", 42},  // the marker searched from the end
        {".vaveviv-tmp-5-1-2", std::nullopt},         // no name part
        {"a.txt.vaveviv-tmp-123-1-0", std::nullopt},  // not hidden
        {".a.vaveviv-tmp-123-1", std::nullopt},       // a number missing
        {".a.vaveviv-tmp-123-1-0x", std::nullopt},    // trailing text
        {".a.vaveviv-tmp--1-1-0", std::nullopt},
        {".a.vaveviv-tmp-0-1-0", std::nullopt},
        {".a.vaveviv-tmp-99999999999-1-0", std::nullopt},
        {".a.vaveviv-cas-tmp-1-2-3", std::nullopt},
        {"notes.txt", std::nullopt},
    };
    // Among the refused names, 99999999999 does not fit a 32-bit `pid_t`, and 0 and -1 are no pid
    // of a single process.
    for (const auto& c : cases) EXPECT_EQ(tool_temp_owner(c.name), c.owner) << c.name;
}

TEST(StaleToolTempFiles, AreRemovedWhenTheirProcessIsGoneAndKeptWhileItLives) {
    dz::testing::TempDir dir;
    const LiveChild live;
    // Taken after `live` was built: this child inherits the pipe's write end as well, but exits at
    // once, so it does not keep `live` waiting.
    const pid_t dead = dead_pid();
    dir.write("keep.txt", "project file");
    dir.write(confined_temp_name("a.txt", dead), "left by a killed engine");
    dir.write("src/deep/" + confined_temp_name("b.txt", dead), "left deeper down");
    dir.write(confined_temp_name("c.txt", live.pid()), "a write in progress elsewhere");
    dir.write(confined_temp_name("d.txt", ::getpid()), "a write in progress here");
    // The owner is dead here too, so only the ending "-x" in place of the two numbers keeps this
    // file.
    dir.write(".e.vaveviv-tmp-" + std::to_string(dead) + "-x", "not of our form");
    // A link named like a leftover is not a file we made.
    fs::create_symlink("keep.txt", dir / confined_temp_name("link", dead));

    // The two are a.txt at the top and b.txt under src/deep; the other four candidates stay.
    EXPECT_EQ(remove_stale_tool_temp_files(dir.path()), 2u);
    EXPECT_FALSE(fs::exists(dir / confined_temp_name("a.txt", dead)));
    EXPECT_FALSE(fs::exists(dir / "src/deep" / confined_temp_name("b.txt", dead)));
    EXPECT_TRUE(fs::exists(dir / confined_temp_name("c.txt", live.pid())));
    EXPECT_TRUE(fs::exists(dir / confined_temp_name("d.txt", ::getpid())));
    EXPECT_TRUE(fs::exists(dir / (".e.vaveviv-tmp-" + std::to_string(dead) + "-x")));
    // `is_symlink` looks at the link itself, where `exists` would follow it to keep.txt and answer
    // for that file.
    EXPECT_TRUE(fs::is_symlink(dir / confined_temp_name("link", dead)));
    EXPECT_EQ(dir.read("keep.txt"), "project file");
}

TEST(StaleToolTempFiles, AreNeverCaptured) {
    EXPECT_TRUE(dz::infrastructure::capture_dir_is_skipped(confined_temp_name("a.txt", 123)));
    EXPECT_FALSE(dz::infrastructure::capture_dir_is_skipped("a.txt"));

    dz::testing::cas::CasWorkspace ws;
    ws.write("a.txt", "kept");
    // The owner is this running process, so the file is not stale and has to be left out by its
    // name alone.
    ws.write(confined_temp_name("a.txt", ::getpid()), "in progress");
    auto store = dz::infrastructure::WorkspaceSnapshotCas::open(ws.root());
    auto id = store.capture_snapshot("t", 1);
    ASSERT_TRUE(id) << id.error().message;
    const auto snapshots = store.snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    std::vector<std::string> captured;
    for (const auto& [rel, entry] : snapshots.back().files) captured.push_back(rel);
    EXPECT_EQ(captured, std::vector<std::string>{"a.txt"});
}

class ListedTempFiles : public FsToolsFixture {};

TEST_F(ListedTempFiles, AreNeverListedOrFound) {
    write("a.txt", "x");
    write("sub/b.txt", "y");
    write(confined_temp_name("a.txt", ::getpid()), "in progress");
    // Pid 1 is a running process, so this file too is hidden for its name and not because it was
    // cleaned up as stale.
    write("sub/" + confined_temp_name("b.txt", 1), "left over");

    auto listed = run("list_dir", R"({"path": "."})");
    ASSERT_TRUE(listed) << listed.error().message;
    json names = json::array();
    for (const auto& entry : (*listed)["entries"]) names.push_back(entry["name"]);
    EXPECT_EQ(names, json({"a.txt", "sub"}));

    auto recursive = run("list_dir", R"({"path": ".", "recursive": true})");
    ASSERT_TRUE(recursive) << recursive.error().message;
    EXPECT_EQ((*recursive)["files"], json({"a.txt", "sub/b.txt"}));

    // Both temporary names contain the query and neither project file does, so a single hit would
    // be a leak.
    auto found = run("find_files", R"({"query": "vaveviv"})");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ((*found)["count"], 0);

    // Each alternative matches the content of one temporary file; the project files hold just "x"
    // and "y".
    auto grep = run("grep_search", R"({"query": "progress|left"})");
    ASSERT_TRUE(grep) << grep.error().message;
    // An empty result is accepted in either shape, a bare array or an object with "matches".
    EXPECT_TRUE(grep->is_array() ? grep->empty() : (*grep)["matches"].empty()) << grep->dump();
}

} // namespace
