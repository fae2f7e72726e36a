// ctest-labels: s08
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/seatbelt_profile.hpp"
#include "support/temp_dir.hpp"
#include "support/test_text.hpp"

namespace {

namespace sp = dz::plumbing::seatbelt_profile;
using dz::plumbing::SandboxPolicy;
using sp::PathKind;
using dz::testing::lines_of;

// Counts lines, not occurrences: a line that names the needle several times adds one, so three
// rules for each of 20 credentials give 60. An empty needle would match every line.
std::size_t count_lines_containing(const std::vector<std::string>& lines, std::string_view needle) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.find(needle) != std::string::npos; }));
}

// The name must match in full, so asking for DENY_CRED_1 does not stop at DENY_CRED_19. The
// returned pointer refers into the invocation and is valid only while that object lives and its
// parameters stay unchanged; an absent name gives nullptr, which callers that dereference at once
// must rule out by their setup.
const std::string* parameter(const sp::SeatbeltInvocation& invocation, std::string_view name) {
    for (const auto& p : invocation.parameters) {
        if (p.name == name) return &p.value;
    }
    return nullptr;
}

// ---------------------------------------------------------------- seatbelt profile

TEST(SeatbeltProfile, UnrestrictedYieldsNothing) {
    // The policy alone decides here: a full set of arguments and an empty root without a home both
    // give an empty optional, which means there is no profile to apply.
    EXPECT_FALSE(sp::build_macos_seatbelt_invocation(SandboxPolicy::unrestricted(), "/tmp", "/root"));
    EXPECT_FALSE(sp::build_macos_seatbelt_invocation(SandboxPolicy::unrestricted(), "", std::nullopt));
}

// The root does not exist on disk, so it is passed through unresolved and the expected strings
// hold on any machine. The eight parameters are the workspace root and seven carve-outs, numbered
// 0 to 6.
TEST(SeatbeltProfile, ReadOnlyWithoutHomeIsFiveLinesAndEightParameters) {
    auto invocation = sp::build_macos_seatbelt_invocation(SandboxPolicy::read_only(), "/nonexistent-dz/ws", std::nullopt);
    ASSERT_TRUE(invocation);
    // The whole text is compared, because order carries meaning in a Seatbelt profile: a later
    // matching rule overrides an earlier one. The /dev allowance has to follow the general write
    // denial, or it would have no effect.
    EXPECT_EQ(invocation->profile,
              "(version 1)\n(allow default)\n(deny file-write*)\n(allow file-write* (subpath \"/dev\"))\n"
              "(deny network-outbound)\n");
    ASSERT_EQ(invocation->parameters.size(), 8u);
    EXPECT_EQ(invocation->parameters[0], (sp::SeatbeltParameter{"WORKSPACE_ROOT", "/nonexistent-dz/ws"}));
    // Parameter 0 is the root, so carve-out i sits at position i + 1: RO_CARVEOUT_0 at 1 and
    // RO_CARVEOUT_6 at 7. Carve-outs are passed even though none of these paths exists.
    EXPECT_EQ(invocation->parameters[1], (sp::SeatbeltParameter{"RO_CARVEOUT_0", "/nonexistent-dz/ws/.git/hooks"}));
    EXPECT_EQ(invocation->parameters[7], (sp::SeatbeltParameter{"RO_CARVEOUT_6", "/nonexistent-dz/ws/.claude"}));
}

// A home folder adds 20 credential parameters and three rules for each. ReadOnly therefore grows
// from 5 to 5 + 60 = 65 lines, and workspace write without network from 18 to 78. Workspace write
// with network has 76, since the two closing network lines fall away.
TEST(SeatbeltProfile, LineAndParameterCountsPerPolicyWithHome) {
    struct Row {
        SandboxPolicy policy;
        std::size_t lines;
    };
    for (auto row : {Row{SandboxPolicy::workspace_write(true), 76}, Row{SandboxPolicy::workspace_write(false), 78},
                     Row{SandboxPolicy::read_only(), 65}}) {
        SCOPED_TRACE(std::string(row.policy.text()));
        auto invocation = sp::build_macos_seatbelt_invocation(row.policy, "/nonexistent-dz/ws", "/nonexistent-dz/home");
        ASSERT_TRUE(invocation);
        EXPECT_EQ(lines_of(invocation->profile).size(), row.lines);
        // 1 root + 7 carve-outs + 20 credentials = 28. The policy changes the rules but not the
        // set of parameters, so ReadOnly passes the carve-outs too although its profile has no
        // rule that uses them.
        EXPECT_EQ(invocation->parameters.size(), 28u);
        EXPECT_EQ(count_lines_containing(lines_of(invocation->profile), "DENY_CRED_"), 60u);
    }
}

TEST(SeatbeltProfile, WorkspaceWriteWithNetworkHasNoNetworkLineButTheSocketDenials) {
    auto invocation =
        sp::build_macos_seatbelt_invocation(SandboxPolicy::workspace_write(true), "/nonexistent-dz/ws", "/nonexistent-dz/home");
    ASSERT_TRUE(invocation);
    auto lines = lines_of(invocation->profile);
    // Both counts are needed. The second finds one socket denial for each of the 20 credentials,
    // and the first, being equal to it, proves that no other line mentions the network.
    EXPECT_EQ(count_lines_containing(lines, "network"), 20u);
    EXPECT_EQ(count_lines_containing(lines, "(deny network-outbound (remote unix-socket"), 20u);
}

