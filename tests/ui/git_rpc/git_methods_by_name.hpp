/*
 * Turns a method name into the function that answers it, so that tests can write requests as plain
 * strings. The lookup walks a fixed table and compares names exactly, including case. It keeps no
 * state between calls. An unknown name gives nullptr, so the caller must check the result before
 * calling it.
 */
#pragma once
// The git and GitHub methods' functions by the names the worker's table gives them, for
// tests that read best as a list of requests.

#include <string_view>
#include <utility>

#include "ui/git_rpc/git_ops.hpp"
#include "ui/git_rpc/git_remote.hpp"

namespace dz::testing {

inline ui::git_rpc::GitMethod git_method_named(std::string_view name) {
    namespace g = ui::git_rpc;
    // The entries share one function type, so a method with another signature doesn't fit in here.
    // The names are views of string literals, which live as long as the program.
    static constexpr std::pair<std::string_view, g::GitMethod> kMethods[] = {
        {"git.log", g::answer_git_log},
        {"git.show", g::answer_git_show},
        {"git.branchList", g::answer_git_branch_list},
        {"git.init", g::answer_git_init},
        {"git.acceptSetup", g::answer_git_accept_setup},
        {"git.putBackSetup", g::answer_git_put_back_setup},
        {"git.stage", g::answer_git_stage},
        {"git.unstage", g::answer_git_unstage},
        {"git.discard", g::answer_git_discard},
        {"git.commit", g::answer_git_commit},
        {"git.push", g::answer_git_push},
        {"git.pull", g::answer_git_pull},
        {"git.fetch", g::answer_git_fetch},
        {"git.sync", g::answer_git_sync},
        {"git.stash", g::answer_git_stash},
        {"git.stashPop", g::answer_git_stash_pop},
        {"git.checkout", g::answer_git_checkout},
        {"git.generateCommitMessage", g::answer_git_generate_commit_message},
        {"git.addRemote", g::answer_git_add_remote},
        {"git.connectRepo", g::answer_git_connect_repo},
        {"git.githubStatus", g::answer_git_github_status},
        {"git.githubSignIn", g::answer_git_github_sign_in},
        {"git.publishGitHub", g::answer_git_publish_github},
    };
    // The first match wins, so a second entry with the same name would never be reached.
    for (const auto& [method, work] : kMethods) {
        if (method == name) return work;
    }
    return nullptr;
}

} // namespace dz::testing
