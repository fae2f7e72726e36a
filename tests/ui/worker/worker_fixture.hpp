/*
 * Runs worker requests against an in-memory engine and keeps the written lines for a test to read
 * back as JSON. A request goes through the real dispatcher, which may answer at once or from a
 * spawned task; the sink stores the line under a mutex, since tasks write from other threads. The
 * helpers wait for those tasks before they look at the answer. Members are built in the order they
 * are declared, and that order matters: the handles need the engine, the mutex and the line store.
 */
#pragma once
// A worker's handles over an in-memory engine, with a writer that keeps every line.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine_support.hpp"
#include "infrastructure/project_runner/project_runner.hpp"
#include "plumbing/json/value.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/stdio_worker.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::testing {

class WorkerFixture {
    // First, so that the writer made below finds them built.
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();

public:
    EngineHarness harness;
    std::shared_ptr<core::AgentEngine> engine = harness.engine();
    // Built after `engine` in both constructors, so the handles refer to the engine a test
    // supplied when there is one.
    ui::worker::WorkerHandles handles = make();

    WorkerFixture() = default;
    // Over an engine the test builds from the harness (its own provider or services).
    explicit WorkerFixture(const std::function<std::shared_ptr<core::AgentEngine>(EngineHarness&)>& build)
        : engine(build(harness)) {}

    std::vector<nlohmann::json> lines() {
        std::lock_guard lock(*mutex_);
        std::vector<nlohmann::json> out;
        // A line that is not valid JSON has no value to take here, so the worker must write one
        // whole JSON value per line.
        for (const auto& line : *lines_) out.push_back(*plumbing::json::parse_value(line));
        return out;
    }
    nlohmann::json last_line() {
        auto all = lines();
        return all.empty() ? nlohmann::json() : all.back();
    }

    // Dispatches one request, waits for the tasks it spawned and gives the one line it answered.
    nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::object()) {
        const std::size_t before = lines().size();
        ui::worker::dispatch_worker_request(request(method, std::move(params)), handles);
        EXPECT_TRUE(handles.tasks.wait_all(std::chrono::seconds(20)));
        const auto all = lines();
        // A method that also writes events, or answers twice, fails here. Such a method has to be
        // dispatched directly and its lines read with lines().
        EXPECT_EQ(all.size(), before + 1) << method;
        return all.empty() ? nlohmann::json() : all.back();
    }
    nlohmann::json result(const std::string& method, nlohmann::json params = nlohmann::json::object()) {
        // An answer that carries an error has no `result` member, so this gives null for it.
        return call(method, std::move(params))["result"];
    }

    static ui::worker::WorkerRequest request(std::string method, nlohmann::json params, std::string id = "r") {
        // The version and kind mark the frame as the current request shape.
        auto frame = nlohmann::json{{"v", 1}, {"kind", "request"}, {"id", id}, {"method", method},
                                    {"params", std::move(params)}};
        return ui::worker::build_worker_request(std::move(frame), "ws-own", "sess-own");
    }

private:
    ui::worker::WorkerHandles make() {
        // The sink shares ownership of the mutex and the lines, so it does not depend on the
        // fixture's address.
        auto out = ui::worker::WorkerStdout::with_sink([mutex = mutex_, lines = lines_](std::string_view line) {
            std::lock_guard lock(*mutex);
            lines->emplace_back(line.substr(0, line.size() - 1));
            return true;
        });
        auto state = ui::worker::WorkerSharedState::with_initial_model(engine->config_snapshot().model, 1000);
        return ui::worker::make_worker_handles(
            engine, std::make_shared<infrastructure::ProjectRunner>(), out, std::move(state));
    }
};

} // namespace dz::testing