// Without a home there are no credential rules, so the 18 lines are the fixed opening (0 to 3),
// the temporary folders (4 to 7), the workspace (8), the carve-out denials (9 to 15) and the
// network (16 and 17).
TEST(SeatbeltProfile, WorkspaceWriteLinesInOrder) {
    auto invocation = sp::build_macos_seatbelt_invocation(SandboxPolicy::workspace_write(false), "/nonexistent-dz/ws",
                                                          std::nullopt);
    ASSERT_TRUE(invocation);
    auto lines = lines_of(invocation->profile);
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[4], "(allow file-write* (subpath \"/private/tmp\"))");
    EXPECT_EQ(lines[7], "(allow file-write* (subpath \"/var/folders\"))");
    EXPECT_EQ(lines[8],
              "(allow file-write* (require-all (subpath (param \"WORKSPACE_ROOT\"))"
              " (require-not (subpath (param \"RO_CARVEOUT_0\"))) (require-not (subpath (param \"RO_CARVEOUT_1\")))"
              " (require-not (subpath (param \"RO_CARVEOUT_2\"))) (require-not (subpath (param \"RO_CARVEOUT_3\")))"
              " (require-not (subpath (param \"RO_CARVEOUT_4\"))) (require-not (subpath (param \"RO_CARVEOUT_5\")))"
              " (require-not (subpath (param \"RO_CARVEOUT_6\")))))");
    EXPECT_EQ(lines[9], "(deny file-write* (subpath (param \"RO_CARVEOUT_0\")))");
    EXPECT_EQ(lines[15], "(deny file-write* (subpath (param \"RO_CARVEOUT_6\")))");
    EXPECT_EQ(lines[16], "(deny network-outbound)");
    // Has to come after the general outbound denial, because the later rule wins; in the opposite
    // order local connections would be cut as well.
    EXPECT_EQ(lines[17], "(allow network-outbound (local ip \"localhost:*\"))");
}

// The protected path lies above the workspace, where no carve-out reaches. Its denial is added as
// the last line, so it takes precedence over every allowance before it, including a temporary
// folder that might contain the repository.
TEST(SeatbeltProfile, ProtectedGitPathsAreDeniedAfterTheCarveOuts) {
    auto invocation = sp::build_macos_seatbelt_invocation(SandboxPolicy::workspace_write(true), "/nonexistent-dz/ws",
                                                          std::nullopt, {"/nonexistent-dz/.git"});
    ASSERT_TRUE(invocation);
    auto lines = lines_of(invocation->profile);
    // Workspace write with network has 16 lines without a home, and the one protected path adds
    // the seventeenth at index 16.
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[15], "(deny file-write* (subpath (param \"RO_CARVEOUT_6\")))");
    EXPECT_EQ(lines[16], "(deny file-write* (subpath (param \"RO_GIT_0\")))");
    // The git parameters follow the root and the carve-outs: 1 + 7 = 8 come first, so RO_GIT_0 is
    // at index 8.
    ASSERT_EQ(invocation->parameters.size(), 9u);
    EXPECT_EQ(invocation->parameters[8], (sp::SeatbeltParameter{"RO_GIT_0", "/nonexistent-dz/.git"}));
}

// Indexes are written in plain decimal without padding, so both a one-digit and a two-digit name
// are looked up. The absent DENY_CRED_20 fixes the end of the range at 19.
TEST(SeatbeltProfile, CredentialParametersCarveDecimalIndexes) {
    auto invocation = sp::build_macos_seatbelt_invocation(SandboxPolicy::read_only(), "/nonexistent-dz/ws", "/nonexistent-dz/home");
    ASSERT_TRUE(invocation);
    ASSERT_NE(parameter(*invocation, "DENY_CRED_19"), nullptr);
    EXPECT_EQ(*parameter(*invocation, "DENY_CRED_19"), "/nonexistent-dz/home/.bash_history");
    EXPECT_EQ(*parameter(*invocation, "DENY_CRED_9"), "/nonexistent-dz/home/Library/Keychains");
    EXPECT_EQ(parameter(*invocation, "DENY_CRED_20"), nullptr);
    auto lines = lines_of(invocation->profile);
    EXPECT_EQ(lines[5], "(deny file-read* (subpath (param \"DENY_CRED_0\")))");
    EXPECT_EQ(lines[6], "(deny file-write* (subpath (param \"DENY_CRED_0\")))");
    EXPECT_EQ(lines[7], "(deny network-outbound (remote unix-socket (subpath (param \"DENY_CRED_0\"))))");
}

// Seatbelt compares real paths, so a rule written with the link's path would not match accesses to
// the files behind it. The workspace is passed as the link, and each value has to name the real
// folder.
TEST(SeatbeltProfile, RootReachedThroughSymlinkIsResolvedInEveryValue) {
    dz::testing::TempDir tmp;
    // Only the first carve-out exists on disk. The others can get the real folder in their value
    // only because they are joined to the root after the root itself has been resolved.
    std::filesystem::create_directories(tmp / "real/.git/hooks");
    std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
    auto invocation =
        sp::build_macos_seatbelt_invocation(SandboxPolicy::workspace_write(true), (tmp / "link").string(), std::nullopt);
    ASSERT_TRUE(invocation);
    const std::string real = (tmp / "real").string();
    EXPECT_EQ(*parameter(*invocation, "WORKSPACE_ROOT"), real);
    for (std::size_t i = 0; i < sp::kReadOnlyCarveOuts.size(); ++i) {
        // The name is a temporary string that is gone after this statement, but the reference
        // stays valid because it points at the value held by the invocation.
        const auto& value = *parameter(*invocation, "RO_CARVEOUT_" + std::to_string(i));
        EXPECT_EQ(value, real + "/" + std::string(sp::kReadOnlyCarveOuts[i])) << i;
    }
}

