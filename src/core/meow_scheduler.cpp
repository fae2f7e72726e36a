// Batch planning and the wave executor.

#include "core/meow_scheduler.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <queue>

#include "core/tool_registry.hpp"
#include "domain/tool_parser.hpp"
#include "plumbing/dedicated_threads.hpp"
#include "plumbing/fuzzy_patch.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using domain::types::MeowAccess;
using domain::types::MeowBatchPlan;
using domain::types::MeowPlanEntry;
using plumbing::text_tokens::canonical_tool_name;

constexpr std::string_view kCancelledBeforeDispatch =
    "Tool execution cancelled by user before dispatch";

// The argument keys that may name a path a call touches, in the order they are read.
constexpr std::array<std::string_view, 24> kTargetKeys = {
    "path",        "filePath",   "file_path",   "source",      "sourcePath", "source_path",
    "src",         "target",     "target_file", "target_path", "cwd",        "file",
    "targetFile",  "targetPath", "filename",    "from",        "to",         "dest",
    "destination", "inputPath",  "outputPath",  "directory",   "dir",        "subpath",
};

constexpr std::array<std::string_view, 5> kExclusiveTools = {
    "run_command",         "execute_tools",          "apply_unified_diff",
    "batch_replace_regex", "rollback_last_mutation",
};

bool is_one_of(std::string_view name, std::span<const std::string_view> set) {
    return std::find(set.begin(), set.end(), name) != set.end();
}

// The arguments as an object: an object as it is, a text that parses to one, else none.
std::optional<json> argument_object(const json& arguments) {
    if (arguments.is_object()) return arguments;
    if (arguments.is_string()) {
        auto parsed = plumbing::json::parse_value(arguments.get_ref<const std::string&>());
        if (parsed && parsed->is_object()) return std::move(*parsed);
    }
    return std::nullopt;
}

const std::string* text_at(const json& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

void add_unique(std::vector<std::string>& paths, std::string path) {
    for (const auto& present : paths) {
        if (domain::types::same_path(present, path)) return;
    }
    paths.push_back(std::move(path));
}

void add_all_unique(std::vector<std::string>& paths, const std::vector<std::string>& more) {
    for (const auto& path : more) add_unique(paths, path);
}

// A read-only command proven by its form; anything else is planned as a barrier.
bool is_readonly_command(const json& arguments) {
    const auto object = argument_object(arguments);
    if (!object) return false;
    const std::string* command = text_at(*object, "command");
    if (!object->contains("command")) command = text_at(*object, "CommandLine");
    return command && domain::types::is_provably_readonly_shell_command(*command);
}

} // namespace

// ---------------------------------------------------------------- paths

fs::path resolve_call_path(const fs::path& workspace_root, std::string_view raw) {
    const auto trimmed = plumbing::utf8::trim(raw);
    if (!trimmed.empty() && trimmed.front() == '/') return fs::path(std::string(trimmed));
    std::string joined = workspace_root.native();
    if (!joined.empty() && joined.back() != '/') joined.push_back('/');
    joined.append(trimmed);
    return joined;
}

std::optional<std::string> materialized_skill_target(std::string_view tool, const json& arguments,
                                                     const fs::path& workspace_root) {
    if (tool != "use_skill") return std::nullopt;
    const auto object = argument_object(arguments);
    if (!object) return std::nullopt;
    const auto materialize = object->find("materialize");
    if (materialize == object->end() || !materialize->is_boolean() || !materialize->get<bool>())
        return std::nullopt;
    const auto* name = text_at(*object, "name");
    const auto trimmed = name ? plumbing::utf8::trim(*name) : std::string_view();
    std::string folder = ".agents/skills";
    if (!trimmed.empty()) {
        folder.push_back('/');
        folder.append(trimmed);
    }
    return normalize_tracker_key(resolve_call_path(workspace_root, folder));
}

std::vector<std::string>
ToolRegistry::extract_target_resources(const DispatchCall& call,
                                       const fs::path& workspace_root) const {
    const auto object = argument_object(call.arguments);
    if (!object) return {};
    return extract_target_resources_from_map(call.name, *object, workspace_root);
}

