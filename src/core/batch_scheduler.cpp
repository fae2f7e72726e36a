// The wave executor: runs a planned batch, the ready calls with the longest chains behind
// them first, and hands each record back as it finishes.

#include "core/batch_scheduler.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <queue>

#include <nlohmann/json.hpp>

#include "core/tool_registry.hpp"
#include "plumbing/dedicated_threads.hpp"
#include "plumbing/elapsed_ms.hpp"
#include "plumbing/json/value.hpp"

namespace dz::core {

namespace {

namespace fs = std::filesystem;
using domain::types::CancellationToken;
using domain::types::MeowAccess;
using domain::types::MeowBatchPlan;
using domain::types::MeowPlanNode;

constexpr std::string_view kCancelledBeforeDispatch =
    "Tool execution cancelled by user before dispatch";
// A call that had started when the run was cancelled: it ran, and may have changed things,
// so its record keeps what it ran and for how long.
constexpr std::string_view kInterruptedWhileRunning = "Tool execution interrupted by the user while it ran";

// The call's arguments as the object the tool read: a provider sends them as JSON text.
nlohmann::json arguments_object(const nlohmann::json& arguments) {
    if (!arguments.is_string()) return arguments;
    auto parsed = plumbing::json::parse_value(arguments.get_ref<const std::string&>());
    return parsed && parsed->is_object() ? std::move(*parsed) : arguments;
}

// Where running dispatches hand their records back. Held by shared ownership: a dispatch
// abandoned by a cancelled run still finishes and drops its record here.
struct FinishedCalls {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, ToolCallRecord>> records;
};

using plumbing::millis_since;

// Pops the highest level first and, among equal levels, the lowest index.
struct ReadyOrder {
    bool operator()(const std::pair<std::size_t, std::size_t>& a,
                    const std::pair<std::size_t, std::size_t>& b) const {
        if (a.first != b.first) return a.first < b.first;
        return a.second > b.second;
    }
};

// Stop on error: every write or barrier waits for everything before it.
void add_stop_on_error_edges(MeowBatchPlan& plan) {
    auto& nodes = plan.nodes;
    for (std::size_t k = 1; k < nodes.size(); ++k) {
        if (nodes[k].access == MeowAccess::Read) continue;
        for (std::size_t l = 0; l < k; ++l) {
            if (std::find(nodes[k].depends_on.begin(), nodes[k].depends_on.end(), l) !=
                nodes[k].depends_on.end()) {
                continue;
            }
            nodes[k].depends_on.push_back(l);
            nodes[l].dependents.push_back(k);
            ++plan.edge_count;
        }
        std::sort(nodes[k].depends_on.begin(), nodes[k].depends_on.end());
    }
    plan.recompute_levels();
}

// Identical cacheable reads behind identical dependencies run once: the first of them leads,
// and the others follow it with its record.
struct Coalescing {
    std::vector<std::vector<std::size_t>> followers;
    std::vector<bool> coalesced;
    std::uint64_t count = 0;
};

Coalescing coalesce_identical_reads(const std::vector<MeowPlanNode>& nodes) {
    Coalescing out{std::vector<std::vector<std::size_t>>(nodes.size()),
                   std::vector<bool>(nodes.size(), false), 0};
    std::map<std::pair<std::string, std::vector<std::size_t>>, std::size_t> leaders;
    for (const auto& node : nodes) {
        if (!node.cache_key) continue;
        const auto [it, inserted] = leaders.try_emplace({*node.cache_key, node.depends_on}, node.index);
        if (inserted) continue;
        out.followers[it->second].push_back(node.index);
        out.coalesced[node.index] = true;
        ++out.count;
    }
    return out;
}

// One run of a planned, non-empty batch: the ready queue, the calls running, and the
// records as they come back. Lives on the calling thread; only `FinishedCalls` is shared
// with the dispatch threads.
class WaveRun {
public:
    struct Inputs {
        std::shared_ptr<ToolRegistry> registry;
        std::span<const DispatchCall> calls;
        const fs::path& workspace_root;
        std::uint8_t requested_posture;
        const std::optional<CancellationToken>& token;
        bool stop_on_error;
        const BatchProgress& progress;
        std::size_t limit;
        std::chrono::steady_clock::time_point started;
    };