// Resolving the root is not enough when the carve-out itself is a link: the value has to be the
// link's target, here a folder outside the workspace, or the denial would name a path that the
// kernel never compares against.
TEST(SeatbeltProfile, CarveOutThatIsASymlinkIsPassedResolved) {
    dz::testing::TempDir tmp;
    std::filesystem::create_directories(tmp / "ws/.git");
    std::filesystem::create_directories(tmp / "elsewhere");
    std::filesystem::create_directory_symlink(tmp / "elsewhere", tmp / "ws/.git/hooks");
    auto invocation = sp::build_macos_seatbelt_invocation(SandboxPolicy::read_only(), (tmp / "ws").string(), std::nullopt);
    ASSERT_TRUE(invocation);
    EXPECT_EQ(*parameter(*invocation, "RO_CARVEOUT_0"), (tmp / "elsewhere").string());
    // A carve-out that does not exist keeps its joined, unresolved path.
    EXPECT_EQ(*parameter(*invocation, "RO_CARVEOUT_6"), (tmp / "ws/.claude").string());
}

// A Seatbelt rule may name a path that does not exist, so the credential denials are not filtered
// by what is on disk. A folder created later, such as .ssh, is then already covered. The
// bubblewrap side differs, since a mount needs something to cover.
TEST(SeatbeltProfile, HomeWithoutCredentialFoldersStillGetsAllParameters) {
    dz::testing::TempDir home;
    auto invocation = sp::build_macos_seatbelt_invocation(SandboxPolicy::workspace_write(true), "/nonexistent-dz/ws",
                                                          home.path().string());
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->parameters.size(), 28u);
    EXPECT_EQ(*parameter(*invocation, "DENY_CRED_0"), (home / ".ssh").string());
}

TEST(SeatbeltProfile, PathResolutionIsLossyForInvalidUtf8) {
    // The single byte 0xFF can never occur in valid UTF-8 and is replaced by U+FFFD, whose
    // encoding is the three bytes EF BF BD. The result is valid text but no longer names the same
    // file.
    EXPECT_EQ(sp::resolve_sandbox_path("/nonexistent-dz/\xff"), "/nonexistent-dz/\xEF\xBF\xBD");
}

// ---------------------------------------------------------------- bubblewrap

// A host whose file kinds come from a table and whose root holds a few entries; paths that do
// not exist on disk are not resolved, so the expected lists can be written out in full.
sp::BwrapHostView fake_host(std::map<std::string, PathKind> kinds,
                            std::optional<std::string> tmpdir = {}) {
    sp::BwrapHostView host;
    // The table is moved into the closure, so the host owns it and stays usable after this
    // function returns. Any path not listed counts as Missing, which is why a test lists just the
    // paths it wants to have an effect.
    host.path_kind = [kinds = std::move(kinds)](const std::string& path) {
        auto it = kinds.find(path);
        return it == kinds.end() ? PathKind::Missing : it->second;
    };
    // Covers the shapes a root entry can take: bin is a link and is recreated as one, etc and usr
    // are bound read-only, while dev, proc, sys and tmp are left to mounts of their own. The
    // Missing vmlinuz has to leave no trace in the argument list.
    host.root_entries = [] {
        return std::vector<sp::RootEntry>{
            {"bin", PathKind::Folder, "usr/bin"}, {"dev", PathKind::Folder, {}},
            {"etc", PathKind::Folder, {}},        {"proc", PathKind::Folder, {}},
            {"sys", PathKind::Folder, {}},        {"tmp", PathKind::Folder, {}},
            {"usr", PathKind::Folder, {}},        {"vmlinuz", PathKind::Missing, {}}};
    };
    host.tmpdir = std::move(tmpdir);
    return host;
}

using Args = std::vector<std::string>;

// Neither path exists on disk, so resolution returns them unchanged. Both share the parent
// /nonexistent-dz, which the TMPDIR test uses as a folder that holds the workspace and the home.
const std::string kWs = "/nonexistent-dz/ws";
const std::string kHome = "/nonexistent-dz/home";

// The program, the namespaces, no capability, and the root without the host's /proc, /dev,
// /sys and /tmp under it; then the private /tmp (the fake host has no /var/tmp).
Args root_part() {
    return {std::string(sp::bwrap_program()),
            "--unshare-pid",
            "--unshare-ipc",
            "--unshare-uts",
            "--die-with-parent",
            "--cap-drop",
            "ALL",
            "--symlink",
            "usr/bin",
            "/bin",
            "--ro-bind",
            "/etc",
            "/etc",
            "--ro-bind",
            "/usr",
            "/usr",
            "--ro-bind-try",
            "/sys",
            "/sys",
            "--dev",
            "/dev",
            "--proc",
            "/proc",
            "--ro-bind",
            "/proc/sys",
            "/proc/sys",
            "--ro-bind-try",
            "/proc/sysrq-trigger",
            "/proc/sysrq-trigger"};
}

// Kept apart from root_part so that a test whose host has a /var/tmp can put further temporary
// folders after /tmp and still share the root arguments.
Args base() {
    Args out = root_part();
    out.insert(out.end(), {"--tmpfs", "/tmp"});
    return out;
}

