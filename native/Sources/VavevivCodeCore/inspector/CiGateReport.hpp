#pragma once
// The verdict of a "ci_gate.run" reply as the window shows it: a one-line notice and, unless
// the gate passed without comment, a report in the inspector. A field that is missing or of
// another type takes its default, so a reply with nothing in it reads as a failed gate.

#include <cstdint>
#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct CiGateReport {
    static constexpr std::string_view kRunning = "Running VAVEVIV-DAZ strict CI gate…";

    bool passed = false;
    std::string theme = "strict";
    std::string phase = "ci";
    std::int64_t blockingCount = 0;
    std::int64_t advisoryCount = 0;
    std::int64_t durationMs = 0;
    std::string summary;

    static CiGateReport read(const Json& reply);

    // "VAVEVIV-DAZ CI Gate PASSED · 0 blocking · 0 advisory (840ms)"
    std::string notice() const;
    // Whether the inspector shows the report (not for a pass without a summary).
    bool showsReport() const { return !passed || !summary.empty(); }
    // "VAVEVIV-DAZ CI Gate (PASS)" or "(FAIL)"
    std::string title() const;
    // "theme=strict · phase=ci · 0 blocking · 0 advisory · 0ms"
    std::string statusLine() const;
    // The summary, or for a failed gate that sent none, a line that says so.
    std::string body() const;
};

} // namespace vaveviv::core
