#pragma once
// Plans a batch of tool calls by what they touch and runs it in dependency order, several
// calls at a time, each through its registry's dispatch.
//
// A registry owns one scheduler and the scheduler calls back into it for specs and dispatch.
// The dispatch threads hold the registry by shared ownership, so a call abandoned by a
// cancelled run may finish after the run has returned.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/meow_scheduler.hpp"
#include "domain/types/meow_schedule.hpp"
#include "domain/types/runtime.hpp"

namespace dz::core {

class ToolRegistry;

inline constexpr std::size_t kDefaultMaxParallel = 8;

class BatchScheduler {
public:
    using CancellationToken = domain::types::CancellationToken;

    explicit BatchScheduler(ToolRegistry& registry) : registry_(registry) {}
    BatchScheduler(const BatchScheduler&) = delete;
    BatchScheduler& operator=(const BatchScheduler&) = delete;

    // ------------------------------------------------------------ planning

    // The dependency plan of a batch: each call classified as read, write or barrier with
    // its target paths, then an edge for every conflict (transitively reduced).
    domain::types::MeowBatchPlan build_meow_plan(std::span<const DispatchCall> calls,
                                                 const std::filesystem::path& workspace_root) const;
    // A greedy split of a batch into waves of at most max parallel calls, in call order;
    // describes a batch without running it.
    std::vector<std::vector<DispatchCall>>
    partition_waves(std::span<const DispatchCall> calls,
                    const std::filesystem::path& workspace_root) const;

    // ------------------------------------------------------------ running

    // Runs a batch by its plan, at most max parallel calls at a time, the heads of the
    // longest chains first, identical cacheable reads once. Blocks the calling thread; the
    // dispatches run on threads of their own. On cancellation it returns at once and the
    // abandoned dispatches finish on their own. With `stop_on_error` every write waits for
    // everything before it, and the first failed record stops further starts.
    MeowBatchOutcome execute_batch_meow_raw(std::span<const DispatchCall> calls,
                                            const std::filesystem::path& workspace_root,
                                            std::uint8_t requested_posture,
                                            const std::optional<CancellationToken>& token,
                                            bool stop_on_error, const BatchProgress& progress = {});
    // The tool calls of one model response: the raw run without stop on error, then a failed
    // record ("Tool execution cancelled by user before dispatch") in every empty slot.
    MeowBatchResult execute_batch_meow(std::span<const domain::types::ToolCall> calls,
                                       const std::filesystem::path& workspace_root,
                                       std::uint8_t requested_posture,
                                       const std::optional<CancellationToken>& token,
                                       const BatchProgress& progress = {});

    std::size_t max_parallel() const { return max_parallel_; }
    // The most calls one wave runs at once (8 unless changed before the registry is shared).
    void set_max_parallel(std::size_t limit) { max_parallel_ = limit; }

private:
    ToolRegistry& registry_;
    std::size_t max_parallel_ = kDefaultMaxParallel;
};

} // namespace dz::core