std::vector<std::string>
ToolRegistry::extract_target_resources_from_map(std::string_view tool, const json& arguments,
                                                const fs::path& workspace_root) const {
    std::vector<std::string> paths;
    if (!arguments.is_object()) return paths;
    for (const auto key : kTargetKeys) {
        const auto* value = text_at(arguments, key);
        if (!value || value->find('\n') != std::string::npos ||
            plumbing::utf8::trim(*value).empty())
            continue;
        add_unique(paths, normalize_tracker_key(resolve_call_path(workspace_root, *value)));
    }
    if (canonical_tool_name(tool) == "apply_unified_diff") {
        const std::string* patch =
            arguments.contains("diff") ? text_at(arguments, "diff") : text_at(arguments, "patch");
        if (patch) {
            const bool v4a = patch->find("*** Begin Patch") != std::string::npos ||
                             patch->find("*** Update File:") != std::string::npos ||
                             patch->find("*** Add File:") != std::string::npos;
            const auto files = v4a ? plumbing::DeterministicPatchEngine::parse_v4a(*patch)
                                   : plumbing::DeterministicPatchEngine::parse_unified(*patch);
            for (const auto& file : files) {
                add_unique(paths,
                           normalize_tracker_key(resolve_call_path(workspace_root, file.path)));
            }
        }
    }
    return paths;
}

// ---------------------------------------------------------------- plan

MeowBatchPlan ToolRegistry::build_meow_plan(std::span<const DispatchCall> calls,
                                            const fs::path& workspace_root) const {
    std::vector<MeowPlanEntry> entries;
    entries.reserve(calls.size());

    for (const auto& call : calls) {
        MeowPlanEntry entry;
        entry.tool_name = std::string(canonical_tool_name(call.name));
        const ToolSpec* spec = get_spec(entry.tool_name);
        const bool mutating = !spec || spec->mutating;
        const auto targets = extract_target_resources(call, workspace_root);
        const auto& tool = entry.tool_name;

        if (tool == "run_command") {
            entry.access =
                is_readonly_command(call.arguments) ? MeowAccess::Read : MeowAccess::Barrier;
        } else if (tool == "execute_tools") {
            // The steps are classified together: one step that must run alone makes the
            // whole call a barrier, one writing step makes it a write.
            entry.access = MeowAccess::Barrier;
            const auto object = argument_object(call.arguments);
            const auto steps = object ? object->find("calls") : json::const_iterator();
            if (object && steps != object->end() && steps->is_array() && !steps->empty()) {
                std::vector<std::string> aggregate;
                bool writing = false;
                bool barrier = false;
                for (const auto& step : *steps) {
                    const std::string* name = nullptr;
                    if (step.is_object())
                        name =
                            step.contains("tool") ? text_at(step, "tool") : text_at(step, "name");
                    if (!name) {
                        barrier = true;
                        break;
                    }
                    const json args = step.contains("args")        ? step["args"]
                                      : step.contains("arguments") ? step["arguments"]
                                                                   : json::object();
                    const auto step_tool = canonical_tool_name(*name);
                    const DispatchCall step_call{{}, *name, args};
                    auto step_targets = extract_target_resources(step_call, workspace_root);
                    const ToolSpec* step_spec = get_spec(step_tool);
                    if (step_tool == "run_command") {
                        if (!is_readonly_command(args)) {
                            barrier = true;
                            break;
                        }
                        add_all_unique(aggregate, step_targets);
                    } else if (is_one_of(step_tool, std::array<std::string_view, 3>{
                                                        "execute_tools", "batch_replace_regex",
                                                        "rollback_last_mutation"})) {
                        barrier = true;
                        break;
                    } else if (auto skill =
                                   materialized_skill_target(step_tool, args, workspace_root)) {
                        writing = true;
                        add_unique(aggregate, std::move(*skill));
                    } else if (step_spec && !step_spec->mutating) {
                        add_all_unique(aggregate, step_targets);
                    } else if (step_targets.empty()) {
                        barrier = true;
                        break;
                    } else {
                        writing = true;
                        add_all_unique(aggregate, step_targets);
                    }
                }
                if (!barrier) {
                    entry.access = writing ? MeowAccess::Write : MeowAccess::Read;
                    entry.target_paths = std::move(aggregate);
                }
            }
        } else if (tool == "batch_replace_regex" || tool == "rollback_last_mutation") {
            entry.access = MeowAccess::Barrier;
        } else if (auto skill = materialized_skill_target(tool, call.arguments, workspace_root)) {
            entry.access = MeowAccess::Write;
            entry.target_paths = {std::move(*skill)};
        } else if (mutating) {
            entry.access = targets.empty() ? MeowAccess::Barrier : MeowAccess::Write;
            entry.target_paths = targets;
        } else {
            entry.access = MeowAccess::Read;
            entry.target_paths = targets;
            if (spec && ToolExecutionCache::is_cacheable(tool)) {
                auto prepared =
                    domain::ToolCallArgParser::prepare_arguments(call.arguments, spec->parameters);
                if (prepared.valid) {
                    entry.cache_key =
                        ToolExecutionCache::compute_key(tool, prepared.arguments, workspace_root);
                }
            }
        }
        entries.push_back(std::move(entry));
    }
    return MeowBatchPlan::build(std::move(entries));
}

