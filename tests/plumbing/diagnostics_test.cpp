// ctest-labels: s02
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/dedicated_threads.hpp"
#include "plumbing/diagnostics.hpp"
#include "plumbing/task_pool.hpp"

namespace {

using dz::plumbing::ScopedDiagnosticSink;

// Collects reports and hands over the first one that holds `marker`.
class Collected {
public:
    explicit Collected(std::string marker)
        : marker_(std::move(marker)), sink_([this](std::string_view line) {
              std::lock_guard lock(mutex_);
              if (!found_ && line.find(marker_) != std::string_view::npos) {
                  found_ = true;
                  line_.set_value(std::string(line));
              }
          }) {}

    std::string wait() {
        auto future = line_.get_future();
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return "(no report)";
        return future.get();
    }

private:
    std::string marker_;
    std::mutex mutex_;
    bool found_ = false;
    std::promise<std::string> line_;
    ScopedDiagnosticSink sink_;
};

TEST(Diagnostics, ATaskPoolTaskThatThrowsIsReportedWithItsSecretsRedacted) {
    Collected collected("pool-marker");
    dz::plumbing::post_task([] {
        throw std::runtime_error(
            "pool-marker Authorization: Bearer sk-abcdefghijklmnopqrstuvwxyz0123456789");
    });
    const std::string line = collected.wait();
    EXPECT_TRUE(line.starts_with("task pool: task failed: pool-marker ")) << line;
    EXPECT_EQ(line.find("sk-abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << line;
    EXPECT_NE(line.find("[REDACTED:"), std::string::npos) << line;
}

TEST(Diagnostics, ADedicatedThreadTaskThatThrowsSomethingElseIsReportedToo) {
    Collected collected("dedicated thread");
    dz::plumbing::run_on_dedicated_thread([] { throw 42; });
    EXPECT_EQ(collected.wait(), "dedicated thread: task failed: unknown exception");
}

} // namespace
