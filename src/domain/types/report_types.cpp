#include "domain/types/report_types.hpp"
#include "plumbing/json/value.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace dz::domain::types {

namespace json = dz::plumbing::json;

namespace {

double round_to(double value, double scale) { return std::round(value * scale) / scale; }

// A stable merge sort that treats values which do not compare (NaN) as equal to anything, so
// they stay where they are relative to their neighbours. std::sort needs a strict weak order,
// which NaN breaks.
void merge_sort(std::vector<double>& values) {
    std::vector<double> scratch(values.size());
    for (std::size_t width = 1; width < values.size(); width *= 2) {
        for (std::size_t lo = 0; lo < values.size(); lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, values.size());
            const std::size_t hi = std::min(lo + 2 * width, values.size());
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) scratch[k++] = values[j] < values[i] ? values[j++] : values[i++];
            while (i < mid) scratch[k++] = values[i++];
            while (j < hi) scratch[k++] = values[j++];
        }
        values.swap(scratch);
    }
}

} // namespace

LatencyMetrics LatencyMetrics::compute(std::vector<double> samples, double total_duration_ms) {
    LatencyMetrics m;
    m.totalDurationMs = total_duration_ms;
    if (samples.empty()) return m;
    merge_sort(samples);
    double sum = 0.0;
    for (double s : samples) sum += s;
    const std::size_t n = samples.size();
    const auto percentile = [&](double q) {
        const double index = static_cast<double>(n) * q;
        const auto i = static_cast<std::size_t>(index);
        return samples[std::min(i, n - 1)];
    };
    m.count = n;
    m.throughputOpsPerSec =
        total_duration_ms > 0.0 ? round_to(static_cast<double>(n) / total_duration_ms * 1000.0, 10.0) : 0.0;
    m.avgLatencyUs = round_to(sum / static_cast<double>(n), 100.0);
    m.p50LatencyUs = round_to(percentile(0.5), 100.0);
    m.p95LatencyUs = round_to(percentile(0.95), 100.0);
    m.p99LatencyUs = round_to(percentile(0.99), 100.0);
    return m;
}

nlohmann::json latency_metrics_to_value(const LatencyMetrics& metrics) { return json::to_value(metrics); }

nlohmann::json flight_summary_to_value(const FlightSummary& summary) { return json::to_value(summary); }

std::string flight_report_to_indented(const FlightSuiteReport& report) { return json::to_indented(report); }

} // namespace dz::domain::types
