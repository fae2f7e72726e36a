/*
 * Builds the greeting result from the three texts passed in and the constants of the headers; it
 * reads no shared state.
 */
#include "ui/worker/hello_reply.hpp"

#include <nlohmann/json.hpp>

#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

nlohmann::json build_hello_response(std::string_view workspace, std::string_view session,
                                    std::string_view workspace_root_text) {
    // Starting from an explicit array keeps the field a JSON list even with no names to add; a
    // default json value would be null.
    nlohmann::json capabilities = nlohmann::json::array();
    for (auto name : kWorkerCapabilities) capabilities.push_back(name);
    return nlohmann::json{
        {"protocol", kProtocolVersion},
        {"runtime", kWorkerRuntime},
        {"workspace", workspace},
        {"session", session},
        {"path", workspace_root_text},
        {"limits", nlohmann::json{{"queuedInstructions", kQueuedInstructionsLimit},
                                  {"instructionLength", kInstructionLengthLimit}}},
        {"capabilities", std::move(capabilities)},
    };
}

} // namespace dz::ui::worker
