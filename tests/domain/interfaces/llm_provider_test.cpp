// ctest-labels: s03
#include <atomic>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "domain/interfaces/llm_provider.hpp"
#include "plumbing/ascii_text.hpp"

namespace {

using dz::domain::interfaces::ILlmProvider;
using dz::domain::interfaces::ProviderResult;
using dz::domain::types::CancellationToken;
using dz::domain::types::ProgressEvent;
using dz::domain::types::ProviderError;
using dz::domain::types::ProviderRequest;
using dz::domain::types::ProviderResponse;

// Answers with the request's model, or Cancelled on a cancelled token; counts calls.
class EchoProvider final : public ILlmProvider {
public:
    std::string name() const override { return "Echo"; }
    ProviderResult complete(ProviderRequest request, std::optional<CancellationToken> cancel) const override {
        // Counted before the cancellation check, so a cancelled call is included in the total.
        ++calls;
        if (cancel && cancel->is_cancelled()) return std::unexpected(ProviderError{ProviderError::Cancelled{}});
        ProviderResponse response;
        response.content = request.model;
        return response;
    }
    // Mutable because complete is const.
    mutable std::atomic<int> calls{0};
};

TEST(LlmProviderInterface, DefaultProgressCallReleasesTheListenerAndAnswersLikeComplete) {
    EchoProvider provider;
    int events = 0;
    auto listener = dz::domain::types::make_progress_listener([&](ProgressEvent) { ++events; });
    // A weak pointer observes the listener without keeping it alive.
    std::weak_ptr<const dz::domain::types::ProgressCallback> watch = listener;

    ProviderRequest request;
    request.model = "m1";
    // The listener has to be moved in: a copy left in this test would keep the callback alive, and
    // the check below could not show that the provider let go of it.
    auto with_progress = provider.complete_with_progress(request, std::nullopt, std::move(listener));
    EXPECT_TRUE(watch.expired());
    ASSERT_TRUE(with_progress.has_value());
    // This calls complete directly, which adds one to the count checked at the end.
    EXPECT_EQ(*with_progress, *provider.complete(request, std::nullopt));
    // The default implementation reports no progress of its own.
    EXPECT_EQ(events, 0);

    CancellationToken token;
    token.cancel();
    // A null listener is accepted, and the cancelled token still reaches complete.
    auto cancelled = provider.complete_with_progress(request, token, nullptr);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(cancelled.error().as<ProviderError::Cancelled>() != nullptr);
    // Two calls came through complete_with_progress and one was direct, so the default forwards
    // exactly once per call.
    EXPECT_EQ(provider.calls.load(), 3);
}

TEST(LlmProviderInterface, NameIsNotTheScriptedProvider) {
    EchoProvider provider;
    // Compared without regard to case, so "Scripted" would fail as well.
    EXPECT_FALSE(dz::plumbing::equals_ignore_ascii_case(provider.name(), "scripted"));
}

} // namespace
