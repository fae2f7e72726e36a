#include "domain/types/report_types.hpp"

namespace dz::domain::types {

namespace json = dz::plumbing::json;

nlohmann::json latency_metrics_to_value(const LatencyMetrics& metrics) { return json::to_value(metrics); }

nlohmann::json flight_summary_to_value(const FlightSummary& summary) { return json::to_value(summary); }

std::string flight_report_to_indented(const FlightSuiteReport& report) { return json::to_indented(report); }

} // namespace dz::domain::types
