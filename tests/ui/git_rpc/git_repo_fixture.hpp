#pragma once
// A workspace folder for the git methods with git's configuration isolated: a home folder of
// the test's own, no system configuration, a global configuration file that the test writes,
// and a `gh` that is only ever the fake the test installs.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "ui/git_rpc/git_command.hpp"
#include "ui/git_rpc/github_tool.hpp"

namespace dz::testing {

class GitRepoTest : public ::testing::Test {
protected:
    TempDir home;
    TempDir root;
    TempDir tools;
    ScopedEnv env;
    ui::git_rpc::GitToolSettings saved = ui::git_rpc::git_tool_settings();

    void SetUp() override {
        env.set("HOME", home.path().string());
        env.set("GIT_CONFIG_NOSYSTEM", "1");
        env.set("GIT_CONFIG_GLOBAL", (home / ".gitconfig").string());
        env.set("XDG_CONFIG_HOME", (home / ".config").string());
        // Only local repositories: a remote that is not mapped to a folder fails at once.
        env.set("GIT_ALLOW_PROTOCOL", "file");
        for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL",
                                 "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"}) {
            env.set(name, std::nullopt);
        }
        write_global_config("[user]\n\tname = Test User\n\temail = test@example.com\n");
        auto settings = saved;
        settings.gh_candidates = {};
        ui::git_rpc::set_git_tool_settings(settings);
        ui::git_rpc::reset_gh_binary_cache();
    }
    void TearDown() override {
        ui::git_rpc::set_git_tool_settings(saved);
        ui::git_rpc::reset_gh_binary_cache();
    }

    // The GitHub host is mapped to folders under home/github, where bare repositories stand in
    // for GitHub's.
    void write_global_config(const std::string& text) {
        home.write(".gitconfig", "[init]\n\tdefaultBranch = main\n[url \"" + (home / "github").string() +
                                     "/\"]\n\tinsteadOf = https://github.com/\n" + text);
    }

    // Runs git in `where` (the workspace by default) and requires it to succeed.
    std::string git(const std::vector<std::string>& arguments, const std::filesystem::path& where = {}) {
        const auto outcome = ui::git_rpc::run_git(where.empty() ? root.path() : where, arguments);
        EXPECT_TRUE(outcome.succeeded()) << arguments.front() << ": " << outcome.failure.value_or("") << outcome.err;
        return outcome.out;
    }
    void init_repo() { git({"init", "-q", "-b", "main"}); }
    void commit_all(const std::string& message) {
        git({"add", "-A"});
        git({"commit", "-q", "-m", message});
    }

    // An executable /bin/sh script under the tools folder.
    std::string script(const std::string& name, const std::string& body) const {
        tools.write(name, "#!/bin/sh\n" + body);
        const auto path = tools / name;
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    // A fake `gh` that the lookup finds first.
    std::string install_fake_gh(const std::string& body) {
        const std::string path = script("gh", "if [ \"$1\" = --version ]; then echo 'gh version 2.0'; exit 0; fi\n" + body);
        auto settings = ui::git_rpc::git_tool_settings();
        settings.gh_candidates = {path};
        ui::git_rpc::set_git_tool_settings(settings);
        ui::git_rpc::reset_gh_binary_cache();
        return path;
    }
};

} // namespace dz::testing
