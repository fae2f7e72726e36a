#pragma once
// The live model list of one provider, the result of `models.discover`.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/ShortTimeFormat.hpp"

namespace vaveviv::core {

struct WorkspaceModelDiscovery {
    struct Model {
        std::string id;
        std::string label;
        std::string detail;

        friend bool operator==(const Model&, const Model&) = default;
    };

    static constexpr std::size_t kMaxModels = 1000;
    static constexpr std::size_t kMaxSourceCharacters = 100;
    static constexpr std::size_t kMaxMessageCharacters = 2000;
    static constexpr std::size_t kMaxModelLabelCharacters = 160;
    static constexpr std::size_t kMaxModelDetailCharacters = 240;

    std::string provider;
    std::vector<Model> models;
    std::string state; // "ready", "empty", "stale" or "unavailable"
    std::string source;
    std::string message;
    // When the provider was last asked, in seconds since 1970-01-01T00:00:00Z (fractions kept).
    std::optional<double> checkedAt;
    bool limited = false;

    static std::optional<WorkspaceModelDiscovery> parse(const Json& object);

    using ShortTimeFormatter = core::ShortTimeFormatter;

    // The one-line status text of the list.
    std::string summary(const ShortTimeFormatter& formatTime) const;

    friend bool operator==(const WorkspaceModelDiscovery&,
                           const WorkspaceModelDiscovery&) = default;
};

} // namespace vaveviv::core
