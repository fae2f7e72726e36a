#pragma once
// A tool registry over fakes, for the registry tests of this layer.

#include <memory>
#include <string>
#include <vector>

#include "core/tool_registry.hpp"
#include "support/fakes/fake_shell_command_runner.hpp"
#include "support/fakes/fake_skills_ingestor.hpp"
#include "support/fakes/fake_tool_families.hpp"
#include "support/fakes/fake_workspace_file_tools.hpp"

namespace dz::testing {

// Every built-in tool, in table order: the order of the schemas offered to the model.
inline const std::vector<std::string> kBuiltinToolNames = {
    "view_file",          "write_file",         "replace_file_content", "multi_replace_file_content",
    "edit_file_anchored", "apply_unified_diff", "delete_file",          "move_file",
    "list_dir",           "find_files",         "file_info",            "directory_tree",
    "grep_search",        "search_symbols",     "batch_replace_regex",  "get_workspace_diff",
    "run_command",        "rollback_last_mutation", "save_memory",      "search_memory",
    "retrieve_spill_content", "tool_search",    "execute_tools",        "list_skills",
    "use_skill",          "computer_use",       "browser_use",          "vision_inspect",
    "skill_forge",        "engage_swarm",       "spatial_interact"};

// The same without `engage_swarm`, as a swarm specialist is offered them.
inline std::vector<std::string> builtin_tool_names_without_swarm() {
    std::vector<std::string> names;
    for (const auto& name : kBuiltinToolNames) {
        if (name != "engage_swarm") names.push_back(name);
    }
    return names;
}

struct FakeToolServices {
    std::shared_ptr<FakeWorkspaceFileTools> files = std::make_shared<FakeWorkspaceFileTools>();
    std::shared_ptr<FakeShellCommandRunner> shell = std::make_shared<FakeShellCommandRunner>();
    std::shared_ptr<FakeVisionAndDom> vision = std::make_shared<FakeVisionAndDom>();
    std::shared_ptr<FakeSkillsIngestor> skills = std::make_shared<FakeSkillsIngestor>();
    std::shared_ptr<FakeSwarmClassifier> swarm = std::make_shared<FakeSwarmClassifier>();
    std::shared_ptr<FakeVirtualDisplay> display = std::make_shared<FakeVirtualDisplay>();
    core::MemoryStoreHandle memory = std::make_shared<core::SharedMemoryStore>();

    // With `families` false the registry gets the shipped factory: no family services.
    std::shared_ptr<core::ToolRegistry> make_registry(bool families = true) const {
        core::ToolRegistryServices services;
        services.file_tools = files;
        services.shell_runner = shell;
        if (families) {
            services.tool_families = [vision = vision, skills = skills, swarm = swarm,
                                      display = display](domain::interfaces::MemorySaver) {
                core::ToolFamilyServices out;
                out.display = display;
                out.vision = vision;
                out.skills_ingestor = skills;
                out.swarm_classifier = swarm;
                return out;
            };
        }
        return core::ToolRegistry::create(memory, std::move(services));
    }
};

} // namespace dz::testing
