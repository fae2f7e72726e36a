// ctest-labels: s09
// Permission bits across a snapshot and back: a script the turn deleted, replaced or made
// non-executable comes back executable, under any umask, and file maps that record the bits
// stay readable by a reader that knows only content and size.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/types/vfs_types.hpp"
#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_storage.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "plumbing/json/codec.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;

namespace {

// A file map entry as builds before permission bits were recorded read it.
struct PreModeFileEntry {
    std::string sha256;
    std::uint64_t size = 0;
};

} // namespace

// This specialization has to stand outside the unnamed namespace, so that namespace is closed
// above and opened again below. The field list names only sha256 and size, which makes a "mode"
// key in the text unknown to this reader.
template <> struct dz::plumbing::json::RecordTraits<PreModeFileEntry> {
    using E = PreModeFileEntry;
    static constexpr std::string_view name = "CasFileEntry";
    static constexpr auto fields =
        std::make_tuple(field("sha256", &E::sha256), field("size", &E::size));
};

namespace {

// Running it prints "ran", so a run shows both that the content is back and that the file can be
// executed.
constexpr std::string_view kScript = "#!/bin/sh\necho ran\n";
constexpr std::string_view kPlain = "plain text\n";

// Between them these cover a path that is gone, a path with new content and a path whose content
// is unchanged but whose mode differs.
enum class TurnDoes { DeletesBoth, RewritesBothInPlace, ReplacesBothByRename, OnlyFlipsTheirModes };
enum class PutBack { Undo, FullRestore };

// The umask applies only while the undo or restore runs. The captures and the turn itself run
// under the mask the process already had.
struct ModeRow {
    TurnDoes turn;
    PutBack put_back;
    mode_t umask_during;
};

// Names the row in failure output, for example "turn deletes both, undo, umask 022". The lookup
// uses at(), which throws for a value with no entry, so a new TurnDoes value needs a name here
// too.
std::string mode_row_name(const ModeRow& row) {
    static const std::map<TurnDoes, std::string_view> turns = {
        {TurnDoes::DeletesBoth, "deletes both"},
        {TurnDoes::RewritesBothInPlace, "rewrites both in place"},
        {TurnDoes::ReplacesBothByRename, "replaces both by a rename"},
        {TurnDoes::OnlyFlipsTheirModes, "only flips their modes"}};
    return fmt::format("turn {}, {}, umask {:03o}", turns.at(row.turn),
                       row.put_back == PutBack::Undo ? "undo" : "full restore", row.umask_during);
}

// Runs `./run.sh` in `dir` as a shell would; its output, or nothing when it could not run.
std::optional<std::string> run_script_in(const fs::path& dir) {
    // The script is started by its path and not as an argument to sh, because only then does the
    // shell need its execute bit. The folder is put in single quotes, so its path must not contain
    // one.
    const std::string command = fmt::format("cd '{}' && ./run.sh 2>&1", dir.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[256];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // The status is non-zero when the cd fails, when the file is absent or not executable, and
    // when the script itself fails. All of these give the caller no output.
    const int status = ::pclose(pipe);
    if (status != 0) return std::nullopt;
    return out;
}

// The umask belongs to the whole process, so it is put back on each way out of the scope,
// including the early return of a failed ASSERT. Copying is disabled because a copy would put the
// old mask back a second time.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(before_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t before_;
};

// Expects run.sh and plain.txt to exist in the workspace. The test captures the state before and
// after this call.
void do_the_turn(const CasWorkspace& ws, TurnDoes turn) {
    switch (turn) {
    case TurnDoes::DeletesBoth:
        ws.remove("run.sh");
        ws.remove("plain.txt");
        break;
    case TurnDoes::RewritesBothInPlace:
        ws.write("run.sh", "#!/bin/sh\necho rewritten\n");
        ws.write("plain.txt", "rewritten\n");
        break;
    case TurnDoes::ReplacesBothByRename:
        // As an editor saves: a new file of the default mode renamed over the old one.
        for (const auto& [rel, content] : {std::pair{"run.sh", "#!/bin/sh\necho replaced\n"},
                                           std::pair{"plain.txt", "replaced\n"}}) {
            // The rename gives the old name to the new file, mode included, so run.sh goes from
            // 0755 to 0644 and loses its execute bit. plain.txt had 0644 already, so only its
            // content changes.
            ws.write(std::string(rel) + ".new", content, 0644);
            fs::rename(ws.root() / (std::string(rel) + ".new"), ws.root() / rel);
        }
        break;
    case TurnDoes::OnlyFlipsTheirModes:
        // The content stays the same, so the two snapshots differ in nothing but the modes: an
        // undo that compared content alone would find nothing to put back.
        fs::permissions(ws.root() / "run.sh", fs::perms(0644), fs::perm_options::replace);
        fs::permissions(ws.root() / "plain.txt", fs::perms(0755), fs::perm_options::replace);
        break;
    }
}

TEST(CasPermissionBits, ComeBackWithTheFilesAnUndoOrARestorePutsBack) {
    // A mask of 022 takes nothing from 0755 or 0644, but 077 would cut them to 0700 and 0600 in a
    // file merely created with those modes. The 077 rows therefore need the mode to be set
    // regardless of the mask.
    const std::vector<ModeRow> rows = {
        {TurnDoes::DeletesBoth, PutBack::Undo, 022},
        {TurnDoes::DeletesBoth, PutBack::Undo, 077},
        {TurnDoes::DeletesBoth, PutBack::FullRestore, 022},
        {TurnDoes::RewritesBothInPlace, PutBack::Undo, 022},
        {TurnDoes::RewritesBothInPlace, PutBack::FullRestore, 077},
        {TurnDoes::ReplacesBothByRename, PutBack::Undo, 022},
        {TurnDoes::ReplacesBothByRename, PutBack::FullRestore, 022},
        {TurnDoes::OnlyFlipsTheirModes, PutBack::Undo, 022},
        {TurnDoes::OnlyFlipsTheirModes, PutBack::FullRestore, 022},
    };
    for (const ModeRow& row : rows) {
        SCOPED_TRACE(mode_row_name(row));
        CasWorkspace ws;
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        ws.write("run.sh", kScript, 0755);
        ws.write("plain.txt", kPlain, 0644);
        // Checks first that scripts can run in this folder at all, so that a failure of the same
        // check at the end points to the restore.
        ASSERT_EQ(run_script_in(ws.root()), std::optional<std::string>("ran\n"));
        const auto pre = store.capture_snapshot("pre-turn", 1);
        ASSERT_TRUE(pre) << pre.error().rendered();

        do_the_turn(ws, row.turn);
        const auto post = store.capture_snapshot("post-turn", 1);
        ASSERT_TRUE(post) << post.error().rendered();
        // Guards against a row that proves nothing: the script must be absent or differ in mode or
        // content. The existence test comes first so that the mode and content of an absent file
        // are not asked for.
        ASSERT_TRUE(!ws.exists("run.sh") || entry_mode_of(ws.root() / "run.sh") != 0755u ||
                    ws.read("run.sh") != kScript)
            << "the turn left the script as it was";

        {
            const ScopedUmask mask(row.umask_during);
            const auto lines = row.put_back == PutBack::Undo
                                   ? store.undo_turn_changes(*pre, *post, false)
                                   : store.restore_full_snapshot(*pre);
            ASSERT_TRUE(lines) << lines.error().rendered();
            // Each row changes at least the script, so an empty answer would mean that the
            // difference went unnoticed.
            EXPECT_FALSE(lines->empty());
        }
        EXPECT_EQ(ws.read("run.sh"), kScript);
        EXPECT_EQ(ws.read("plain.txt"), kPlain);
        EXPECT_EQ(entry_mode_of(ws.root() / "run.sh"), 0755u);
        EXPECT_EQ(entry_mode_of(ws.root() / "plain.txt"), 0644u);
        EXPECT_EQ(run_script_in(ws.root()), std::optional<std::string>("ran\n"));
    }
}

TEST(CasPermissionBits, NeverComeBackWithSetIdOrStickyBits) {
    CasWorkspace ws;
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    ws.write("tool", kScript, 0755);
    // Sets the set-user-ID, set-group-ID and sticky bits on top of 0755, before the capture, so
    // that the snapshot sees them on the file.
    ASSERT_EQ(::chmod((ws.root() / "tool").c_str(), 07755), 0);
    const auto pre = store.capture_snapshot("pre-turn", 1);
    ASSERT_TRUE(pre) << pre.error().rendered();
    ws.remove("tool");
    const auto post = store.capture_snapshot("post-turn", 1);
    ASSERT_TRUE(post) << post.error().rendered();
    const auto lines = store.undo_turn_changes(*pre, *post, false);
    ASSERT_TRUE(lines) << lines.error().rendered();
    EXPECT_EQ(entry_mode_of(ws.root() / "tool"), 0755u);
    // Reads the raw mode as well. The mask 07000 covers 04000, 02000 and 01000, the three special
    // bits, which must all be clear on the file the undo created.
    struct stat st {};
    ASSERT_EQ(::lstat((ws.root() / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u);
}

TEST(CasPermissionBits, AreRecordedInTheFileMapAsPermissionBitsOnly) {
    CasWorkspace ws;
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    ws.write("run.sh", kScript, 0755);
    ws.write("plain.txt", kPlain, 0640);
    const auto id = store.capture_snapshot("pre-turn", 1);
    ASSERT_TRUE(id) << id.error().rendered();
    const auto listed = load_manifests_with_paths(store.cas_root());
    ASSERT_EQ(listed.size(), 1u);
    const auto files = listed.front().files();
    ASSERT_TRUE(files) << files.error().rendered();
    ASSERT_TRUE((*files)->contains("run.sh"));
    // The mode the system reports for a regular file also holds its type, as in 0100755. Equality
    // with 0755 shows that only the permission part is recorded.
    EXPECT_EQ((*files)->at("run.sh").mode, std::optional<std::uint32_t>(0755));
    EXPECT_EQ((*files)->at("plain.txt").mode, std::optional<std::uint32_t>(0640));
}

TEST(CasPermissionBits, FileMapsWithAndWithoutThemAreReadByBothReaders) {
    const std::string digest(64, 'a');
    dz::domain::types::CasFileMap files;
    // One entry with a mode and one without, so that the same text exercises both forms. Octal
    // 0755 is 7*64 + 5*8 + 5 = 493, the decimal number expected in the JSON below.
    files["a"] = {digest, 3, 0755};
    files["b"] = {digest, 4, std::nullopt};
    const std::string text = dz::domain::types::file_map_compact_text(files);
    // There are two ways to write a file map, and they must agree byte for byte. An entry without
    // a mode leaves the key out instead of writing null.
    EXPECT_EQ(text, dz::plumbing::json::to_compact(files));
    EXPECT_EQ(
        text,
        fmt::format(
            R"({{"a":{{"sha256":"{0}","size":3,"mode":493}},"b":{{"sha256":"{0}","size":4}}}})",
            digest));

    // The reader of a build that knew only content and size skips the bits.
    const auto old_reader =
        dz::plumbing::json::read_record<std::map<std::string, PreModeFileEntry>>(text);
    ASSERT_TRUE(old_reader) << old_reader.error().message;
    EXPECT_EQ(old_reader->at("a").sha256, digest);
    EXPECT_EQ(old_reader->at("a").size, 3u);
    EXPECT_EQ(old_reader->at("b").size, 4u);

    // This build reads a map written before the bits were recorded as one without them.
    const auto older = fmt::format(
        R"({{"id":"snap_1_x","label":"l","turn_number":1,"timestamp_ms":2,"files":{{"a":{{"sha256":"{}","size":3}}}}}})",
        digest);
    const auto manifest = dz::domain::types::read_manifest(older);
    ASSERT_TRUE(manifest) << manifest.error().message;
    // A mode that was not recorded stays absent and does not turn into 0, which would be a real
    // mode that grants nothing.
    EXPECT_EQ(manifest->files.at("a").mode, std::nullopt);

    // The store's quick scan of a map's objects reads both forms.
    const auto keys = scan_file_map_objects(text);
    ASSERT_TRUE(keys);
    // Both entries carry the same digest, yet two keys are expected: the result is not reduced to
    // distinct digests, which would give one.
    EXPECT_EQ(keys->size(), 2u);
}

} // namespace
