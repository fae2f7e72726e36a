/*
 * Works out what a repair run is told to do: typed text passes through, a `repairProject` object
 * adds its launch id, and the runner's prompt fills in for blank text.
 */
#include "ui/worker/project_run_rpc.hpp"

#include "plumbing/json/access.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui::worker {

void install_project_state_push_listener(core::IProjectRunner&, const WorkerStdoutHandle&, const EventSeqCounter&,
                                         std::string_view, std::string_view) {}

RepairPrompt resolve_repair_project_prompt(const nlohmann::json& params, std::string typed_text,
                                           const core::IProjectRunner& runner) {
    namespace json = plumbing::json;
    RepairPrompt prompt{std::move(typed_text), std::nullopt};
    const nlohmann::json* repair = json::member(params, "repairProject");
    if (repair == nullptr || !repair->is_object()) return prompt;
    const std::string* launch = json::string_of(json::member(*repair, "launch"));
    prompt.launch_id = launch != nullptr ? *launch : std::string();
    // Typed text wins over the runner's prompt. The launch id was set just above, at least to "",
    // so the dereference holds here.
    if (plumbing::utf8::is_blank(prompt.instruction)) prompt.instruction = runner.repair_prompt(*prompt.launch_id);
    return prompt;
}

} // namespace dz::ui::worker
