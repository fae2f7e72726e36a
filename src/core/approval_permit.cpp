/*
 * Hands out the permit by ticket: a caller's ticket joins the back of queue_, and the caller
 * sleeps on changed_ until that ticket is at the front and held_ is false. acquire joins and waits
 * in one call, while take_place and acquire_at split the two steps. All of this state is guarded
 * by mutex_.
 */
#include "core/approval_permit.hpp"

#include <algorithm>

namespace dz::core {

std::optional<ApprovalPermit::Guard> ApprovalPermit::acquire(
    const std::optional<domain::types::CancellationToken>& token) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        if (token && token->is_cancelled()) return std::nullopt;
        ticket = next_ticket_++;
        queue_.push_back(ticket);
    }
    return wait_for_ticket(ticket, token);
}

// Expects the ticket to be in queue_ and mutex_ to be free; on return the ticket has left the
// queue, granted or not.
std::optional<ApprovalPermit::Guard> ApprovalPermit::wait_for_ticket(
    std::uint64_t ticket, const std::optional<domain::types::CancellationToken>& token) {
    // Registered before the lock is taken: on a token that is already cancelled the callback
    // runs at once, on this thread. A cancellation before that is seen by the first check of
    // the wait.
    std::optional<domain::types::ScopedCancelCallback> wake;
    if (token) {
        wake.emplace(*token, [this] {
            // Without the lock, the notification could fall between a waiter's check and its sleep
            // and be lost.
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
    }
    const auto cancelled = [&] { return token && token->is_cancelled(); };
    // Declared after wake, so mutex_ is unlocked before the callback is destroyed.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cancelled() || (!held_ && queue_.front() == ticket); });
    // Cancellation wins even when the permit is free and this ticket is first.
    if (cancelled()) {
        queue_.erase(std::ranges::find(queue_, ticket));
        // The next in line may have been waiting behind this ticket.
        changed_.notify_all();
        return std::nullopt;
    }
    queue_.pop_front();
    held_ = true;
    return Guard(this);
}

void ApprovalPermit::leave_line(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    if (auto it = std::ranges::find(queue_, ticket); it != queue_.end()) queue_.erase(it);
    changed_.notify_all();
}

ApprovalPermit::Place::~Place() {
    if (queued_ && permit_) permit_->leave_line(ticket_);
}

// Once at the front, a place that is neither waited on nor dropped holds up every later ticket,
// even while the permit is free.
ApprovalPermit::Place ApprovalPermit::take_place(const std::shared_ptr<ApprovalPermit>& permit) {
    std::lock_guard lock(permit->mutex_);
    const std::uint64_t ticket = permit->next_ticket_++;
    permit->queue_.push_back(ticket);
    return Place(permit, ticket);
}

std::optional<ApprovalPermit::Guard> ApprovalPermit::acquire_at(
    Place& place, const std::optional<domain::types::CancellationToken>& token) {
    if (!place.queued_ || !place.permit_) return std::nullopt;
    // From here wait_for_ticket removes the ticket, so the destructor must not; a second call gets
    // none.
    place.queued_ = false;
    auto guard = place.permit_->wait_for_ticket(place.ticket_, token);
    if (guard) guard->keep_alive_ = place.permit_;
    return guard;
}

std::optional<ApprovalPermit::Guard> ApprovalPermit::try_acquire() {
    std::lock_guard lock(mutex_);
    // After a release the front waiter may not have woken yet; checking the queue keeps this call
    // from overtaking it.
    if (held_ || !queue_.empty()) return std::nullopt;
    held_ = true;
    return Guard(this);
}

std::optional<ApprovalPermit::Guard> ApprovalPermit::acquire_shared(
    const std::shared_ptr<ApprovalPermit>& permit, const std::optional<domain::types::CancellationToken>& token) {
    auto guard = permit->acquire(token);
    if (guard) guard->keep_alive_ = permit;
    return guard;
}

std::optional<ApprovalPermit::Guard> ApprovalPermit::try_acquire_shared(const std::shared_ptr<ApprovalPermit>& permit) {
    auto guard = permit->try_acquire();
    if (guard) guard->keep_alive_ = permit;
    return guard;
}

bool ApprovalPermit::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

// Counts places taken but not yet waited on as well.
std::size_t ApprovalPermit::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void ApprovalPermit::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    // Waking just one could pick a ticket behind the front, which would sleep again and leave the
    // permit idle.
    changed_.notify_all();
}

} // namespace dz::core
