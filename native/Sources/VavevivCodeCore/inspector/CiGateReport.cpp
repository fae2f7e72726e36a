/*
 * Reads a gate reply into a plain struct and words the verdict for the notice, the title, the
 * status line and the report body. The wording methods use the stored fields alone, so they also
 * work on a struct that was never read from a reply.
 */
#include "VavevivCodeCore/inspector/CiGateReport.hpp"

namespace vaveviv::core {
namespace {

// Only a JSON integer counts; a text, a Boolean or a fraction is 0.
std::int64_t integer(const Json& reply, std::string_view key) {
    const auto* value = jsonMember(reply, key);
    if (value == nullptr || !value->is_number_integer()) return 0;
    return jsonInteger(value).value_or(0);
}

} // namespace

// Theme, phase and summary are replaced only by a text, and an empty text does replace them. The
// verdict comes from "passed" alone: a reply with it true and a blockingCount of 2 still reads as
// PASSED.
CiGateReport CiGateReport::read(const Json& reply) {
    CiGateReport out;
    out.passed = jsonBool(reply, "passed").value_or(false);
    if (const auto* theme = jsonText(reply, "theme")) out.theme = *theme;
    if (const auto* phase = jsonText(reply, "phase")) out.phase = *phase;
    out.blockingCount = integer(reply, "blockingCount");
    out.advisoryCount = integer(reply, "advisoryCount");
    out.durationMs = integer(reply, "durationMs");
    if (const auto* summary = jsonText(reply, "summary")) out.summary = *summary;
    return out;
}

std::string CiGateReport::notice() const {
    return std::string("VAVEVIV-DAZ CI Gate ") + (passed ? "PASSED" : "FAILED") + " · " +
           std::to_string(blockingCount) + " blocking · " + std::to_string(advisoryCount) +
           " advisory (" + std::to_string(durationMs) + "ms)";
}

std::string CiGateReport::title() const {
    return std::string("VAVEVIV-DAZ CI Gate (") + (passed ? "PASS" : "FAIL") + ")";
}

std::string CiGateReport::statusLine() const {
    return "theme=" + theme + " · phase=" + phase + " · " + std::to_string(blockingCount) +
           " blocking · " + std::to_string(advisoryCount) + " advisory · " +
           std::to_string(durationMs) + "ms";
}

std::string CiGateReport::body() const {
    // The result is empty only for a pass without a summary, the case in which showsReport is
    // false.
    if (!summary.empty() || passed) return summary;
    return "The gate did not pass and sent no report. Run it again, or run the checker in a "
           "terminal to see its output.";
}

} // namespace vaveviv::core
