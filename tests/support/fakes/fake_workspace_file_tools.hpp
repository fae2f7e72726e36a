/*
 * Lets a test drive and observe file tool calls without running real tools. The file tools fake
 * creates journals that share one `Calls` record, so the test can script answers and read what was
 * asked even after a journal is destroyed. Dispatch counts the call, then goes to the test's
 * handler or the default echo. Path checks are the exception to the in-memory rule: they
 * canonicalise through the real filesystem.
 */
#pragma once
// File tools and journal in memory for tests of the tool registry. The journal records what
// it was asked and answers fixed summaries, or, once a test gives it the turns it holds, keeps
// them like the real one (with its refusals); the dispatcher answers through a handler the
// test sets (by default it echoes the tool name and arguments). Path resolution follows the
// real rules: trimmed text, joined to the root unless absolute; confinement compares
// canonical paths by whole components.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/workspace_file_tools.hpp"
#include "plumbing/utf8.hpp"

namespace dz::testing {

class FakeTransactionJournal : public core::ITransactionJournal {
public:
    struct Calls {
        // Holds the argument as passed: nullopt stays nullopt here, even where the rollback falls
        // back to the current turn.
        std::vector<std::optional<std::string>> rollback_turns;
        int rollback_last = 0;
        std::vector<std::optional<std::string>> diff_turns;
        std::vector<std::string> discarded_turns;
        int clears = 0;
        // When set: the turn of each transaction held, oldest first.
        std::optional<std::vector<std::string>> held;
        // The count answered when `held` is not set.
        std::size_t transactions = 0;
    };

    explicit FakeTransactionJournal(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}

    void set_current_turn_id(std::string turn_id) override { turn_id_ = std::move(turn_id); }
    std::string current_turn_id() const override { return turn_id_; }

    // Can record from a const method because constness covers the pointer, not the `Calls` it
    // points to.
    nlohmann::json generate_session_diff(const std::filesystem::path&,
                                         const std::optional<std::string>& turn_id) const override {
        calls_->diff_turns.push_back(turn_id);
        return {{"files", nlohmann::json::array()}, {"totalFilesChanged", 0}, {"unifiedDiff", ""}};
    }
    // Takes the newest transaction, at the back of `held`. With t1, t2, t2 held it answers one
    // "[Restored] t2" and leaves t1, t2. An empty list gets the nothing-recorded answer, whereas
    // an unset one gets the fixed summary.
    domain::types::RollbackSummary rollback_last() override {
        ++calls_->rollback_last;
        if (!calls_->held) return {1, {"[Restored] /ws/a.txt"}, {}};
        if (calls_->held->empty()) return domain::types::RollbackSummary::nothing_recorded();
        // Copied before the pop, which destroys the element that back() refers to.
        const std::string turn = calls_->held->back();
        calls_->held->pop_back();
        return {1, {"[Restored] " + turn}, {}};
    }
    domain::types::RollbackSummary rollback_turn_git_folders(const std::string&) override { return {}; }
    domain::types::RollbackSummary rollback_turn(const std::optional<std::string>& turn_id) override {
        calls_->rollback_turns.push_back(turn_id);
        if (!calls_->held) return {2, {"[Restored] /ws/a.txt", "[Deleted] /ws/b.txt"}, {}};
        const std::string turn = turn_id.value_or(turn_id_);
        // Removes every transaction of the turn, wherever it sits, and returns how many. With t1,
        // t2, t2 held, rolling back t2 gives 2, so the summary carries two "[Restored] t2" lines
        // and t1 remains.
        const auto removed = std::erase(*calls_->held, turn);
        if (removed == 0) return domain::types::RollbackSummary::nothing_recorded_for_turn(turn);
        return {removed, std::vector<std::string>(removed, "[Restored] " + turn), {}};
    }
    void discard_turn(const std::string& turn_id) override {
        calls_->discarded_turns.push_back(turn_id);
        if (calls_->held) std::erase(*calls_->held, turn_id);
    }
    void clear() override {
        ++calls_->clears;
        // Empties the list but leaves it set, so later rollbacks report nothing recorded instead
        // of returning to the fixed summaries.
        if (calls_->held) calls_->held->clear();
    }
    std::size_t transaction_count() const override {
        return calls_->held ? calls_->held->size() : calls_->transactions;
    }

private:
    std::shared_ptr<Calls> calls_;
    std::string turn_id_;
};

class FakeWorkspaceFileTools : public core::IWorkspaceFileTools {
public:
    using Handler = std::function<core::FileToolOutcome(std::string_view name, const nlohmann::json& arguments)>;

