#pragma once
// The engine's snapshot store with the recent receipts read from its log, opened by `open`
// or else the first time either is used. Opening creates and reconciles the store folder and
// reads the receipts log, which a worker answering `hello` or a mode that never captures has
// no use for. The store reports what goes wrong at its operations, and a log that cannot be
// read leaves no recent receipts, wherever the opening happens.
//
// Whichever thread uses the store first opens it while the others wait; the opening takes
// the two locks below and nothing else of the engine's.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/engine_services.hpp"
#include "core/save_points.hpp"
#include "domain/turn_receipt.hpp"
#include "plumbing/guarded.hpp"

namespace dz::core {

class EngineWorkspaceStore {
public:
    EngineWorkspaceStore(WorkspaceStoreOpener opener, std::string workspace_root, std::size_t recent_count)
        : opener_(std::move(opener)), workspace_root_(std::move(workspace_root)), recent_count_(recent_count) {}

    EngineWorkspaceStore(const EngineWorkspaceStore&) = delete;
    EngineWorkspaceStore& operator=(const EngineWorkspaceStore&) = delete;

    template <class F> decltype(auto) with_handles(F&& f) {
        open();
        return handles_.with(std::forward<F>(f));
    }
    template <class F> decltype(auto) with_handles(F&& f) const {
        open();
        return std::as_const(handles_).with(std::forward<F>(f));
    }
    template <class F> decltype(auto) with_receipts(F&& f) {
        open();
        return receipts_.with(std::forward<F>(f));
    }
    template <class F> decltype(auto) with_receipts(F&& f) const {
        open();
        return std::as_const(receipts_).with(std::forward<F>(f));
    }
    std::vector<domain::TurnReceipt> receipts_copy() const {
        open();
        return receipts_.copy();
    }

    // The highest "turn-<n>" number of the receipts stored before this process: its turns are
    // numbered after it, so that every receipt of a workspace has an id of its own.
    std::uint64_t receipt_number_base() const {
        open();
        return receipt_number_base_;
    }

    // Opens the store now unless it is open already.
    void open() const {
        std::call_once(opened_, [this] {
            WorkspaceStoreHandles handles = opener_ ? opener_(workspace_root_) : WorkspaceStoreHandles{};
            std::vector<domain::TurnReceipt> receipts;
            // A log that cannot be read leaves the engine without recent receipts; nothing
            // rewrites the log from that empty list.
            if (handles.receipts)
                receipts = handles.receipts->load_recent_receipts(recent_count_).value_or(receipts);
            for (const auto& receipt : receipts) {
                if (auto number = receipt_turn_number(receipt.turnId))
                    receipt_number_base_ = std::max(receipt_number_base_, *number);
            }
            receipts_.replace(std::move(receipts));
            handles_.replace(std::move(handles));
        });
    }

private:

    const WorkspaceStoreOpener opener_;
    const std::string workspace_root_;
    const std::size_t recent_count_;
    mutable std::once_flag opened_;
    // Filled once by `open`; mutable so that the const readers of the receipts can open too.
    mutable plumbing::Guarded<WorkspaceStoreHandles> handles_;
    mutable plumbing::Guarded<std::vector<domain::TurnReceipt>> receipts_;
    mutable std::uint64_t receipt_number_base_ = 0;  // set once, by `open`
};

} // namespace dz::core
