#pragma once
// Waiting in tests. A test never sleeps to let something happen: it waits for an observable
// sign that it did, and fails at a deadline instead of hanging when it never does.

#include <chrono>
#include <source_location>
#include <thread>

#include <gtest/gtest.h>

namespace dz::testing {

// Long enough that a loaded machine never fails a correct test; a fault still ends the test
// well before CTest's own timeout.
inline constexpr std::chrono::milliseconds kWaitDeadline{30'000};

// Polls `condition` until it holds (true) or `deadline` passes; then the test fails, naming
// the line that waited, and the result is false. Callable from any thread.
template <typename Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds deadline = kWaitDeadline,
                std::source_location where = std::source_location::current()) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) {
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
                << "condition not met within " << deadline.count() << " ms";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace dz::testing
