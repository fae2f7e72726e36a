/*
 * Adapts the guard's watch to the core's interfaces, so that the core needs no guard types. The
 * accessor hands out one watcher, and each call to its watch method builds a separate watch that
 * the caller owns and ends through finish.
 */
#include "infrastructure/git_guard/turn_git_setup_watcher.hpp"

#include "infrastructure/git_guard/git_setup_guard.hpp"

namespace dz::infrastructure {

namespace {

class TurnGitSetupWatch final : public core::IGitSetupWatch {
public:
    TurnGitSetupWatch(const std::filesystem::path& root, const std::vector<std::filesystem::path>& folders)
        : watch_(root, folders, git_setup_guard::ChangeRoute::Turn, plumbing::env::process()) {}
    void finish() override { (void)watch_.finish(); }

private:
    git_setup_guard::GitSetupWatch watch_;
};

class TurnGitSetupWatcher final : public core::IGitSetupWatcher {
public:
    std::unique_ptr<core::IGitSetupWatch> watch(const std::filesystem::path& workspace_root,
                                                const std::vector<std::filesystem::path>& folders) const override {
        return std::make_unique<TurnGitSetupWatch>(workspace_root, folders);
    }
};

} // namespace

std::shared_ptr<const core::IGitSetupWatcher> turn_git_setup_watcher() {
    // The watcher has no state, so one instance serves every caller.
    static const auto watcher = std::make_shared<const TurnGitSetupWatcher>();
    return watcher;
}

} // namespace dz::infrastructure
