#pragma once
// The engine's end-to-end self-test: five fixed scenarios, each a real turn of a complete
// engine over a throwaway workspace, with a scripted provider in place of a model. A scenario
// passes only when the engine, the tool registry, the file tools and the provider's retry and
// cancellation paths behave as they should; the suite adds no behaviour of its own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/engine_services.hpp"
#include "domain/types/report_types.hpp"
#include "domain/types/runtime.hpp"

namespace dz::ui::flight_runner {

inline constexpr std::string_view kFlightSuiteId = "agent-flight-test-v1";
inline constexpr std::string_view kFlightPanicMessage = "FT-05 task panicked";

// One scenario's workspace: a folder of its own under the system temporary directory, named
// "dovozad-udiza-{label}-{pid}-{millis}". The folder is created exclusively with mode 0700;
// when the name is taken (perhaps by a folder or link someone planted in the shared
// temporary directory) a counter is added, so the scenario never works in a place it did not
// make itself.
class TempWorkspace {
public:
    // Creation failures are ignored: the scenario then fails its checks.
    static TempWorkspace create(std::string_view label);
    // A workspace inside `base`, named with the given clock reading.
    static TempWorkspace create_in(const std::filesystem::path& base, std::string_view label, std::uint64_t millis);

    const std::filesystem::path& path() const { return path_; }

    // Creates the parent folders and writes the bytes; failures are ignored.
    void write_file(std::string_view relative, std::string_view content) const;
    // The file's text, or an empty text when it cannot be read.
    std::string read_file(std::string_view relative) const;
    // Removes the folder with everything in it; failures are ignored.
    void remove() const;

private:
    std::filesystem::path path_;
};

// What every scenario's engine is built from. The suite runs in the engine process itself,
// so the services are the engine's real ones (snapshot store, file tools, profiles, session
// file system); tests may hand in others.
using EngineServicesFactory = std::function<core::EngineServices()>;

// The engine configuration of every scenario: the scripted provider on a loopback endpoint
// with port 0, no key, and lowered limits.
domain::types::AgentConfig test_config();

// FT-01 to FT-05, one after another.
domain::types::FlightSuiteReport run_flight_suite(const EngineServicesFactory& services);
// FT-05 alone. Its turn runs as a task of the shared pool.
domain::types::FlightScenarioResult run_cancellation_scenario(const EngineServicesFactory& services);

// The plain-text report: the summary line, then one line per scenario with a line per failed
// check; lines joined by a line feed, none after the last.
std::string format_flight_test_report(const domain::types::FlightSuiteReport& report);

// The summary of a report's scenarios: total, passed, failed, passRate, and the given
// duration.
domain::types::FlightSummary summarize_scenarios(const std::vector<domain::types::FlightScenarioResult>& scenarios,
                                                 std::uint64_t duration_ms);

} // namespace dz::ui::flight_runner
