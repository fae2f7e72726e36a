// ctest-labels: s09
// An undo that meets a second actor: a server that holds a file open for appending and writes
// while the undo runs, the user saving another file, a folder moved or turned into a file.
// Whatever the undo then does, the other actor's bytes stay under a name the user can see,
// the answer says what was put back and what was left, and the store goes on working, in this
// process and in a fresh one.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/fs_support/durable_file_io.hpp"
#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;
using dz::testing::error_of;

namespace {

constexpr int kFiles = 40;
const std::string kDb = "aa_db.txt";
const std::string kServerBytes = "appended by the server\n";

std::string many(int i) { return fmt::format("many/f{:02}.txt", i); }

// A real second process that opened `file` for appending (as a server, a database or a
// shell's `exec 3>>` does) and appends one line each time it is told to. It says it is ready
// and that it wrote through marker files, so the test waits on what it did, never on time.
class AppendingServer {
public:
    explicit AppendingServer(const fs::path& file) {
        const fs::path fifo = dir_.path() / "go";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The server keeps its command pipe open for reading and writing: a loop that opened it
        // for each line could meet a writer that had not closed yet, read end of input and end.
        const std::string script = fmt::format("exec 3>>'{}'\n"
                                               "exec 4<>'{}'\n"
                                               "echo > '{}/ready'\n"
                                               "n=0\n"
                                               "while read cmd <&4; do\n"
                                               "  [ \"$cmd\" = end ] && exit 0\n"
                                               "  printf '%s' '{}' >&3\n"
                                               "  n=$((n+1)); echo > \"{}/wrote.$n\"\n"
                                               "done\n",
                                               file.string(), fifo.string(), dir_.path().string(),
                                               kServerBytes, dir_.path().string());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        dz::testing::wait_until([&] { return fs::exists(dir_.path() / "ready"); });
    }
    ~AppendingServer() {
        tell("end");
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    AppendingServer(const AppendingServer&) = delete;
    AppendingServer& operator=(const AppendingServer&) = delete;

    // Appends one line and returns once the server says it wrote it.
    void append() {
        tell("append");
        ++writes_;
        dz::testing::wait_until(
            [&] { return fs::exists(dir_.path() / fmt::format("wrote.{}", writes_)); });
    }

private:
    void tell(std::string_view cmd) const {
        // Without blocking: a server that has ended fails the test instead of hanging it.
        const int fd = ::open((dir_.path() / "go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string line = std::string(cmd) + "\n";
        EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(fd);
    }

    dz::testing::TempDir dir_;
    pid_t pid_ = -1;
    int writes_ = 0;
};

class UndoWithASecondActor : public ::testing::Test {
protected:
    CasWorkspace ws;
    std::string pre;
    std::string post;
    fs::path store_root;

    // A turn that rewrote the database file and every file of a folder.
    void run_turn() {
        ws.write(kDb, "db before\n");
        for (int i = 0; i < kFiles; ++i) ws.write(many(i), fmt::format("before {:02}\n", i));
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        store_root = store.cas_root();
        pre = store.capture_snapshot("pre-turn", 1).value_or("");
        ws.write(kDb, "db turn\n");
        for (int i = 0; i < kFiles; ++i) ws.write(many(i), fmt::format("turn   {:02}\n", i));
        post = store.capture_snapshot("post-turn", 1).value_or("");
        ASSERT_FALSE(pre.empty());
        ASSERT_FALSE(post.empty());
    }

    bool clean() const {
        return !has_name_containing(ws.root(), ".vaveviv-cas-tmp-") &&
               !fs::exists(store_root / ".restore.staging.json");
    }

    // The store works on: a capture, and a turn's undo after it. Run in a fresh process, so
    // that nothing this process remembers of the store helps.
    void expect_store_works_in_a_fresh_process() const {
        const pid_t pid = ::fork();
        if (pid == 0) {
            WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
            auto before = store.capture_snapshot("pre-turn", 2);
            if (!before) {
                std::fprintf(stderr, "capture: %s\n", before.error().rendered().c_str());
                ::_exit(1);
            }
            write_file(ws.root() / "later.txt", "a later turn");
            auto after = store.capture_snapshot("post-turn", 2);
            if (!after) ::_exit(2);
            auto undone = store.undo_turn_changes(*before, *after, false);
            if (!undone) {
                std::fprintf(stderr, "undo: %s\n", undone.error().rendered().c_str());
                ::_exit(3);
            }
            ::_exit(fs::exists(ws.root() / "later.txt") ? 4 : 0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(clean());
    }
};

// The undo replaced the database file; the server appends to the file it holds (now only the
// undo's backup), then the user saves the last file and the undo stops. The database file goes
// back holding the server's bytes, and the answer says so.
TEST_F(UndoWithASecondActor, AStoppedUndoPutsBackTheFileAServerWroteIntoAndJamsNothing) {
    run_turn();
    AppendingServer server(ws.root() / kDb);
    const std::string saved = many(kFiles - 1);
    {
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        int publishes = 0;
        ScopedCasStepHook hook([&](std::string_view step) -> dz::Result<void> {
            if (step != "apply:publish" || ++publishes != 1) return {};
            EXPECT_EQ(ws.read(kDb), "db before\n");
            server.append();
            ws.write(saved, "saved by the user\n");
            return {};
        });
        EXPECT_EQ(
            error_of(store.undo_turn_changes(pre, post, false)),
            fmt::format(
                "WouldBlock: '{}' changed while the undo was putting it back; the undo stopped, "
                "kept "
                "that file as it is and put back every file it had changed. '{}' was written while "
                "the undo ran: it is back in place with those writes.",
                saved, kDb));
    }
    EXPECT_EQ(ws.read(kDb), "db turn\n" + kServerBytes);
    EXPECT_EQ(ws.read(saved), "saved by the user\n");
    for (int i = 0; i + 1 < kFiles; ++i)
        EXPECT_EQ(ws.read(many(i)), fmt::format("turn   {:02}\n", i));
    EXPECT_TRUE(clean());
    // The server's next write lands in the file under its name.
    server.append();
    EXPECT_EQ(ws.read(kDb), "db turn\n" + kServerBytes + kServerBytes);
    expect_store_works_in_a_fresh_process();
}

// The same undo killed at each step of publishing after the server wrote: the recovery of
// the next store that opens puts the database file back with the server's bytes.
TEST_F(UndoWithASecondActor, AnUndoKilledWhilePublishingIsRecoveredWithTheServersBytes) {
    for (const int killed_at : {2, kFiles / 2, kFiles + 1}) {
        SCOPED_TRACE(killed_at);
        run_turn();
        AppendingServer server(ws.root() / kDb);
        const pid_t pid = ::fork();
        if (pid == 0) {
            int publishes = 0;
            ScopedCasStepHook hook([&](std::string_view step) -> dz::Result<void> {
                if (step != "apply:publish") return {};
                ++publishes;
                if (publishes == 1) server.append();
                if (publishes == killed_at) ::kill(::getpid(), SIGKILL);
                return {};
            });
            WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
            (void)store.undo_turn_changes(pre, post, false);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        ASSERT_TRUE(fs::exists(store_root / ".restore.staging.json"));

        EXPECT_EQ(
            error_of(WorkspaceSnapshotCas::open(ws.root()).capture_snapshot("after the crash", 2)),
            "ok");
        EXPECT_EQ(ws.read(kDb), "db turn\n" + kServerBytes);
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ(ws.read(many(i)), fmt::format("turn   {:02}\n", i));
        EXPECT_TRUE(clean());
        expect_store_works_in_a_fresh_process();
    }
}

// The server writes once the undo has replaced every file and committed: its bytes went into
// the file the undo replaced, which is kept beside the database file instead of being removed
// with the undo's backups, whether the undo ends or is killed there.
TEST_F(UndoWithASecondActor, WritesIntoAReplacedFileAfterTheUndoCommittedAreKeptBeside) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "ran to its end");
        fs::remove_all(ws.root());
        fs::create_directories(ws.root());
        run_turn();
        AppendingServer server(ws.root() / kDb);
        const auto on_step = [&](std::string_view step) -> dz::Result<void> {
            if (step != "apply:persisted:Committed") return {};
            server.append();
            if (killed) ::kill(::getpid(), SIGKILL);
            return {};
        };
        if (killed) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ScopedCasStepHook hook(on_step);
                (void)WorkspaceSnapshotCas::open(ws.root()).undo_turn_changes(pre, post, false);
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(error_of(WorkspaceSnapshotCas::open(ws.root()).capture_snapshot(
                          "after the crash", 2)),
                      "ok");
        } else {
            ScopedCasStepHook hook(on_step);
            auto lines = WorkspaceSnapshotCas::open(ws.root()).undo_turn_changes(pre, post, false);
            ASSERT_TRUE(lines) << lines.error().rendered();
            EXPECT_NE(
                std::find(
                    lines->begin(), lines->end(),
                    "[Kept] aa_db.txt.before-undo: 'aa_db.txt' was written while the undo ran"),
                lines->end());
        }
        EXPECT_EQ(ws.read(kDb), "db before\n");
        EXPECT_EQ(ws.read(kDb + ".before-undo"), "db turn\n" + kServerBytes);
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ(ws.read(many(i)), fmt::format("before {:02}\n", i));
        EXPECT_TRUE(clean());
        expect_store_works_in_a_fresh_process();
    }
}

// A folder the undo writes into is replaced by a file, or moved away, while the undo runs:
// the undo stops with an answer that names the folder, the files from before the undo are
// kept in sight (not as hidden backups in the workspace root), and the store goes on.
TEST_F(UndoWithASecondActor, AFolderReplacedOrMovedDuringTheUndoStopsItCleanly) {
    enum class Change { File, Link, Moved };
    struct Case {
        std::string name;
        Change change;
    };
    dz::testing::TempDir elsewhere;
    for (const Case& c :
         {Case{"turned into a file", Change::File}, Case{"turned into a link", Change::Link},
          Case{"moved away", Change::Moved}}) {
        SCOPED_TRACE(c.name);
        const bool moved = c.change == Change::Moved;
        fs::remove_all(ws.root());
        fs::create_directories(ws.root());
        run_turn();
        std::string answer;
        {
            WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
            int publishes = 0;
            ScopedCasStepHook hook([&](std::string_view step) -> dz::Result<void> {
                if (step != "apply:publish" || ++publishes != 3) return {};
                switch (c.change) {
                case Change::Moved: fs::rename(ws.root() / "many", ws.root() / "many.moved"); break;
                case Change::File:
                    fs::remove_all(ws.root() / "many");
                    write_file(ws.root() / "many", "a file now");
                    break;
                case Change::Link:
                    fs::remove_all(ws.root() / "many");
                    fs::create_directory_symlink(elsewhere.path(), ws.root() / "many");
                    break;
                }
                return {};
            });
            answer = error_of(store.undo_turn_changes(pre, post, false));
        }
        EXPECT_TRUE(answer.starts_with("WouldBlock: 'many' was")) << answer;
        EXPECT_EQ(answer.find("CAS_CONFINEMENT"), std::string::npos) << answer;
        EXPECT_EQ(ws.read(kDb), "db turn\n");
        const Tree now = ws.tree();
        if (moved) {
            // Nothing is made again beside the user's folder; the files the undo had put back
            // in it before it was moved are the user's now, the rest are there as the turn left
            // them.
            EXPECT_FALSE(fs::exists(ws.root() / "many"));
            for (int i = 0; i < kFiles; ++i)
                EXPECT_TRUE(now.contains(fmt::format("many.moved/f{:02}.txt", i))) << i;
            // The two it had replaced there: their files from before are kept beside the
            // folder's old name.
            EXPECT_EQ(list_names(ws.root() / "many.before-undo"),
                      (std::vector<std::string>{"f00.txt", "f01.txt"}));
            EXPECT_EQ(ws.read("many.before-undo/f00.txt"), "turn   00\n");
            EXPECT_EQ(
                answer,
                "WouldBlock: 'many' was moved, removed or replaced while the undo was putting "
                "files into it; the undo stopped, left it as it is and put back every file it "
                "had changed but 2, which could not go back in place and are kept as they "
                "were before the undo: 'many/f00.txt' as 'many.before-undo/f00.txt', "
                "'many/f01.txt' as 'many.before-undo/f01.txt'.");
        } else {
            if (c.change == Change::File) {
                EXPECT_EQ(ws.read("many"), "a file now");
            }
            if (c.change == Change::Link) {
                EXPECT_TRUE(fs::is_empty(elsewhere.path()));
            }
            // Each file from before the undo is in one folder beside the file that took the
            // folder's place.
            for (int i = 0; i < kFiles; ++i) {
                EXPECT_EQ(ws.read(fmt::format("many.before-undo/f{:02}.txt", i)),
                          fmt::format("turn   {:02}\n", i));
            }
            EXPECT_NE(answer.find("many.before-undo"), std::string::npos) << answer;
        }
        EXPECT_TRUE(clean());
        expect_store_works_in_a_fresh_process();
        fs::remove(ws.root() / "many");
    }
}

// A folder the turn removed, which the undo is making again, renamed by the user part way:
// the undo does not make it a second time beside theirs, and stops naming it.
TEST_F(UndoWithASecondActor, AFolderTheUndoPutsBackThatIsRenamedMeanwhileIsNotMadeAgain) {
    for (int i = 0; i < kFiles; ++i)
        ws.write(fmt::format("gone/f{:02}.txt", i), fmt::format("gone {:02}\n", i));
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    store_root = store.cas_root();
    pre = store.capture_snapshot("pre-turn", 1).value_or("");
    fs::remove_all(ws.root() / "gone");
    post = store.capture_snapshot("post-turn", 1).value_or("");
    int publishes = 0;
    std::string answer;
    {
        ScopedCasStepHook hook([&](std::string_view step) -> dz::Result<void> {
            if (step == "apply:publish" && ++publishes == 3)
                fs::rename(ws.root() / "gone", ws.root() / "mine");
            return {};
        });
        answer = error_of(store.undo_turn_changes(pre, post, false));
    }
    EXPECT_EQ(answer, "WouldBlock: 'gone' was moved, removed or replaced while the undo was "
                      "putting files into it; "
                      "the undo stopped, left it as it is and put back every file it had changed.");
    EXPECT_FALSE(fs::exists(ws.root() / "gone"));
    // What the undo had written into the folder before it was renamed is the user's now.
    EXPECT_EQ(list_names(ws.root() / "mine"),
              (std::vector<std::string>{"f00.txt", "f01.txt", "f02.txt"}));
    EXPECT_TRUE(clean());
    expect_store_works_in_a_fresh_process();
}

// Below a file-size limit (`ulimit -f`) the undo cannot write a file it puts back: with the
// limit's signal ignored, as the engine runs, the write fails with EFBIG, the undo answers that
// it could not write the file and changed nothing, and it leaves nothing behind.
TEST(UndoBelowAFileSizeLimit, IsAClearErrorThatChangesNothing) {
    CasWorkspace ws;
    const std::string big = incompressible(300'000, 1);
    ws.write("big.bin", big);
    ws.write("small.txt", "small before");
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    const std::string pre = store.capture_snapshot("pre-turn", 1).value_or("");
    ws.remove("big.bin");
    ws.write("small.txt", "small turn");
    const std::string post = store.capture_snapshot("post-turn", 1).value_or("");
    ASSERT_FALSE(post.empty());
    const Tree turned = ws.tree();

    dz::testing::TempDir out;
    const fs::path answer_file = out.path() / "answer";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { 64 * 1024, 64 * 1024 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string answer =
            error_of(WorkspaceSnapshotCas::open(ws.root()).undo_turn_changes(pre, post, false));
        write_file(answer_file, answer);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string answer = read_file(answer_file);
    EXPECT_TRUE(answer.starts_with(
        "CAS_RESTORE_WRITE_FAILED: Could not stage 'big.bin' for the restore; the "
        "workspace was not changed"))
        << answer;
    EXPECT_NE(answer.find("File too large"), std::string::npos) << answer;
    EXPECT_EQ(ws.tree(), turned);
    EXPECT_FALSE(has_name_containing(ws.root(), ".vaveviv-cas-tmp-"));
    EXPECT_FALSE(fs::exists(store.cas_root() / ".restore.staging.json"));
    EXPECT_TRUE(list_names(store.cas_root() / "restore-staging").empty());
    // Without the limit the same undo goes through.
    EXPECT_EQ(error_of(store.undo_turn_changes(pre, post, false)), "ok");
    EXPECT_EQ(ws.read("big.bin"), big);
}

} // namespace
