#pragma once
// A label and a one-line detail for well-known model ids, for the model list when the
// provider's own discovery did not describe a model. The id is compared exactly; the answer
// does not depend on the provider.

#include <optional>
#include <string_view>

namespace vaveviv::core {

struct ModelMetadata {
    std::string_view label;
    std::string_view detail;

    friend bool operator==(const ModelMetadata&, const ModelMetadata&) = default;
};

std::optional<ModelMetadata> fallbackModelMetadata(std::string_view modelId);

} // namespace vaveviv::core
