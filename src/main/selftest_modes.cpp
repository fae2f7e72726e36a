// The self-test modes: the flight suite, the benchmarks and the smoke check.

#include <memory>

#include <nlohmann/json.hpp>

#include "domain/html_dom_snapshotter.hpp"
#include "domain/spatial_mediator.hpp"
#include "infrastructure/shipped_engine_services.hpp"
#include "main/modes.hpp"
#include "ui/console.hpp"
#include "ui/engine_bootstrap.hpp"
#include "ui/flight_reports.hpp"
#include "ui/flight_runner.hpp"

namespace dz::main {

namespace {

// Every flight engine gets the services a real engine of this program gets.
core::EngineServices flight_engine_services() { return infrastructure::make_shipped_engine_services(); }

constexpr std::uint32_t kBenchWidth = 1440;
constexpr std::uint32_t kBenchHeight = 900;

void finish(const ui::flight_reports::ModeOutput& out) {
    ui::console::write_stdout(out.stdout_text);
    if (!out.stderr_text.empty()) ui::console::write_stderr(out.stderr_text);
    if (out.status != 0) ui::console::exit_now(out.status);
}

} // namespace

void run_flight_mode(const ui::CliArgs& args) {
    // An output path that cannot take the report is refused before the suite runs.
    if (args.output) {
        if (auto problem = ui::flight_reports::output_path_problem(*args.output)) {
            ui::console::write_stderr(*problem + "\n");
            ui::console::exit_now(1);
        }
    }
    const auto report = ui::flight_runner::run_flight_suite(flight_engine_services);
    finish(ui::flight_reports::flight_mode_output(report, args));
}

// The benchmarks ground on a fresh mediator each time; every workload installs its own scene.
void run_bench_mode(const ui::CliArgs& args) {
    ui::flight_reports::BenchRun run;
    run.flight_suite = [] { return ui::flight_runner::run_flight_suite(flight_engine_services); };
    run.spatial.make_mediator = []() -> std::unique_ptr<domain::interfaces::ISpatialActionMediator> {
        return std::make_unique<domain::SpatialActionMediator>("bench-win", kBenchWidth, kBenchHeight);
    };
    run.spatial.dom = std::make_shared<domain::HtmlDomSnapshotter>();
    finish(ui::flight_reports::run_bench(args, run));
}

// Three turns of the engine the command line builds, then the shipped flight suite.
void run_smoke_mode(const ui::CliArgs& args) {
    const auto built = ui::bootstrap_engine(args);
    const auto turn = [&](std::string_view instruction) {
        core::TurnRequest request;
        request.input = std::string(instruction);
        return built.engine->run_turn(std::move(request)).response;
    };
    finish(ui::flight_reports::run_smoke(
        turn, [] { return ui::flight_runner::run_flight_suite(flight_engine_services); }));
}

} // namespace dz::main
