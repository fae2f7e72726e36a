#pragma once
// The one way the engine asks a language model for an answer. The engine holds the active
// provider as a shared handle and never learns which wire dialect, endpoint or credential
// stands behind it. Implementations: `infrastructure::HttpProvider` (a real provider over
// HTTP) and `infrastructure::ScriptedProvider` (canned answers for the flight tests).
//
// Calls block the calling thread until the answer is in or the call fails; nothing is sent
// before the call is made. A provider is immutable once shared, so calls may run at the same
// time on any thread, and one provider may be called again after any failure.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "domain/types/messages.hpp"
#include "domain/types/progress.hpp"
#include "domain/types/runtime.hpp"
#include "domain/types/tick_result.hpp"

namespace dz::domain::interfaces {

using ProviderResult = std::expected<types::ProviderResponse, types::ProviderError>;

class ILlmProvider {
public:
    virtual ~ILlmProvider() = default;

    // The provider's name as given when it was built (not canonicalised); "scripted" for the
    // flight-test provider. The round call compares it case-insensitively with "scripted";
    // nothing else depends on it.
    virtual std::string name() const = 0;

    // Asks for one answer. The call owns the request. Cancelling `cancel` (a clone of the
    // turn's token) ends the call with `ProviderError::Cancelled`; running out of time ends
    // it with `ProviderError::Timeout`. Never throws: every failure is a `ProviderError`. A
    // success is already normalised by `finalize_provider_response`.
    virtual ProviderResult complete(types::ProviderRequest request,
                                    std::optional<types::CancellationToken> cancel) const = 0;

    // The same, reporting stream progress to `progress` while the call runs. The default
    // lets the listener go at once and answers exactly what `complete` answers.
    virtual ProviderResult complete_with_progress(types::ProviderRequest request,
                                                  std::optional<types::CancellationToken> cancel,
                                                  types::ProgressListener progress) const {
        progress.reset();
        return complete(std::move(request), std::move(cancel));
    }
};

// Providers are shared: the engine, fallback routes, side questions and sub-engines may hold
// one at once, and a running call keeps its provider alive through its own handle.
using SharedLlmProvider = std::shared_ptr<const ILlmProvider>;

} // namespace dz::domain::interfaces