    WaveRun(Inputs in, MeowBatchOutcome& out)
        : in_(std::move(in)), out_(out), nodes_(out.plan.nodes),
          coalescing_(coalesce_identical_reads(nodes_)), remaining_(nodes_.size()) {
        out_.coalesced += coalescing_.count;
        for (std::size_t i = 0; i < nodes_.size(); ++i) remaining_[i] = nodes_[i].depends_on.size();
        for (const auto index : out_.plan.initial_ready()) {
            if (!coalescing_.coalesced[index]) ready_.emplace(nodes_[index].level, index);
        }
        if (in_.token) {
            on_cancel_.emplace(*in_.token, [finished = finished_] {
                { std::lock_guard lock(finished->mutex); }
                finished->changed.notify_all();
            });
        }
    }

    void run() {
        start_ready();
        while (running_ > 0) {
            auto next = wait_for_next();
            if (!next) {
                out_.halted = true;
                break;
            }
            --running_;
            const std::size_t index = next->first;
            if (!out_.first_result_ms) out_.first_result_ms = millis_since(in_.started);

            const bool failed = !next->second.success;
            deliver_with_followers(index, std::move(next->second));

            if (in_.stop_on_error && failed) out_.halted = true;
            if (cancelled()) {
                out_.halted = true;
                break;
            }
            if (out_.halted) continue; // stop on error: drain what runs, start nothing
            release_dependents(index);
            for (const auto follower : coalescing_.followers[index]) release_dependents(follower);
            start_ready();
        }
    }

private:
    bool cancelled() const { return in_.token && in_.token->is_cancelled(); }

    // Starts ready calls, each on a thread of its own, until the limit is reached.
    void start_ready() {
        while (running_ < in_.limit && !ready_.empty()) {
            const std::size_t index = ready_.top().second;
            ready_.pop();
            plumbing::run_on_dedicated_thread([self = in_.registry, finished = finished_,
                                               call = in_.calls[index], workspace_root = in_.workspace_root,
                                               token = in_.token, requested_posture = in_.requested_posture,
                                               index] {
                auto record = self->dispatch_tool(call, workspace_root, token, requested_posture);
                {
                    std::lock_guard lock(finished->mutex);
                    finished->records.emplace_back(index, std::move(record));
                }
                finished->changed.notify_all();
            });
            out_.dispatched_at[index] = std::chrono::steady_clock::now();
            ++running_;
            out_.peak_parallelism = std::max<std::uint64_t>(out_.peak_parallelism, running_);
        }
    }

    // The next finished call, or none once the run is cancelled. Cancellation is seen before
    // a record that finished at the same moment.
    std::optional<std::pair<std::size_t, ToolCallRecord>> wait_for_next() {
        std::unique_lock lock(finished_->mutex);
        finished_->changed.wait(lock, [&] { return cancelled() || !finished_->records.empty(); });
        if (cancelled()) return std::nullopt;
        auto next = std::move(finished_->records.front());
        finished_->records.pop_front();
        return next;
    }

    void deliver(std::size_t index, ToolCallRecord record) {
        ++completed_;
        if (in_.progress) in_.progress(completed_, in_.calls.size(), record);
        out_.records[index] = std::move(record);
    }

    // Followers get the leader's record under their own name and id.
    void deliver_with_followers(std::size_t index, ToolCallRecord record) {
        deliver(index, std::move(record));
        const ToolCallRecord& leader = *out_.records[index];
        for (const auto follower : coalescing_.followers[index]) {
            ToolCallRecord copy = leader;
            copy.tool = in_.calls[follower].name;
            copy.call_id = in_.calls[follower].id;
            copy.duration_ms = 0;
            deliver(follower, std::move(copy));
        }
    }

