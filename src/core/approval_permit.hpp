#pragma once
// A permit with one holder and a queue of waiters served in arrival order. The tool
// registry's approval permit puts approval questions of concurrent calls to the user one
// after the other; the worker's turn gate lets one turn run at a time.
//
// Unlike a mutex, the permit may be given back on another thread than the one that took it,
// and a guard taken through a shared handle keeps the permit alive, so a holder can be moved
// into a task that outlives its taker.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "domain/types/runtime.hpp"

namespace dz::core {

class ApprovalPermit {
public:
    // Holds the permit until it goes away; gives it back on every path.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : permit_(std::exchange(other.permit_, nullptr)), keep_alive_(std::move(other.keep_alive_)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                permit_ = std::exchange(other.permit_, nullptr);
                keep_alive_ = std::move(other.keep_alive_);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        void release() {
            if (permit_ != nullptr) std::exchange(permit_, nullptr)->release();
            keep_alive_.reset();
        }

    private:
        friend class ApprovalPermit;
        explicit Guard(ApprovalPermit* permit) : permit_(permit) {}
        ApprovalPermit* permit_;
        std::shared_ptr<ApprovalPermit> keep_alive_;
    };

    // A place in the line taken now and waited on later, perhaps on another thread, so that
    // the order of the line is the order of taking places. Dropped without a wait, it leaves
    // the line.
    class Place {
    public:
        Place(Place&& other) noexcept
            : permit_(std::move(other.permit_)), ticket_(other.ticket_), queued_(std::exchange(other.queued_, false)) {}
        Place& operator=(Place&&) = delete;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place();

    private:
        friend class ApprovalPermit;
        Place(std::shared_ptr<ApprovalPermit> permit, std::uint64_t ticket)
            : permit_(std::move(permit)), ticket_(ticket), queued_(true) {}
        std::shared_ptr<ApprovalPermit> permit_;
        std::uint64_t ticket_ = 0;
        bool queued_ = false;
    };

    ApprovalPermit() = default;
    ApprovalPermit(const ApprovalPermit&) = delete;
    ApprovalPermit& operator=(const ApprovalPermit&) = delete;

    // Waits for the permit, in arrival order. None when the token is cancelled before the
    // permit is granted (at once when it already is).
    std::optional<Guard> acquire(const std::optional<domain::types::CancellationToken>& token);
    // The permit when it is free and nobody waits for it; never waits.
    std::optional<Guard> try_acquire();

    // The same two through a shared handle: the guard keeps the permit alive until released.
    static std::optional<Guard> acquire_shared(const std::shared_ptr<ApprovalPermit>& permit,
                                               const std::optional<domain::types::CancellationToken>& token);
    static std::optional<Guard> try_acquire_shared(const std::shared_ptr<ApprovalPermit>& permit);

    // Takes a place in the line now; never waits.
    static Place take_place(const std::shared_ptr<ApprovalPermit>& permit);
    // Waits at the place for the permit, as `acquire_shared` does; a place is waited on once.
    static std::optional<Guard> acquire_at(Place& place, const std::optional<domain::types::CancellationToken>& token);

    // Whether someone holds the permit now.
    bool held() const;
    // Calls waiting for the permit now.
    std::size_t waiting() const;

private:
    void release();
    std::optional<Guard> wait_for_ticket(std::uint64_t ticket,
                                         const std::optional<domain::types::CancellationToken>& token);
    void leave_line(std::uint64_t ticket);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
    bool held_ = false;
};

} // namespace dz::core
