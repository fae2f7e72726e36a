#pragma once
// A tool scheduler for turn tests: each call is answered by a handler chosen by tool name
// (a successful empty object when none is set), one after the other in the calls' order, with
// the step callback called after each. Outputs are governed by writing them as compact JSON
// and cutting them at `govern_limit` bytes, keeping the rest under "spill_<n>".

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/tool_batch_runner.hpp"
#include "plumbing/json/writer.hpp"

namespace dz::testing {

class FakeToolBatchRunner : public core::IToolBatchRunner {
public:
    using Handler = std::function<core::ToolCallRecord(const domain::types::ToolCall& call,
                                                       const nlohmann::json& args)>;

    // Handlers by tool name as the call wrote it.
    std::map<std::string, Handler> handlers;
    // Peak concurrency and coalesced reads every batch reports.
    std::uint64_t peak = 1;
    std::uint64_t coalesced = 0;
    // Outputs longer than this (as compact JSON) are cut and spilled.
    std::size_t govern_limit = 1 << 20;
    // Runs before each call, for tests that cancel mid-batch.
    std::function<void(const domain::types::ToolCall&)> before_call;

    core::ToolBatchResult
    execute_batch_meow(core::ToolRegistry&, const std::vector<domain::types::ToolCall>& calls,
                       const std::filesystem::path&,
                       const std::optional<domain::types::CancellationToken>& cancel,
                       std::uint8_t authority, const core::ToolBatchStep& step) const override {
        {
            std::lock_guard lock(mutex_);
            batches_.push_back(calls);
            authorities_.push_back(authority);
        }
        core::ToolBatchResult result;
        result.peak_parallelism = peak;
        result.coalesced_reads = coalesced;
        for (const auto& call : calls) {
            if (before_call) before_call(call);
            const auto args = parse_arguments(call.arguments);
            core::ToolCallRecord record;
            if (cancel && cancel->is_cancelled()) {
                record = failed(call, args, "Tool execution cancelled by user before dispatch");
            } else if (auto it = handlers.find(call.name); it != handlers.end()) {
                record = it->second(call, args);
            } else {
                record = succeeded(call, args, nlohmann::json::object());
            }
            result.records.push_back(record);
            if (step) step(result.records.size(), calls.size(), record);
        }
        return result;
    }

    core::GovernedOutput govern(core::ToolRegistry&, const nlohmann::json& output) const override {
        plumbing::json::Writer w;
        w.value(output);
        auto text = w.take();
        if (text.size() <= govern_limit) return {std::move(text), std::nullopt, false};
        std::lock_guard lock(mutex_);
        text.resize(govern_limit);
        return {std::move(text), "spill_" + std::to_string(++spills_), true};
    }

    static core::ToolCallRecord succeeded(const domain::types::ToolCall& call,
                                          const nlohmann::json& args, nlohmann::json output) {
        core::ToolCallRecord r;
        r.tool = call.name;
        r.call_id = call.id;
        r.arguments = args;
        r.output = std::move(output);
        r.success = true;
        r.duration_ms = 3;
        return r;
    }
    static core::ToolCallRecord failed(const domain::types::ToolCall& call,
                                       const nlohmann::json& args,
                                       std::optional<std::string> error) {
        core::ToolCallRecord r;
        r.tool = call.name;
        r.call_id = call.id;
        r.arguments = args;
        r.output = error ? nlohmann::json{{"error", *error}} : nlohmann::json(nullptr);
        r.error = std::move(error);
        r.success = false;
        r.duration_ms = 3;
        return r;
    }

    std::vector<std::vector<domain::types::ToolCall>> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    std::vector<std::uint8_t> authorities() const {
        std::lock_guard lock(mutex_);
        return authorities_;
    }

private:
    static nlohmann::json parse_arguments(const std::string& text) {
        auto v = nlohmann::json::parse(text, nullptr, false);
        return v.is_discarded() ? nlohmann::json::object() : v;
    }

    mutable std::mutex mutex_;
    mutable std::vector<std::vector<domain::types::ToolCall>> batches_;
    mutable std::vector<std::uint8_t> authorities_;
    mutable std::uint64_t spills_ = 0;
};

} // namespace dz::testing