std::vector<std::vector<DispatchCall>>
ToolRegistry::partition_waves(std::span<const DispatchCall> calls,
                              const fs::path& workspace_root) const {
    std::vector<std::vector<DispatchCall>> waves;
    if (calls.empty()) return waves;
    if (calls.size() == 1) return {{calls.front()}};

    const std::size_t limit = std::max<std::size_t>(max_parallel_, 1);
    std::vector<DispatchCall> wave;
    std::vector<std::string> touched;
    bool wave_mutates = false;
    auto close = [&] {
        if (!wave.empty()) waves.push_back(std::move(wave));
        wave.clear();
        touched.clear();
        wave_mutates = false;
    };
    auto overlaps_touched = [&](const std::vector<std::string>& resources) {
        return domain::types::paths_overlap(resources, touched);
    };

    for (const auto& call : calls) {
        const auto tool = canonical_tool_name(call.name);
        const ToolSpec* spec = get_spec(tool);
        auto resources = extract_target_resources(call, workspace_root);
        const auto skill = materialized_skill_target(tool, call.arguments, workspace_root);
        if (skill) resources = {*skill};
        const bool exclusive = is_one_of(tool, kExclusiveTools);

        if (!spec || spec->mutating || skill) {
            if (!wave.empty() && !wave_mutates) close();
            if (exclusive || resources.empty()) {
                close();
                wave.push_back(call);
                close();
                continue;
            }
            if (!wave.empty() && (overlaps_touched(resources) || wave.size() >= limit)) close();
            wave.push_back(call);
            touched.insert(touched.end(), resources.begin(), resources.end());
            wave_mutates = true;
        } else {
            if ((wave_mutates && resources.empty()) || overlaps_touched(resources)) close();
            if (wave.size() >= limit) close();
            wave.push_back(call);
            touched.insert(touched.end(), resources.begin(), resources.end());
        }
    }
    close();
    return waves;
}

// ---------------------------------------------------------------- wave executor

namespace {

// Where running dispatches hand their records back. Held by shared ownership: a dispatch
// abandoned by a cancelled run still finishes and drops its record here.
struct FinishedCalls {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, ToolCallRecord>> records;
};

std::uint64_t millis_since(std::chrono::steady_clock::time_point started) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Pops the highest level first and, among equal levels, the lowest index.
struct ReadyOrder {
    bool operator()(const std::pair<std::size_t, std::size_t>& a,
                    const std::pair<std::size_t, std::size_t>& b) const {
        if (a.first != b.first) return a.first < b.first;
        return a.second > b.second;
    }
};

} // namespace

