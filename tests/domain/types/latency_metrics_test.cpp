// ctest-labels: s06
// Latency summaries of benchmark samples: percentiles by truncated index, rounding half away
// from zero, and the empty and zero-duration cases.
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/report_types.hpp"

namespace {

using dz::domain::types::LatencyMetrics;

// 1, 2, …, n in a shuffled order, so the sort matters.
std::vector<double> shuffled(std::size_t n) {
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), 1.0);
    for (std::size_t i = 0; i < n; ++i) std::swap(v[i], v[(i * 7 + 3) % n]);
    return v;
}

TEST(LatencyMetricsCompute, Table) {
    struct Case {
        const char* name;
        std::vector<double> samples;
        double total;
        LatencyMetrics expected;
    };
    const std::vector<Case> cases = {
        {"no samples", {}, 12.5, {0, 12.5, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {"one sample", {7.256}, 2.0, {1, 2.0, 500.0, 7.26, 7.26, 7.26, 7.26}},
        // Index 25 (the 26th smallest), 47 and 49.
        {"fifty samples", shuffled(50), 4.0, {50, 4.0, 12500.0, 25.5, 26.0, 48.0, 50.0}},
        // The 99th percentile of 100 samples is the largest.
        {"hundred samples", shuffled(100), 3.0, {100, 3.0, 33333.3, 50.5, 51.0, 96.0, 100.0}},
        {"total of zero", {1.0, 2.0}, 0.0, {2, 0.0, 0.0, 1.5, 2.0, 2.0, 2.0}},
        {"negative total", {1.0}, -1.0, {1, -1.0, 0.0, 1.0, 1.0, 1.0, 1.0}},
        // Half away from zero: 0.125 -> 0.13, 2.5 / 3 per ms -> 833.3.
        {"rounding", {0.125, 0.125, 0.125}, 3.6, {3, 3.6, 833.3, 0.13, 0.13, 0.13, 0.13}},
    };
    for (const auto& c : cases) {
        const auto m = LatencyMetrics::compute(c.samples, c.total);
        EXPECT_EQ(m.count, c.expected.count) << c.name;
        EXPECT_DOUBLE_EQ(m.totalDurationMs, c.expected.totalDurationMs) << c.name;
        EXPECT_DOUBLE_EQ(m.throughputOpsPerSec, c.expected.throughputOpsPerSec) << c.name;
        EXPECT_DOUBLE_EQ(m.avgLatencyUs, c.expected.avgLatencyUs) << c.name;
        EXPECT_DOUBLE_EQ(m.p50LatencyUs, c.expected.p50LatencyUs) << c.name;
        EXPECT_DOUBLE_EQ(m.p95LatencyUs, c.expected.p95LatencyUs) << c.name;
        EXPECT_DOUBLE_EQ(m.p99LatencyUs, c.expected.p99LatencyUs) << c.name;
    }
}

TEST(LatencyMetricsCompute, ValuesThatDoNotCompareDoNotBreakTheSort) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto m = LatencyMetrics::compute({3.0, nan, 1.0, 2.0, nan}, 1.0);
    EXPECT_EQ(m.count, 5u);
    EXPECT_EQ(m.throughputOpsPerSec, 5000.0);
}

} // namespace
