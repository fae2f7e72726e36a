// ctest-labels: s05
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/meow_schedule.hpp"

namespace {

using dz::domain::types::is_provably_readonly_shell_command;
using dz::domain::types::MeowAccess;
using dz::domain::types::MeowBatchPlan;
using dz::domain::types::MeowPlanEntry;
using dz::domain::types::paths_overlap;
using dz::domain::types::same_or_nested_path;

// An empty list is a valid argument here. It gives a read that names no path, which the plan table
// below expects to wait for an earlier write to any file.
MeowPlanEntry read(std::vector<std::string> paths) {
    return {"view_file", std::move(paths), MeowAccess::Read, {}};
}
MeowPlanEntry write(std::vector<std::string> paths) {
    return {"write_file", std::move(paths), MeowAccess::Write, {}};
}
// A barrier carries no paths because none are needed to order it. In the plan table it waits for
// the read before it and the read after it waits for it, though those two touch different files.
MeowPlanEntry barrier() { return {"run_command", {}, MeowAccess::Barrier, {}}; }

using Deps = std::vector<std::vector<std::size_t>>;

// Reduces a plan to each node's list of predecessors, in batch order, so that a whole dependency
// graph can be compared with a nested literal in one check.
Deps depends_of(const MeowBatchPlan& plan) {
    Deps deps;
    for (const auto& node : plan.nodes) deps.push_back(node.depends_on);
    return deps;
}

TEST(PathOverlap, ComparesWholeComponents) {
    struct Row {
        const char* a;
        const char* b;
        bool overlap;
    };
    // The rows separate path nesting from plain string prefixes: "/ws/src/a" is a prefix of
    // "/ws/src/ab", yet they are siblings and must not overlap. Nesting counts in both directions,
    // and doubled slashes, "." and a trailing slash make no difference. The empty path overlaps
    // "/ws/a", but "/a" and "a" stay apart because one is absolute and the other relative.
    for (const auto& row :
         {Row{"/ws/src", "/ws/src/lib/x.rs", true}, Row{"/ws/src/lib/x.rs", "/ws/src", true},
          Row{"/ws/src/a", "/ws/src/ab", false}, Row{"/ws/a//b", "/ws/a/./b", true},
          Row{"/ws/a/b/", "/ws/a/b", true}, Row{"/ws", "/other", false}, Row{"", "/ws/a", true},
          Row{"/a", "a", false}, Row{"/", "/anything", true}}) {
        EXPECT_EQ(same_or_nested_path(row.a, row.b), row.overlap) << row.a << " vs " << row.b;
    }
    EXPECT_TRUE(dz::domain::types::same_path("/ws/a//b/", "/ws/a/./b"));
    EXPECT_FALSE(dz::domain::types::same_path("/ws/a", "/ws/a/b"));
    EXPECT_FALSE(dz::domain::types::same_path("/ws/a", "ws/a"));
    const std::vector<std::string> none;
    const std::vector<std::string> some = {"/ws/a"};
    // An empty list overlaps nothing, not even another empty list. The dependency of a read
    // without paths, expected in the plan table below, therefore cannot come from path overlap.
    EXPECT_FALSE(paths_overlap(none, none));
    EXPECT_FALSE(paths_overlap(some, none));
    // One matching pair is enough: "/ws/a" lies inside "/ws", although "/ws/b" is unrelated.
    EXPECT_TRUE(paths_overlap(some, std::vector<std::string>{"/ws/b", "/ws"}));
}

TEST(MeowPlan, BuildsOnlyTheEdgesNoChainImplies) {
    struct Row {
        const char* name;
        std::vector<MeowPlanEntry> entries;
        Deps deps;
        // A level counts the longest chain of entries still waiting behind a node, so the last
        // entry of a chain has level 0. Three writes of one file give 2, 1, 0.
        std::vector<std::size_t> levels;
        // Counts the stored edges, not the conflicts. Three writes of one file conflict in three
        // pairs, but 0 -> 2 already follows from 0 -> 1 -> 2, so two edges remain.
        std::uint64_t edges;
    };
    const std::vector<Row> rows = {
        {"two reads of one file and a write elsewhere",
         {read({"/ws/a"}), read({"/ws/a"}), write({"/ws/b"})},
         {{}, {}, {}},
         {0, 0, 0},
         0},
        {"read then write of one file",
         {read({"/ws/src/a.rs"}), write({"/ws/src/a.rs"})},
         {{}, {0}},
         {1, 0},
         1},
        {"writer of a folder and reader inside it",
         {write({"/ws/src"}), read({"/ws/src/lib/x.rs"})},
         {{}, {0}},
         {1, 0},
         1},
        {"writer of src/a and reader of src/ab",
         {write({"/ws/src/a"}), read({"/ws/src/ab"})},
         {{}, {}},
         {0, 0},
         0},
        {"three writes of one file",
         {write({"/ws/x"}), write({"/ws/x"}), write({"/ws/x"})},
         {{}, {0}, {1}},
         {2, 1, 0},
         2},
        {"a write without paths is a barrier",
         {read({"/ws/a"}), barrier(), read({"/ws/b"})},
         {{}, {0}, {1}},
         {2, 1, 0},
         2},
        {"a read without paths waits for every write",
         {write({"/ws/a"}), read({}), read({"/ws/c"})},
         {{}, {0}, {}},
         {1, 0, 0},
         1},
    };
    for (const auto& row : rows) {
        const auto plan = MeowBatchPlan::build(row.entries);
        EXPECT_EQ(depends_of(plan), row.deps) << row.name;
        EXPECT_EQ(plan.edge_count, row.edges) << row.name;
        std::vector<std::size_t> levels;
        for (const auto& node : plan.nodes) levels.push_back(node.level);
        EXPECT_EQ(levels, row.levels) << row.name;
    }
}

TEST(MeowPlan, EdgesAreMirroredAndInitialReadyIsAscending) {
    // Two independent chains are interleaved: 0 -> 2 on "/ws/a" and 1 -> 3 on "/ws/b". Entries 0
    // and 1 have no predecessor and can start at once. Each edge must show up on both of its ends,
    // as node 1 listing 3 and node 3 listing 1 do.
    const auto plan = MeowBatchPlan::build(
        {write({"/ws/a"}), read({"/ws/b"}), read({"/ws/a"}), write({"/ws/b"})});
    EXPECT_EQ(plan.initial_ready(), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(plan.nodes[0].dependents, (std::vector<std::size_t>{2}));
    EXPECT_EQ(plan.nodes[1].dependents, (std::vector<std::size_t>{3}));
    EXPECT_EQ(plan.nodes[3].depends_on, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(MeowBatchPlan::build({}).nodes.empty());
}

TEST(ReadonlyShell, AcceptsOnlyTheFixedReadingForms) {
    struct Row {
        const char* command;
        bool readonly;
    };
    // The check accepts known forms instead of searching for known dangers, so even "echo hi" is
    // refused. A command name alone does not decide: "git tag" lists while "git tag release"
    // creates, and "python3 --version" passes while "python3 x.py" runs a script. Quoting matters
    // too, since the "&&" in 'a && b' belongs to a file name, whereas the one in "ls &&" leaves an
    // empty segment and is refused.
    for (const auto& row : {
             Row{"ls -la src && git status", true},
             Row{"  pwd  ", true},
             Row{"ls > out.txt", false},
             Row{"cat a | grep b", false},
             Row{"echo hi", false},
             Row{"git push", false},
             Row{"npm install", false},
             Row{"python3 x.py", false},
             Row{"python3 --version", true},
             Row{"cargo -V", true},
             Row{"node --version --help", false},
             Row{"git diff --output=x", false},
             Row{"git diff -o x", false},
             Row{"git diff HEAD -- src", true},
             Row{"git diff --ext-diff", false},
             Row{"git log --output=x", false},
             Row{"git show --textconv HEAD", false},
             Row{"git tag release", false},
             Row{"git tag -l", true},
             Row{"git tag", true},
             Row{"git branch -vv --show-current", true},
             Row{"git branch -D main", false},
             Row{"git", false},
             Row{"git -c x=y log", false},
             Row{"rg --pre cat x", false},
             Row{"grep -r foo src", true},
             Row{"grep --exec=x", false},
             Row{"head -o x", false},
             Row{"file -C -m magic", false},
             Row{"file a.png", true},
             Row{"ls; rm -rf x", false},
             Row{"ls & rm x", false},
             Row{"ls `rm x`", false},
             Row{"ls $(rm x)", false},
             Row{"cat ${HOME}", false},
             Row{"ls 'a && b'", true},
             Row{"ls \"unterminated", false},
             Row{"ls &&", false},
             Row{"ls\nrm x", false},
             Row{"", false},
         }) {
        EXPECT_EQ(is_provably_readonly_shell_command(row.command), row.readonly) << row.command;
    }
}

TEST(ReadonlyShell, AllowsAtMostEightSegments) {
    std::string eight = "pwd";
    // The loop adds seven segments to the first "pwd", which makes exactly eight. The ninth, added
    // below, is harmless in itself, so its refusal can come only from the limit.
    for (int i = 1; i < 8; ++i) eight += " && pwd";
    EXPECT_TRUE(is_provably_readonly_shell_command(eight));
    EXPECT_FALSE(is_provably_readonly_shell_command(eight + " && pwd"));
}

} // namespace
