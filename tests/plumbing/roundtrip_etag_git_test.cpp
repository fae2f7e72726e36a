// ctest-labels: s12
// The parsers of git's status, HEAD and config texts.
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "plumbing/roundtrip_etag.hpp"

namespace {

using namespace dz::plumbing;

const std::string kOid = "0123456789abcdef0123456789abcdef01234567";

// git's NUL-terminated records, as `-z` writes them.
std::string records(std::initializer_list<std::string_view> each) {
    std::string out;
    for (const auto record : each) {
        out += record;
        out += '\0';
    }
    return out;
}

TEST(GitPorcelainV2, DetachedHeadIsNamedByTheShortOidInEitherOrder) {
    const std::string oid = "# branch.oid " + kOid;
    const std::string oid_first = records({oid, "# branch.head (detached)"});
    const std::string head_first = records({"# branch.head (detached)", oid});
    EXPECT_EQ(parse_git_porcelain_v2_branch_and_entries(oid_first, 500).branch, "0123456");
    EXPECT_EQ(parse_git_porcelain_v2_branch_and_entries(head_first, 500).branch, "0123456");
    EXPECT_EQ(parse_git_porcelain_v2_branch_and_entries(records({"# branch.head (detached)"}), 500).branch, "HEAD");
    const auto initial =
        parse_git_porcelain_v2_branch_and_entries(records({"# branch.oid (initial)", "# branch.head main"}), 5);
    EXPECT_EQ(initial.branch, "main");
    EXPECT_FALSE(initial.oid);
}

TEST(GitPorcelainV2, AheadBehindAndUpstream) {
    auto status = parse_git_porcelain_v2_branch_and_entries(
        records({"# branch.head dev", "# branch.upstream origin/dev", "# branch.ab +3 -1"}), 500);
    EXPECT_EQ(status.branch, "dev");
    EXPECT_EQ(status.upstream, "origin/dev");
    EXPECT_EQ(status.ahead, 3u);
    EXPECT_EQ(status.behind, 1u);
    status = parse_git_porcelain_v2_branch_and_entries(records({"# branch.ab +x -4"}), 500);
    EXPECT_EQ(status.ahead, 0u);
    EXPECT_EQ(status.behind, 4u);
}

// Paths come as the files are named: spaces at either end, quotes, tabs, newlines, backslashes
// and non-ASCII letters are kept, and a rename's original path is never an entry of its own.
TEST(GitPorcelainV2, EntryKinds) {
    const std::string text = records({
        "1 .M N... 100644 100644 100644 abc abc src/my file.txt",
        "2 R. N... 100644 100644 100644 abc abc R100 new name é.txt",
        "? looks like an entry.txt",
        "u UU N... 100644 100644 100644 100644 a b c both.txt",
        "? \"quoted\"\tname\\ ñ",
        "? line\nbreak.txt",
        "!  ignored.txt",
        "1 MMM N... 100644 100644 100644 abc abc bad-status.txt",
        "1 A. N... 100644 100644 100644 abc abc",
        "x unknown",
        "1 D. N... 100644 000000 000000 abc abc  gone.txt ",
    });
    const auto status = parse_git_porcelain_v2_branch_and_entries(text, 500);
    const std::vector<GitStatusEntry> expected = {
        {"src/my file.txt", "modified", false, true, false},
        {"new name é.txt", "renamed", true, false, false},
        {"both.txt", "conflicted", false, true, false},
        {"\"quoted\"\tname\\ ñ", "untracked", false, true, true},
        {"line\nbreak.txt", "untracked", false, true, true},
        {" gone.txt ", "deleted", true, false, false},
    };
    EXPECT_EQ(status.entries, expected);
    EXPECT_FALSE(status.limited);
    const auto empty = parse_git_porcelain_v2_branch_and_entries("", 500);
    EXPECT_EQ(empty.branch, "main");
    EXPECT_TRUE(empty.entries.empty());
}

TEST(GitPorcelainV2, CapStopsTheParse) {
    const std::string text = records({"? a", "? b", "? c"});
    auto status = parse_git_porcelain_v2_branch_and_entries(text, 2);
    EXPECT_EQ(status.entries.size(), 2u);
    EXPECT_TRUE(status.limited);
    status = parse_git_porcelain_v2_branch_and_entries(text, 0);
    EXPECT_EQ(status.entries.size(), 1u);
    EXPECT_TRUE(status.limited);
    EXPECT_FALSE(parse_git_porcelain_v2_branch_and_entries(records({"? a", "? b"}), 2).limited);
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
