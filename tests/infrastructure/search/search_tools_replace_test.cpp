// ctest-labels: s07
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/file_tools/fs_tools_fixture.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/atomic_write.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::FsToolsFixture;
using nlohmann::json;

class BatchReplace : public FsToolsFixture {
protected:
    json replace(const json& arguments) {
        auto outcome = run("batch_replace_regex", arguments.dump());
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message);
        return outcome.value_or(json());
    }
};

TEST_F(BatchReplace, UnclosedGroupFailsAndTouchesNothing) {
    write("a.txt", "foo(bar)\n");
    auto outcome = run("batch_replace_regex", R"({"target":"foo(","replacement":"x"})");
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().message.starts_with("Invalid regex 'foo(': ")) << outcome.error().message;
    EXPECT_EQ(read("a.txt"), "foo(bar)\n");
    EXPECT_EQ(journal_count(), 0u);
}

TEST_F(BatchReplace, DryRunCountsWithoutWritingOrJournaling) {
    write("one.txt", "cat cat\n");
    write("two.txt", "dog\n");
    write("sub/three.txt", "cat\n");
    auto result = replace({{"target", "cat"}, {"replacement", "cow"}, {"dryRun", true}});
    EXPECT_EQ(result["dryRun"], true);
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["filesMatched"], 2);
    EXPECT_EQ(result["totalReplacements"], 3);
    EXPECT_EQ(result["errors"], json::array());
    json files = result["files"];
    std::sort(files.begin(), files.end(), [](const json& a, const json& b) { return a["path"] < b["path"]; });
    EXPECT_EQ(files.dump(), R"([{"matches":2,"path":"one.txt"},{"matches":1,"path":"sub/three.txt"}])");
    EXPECT_EQ(read("one.txt"), "cat cat\n");
    EXPECT_EQ(read("sub/three.txt"), "cat\n");
    EXPECT_EQ(journal_count(), 0u);
}

TEST_F(BatchReplace, ReplacementTemplatesAndEmptyMatches) {
    struct Case {
        std::string text, pattern, replacement, expected;
        int matches;
    };
    const Case cases[] = {
        {"alice@home bob@work", R"((\w+)@(\w+))", "$2:$1", "home:alice work:bob", 2},
        {"alice@home", R"((?<user>\w+)@(?<host>\w+))", "${host}/${user}$$", "home/alice$", 1},
        {"price 5", R"(\d)", "$$$0", "price $5", 1},
        {"ab", "(x)?b", "[$1]", "a[]", 1},
        {"baaa", "a*", "X", "XbXX", 3},
        {"abc", "", "-", "-a-b-c-", 4},
        {"é", "", "|", "|é|", 2},
    };
    for (const Case& c : cases) {
        write("t.txt", c.text);
        auto result = replace({{"target", c.pattern}, {"replacement", c.replacement}, {"path", "t.txt"}});
        EXPECT_EQ(read("t.txt"), c.expected) << c.pattern;
        EXPECT_EQ(result["totalReplacements"], c.matches) << c.pattern;
        EXPECT_EQ(result["files"][0]["path"], "t.txt");
    }
}

TEST_F(BatchReplace, SkipsLargeNonTextHiddenIgnoredAndCredentialFiles) {
    const std::string big = std::string(2 * 1024 * 1024, 'x') + "needle";
    write("big.txt", big);
    write("raw.txt", "needle \xff");
    write(".hidden.txt", "needle");
    write(".config/tool.txt", "needle");
    write("node_modules/pkg/index.js", "needle");
    write("target/out.txt", "needle");
    write("keys/id_rsa", "needle");
    write("ok.txt", "needle");
    auto result = replace({{"target", "needle"}, {"replacement", "pin"}});
    EXPECT_EQ(result["files"].dump(), R"([{"matches":1,"path":"ok.txt"}])");
    EXPECT_EQ(read("ok.txt"), "pin");
    EXPECT_EQ(read("big.txt"), big);
    for (const char* untouched :
         {"raw.txt", ".hidden.txt", ".config/tool.txt", "node_modules/pkg/index.js", "target/out.txt", "keys/id_rsa"}) {
        EXPECT_TRUE(read(untouched).starts_with("needle")) << untouched;
    }
    EXPECT_EQ(journal_count(), 1u);
}

