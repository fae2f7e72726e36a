// ctest-labels: s12
// The parsers of git's status, HEAD and config texts.
#include <gtest/gtest.h>

#include "plumbing/roundtrip_etag.hpp"

namespace {

using namespace dz::plumbing;

const std::string kOid = "0123456789abcdef0123456789abcdef01234567";

TEST(GitPorcelainV2, DetachedHeadIsNamedByTheShortOidInEitherOrder) {
    const std::string oid_first = "# branch.oid " + kOid + "\n# branch.head (detached)\n";
    const std::string head_first = "# branch.head (detached)\n# branch.oid " + kOid + "\n";
    EXPECT_EQ(parse_git_porcelain_v2_branch_and_entries(oid_first, 500).branch, "0123456");
    EXPECT_EQ(parse_git_porcelain_v2_branch_and_entries(head_first, 500).branch, "0123456");
    EXPECT_EQ(parse_git_porcelain_v2_branch_and_entries("# branch.head (detached)\n", 500).branch, "HEAD");
    const auto initial = parse_git_porcelain_v2_branch_and_entries("# branch.oid (initial)\n# branch.head main\n", 5);
    EXPECT_EQ(initial.branch, "main");
    EXPECT_FALSE(initial.oid);
}

TEST(GitPorcelainV2, AheadBehindAndUpstream) {
    auto status = parse_git_porcelain_v2_branch_and_entries(
        "# branch.head dev\n# branch.upstream origin/dev\n# branch.ab +3 -1\n", 500);
    EXPECT_EQ(status.branch, "dev");
    EXPECT_EQ(status.upstream, "origin/dev");
    EXPECT_EQ(status.ahead, 3u);
    EXPECT_EQ(status.behind, 1u);
    status = parse_git_porcelain_v2_branch_and_entries("# branch.ab +x -4\n", 500);
    EXPECT_EQ(status.ahead, 0u);
    EXPECT_EQ(status.behind, 4u);
}

TEST(GitPorcelainV2, EntryKinds) {
    const std::string text =
        "1 .M N... 100644 100644 100644 abc abc src/my file.txt\n"
        "2 R. N... 100644 100644 100644 abc abc R100 new name.txt\told.txt\n"
        "u UU N... 100644 100644 100644 100644 a b c both.txt\n"
        "? \"quoted\\tname\"\n"
        "! ignored.txt\n"
        "1 MMM N... 100644 100644 100644 abc abc bad-status.txt\n"
        "1 A. N... 100644 100644 100644 abc abc\n"
        "x unknown\n"
        "1 D. N... 100644 000000 000000 abc abc gone.txt\r\n";
    const auto status = parse_git_porcelain_v2_branch_and_entries(text, 500);
    const std::vector<GitStatusEntry> expected = {
        {"src/my file.txt", "modified", false, true, false},
        {"new name.txt", "renamed", true, false, false},
        {"both.txt", "conflicted", false, true, false},
        {"quoted\\tname", "untracked", false, true, true},
        {"gone.txt", "deleted", true, false, false},
    };
    EXPECT_EQ(status.entries, expected);
    EXPECT_FALSE(status.limited);
    const auto empty = parse_git_porcelain_v2_branch_and_entries("", 500);
    EXPECT_EQ(empty.branch, "main");
    EXPECT_TRUE(empty.entries.empty());
}

TEST(GitPorcelainV2, CapStopsTheParse) {
    const std::string text = "? a\n? b\n? c\n";
    auto status = parse_git_porcelain_v2_branch_and_entries(text, 2);
    EXPECT_EQ(status.entries.size(), 2u);
    EXPECT_TRUE(status.limited);
    status = parse_git_porcelain_v2_branch_and_entries(text, 0);
    EXPECT_EQ(status.entries.size(), 1u);
    EXPECT_TRUE(status.limited);
    EXPECT_FALSE(parse_git_porcelain_v2_branch_and_entries("? a\n? b\n", 2).limited);
}

TEST(GitHeadContent, Table) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"ref: refs/heads/feature/x\n", "feature/x"},
        {kOid + "\n", "0123456"},
        {"ref: refs/heads/", std::nullopt},
        {"ref: refs/tags/v1", std::nullopt},
        {"abcdef", std::nullopt},
        {"abcdefg1234", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [content, expected] : cases) EXPECT_EQ(parse_git_head_content(content), expected) << content;
}

TEST(GitConfig, RemoteSections) {
    EXPECT_EQ(parse_git_config_has_remote("[core]\n\tbare = false\n"), GitConfigRemote::Absent);
    EXPECT_EQ(parse_git_config_has_remote("[remote \"up\"]\n\turl = x\n"), GitConfigRemote::Present);
    EXPECT_EQ(parse_git_config_has_remote("[remote \"up\"]\n[includeIf \"gitdir:x\"]\n"), GitConfigRemote::Undecided);
}

TEST(GitConfig, OriginUrl) {
    EXPECT_EQ(parse_git_config_origin_url("[remote \"origin\"]\n\turl = \"https://h/o/r.git\"\n"),
              GitOriginUrl(std::string("https://h/o/r.git")));
    EXPECT_EQ(parse_git_config_origin_url("[remote \"Origin\"]\n\tURL=git@h:o/r.git\n"),
              GitOriginUrl(std::string("git@h:o/r.git")));
    EXPECT_EQ(parse_git_config_origin_url("[include]\n\tpath = x\n[remote \"origin\"]\n\turl = y\n"),
              GitOriginUrl(GitConfigUndecided{}));
    EXPECT_EQ(parse_git_config_origin_url("[remote \"up\"]\n\turl = y\n[core]\n"), GitOriginUrl(std::monostate{}));
    EXPECT_EQ(parse_git_config_origin_url("[remote \"origin\"]\n# url = no\n\turl =\n[x]\n\turl = z\n"),
              GitOriginUrl(std::monostate{}));
}

TEST(GitPathName, FinalComponent) {
    EXPECT_EQ(git_path_name("src/a.txt"), "a.txt");
    EXPECT_EQ(git_path_name("a.txt"), "a.txt");
    EXPECT_EQ(git_path_name(".."), "..");
}

} // namespace