MeowBatchOutcome ToolRegistry::execute_batch_meow_raw(std::vector<DispatchCall> calls,
                                                      const fs::path& workspace_root,
                                                      std::uint8_t requested_posture,
                                                      const std::optional<CancellationToken>& token,
                                                      bool stop_on_error,
                                                      const BatchProgress& progress) {
    const auto started = std::chrono::steady_clock::now();
    MeowBatchOutcome out;
    out.plan = build_meow_plan(calls, workspace_root);
    auto& nodes = out.plan.nodes;
    const std::size_t n = calls.size();

    if (stop_on_error) {
        // Every write or barrier waits for everything before it.
        for (std::size_t k = 1; k < n; ++k) {
            if (nodes[k].access == MeowAccess::Read) continue;
            for (std::size_t l = 0; l < k; ++l) {
                if (std::find(nodes[k].depends_on.begin(), nodes[k].depends_on.end(), l) !=
                    nodes[k].depends_on.end()) {
                    continue;
                }
                nodes[k].depends_on.push_back(l);
                nodes[l].dependents.push_back(k);
                ++out.plan.edge_count;
            }
            std::sort(nodes[k].depends_on.begin(), nodes[k].depends_on.end());
        }
        out.plan.recompute_levels();
    }
    if (n == 0) return out;

    out.records.resize(n);
    if (token && token->is_cancelled()) {
        out.halted = true;
        out.elapsed_ms = millis_since(started);
        return out;
    }

    // Identical cacheable reads behind identical dependencies run once.
    std::vector<std::vector<std::size_t>> followers(n);
    std::vector<bool> coalesced(n, false);
    {
        std::map<std::pair<std::string, std::vector<std::size_t>>, std::size_t> leaders;
        for (const auto& node : nodes) {
            if (!node.cache_key) continue;
            const auto [it, inserted] =
                leaders.try_emplace({*node.cache_key, node.depends_on}, node.index);
            if (inserted) continue;
            followers[it->second].push_back(node.index);
            coalesced[node.index] = true;
            ++out.coalesced;
        }
    }

    std::vector<std::size_t> remaining(n);
    for (std::size_t i = 0; i < n; ++i) remaining[i] = nodes[i].depends_on.size();
    std::priority_queue<std::pair<std::size_t, std::size_t>,
                        std::vector<std::pair<std::size_t, std::size_t>>, ReadyOrder>
        ready;
    for (const auto index : out.plan.initial_ready()) {
        if (!coalesced[index]) ready.emplace(nodes[index].level, index);
    }

    const std::size_t limit = std::max<std::size_t>(max_parallel_, 1);
    auto finished = std::make_shared<FinishedCalls>();
    std::optional<domain::types::ScopedCancelCallback> on_cancel;
    if (token) {
        on_cancel.emplace(*token, [finished] {
            { std::lock_guard lock(finished->mutex); }
            finished->changed.notify_all();
        });
    }

    auto self = shared_from_this();
    std::size_t running = 0;
    auto fill = [&] {
        while (running < limit && !ready.empty()) {
            const std::size_t index = ready.top().second;
            ready.pop();
            plumbing::run_on_dedicated_thread([self, finished, call = calls[index], workspace_root,
                                               token, requested_posture, index] {
                auto record = self->dispatch_tool(call, workspace_root, token, requested_posture);
                {
                    std::lock_guard lock(finished->mutex);
                    finished->records.emplace_back(index, std::move(record));
                }
                finished->changed.notify_all();
            });
            ++running;
            out.peak_parallelism = std::max<std::uint64_t>(out.peak_parallelism, running);
        }
    };
    auto cancelled = [&] { return token && token->is_cancelled(); };

    std::size_t completed = 0;
    auto deliver = [&](std::size_t index, ToolCallRecord record) {
        ++completed;
        if (progress) progress(completed, n, record);
        out.records[index] = std::move(record);
    };
    auto release_dependents = [&](std::size_t index) {
        for (const auto dependent : nodes[index].dependents) {
            if (remaining[dependent] == 0) continue;
            if (--remaining[dependent] == 0 && !coalesced[dependent])
                ready.emplace(nodes[dependent].level, dependent);
        }
    };

    fill();
    while (running > 0) {
        std::pair<std::size_t, ToolCallRecord> next;
        {
            std::unique_lock lock(finished->mutex);
            finished->changed.wait(lock, [&] { return cancelled() || !finished->records.empty(); });
            // Cancellation is seen before a record that finished at the same moment.
            if (cancelled()) {
                out.halted = true;
                break;
            }
            next = std::move(finished->records.front());
            finished->records.pop_front();
        }
        --running;
        const std::size_t index = next.first;
        if (!out.first_result_ms) out.first_result_ms = millis_since(started);

        const bool failed = !next.second.success;
        deliver(index, std::move(next.second));
        // Followers get the leader's record under their own name and id.
        const ToolCallRecord& leader = *out.records[index];
        for (const auto follower : followers[index]) {
            ToolCallRecord copy = leader;
            copy.tool = calls[follower].name;
            copy.call_id = calls[follower].id;
            copy.duration_ms = 0;
            deliver(follower, std::move(copy));
        }

        if (stop_on_error && failed) out.halted = true;
        if (cancelled()) {
            out.halted = true;
            break;
        }
        if (out.halted) continue; // stop on error: drain what runs, start nothing
        release_dependents(index);
        for (const auto follower : followers[index]) release_dependents(follower);
        fill();
    }
    out.elapsed_ms = millis_since(started);
    return out;
}

MeowBatchResult ToolRegistry::execute_batch_meow(std::span<const domain::types::ToolCall> calls,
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
        } else {
            result.records.push_back(failed_record(dispatch_calls[i], dispatch_calls[i].arguments,
                                                   std::string(kCancelledBeforeDispatch),
                                                   kDenialClassOther, now));
        }
    }
    return result;
}

} // namespace dz::core
