#pragma once
// A snapshot store and receipts log for tests: captures hand out scripted ids (or fail with a
// set text), diffs answer a set list, and the log keeps receipts in memory.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/workspace_snapshot_cas.hpp"

namespace dz::testing {

class FakeWorkspaceSnapshotCas : public core::IWorkspaceSnapshotCas, public core::IWorkspaceReceiptLog {
public:
    struct Capture {
        std::string label;
        std::uint64_t turn = 0;
    };

    // ---------------------------------------------------------------- what the fake answers

    // Ids handed out by the next captures, in order; once used up, "snap-<n>" with a count.
    std::deque<std::string> next_ids;
    // When set, every capture fails with this text.
    std::optional<std::string> capture_error;
    // When set, every diff fails with this text; otherwise it answers `changes`.
    std::optional<std::string> diff_error;
    std::vector<domain::FileChangeReceipt> changes;

    // ---------------------------------------------------------------- the store

    Result<std::string> capture_snapshot(std::string_view label, std::uint64_t turn_number) override {
        std::lock_guard lock(mutex_);
        captures_.push_back({std::string(label), turn_number});
        if (capture_error) return std::unexpected(Error::text(*capture_error));
        if (!next_ids.empty()) {
            auto id = next_ids.front();
            next_ids.pop_front();
            return id;
        }
        return "snap-" + std::to_string(++counter_);
    }

    Result<core::CasDiff> diff_between(std::string_view base_id, std::optional<std::string_view> target_id) override {
        std::lock_guard lock(mutex_);
        diffs_.emplace_back(std::string(base_id), target_id ? std::string(*target_id) : std::string());
        if (diff_error) return std::unexpected(Error::text(*diff_error));
        return core::CasDiff{changes, {}};
    }

    Result<std::vector<std::string>> undo_turn_changes(std::string_view, std::string_view, bool) override {
        return std::vector<std::string>{};
    }
    Result<std::vector<std::string>> restore_full_snapshot(std::string_view) override {
        return std::vector<std::string>{};
    }

    // ---------------------------------------------------------------- the log

    void append_turn_receipt(const domain::TurnReceipt& receipt) override {
        std::lock_guard lock(mutex_);
        receipts_.push_back(receipt);
    }
    std::vector<domain::TurnReceipt> load_recent_receipts(std::size_t count) override {
        std::lock_guard lock(mutex_);
        const auto skip = receipts_.size() > count ? receipts_.size() - count : 0;
        return {receipts_.begin() + static_cast<std::ptrdiff_t>(skip), receipts_.end()};
    }
    void rewrite_turn_receipts(const std::vector<domain::TurnReceipt>& receipts) override {
        std::lock_guard lock(mutex_);
        receipts_ = receipts;
    }

    // ---------------------------------------------------------------- what happened

    std::vector<Capture> captures() const {
        std::lock_guard lock(mutex_);
        return captures_;
    }
    std::vector<std::pair<std::string, std::string>> diffs() const {
        std::lock_guard lock(mutex_);
        return diffs_;
    }
    std::vector<domain::TurnReceipt> receipts() const {
        std::lock_guard lock(mutex_);
        return receipts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Capture> captures_;
    std::vector<std::pair<std::string, std::string>> diffs_;
    std::vector<domain::TurnReceipt> receipts_;
    std::uint64_t counter_ = 0;
};

} // namespace dz::testing