// Joins the parts in the order given. That order is part of what the tests check, since bubblewrap
// carries out its mounts in argument order and a later mount covers an earlier one at the same
// place.
Args concat(std::initializer_list<Args> parts) {
    Args out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Args workspace_base() { return {"--bind", kWs, kWs}; }
// The end of every list: the sandbox's root read-only once every mount point is made, and
// under ReadOnly the private temporary folder as well.
Args end_writable() { return {"--remount-ro", "/", "--"}; }
// --remount-ro acts on one mount and not on those below it. The private /tmp is a mount of its own
// and needs its own remount, and for the same reason the remount of the root leaves a writable
// workspace bind writable.
Args end_read_only() { return {"--remount-ro", "/tmp", "--remount-ro", "/", "--"}; }

// An empty tmpfs hides what the folder holds, and the remount keeps the command from writing into
// the substitute. The remount also means that no mount point can be created below the path
// afterwards.
Args folder_cover(const std::string& path) { return {"--tmpfs", path, "--remount-ro", path}; }
// A tmpfs can only be mounted on a folder, so a file is covered by binding /dev/null over it;
// reading it then gives nothing.
Args file_cover(const std::string& path) { return {"--ro-bind", "/dev/null", path}; }

// The run has to be contiguous and in order, so an option is only found together with its own
// operands. {"--ro-bind", "/usr", "/usr"} does not match a list where the three words appear in
// separate places. An empty run is found in any list that is not empty.
bool contains_run(const Args& args, const Args& run) {
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

TEST(BwrapInvocation, UnrestrictedYieldsNothing) {
    EXPECT_FALSE(
        sp::build_linux_bwrap_invocation(SandboxPolicy::unrestricted(), kWs, kHome, fake_host({})));
}

TEST(BwrapInvocation, ExactListPerPolicy) {
    struct Row {
        SandboxPolicy policy;
        Args expected;
    };
    // The fake host lists no existing paths and there is no home, so the lists hold only what the
    // policy itself adds. ReadOnly gets no workspace bind, and --unshare-net appears for the two
    // policies without network, after the binds and before the closing remounts.
    const Row rows[] = {
        {SandboxPolicy::read_only(), concat({base(), {"--unshare-net"}, end_read_only()})},
        {SandboxPolicy::workspace_write(true), concat({base(), workspace_base(), end_writable()})},
        {SandboxPolicy::workspace_write(false),
         concat({base(), workspace_base(), {"--unshare-net"}, end_writable()})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.policy.text()));
        auto invocation =
            sp::build_linux_bwrap_invocation(row.policy, kWs, std::nullopt, fake_host({}));
        ASSERT_TRUE(invocation);
        EXPECT_EQ(invocation->arguments, row.expected);
    }
}

// The host's /proc, /dev and /sys are never under the sandbox's own mounts, where an unmount
// could uncover them, and /proc/sys is bound read-only after the fresh /proc, which would
// cover a bind made before it.
TEST(BwrapInvocation, TheRootLeavesOutTheHostsProcDevSysAndTmpAndMakesProcSysReadOnly) {
    for (auto policy : {SandboxPolicy::read_only(), SandboxPolicy::workspace_write(true)}) {
        SCOPED_TRACE(std::string(policy.text()));
        auto invocation = sp::build_linux_bwrap_invocation(policy, kWs, kHome, fake_host({}));
        ASSERT_TRUE(invocation);
        const auto& args = invocation->arguments;
        // Compares whole arguments, so "/etc" does not count. Binding the host's root as a whole
        // would add "/" twice and raise the count to 3.
        EXPECT_EQ(std::count(args.begin(), args.end(), "/"), 1)
            << "only the final remount of the sandbox's own root";
        // /sys is not in this list because root_part does expect a read-only bind of it, in the
        // form that tolerates a missing source.
        for (const char* host_folder : {"/proc", "/dev", "/tmp"}) {
            EXPECT_FALSE(contains_run(args, {"--ro-bind", host_folder, host_folder}))
                << host_folder;
            EXPECT_FALSE(contains_run(args, {"--bind", host_folder, host_folder})) << host_folder;
        }
        const auto proc = std::find(args.begin(), args.end(), "--proc");
        const Args bind_proc_sys = {"--ro-bind", "/proc/sys", "/proc/sys"};
        const auto proc_sys =
            std::search(args.begin(), args.end(), bind_proc_sys.begin(), bind_proc_sys.end());
        ASSERT_NE(proc, args.end());
        ASSERT_NE(proc_sys, args.end());
        // Both iterators point into the same list, so comparing them compares positions. The two
        // assertions above rule out the end iterator, which would make the comparison meaningless.
        EXPECT_LT(proc, proc_sys);
        EXPECT_EQ(std::count(args.begin(), args.end(), "--cap-drop"), 1);
        EXPECT_TRUE(contains_run(args, {"--cap-drop", "ALL"}));
    }
}

TEST(BwrapInvocation, ExistingCarveOutsAreBoundReadOnlyInIndexOrder) {
    // The map sorts its keys, which puts .claude first and .git/hooks last. The expected list has
    // the reverse order, so it can only come from the carve-out indexes. The carve-outs that are
    // not listed are Missing and get no bind, since --ro-bind fails without a source.
    auto host = fake_host({{kWs + "/.claude", PathKind::Folder},
                           {kWs + "/.git/config", PathKind::File},
                           {kWs + "/.git/hooks", PathKind::Folder}});
    auto invocation = sp::build_linux_bwrap_invocation(SandboxPolicy::workspace_write(true), kWs,
                                                       std::nullopt, host);
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->arguments,
              concat({base(),
                      workspace_base(),
                      {"--ro-bind", kWs + "/.git/hooks", kWs + "/.git/hooks", "--ro-bind",
                       kWs + "/.git/config", kWs + "/.git/config", "--ro-bind", kWs + "/.claude",
                       kWs + "/.claude"},
                      end_writable()}));
}

