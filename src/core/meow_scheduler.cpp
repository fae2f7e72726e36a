// Batch planning: what each call touches, the dependency plan and the wave split.

#include "core/meow_scheduler.hpp"

#include "core/batch_scheduler.hpp"

#include <algorithm>
#include <array>

#include "core/tool_registry.hpp"
#include "domain/tool_parser.hpp"
#include "domain/types/builtin_tool_names.hpp"
#include "plumbing/fuzzy_patch.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using domain::types::MeowAccess;
using domain::types::MeowBatchPlan;
using domain::types::MeowPlanEntry;
using domain::types::ToolSpec;
using domain::types::canonical_tool_name;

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

const std::string* string_field(const json& object, std::string_view key) {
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
    const std::string* command = string_field(*object, "command");
    if (!object->contains("command")) command = string_field(*object, "CommandLine");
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
    const auto* name = string_field(*object, "name");
    const auto trimmed = name ? plumbing::utf8::trim(*name) : std::string_view();
    std::string folder = ".agents/skills";
    if (!trimmed.empty()) {
        folder.push_back('/');
        folder.append(trimmed);
    }
    return normalize_tracker_key(resolve_call_path(workspace_root, folder));
}

std::vector<std::string> extract_target_resources(const DispatchCall& call,
                                                  const fs::path& workspace_root) {
    const auto object = argument_object(call.arguments);
    if (!object) return {};
    return extract_target_resources_from_map(call.name, *object, workspace_root);
}

std::vector<std::string> extract_target_resources_from_map(std::string_view tool,
                                                           const json& arguments,
                                                           const fs::path& workspace_root) {
    std::vector<std::string> paths;
    if (!arguments.is_object()) return paths;
    for (const auto key : kTargetKeys) {
        const auto* value = string_field(arguments, key);
        if (!value || value->find('\n') != std::string::npos ||
            plumbing::utf8::trim(*value).empty())
            continue;
        add_unique(paths, normalize_tracker_key(resolve_call_path(workspace_root, *value)));
    }
    if (canonical_tool_name(tool) == "apply_unified_diff") {
        const std::string* patch =
            arguments.contains("diff") ? string_field(arguments, "diff") : string_field(arguments, "patch");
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

MeowBatchPlan BatchScheduler::build_meow_plan(std::span<const DispatchCall> calls,
                                              const fs::path& workspace_root) const {
    std::vector<MeowPlanEntry> entries;
    entries.reserve(calls.size());

    for (const auto& call : calls) {
        MeowPlanEntry entry;
        entry.tool_name = std::string(canonical_tool_name(call.name));
        const ToolSpec* spec = registry_.get_spec(entry.tool_name);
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
                            step.contains("tool") ? string_field(step, "tool") : string_field(step, "name");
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
                    const ToolSpec* step_spec = registry_.get_spec(step_tool);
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
BatchScheduler::partition_waves(std::span<const DispatchCall> calls,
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
        const ToolSpec* spec = registry_.get_spec(tool);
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

} // namespace dz::core
