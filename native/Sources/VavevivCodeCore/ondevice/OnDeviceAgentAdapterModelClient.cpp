/*
 * Turns each of the agent's questions into one schema-constrained generation and reads the answer
 * back as a checked value. The three public calls build a schema, pass it through the shared
 * respond step, and then verify the shape they need themselves. A failure from the model is
 * translated once, in respond, and travels unchanged from there, so a caller can still tell an
 * exceeded context from a cancellation. The model is shared and the calls change no member of the
 * client.
 */
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterModelClient.hpp"

#include <utility>

namespace vaveviv::core {

namespace {

// Lets the model answer null for an optional argument. A schema with type "string" ends up with
// ["string", "null"]. The schema must already have a single type name, so this is to be applied
// once.
Json nullable(Json schema) {
    auto& type = schema["type"];
    type = Json::array({type, "null"});
    // An enum limits values independently of the type, so null has to be listed there as well or
    // it would still be rejected. This is the JSON value null, whereas the type list holds the
    // word "null".
    if (auto* values = schema.contains("enum") ? &schema["enum"] : nullptr)
        values->push_back(nullptr);
    return schema;
}

// Maps an argument's kind to the JSON Schema fragment that limits its value. Kinds not named in a
// branch fall to the last one and become plain strings, so a new kind that needs another type must
// get its own branch.
Json kindSchema(const ArgSpec& spec) {
    return std::visit(
        [&](const auto& kind) -> Json {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, ArgKind::StringEnum>)
                return Json{
                    {"type", "string"}, {"title", spec.name + "_options"}, {"enum", kind.values}};
            else if constexpr (std::is_same_v<K, ArgKind::Integer>)
                return Json{{"type", "integer"}};
            else if constexpr (std::is_same_v<K, ArgKind::Number>)
                return Json{{"type", "number"}};
            else if constexpr (std::is_same_v<K, ArgKind::Boolean>)
                return Json{{"type", "boolean"}};
            else if constexpr (std::is_same_v<K, ArgKind::StringArray>)
                return Json{{"type", "array"}, {"items", {{"type", "string"}}}};
            else if constexpr (std::is_same_v<K, ArgKind::NumberArray>)
                return Json{{"type", "array"}, {"items", {{"type", "number"}}}};
            else // string, and JSON written as text
                return Json{{"type", "string"}};
        },
        spec.kind.value);
}

} // namespace

// The enum restricts the action to the given names, so an answer option has to be in the list if
// the model is to pick it. The inner braces of "required" hold a plain string and not a key and
// value pair, so the JSON library builds the array ["action"].
Json AgentSchemas::nextStep(const std::vector<std::string>& options) {
    return Json{{"title", "NextStep"},
                {"description", "The single next action"},
                {"type", "object"},
                {"properties",
                 {{"action",
                   {{"description", "Exactly one of the listed tools, or answer"},
                    {"title", "ActionName"},
                    {"type", "string"},
                    {"enum", options}}}}},
                {"required", {"action"}}};
}

// A single required boolean, read back by confirm. The property name here and the one confirm
// looks up must stay the same.
Json AgentSchemas::verdict() {
    return Json{{"title", "Verdict"},
                {"description", "Whether the goal is completely done"},
                {"type", "object"},
                {"properties",
                 {{"goalComplete",
                   {{"description", "true only if every requested item has a successful step"},
                    {"type", "boolean"}}}}},
                {"required", {"goalComplete"}}};
}

// Required arguments are listed by name and keep their plain type. Optional ones are left out of
// that list and also accept null, so the model can omit such an argument or set it to null.
Json AgentSchemas::toolArguments(const AgentTool& tool) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const auto& spec : tool.args) {
        Json schema = kindSchema(spec);
        if (!spec.description.empty()) schema["description"] = spec.description;
        if (spec.required)
            required.push_back(spec.name);
        else
            schema = nullable(std::move(schema));
        properties[spec.name] = std::move(schema);
    }
    return Json{{"title", tool.name + "_arguments"},
                {"description", "Arguments for " + tool.name},
                {"type", "object"},
                {"properties", std::move(properties)},
                {"required", std::move(required)}};
}

