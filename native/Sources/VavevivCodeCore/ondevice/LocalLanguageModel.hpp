#pragma once
// The one door to the local language model. The on-device agent, prompt assembly's callers and
// the service reach the model only through this interface; the helper process that loads the
// user's model implements it, and tests script it.
//
// Every call blocks its caller and returns promptly once `stop` is requested (with
// GenError::cancelled, unless it had already finished).

#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vaveviv::core {

enum class ModelAvailabilityState { ready, notEnabled, notReady, deviceNotEligible, unavailable };

struct ModelAvailability {
    ModelAvailabilityState state = ModelAvailabilityState::unavailable;
    std::string reason;
    bool operator==(const ModelAvailability&) const = default;
};

// The generation failures a model reports: the framework's seven, a cancelled call, and
// anything else with its description.
struct GenError {
    enum class Kind {
        exceededContextWindowSize,
        assetsUnavailable,
        guardrailViolation,
        refusal,
        unsupportedLanguageOrLocale,
        rateLimited,
        concurrentRequests,
        cancelled,
        other,
    };
    Kind kind = Kind::other;
    std::string description;

    static GenError of(Kind kind) { return GenError{kind, {}}; }
    static GenError other(std::string description) {
        return GenError{Kind::other, std::move(description)};
    }
    bool operator==(const GenError&) const = default;
};

// A readable description of a generation failure: its own text for `other`, else a sentence
// naming the case.
std::string describe(const GenError& error);

class ILocalLanguageModel {
public:
    using Snapshot = std::function<void(std::string_view wholeTextSoFar)>;

    virtual ~ILocalLanguageModel() = default;

    virtual ModelAvailability availability() = 0;
    // The whole answer to `prompt` in a session with `instructions`.
    virtual std::expected<std::string, GenError> respond(const std::string& instructions,
                                                         const std::string& prompt,
                                                         std::stop_token stop) = 0;
    // The answer as it grows: each snapshot is the whole text so far. Gives the final text.
    virtual std::expected<std::string, GenError> stream(const std::string& instructions,
                                                        const std::string& prompt,
                                                        const Snapshot& onSnapshot,
                                                        std::stop_token stop) = 0;
    // An answer constrained to `jsonSchema`, as JSON text.
    virtual std::expected<std::string, GenError> respondStructured(const std::string& instructions,
                                                                   const std::string& prompt,
                                                                   const nlohmann::json& jsonSchema,
                                                                   bool includeSchemaInPrompt,
                                                                   double temperature,
                                                                   std::stop_token stop) = 0;
};

} // namespace vaveviv::core
