#pragma once
// The handler of the worker's file, change and git methods, as the methods that fall back to
// it (`artifact.read` without a run) see it. This build has no file methods yet: the shipped
// handler answers every method as unsupported, inside the result, as the file reader's own
// refusals are passed on.

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/engine.hpp"

namespace dz::ui::worker {

class IFilesRpc {
public:
    virtual ~IFilesRpc() = default;
    // The result object of one file, change or git method; refusals are inside it.
    virtual nlohmann::json handle_files_rpc(std::string_view method, const nlohmann::json& params,
                                            core::AgentEngine& engine) const = 0;
};

class UnavailableFilesRpc final : public IFilesRpc {
public:
    // {"error":{"code":"UNKNOWN_METHOD","message":"Unsupported method: <method>"}}.
    nlohmann::json handle_files_rpc(std::string_view method, const nlohmann::json& params,
                                    core::AgentEngine& engine) const override;
};

using FilesRpcHandle = std::shared_ptr<const IFilesRpc>;

} // namespace dz::ui::worker
