#pragma once
// The on-device agent's three constrained model calls: choose one name from a list, fill a
// tool's arguments, confirm that a goal is complete. The decision loop sees only this
// interface; LocalModelAgentClient implements it over the local language model with JSON
// Schema constrained answers.

#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/ondevice/LocalLanguageModel.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapter.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterTools.hpp"

namespace vaveviv::core {

// Every call blocks its caller and returns promptly once `stop` is requested.
class OnDeviceModelClient {
public:
    virtual ~OnDeviceModelClient() = default;
    // The option the model picked; the caller still checks it against its list.
    virtual std::expected<std::string, AgentFailure> choose(const std::string& instructions,
                                                            const std::string& prompt,
                                                            const std::vector<std::string>& options,
                                                            std::stop_token stop) const = 0;
    // A JSON object of the model's values for the tool's arguments.
    virtual std::expected<Json, AgentFailure> fill(const std::string& instructions,
                                                   const std::string& prompt, const AgentTool& tool,
                                                   std::stop_token stop) const = 0;
    virtual std::expected<bool, AgentFailure> confirm(const std::string& instructions,
                                                      const std::string& prompt,
                                                      std::stop_token stop) const = 0;
};

// The JSON Schemas of the three calls.
struct AgentSchemas {
    static Json nextStep(const std::vector<std::string>& options);
    static Json verdict();
    static Json toolArguments(const AgentTool& tool);
};

class LocalModelAgentClient final : public OnDeviceModelClient {
public:
    static constexpr double kTemperature = 0.2;

    explicit LocalModelAgentClient(std::shared_ptr<ILocalLanguageModel> model);

    std::expected<std::string, AgentFailure> choose(const std::string& instructions,
                                                    const std::string& prompt,
                                                    const std::vector<std::string>& options,
                                                    std::stop_token stop) const override;
    std::expected<Json, AgentFailure> fill(const std::string& instructions,
                                           const std::string& prompt, const AgentTool& tool,
                                           std::stop_token stop) const override;
    std::expected<bool, AgentFailure> confirm(const std::string& instructions,
                                              const std::string& prompt,
                                              std::stop_token stop) const override;

    // How a generation failure reaches the agent: an exceeded context window becomes
    // contextOverflow, cancellation stays cancellation, the six failures the service classifies
    // pass unchanged, anything else makes the adapter unavailable.
    static AgentFailure translate(const GenError& error);

private:
    std::expected<Json, AgentFailure> respond(const std::string& instructions,
                                              const std::string& prompt, const Json& schema,
                                              std::stop_token stop) const;

    std::shared_ptr<ILocalLanguageModel> model_;
};

} // namespace vaveviv::core