// A workspace under a temporary folder: the git folders of the repositories above the
// command's folder are bound read-only after the private temporary folders.
TEST(BwrapInvocation, ProtectedGitPathsAreBoundReadOnlyAfterTheTemporaryFolders) {
    const std::string root_git = "/tmp/dz-ws/.git";
    auto host = fake_host({{root_git, PathKind::Folder}, {kWs + "/.git/config", PathKind::File}});
    // One path that exists, one that is missing and one that is also a carve-out. The missing one
    // is dropped; the last is bound twice, first as a carve-out and then in its place in this
    // list, and the second bind leaves it read-only as before.
    host.read_only_paths = {root_git, "/tmp/dz-ws/missing/.git", kWs + "/.git/config"};
    auto invocation = sp::build_linux_bwrap_invocation(SandboxPolicy::workspace_write(true), kWs,
                                                       std::nullopt, host);
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->arguments,
              concat({base(),
                      workspace_base(),
                      {"--ro-bind", kWs + "/.git/config", kWs + "/.git/config", "--ro-bind",
                       root_git, root_git, "--ro-bind", kWs + "/.git/config", kWs + "/.git/config"},
                      end_writable()}));
    // Never the whole machine, nor a relative path.
    host.read_only_paths = {"/", "relative/.git"};
    // Every path is now a folder, so the kind can no longer be the reason for a rejection: "/" and
    // the relative path have to be refused by their form. It also makes all carve-outs exist,
    // which is why the checks below count arguments instead of comparing the whole list.
    host.path_kind = [](const std::string&) { return PathKind::Folder; };
    auto odd = sp::build_linux_bwrap_invocation(SandboxPolicy::workspace_write(true), kWs,
                                                std::nullopt, host);
    ASSERT_TRUE(odd);
    EXPECT_EQ(std::count(odd->arguments.begin(), odd->arguments.end(), "relative/.git"), 0);
    EXPECT_EQ(std::count(odd->arguments.begin(), odd->arguments.end(), "/"), 1)
        << "only the root's own remount";
}

// A linked worktree's repository lies outside the workspace: its folders are writable after
// the workspace and before the read-only setup files; never the root, a relative path, a
// missing folder or one inside the workspace, and never under ReadOnly.
TEST(BwrapInvocation, TheOwnRepositorysFoldersOutsideTheWorkspaceAreWritableBeforeItsSetupFiles) {
    const std::string common = "/nonexistent-dz/main/.git";
    const std::string git_folder = common + "/worktrees/ws";
    auto host = fake_host({{common, PathKind::Folder},
                           {git_folder, PathKind::Folder},
                           {common + "/config", PathKind::File},
                           {kWs + "/inside", PathKind::Folder},
                           {"/", PathKind::Folder},
                           {"relative", PathKind::Folder}});
    // Two entries should pass and four should not. The root, the relative path and the folder
    // inside the workspace are folders in the table, so they are refused for what they are; only
    // the last is refused for being missing.
    host.writable_paths = {git_folder, common,          "/",
                           "relative", kWs + "/inside", "/nonexistent-dz/missing"};
    host.read_only_paths = {common + "/config"};
    host.own_repository_folder = common;
    auto invocation = sp::build_linux_bwrap_invocation(SandboxPolicy::workspace_write(false), kWs,
                                                       std::nullopt, host);
    ASSERT_TRUE(invocation);
    // The mounts build on each other: the repository is first bound read-only, then the accepted
    // folders are made writable in the order they were given, and the config file is bound
    // read-only on top. If the config came before the writable bind of the repository, that bind
    // would cover it and leave it writable.
    EXPECT_EQ(
        invocation->arguments,
        concat({base(),
                workspace_base(),
                {"--ro-bind", common, common, "--bind", git_folder, git_folder, "--bind", common,
                 common, "--ro-bind", common + "/config", common + "/config", "--unshare-net"},
                end_writable()}));
    // The same host under ReadOnly yields the plain list: neither the writable folders nor the
    // repository and its config add a bind.
    auto read_only =
        sp::build_linux_bwrap_invocation(SandboxPolicy::read_only(), kWs, std::nullopt, host);
    ASSERT_TRUE(read_only);
    EXPECT_EQ(read_only->arguments, concat({base(), {"--unshare-net"}, end_read_only()}));
}

// The hooks folder exists, yet nothing is bound for it. Carve-outs take write access away from a
// writable workspace bind, and ReadOnly makes no such bind here.
TEST(BwrapInvocation, ReadOnlyBindsNoWorkspaceAndNoCarveOuts) {
    auto host = fake_host({{kWs + "/.git/hooks", PathKind::Folder}});
    auto invocation =
        sp::build_linux_bwrap_invocation(SandboxPolicy::read_only(), kWs, std::nullopt, host);
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->arguments, concat({base(), {"--unshare-net"}, end_read_only()}));
}

// Each temporary folder is the command's own; a TMPDIR elsewhere gets one too, but never one
// that is the root, relative, missing, a top folder, or one that holds the workspace or home.
TEST(BwrapInvocation, TemporaryFoldersArePrivateAndTmpdirOnlyWhenItIsAFolderOfItsOwn) {
    struct Row {
        std::optional<std::string> tmpdir;
        bool private_copy;
    };
    const std::string folder = "/nonexistent-dz/tmpdir";
    // Only the first row gets a private copy. "/nonexistent-dz" is refused because a tmpfs there
    // would cover both workspace and home, and "/tmp/inside" already lies in the private /tmp.
    const Row rows[] = {{folder, true},
                        {"/nonexistent-dz/missing", false},
                        {"/", false},
                        {"relative", false},
                        {std::nullopt, false},
                        {"", false},
                        {"/nonexistent-dz", false},
                        {"/tmp/inside", false},
                        {"/usr", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tmpdir.value_or("(unset)"));
        // The rejected absolute folders and the relative one are all listed as existing folders,
        // so that their place or form decides and not a missing entry. /var/tmp is listed too,
        // which brings in its tmpfs.
        auto host = fake_host({{folder, PathKind::Folder},
                               {"/", PathKind::Folder},
                               {"relative", PathKind::Folder},
                               {"/nonexistent-dz", PathKind::Folder},
                               {"/tmp/inside", PathKind::Folder},
                               {"/usr", PathKind::Folder},
                               {"/var/tmp", PathKind::Folder}},
                              row.tmpdir);
        auto invocation = sp::build_linux_bwrap_invocation(SandboxPolicy::workspace_write(true),
                                                           kWs, kHome, host);
        ASSERT_TRUE(invocation);
        // The order is /tmp, /var/tmp, the accepted TMPDIR and then the workspace. Every tmpfs has
        // to precede the workspace bind, because one mounted later over a folder above the
        // workspace would hide it.
        Args expected = concat({root_part(), {"--tmpfs", "/tmp", "--tmpfs", "/var/tmp"}});
        if (row.private_copy) expected.insert(expected.end(), {"--tmpfs", folder});
        expected.insert(expected.end(), {"--bind", kWs, kWs});
        expected = concat({expected, end_writable()});
        EXPECT_EQ(invocation->arguments, expected);
    }
}

