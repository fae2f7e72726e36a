#pragma once
// The fastest of several timed runs, for benchmarks that compare a goal against a reference
// measured in the same process: the minimum is the run least disturbed by the machine.

#include <algorithm>
#include <chrono>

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