TEST_F(BatchReplace, AFailedWriteIsOneErrorWithoutAFileRecordAndTheRestGoesOn) {
    write("a.txt", "old");
    write("b.txt", "old");
    write("c.txt", "old");
    json result;
    {
        dz::plumbing::ScopedAtomicWriteFault fault(dz::plumbing::AtomicWriteStep::CreateTemp, root() / "b.txt");
        result = replace({{"target", "old"}, {"replacement", "new"}});
    }
    EXPECT_EQ(result["success"], false);
    ASSERT_EQ(result["errors"].size(), 1u);
    const std::string error = result["errors"][0];
    EXPECT_TRUE(error.starts_with("Failed writing 'b.txt': Failed to write temp file for '")) << error;
    EXPECT_EQ(result["filesMatched"], 2);
    EXPECT_EQ(result["totalReplacements"], 2);
    for (const json& file : result["files"]) EXPECT_NE(file["path"], "b.txt");
    EXPECT_EQ(read("a.txt"), "new");
    EXPECT_EQ(read("b.txt"), "old");
    EXPECT_EQ(read("c.txt"), "new");
    // The failed file's transaction stays: it holds the content the file still has.
    EXPECT_EQ(journal_count(), 3u);
}

TEST_F(BatchReplace, AReadOnlyFileIsReplacedSinceOnlyTheFolderMatters) {
    write("ro.txt", "old");
    fs::permissions(root() / "ro.txt", fs::perms::owner_read);
    auto result = replace({{"target", "old"}, {"replacement", "new"}});
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(read("ro.txt"), "new");
}

TEST_F(BatchReplace, AMatchLimitSkipsThatFileWithAnError) {
    const std::string slow = std::string(30000, 'a') + "b";
    write("slow.txt", slow);
    write("fine.txt", "end");
    for (bool dry : {true, false}) {
        auto result = replace({{"target", "(a+)+$|end"}, {"replacement", "E"}, {"dryRun", dry}});
        EXPECT_EQ(result["success"], false);
        EXPECT_EQ(result["errors"].dump(), R"(["Skipped 'slow.txt': regular expression match limit exceeded"])");
        EXPECT_EQ(result["files"].dump(), R"([{"matches":1,"path":"fine.txt"}])");
    }
    EXPECT_EQ(read("slow.txt"), slow);
    EXPECT_EQ(read("fine.txt"), "E");
    EXPECT_EQ(journal_count(), 1u);
}

TEST_F(BatchReplace, EachFileIsItsOwnTransactionAndTheTurnRollsThemAllBack) {
    write("a.txt", "one");
    write("dir/b.txt", "one one");
    journal().lock()->set_current_turn_id("turn_4");
    auto result = replace({{"target", "one"}, {"replacement", "two"}});
    EXPECT_EQ(result["totalReplacements"], 3);
    {
        auto locked = journal().lock();
        ASSERT_EQ(locked->transaction_count(), 2u);
        for (const auto& tx : locked->transactions()) {
            EXPECT_EQ(tx.tool, "batch_replace_regex");
            EXPECT_FALSE(tx.group);
        }
    }
    EXPECT_EQ(read("dir/b.txt"), "two two");
    auto summary = journal().lock()->rollback_turn("turn_4");
    EXPECT_EQ(read("a.txt"), "one");
    EXPECT_EQ(read("dir/b.txt"), "one one");
    EXPECT_EQ(journal_count(), 0u);
}

TEST_F(BatchReplace, ASearchPathOutsideTheWorkspaceIsRefused) {
    auto outcome = run("batch_replace_regex", R"({"target":"x","path":"../elsewhere"})");
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().message.starts_with("Access denied: path '../elsewhere' escapes workspace root"));
}

} // namespace
