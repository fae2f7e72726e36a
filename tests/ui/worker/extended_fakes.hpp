/*
 * Replaces the accounts, the planner and the swarm executor behind the extended methods with
 * scripted objects that a test sets up before it sends a request. The planner and the runner log
 * what they were given, so a test can check what the worker passed on as well as what it answered.
 * A sign-in and a held run block on their cancellation token, so something has to cancel them
 * before a test waits for the worker's tasks. The runner's log is locked and may be read during a
 * run, while the planner's has no lock and is read once the request has ended.
 */
#pragma once
// Stand-ins for what the extended methods reach outside the engine: an account store that
// answers from memory and signs in only when the test says so, a swarm planner with a fixed
// plan, and a swarm executor that records what it was given and may wait for its token.

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/interfaces/codex_account_store.hpp"
#include "domain/interfaces/swarm_classifier.hpp"
#include "ui/worker/worker_services.hpp"

namespace dz::testing {

// Holds no state: each snapshot is built anew with the one account `a1`, so a change shows in its
// own reply and is absent from the next.
class MemoryAccountStore final : public domain::interfaces::ICodexAccountStore {
public:
    bool has_active_account() const override { return false; }
    std::optional<std::string> active_access_token() const override { return std::nullopt; }
    std::optional<std::string> active_account_id() const override { return std::nullopt; }
    nlohmann::json rpc_snapshot() const override {
        return {{"accounts", nlohmann::json::array({{{"id", "a1"}, {"label", "Work"}}})}, {"autoSwitch", false}};
    }
    // Answers "not found" for every id, `a1` included, which gives tests a ready failure path.
    Result<nlohmann::json> switch_account(std::string_view id) const override { return missing(id); }
    Result<nlohmann::json> rename_account(std::string_view id, std::string_view label) const override {
        if (id != "a1") return missing(id);
        // Edits a local snapshot, so the new label lives in this reply alone.
        auto snapshot = rpc_snapshot();
        snapshot["accounts"][0]["label"] = std::string(label);
        return snapshot;
    }
    Result<nlohmann::json> remove_account(std::string_view id) const override { return missing(id); }
    Result<nlohmann::json> sign_out(bool) const override { return rpc_snapshot(); }
    Result<nlohmann::json> clear_limit(std::string_view id) const override { return missing(id); }
    Result<nlohmann::json> set_auto_switch(bool) const override { return rpc_snapshot(); }
    // Hands out the address, then waits for its token: ends with the cancellation text.
    std::future<domain::interfaces::SignInOutcome> sign_in_async(
        domain::types::CancellationToken token, domain::interfaces::BrowserUrlCallback on_url) const override {
        // `std::launch::async` matters: a deferred task would not call `on_url` until someone
        // asked for the result. The returned future blocks in its destructor until the token is
        // cancelled.
        return std::async(std::launch::async, [token, on_url = std::move(on_url)]() mutable {
            on_url("https://auth.example/authorize?state=s");
            token.wait();
            return domain::interfaces::SignInOutcome(
                std::unexpected(Error::text("ChatGPT sign-in was cancelled.")));
        });
    }

private:
    static Result<nlohmann::json> missing(std::string_view id) {
        return std::unexpected(Error::text("Account '" + std::string(id) + "' was not found."));
    }
};

// Plans `count` specialists, the second depending on the first.
class FixedPlanner final : public domain::interfaces::ISwarmClassifier {
public:
    // Zero yields an empty plan, which is how a test gets a formation with nothing to run.
    std::size_t count = 2;
    // Mutable because the interface's method is const, yet the call has to be logged.
    mutable std::vector<std::string> objectives;
    mutable std::vector<std::vector<std::string>> targets;

    nlohmann::json classify_task_for_diridu(std::string_view objective, const std::vector<std::string>& files,
                                            const std::optional<std::string>& strategy,
                                            std::uint64_t) const override {
        objectives.emplace_back(objective);
        targets.push_back(files);
        nlohmann::json assignments = nlohmann::json::array();
        // Ids start at `s1`, and each later specialist depends on `s1`, not on its predecessor.
        // With a count of 3, `s2` and `s3` could both start after the first.
        for (std::size_t i = 0; i < count; ++i) {
            assignments.push_back({{"id", "s" + std::to_string(i + 1)},
                                   {"role", "Role " + std::to_string(i + 1)},
                                   {"objective", "part " + std::to_string(i + 1)},
                                   {"dependsOn", i == 0 ? nlohmann::json::array() : nlohmann::json::array({"s1"})},
                                   {"assignedFiles", nlohmann::json::array()}});
        }
        // `complexity` is a word here, while the worker's reply is expected to carry a number. A
        // given strategy is echoed back.
        return {{"intent", "FIX"},
                {"strategy", strategy.value_or("adaptive")},
                {"complexity", "medium"},
                {"scores", nlohmann::json::array({{{"role", "Role 1"}, {"assignedFiles", nlohmann::json::array()}}})},
                {"assignments", std::move(assignments)}};
    }
};

// Records each run; with `hold` set it waits for the run's token and reports "cancelled".
class RecordingSwarmRunner {
public:
    // Takes effect when the run also has a token; without one the run completes at once.
    bool hold = false;
    domain::types::ExecutionOutcome outcome = domain::types::ExecutionOutcome::Completed;

    // The callable captures `this`, so the runner object has to outlive every run started through
    // it.
    ui::worker::ExtendedServices::SwarmRunner runner() {
        return [this](core::AgentEngine&, std::string objective, std::vector<domain::types::SwarmAssignment> given,
                      std::optional<domain::types::CancellationToken> cancel) {
            {
                // Logged before any waiting, and the lock is released first, so a test can see
                // that a held run has started and then cancel it.
                std::lock_guard lock(mutex_);
                runs_.push_back(given);
                objectives_.push_back(objective);
            }
            domain::types::SwarmRunResult result;
            result.objective = objective;
            result.outcome = outcome;
            result.waves = 1;
            if (hold && cancel) {
                // A cancelled run returns without reports, so the caller has to cope with
                // specialists that have none.
                cancel->wait();
                result.outcome = domain::types::ExecutionOutcome::Cancelled;
                return result;
            }
            for (const auto& assignment : given) {
                domain::types::SpecialistReport report;
                report.id = assignment.id;
                report.role = assignment.role;
                report.response = "did " + assignment.objective;
                // Comparing addresses finds the last element, which works because the loop takes
                // references. With `outcome` Failed and three assignments, the reports read
                // Completed, Completed, Failed.
                report.outcome = outcome == domain::types::ExecutionOutcome::Failed && &assignment == &given.back()
                                     ? domain::types::ExecutionOutcome::Failed
                                     : domain::types::ExecutionOutcome::Completed;
                result.reports.push_back(report);
            }
            return result;
        };
    }
    // Returns a copy made under the lock, so the caller can keep it while another run is logged.
    std::vector<std::vector<domain::types::SwarmAssignment>> runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    std::vector<std::string> objectives() const {
        std::lock_guard lock(mutex_);
        return objectives_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<domain::types::SwarmAssignment>> runs_;
    std::vector<std::string> objectives_;
};

} // namespace dz::testing
