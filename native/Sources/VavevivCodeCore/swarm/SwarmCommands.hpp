#pragma once
// The specialist team's commands: engaging a team, its formations' status, history and latest
// stream, the critical review, deferring agent work, command recovery and the swarm settings.

namespace vaveviv::core {

struct FeatureSite;

void installSwarm(FeatureSite& site);

} // namespace vaveviv::core
