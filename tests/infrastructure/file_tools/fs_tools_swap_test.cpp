// ctest-labels: s07 s09
// A folder swapped for a link to a folder outside the workspace between the moment a tool
// confined a path and the moment it changes the file. The swap is injected at that step
// through the test hooks, not raced. Every tool must refuse or act inside the workspace:
// no byte and no temporary file may appear outside.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/file_tools/fs_tools_fixture.hpp"
#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/fnv.hpp"

namespace {

namespace fs = std::filesystem;
using dz::infrastructure::ScopedConfinedOpenHook;
using dz::plumbing::AtomicWriteStep;
using dz::plumbing::ScopedAtomicWriteHook;
using dz::testing::FsToolsFixture;
using nlohmann::json;

// Every entry below a folder (links not followed) with its content, "<dir>" for a folder.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) {
            out[rel] = "<link>";
        } else if (it->is_directory()) {
            out[rel] = "<dir>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

bool holds_temp_file(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().find(".vaveviv-tmp-") != std::string::npos) return true;
    }
    return false;
}

class FolderSwap : public FsToolsFixture {
protected:
    FolderSwap() { reset(); }

    // A fresh workspace and outside folder, the swap not yet made.
    void reset() {
        swapped_ = false;
        outside_ = tmp().path() / "outside";
        fs::remove_all(outside_);
        fs::remove_all(root());
        fs::create_directories(outside_ / "sub");
        fs::create_directories(root());
        std::ofstream(outside_ / "f.txt") << "outside\n";
        std::ofstream(outside_ / "a.txt") << "outside a\n";
        std::ofstream(outside_ / "created.txt") << "outside created\n";
        std::ofstream(outside_ / "sub" / "keep.txt") << "outside keep\n";
        write("d/f.txt", "inside\n");
        write("d/a.txt", "inside a\n");
        write("d/sub/x.txt", "inside x\n");
        write("a0.txt", "moved in\n");
        outside_before_ = tree_of(outside_);
    }

    // Moves "d" aside (still inside the workspace) and puts a link to the outside folder in
    // its place, once.
    void swap_now() {
        if (swapped_) return;
        swapped_ = true;
        fs::rename(root() / "d", root() / "d.moved");
        fs::create_directory_symlink(outside_, root() / "d");
    }

    // The swap placed right after the folder "d" was opened under confinement.
    ScopedConfinedOpenHook swap_after_opening_d() {
        return ScopedConfinedOpenHook([this](std::string_view rel) {
            if (rel == "d") swap_now();
        });
    }

    void expect_outside_untouched() {
        EXPECT_EQ(tree_of(outside_), outside_before_);
        EXPECT_FALSE(holds_temp_file(outside_));
        EXPECT_FALSE(holds_temp_file(root()));
    }

    fs::path outside_;
    std::map<std::string, std::string> outside_before_;
    bool swapped_ = false;
};

struct SwapCase {
    const char* tool;
    json arguments;
};

TEST_F(FolderSwap, EveryChangingToolRefusesOrActsInsideWhenTheFolderIsSwappedAfterConfinement) {
    const SwapCase cases[] = {
        {"write_file", {{"path", "d/f.txt"}, {"content", "evil\n"}}},
        {"write_file", {{"path", "d/new.txt"}, {"content", "evil\n"}}},
        {"replace_file_content", {{"path", "d/f.txt"}, {"target", "inside"}, {"replacement", "evil"}}},
        {"multi_replace_file_content", {{"path", "d/f.txt"}, {"chunks", json::array({{{"target", "inside"}, {"replacement", "evil"}}})}}},
        {"edit_file_anchored", {{"path", "d/f.txt"}, {"line", 1}, {"expectedAnchor", dz::plumbing::fnv1a_32_hex("inside")}, {"replacement", "evil"}}},
        {"apply_unified_diff", {{"diff", "--- a/d/f.txt\n+++ b/d/f.txt\n@@ -1 +1 @@\n-inside\n+evil\n"}}},
        {"apply_unified_diff", {{"diff", "--- /dev/null\n+++ b/d/added.txt\n@@ -0,0 +1 @@\n+evil\n"}}},
        {"apply_unified_diff", {{"diff", "--- a/d/f.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-inside\n"}}},
        {"delete_file", {{"path", "d/f.txt"}}},
        {"delete_file", {{"path", "d/sub"}}},
        {"move_file", {{"source", "d/a.txt"}, {"target", "d/b.txt"}}},
        {"move_file", {{"source", "a0.txt"}, {"target", "d/f.txt"}}},
        {"batch_replace_regex", {{"target", "inside"}, {"replacement", "evil"}, {"path", "d"}}},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        reset();
        {
            const auto hook = swap_after_opening_d();
            (void)run(c.tool, c.arguments.dump());
        }
        EXPECT_TRUE(swapped_) << "the swap was never injected";
        expect_outside_untouched();
    }
}

TEST_F(FolderSwap, AWriteRefusesOrActsInsideWhenTheFolderIsSwappedAtEachStepOfTheAtomicWrite) {
    for (AtomicWriteStep step : {AtomicWriteStep::CreateTemp, AtomicWriteStep::Write, AtomicWriteStep::SyncFile,
                                 AtomicWriteStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        reset();
        {
            ScopedAtomicWriteHook hook(step, [this] { swap_now(); });
            auto outcome = run("write_file", R"({"path": "d/f.txt", "content": "evil\n"})");
            ASSERT_TRUE(outcome) << outcome.error().message;
        }
        EXPECT_TRUE(swapped_);
        expect_outside_untouched();
        // The write landed in the folder that was checked, now at its new name.
        EXPECT_EQ(read("d.moved/f.txt"), "evil\n");
    }
}

TEST_F(FolderSwap, AnUndoRefusesOrActsInsideWhenTheFolderIsSwappedAfterConfinement) {
    for (const char* tool_arguments :
         {R"({"path": "d/f.txt", "content": "changed\n"})", R"({"path": "d/created.txt", "content": "new\n"})"}) {
        SCOPED_TRACE(tool_arguments);
        // The outside folder holds the same names, so an undo that followed the link would
        // write over or remove them.
        reset();
        ASSERT_TRUE(run("write_file", tool_arguments));
        {
            const auto hook = swap_after_opening_d();
            (void)journal().lock()->rollback_last();
        }
        EXPECT_TRUE(swapped_);
        expect_outside_untouched();
    }
}

TEST_F(FolderSwap, AMoveUndoDoesNotFollowAFolderSwappedAfterConfinement) {
    ASSERT_TRUE(run("move_file", R"({"source": "d/a.txt", "target": "b.txt"})"));
    {
        const auto hook = swap_after_opening_d();
        (void)journal().lock()->rollback_last();
    }
    EXPECT_TRUE(swapped_);
    expect_outside_untouched();
}

} // namespace
