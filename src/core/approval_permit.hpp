#pragma once
// The registry's one approval permit: approval questions of concurrent calls are put to the
// user one after the other, in the order the calls asked for the permit.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "domain/types/runtime.hpp"

namespace dz::core {

class ApprovalPermit {
public:
    // Holds the permit until it goes away; gives it back on every path.
    class Guard {
    public:
        Guard(Guard&& other) noexcept : permit_(std::exchange(other.permit_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                permit_ = std::exchange(other.permit_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        void release() {
            if (permit_ != nullptr) std::exchange(permit_, nullptr)->release();
        }

    private:
        friend class ApprovalPermit;
        explicit Guard(ApprovalPermit* permit) : permit_(permit) {}
        ApprovalPermit* permit_;
    };

    ApprovalPermit() = default;
    ApprovalPermit(const ApprovalPermit&) = delete;
    ApprovalPermit& operator=(const ApprovalPermit&) = delete;

    // Waits for the permit, in arrival order. None when the token is cancelled before the
    // permit is granted (at once when it already is).
    std::optional<Guard> acquire(const std::optional<domain::types::CancellationToken>& token);

    // Whether someone holds the permit now.
    bool held() const;
    // Calls waiting for the permit now.
    std::size_t waiting() const;

private:
    void release();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
    bool held_ = false;
};

} // namespace dz::core
