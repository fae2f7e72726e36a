#pragma once
// The fastest of several timed runs, for benchmarks that compare a goal against a reference
// measured in the same process: the minimum is the run least disturbed by the machine.

#include <algorithm>
#include <chrono>
#include <cstddef>

template <class F>
double best_seconds(F&& f, int rounds) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Nanoseconds per item of the fastest of `rounds` timed runs, each run calling `f` `repeats`
// times and each call handling `items` items: for lookups too quick to time one at a time.
template <class F>
double best_ns_per_item(F&& f, std::size_t items, int repeats = 2000, int rounds = 15) {
    const double seconds = best_seconds(
        [&] {
            for (int k = 0; k < repeats; ++k) f();
        },
        rounds);
    return seconds * 1e9 / (static_cast<double>(repeats) * static_cast<double>(items));
}
