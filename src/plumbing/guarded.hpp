#pragma once
// A value behind its own mutex. Every access is one short critical section: `with` runs a
// function on the value with the lock held, `copy` takes a copy under it, and `replace`
// swaps in a new value and destroys the old one after the lock is released (so a destructor
// that does real work, such as dropping the last reference to a provider, never runs under
// the lock).

#include <mutex>
#include <utility>

namespace dz::plumbing {

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(std::as_const(value_));
    }

    T copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void replace(T value) {
        {
            std::lock_guard lock(mutex_);
            std::swap(value_, value);
        }
        // `value` now holds the old contents and is destroyed here, unlocked.
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

} // namespace dz::plumbing
