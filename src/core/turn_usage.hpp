#pragma once
// The token count of a turn: every successful round adds what the provider reported, or an
// estimate from the bytes sent and received when it reported nothing, and the total stays
// exact only while every round was reported.

#include "domain/types/messages.hpp"
#include "domain/types/tick_result.hpp"

namespace dz::core {

// Adds one round to the turn's `total`. `request` is the request as it was sent. Never fails;
// every sum stops at the largest 64-bit value.
void accumulate_round_usage(domain::types::ProviderTokenUsage& total,
                            const domain::types::ProviderRequest& request,
                            const domain::types::ProviderResponse& response);

} // namespace dz::core