// A home folder and a workspace inside a temporary folder (as on build machines) stay in view:
// the home read-only with its credentials hidden, the workspace as the policy says.
TEST(BwrapInvocation, AHomeAndAWorkspaceInsideATemporaryFolderStayInView) {
    const std::string home = "/tmp/dz-home";
    const std::string ws = "/tmp/dz-ws";
    // Both folders lie under /tmp, where the private tmpfs hides them, so they have to be bound
    // back after it. The other program's folder exists and is on the hidden list, but the tmpfs
    // already keeps it out of view.
    auto host = fake_host({{home, PathKind::Folder},
                           {ws, PathKind::Folder},
                           {home + "/.ssh", PathKind::Folder},
                           {"/tmp/other-program/.ssh", PathKind::Folder}});
    host.hidden_folders = {"/tmp/other-program/.ssh"};
    auto writable =
        sp::build_linux_bwrap_invocation(SandboxPolicy::workspace_write(true), ws, home, host);
    ASSERT_TRUE(writable);
    // The home is bound before the workspace and its .ssh is covered last. A cover made before the
    // bind of the home would itself be covered, and the credentials would show again.
    EXPECT_EQ(writable->arguments, concat({base(),
                                           {"--ro-bind", home, home, "--bind", ws, ws},
                                           folder_cover(home + "/.ssh"),
                                           end_writable()}))
        << "what else lies in the host's /tmp is not in view and needs no cover";
    auto read_only = sp::build_linux_bwrap_invocation(SandboxPolicy::read_only(), ws, home, host);
    ASSERT_TRUE(read_only);
    // Here ReadOnly does bind the workspace, read-only, because the tmpfs would otherwise hide it.
    // The closing remount of /tmp must come after these binds, since their mount points are
    // created inside that tmpfs.
    EXPECT_EQ(read_only->arguments,
              concat({base(),
                      {"--ro-bind", home, home, "--ro-bind", ws, ws, "--unshare-net"},
                      folder_cover(home + "/.ssh"),
                      end_read_only()}));
}

TEST(BwrapInvocation, CredentialsAreHiddenByKind) {
    auto host = fake_host({{kHome + "/.ssh", PathKind::Folder},
                           {kHome + "/.netrc", PathKind::File},
                           {kHome + "/.bash_history", PathKind::File},
                           {kHome + "/.local/share/keyrings", PathKind::Folder}});
    auto invocation =
        sp::build_linux_bwrap_invocation(SandboxPolicy::read_only(), kWs, kHome, host);
    ASSERT_TRUE(invocation);
    // The kind picks the cover: a tmpfs for the two folders, /dev/null for the two files. The
    // order is not that of the sorted map, which would put .bash_history first, so it comes from
    // the builder's own tables.
    EXPECT_EQ(invocation->arguments, concat({base(),
                                             {"--unshare-net"},
                                             folder_cover(kHome + "/.ssh"),
                                             file_cover(kHome + "/.netrc"),
                                             file_cover(kHome + "/.bash_history"),
                                             folder_cover(kHome + "/.local/share/keyrings"),
                                             end_read_only()}));
}

// Every row of the tables is hidden, as a folder or as a file, in the home folder, in the
// user's own home when HOME points elsewhere, and at the host paths.
TEST(BwrapInvocation, EveryRowOfTheHiddenTablesIsCoveredInEitherShape) {
    const std::string own_home = "/nonexistent-dz/own-home";
    // Each table row is tried as a folder and as a file, since the tables hold only paths and the
    // kind on the host decides how a row is hidden.
    for (const PathKind shape : {PathKind::Folder, PathKind::File}) {
        SCOPED_TRACE(shape == PathKind::Folder ? "folders" : "files");
        std::map<std::string, PathKind> kinds;
        std::vector<std::string> paths;
        for (const std::string& each_home : {kHome, own_home}) {
            for (auto relative : sp::kCredentialPaths)
                paths.push_back(each_home + "/" + std::string(relative));
            for (auto relative : sp::kLinuxHiddenHomePaths)
                paths.push_back(each_home + "/" + std::string(relative));
        }
        for (auto path : sp::kLinuxHiddenHostPaths) paths.emplace_back(path);
        for (const auto& path : paths) kinds[path] = shape;
        auto host = fake_host(kinds);
        // The home passed to the builder is also listed among the other homes, so the two sources
        // overlap. Every row of both homes still has to be found below.
        host.other_homes = {own_home, kHome};
        auto invocation = sp::build_linux_bwrap_invocation(SandboxPolicy::workspace_write(true),
                                                           kWs, kHome, host);
        ASSERT_TRUE(invocation);
        const auto& args = invocation->arguments;
        for (const auto& path : paths) {
            // A row inside another row's folder is covered by that folder's tmpfs.
            const bool inside_other =
                shape == PathKind::Folder &&
                std::any_of(paths.begin(), paths.end(), [&](const std::string& other) {
                    // The slash check keeps siblings with a common beginning apart: /h/.ssh/keys
                    // is inside /h/.ssh, but /h/.ssh-old is not, as the character after the shared
                    // part is '-'. The length check keeps a path from counting as inside itself.
                    return path.size() > other.size() && path.starts_with(other) &&
                           path[other.size()] == '/';
                });
            const Args cover = shape == PathKind::Folder ? folder_cover(path) : file_cover(path);
            // Works in both directions: a row of its own must have its cover, and a nested folder
            // row must have none. With the file shape nothing counts as nested, so every row needs
            // its cover.
            EXPECT_EQ(std::search(args.begin(), args.end(), cover.begin(), cover.end()) !=
                          args.end(),
                      !inside_other)
                << path;
        }
    }
}