    void release_dependents(std::size_t index) {
        for (const auto dependent : nodes_[index].dependents) {
            if (remaining_[dependent] == 0) continue;
            if (--remaining_[dependent] == 0 && !coalescing_.coalesced[dependent])
                ready_.emplace(nodes_[dependent].level, dependent);
        }
    }

    Inputs in_;
    MeowBatchOutcome& out_;
    const std::vector<MeowPlanNode>& nodes_;
    Coalescing coalescing_;
    std::vector<std::size_t> remaining_;
    std::priority_queue<std::pair<std::size_t, std::size_t>,
                        std::vector<std::pair<std::size_t, std::size_t>>, ReadyOrder>
        ready_;
    std::shared_ptr<FinishedCalls> finished_ = std::make_shared<FinishedCalls>();
    std::optional<domain::types::ScopedCancelCallback> on_cancel_;
    std::size_t running_ = 0;
    std::size_t completed_ = 0;
};

} // namespace

MeowBatchOutcome BatchScheduler::execute_batch_meow_raw(std::span<const DispatchCall> calls,
                                                        const fs::path& workspace_root,
                                                        std::uint8_t requested_posture,
                                                        const std::optional<CancellationToken>& token,
                                                        bool stop_on_error,
                                                        const BatchProgress& progress) {
    const auto started = std::chrono::steady_clock::now();
    MeowBatchOutcome out;
    out.plan = build_meow_plan(calls, workspace_root);
    if (stop_on_error) add_stop_on_error_edges(out.plan);
    if (calls.empty()) return out;

    out.records.resize(calls.size());
    out.dispatched_at.resize(calls.size());
    if (token && token->is_cancelled()) {
        out.halted = true;
        out.elapsed_ms = millis_since(started);
        return out;
    }
    WaveRun run({registry_.shared_from_this(), calls, workspace_root, requested_posture, token,
                 stop_on_error, progress, std::max<std::size_t>(max_parallel_, 1), started},
                out);
    run.run();
    out.elapsed_ms = millis_since(started);
    return out;
}

MeowBatchResult BatchScheduler::execute_batch_meow(std::span<const domain::types::ToolCall> calls,
                                                   const fs::path& workspace_root,
                                                   std::uint8_t requested_posture,
                                                   const std::optional<CancellationToken>& token,
                                                   const BatchProgress& progress) {
    std::vector<DispatchCall> dispatch_calls;
    dispatch_calls.reserve(calls.size());
    for (const auto& call : calls) dispatch_calls.emplace_back(call);
    auto raw = execute_batch_meow_raw(dispatch_calls, workspace_root, requested_posture, token,
                                      false, progress);

    MeowBatchResult result;
    static_cast<MeowBatchStats&>(result) = std::move(static_cast<MeowBatchStats&>(raw));
    const auto now = std::chrono::steady_clock::now();
    result.records.reserve(dispatch_calls.size());
    for (std::size_t i = 0; i < dispatch_calls.size(); ++i) {
        if (i < raw.records.size() && raw.records[i]) {
            result.records.push_back(std::move(*raw.records[i]));
        } else if (i < raw.dispatched_at.size() && raw.dispatched_at[i]) {
            result.records.push_back(ToolRegistry::failed_record(
                dispatch_calls[i], arguments_object(dispatch_calls[i].arguments),
                std::string(kInterruptedWhileRunning), kDenialClassOther, *raw.dispatched_at[i]));
        } else {
            result.records.push_back(ToolRegistry::failed_record(
                dispatch_calls[i], dispatch_calls[i].arguments, std::string(kCancelledBeforeDispatch),
                kDenialClassOther, now));
        }
    }
    return result;
}

} // namespace dz::core
