#pragma once
// Joins identical computations that run at the same time: the first caller (the leader)
// computes, later callers with the same key (followers) wait for its outcome.
//
// The leader removes its flight from the table before it publishes, so a caller that comes
// after the outcome starts a flight of its own and no flight can stay behind. Dropping the
// leader's guard without an outcome (an exception, an early return) frees the followers,
// who then compute alone.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "domain/types/runtime.hpp"
#include "domain/types/meow_schedule.hpp"

namespace dz::core {

template <typename Value>
class SingleFlight {
    // One computation that followers may join. Its value goes from pending to either the
    // leader's outcome or abandoned, once.
    struct Flight {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<Value> outcome;
        bool closed = false;
        std::size_t followers = 0; // guarded by the table's mutex
        std::atomic<std::size_t> waiting{0};
    };

    struct State {
        struct InFlight {
            std::vector<std::string> target_paths;
            std::uint64_t id = 0;
            std::shared_ptr<Flight> flight;
        };

        std::mutex mutex;
        std::unordered_map<std::string, InFlight> flights;
        std::atomic<std::uint64_t> next_id{0};
        std::atomic<std::uint64_t> followers{0};
    };

public:
    // What a follower's wait ends with.
    enum class FollowerWait { Outcome, Abandoned, Cancelled };

    // Held by the leader. Dropping it without completing releases the flight with no
    // outcome, and its followers compute alone.
    class Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release(nullptr);
                state_ = std::move(other.state_);
                key_ = std::move(other.key_);
                id_ = other.id_;
                flight_ = std::move(other.flight_);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(nullptr); }

        // Releases the flight and hands the outcome to every follower.
        void complete(const Value& outcome) { release(&outcome); }
        std::uint64_t flight_id() const { return id_; }

    private:
        friend class SingleFlight;
        Guard(std::shared_ptr<State> state, std::string key, std::uint64_t id,
              std::shared_ptr<Flight> flight)
            : state_(std::move(state)), key_(std::move(key)), id_(id), flight_(std::move(flight)) {}

        void release(const Value* outcome) {
            if (!flight_) return;
            bool has_followers = false;
            {
                std::lock_guard lock(state_->mutex);
                // A newer flight under the same key (after an invalidation) is left alone.
                const auto entry = state_->flights.find(key_);
                if (entry != state_->flights.end() && entry->second.id == id_) {
                    state_->flights.erase(entry);
                }
                has_followers = flight_->followers > 0;
            }
            {
                std::lock_guard lock(flight_->mutex);
                if (outcome && has_followers) flight_->outcome = *outcome;
                flight_->closed = true;
            }
            flight_->changed.notify_all();
            flight_.reset();
            state_.reset();
        }

        std::shared_ptr<State> state_;
        std::string key_;
        std::uint64_t id_ = 0;
        std::shared_ptr<Flight> flight_;
    };

    // Held by a follower.
    class Subscription {
    public:
        // Blocks until the leader completes or abandons the flight, or the token is
        // cancelled. On Outcome, `outcome` holds a copy of the leader's.
        FollowerWait wait(const std::optional<domain::types::CancellationToken>& token,
                          std::optional<Value>& outcome) const {
            std::optional<domain::types::ScopedCancelCallback> on_cancel;
            if (token) {
                on_cancel.emplace(*token, [flight = flight_] {
                    // Taking the lock orders the wake-up after a waiter's predicate check.
                    { std::lock_guard lock(flight->mutex); }
                    flight->changed.notify_all();
                });
            }
            std::unique_lock lock(flight_->mutex);
            ++flight_->waiting;
            flight_->changed.wait(
                lock, [&] { return flight_->closed || (token && token->is_cancelled()); });
            --flight_->waiting;
            if (token && token->is_cancelled()) return FollowerWait::Cancelled;
            if (!flight_->outcome) return FollowerWait::Abandoned;
            outcome = *flight_->outcome;
            return FollowerWait::Outcome;
        }

    private:
        friend class SingleFlight;
        explicit Subscription(std::shared_ptr<Flight> flight) : flight_(std::move(flight)) {}
        std::shared_ptr<Flight> flight_;
    };

    SingleFlight() : state_(std::make_shared<State>()) {}
    SingleFlight(const SingleFlight&) = delete;
    SingleFlight& operator=(const SingleFlight&) = delete;

    // A guard when nothing runs under the key (the caller leads), else a subscription to the
    // running flight.
    std::variant<Guard, Subscription> acquire(const std::string& key) { return acquire_with_paths(key, {}); }

    // As `acquire`, remembering the paths a new flight reads (a joining follower's paths are
    // not kept).
    std::variant<Guard, Subscription> acquire_with_paths(const std::string& key,
                                                         std::vector<std::string> paths) {
        std::lock_guard lock(state_->mutex);
        if (const auto running = state_->flights.find(key); running != state_->flights.end()) {
            ++running->second.flight->followers;
            state_->followers.fetch_add(1, std::memory_order_relaxed);
            return Subscription(running->second.flight);
        }
        const std::uint64_t id = state_->next_id.fetch_add(1) + 1;
        auto flight = std::make_shared<Flight>();
        state_->flights.emplace(key, typename State::InFlight{std::move(paths), id, flight});
        return Guard(state_, key, id, std::move(flight));
    }

    // Forgets the flights whose targets overlap `paths` (every flight for no paths). A
    // forgotten flight still delivers its outcome to the followers it has; new callers start
    // a new flight.
    void invalidate_paths(std::span<const std::string> paths) {
        std::lock_guard lock(state_->mutex);
        if (paths.empty()) {
            state_->flights.clear();
            return;
        }
        std::erase_if(state_->flights, [&](const auto& item) {
            return domain::types::paths_overlap(item.second.target_paths, paths);
        });
    }

    std::size_t in_flight_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->flights.size();
    }
    // Followers blocked in `wait` on the flights still running: lets a test act once a
    // follower is waiting.
    std::size_t followers_waiting() const {
        std::lock_guard lock(state_->mutex);
        std::size_t count = 0;
        for (const auto& entry : state_->flights) count += entry.second.flight->waiting.load();
        return count;
    }
    // Callers that ever joined a flight instead of computing.
    std::uint64_t follower_count() const { return state_->followers.load(std::memory_order_relaxed); }

    // Runs `compute` once for all concurrent callers of `key`: the leader's result goes to
    // every follower; a follower whose leader gave up computes alone. `computed` tells the
    // caller whether its own call ran the computation (only then may it store the result).
    template <typename Compute>
    Value run(const std::string& key, Compute&& compute, bool* computed = nullptr) {
        auto flight = acquire(key);
        if (auto* guard = std::get_if<Guard>(&flight)) {
            Value outcome = compute();
            guard->complete(outcome);
            if (computed) *computed = true;
            return outcome;
        }
        std::optional<Value> shared;
        if (std::get<Subscription>(flight).wait(std::nullopt, shared) == FollowerWait::Outcome) {
            if (computed) *computed = false;
            return std::move(*shared);
        }
        if (computed) *computed = true;
        return compute();
    }

private:
    std::shared_ptr<State> state_;
};

} // namespace dz::core