TEST(BwrapInvocation, DesktopSessionPathsAreHidden) {
    const std::string runtime = "/nonexistent-dz/run/user/1000";
    const std::string cookie = "/nonexistent-dz/xauth-cookie";
    const std::string agent = "/nonexistent-dz/agent/agent.42";
    auto host =
        fake_host({{runtime, PathKind::Folder}, {cookie, PathKind::File}, {agent, PathKind::File}});
    // The last two entries are not in the table of kinds and must add nothing. The first three are
    // covered in the order given, and without a home folder, so hiding them does not depend on
    // one.
    host.desktop_paths = {runtime, cookie, agent, "/", "relative"};
    auto invocation = sp::build_linux_bwrap_invocation(SandboxPolicy::workspace_write(true), kWs,
                                                       std::nullopt, host);
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->arguments,
              concat({base(), workspace_base(), folder_cover(runtime), file_cover(cookie),
                      file_cover(agent), end_writable()}));
}

// Bubblewrap mounts in argument order, so a cover made before the workspace bind would be lost
// whenever that bind contains the hidden path. The .agents carve-out belongs to the workspace and
// stays next to it, ahead of --unshare-net and the covers.
TEST(BwrapInvocation, HidesComeAfterTheWorkspaceBinds) {
    auto host =
        fake_host({{kHome + "/.aws", PathKind::Folder}, {kWs + "/.agents", PathKind::Folder}});
    auto invocation =
        sp::build_linux_bwrap_invocation(SandboxPolicy::workspace_write(false), kWs, kHome, host);
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->arguments,
              concat({base(),
                      workspace_base(),
                      {"--ro-bind", kWs + "/.agents", kWs + "/.agents", "--unshare-net"},
                      folder_cover(kHome + "/.aws"),
                      end_writable()}));
}

TEST(BwrapInvocation, OwnProcessIpcAndHostNameNamespacesButNoNewSession) {
    // TMPDIR is /tmp itself here, a common setting, and there is a credential to hide, so the
    // options are counted in a list that has more than the bare minimum.
    auto host = fake_host({{kHome + "/.ssh", PathKind::Folder}}, "/tmp");
    struct Row {
        SandboxPolicy policy;
        bool cuts_network;
    };
    for (const Row& row :
         {Row{SandboxPolicy::read_only(), true}, Row{SandboxPolicy::workspace_write(true), false},
          Row{SandboxPolicy::workspace_write(false), true}}) {
        SCOPED_TRACE(std::string(row.policy.text()));
        auto invocation = sp::build_linux_bwrap_invocation(row.policy, kWs, kHome, host);
        ASSERT_TRUE(invocation);
        const auto& args = invocation->arguments;
        for (std::string_view option :
             {"--unshare-pid", "--unshare-ipc", "--unshare-uts", "--die-with-parent"}) {
            EXPECT_EQ(std::count(args.begin(), args.end(), option), 1) << option;
        }
        EXPECT_EQ(std::count(args.begin(), args.end(), "--unshare-net"), row.cuts_network ? 1 : 0);
        // --unshare-all would also cut the network, which workspace_write(true) has to keep, and
        // --cap-add would give back part of what --cap-drop ALL removes. None of these may appear
        // under any policy.
        for (std::string_view option :
             {"--new-session", "--unshare-all", "--share-net", "--as-pid-1", "--cap-add"}) {
            EXPECT_EQ(std::count(args.begin(), args.end(), option), 0) << option;
        }
    }
}

TEST(BwrapInvocation, EngineStateHistoriesAndFurtherCredentialsAreHidden) {
    // The state folder is listed together with a file and a folder inside it. Only the outer
    // folder may be covered: its tmpfs is read-only afterwards, so a mount point for config.json
    // could no longer be created in it.
    auto host = fake_host({{kHome + "/.vaveviv", PathKind::Folder},
                           {kHome + "/.vaveviv/config.json", PathKind::File},
                           {kHome + "/.vaveviv/secrets", PathKind::Folder},
                           {kHome + "/.ssh", PathKind::Folder},
                           {kHome + "/.pgpass", PathKind::File},
                           {kHome + "/.config/gh", PathKind::Folder},
                           {kHome + "/.pypirc", PathKind::File},
                           {kHome + "/.python_history", PathKind::File},
                           {kHome + "/.psql_history", PathKind::File},
                           {kHome + "/.mysql_history", PathKind::File},
                           {kHome + "/.node_repl_history", PathKind::File}});
    auto invocation =
        sp::build_linux_bwrap_invocation(SandboxPolicy::read_only(), kWs, kHome, host);
    ASSERT_TRUE(invocation);
    // The paths inside the hidden state folder are not hidden one by one.
    EXPECT_EQ(invocation->arguments, concat({base(),
                                             {"--unshare-net"},
                                             folder_cover(kHome + "/.ssh"),
                                             folder_cover(kHome + "/.vaveviv"),
                                             folder_cover(kHome + "/.config/gh"),
                                             file_cover(kHome + "/.pgpass"),
                                             file_cover(kHome + "/.pypirc"),
                                             file_cover(kHome + "/.python_history"),
                                             file_cover(kHome + "/.psql_history"),
                                             file_cover(kHome + "/.mysql_history"),
                                             file_cover(kHome + "/.node_repl_history"),
                                             end_read_only()}));
}

