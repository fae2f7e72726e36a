#pragma once
// A workspace snapshot store and receipts log in memory, for engine tests: receipts are a
// list the test fills, captures hand out numbered ids, and every call is counted.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/workspace_snapshot_cas.hpp"

namespace dz::testing {

class FakeWorkspaceStore : public core::IWorkspaceSnapshotCas, public core::IWorkspaceReceiptLog {
public:
    Result<std::string> capture_snapshot(std::string_view, std::uint64_t) override {
        return "snap-" + std::to_string(++captures);
    }
    Result<core::CasDiff> diff_between(std::string_view, std::optional<std::string_view>) override {
        return core::CasDiff{};
    }
    Result<std::vector<std::string>> undo_turn_changes(std::string_view, std::string_view, bool) override {
        return std::vector<std::string>{};
    }
    Result<std::vector<std::string>> restore_full_snapshot(std::string_view) override {
        return std::vector<std::string>{};
    }

    void append_turn_receipt(const domain::TurnReceipt& receipt) override {
        std::lock_guard lock(mutex_);
        receipts.push_back(receipt);
    }
    std::vector<domain::TurnReceipt> load_recent_receipts(std::size_t count) override {
        ++receipt_loads;
        std::lock_guard lock(mutex_);
        const std::size_t from = receipts.size() > count ? receipts.size() - count : 0;
        return {receipts.begin() + static_cast<std::ptrdiff_t>(from), receipts.end()};
    }
    void rewrite_turn_receipts(const std::vector<domain::TurnReceipt>& replacement) override {
        std::lock_guard lock(mutex_);
        receipts = replacement;
    }

    std::vector<domain::TurnReceipt> receipts;
    std::atomic<int> captures{0};
    std::atomic<int> receipt_loads{0};

private:
    std::mutex mutex_;
};

} // namespace dz::testing
