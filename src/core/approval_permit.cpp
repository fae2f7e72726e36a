#include "core/approval_permit.hpp"

#include <algorithm>

namespace dz::core {

std::optional<ApprovalPermit::Guard> ApprovalPermit::acquire(
    const std::optional<domain::types::CancellationToken>& token) {
    // Registered before the lock is taken: on a token that is already cancelled the callback
    // runs at once, on this thread.
    std::optional<domain::types::ScopedCancelCallback> wake;
    if (token) {
        wake.emplace(*token, [this] {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
    }
    const auto cancelled = [&] { return token && token->is_cancelled(); };

    std::unique_lock lock(mutex_);
    if (cancelled()) return std::nullopt;
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    changed_.wait(lock, [&] { return cancelled() || (!held_ && queue_.front() == ticket); });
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

std::optional<ApprovalPermit::Guard> ApprovalPermit::try_acquire() {
    std::lock_guard lock(mutex_);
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

std::size_t ApprovalPermit::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void ApprovalPermit::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

} // namespace dz::core