// The engine's state folder outside the temporary folders, when there is no home folder:
// hidden after the writable binds, with or without a home folder, once only, and never "/".
TEST(BwrapInvocation, FurtherHiddenFoldersAreCoveredEvenWithoutAHomeFolder) {
    const std::string state = "/nonexistent-dz/state/vaveviv-state-0";
    auto host = fake_host({{state, PathKind::Folder},
                           {kHome + "/.vaveviv", PathKind::Folder},
                           {"/", PathKind::Folder},
                           {"/nonexistent-dz/missing-state", PathKind::Missing}});
    // The state folder is given twice and must be covered once. "/" is a folder in the table and
    // is refused as the root; the relative path and the missing folder add nothing.
    host.hidden_folders = {state, "/", "relative", "/nonexistent-dz/missing-state", state};

    auto without_home = sp::build_linux_bwrap_invocation(SandboxPolicy::workspace_write(true), kWs,
                                                         std::nullopt, host);
    ASSERT_TRUE(without_home);
    EXPECT_EQ(without_home->arguments,
              concat({base(), workspace_base(), folder_cover(state), end_writable()}));

    // This folder is already hidden as part of the home, so the same path now arrives from two
    // sources. It has to be covered once, at its place among the home's paths and ahead of the
    // further folders.
    host.hidden_folders.push_back(kHome + "/.vaveviv");
    auto with_home = sp::build_linux_bwrap_invocation(SandboxPolicy::read_only(), kWs, kHome, host);
    ASSERT_TRUE(with_home);
    EXPECT_EQ(with_home->arguments, concat({base(),
                                            {"--unshare-net"},
                                            folder_cover(kHome + "/.vaveviv"),
                                            folder_cover(state),
                                            end_read_only()}));
}

TEST(BwrapInvocation, ShellCommandLineRunsShWithTheCommand) {
    auto invocation = sp::build_linux_bwrap_invocation(SandboxPolicy::read_only(), kWs,
                                                       std::nullopt, fake_host({}));
    ASSERT_TRUE(invocation);
    // The command is passed to sh as one argument, without quoting or splitting, so its quotes and
    // semicolon are read by that shell alone. The list already ends in "--", which keeps
    // bubblewrap from taking what follows as options.
    auto line = invocation->shell_command_line("echo 'hi'; ls");
    EXPECT_EQ(
        line,
        concat({base(), {"--unshare-net"}, end_read_only(), {"/bin/sh", "-c", "echo 'hi'; ls"}}));
}

// Uses the real file system instead of the table. The workspace is passed as a link, so the binds
// have to name its target, and the kinds come from the folders and files created here.
TEST(BwrapInvocation, RealPathsAreResolvedAndKindsReadFromDisk) {
    dz::testing::TempDir tmp;
    std::filesystem::create_directories(tmp / "real/.git/hooks");
    tmp.write("real/.git/config", "[core]\n");
    std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
    std::filesystem::create_directories(tmp / "home/.ssh");
    tmp.write("home/.git-credentials", "x");
    // The lookup answers every request with nothing, so the result does not depend on the values
    // it would otherwise supply from the machine that runs the test.
    auto host =
        sp::BwrapHostView::real([](const std::string&) { return std::optional<std::string>(); });
    auto invocation =
        sp::build_linux_bwrap_invocation(SandboxPolicy::workspace_write(true),
                                         (tmp / "link").string(), (tmp / "home").string(), host);
    ASSERT_TRUE(invocation);
    const std::string real = (tmp / "real").string();
    const std::string home = (tmp / "home").string();
    const auto& args = invocation->arguments;
    // Checks runs instead of the whole list, since the root entries and other paths differ between
    // machines. The two carve-outs have to follow the workspace bind directly, hooks before
    // config; the ones that do not exist leave no gap.
    EXPECT_TRUE(contains_run(args, {"--bind", real, real, "--ro-bind", real + "/.git/hooks",
                                    real + "/.git/hooks", "--ro-bind", real + "/.git/config",
                                    real + "/.git/config"}));
    EXPECT_TRUE(contains_run(
        args, concat({folder_cover(home + "/.ssh"), file_cover(home + "/.git-credentials")})));
    // The real root's entries: /usr is bound, the host's /proc is not.
    EXPECT_TRUE(contains_run(args, {"--ro-bind", "/usr", "/usr"}));
    EXPECT_FALSE(contains_run(args, {"--ro-bind", "/proc", "/proc"}));
    EXPECT_TRUE(contains_run(args, {"--tmpfs", "/tmp"}));
}

TEST(BwrapInvocation, ProbeAsksForEveryNamespaceTheCapabilityDropAndTheReadOnlyKernelSettings) {
    const auto probe = sp::bwrap_probe_command_line();
    // Guards front() and back() below, which are undefined on an empty list.
    ASSERT_GE(probe.size(), 3u);
    EXPECT_EQ(probe.front(), "/usr/bin/bwrap");
    EXPECT_EQ(probe.back(), "/usr/bin/true");
    // Each run is looked for on its own, so the order between runs is left open, except for the
    // last: together with the back() check it fixes the end of the line, where the root is made
    // read-only just before the probe's command. A probe that left out an option could succeed on
    // a host where the real command line then fails.
    for (const Args& run :
         {Args{"--unshare-pid"}, Args{"--unshare-ipc"}, Args{"--unshare-uts"},
          Args{"--die-with-parent"}, Args{"--cap-drop", "ALL"},
          Args{"--dev", "/dev", "--proc", "/proc"}, Args{"--ro-bind", "/proc/sys", "/proc/sys"},
          Args{"--tmpfs", "/tmp"}, Args{"--unshare-net"},
          Args{"--remount-ro", "/", "--", "/usr/bin/true"}}) {
        EXPECT_TRUE(contains_run(probe, run)) << run.front();
    }
    EXPECT_FALSE(contains_run(probe, {"--ro-bind", "/", "/"}));
    EXPECT_EQ(sp::bwrap_program(), "/usr/bin/bwrap");
}

} // namespace