// The pointer must not be null, because respond uses it without a check. Shared ownership keeps
// the model alive as long as the client.
LocalModelAgentClient::LocalModelAgentClient(std::shared_ptr<ILocalLanguageModel> model)
    : model_(std::move(model)) {}

AgentFailure LocalModelAgentClient::translate(const GenError& error) {
    // There is no default case, so compilers that check enum switches can point out a newly added
    // kind. Only "other" leaves the switch and is turned into text.
    switch (error.kind) {
    case GenError::Kind::exceededContextWindowSize: return OnDeviceAgentError::contextOverflow();
    case GenError::Kind::cancelled: return Cancellation{};
    case GenError::Kind::assetsUnavailable:
    case GenError::Kind::guardrailViolation:
    case GenError::Kind::refusal:
    case GenError::Kind::unsupportedLanguageOrLocale:
    case GenError::Kind::rateLimited:
    case GenError::Kind::concurrentRequests: return error;
    case GenError::Kind::other: break;
    }
    return OnDeviceAgentError::adapterUnavailable(describe(error));
}

// All model calls go through here, so translation and the JSON check exist once. The result may be
// an object or an array; callers that need an object must check for it.
std::expected<Json, AgentFailure> LocalModelAgentClient::respond(const std::string& instructions,
                                                                 const std::string& prompt,
                                                                 const Json& schema,
                                                                 std::stop_token stop) const {
    auto text = model_->respondStructured(instructions, prompt, schema, true, kTemperature, stop);
    if (!text) return std::unexpected(translate(text.error()));
    // A top-level scalar is not an answer in the schema's shape; only objects and arrays read.
    Json value = Json::parse(*text, nullptr, false);
    if (value.is_discarded() || !(value.is_object() || value.is_array()))
        return std::unexpected(AgentFailure(OnDeviceAgentError::adapterUnavailable(
            "The model's answer could not be read as JSON.")));
    return value;
}

std::expected<std::string, AgentFailure> LocalModelAgentClient::choose(
    const std::string& instructions, const std::string& prompt,
    const std::vector<std::string>& options, std::stop_token stop) const {
    // An empty enum would permit no answer at all, so this fails before the model is called.
    if (options.empty())
        return std::unexpected(
            AgentFailure(OnDeviceAgentError::adapterUnavailable("no actions to choose from")));
    auto value = respond(instructions, prompt, AgentSchemas::nextStep(options), stop);
    if (!value) return std::unexpected(value.error());
    const auto* action = jsonText(*value, "action");
    if (action == nullptr)
        return std::unexpected(AgentFailure(OnDeviceAgentError::adapterUnavailable(
            "The model's answer has no text value for the property action.")));
    return *action;
}

std::expected<Json, AgentFailure> LocalModelAgentClient::fill(const std::string& instructions,
                                                              const std::string& prompt,
                                                              const AgentTool& tool,
                                                              std::stop_token stop) const {
    // A tool without arguments needs no generation; the empty object is already the complete
    // answer.
    if (tool.args.empty()) return Json::object();
    auto value = respond(instructions, prompt, AgentSchemas::toolArguments(tool), stop);
    if (!value) return std::unexpected(value.error());
    // Needed because respond also lets arrays through.
    if (!value->is_object())
        return std::unexpected(
            AgentFailure(OnDeviceAgentError::adapterUnavailable("arguments were not an object")));
    return std::move(*value);
}

std::expected<bool, AgentFailure> LocalModelAgentClient::confirm(const std::string& instructions,
                                                                 const std::string& prompt,
                                                                 std::stop_token stop) const {
    auto value = respond(instructions, prompt, AgentSchemas::verdict(), stop);
    if (!value) return std::unexpected(value.error());
    const auto verdict = jsonBool(*value, "goalComplete");
    // Tests whether a boolean is present, not whether it is true. An answer of false is a valid
    // verdict and is returned as such; only a missing or non-boolean value is a failure.
    if (!verdict)
        return std::unexpected(AgentFailure(OnDeviceAgentError::adapterUnavailable(
            "The model's answer has no truth value for the property goalComplete.")));
    return *verdict;
}

} // namespace vaveviv::core
