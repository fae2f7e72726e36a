#pragma once
// Figures of the stress benchmarks and the report of a flight-test run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/json/codec.hpp"

namespace dz::domain::types {

struct LatencyMetrics {
    std::uint64_t count = 0;
    double totalDurationMs = 0.0;
    double throughputOpsPerSec = 0.0;
    double avgLatencyUs = 0.0;
    double p50LatencyUs = 0.0;
    double p95LatencyUs = 0.0;
    double p99LatencyUs = 0.0;

    // The summary of samples in microseconds over a workload that took `total_duration_ms`.
    // Percentile q is the sample at index n * q (truncated, at most n - 1) after sorting;
    // throughput has one decimal and the latencies two, rounded half away from zero.
    static LatencyMetrics compute(std::vector<double> samples, double total_duration_ms);

    bool operator==(const LatencyMetrics&) const = default;
};

struct FlightSummary {
    std::uint64_t total = 0;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    double passRate = 0.0;
    std::uint64_t durationMs = 0;

    bool operator==(const FlightSummary&) const = default;
};

struct FlightCheck {
    std::string name;
    bool passed = false;
    std::optional<std::string> detail;  // left out when absent

    bool operator==(const FlightCheck&) const = default;
};

struct FlightScenarioResult {
    std::string id;
    std::string title;
    std::string focus;
    bool passed = false;
    std::uint64_t durationMs = 0;
    std::uint64_t providerRequests = 0;
    std::uint64_t toolCalls = 0;
    std::vector<FlightCheck> checks;
    std::optional<std::string> error;  // left out when absent

    bool operator==(const FlightScenarioResult&) const = default;
};

struct FlightSuiteReport {
    std::string suite;
    std::uint64_t startedAt = 0;
    std::uint64_t completedAt = 0;
    FlightSummary summary;
    std::vector<FlightScenarioResult> scenarios;

    bool operator==(const FlightSuiteReport&) const = default;
};

nlohmann::json latency_metrics_to_value(const LatencyMetrics& metrics);
nlohmann::json flight_summary_to_value(const FlightSummary& summary);
std::string flight_report_to_indented(const FlightSuiteReport& report);

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct RecordTraits<dz::domain::types::LatencyMetrics> {
    using L = dz::domain::types::LatencyMetrics;
    static constexpr std::string_view name = "LatencyMetrics";
    static constexpr auto fields = std::make_tuple(
        field("count", &L::count), field("totalDurationMs", &L::totalDurationMs),
        field("throughputOpsPerSec", &L::throughputOpsPerSec), field("avgLatencyUs", &L::avgLatencyUs),
        field("p50LatencyUs", &L::p50LatencyUs), field("p95LatencyUs", &L::p95LatencyUs),
        field("p99LatencyUs", &L::p99LatencyUs));
};

template <>
struct RecordTraits<dz::domain::types::FlightSummary> {
    using S = dz::domain::types::FlightSummary;
    static constexpr std::string_view name = "FlightSummary";
    static constexpr auto fields = std::make_tuple(field("total", &S::total), field("passed", &S::passed),
                                                   field("failed", &S::failed), field("passRate", &S::passRate),
                                                   field("durationMs", &S::durationMs));
};

template <>
struct RecordTraits<dz::domain::types::FlightCheck> {
    using C = dz::domain::types::FlightCheck;
    static constexpr std::string_view name = "FlightCheck";
    static constexpr auto fields =
        std::make_tuple(field("name", &C::name), field("passed", &C::passed), optional("detail", &C::detail));
};

template <>
struct RecordTraits<dz::domain::types::FlightScenarioResult> {
    using R = dz::domain::types::FlightScenarioResult;
    static constexpr std::string_view name = "FlightScenarioResult";
    static constexpr auto fields = std::make_tuple(
        field("id", &R::id), field("title", &R::title), field("focus", &R::focus), field("passed", &R::passed),
        field("durationMs", &R::durationMs), field("providerRequests", &R::providerRequests),
        field("toolCalls", &R::toolCalls), field("checks", &R::checks), optional("error", &R::error));
};

template <>
struct RecordTraits<dz::domain::types::FlightSuiteReport> {
    using R = dz::domain::types::FlightSuiteReport;
    static constexpr std::string_view name = "FlightSuiteReport";
    static constexpr auto fields =
        std::make_tuple(field("suite", &R::suite), field("startedAt", &R::startedAt),
                        field("completedAt", &R::completedAt), field("summary", &R::summary),
                        field("scenarios", &R::scenarios));
};

} // namespace dz::plumbing::json
