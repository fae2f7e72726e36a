#include "VavevivCodeCore/ondevice/LocalLanguageModel.hpp"

namespace vaveviv::core {

std::string describe(const GenError& error) {
    switch (error.kind) {
    case GenError::Kind::exceededContextWindowSize:
        return "The model's context window size was exceeded.";
    case GenError::Kind::assetsUnavailable: return "The model's assets are unavailable.";
    case GenError::Kind::guardrailViolation: return "The model's safety guardrails were triggered.";
    case GenError::Kind::refusal: return "The model refused the request.";
    case GenError::Kind::unsupportedLanguageOrLocale:
        return "The model does not support this language or locale.";
    case GenError::Kind::rateLimited: return "The model is rate limited.";
    case GenError::Kind::concurrentRequests: return "The model is busy with another request.";
    case GenError::Kind::cancelled: return "The request was cancelled.";
    case GenError::Kind::other: break;
    }
    return error.description;
}

} // namespace vaveviv::core
