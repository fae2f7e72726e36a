#pragma once
// The features' checks of what the worker sends them, handed to the runtime client, which
// carries the frames but knows no feature's payload.

#include "VavevivCodeCore/engine/RuntimeValidation.hpp"

namespace vaveviv::core {

// The model catalogue and discovery, the task board's snapshot and the walkthrough's activity,
// each checked by its own feature's decoder.
PayloadChecks workerPayloadChecks();

} // namespace vaveviv::core