    std::unique_ptr<core::ITransactionJournal> make_journal() const override {
        // Each journal has its own current turn id, but all of them write to the same record.
        return std::make_unique<FakeTransactionJournal>(journal_calls);
    }

    std::size_t remove_stale_temp_files(const std::filesystem::path&) const override {
        // Counted before the callback, which therefore sees its own sweep included.
        ++stale_sweeps;
        if (on_stale_sweep) on_stale_sweep();
        return 0;
    }

    core::FileToolOutcome dispatch_fs_tool_cancellable(std::string_view name, const nlohmann::json& arguments,
                                                       const std::filesystem::path&, const core::JournalHandle&,
                                                       const std::optional<domain::types::CancellationToken>&) const override {
        ++dispatch_count;
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock and called after it is released, so a handler may itself
            // dispatch or call `set_handler` without deadlocking on the non-recursive mutex.
            handler = handler_;
        }
        if (handler) return handler(name, arguments);
        return nlohmann::json{{"tool", std::string(name)}, {"arguments", arguments}};
    }

    // Joins text only and resolves no dots: root /ws with "../x" gives /ws/../x, and blank input
    // gives /ws/. Use the verifying method below where confinement matters.
    std::filesystem::path resolve_workspace_path(const std::filesystem::path& root,
                                                 std::string_view raw_path) const override {
        const auto trimmed = plumbing::utf8::trim(raw_path);
        if (!trimmed.empty() && trimmed.front() == '/') return std::filesystem::path(std::string(trimmed));
        std::string joined = root.native();
        if (!joined.empty() && joined.back() != '/') joined.push_back('/');
        joined.append(trimmed);
        return joined;
    }

    Result<std::filesystem::path> resolve_and_verify_workspace_path(const std::filesystem::path& root,
                                                                    std::string_view raw_path) const override {
        const auto trimmed = std::string(plumbing::utf8::trim(raw_path));
        const auto candidate = std::filesystem::weakly_canonical(resolve_workspace_path(root, trimmed));
        // Both sides are canonicalised, so a root reached through a symlink still matches its own
        // files and ".." is folded before the comparison.
        const auto canonical_root = std::filesystem::weakly_canonical(root);
        auto c = candidate.begin();
        for (auto r = canonical_root.begin(); r != canonical_root.end(); ++r, ++c) {
            if (r->empty()) continue;
            // The end test must come first, since it guards the dereference; it also refuses a
            // candidate shorter than the root. Comparing components makes /ws2/a fail against /ws,
            // where a plain string prefix would match.
            if (c == candidate.end() || *c != *r) {
                return std::unexpected(Error::text(fmt::format("Access denied: path '{}' escapes workspace root '{}'",
                                                               trimmed, root.native())));
            }
        }
        return candidate;
    }

    // An empty handler brings back the default echo.
    void set_handler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    std::shared_ptr<FakeTransactionJournal::Calls> journal_calls = std::make_shared<FakeTransactionJournal::Calls>();
    // Atomic because dispatch increments it outside the mutex, which covers just the handler.
    mutable std::atomic<int> dispatch_count{0};
    mutable std::atomic<int> stale_sweeps{0};
    // Called at every sweep (set before the engine runs).
    std::function<void()> on_stale_sweep;

private:
    mutable std::mutex mutex_;
    Handler handler_;
};

} // namespace dz::testing
