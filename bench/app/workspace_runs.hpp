/*
 * Gives window code a backend that is always ready and never answers: state queries return fixed
 * values, and requests are dropped. The record builders depend only on their arguments, so equal
 * arguments give equal JSON, and `runRecord` fills its list through `activity`. A benchmark that
 * wants something to change has to build or edit a record itself.
 */
#pragma once
// What the workspace window's benchmarks run against: a connected client that sends nothing,
// and run records of a fixed shape (each activity a finished command with its metadata).

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "VavevivCodeCore/engine/WorkspaceClient.hpp"

namespace vaveviv::bench {

using vaveviv::core::Json;

class QuietClient final : public vaveviv::core::WorkspaceClient {
public:
    void install(Callbacks) override {}
    bool isReady() const override { return true; }
    bool closed() const override { return false; }
    bool processRunning() const override { return true; }
    const std::set<std::string>& capabilities() const override { return capabilities_; }
    std::int64_t queueLimit() const override { return 3; }
    std::int64_t instructionLimit() const override { return 16000; }
    // The completion is dropped without being called, so whatever waits for it stays pending.
    void request(const std::string&, Json, const std::string&,
                 vaveviv::core::Completion) override {}
    void requestSnapshot(bool, std::function<void()>) override {}
    void fail(const std::string&) override {}

private:
    std::set<std::string> capabilities_;
};

inline Json activity(const std::string& run, int n) {
    // The run id is part of the activity id, so runs with different ids do not share activities:
    // run "r1" with n = 3 gives "r1-a3", in the "writing" phase.
    return {{"activityId", run + "-a" + std::to_string(n)},
            {"sequence", n},
            {"phase", n % 3 == 0 ? "writing" : "executing"},
            {"status", "completed"},
            {"message", "Run the test suite step " + std::to_string(n)},
            {"detail", std::string(160, 'd')},
            {"elapsedMs", 1250.0},
            {"metadata",
             {{"scope", "activity"},
              {"itemType", "run_command"},
              {"files", {"src/main.cpp"}},
              {"exitCode", 0},
              {"outputLines", 12}}}};
}

// A run of `activities` activities; a running one has no response yet.
inline Json runRecord(const std::string& id, const std::string& state, int activities) {
    // An explicit array, so a run with zero activities holds an empty list and not null.
    Json list = Json::array();
    // Counting from 1 makes the last sequence equal to the count, which is why `activityCount` and
    // `activitySequence` can both be `activities`.
    for (int n = 1; n <= activities; ++n) list.push_back(activity(id, n));
    return {{"id", id},
            {"state", state},
            {"text", "Make the build green and explain what changed"},
            {"revision", 3},
            {"response", state == "running" ? Json() : Json(std::string(400, 'r'))},
            {"activities", list},
            {"activityCount", activities},
            {"activitySequence", activities}};
}

} // namespace vaveviv::bench
