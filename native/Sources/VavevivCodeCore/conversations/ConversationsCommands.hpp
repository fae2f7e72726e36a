#pragma once
// The conversations' commands in the menu bar and the palette: a new conversation and the
// checkpoints of the one shown.

namespace vaveviv::core {

struct FeatureSite;

void installConversations(FeatureSite& site);

} // namespace vaveviv::core
