/*
 * Gives the method name back in an error object and ignores the parameters and the engine, so a
 * call here has no side effects.
 */
#include "ui/worker/files_rpc.hpp"

namespace dz::ui::worker {

nlohmann::json UnavailableFilesRpc::handle_files_rpc(std::string_view method,
                                                     const nlohmann::json& /*params*/,
                                                     core::AgentEngine& /*engine*/) const {
    return nlohmann::json{
        {"error",
         {{"code", "UNKNOWN_METHOD"}, {"message", "Unsupported method: " + std::string(method)}}}};
}

} // namespace dz::ui::worker
