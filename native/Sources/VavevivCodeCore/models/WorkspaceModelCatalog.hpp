#pragma once
// A model selection together with what the user may choose from: the shape of the result of
// `models.list` and `models.select` and of the `models.changed` payload.

#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/models/WorkspaceModelSelection.hpp"

namespace vaveviv::core {

struct WorkspaceModelCatalog {
    struct Provider {
        std::string id;
        std::string label;
        std::string detail;
        std::vector<std::string> models;

        friend bool operator==(const Provider&, const Provider&) = default;
    };

    static constexpr std::size_t kMaxProviders = 128;
    static constexpr std::size_t kMaxLabelCharacters = 100;
    static constexpr std::size_t kMaxDetailCharacters = 2000;
    static constexpr std::size_t kMaxModelsPerProvider = 1000;
    static constexpr std::size_t kMaxRecent = 8;

    WorkspaceModelSelection selection;
    std::vector<Provider> providers;
    std::vector<WorkspaceModelSelection> recent;
    bool busy = false;
    std::optional<std::string> blocked;

    static std::optional<WorkspaceModelCatalog> parse(const Json& object);

    friend bool operator==(const WorkspaceModelCatalog&, const WorkspaceModelCatalog&) = default;
};

} // namespace vaveviv::core
