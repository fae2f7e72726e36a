#pragma once
// A workspace snapshot store and receipts log in memory, for engine tests: receipts are a
// list the test fills, captures hand out scripted ids (then numbered ones) or fail with a set
// text, diffs answer a set list or fail, undo and restore answer set lines or fail, the
// manifests are a list the test fills, the exclusive lock runs its work or fails, and every
// call is counted and logged.

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/workspace_snapshot_cas.hpp"

namespace dz::testing {

class FakeWorkspaceStore : public core::IWorkspaceSnapshotCas, public core::IWorkspaceReceiptLog {
public:
    struct Capture {
        std::string label;
        std::uint64_t turn = 0;
    };

    Result<std::string> capture_snapshot(std::string_view label, std::uint64_t turn) override {
        const int n = ++captures;
        std::lock_guard lock(mutex_);
        capture_log_.push_back({std::string(label), turn});
        if (capture_error) return std::unexpected(Error::text(*capture_error));
        if (!next_ids.empty()) {
            auto id = std::move(next_ids.front());
            next_ids.pop_front();
            return id;
        }
        return "snap-" + std::to_string(n);
    }
    // Stands in for a watched capture when set: the test reports progress through the
    // watcher and asks it whether to stop, as a long capture would.
    std::function<Result<std::string>(const core::CaptureWatch&)> watched_capture;
    Result<std::string> capture_snapshot_watched(std::string_view label, std::uint64_t turn,
                                                 const core::CaptureWatch& watch) override {
        if (watched_capture) return watched_capture(watch);
        return capture_snapshot(label, turn);
    }
    Result<core::CasDiff> diff_between(std::string_view base,
                                       std::optional<std::string_view> target) override {
        std::lock_guard lock(mutex_);
        diff_log_.emplace_back(std::string(base), target ? std::string(*target) : std::string());
        if (diff_error) return std::unexpected(Error::text(*diff_error));
        return core::CasDiff{changes, unified_diff};
    }
    Result<std::vector<std::string>> undo_turn_changes(std::string_view before,
                                                       std::string_view after,
                                                       bool force) override {
        std::lock_guard lock(mutex_);
        undo_log_.push_back({std::string(before), std::string(after), force});
        if (undo_error && !force) return std::unexpected(Error::text(*undo_error));
        return undo_actions;
    }
    Result<std::vector<std::string>> restore_full_snapshot(std::string_view id) override {
        if (before_restore) before_restore();
        std::lock_guard lock(mutex_);
        restore_log_.emplace_back(id);
        if (restore_error) return std::unexpected(Error::text(*restore_error));
        if (restore_failure) return std::unexpected(*restore_failure);
        return std::vector<std::string>{"[Restored] " + std::string(id)};
    }
    Result<void> run_under_recovered_lock(const std::function<Result<void>()>& work) override {
        ++locked_runs;
        if (before_locked_run) before_locked_run();
        if (lock_error) return std::unexpected(Error::text(*lock_error));
        return work();
    }

    std::vector<domain::types::CasSnapshotManifest> snapshots() const override {
        std::lock_guard lock(mutex_);
        return manifests;
    }
    // Every snapshot is kept (unlisted ones with no files) unless a test removed it, as the
    // retention would.
    std::optional<std::size_t> snapshot_file_count(std::string_view id) const override {
        std::lock_guard lock(mutex_);
        if (std::ranges::find(removed_snapshots, id) != removed_snapshots.end()) return std::nullopt;
        for (const auto& manifest : manifests) {
            if (manifest.id == id) return manifest.files.size();
        }
        return 0;
    }

    Result<void> append_turn_receipt(const domain::TurnReceipt& receipt) override {
        std::lock_guard lock(mutex_);
        if (append_error) return std::unexpected(Error::text(*append_error));
        receipts.push_back(receipt);
        return {};
    }
    Result<std::vector<domain::TurnReceipt>> load_recent_receipts(std::size_t count) override {
        ++receipt_loads;
        std::lock_guard lock(mutex_);
        if (receipts_read_error) return std::unexpected(Error::text(*receipts_read_error));
        const std::size_t from = receipts.size() > count ? receipts.size() - count : 0;
        return std::vector<domain::TurnReceipt>(
            receipts.begin() + static_cast<std::ptrdiff_t>(from), receipts.end());
    }
    Result<void> rewrite_turn_receipts(
        const std::vector<domain::TurnReceipt>& replacement) override {
        std::lock_guard lock(mutex_);
        ++receipt_rewrites;
        receipts = replacement;
        return {};
    }

    std::vector<Capture> capture_log() const {
        std::lock_guard lock(mutex_);
        return capture_log_;
    }
    std::vector<std::pair<std::string, std::string>> diff_log() const {
        std::lock_guard lock(mutex_);
        return diff_log_;
    }
    struct Undo {
        std::string before;
        std::string after;
        bool force = false;
        bool operator==(const Undo&) const = default;
    };
    std::vector<Undo> undo_log() const {
        std::lock_guard lock(mutex_);
        return undo_log_;
    }
    std::vector<std::string> restore_log() const {
        std::lock_guard lock(mutex_);
        return restore_log_;
    }

    // What the fake answers; set before the store is used.
    std::deque<std::string> next_ids;                // ids of the next captures, in order
    std::optional<std::string> capture_error;        // every capture fails with this text
    // Handed out, once, to the next caller that asks what the captures must tell the turn.
    std::vector<std::string> capture_warnings;
    std::vector<std::string> take_capture_warnings() override {
        std::lock_guard lock(mutex_);
        return std::exchange(capture_warnings, {});
    }
    std::optional<std::string> diff_error;           // every diff fails with this text
    std::vector<domain::FileChangeReceipt> changes;  // what a diff answers
    std::string unified_diff;                        // the diff text it answers with them
    std::optional<std::string> undo_error;           // an undo without force fails with this
    std::vector<std::string> undo_actions;           // what an undo answers
    std::optional<std::string> restore_error;        // every restore fails with this text
    std::optional<Error> restore_failure;            // or with this coded error
    std::function<void()> before_locked_run;         // runs first under the exclusive lock (may block)
    std::function<void()> before_restore;            // runs first in every restore (may block or throw)
    std::optional<std::string> lock_error;           // the exclusive lock fails with this text
    std::optional<std::string> append_error;         // every receipt append fails with this
    std::optional<std::string> receipts_read_error; // every receipts read fails with this text

    std::vector<domain::TurnReceipt> receipts;
    std::vector<domain::types::CasSnapshotManifest> manifests;  // what `snapshots` lists
    std::vector<std::string> removed_snapshots;                 // snapshots the store no longer holds
    std::atomic<int> captures{0};
    std::atomic<int> receipt_loads{0};
    std::atomic<int> receipt_rewrites{0};
    std::atomic<int> locked_runs{0};

private:
    mutable std::mutex mutex_;
    std::vector<Capture> capture_log_;
    std::vector<std::pair<std::string, std::string>> diff_log_;
    std::vector<Undo> undo_log_;
    std::vector<std::string> restore_log_;
};

} // namespace dz::testing
